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
#include "../host/interrupt.h"
#include "../host/outcome.h"
#include "../host/report.h"
#include "../cpu/call_choice.h"
#include "../cpu/exp_replica.h"
#include "../cpu/exp_zero.h"
#include "../cpu/float_env.h"
#include "../cpu/simd.h"
#include "../spatial/grid.h"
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

// The scratch of one evaluation. A block's targets sit transposed in
// coordinates, coordinate j of target l at j * block_targets + l, so that
// consecutive targets fill a vector; the totals have one slot more, where
// the padding lanes of a partial expansion add their (discarded) terms.
// The index part: the centres in the cells of a grid, the targets ordered
// by cell, and a block's candidate centres.
struct Scratch {
  double *coordinates;     // d * block_targets
  double *sum;             // block_targets
  double *total;           // block_targets + 1
  double *lane_diff;       // d * max_lanes
  double *lane_monomials;  // pd * max_lanes
  double *bounds;          // 4 * d: the boxes of the centres and of the targets
  int *block_start;        // d + 1
  int *admitted;           // block_targets + max_lanes
  int *block_targets_of;   // block_targets: the targets of a block, by slot
  int *target_order;       // Ny: finite targets by cell, then the others
  int *target_cells;       // cells + 1: where each cell's targets begin
  int *candidates;         // K: a block's centres, ascending
  int *nan_centres;        // K: the centres with a NaN coordinate, ascending
  spatial::Grid grid;      // over the centres: cell_start (cells + 1), order (K)
  spatial::AscendingSet near;  // over K
};

// Element counts of the three blocks of host memory the scratch lives in,
// in 64 bits so that a 32-bit build sees a size beyond its reach rather
// than a wrapped one.
struct ScratchSize {
  unsigned long long doubles, ints, words;
};

ScratchSize scratch_size(int d, int pd, int K, int Ny) {
  const unsigned long long D = d, cells = spatial::scratch_cells(K);
  return {D * block_targets + block_targets + (block_targets + 1) + D * max_lanes +
              static_cast<unsigned long long>(pd) * max_lanes + 4 * D,
          (D + 1) + (block_targets + max_lanes) + block_targets + static_cast<unsigned>(Ny) +
              2 * cells + 3ULL * K,
          spatial::AscendingSet::words_for(K) + spatial::AscendingSet::summary_for(K)};
}

Scratch lay_out(double *doubles, int *ints, uint64_t *words, int d, int pd, int K, int Ny) {
  const size_t D = static_cast<size_t>(d), cells = spatial::scratch_cells(K);
  Scratch s;
  s.coordinates = doubles;
  s.sum = s.coordinates + D * block_targets;
  s.total = s.sum + block_targets;
  s.lane_diff = s.total + block_targets + 1;
  s.lane_monomials = s.lane_diff + D * max_lanes;
  s.bounds = s.lane_monomials + static_cast<size_t>(pd) * max_lanes;
  s.block_start = ints;
  s.admitted = s.block_start + D + 1;
  s.block_targets_of = s.admitted + block_targets + max_lanes;
  s.target_order = s.block_targets_of + block_targets;
  s.target_cells = s.target_order + Ny;
  s.grid.cell_start = s.target_cells + cells;
  s.grid.order = s.grid.cell_start + cells;
  s.candidates = s.grid.order + K;
  s.nan_centres = s.candidates + K;
  s.near.words = words;
  s.near.summary = words + spatial::AscendingSet::words_for(K);
  return s;
}

// The padding slot of Scratch::total.
const int spare_slot = block_targets;

// What one evaluation reads, writes and works in.
struct Query {
  const double *y, *xc, *A_k;
  int Ny, K, d, p, pd;
  double sigma, e;
  double inv;         // 1.0 / sigma, formed once
  double zero_point;  // see runtime::exp_zero_point_in
  spatial::Use use;
  simd::CallChoice choice;  // the instruction set, and the exp
  double *v;
  Scratch *s;
  interrupt::Checks *checks;
};

// The targets of a block, by slot: a list of target indices, or the
// consecutive ones from first.
struct Targets {
  const int *list;
  int first, count;
  int at(int slot) const { return list != nullptr ? list[slot] : first + slot; }
};

// The centres a block is tested against, in ascending order: a list, or
// all K.
struct Centres {
  const int *list;
  int count;
  int at(int i) const { return list != nullptr ? list[i] : i; }
};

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

// ---- the centres near a block of targets ---------------------------------------

// Whether a point has a coordinate that is NaN (centres) or not finite
// (targets): those keep the plain treatment.
bool has_nan(const double *point, int d) {
  for (int j = 0; j < d; ++j)
    if (std::isnan(point[j])) return true;
  return false;
}

bool all_finite(const double *point, int d) {
  for (int j = 0; j < d; ++j)
    if (!std::isfinite(point[j])) return false;
  return true;
}

