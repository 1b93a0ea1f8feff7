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
#include <cstdint>

#include "../host/entry.h"
#include "../host/interrupt.h"
#include "../host/outcome.h"
#include "../host/report.h"
#include "../cpu/call_choice.h"
#include "../cpu/exp_replica.h"
#include "../cpu/exp_zero.h"
#include "../cpu/float_env.h"
#include "../cpu/simd.h"
#include "monomials.h"
#include "query_plan.h"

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
// the plain loop, in the same order. Which targets make a block, and which
// centres they are tested against, is the plan's (query_plan.h).
using gauss::block_targets;
// Admitted targets expand a centre this many vectors at a time: the running
// totals of all of them are in flight together, which hides the latency of
// each total's chain of additions and of the chain of multiplications that
// forms the monomials.
const int vectors = 4;
const int max_width = simd::lanes<simd::Lanes4>;
const int max_lanes = vectors * max_width;

// The scratch of one evaluation. A block's targets sit transposed in
// coordinates, coordinate j of target l at j * block_targets + l, so that
// consecutive targets fill a vector; the totals have one slot more, where
// the padding lanes of a partial expansion add their (discarded) terms.
// Then the plan, with its grid over the centres and its order of targets.
struct Scratch {
  double *coordinates;     // d * block_targets
  double *sum;             // block_targets
  double *total;           // block_targets + 1
  double *lane_diff;       // d * max_lanes
  double *lane_monomials;  // pd * max_lanes
  int *block_start;        // d + 1
  int *admitted;           // block_targets + max_lanes
  gauss::QueryPlan plan;
};

// Element counts of the three blocks of host memory the scratch lives in:
// the evaluation's doubles and ints, then the plan's.
gauss::ScratchSize scratch_size(int d, int pd, int K, int Ny) {
  const unsigned long long D = d;
  gauss::ScratchSize size = gauss::plan_size(d, K, Ny);
  size.doubles += D * block_targets + block_targets + (block_targets + 1) + D * max_lanes +
                  static_cast<unsigned long long>(pd) * max_lanes;
  size.ints += (D + 1) + (block_targets + max_lanes);
  return size;
}

Scratch lay_out(double *doubles, int *ints, uint64_t *words, int d, int pd, int K, int Ny) {
  const size_t D = static_cast<size_t>(d);
  Scratch s;
  s.coordinates = doubles;
  s.sum = s.coordinates + D * block_targets;
  s.total = s.sum + block_targets;
  s.lane_diff = s.total + block_targets + 1;
  s.lane_monomials = s.lane_diff + D * max_lanes;
  s.block_start = ints;
  s.admitted = s.block_start + D + 1;
  s.plan = gauss::lay_out_plan(s.lane_monomials + static_cast<size_t>(pd) * max_lanes,
                               s.admitted + block_targets + max_lanes, words, K, Ny);
  return s;
}

// The padding slot of Scratch::total.
const int spare_slot = block_targets;

// What one evaluation reads, writes and works in: the targets and centres
// of its plan, and the coefficients.
struct Query : gauss::QueryPoints {
  const double *A_k;
  int p;
  double sigma;
  double zero_point;  // see runtime::exp_zero_point_in
  simd::CallChoice choice;  // the instruction set, and the exp
  double *v;
  Scratch *s;
  interrupt::Checks *checks;
};

using gauss::Centres;
using gauss::Targets;

// Copies the block's targets into it, transposed, with zeros for the lanes
// beyond count up to a whole vector, and empties the totals.
void load_block(const Query &q, const Targets &targets, int rounded) {
  const Scratch &s = *q.s;
  const int d = q.d;
  for (int l = 0; l < rounded; ++l) {
    const double *target =
        l < targets.count ? q.y + static_cast<size_t>(targets.at(l)) * d : nullptr;
    for (int j = 0; j < d; ++j)
      s.coordinates[j * block_targets + l] = target != nullptr ? target[j] : 0.0;
  }
  for (int l = 0; l < rounded; ++l) s.total[l] = 0.0;
  s.total[spare_slot] = 0.0;
}

