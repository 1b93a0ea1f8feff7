// velquery's plan of an evaluation: whether it takes a grid over the
// centres, and the blocks of targets it evaluates together, each with the
// centres its targets are tested against. velquery follows the plan, and
// so does the test-only module that reports it, so that a model of
// velquery's work (velsum's) can be checked against what velquery does.
//
// Without the grid, the blocks are the targets in order, up to
// block_targets at a time, each tested against every centre. With it, the
// finite targets go in the order of their cells, a block within one row of
// cells (all cells along the first axis at fixed cells along the others),
// tested against the centres of its cells and of the cells next to them,
// and against the centres with a NaN coordinate; then the other targets as
// without the grid.
//
// Host-free: raw pointers, counts and doubles. The caller provides the
// scratch (plan_size, lay_out_plan).
#ifndef GAUSSMEX_GAUSS_QUERY_PLAN_H
#define GAUSSMEX_GAUSS_QUERY_PLAN_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "../spatial/grid.h"

namespace gauss {

// Targets evaluated together at most.
const int block_targets = 512;

// What a plan is made for: the targets y (d x Ny) and the centres xc
// (d x K), one per column, the pd terms of a centre's expansion,
// inv = 1.0 / sigma and the cut-off e.
struct QueryPoints {
  const double *y, *xc;
  int Ny, K, d, pd;
  double inv, e;
};

// The plan, in the caller's memory.
struct QueryPlan {
  bool indexed;                // whether the grid is taken
  int nan_count;               // the centres listed in nan_centres
  spatial::Grid grid;          // over the centres: cell_start (cells + 1), order (K)
  double *bounds;              // 4 * d: the boxes of the centres and of the targets
  int *target_order;           // Ny: finite targets by cell, then the others
  int *target_cells;           // cells + 1: where each cell's finite targets end in
                               // target_order, and last their count
  int *candidates;             // K: a block's centres, ascending
  int *nan_centres;            // K: the centres with a NaN coordinate, ascending
  spatial::AscendingSet near;  // over K
};

// Element counts of the plan's scratch in blocks of doubles, ints and
// 64-bit words, in 64 bits so that a 32-bit build sees a size beyond its
// reach rather than a wrapped one.
struct ScratchSize {
  unsigned long long doubles, ints, words;
};

inline ScratchSize plan_size(int d, int K, int Ny) {
  const unsigned long long cells = spatial::scratch_cells(K);
  return {4ULL * static_cast<unsigned>(d),
          static_cast<unsigned>(Ny) + 2 * cells + 3ULL * static_cast<unsigned>(K),
          spatial::AscendingSet::words_for(K) + spatial::AscendingSet::summary_for(K)};
}

inline QueryPlan lay_out_plan(double *doubles, int *ints, uint64_t *words, int K, int Ny) {
  const size_t cells = spatial::scratch_cells(K);
  QueryPlan plan;
  plan.indexed = false;
  plan.nan_count = 0;
  plan.bounds = doubles;
  plan.target_order = ints;
  plan.target_cells = plan.target_order + Ny;
  plan.grid.cell_start = plan.target_cells + cells;
  plan.grid.order = plan.grid.cell_start + cells;
  plan.candidates = plan.grid.order + K;
  plan.nan_centres = plan.candidates + K;
  plan.near.words = words;
  plan.near.summary = words + spatial::AscendingSet::words_for(K);
  return plan;
}

// The targets of a block, by slot: list[first + slot], or first + slot
// without a list.
struct Targets {
  const int *list;
  int first, count;
  int at(int slot) const { return list != nullptr ? list[first + slot] : first + slot; }
};

// The centres a block is tested against, in ascending order: a list, or
// all K.
struct Centres {
  const int *list;
  int count;
  int at(int i) const { return list != nullptr ? list[i] : i; }
};

// Whether a point has a coordinate that is NaN (centres) or not finite
// (targets): those keep the plain treatment.
inline bool has_nan(const double *point, int d) {
  for (int j = 0; j < d; ++j)
    if (std::isnan(point[j])) return true;
  return false;
}

inline bool all_finite(const double *point, int d) {
  for (int j = 0; j < d; ++j)
    if (!std::isfinite(point[j])) return false;
  return true;
}

// A distance beyond which a centre's computed squared scaled distance to a
// target exceeds e, rounding included: the scaled offsets and their squares
// and sums are within (d + 3) * 2^-53 of their values, less d * 2^-1075
// where they underflow; the margins 2^-20 and (d + 4) * 2^-1070 cover both.
// A negative e admits no centre but a NaN one, as any radius does.
inline double reach(double e, double inv, int d) {
  const double beyond = (e > 0.0 ? e : 0.0) * (1.0 + 0x1p-20) +
                        (static_cast<double>(d) + 4.0) * 0x1p-1070;
  return std::sqrt(beyond) * (1.0 + 0x1p-20) / std::fabs(inv);
}

// The row of cells (all but the first axis) of the target in slot i of
// target_order: blocks do not cross rows, so that their cells are a run.
inline int cell_row(const QueryPoints &q, const QueryPlan &plan, int i) {
  const spatial::Grid &g = plan.grid;
  const spatial::Points targets = spatial::columns_of(q.y, q.Ny, q.d);
  return spatial::cell_of(g, targets, plan.target_order[i]) / (g.axes > 0 ? g.cells[0] : 1);
}

// The finite targets, which target_order holds first, in the order of their
// cells.
inline int targets_by_cell(const QueryPlan &plan) {
  return plan.target_cells[plan.grid.total > 0 ? plan.grid.total : 1];
}

// The targets of the block that starts at slot first of target_order: up to
// block_targets of the finite targets that follow in one row of cells, all
// of whose targets end where its last cell's do.
inline int block_length(const QueryPoints &q, const QueryPlan &plan, int first) {
  const int row_length = plan.grid.axes > 0 ? plan.grid.cells[0] : 1;
  const int row_end = plan.target_cells[(cell_row(q, plan, first) + 1) * row_length - 1];
  return row_end - first < block_targets ? row_end - first : block_targets;
}

// Calls run(from, end) for the runs of the grid's order that hold the
// centres of the cells near the block target_order[first .. first + count):
// its cells along the first axis run from the first's to the last's and
// agree along the others.
template <class Run>
void near_block(const QueryPoints &q, const QueryPlan &plan, int first, int count, Run run) {
  const spatial::Grid &g = plan.grid;
  int lo[spatial::max_axes], hi[spatial::max_axes];
  const spatial::Points targets = spatial::columns_of(q.y, q.Ny, q.d);
  for (int a = 0; a < g.axes; ++a) {
    const int axis = g.axis[a];
    lo[a] = spatial::cell_on(g, a, targets.at(plan.target_order[first], axis));
    hi[a] = spatial::cell_on(g, a, targets.at(plan.target_order[first + count - 1], axis));
  }
  spatial::near_runs(g, lo, hi, run);
}

// The candidate centres of a block: the centres of its cells and their
// neighbours, and the NaN centres, in ascending order.
inline int near_centres(const QueryPoints &q, QueryPlan &plan, int first, int count) {
  const int *order = plan.grid.order;
  near_block(q, plan, first, count, [&](int from, int end) {
    for (int i = from; i < end; ++i) plan.near.insert(order[i]);
  });
  for (int i = 0; i < plan.nan_count; ++i) plan.near.insert(plan.nan_centres[i]);
  int listed = 0;
  plan.near.drain(q.K, [&](int c) { plan.candidates[listed++] = c; });
  return listed;
}

// Up to count of the indices 0 .. n-1, spread evenly and in no pattern of
// the points' order: those at the fractions i * 0.618... (i = 1 .. count)
// of n, the golden ratio's, in ascending order and each once; all of them
// when there are no more. Returns how many.
inline int spread_sample(int n, int count, int *sample) {
  if (count >= n) {
    for (int i = 0; i < n; ++i) sample[i] = i;
    return n;
  }
  const double golden = 0.6180339887498949;
  for (int i = 1; i <= count; ++i) {
    const double spread = i * golden;
    sample[i - 1] = static_cast<int>((spread - std::floor(spread)) * n);
  }
  std::sort(sample, sample + count);
  return static_cast<int>(std::unique(sample, sample + count) - sample);
}

// What velquery's work costs, in ns, on our x86-64 machine (AVX2): fitted
// to the times of both ways, with the grid and without, over the settings
// grid_pays names. Only their ratios matter.
namespace cost {
const double test = 0.28;       // per target, candidate centre and coordinate tested
const double candidate = 31.0;  // per candidate centre of a block, with the fixed part
                                // of expanding it where some target admits it
const double term = 1.8;        // per term of a candidate expanded for a block
const double target = 22.0;     // per target with the grid: its cell, its place, its block
const double centre = 30.0;     // per centre with the grid: its cell and its place
}  // namespace cost

// The samples grid_pays estimates from, so that it costs little against
// the evaluation whichever way it decides: the centres whose cells stand
// for all; and the pairs of up to probe_targets targets and probe_centres
// centres on which it counts the centres a target admits, no more than a
// thirty-second of the pairs the plain pass tests.
const int sampled_centres = 512;
const int probe_targets = 64, probe_centres = 192, probe_share = 32;

// The centres a target admits, on average: the share of the pairs of a
// sample of targets and a sample of centres (spread_sample) that velquery
// admits, tested as it tests them, times K.
inline double admitted_per_target(const QueryPoints &q) {
  int targets[probe_targets], centres[probe_centres];
  const int target_count = spread_sample(q.Ny, probe_targets, targets);
  const double affordable = static_cast<double>(q.Ny) * q.K / (probe_share * target_count);
  const int wanted = affordable < probe_centres ? static_cast<int>(affordable) : probe_centres;
  const int centre_count = spread_sample(q.K, wanted > 1 ? wanted : 1, centres);
  double admitted = 0.0;
  for (int i = 0; i < target_count; ++i) {
    const double *target = q.y + static_cast<size_t>(targets[i]) * q.d;
    for (int k = 0; k < centre_count; ++k) {
      const double *centre = q.xc + static_cast<size_t>(centres[k]) * q.d;
      double sum = 0.0;
      for (int j = 0; j < q.d; ++j) {
        const double u = (target[j] - centre[j]) * q.inv;
        sum = sum + u * u;
      }
      admitted += !(sum > q.e) ? 1.0 : 0.0;
    }
  }
  return admitted * q.K / (static_cast<double>(target_count) * centre_count);
}

// A spread sample of the centres placed in the grid's cells: cell_start
// counts them as the fill counts all centres (and the fill overwrites it),
// so that the sampled centres near a block are those of near_block's runs.
// Each stands for stands_for centres; a sampled NaN centre (nan of them)
// is near every block.
struct SampledCells {
  double stands_for;
  int nan;
};

inline SampledCells place_sample(const QueryPoints &q, spatial::Grid &g) {
  int sample[sampled_centres];
  const int count = spread_sample(q.K, sampled_centres, sample);
  const spatial::Points centres = spatial::columns_of(q.xc, q.K, q.d);
  for (int c = 0; c <= g.total; ++c) g.cell_start[c] = 0;
  SampledCells placed{static_cast<double>(q.K) / count, 0};
  for (int i = 0; i < count; ++i) {
    if (has_nan(q.xc + static_cast<size_t>(sample[i]) * q.d, q.d))
      ++placed.nan;
    else
      ++g.cell_start[spatial::cell_of(g, centres, sample[i]) + 1];
  }
  for (int c = 0; c < g.total; ++c) g.cell_start[c + 1] += g.cell_start[c];
  return placed;
}

// The cost of a block of n targets tested against c candidate centres,
// each target admitting alpha centres: the tests, the candidates, and the
// terms of the candidates that some target of the block admits, about
// c (1 - exp(-n alpha / c)) of them when each target admits alpha of the c
// at random. A candidate is expanded once for each block that admits it,
// however few of the block's targets do: the lanes of its last group go
// unused.
inline double block_cost(const QueryPoints &q, double n, double c, double alpha) {
  const double expanded = c > 0.0 ? c * (1.0 - std::exp(-(n * alpha) / c)) : 0.0;
  return cost::test * q.d * n * c + cost::candidate * c + cost::term * q.pd * expanded;
}

// The estimated cost of the grid over the finite targets: its own work,
// and its blocks, their candidates from the sample of centres.
inline double grid_cost(const QueryPoints &q, const QueryPlan &plan, SampledCells cells,
                        double alpha) {
  const int finite = targets_by_cell(plan);
  double total = cost::target * finite + cost::centre * q.K;
  for (int first = 0; first < finite;) {
    const int count = block_length(q, plan, first);
    int sampled = cells.nan;
    near_block(q, plan, first, count, [&](int from, int end) { sampled += end - from; });
    total += block_cost(q, count, cells.stands_for * sampled, alpha);
    first += count;
  }
  return total;
}

// The estimated cost of the plain pass over the finite targets.
inline double plain_cost(const QueryPoints &q, int finite, double alpha) {
  double total = 0.0;
  for (int first = 0; first < finite; first += block_targets) {
    const int count = finite - first < block_targets ? finite - first : block_targets;
    total += block_cost(q, count, q.K, alpha);
  }
  return total;
}

// Whether the grid pays, decided once the targets are in the order of
// their cells, before the centres are: whether its work, its own included,
// is estimated to cost less than the plain pass's, over the finite targets
// (the others are evaluated alike both ways). Its blocks hold fewer
// candidates, so they make fewer tests; but they follow the rows of cells
// and hold fewer targets, so that a centre near targets of several rows is
// expanded for each, and the grid costs more where the centres lie near
// many targets and the rows hold few. The blocks are those velquery would
// form, their candidates estimated from a sample of the centres
// (place_sample), the centres a target admits from a sample of pairs
// (admitted_per_target), which is not drawn where the decision is the same
// whatever share of its candidates a block expands; each way's work is
// priced by the costs in cost::. Measured on 318 settings (centres and
// targets spread evenly in boxes of side 6 to 45 sigma, d = 2 and 3; on
// surfaces, a curve and a plane in 3-D and in clusters in 2-D; K = 100 to
// 30000, Ny = 50 to 30000, 3 to 220 terms, e = 4 to 16; medians of 5 to 7
// alternating rounds), the way the rule takes was never more than 4%
// slower than the other, where the grid ran up to 17 times faster or 2.3
// times slower than the plain pass. A grid that no target comes near (no
// axes) always pays.
inline bool grid_pays(const QueryPoints &q, QueryPlan &plan) {
  if (plan.grid.axes == 0) return true;
  const SampledCells cells = place_sample(q, plan.grid);
  const int finite = targets_by_cell(plan);
  if (grid_cost(q, plan, cells, 0.0) >= plain_cost(q, finite, INFINITY)) return false;
  if (grid_cost(q, plan, cells, INFINITY) < plain_cost(q, finite, 0.0)) return true;
  const double alpha = admitted_per_target(q);
  return grid_cost(q, plan, cells, alpha) < plain_cost(q, finite, alpha);
}

// Orders the targets by cell, when the call allows skipping centres at all
// (finite scale and cut-off) and some axis has more than two cells, and
// takes the grid where it pays (grid_pays), or wherever use asks for it
// (the test-time override): builds it over the centres and sets
// plan.indexed. With the grid, the centres with NaN coordinates are listed
// apart.
inline void plan_query(const QueryPoints &q, spatial::Use use, QueryPlan &plan) {
  plan.indexed = false;
  plan.nan_count = 0;
  if (use == spatial::Use::never || q.K == 0 || q.Ny == 0) return;
  if (!(std::isfinite(q.inv) && q.inv != 0.0 && std::isfinite(q.e))) return;
  const double r = reach(q.e, q.inv, q.d);
  if (!(r < INFINITY)) return;

  const spatial::Points centres = spatial::columns_of(q.xc, q.K, q.d);
  const spatial::Box centre_box{plan.bounds, plan.bounds + q.d};
  const spatial::Box target_box{plan.bounds + 2 * q.d, plan.bounds + 3 * q.d};
  spatial::bounding_box(centres, centre_box);
  spatial::bounding_box(spatial::columns_of(q.y, q.Ny, q.d), target_box);
  if (!spatial::plan(plan.grid, q.d, centre_box, target_box, r, q.K) &&
      use != spatial::Use::always)
    return;

  // The finite targets by cell (a counting sort, so ascending within a
  // cell), then the others.
  const spatial::Points targets = spatial::columns_of(q.y, q.Ny, q.d);
  const int cells = plan.grid.total > 0 ? plan.grid.total : 1;
  int *start = plan.target_cells;
  for (int c = 0; c <= cells; ++c) start[c] = 0;
  int finite = 0;
  for (int i = 0; i < q.Ny; ++i)
    if (all_finite(q.y + static_cast<size_t>(i) * q.d, q.d)) {
      ++start[spatial::cell_of(plan.grid, targets, i) + 1];
      ++finite;
    }
  for (int c = 0; c < cells; ++c) start[c + 1] += start[c];
  int others = finite;
  for (int i = 0; i < q.Ny; ++i) {
    if (all_finite(q.y + static_cast<size_t>(i) * q.d, q.d))
      plan.target_order[start[spatial::cell_of(plan.grid, targets, i)]++] = i;
    else
      plan.target_order[others++] = i;
  }
  if (use != spatial::Use::always && !grid_pays(q, plan)) return;

  // The set starts empty, and every drain leaves it so.
  const size_t words = spatial::AscendingSet::words_for(q.K);
  for (size_t i = 0; i < words; ++i) plan.near.words[i] = 0;
  for (size_t i = 0; i < spatial::AscendingSet::summary_for(q.K); ++i) plan.near.summary[i] = 0;
  for (int c = 0; c < q.K; ++c)
    if (has_nan(q.xc + static_cast<size_t>(c) * q.d, q.d)) plan.nan_centres[plan.nan_count++] = c;
  spatial::fill(plan.grid, centres,
                [&](int c) { return has_nan(q.xc + static_cast<size_t>(c) * q.d, q.d); });
  plan.indexed = true;
}

// The blocks of the plan in order: each call of next() gives the next
// block's targets and the centres they are tested against, until it
// returns false after the last.
class Blocks {
 public:
  Blocks(const QueryPoints &q, QueryPlan &plan)
      : q_(q), plan_(plan), first_(0), by_cell_(plan.indexed ? targets_by_cell(plan) : 0) {}

  bool next(Targets &targets, Centres &centres) {
    if (first_ >= q_.Ny) return false;
    const int *order = plan_.indexed ? plan_.target_order : nullptr;
    int count;
    if (first_ < by_cell_) {
      count = block_length(q_, plan_, first_);
      centres = Centres{plan_.candidates, near_centres(q_, plan_, first_, count)};
    } else {
      count = q_.Ny - first_ < block_targets ? q_.Ny - first_ : block_targets;
      centres = Centres{nullptr, q_.K};
    }
    targets = Targets{order, first_, count};
    first_ += count;
    return true;
  }

 private:
  const QueryPoints &q_;
  QueryPlan &plan_;
  int first_;    // the next block's first slot
  int by_cell_;  // the slots of the finite targets in the order of their cells
};

}  // namespace gauss

#endif