// A distance beyond which a centre's computed squared scaled distance to a
// target exceeds e, rounding included: the scaled offsets and their squares
// and sums are within (d + 3) * 2^-53 of their values, less d * 2^-1075
// where they underflow; the margins 2^-20 and (d + 4) * 2^-1070 cover both.
// A negative e admits no centre but a NaN one, as any radius does.
double reach(double e, double inv, int d) {
  const double beyond = (e > 0.0 ? e : 0.0) * (1.0 + 0x1p-20) +
                        (static_cast<double>(d) + 4.0) * 0x1p-1070;
  return std::sqrt(beyond) * (1.0 + 0x1p-20) / std::fabs(inv);
}

// Whether the grid over the centres, planned for radius r, pays for Ny
// targets. It saves the tests of the centres far from a block of targets,
// but its blocks follow the rows of cells (all cells along the first axis
// at fixed cells along the others), so that they hold fewer targets than
// the plain pass's blocks of 512; and a centre admitted by targets of
// several blocks is expanded once per block, a group of 16 lanes at least
// each time, however few of them are filled. Measured (d = 2 and 3, about
// 200 terms, e = 9, centres and targets spread evenly in boxes of side 6 to
// 45 sigma, K = 1000 to 20000, Ny = 50 to 5000), the grid was faster where
// the cells near a cell make up at most a quarter of all (share), and
// either a block of the plain pass expects at most 2/3 of a target within
// r of a centre (rho: then a centre's expansions fill no more lanes one way
// than the other) and the share is at most 1/32 (the grid's work per block
// pays only for that much saved), or the grid's blocks are at least 12 rho
// targets long.
// rho = min(Ny, 512) * (the volume of a ball of radius r in the indexed
// coordinates) / (the volume of all cells); the targets per block =
// Ny / (the rows of cells), within 1 .. 512. A grid that no target comes
// near (no axes) always pays.
bool grid_pays(const spatial::Grid &g, double r, int Ny) {
  if (g.axes == 0) return true;
  const double share = spatial::neighbourhood_share(g);
  if (share > 1.0 / 4) return false;
  const double ball[] = {2.0 * r, 3.14159265358979 * r * r,
                         4.0 / 3.0 * 3.14159265358979 * r * r * r};
  double cells_volume = 1.0;
  for (int a = 0; a < g.axes; ++a) cells_volume *= g.cells[a] / g.inv_h[a];
  const double block = Ny < block_targets ? Ny : block_targets;
  const double rho = block * ball[g.axes - 1] / cells_volume;
  const double rows = static_cast<double>(g.total) / g.cells[0];
  const double per_block = std::fmin(std::fmax(Ny / rows, 1.0), block_targets);
  return (rho <= 2.0 / 3.0 && share <= 1.0 / 32) || per_block >= 12.0 * rho;
}

// Builds the grid over the centres and orders the targets by cell, when the
// call allows skipping centres at all (finite scale and cut-off) and the
// grid pays, unless the test-time override says otherwise. Returns
// whether it did; then the centres with NaN coordinates are listed apart.
bool build_index(const Query &q, int &nan_count) {
  Scratch &s = *q.s;
  if (q.use == spatial::Use::never || q.K == 0 || q.Ny == 0) return false;
  if (!(std::isfinite(q.inv) && q.inv != 0.0 && std::isfinite(q.e))) return false;
  const double r = reach(q.e, q.inv, q.d);
  if (!(r < INFINITY)) return false;

  const spatial::Points centres = spatial::columns_of(q.xc, q.K, q.d);
  const spatial::Box centre_box{s.bounds, s.bounds + q.d};
  const spatial::Box target_box{s.bounds + 2 * q.d, s.bounds + 3 * q.d};
  spatial::bounding_box(centres, centre_box);
  spatial::bounding_box(spatial::columns_of(q.y, q.Ny, q.d), target_box);
  const bool pays = spatial::plan(s.grid, q.d, centre_box, target_box, r, q.K) &&
                    grid_pays(s.grid, r, q.Ny);
  if (!pays && q.use != spatial::Use::always) return false;

  // The set starts empty, and every drain leaves it so.
  const size_t words = spatial::AscendingSet::words_for(q.K);
  for (size_t i = 0; i < words; ++i) s.near.words[i] = 0;
  for (size_t i = 0; i < spatial::AscendingSet::summary_for(q.K); ++i) s.near.summary[i] = 0;
  nan_count = 0;
  for (int c = 0; c < q.K; ++c)
    if (has_nan(q.xc + static_cast<size_t>(c) * q.d, q.d)) s.nan_centres[nan_count++] = c;
  spatial::fill(s.grid, centres,
                [&](int c) { return has_nan(q.xc + static_cast<size_t>(c) * q.d, q.d); });

  // The finite targets by cell (a counting sort, so ascending within a
  // cell), then the others.
  const spatial::Points targets = spatial::columns_of(q.y, q.Ny, q.d);
  const int cells = s.grid.total > 0 ? s.grid.total : 1;
  int *start = s.target_cells;
  for (int c = 0; c <= cells; ++c) start[c] = 0;
  int finite = 0;
  for (int i = 0; i < q.Ny; ++i)
    if (all_finite(q.y + static_cast<size_t>(i) * q.d, q.d)) {
      ++start[spatial::cell_of(s.grid, targets, i) + 1];
      ++finite;
    }
  for (int c = 0; c < cells; ++c) start[c + 1] += start[c];
  int others = finite;
  for (int i = 0; i < q.Ny; ++i) {
    if (all_finite(q.y + static_cast<size_t>(i) * q.d, q.d))
      s.target_order[start[spatial::cell_of(s.grid, targets, i)]++] = i;
    else
      s.target_order[others++] = i;
  }
  return true;
}