// The squared scaled distances of the block's targets to centre c, one
// target per vector lane as the plain loop forms it, and the list of the
// targets that admit c; returns their number. A centre is admitted unless
// sum > e: a NaN sum (a centre with NaN coordinates, from an empty cluster)
// is admitted and makes the total NaN, and a NaN e admits every centre.
template <class V>
GAUSSMEX_INLINE int admit(const Query &q, const double *centre, int count, int rounded) {
  constexpr int W = simd::lanes<V>;
  const Scratch &s = *q.s;
  int admitted = 0;
  for (int l = 0; l < rounded; l += W) {
    V sums = V{};
    for (int j = 0; j < q.d; ++j) {
      const V scaled_diff =
          (simd::load<V>(s.coordinates + j * block_targets + l) - centre[j]) * q.inv;
      sums = sums + scaled_diff * scaled_diff;
    }
    simd::store(s.sum + l, sums);
    unsigned bits = simd::false_lane_bits<V>(sums > q.e);
    // The padding lanes past the last target admit nothing.
    if (count - l < W) bits &= (1u << (count - l)) - 1;
    admitted += simd::append_set_lanes<W>(s.admitted + admitted, l, bits);
  }
  return admitted;
}

// Gathers up to max_lanes admitted targets into the lanes: their scaled
// offsets in lane_diff[j * lanes + l], exp(-sum) in lane_monomials[l] and
// their totals. Lanes past the admitted ones get zero offsets and terms and
// the spare slot's total, so that they add nothing anyone reads. exp is the
// call's choice (cpu/call_choice.h): the platform's, a lane at a time, or
// its replica, a vector of lanes at a time.
template <class V>
GAUSSMEX_INLINE void gather_lanes(const Query &q, const int *slots, int lanes,
                                  const double *centre, double *lane_total) {
  const Scratch &s = *q.s;
  const bool replica = q.choice.replica_exp();
  for (int l = 0; l < lanes; ++l) {
    const int slot = slots[l];
    if (slot == spare_slot) {
      for (int j = 0; j < q.d; ++j) s.lane_diff[j * lanes + l] = 0.0;
      s.lane_monomials[l] = replica ? -INFINITY : 0.0;
    } else {
      for (int j = 0; j < q.d; ++j)
        s.lane_diff[j * lanes + l] =
            (s.coordinates[j * block_targets + slot] - centre[j]) * q.inv;
      s.lane_monomials[l] = replica ? -s.sum[slot] : runtime::exp_or_zero(-s.sum[slot], q.zero_point);
    }
    lane_total[l] = s.total[slot];
  }
  if (!replica) return;
  // The spare lanes' -infinity lies at or below the zero point too.
  for (int l = 0; l < lanes; l += simd::lanes<V>) {
    const V t = simd::load<V>(s.lane_monomials + l);
    simd::store(s.lane_monomials + l, runtime::replica_exp_or_zero(t, t <= q.zero_point));
  }
}

// Expands one centre at every lane and adds the terms, in monomial order,
// into the lanes' totals: total = A_k[t, c] * monomial[t] + total, each
// coefficient loaded once for all lanes and each term added as soon as it
// is formed.
template <class V>
GAUSSMEX_INLINE void expand_centre(const Query &q, const double *column, double *lane_total,
                                   interrupt::Item &item) {
  constexpr int W = simd::lanes<V>;
  constexpr int count = vectors * W;
  const Scratch &s = *q.s;
  const double *lane_diff = s.lane_diff;
  double *lane_monomials = s.lane_monomials;
  V total[vectors];
#pragma GCC unroll 4
  for (int h = 0; h < vectors; ++h)
    total[h] = column[0] * simd::load<V>(lane_monomials + h * W) +
               simd::load<V>(lane_total + h * W);
  gauss::enumerate_runs(
      q.d, q.p, s.block_start,
      [&](int t, int head, int run, int var) {
        if (!item.go_on(static_cast<long long>(run) * count)) return;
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
      },
      gauss::terms_per_part);
#pragma GCC unroll 4
  for (int h = 0; h < vectors; ++h) simd::store(lane_total + h * W, total[h]);
}

// Centre c at every target of the block that admits it, a few vectors of
// lanes at a time; the last, partial, group is padded with the spare slot.
template <class V>
GAUSSMEX_INLINE void expand_admitted(const Query &q, int admitted, const double *centre,
                                     const double *column, interrupt::Item &item) {
  constexpr int count = vectors * simd::lanes<V>;
  const Scratch &s = *q.s;
  double lane_total[count];
  for (int first = 0; first < admitted; first += count) {
    if (!item.go_on(static_cast<long long>(count) * q.d)) return;
    const int *slots = s.admitted + first;
    gather_lanes<V>(q, slots, count, centre, lane_total);
    expand_centre<V>(q, column, lane_total, item);
    for (int l = 0; l < count; ++l) s.total[slots[l]] = lane_total[l];
  }
}

