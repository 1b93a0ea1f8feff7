// gaussmex_bench: times each module as built (through the stand-in host)
// against the literal loop of its stated order and against the floor, one
// libm exp per evaluated pair over an array of the same exponents. The three
// alternate within every round; the table gives medians over the rounds, of
// the times and of each round's ratios.
//
//   gaussmex_bench [rounds] [speed|scale [module|register]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cases.h"
#include "scale.h"
#include "timing.h"

namespace {

using namespace bench;

// ---------------------------------------------------------------------------
// Data.

// Points spread uniformly over the unit cube.
PointSets uniform_points(unsigned seed, int N, int M, int D) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  PointSets p{N, M, D, std::vector<double>(size_t(N) * D), std::vector<double>(size_t(M) * D)};
  for (double &v : p.X) v = coordinate(rng);
  for (double &v : p.Y) v = coordinate(rng);
  return p;
}

// Points in 30 tight clusters spread over a box of side 10, each point in
// a random cluster, so that with a small variance most pairs lie in
// different clusters and are cut.
PointSets clustered_points(unsigned seed, int N, int M, int D) {
  const int clusters = 30;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> centre(0.0, 10.0), offset(-0.05, 0.05);
  std::uniform_int_distribution<int> which(0, clusters - 1);
  std::vector<double> centres(size_t(clusters) * D);
  for (double &v : centres) v = centre(rng);
  auto fill = [&](std::vector<double> &points, int count) {
    points.resize(size_t(count) * D);
    for (int i = 0; i < count; ++i) {
      const int c = which(rng);
      for (int j = 0; j < D; ++j) points[i + size_t(j) * count] = centres[c * D + j] + offset(rng);
    }
  };
  PointSets p{N, M, D, {}, {}};
  fill(p.X, N);
  fill(p.Y, M);
  return p;
}

// Nx points on a closed bumpy surface in 3-D, like a scanned object (the
// surface of velsum's bench): directions uniform over the sphere, pushed in
// and out; weights in [0.5, 1.5]. Their model as velsum's cut-off way makes
// it: every point its own centre, its weight the one coefficient of degree
// 0 (p = 2, zeros above).
std::shared_ptr<const GaussModel> surface_model(unsigned seed, int Nx, double sigma) {
  const double pi = 3.14159265358979;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0), weight(0.5, 1.5);
  const int d = 3, p = 2, pd = d + 1;
  auto g = std::make_shared<GaussModel>(GaussModel{d, Nx, Nx, p, pd, sigma, {}, {}, {}, {}});
  for (int i = 0; i < Nx; ++i) {
    const double theta = std::acos(2.0 * unit(rng) - 1.0), phi = 2.0 * pi * unit(rng);
    const double r = 1.0 + 0.15 * std::sin(3.0 * theta) * std::cos(4.0 * phi) +
                     0.1 * std::cos(5.0 * theta);
    g->x.insert(g->x.end(), {r * std::sin(theta) * std::cos(phi),
                             r * std::sin(theta) * std::sin(phi), 0.8 * r * std::cos(theta)});
    g->w.push_back(weight(rng));
    g->A_k.insert(g->A_k.end(), {g->w.back(), 0.0, 0.0, 0.0});
  }
  g->xc = g->x;
  return g;
}

// Every step-th of the model's points, as targets.
std::shared_ptr<const std::vector<double>> every(const GaussModel &g, int step) {
  auto y = std::make_shared<std::vector<double>>();
  for (int i = 0; i < g.Nx; i += step)
    y->insert(y->end(), g.x.begin() + size_t(i) * g.d, g.x.begin() + size_t(i + 1) * g.d);
  return y;
}

}  // namespace

