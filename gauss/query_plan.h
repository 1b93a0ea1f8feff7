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

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "../spatial/grid.h"

namespace gauss {

// Targets evaluated together at most.
const int block_targets = 512;

// What a plan is made for: the targets y (d x Ny) and the centres xc
// (d x K), one per column, inv = 1.0 / sigma and the cut-off e.
struct QueryPoints {
  const double *y, *xc;
  int Ny, K, d;
  double inv, e;
};

// The plan, in the caller's memory.
struct QueryPlan {
  bool indexed;                // whether the grid is taken
  int nan_count;               // the centres listed in nan_centres
  spatial::Grid grid;          // over the centres: cell_start (cells + 1), order (K)
  double *bounds;              // 4 * d: the boxes of the centres and of the targets
  int *target_order;           // Ny: finite targets by cell, then the others
  int *target_cells;           // cells + 1: where each cell's targets begin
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

// Whether the grid over the centres, planned for radius r, pays for Ny
// targets. It saves the tests of the centres far from a block of targets,
// but its blocks follow the rows of cells, so that they hold fewer targets
// than the plain pass's blocks; and a centre admitted by targets of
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
// rho = min(Ny, block_targets) * (the volume of a ball of radius r in the
// indexed coordinates) / (the volume of all cells); the targets per block =
// Ny / (the rows of cells), within 1 .. block_targets. A grid that no
// target comes near (no axes) always pays.
inline bool grid_pays(const spatial::Grid &g, double r, int Ny) {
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
// grid pays, or wherever use asks for it (the test-time override); sets
// plan.indexed to whether it did. With the grid, the centres with NaN
// coordinates are listed apart.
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
  const bool pays = spatial::plan(plan.grid, q.d, centre_box, target_box, r, q.K) &&
                    grid_pays(plan.grid, r, q.Ny);
  if (!pays && use != spatial::Use::always) return;
  plan.indexed = true;

  // The set starts empty, and every drain leaves it so.
  const size_t words = spatial::AscendingSet::words_for(q.K);
  for (size_t i = 0; i < words; ++i) plan.near.words[i] = 0;
  for (size_t i = 0; i < spatial::AscendingSet::summary_for(q.K); ++i) plan.near.summary[i] = 0;
  for (int c = 0; c < q.K; ++c)
    if (has_nan(q.xc + static_cast<size_t>(c) * q.d, q.d)) plan.nan_centres[plan.nan_count++] = c;
  spatial::fill(plan.grid, centres,
                [&](int c) { return has_nan(q.xc + static_cast<size_t>(c) * q.d, q.d); });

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
}

// The candidate centres of the targets target_order[first .. first + count),
// whose cells along the first axis run from the first's to the last's and
// agree along the others: the centres of those cells and their neighbours,
// and the NaN centres, in ascending order.
inline int near_centres(const QueryPoints &q, QueryPlan &plan, int first, int count) {
  const spatial::Grid &g = plan.grid;
  int lo[spatial::max_axes], hi[spatial::max_axes];
  const spatial::Points targets = spatial::columns_of(q.y, q.Ny, q.d);
  for (int a = 0; a < g.axes; ++a) {
    const int axis = g.axis[a];
    lo[a] = spatial::cell_on(g, a, targets.at(plan.target_order[first], axis));
    hi[a] = spatial::cell_on(g, a, targets.at(plan.target_order[first + count - 1], axis));
  }
  spatial::near_runs(g, lo, hi, [&](int from, int end) {
    for (int i = from; i < end; ++i) plan.near.insert(g.order[i]);
  });
  for (int i = 0; i < plan.nan_count; ++i) plan.near.insert(plan.nan_centres[i]);
  int listed = 0;
  plan.near.drain(q.K, [&](int c) { plan.candidates[listed++] = c; });
  return listed;
}

// The row of cells (all but the first axis) of the target in slot i of
// target_order: blocks do not cross rows, so that their cells are a run.
inline int cell_row(const QueryPoints &q, const QueryPlan &plan, int i) {
  const spatial::Grid &g = plan.grid;
  const spatial::Points targets = spatial::columns_of(q.y, q.Ny, q.d);
  return spatial::cell_of(g, targets, plan.target_order[i]) / (g.axes > 0 ? g.cells[0] : 1);
}

// The blocks of the plan in order: each call of next() gives the next
// block's targets and the centres they are tested against, until it
// returns false after the last.
class Blocks {
 public:
  Blocks(const QueryPoints &q, QueryPlan &plan)
      : q_(q), plan_(plan), first_(0),
        by_cell_(plan.indexed ? plan.target_cells[plan.grid.total > 0 ? plan.grid.total : 1]
                              : 0) {}

  bool next(Targets &targets, Centres &centres) {
    if (first_ >= q_.Ny) return false;
    const int *order = plan_.indexed ? plan_.target_order : nullptr;
    int count;
    if (first_ < by_cell_) {
      const int row = cell_row(q_, plan_, first_);
      count = 1;
      while (count < block_targets && first_ + count < by_cell_ &&
             cell_row(q_, plan_, first_ + count) == row)
        ++count;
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
