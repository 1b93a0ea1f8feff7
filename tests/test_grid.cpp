// The grid the modules index points with: a query visits every point
// within the radius (never misses one, whatever the rounding, the box or
// the far-off points), and the set of listed indices gives them back in
// ascending order. Checked against brute force on seeded points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../spatial/grid.h"

namespace {

// Scratch of a grid over count points, as the modules lay it out.
struct GridScratch {
  std::vector<double> bounds;
  std::vector<int> cell_start, order;
  GridScratch(int dims, int count)
      : bounds(4 * size_t(dims)), cell_start(spatial::scratch_cells(count)), order(count) {}
};

// Plans and fills a grid over the points (columns of a dims x count matrix)
// for queries of radius r among the given query points; false when the
// plan says a plain pass does as well.
bool build(spatial::Grid &g, GridScratch &s, const std::vector<double> &points,
           const std::vector<double> &queries, int dims, double r) {
  const int count = int(points.size() / dims), queried = int(queries.size() / dims);
  const spatial::Box within{s.bounds.data(), s.bounds.data() + dims},
      reach{s.bounds.data() + 2 * dims, s.bounds.data() + 3 * dims};
  const spatial::Points p = spatial::columns_of(points.data(), count, dims);
  spatial::bounding_box(p, within);
  spatial::bounding_box(spatial::columns_of(queries.data(), queried, dims), reach);
  g.cell_start = s.cell_start.data();
  g.order = s.order.data();
  const bool useful = spatial::plan(g, dims, within, reach, r, count);
  spatial::fill(g, p, [&](int i) {
    for (int j = 0; j < dims; ++j)
      if (std::isnan(points[size_t(i) * dims + j])) return true;
    return false;
  });
  return useful;
}

// Every point within r of a query (true distance, in long double) is among
// those the grid offers it.
void expect_no_near_point_missed(const std::vector<double> &points,
                                 const std::vector<double> &queries, int dims, double r) {
  spatial::Grid g;
  GridScratch s(dims, int(points.size() / dims));
  build(g, s, points, queries, dims, r);
  std::vector<char> offered(points.size() / dims);
  for (size_t q = 0; q < queries.size() / dims; ++q) {
    std::fill(offered.begin(), offered.end(), 0);
    int cell[spatial::max_axes];
    spatial::cells_of_query(g, &queries[q * dims], cell);
    spatial::near_runs(g, cell, cell, [&](int first, int end) {
      for (int i = first; i < end; ++i) offered[g.order[i]] = 1;
    });
    for (size_t i = 0; i < offered.size(); ++i) {
      long double d2 = 0;
      for (int j = 0; j < dims; ++j) {
        const long double delta = (long double)points[i * dims + j] - queries[q * dims + j];
        d2 += delta * delta;
      }
      if (d2 <= (long double)r * r) {
        EXPECT_TRUE(offered[i]) << "point " << i << " at distance " << std::sqrt((double)d2)
                                << " of query " << q << " (r = " << r << ") not offered";
      }
    }
  }
}

TEST(Grid, OffersEveryPointWithinTheRadius) {
  std::mt19937_64 rng(8001);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 40; ++trial) {
    const int dims = 1 + trial % 5, count = 50 + trial * 37;
    const double r = std::pow(10.0, -3.0 + 3.0 * unit(rng));
    std::vector<double> points(size_t(dims) * count), queries(size_t(dims) * 60);
    for (double &v : points) v = unit(rng);
    // Queries on points, near them, on cell edges and far off.
    for (size_t i = 0; i < queries.size(); ++i) {
      const double base = points[i % points.size()];
      switch (i % 4) {
        case 0: queries[i] = base; break;
        case 1: queries[i] = base + r * (2 * unit(rng) - 1); break;
        case 2: queries[i] = std::nextafter(base + r, 2.0); break;
        default: queries[i] = 3 * unit(rng) - 1; break;
      }
    }
    expect_no_near_point_missed(points, queries, dims, r);
  }
}

TEST(Grid, OffersThemWithFarOffAndSpecialPointsToo) {
  // Points far outside the common box fall into its outermost cells; points
  // with NaN are left out; infinite and huge coordinates stretch nothing.
  std::mt19937_64 rng(8002);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double specials[] = {1e300, -1e300, std::numeric_limits<double>::infinity(), 4.9e-324,
                             std::numeric_limits<double>::quiet_NaN(), 1e6};
  for (int dims : {1, 2, 3, 4}) {
    std::vector<double> points(size_t(dims) * 800), queries(size_t(dims) * 100);
    for (double &v : points) v = unit(rng);
    for (double &v : queries) v = unit(rng);
    for (int i = 0; i < 40; ++i) points[(i * 97) % points.size()] = specials[i % 6];
    for (int i = 0; i < 6; ++i) queries[(i * 31) % queries.size()] = specials[i] * (i == 4 ? 0 : 1);
    for (double r : {0.0, 0.05, 0.3}) expect_no_near_point_missed(points, queries, dims, r);
  }
}