int main(int argc, char **argv) {
  // gaussmex_bench [rounds] [speed|scale [module]]: both tables by default,
  // the speed table with 11 rounds, the scale table (whose literal loops
  // take seconds) with 3; a module name keeps that module's scale rows only.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 0;
  const std::string which = argc > 2 ? argv[2] : "all";
  const std::string only = argc > 3 ? argv[3] : "";
  const char *simd = std::getenv("GAUSSMEX_SIMD");
  std::printf("gaussmex_bench: medians of alternating rounds of ours (the module "
              "through the stand-in host), the literal loop and the exp floor; ratios are "
              "medians of each round's ratio%s%s\n",
              simd ? "; GAUSSMEX_SIMD=" : "", simd ? simd : "");
  std::vector<Row> rows;
  if (which == "all" || which == "scale") {
    std::printf("\nscale: %d rounds\n", rounds > 0 ? rounds : 3);
    print_header();
    scale_table(rounds > 0 ? rounds : 3, only, rows);
  }
  if (which != "all" && which != "speed") return bench::print_summary(rows) ? 0 : 1;
  std::printf("\nspeed: %d rounds\n", rounds > 0 ? rounds : 11);
  print_header();
  auto run = [&](const Case &c) {
    rows.push_back(measure(c, rounds > 0 ? rounds : 11));
    print_row(rows.back());
    std::fflush(stdout);
  };

  // The posterior modules: N = M = 3000, variance 0.05 over the unit cube,
  // and for the cut-off the clustered points with variance 0.01.
  for (int D : {2, 3}) {
    auto uniform = std::make_shared<const PointSets>(uniform_points(D, 3000, 3000, D));
    auto clustered =
        std::make_shared<const PointSets>(clustered_points(10 + D, 3000, 3000, D));
    run(posterior_case("tolmpost", uniform, 0.05, 0.1, 0.0, 1.4, "", true));
    run(posterior_case("tolmtrim", uniform, 0.05, 0.1, 0.0, 1.4, " eps=0", true));
    run(posterior_case("tolmtrim", clustered, 0.01, 0.1, 1e-6, 3.0, " eps=1e-6", true));
    run(posterior_case("tolmpair", uniform, 0.05, 0.1, 0.0, 1.4, "", true));
  }

  // The Gauss transform modules: Nx = 20000 points, K = floor(sqrt(Nx)),
  // bandwidth 0.5; the targets with e = 10 and with e = 0.3, which skips
  // most centres.
  const int shapes[][2] = {{3, 8}, {2, 10}};  // d, p
  for (const auto &shape : shapes) {
    auto model = gauss_model(shape[0], shape[0], 20000, 141, shape[1], 0.5);
    run(velmark_case(model, 2.0));
    run(velquery_case(model, 20000, 10.0, 4.0, true));
    run(velquery_case(model, 20000, 0.3, 4.0, true));
  }

  // velquery on either side of the point where its grid starts to pay: 5000
  // centres of 220 terms in a box of side 12 sigma with 50 targets (the
  // plain pass is faster, and taken), and of side 30 sigma with 5000
  // targets (the grid is faster, and taken); e = 9. And on a surface, the
  // 2500 points of a closed one each its own centre (velsum's cut-off way),
  // sigma a twentieth of its extent, e = 13.82: at 100 of the points (the
  // plain pass is faster, and taken) and at all (the grid is faster, and
  // taken), where most of the grid's cells are empty.
  auto box12 = gauss_model(12, 3, 20000, 5000, 10, 1.0 / 12);
  run(velquery_case(box12, 50, 9.0, 2.0, false));
  auto box30 = gauss_model(30, 3, 20000, 5000, 10, 1.0 / 30);
  run(velquery_case(box30, 5000, 9.0, 2.0, false));
  auto surface = surface_model(2, 2500, 0.1);
  run(velquery_case(surface, every(*surface, 25), " surface", 13.82, 2.0, false));
  run(velquery_case(surface, every(*surface, 1), " surface", 13.82, 2.0, false));

  // Speed is reported, not enforced; a differing output is a fault.
  return bench::print_summary(rows) ? 0 : 1;
}
