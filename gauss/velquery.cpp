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
#include "../cpu/runtime_math.h"
#include "../cpu/simd.h"
#include "monomials.h"

namespace {

const char *const function = "velquery";
const char *const usage = "Usage : v = velquery(y , xc , A_k, [sigma] , [e] );";
const char *const A_k_shape =
    "A_k must be (pd , K) where pd = nchoosek(p + d - 1 , d)";
enum { IN_Y, IN_XC, IN_A_K, IN_SIGMA, IN_E };
enum { OUT_V, OUT_COUNT };

const int required_inputs = 3;
const double default_e = 10.0;

// Targets are evaluated a block at a time, centre by centre: each target's
// total only needs its own centres in increasing order, and targets are
// independent, so the block's targets are first tested against centre c
// together (one target per vector lane), and those that admit c then expand
// it together. Every lane of an expansion shares the centre, so each
// coefficient is loaded once, as one broadcast value, for all of them, however
// few centres each target admits. A total receives exactly the operations of
// the plain loop, in the same order.
const int block_targets = 512;
// Admitted targets expand a centre this many vectors at a time: the running
// totals of all of them are in flight together, which hides the latency of
// each total's chain of additions and of the chain of multiplications that
// forms the monomials.
const int vectors = 4;
const int max_width = simd::lanes<simd::Lanes4>;
const int max_lanes = vectors * max_width;

// The block's share of the scratch. coordinates holds the block's targets
// transposed, coordinate j of target l at j * block_targets + l, so that
// consecutive targets fill a vector; the totals have one slot more, where
// the padding lanes of a partial expansion add their (discarded) terms.
struct Block {
  double *coordinates;
  double *sum;
  double *total;
  int *admitted;
};

// The padding slot of Block::total.
const int spare_slot = block_targets;

// Copies targets first .. first + count - 1 into the block, transposed, with
// zeros for the lanes beyond count up to a whole vector, and empties the
// totals.
void load_block(Block &block, const double *y, int first, int count,
                int rounded, int d) {
  for (int l = 0; l < rounded; ++l) {
    const double *target = y + static_cast<size_t>(first + l) * d;
    for (int j = 0; j < d; ++j)
      block.coordinates[j * block_targets + l] = l < count ? target[j] : 0.0;
  }
  for (int l = 0; l <= block_targets; ++l) block.total[l] = 0.0;
}

// The squared scaled distances of the block's targets to centre c, one
// target per vector lane as the plain loop forms it, and the list of the
// targets that admit c; returns their number. A centre is admitted unless
// sum > e: a NaN sum (a centre with NaN coordinates, from an empty cluster)
// is admitted and makes the total NaN, and a NaN e admits every centre.
template <class V>
GAUSSMEX_INLINE int admit(Block &block, const double *centre, double inv,
                          double e, int count, int rounded, int d) {
  constexpr int W = simd::lanes<V>;
  int admitted = 0;
  for (int l = 0; l < rounded; l += W) {
    V sums = V{};
    for (int j = 0; j < d; ++j) {
      const V scaled_diff =
          (simd::load<V>(block.coordinates + j * block_targets + l) - centre[j]) * inv;
      sums = sums + scaled_diff * scaled_diff;
    }
    simd::store(block.sum + l, sums);
    unsigned bits = simd::false_lane_bits<V>(sums > e);
    // The padding lanes past the last target admit nothing.
    if (count - l < W) bits &= (1u << (count - l)) - 1;
    admitted += simd::append_set_lanes<W>(block.admitted + admitted, l, bits);
  }
  return admitted;
}

// Gathers up to max_lanes admitted targets into the lanes: their scaled
// offsets in lane_diff[j * lanes + l], exp(-sum) in lane_monomials[l] and
// their totals. Lanes past the admitted ones get zero offsets and terms and
// the spare slot's total, so that they add nothing anyone reads.
GAUSSMEX_INLINE void gather_lanes(const Block &block, const int *slots,
                                  int lanes, const double *centre, double inv,
                                  int d, double *lane_diff,
                                  double *lane_monomials, double *lane_total) {
  for (int l = 0; l < lanes; ++l) {
    const int slot = slots[l];
    if (slot == spare_slot) {
      for (int j = 0; j < d; ++j) lane_diff[j * lanes + l] = 0.0;
      lane_monomials[l] = 0.0;
    } else {
      for (int j = 0; j < d; ++j)
        lane_diff[j * lanes + l] =
            (block.coordinates[j * block_targets + slot] - centre[j]) * inv;
      lane_monomials[l] = runtime::exp(-block.sum[slot]);
    }
    lane_total[l] = block.total[slot];
  }
}

// Expands one centre at every lane and adds the terms, in monomial order,
// into the lanes' totals: total = A_k[t, c] * monomial[t] + total, each
// coefficient loaded once for all lanes and each term added as soon as it
// is formed.
template <class V>
GAUSSMEX_INLINE void expand_centre(const double *column, int d, int p,
                                   const double *lane_diff,
                                   double *lane_monomials, double *lane_total,
                                   int *block_start) {
  constexpr int W = simd::lanes<V>;
  constexpr int count = vectors * W;
  V total[vectors];
#pragma GCC unroll 4
  for (int h = 0; h < vectors; ++h)
    total[h] = column[0] * simd::load<V>(lane_monomials + h * W) +
               simd::load<V>(lane_total + h * W);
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
  for (int h = 0; h < vectors; ++h) simd::store(lane_total + h * W, total[h]);
}

// Centre c at every target of the block that admits it, a few vectors of
// lanes at a time; the last, partial, group is padded with the spare slot.
template <class V>
GAUSSMEX_INLINE void expand_admitted(Block &block, int admitted,
                                     const double *centre, const double *column,
                                     double inv, int d, int p, double *lane_diff,
                                     double *lane_monomials, int *block_start) {
  constexpr int count = vectors * simd::lanes<V>;
  double lane_total[count];
  for (int first = 0; first < admitted; first += count) {
    const int *slots = block.admitted + first;
    gather_lanes(block, slots, count, centre, inv, d, lane_diff, lane_monomials,
                 lane_total);
    expand_centre<V>(column, d, p, lane_diff, lane_monomials, lane_total, block_start);
    for (int l = 0; l < count; ++l) block.total[slots[l]] = lane_total[l];
  }
}

// All targets, a block at a time, each block through every centre in order.
struct Evaluate {
  template <class V>
  static GAUSSMEX_INLINE void run(const double *y, const double *xc, const double *A_k,
                                  int Ny, double inv, int K, double e, int d, int p,
                                  int pd, double *v, Block *blocks, double *lane_diff,
                                  double *lane_monomials, int *block_start) {
    Block &block = *blocks;
    constexpr int W = simd::lanes<V>;
    constexpr int count = vectors * W;
    for (int first = 0; first < Ny; first += block_targets) {
      const int targets = Ny - first < block_targets ? Ny - first : block_targets;
      const int rounded = (targets + W - 1) / W * W;
      load_block(block, y, first, targets, rounded, d);
      for (int c = 0; c < K; ++c) {
        const double *centre = xc + static_cast<size_t>(c) * d;
        const int admitted = admit<V>(block, centre, inv, e, targets, rounded, d);
        // The list is padded to a whole group with the spare slot.
        for (int l = admitted; l % count != 0; ++l) block.admitted[l] = spare_slot;
        expand_admitted<V>(block, admitted, centre, A_k + static_cast<size_t>(c) * pd,
                           inv, d, p, lane_diff, lane_monomials, block_start);
      }
      for (int l = 0; l < targets; ++l) v[first + l] = block.total[l];
    }
  }
};

// Each target's total runs straight through its admitted centres, in centre
// order, and through each centre's terms in monomial order. lane_diff holds
// d and lane_monomials pd values for each of max_lanes lanes.
void velquery(const double *y, const double *xc, const double *A_k, int Ny,
              double sigma, int K, double e, int d, int p, int pd, double *v,
              Block &block, double *lane_diff, double *lane_monomials,
              int *block_start) {
  const double inv = 1.0 / sigma;
  simd::dispatch<Evaluate>(y, xc, A_k, Ny, inv, K, e, d, p, pd, v, &block, lane_diff,
                           lane_monomials, block_start);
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
  // The targets expanded together keep pd monomials each, and a block of
  // targets its coordinates.
  entry::require_addressable(function, pd, max_lanes, "the monomials of the lanes");
  entry::require_addressable(function, d, block_targets + max_lanes,
                             "the coordinates of a block of targets");

  // An optional input left empty ([]) takes its default, as one not passed.
  const double sigma = entry::read_sigma(function, nrhs, prhs, IN_SIGMA);
  // Any number, NaN included: NaN > e is false, so a NaN e skips no centre.
  const double e =
      entry::optional_scalar(function, nrhs, prhs, IN_E, "e", default_e);

  // Output.
  mxArray *outputs[OUT_COUNT] = {host::create_matrix(1, Ny)};

  // Scratch, in three pieces: the block's coordinates, the lanes' offsets,
  // the block's sums and totals; the lanes' monomials; the enumeration's run
  // starts and the block's list of admitted targets.
  const size_t coordinates = static_cast<size_t>(d) * block_targets;
  const size_t offsets = static_cast<size_t>(d) * max_lanes;
  double *doubles = entry::scratch<double>(
      function, coordinates + offsets + block_targets + (block_targets + 1));
  double *lane_monomials =
      entry::scratch<double>(function, static_cast<size_t>(pd) * max_lanes);
  int *ints = entry::scratch<int>(function, static_cast<size_t>(d) + block_targets + max_lanes);
  Block block;
  block.coordinates = doubles;
  double *lane_diff = doubles + coordinates;
  block.sum = lane_diff + offsets;
  block.total = block.sum + block_targets;
  int *block_start = ints;
  block.admitted = ints + d;

  // Compute.
  velquery(mxGetPr(y_in), mxGetPr(xc_in), mxGetPr(A_k_in), Ny, sigma, K, e, d,
           p, pd, mxGetPr(outputs[OUT_V]), block, lane_diff, lane_monomials,
           block_start);

  // Release the scratch, then hand the values over.
  mxFree(doubles);
  mxFree(lane_monomials);
  mxFree(ints);
  entry::deliver(nlhs, plhs, outputs, OUT_COUNT);
}