// The candidate centres of the targets target_order[first .. first + count),
// whose cells along the first axis run from the first's to the last's and
// agree along the others: the centres of those cells and their neighbours,
// and the NaN centres, in ascending order.
int near_centres(const Query &q, int first, int count, int nan_count) {
  Scratch &s = *q.s;
  const spatial::Grid &g = s.grid;
  int lo[spatial::max_axes], hi[spatial::max_axes];
  const spatial::Points targets = spatial::columns_of(q.y, q.Ny, q.d);
  for (int a = 0; a < g.axes; ++a) {
    const int axis = g.axis[a];
    lo[a] = spatial::cell_on(g, a, targets.at(s.target_order[first], axis));
    hi[a] = spatial::cell_on(g, a, targets.at(s.target_order[first + count - 1], axis));
  }
  spatial::near_runs(g, lo, hi, [&](int from, int end) {
    for (int i = from; i < end; ++i) s.near.insert(g.order[i]);
  });
  for (int i = 0; i < nan_count; ++i) s.near.insert(s.nan_centres[i]);
  int listed = 0;
  s.near.drain(q.K, [&](int c) { s.candidates[listed++] = c; });
  return listed;
}

// The row of cells (all but the first axis) of the target in slot i of
// target_order: blocks do not cross rows, so that their cells are a run.
int cell_row(const Query &q, int i) {
  const spatial::Grid &g = q.s->grid;
  const spatial::Points targets = spatial::columns_of(q.y, q.Ny, q.d);
  return spatial::cell_of(g, targets, q.s->target_order[i]) / (g.axes > 0 ? g.cells[0] : 1);
}

// All targets: a block at a time, each block through every centre in order,
// or, with the index, the finite targets a block of nearby ones at a time
// through their candidate centres, and the others through every centre.
// Every block is an item for the interrupt checks, and so is every centre
// within it; false when one stopped the evaluation.
struct Evaluate {
  static constexpr simd::Path widest = simd::Path::avx2;

  template <class V>
  static GAUSSMEX_INLINE bool run(const Query *query, bool indexed, int nan_count) {
    const Query &q = *query;
    interrupt::Checks &checks = *q.checks;
    const long long block_steps = static_cast<long long>(block_targets) * q.d;
    const Centres all{nullptr, q.K};
    if (!indexed) {
      for (int first = 0; first < q.Ny;) {
        if (checks.interrupted(block_steps)) return false;
        const int count = q.Ny - first < block_targets ? q.Ny - first : block_targets;
        if (!evaluate_block<V>(q, Targets{nullptr, first, count}, all)) return false;
        first += count;
      }
      return true;
    }
    const int *order = q.s->target_order;
    const int finite = q.s->target_cells[q.s->grid.total > 0 ? q.s->grid.total : 1];
    for (int first = 0; first < finite;) {
      if (checks.interrupted(block_steps)) return false;
      const int row = cell_row(q, first);
      int count = 1;
      while (count < block_targets && first + count < finite && cell_row(q, first + count) == row)
        ++count;
      const int candidates = near_centres(q, first, count, nan_count);
      if (!evaluate_block<V>(q, Targets{order + first, 0, count},
                             Centres{q.s->candidates, candidates}))
        return false;
      first += count;
    }
    for (int first = finite; first < q.Ny;) {
      if (checks.interrupted(block_steps)) return false;
      const int count = q.Ny - first < block_targets ? q.Ny - first : block_targets;
      if (!evaluate_block<V>(q, Targets{order + first, 0, count}, all)) return false;
      first += count;
    }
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
  q.use = spatial::chosen_use(default_env);
  int nan_count = 0;
  const bool indexed = build_index(q, nan_count);
  interrupt::Checks checks;
  q.checks = &checks;
  const bool finished = simd::dispatch<Evaluate>(q.choice.path, &q, indexed, nan_count);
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
  const ScratchSize size = scratch_size(d, pd, K, Ny);
  double *doubles = entry::scratch<double>(function, size.doubles);
  int *ints = entry::scratch<int>(function, size.ints);
  uint64_t *words = entry::scratch<uint64_t>(function, size.words);
  Scratch scratch = lay_out(doubles, ints, words, d, pd, K, Ny);

  // Compute.
  Query q{mxGetPr(y_in), mxGetPr(xc_in), mxGetPr(A_k_in), Ny, K, d, p, pd, sigma, e,
          0.0, 0.0, spatial::Use::never, choice, mxGetPr(outputs[OUT_V]), &scratch, nullptr};
  const entry::Outcome outcome = velquery(q);

  // Release the scratch, then hand the values, or the interrupt, over.
  mxFree(doubles);
  mxFree(ints);
  mxFree(words);
  entry::finish(function, outcome, nlhs, plhs, outputs, OUT_COUNT);
}
