// A uniform grid over a point set, built per call, so that a query visits
// only the points that can lie within a radius r of it: the points of its
// own cell and of the cells next to it, on up to three coordinates (those
// along which the points spread most). The distance over those coordinates
// is at most the full distance, so no point within r is ever missed.
//
// A cell is at least r wide along every indexed coordinate, and cell
// indices are computed so that two values at most r apart always fall in
// the same or in neighbouring cells, rounding included (see cell_on). The
// grid covers a box; values outside it fall in its outermost cells, which
// keeps that property, so a few far-off points cost time, never a result.
//
// Host-free: raw pointers, counts and doubles. The caller provides the
// scratch (scratch_cells, cell_start, order).
#ifndef GAUSSMEX_SPATIAL_GRID_H
#define GAUSSMEX_SPATIAL_GRID_H

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace spatial {

constexpr int max_axes = 3;

// The points: coordinate j of point i at base[i * point_stride +
// j * coordinate_stride], so that points as rows (N x D, column-major) and
// points as columns (d x N) are both read in place.
struct Points {
  const double *base;
  int count, dims;
  ptrdiff_t point_stride, coordinate_stride;
  double at(int i, int j) const {
    return base[i * point_stride + j * coordinate_stride];
  }
};

inline Points rows_of(const double *matrix, int count, int dims) {
  return {matrix, count, dims, 1, static_cast<ptrdiff_t>(count)};
}

inline Points columns_of(const double *matrix, int count, int dims) {
  return {matrix, count, dims, static_cast<ptrdiff_t>(dims), 1};
}

// The range of the finite values along each coordinate; empty (lo > hi)
// where there is none.
struct Box {
  double *lo, *hi;  // dims each, the caller's memory
};

inline void bounding_box(const Points &p, Box box) {
  for (int j = 0; j < p.dims; ++j) {
    box.lo[j] = INFINITY;
    box.hi[j] = -INFINITY;
  }
  for (int i = 0; i < p.count; ++i)
    for (int j = 0; j < p.dims; ++j) {
      const double v = p.at(i, j);
      if (!std::isfinite(v)) continue;
      if (v < box.lo[j]) box.lo[j] = v;
      if (v > box.hi[j]) box.hi[j] = v;
    }
}

// Whether a call takes the indexed way where it pays (automatic), wherever
// it gives the same bits (always), or never. Outside the default
// floating-point environment never: the margins of the cells and of the
// modules' skipping assume rounding to nearest and gradual underflow.
// Otherwise the test-time override decides: GAUSSMEX_INDEX=always takes
// the index however small the call, =never never takes it; neither changes
// a result. Read once at the start of a call.
enum class Use { automatic, always, never };

inline Use chosen_use(bool default_env) {
  if (!default_env) return Use::never;
  const char *forced = std::getenv("GAUSSMEX_INDEX");
  if (forced == nullptr) return Use::automatic;
  if (std::strcmp(forced, "always") == 0) return Use::always;
  if (std::strcmp(forced, "never") == 0) return Use::never;
  return Use::automatic;
}

struct Grid {
  int axes;                // coordinates indexed (0: no point is near any query)
  int axis[max_axes];      // which coordinates, in the order of the cell layout
  double lo[max_axes];     // where cell 0 starts
  double inv_h[max_axes];  // 1 / cell width
  int cells[max_axes];     // cells along each axis
  int total;               // all cells; cell (c0, c1, c2) is c0 + cells0 * (c1 + cells1 * c2)
  int *cell_start;         // total + 1: the points of cell c are order[cell_start[c] ..]
  int *order;              // point indices by cell, ascending within a cell
};

// The most cells a grid over count points has, plus one for cell_start's
// end: about two per point, and cell numbers stay ints.
inline size_t scratch_cells(int count) {
  const size_t cells = 2 * static_cast<size_t>(count) + 8;
  return cells < INT_MAX ? cells : INT_MAX;
}

// The cell of a value along one axis. Both operations round to nearest, so
// the computed position is within (cells + 2) * 2^-52 of the true one, far
// below the 2^-20 by which a cell exceeds the radius: two values at most r
// apart get indices at most one apart. The position is monotone in the
// value, so the clamping to the outermost cells keeps that too.
inline int cell_on(const Grid &g, int a, double value) {
  const double position = (value - g.lo[a]) * g.inv_h[a];
  if (!(position >= 1.0)) return 0;  // below, NaN included
  if (position >= g.cells[a]) return g.cells[a] - 1;
  return static_cast<int>(position);
}

// The cell of point i of p.
inline int cell_of(const Grid &g, const Points &p, int i) {
  int cell = 0;
  for (int a = g.axes - 1; a >= 0; --a)
    cell = cell * g.cells[a] + cell_on(g, a, p.at(i, g.axis[a]));
  return cell;
}

// Keeps the up to three coordinates of largest extent, largest first.
inline void keep_widest(Grid &g, double *lo, double *extent, int j, double from,
                        double spread) {
  int slot;
  if (g.axes < max_axes)
    slot = g.axes++;
  else if (extent[max_axes - 1] < spread)
    slot = max_axes - 1;
  else
    return;
  for (; slot > 0 && extent[slot - 1] < spread; --slot) {
    extent[slot] = extent[slot - 1];
    lo[slot] = lo[slot - 1];
    g.axis[slot] = g.axis[slot - 1];
  }
  extent[slot] = spread;
  lo[slot] = from;
  g.axis[slot] = j;
}

// Chooses the axes and the cells for radius r (finite, >= 0), given the box
// of the indexed points (within) and that of the queries (reach). Returns
// false when every query would reach every cell, so that a plain pass does
// as well. g.axes = 0 when the boxes lie more than r apart along some
// coordinate: then no indexed point is near any query. The gap is compared
// as one rounded difference, whose error (2^-53 of it) the 2^-20 margin
// covers.
inline bool plan(Grid &g, int dims, Box within, Box reach, double r, int count) {
  double lo[max_axes], extent[max_axes];
  g.axes = 0;
  g.total = 0;
  if (dims == 0) return false;  // every point is at distance 0
  const double apart = r * (1.0 + 0x1p-20);
  for (int j = 0; j < dims; ++j) {
    if (reach.lo[j] - within.hi[j] > apart || within.lo[j] - reach.hi[j] > apart) {
      g.axes = 0;
      return true;
    }
    // Indexed points beyond the reach of every query fall in the outermost
    // cells, so the cells need only span the common part.
    const double from = std::fmax(within.lo[j], reach.lo[j] - r);
    const double to = std::fmax(from, std::fmin(within.hi[j], reach.hi[j] + r));
    keep_widest(g, lo, extent, j, from, to - from);
  }
  // Cells at least r (and 2^-20 more) wide, or wider where that would be
  // more cells than the scratch holds; one cell along an axis whose extent
  // overflows. At most 2^24 cells along an axis keep the rounding of
  // cell_on within its margin.
  const double budget = static_cast<double>(scratch_cells(count) - 1);
  const double most_along = budget < 0x1p24 ? budget : 0x1p24;
  const double narrowest = (1.0 - 0x1p-20) / r;
  double inv_h = narrowest < 0x1p60 ? narrowest : 0x1p60;
  double total;
  for (;;) {
    total = 1.0;
    for (int a = 0; a < g.axes; ++a) {
      const double along =
          std::isfinite(extent[a]) ? std::floor(extent[a] * inv_h) + 1.0 : 1.0;
      g.cells[a] = along <= most_along ? static_cast<int>(along) : 0;
      total *= along <= most_along ? along : budget + 1.0;
    }
    if (total <= budget) break;
    inv_h *= 0.8 * std::pow(budget / total, 1.0 / g.axes);
  }
  g.total = static_cast<int>(total);
  for (int a = 0; a < g.axes; ++a) {
    g.lo[a] = lo[a];
    g.inv_h[a] = std::isfinite(extent[a]) ? inv_h : 0.0;
  }
  for (int a = 0; a < g.axes; ++a)
    if (g.cells[a] > 2) return true;
  return false;
}

// The share of all cells that a query's cell and its neighbours make up, on
// average over the cells: along an axis of n >= 2 cells, 3n - 2 of the n^2
// (cell, neighbour) pairs; 0 when no query is near any point.
inline double neighbourhood_share(const Grid &g) {
  if (g.axes == 0) return 0.0;
  double share = 1.0;
  for (int a = 0; a < g.axes; ++a) {
    const double n = g.cells[a];
    if (n >= 2.0) share *= (3.0 * n - 2.0) / (n * n);
  }
  return share;
}

// Sorts the points into their cells (counting sort, so ascending indices
// within a cell). skip(i) leaves point i out of every cell.
template <class Skip>
void fill(Grid &g, const Points &p, Skip skip) {
  for (int c = 0; c <= g.total; ++c) g.cell_start[c] = 0;
  if (g.axes == 0) return;
  for (int i = 0; i < p.count; ++i)
    if (!skip(i)) ++g.cell_start[cell_of(g, p, i) + 1];
  for (int c = 0; c < g.total; ++c) g.cell_start[c + 1] += g.cell_start[c];
  // cell_start[c] serves as the next free slot of cell c, then is restored.
  for (int i = 0; i < p.count; ++i)
    if (!skip(i)) g.order[g.cell_start[cell_of(g, p, i)]++] = i;
  for (int c = g.total; c > 0; --c) g.cell_start[c] = g.cell_start[c - 1];
  g.cell_start[0] = 0;
}

// Calls run(first, end) for the runs of order[] that hold the points of
// the cells from lo[a] - 1 to hi[a] + 1 along every axis (clamped): the
// cells near a query whose own cells span lo .. hi. Cells that follow one
// another along the first axis are one run.
template <class Run>
inline __attribute__((always_inline)) void near_runs(const Grid &g, const int *lo, const int *hi, Run run) {
  if (g.axes == 0) return;
  int from[max_axes] = {0, 0, 0}, to[max_axes] = {0, 0, 0};
  for (int a = 0; a < g.axes; ++a) {
    from[a] = lo[a] > 0 ? lo[a] - 1 : 0;
    to[a] = hi[a] + 1 < g.cells[a] ? hi[a] + 1 : g.cells[a] - 1;
  }
  const int cells0 = g.cells[0];
  const int cells1 = g.axes > 1 ? g.cells[1] : 1;
  for (int c2 = from[2]; c2 <= to[2]; ++c2)
    for (int c1 = from[1]; c1 <= to[1]; ++c1) {
      const int row = cells0 * (c1 + cells1 * c2);
      const int first = g.cell_start[row + from[0]], end = g.cell_start[row + to[0] + 1];
      if (first < end) run(first, end);
    }
}

// The cells of query point q along every indexed axis.
inline void cells_of_query(const Grid &g, const double *q, int *cell) {
  for (int a = 0; a < g.axes; ++a) cell[a] = cell_on(g, a, q[g.axis[a]]);
}

// A set of indices below a bound, listed in ascending order in time that
// follows the number listed, not the bound: a bit per index and a bit per
// word of those. Both arrays start and end each use all zero.
struct AscendingSet {
  uint64_t *words;    // (bound + 63) / 64
  uint64_t *summary;  // (words + 63) / 64

  static size_t words_for(int bound) { return (static_cast<size_t>(bound) + 63) / 64; }
  static size_t summary_for(int bound) { return (words_for(bound) + 63) / 64; }

  void insert(int i) {
    const size_t word = static_cast<size_t>(i) >> 6;
    words[word] |= uint64_t{1} << (i & 63);
    summary[word >> 6] |= uint64_t{1} << (word & 63);
  }

  // Calls take(i) for every index in ascending order and empties the set;
  // bound is the one the set was sized for.
  template <class Take>
  void drain(int bound, Take take) {
    const size_t summaries = summary_for(bound);
    for (size_t s = 0; s < summaries; ++s) {
      uint64_t marked = summary[s];
      summary[s] = 0;
      while (marked != 0) {
        const size_t word = s * 64 + static_cast<size_t>(__builtin_ctzll(marked));
        marked &= marked - 1;
        uint64_t bits = words[word];
        words[word] = 0;
        while (bits != 0) {
          take(static_cast<int>(word * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
          bits &= bits - 1;
        }
      }
    }
  }
};

}  // namespace spatial

#endif