// One block: its targets through the given centres in ascending order, each
// target's total through its admitted centres and their terms in order.
// Each centre is an item for the interrupt checks, of its tests and of its
// terms as if every target admitted it; false when one stopped the block.
template <class V>
GAUSSMEX_INLINE bool evaluate_block(const Query &q, const Targets &targets,
                                    const Centres &centres) {
  constexpr int W = simd::lanes<V>;
  constexpr int count = vectors * W;
  const Scratch &s = *q.s;
  const int rounded = (targets.count + W - 1) / W * W;
  const long long steps = static_cast<long long>(targets.count) * (q.d + q.pd);
  load_block(q, targets, rounded);
  for (int i = 0; i < centres.count; ++i) {
    if (q.checks->interrupted(steps)) return false;
    interrupt::Item item(*q.checks);
    const int c = centres.at(i);
    const double *centre = q.xc + static_cast<size_t>(c) * q.d;
    const int admitted = admit<V>(q, centre, targets.count, rounded);
    // The list is padded to a whole group with the spare slot.
    for (int l = admitted; l % count != 0; ++l) s.admitted[l] = spare_slot;
    expand_admitted<V>(q, admitted, centre, q.A_k + static_cast<size_t>(c) * q.pd, item);
  }
  for (int l = 0; l < targets.count; ++l) q.v[targets.at(l)] = s.total[l];
  return !q.checks->stopped();
}

// All targets, a block at a time, as the plan gives them. Every block is
// an item for the interrupt checks, and so is every centre within it;
// false when one stopped the evaluation.
struct Evaluate {
  static constexpr simd::Path widest = simd::Path::avx2;

  template <class V>
  static GAUSSMEX_INLINE bool run(const Query *query) {
    const Query &q = *query;
    interrupt::Checks &checks = *q.checks;
    const long long block_steps = static_cast<long long>(block_targets) * q.d;
    gauss::Blocks blocks(q, q.s->plan);
    Targets targets;
    Centres centres;
    while (blocks.next(targets, centres))
      if (checks.interrupted(block_steps) || !evaluate_block<V>(q, targets, centres)) return false;
    return true;
  }
};

// Each target's total runs straight through its admitted centres, in centre
// order, and through each centre's terms in monomial order. Outside the
// default floating-point environment no centre is skipped, nor any exp.
entry::Outcome velquery(Query &q) {
  q.inv = 1.0 / q.sigma;
  const bool default_env = runtime::default_float_env();
  q.zero_point = runtime::exp_zero_point_in(default_env);
  gauss::plan_query(q, spatial::chosen_use(default_env), q.s->plan);
  interrupt::Checks checks;
  q.checks = &checks;
  const bool finished = simd::dispatch<Evaluate>(q.choice.path, &q);
  q.checks = nullptr;
  return finished ? entry::Outcome::done : entry::Outcome::interrupted;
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

  const simd::CallChoice choice = simd::choose_for_call(Evaluate::widest);
  entry::report(function, choice);

  // Output.
  mxArray *outputs[OUT_COUNT] = {host::create_matrix(1, Ny)};

  // Scratch.
  const gauss::ScratchSize size = scratch_size(d, pd, K, Ny);
  double *doubles = entry::scratch<double>(function, size.doubles);
  int *ints = entry::scratch<int>(function, size.ints);
  uint64_t *words = entry::scratch<uint64_t>(function, size.words);
  Scratch scratch = lay_out(doubles, ints, words, d, pd, K, Ny);

  // Compute.
  Query q{{mxGetPr(y_in), mxGetPr(xc_in), Ny, K, d, pd, 0.0, e}, mxGetPr(A_k_in), p, sigma,
          0.0, choice, mxGetPr(outputs[OUT_V]), &scratch, nullptr};
  const entry::Outcome outcome = velquery(q);

  // Release the scratch, then hand the values, or the interrupt, over.
  mxFree(doubles);
  mxFree(ints);
  mxFree(words);
  entry::finish(function, outcome, nlhs, plhs, outputs, OUT_COUNT);
}