TEST(Grid, OffersThemToQueriesJustOutsideTheBox) {
  // Queries 0.99 r beyond the points' extremes fall outside the grid's
  // cells and must still reach the extreme points.
  std::mt19937_64 rng(8004);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int dims : {1, 2, 3})
    for (double r : {0.013, 0.07, 0.31}) {
      std::vector<double> points(size_t(dims) * 300);
      for (double &v : points) v = unit(rng);
      std::vector<double> queries;
      for (int i = 0; i < 300; ++i)
        for (int j = 0; j < dims; ++j) {
          std::vector<double> query(&points[size_t(i) * dims], &points[size_t(i) * dims] + dims);
          query[j] += query[j] > 0.5 ? 0.99 * r : -0.99 * r;
          queries.insert(queries.end(), query.begin(), query.end());
        }
      expect_no_near_point_missed(points, queries, dims, r);
    }
}

TEST(Grid, OffersLatticeNeighboursWhoseOffsetsRoundApart) {
  // The integers up to 2^20 + 4, r = 1, and a point at 3 * 2^-35 where the
  // box starts: the offsets of the integers from it round down below 2^20
  // and up above, so that 2^20 and 2^20 + 1, exactly r apart, lie more than
  // a cell width apart as computed. Each must be offered its neighbours.
  std::vector<double> points = {std::ldexp(3.0, -35)};
  for (int i = 1; i <= (1 << 20) + 4; ++i) points.push_back(i);
  spatial::Grid g;
  GridScratch s(1, int(points.size()));
  build(g, s, points, points, 1, 1.0);
  std::vector<int> offered;
  for (size_t q = 0; q < points.size(); ++q) {
    int cell[spatial::max_axes];
    spatial::cells_of_query(g, &points[q], cell);
    offered.clear();
    spatial::near_runs(g, cell, cell, [&](int first, int end) {
      offered.insert(offered.end(), g.order + first, g.order + end);
    });
    for (size_t neighbour : {q - 1, q + 1}) {
      if (neighbour >= points.size()) continue;
      ASSERT_NE(std::find(offered.begin(), offered.end(), int(neighbour)), offered.end())
          << "point " << neighbour << " not offered to point " << q;
    }
  }
}

TEST(Grid, BoxesFartherApartThanTheRadiusHaveNoNearPoints) {
  // 0.3 apart: no point is offered to any query at r = 0.25, and the grid
  // says so is worth using (it spares the plain pass); at r = 0.3 they are
  // near again.
  std::vector<double> points = {0.0, 0.1, 0.2}, queries = {0.5, 0.6};
  spatial::Grid g;
  GridScratch s(1, 3);
  EXPECT_TRUE(build(g, s, points, queries, 1, 0.25));
  for (double q : queries) {
    int cell[spatial::max_axes];
    spatial::cells_of_query(g, &q, cell);
    spatial::near_runs(g, cell, cell, [&](int first, int end) {
      ADD_FAILURE() << "points " << first << " to " << end << " offered to query " << q;
    });
  }
  expect_no_near_point_missed(points, queries, 1, 0.3);
}

TEST(Grid, AscendingSetGivesBackWhatWasInsertedInOrder) {
  std::mt19937_64 rng(8003);
  for (int bound : {1, 63, 64, 65, 4095, 4096, 4097, 100000}) {
    std::vector<uint64_t> words(spatial::AscendingSet::words_for(bound)),
        summary(spatial::AscendingSet::summary_for(bound));
    spatial::AscendingSet set{words.data(), summary.data()};
    for (int round = 0; round < 3; ++round) {
      std::vector<int> inserted;
      std::uniform_int_distribution<int> index(0, bound - 1);
      for (int i = 0; i < 1 + round * 50; ++i) inserted.push_back(index(rng));
      inserted.push_back(bound - 1);
      for (int i : inserted) set.insert(i);
      std::sort(inserted.begin(), inserted.end());
      inserted.erase(std::unique(inserted.begin(), inserted.end()), inserted.end());
      std::vector<int> drained;
      set.drain(bound, [&](int i) { drained.push_back(i); });
      EXPECT_EQ(inserted, drained);
      for (uint64_t w : words) EXPECT_EQ(w, 0u);
      for (uint64_t w : summary) EXPECT_EQ(w, 0u);
    }
  }
}

}  // namespace
