// velquery: evaluates a Gauss transform model built by velmark at target
// points. For each target it adds up, over the centres whose squared scaled
// distance does not exceed the cut-off e, the centre's truncated expansion
// at the target's scaled offset u = (y - xc_c) / sigma:
//   v(y) = sum over admitted c, t of A_k[t, c] * exp(-|u|^2) * u^alpha(t)
//
//   v = velquery(y, xc, A_k, sigma, e)
//
// y is d x Ny (one target per column), xc is d x K, A_k is pd x K; the order
// p is the one whose expansion in d variables has pd terms. v is 1 x Ny.
#include <cmath>
#include <cstdint>

#include "../host/entry.h"
#include "../host/runtime_math.h"
#include "monomials.h"
#include "simd.h"

namespace {

const char *const function = "velquery";
const char *const usage = "Usage : v = velquery(y , xc , A_k, [sigma] , [e] );";
const char *const A_k_shape =
    "A_k must be (pd , K) where pd = nchoosek(p + d - 1 , d)";
enum { IN_Y, IN_XC, IN_A_K, IN_SIGMA, IN_E };
enum { OUT_V, OUT_COUNT };

const int required_inputs = 3;

// Targets are evaluated several at a time, one per vector lane, in a few
// vectors side by side: the running totals of all of them are in flight
// together, which hides the latency of each total's chain of additions and
// of the chain of multiplications that forms the monomials. Each lane walks
// its own target through its own admitted centres, so a lane never waits on
// a centre that only its neighbours admit: at every step each lane brings
// the next admitted centre of its target, and all lanes expand and add their
// centres together. A lane's total receives exactly the operations of the
// plain loop, in the same order, and the order in which targets finish
// changes nothing.
const int vectors = 4;
const int max_width = simd::lanes<simd::Lanes4>;
const int max_lanes = vectors * max_width;
// Centres are tested against the cut-off this many at a time.
const int group_size = 32;

// What each lane is doing: its target (-1 once the targets have run out),
// its running total, the coefficients of the centre it expands in this step,
// and the centres tested ahead: a group of up to group_size centres from
// group_start, whose squared scaled distances are in group_sum and whose
// admitted ones not yet expanded are the bits of pending.
struct Lanes {
  int target[max_lanes];
  double total[max_lanes];
  const double *column[max_lanes];
  int group_start[max_lanes];
  int group_end[max_lanes];
  unsigned pending[max_lanes];
  double group_sum[max_lanes][group_size];
  int next_target;
};

// Gives the lane the next target not yet started, with an empty total and
// no centre tested.
void start_target(Lanes &lanes, int l, int Ny) {
  lanes.target[l] = lanes.next_target < Ny ? lanes.next_target++ : -1;
  lanes.total[l] = 0.0;
  lanes.group_start[l] = 0;
  lanes.group_end[l] = 0;
  lanes.pending[l] = 0;
}

// The squared scaled distance of the target to centre c, as the plain loop
// forms it.
GAUSSMEX_INLINE double scaled_distance(const double *target, const double *xc,
                                       int c, double inv, int d) {
  double sum = 0.0;
  for (int j = 0; j < d; ++j) {
    const double scaled_diff = (target[j] - xc[c * d + j]) * inv;
    sum = sum + scaled_diff * scaled_diff;
  }
  return sum;
}

// Tests the next group of centres of lane l's target against the cut-off,
// one centre per vector lane (the last few of all one at a time). A centre
// is admitted unless sum > e: a NaN sum (a centre with NaN coordinates,
// from an empty cluster) is admitted and makes the total NaN, and a NaN e
// admits every centre.
template <class V>
GAUSSMEX_INLINE void test_group(Lanes &lanes, int l, const double *target,
                                const double *xc, double inv, int K, double e,
                                int d) {
  constexpr int W = simd::lanes<V>;
  const int first = lanes.group_end[l];
  const int end = K - first > group_size ? first + group_size : K;
  double *sum = lanes.group_sum[l];
  unsigned admitted = 0;
  int c = first;
  for (; c + W <= end; c += W) {
    V sums = V{};
    for (int j = 0; j < d; ++j) {
      const V scaled_diff = (target[j] - gauss::strided<V>(xc + c * d + j, d)) * inv;
      sums = sums + scaled_diff * scaled_diff;
    }
    simd::store(sum + (c - first), sums);
    const unsigned beyond = static_cast<unsigned>(simd::lane_bits(sums > e));
    admitted |= (~beyond & ((1u << W) - 1)) << (c - first);
  }
  for (; c < end; ++c) {
    sum[c - first] = scaled_distance(target, xc, c, inv, d);
    if (!(sum[c - first] > e)) admitted |= 1u << (c - first);
  }
  lanes.group_start[l] = first;
  lanes.group_end[l] = end;
  lanes.pending[l] = admitted;
}

// Moves lane l on to the next centre its target admits, finishing targets
// (storing their totals in v) and starting new ones on the way. For that
// centre it leaves the scaled offsets in lane_diff[j * count + l], exp(-sum)
// in lane_monomials[l] and the column of coefficients. Returns false when no
// target is left.
template <class V>
GAUSSMEX_INLINE bool next_admitted(Lanes &lanes, int l, int count,
                                   const double *y, const double *xc,
                                   const double *A_k, int Ny, double inv, int K,
                                   double e, int d, int pd, double *v,
                                   double *lane_diff, double *lane_monomials) {
  while (lanes.target[l] >= 0) {
    const double *target = y + lanes.target[l] * d;
    while (lanes.pending[l] == 0 && lanes.group_end[l] < K)
      test_group<V>(lanes, l, target, xc, inv, K, e, d);
    if (lanes.pending[l] != 0) {
      const int bit = __builtin_ctz(lanes.pending[l]);
      lanes.pending[l] &= lanes.pending[l] - 1;
      const int c = lanes.group_start[l] + bit;
      for (int j = 0; j < d; ++j)
        lane_diff[j * count + l] = (target[j] - xc[c * d + j]) * inv;
      lane_monomials[l] = runtime::exp(-lanes.group_sum[l][bit]);
      lanes.column[l] = A_k + c * pd;
      return true;
    }
    v[lanes.target[l]] = lanes.total[l];
    start_target(lanes, l, Ny);
  }
  return false;
}

// The monomials of every lane's offsets, one step of the enumeration for
// all lanes at once: row t of lane_monomials (count doubles) holds term t of
// each lane.
template <class V>
GAUSSMEX_INLINE void lane_terms(int d, int p, const double *lane_diff,
                                double *lane_monomials, int *block_start) {
  constexpr int W = simd::lanes<V>;
  constexpr int count = vectors * W;
  gauss::enumerate_runs(d, p, block_start, [&](int t, int head, int run, int var) {
    V u[vectors];
#pragma GCC unroll 4
    for (int h = 0; h < vectors; ++h) u[h] = simd::load<V>(lane_diff + var * count + h * W);
    for (int r = 0; r < run; ++r) {
      const double *parent = lane_monomials + (head + r) * count;
      double *term = lane_monomials + (t + r) * count;
#pragma GCC unroll 4
      for (int h = 0; h < vectors; ++h)
        simd::store(term + h * W, simd::load<V>(parent + h * W) * u[h]);
    }
  });
}

// Adds the terms, in monomial order, into the lanes' totals:
// total = A_k[t, c] * monomial[t] + total. Each lane's coefficients come
// from its own column, W consecutive rows of W columns at a time,
// transposed into one vector per row.
template <class V>
GAUSSMEX_INLINE void add_terms(Lanes &lanes, int pd,
                               const double *lane_monomials) {
  constexpr int W = simd::lanes<V>;
  constexpr int count = vectors * W;
  V total[vectors];
#pragma GCC unroll 4
  for (int h = 0; h < vectors; ++h) total[h] = simd::load<V>(lanes.total + h * W);
  int t = 0;
  for (; t + W <= pd; t += W) {
#pragma GCC unroll 4
    for (int h = 0; h < vectors; ++h) {
      const double *const *column = lanes.column + h * W;
      V rows[W];
#pragma GCC unroll 4
      for (int l = 0; l < W; ++l) rows[l] = simd::load<V>(column[l] + t);
      gauss::transpose(rows);
#pragma GCC unroll 4
      for (int r = 0; r < W; ++r)
        total[h] = rows[r] * simd::load<V>(lane_monomials + (t + r) * count + h * W) + total[h];
    }
  }
  for (; t < pd; ++t) {
#pragma GCC unroll 4
    for (int h = 0; h < vectors; ++h)
      total[h] = gauss::row_of<V>(lanes.column + h * W, t) *
                     simd::load<V>(lane_monomials + t * count + h * W) +
                 total[h];
  }
#pragma GCC unroll 4
  for (int h = 0; h < vectors; ++h) simd::store(lanes.total + h * W, total[h]);
}

// The step when every lane expands the same centre, as happens when targets
// admit every centre and so move on together: each coefficient is loaded
// once for all lanes, and each term is added as soon as it is formed.
template <class V>
GAUSSMEX_INLINE void expand_shared_centre(Lanes &lanes, int d, int p,
                                          const double *lane_diff,
                                          double *lane_monomials,
                                          int *block_start) {
  constexpr int W = simd::lanes<V>;
  constexpr int count = vectors * W;
  const double *column = lanes.column[0];
  V total[vectors];
#pragma GCC unroll 4
  for (int h = 0; h < vectors; ++h)
    total[h] = column[0] * simd::load<V>(lane_monomials + h * W) +
               simd::load<V>(lanes.total + h * W);
  gauss::enumerate_runs(d, p, block_start, [&](int t, int head, int run, int var) {
    V u[vectors];
#pragma GCC unroll 4
    for (int h = 0; h < vectors; ++h) u[h] = simd::load<V>(lane_diff + var * count + h * W);
    for (int r = 0; r < run; ++r) {
      const double *parent = lane_monomials + (head + r) * count;
      double *term = lane_monomials + (t + r) * count;
      const double coefficient = column[t + r];
#pragma GCC unroll 4
      for (int h = 0; h < vectors; ++h) {
        const V value = simd::load<V>(parent + h * W) * u[h];
        simd::store(term + h * W, value);
        total[h] = coefficient * value + total[h];
      }
    }
  });
#pragma GCC unroll 4
  for (int h = 0; h < vectors; ++h) simd::store(lanes.total + h * W, total[h]);
}

// Whether every lane expands the same centre in this step.
bool one_centre(const Lanes &lanes, int count) {
  for (int l = 1; l < count; ++l)
    if (lanes.column[l] != lanes.column[0]) return false;
  return true;
}

// All targets, a few vectors of lanes at a time. A lane left without a target
// while others still work expands a copy of a working lane's column with
// zero offsets; its total is never read again.
template <class V>
GAUSSMEX_INLINE void evaluate(const double *y, const double *xc,
                              const double *A_k, int Ny, double inv, int K,
                              double e, int d, int p, int pd, double *v,
                              double *lane_diff, double *lane_monomials,
                              int *block_start) {
  constexpr int count = vectors * simd::lanes<V>;
  Lanes lanes;
  lanes.next_target = 0;
  for (int l = 0; l < count; ++l) start_target(lanes, l, Ny);
  for (;;) {
    int working = -1;
    for (int l = 0; l < count; ++l)
      if (next_admitted<V>(lanes, l, count, y, xc, A_k, Ny, inv, K, e, d, pd, v,
                           lane_diff, lane_monomials))
        working = l;
    if (working < 0) return;
    for (int l = 0; l < count; ++l) {
      if (lanes.target[l] >= 0) continue;
      lanes.column[l] = lanes.column[working];
      lane_monomials[l] = 0.0;
      for (int j = 0; j < d; ++j) lane_diff[j * count + l] = 0.0;
    }
    if (one_centre(lanes, count)) {
      expand_shared_centre<V>(lanes, d, p, lane_diff, lane_monomials, block_start);
    } else {
      lane_terms<V>(d, p, lane_diff, lane_monomials, block_start);
      add_terms<V>(lanes, pd, lane_monomials);
    }
  }
}

__attribute__((target("avx2"), flatten)) void evaluate_avx2(
    const double *y, const double *xc, const double *A_k, int Ny, double inv,
    int K, double e, int d, int p, int pd, double *v, double *lane_diff,
    double *lane_monomials, int *block_start) {
  evaluate<simd::Lanes4>(y, xc, A_k, Ny, inv, K, e, d, p, pd, v, lane_diff,
                          lane_monomials, block_start);
}

__attribute__((flatten)) void evaluate_sse2(
    const double *y, const double *xc, const double *A_k, int Ny, double inv,
    int K, double e, int d, int p, int pd, double *v, double *lane_diff,
    double *lane_monomials, int *block_start) {
  evaluate<simd::Lanes2>(y, xc, A_k, Ny, inv, K, e, d, p, pd, v, lane_diff,
                          lane_monomials, block_start);
}

// Each target's total runs straight through its admitted centres, in centre
// order, and through each centre's terms in monomial order. lane_diff holds
// d and lane_monomials pd values for each of max_lanes lanes.
void velquery(const double *y, const double *xc, const double *A_k, int Ny,
              double sigma, int K, double e, int d, int p, int pd, double *v,
              double *lane_diff, double *lane_monomials, int *block_start) {
  const double inv = 1.0 / sigma;
  switch (simd::chosen_path()) {
    case simd::Path::avx2:
      evaluate_avx2(y, xc, A_k, Ny, inv, K, e, d, p, pd, v, lane_diff,
                    lane_monomials, block_start);
      break;
    case simd::Path::sse2:
      evaluate_sse2(y, xc, A_k, Ny, inv, K, e, d, p, pd, v, lane_diff,
                    lane_monomials, block_start);
      break;
  }
}

// ---- the entry's argument checks ------------------------------------------

// A bandwidth of zero would make every value NaN or infinite.
double read_sigma(const mxArray *a) {
  const double sigma = entry::numeric_value(function, a, "sigma");
  if (sigma == 0.0) entry::fail(function, "sigma", "sigma must not be zero");
  return sigma;
}

}  // namespace

GAUSSMEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                 const mxArray *prhs[]) {
  // Inputs, all checked before anything is acquired.
  if (nrhs < required_inputs) entry::fail_fixed(function, "nargin", usage);

  const mxArray *y_in = prhs[IN_Y];
  const mxArray *xc_in = prhs[IN_XC];
  const mxArray *A_k_in = prhs[IN_A_K];
  entry::require_real_matrix(function, y_in, "y");
  entry::require_real_matrix(function, xc_in, "xc");
  entry::require_real_matrix(function, A_k_in, "A_k");

  const int d = entry::row_count(function, y_in, "y");
  const int Ny = entry::column_count(function, y_in, "y");
  const int K = entry::column_count(function, xc_in, "xc");
  if (host::dim(xc_in, 0) != static_cast<size_t>(d))
    entry::fail_fixed(function, "xc", "xc must be (d x K)");
  if (host::dim(A_k_in, 1) != static_cast<size_t>(K))
    entry::fail_fixed(function, "A_k", A_k_shape);
  const int pd = entry::row_count(function, A_k_in, "A_k");
  if (d < 1)
    entry::fail(function, "dimension",
                "y and xc must have at least one row (one per coordinate of a "
                "point)");
  // The order is derived here, before anything is acquired: a row count
  // that no order gives cannot be evaluated.
  const int p = gauss::invnchoosek(d, pd);
  if (p == 0) entry::fail_fixed(function, "A_k", A_k_shape);
  entry::require_addressable(function, d, Ny, "y");
  entry::require_addressable(function, d, K, "xc");
  entry::require_addressable(function, pd, K, "A_k");
  // The targets evaluated together keep pd monomials each.
  entry::require_addressable(function, pd, max_lanes, "the monomials of the lanes");

  const double sigma = nrhs > IN_SIGMA ? read_sigma(prhs[IN_SIGMA]) : 1.0;
  // Any number, NaN included: NaN > e is false, so a NaN e skips no centre.
  const double e =
      nrhs > IN_E ? entry::numeric_value(function, prhs[IN_E], "e") : 10.0;

  // Output.
  mxArray *outputs[OUT_COUNT] = {host::create_matrix(1, Ny)};

  // Scratch: the offsets and monomials of every lane.
  double *lane_diff =
      entry::scratch<double>(function, static_cast<size_t>(d) * max_lanes);
  double *lane_monomials =
      entry::scratch<double>(function, static_cast<size_t>(pd) * max_lanes);
  int *block_start = entry::scratch<int>(function, d);

  // Compute.
  velquery(mxGetPr(y_in), mxGetPr(xc_in), mxGetPr(A_k_in), Ny, sigma, K, e, d,
           p, pd, mxGetPr(outputs[OUT_V]), lane_diff, lane_monomials, block_start);

  // Release the scratch, then hand the values over.
  mxFree(lane_diff);
  mxFree(lane_monomials);
  mxFree(block_start);
  entry::deliver(nlhs, plhs, outputs, OUT_COUNT);
}
