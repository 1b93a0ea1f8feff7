// gaussmex_bench: times each module as built (through the stand-in host)
// against the literal loop of its stated order and against the floor, one
// libm exp per evaluated pair over an array of the same exponents. The three
// alternate within every round; the table gives medians over the rounds, of
// the times and of each round's ratios.
//
//   gaussmex_bench [rounds]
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

#include "literal.h"
#include "scale.h"
#include "timing.h"

namespace {

using namespace bench;

// ---------------------------------------------------------------------------
// Data.

struct PointSets {
  int N, M, D;
  std::vector<double> X, Y;  // rows are points, column-major
};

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

// The exponents d2 / k of every pair whose exp the stated loop evaluates:
// all pairs, or with a cut-off those whose exponent is not below log(epsilon).
std::vector<double> evaluated_exponents(const PointSets &p, double k, bool cut,
                                        double epsilon) {
  const double log_epsilon = std::log(epsilon);
  std::vector<double> exponents;
  exponents.reserve(size_t(p.N) * p.M);
  for (int n = 0; n < p.N; ++n)
    for (int m = 0; m < p.M; ++m) {
      double d2 = 0.0;
      for (int j = 0; j < p.D; ++j) {
        const double delta = p.X[n + size_t(j) * p.N] - p.Y[m + size_t(j) * p.M];
        d2 = d2 + delta * delta;
      }
      const double t = d2 / k;
      if (!(cut && log_epsilon > t)) exponents.push_back(t);
    }
  return exponents;
}

// The floor: one exp per exponent, summed in order so none is elided.
double exp_floor(const std::vector<double> &exponents) {
  double s = 0.0;
  for (double t : exponents) s = s + std::exp(t);
  return s;
}

// ---------------------------------------------------------------------------
// The posterior cases.

// A posterior module on the point sets; has_epsilon marks tolmtrim.
Case posterior_case(const char *module, const std::shared_ptr<const PointSets> &points,
                    double sigma2, double w, bool has_epsilon, double epsilon,
                    double target, const std::string &what) {
  const PointSets &p = *points;
  auto inputs = std::make_shared<Inputs>();
  inputs->arrays = {matrix(p.N, p.D, p.X), matrix(p.M, p.D, p.Y), matrix(1, 1, {sigma2}),
                    matrix(1, 1, {w})};
  if (has_epsilon) inputs->arrays.push_back(matrix(1, 1, {epsilon}));
  const bool pairing = std::strcmp(module, "tolmpair") == 0;
  const double k = pairing ? (sigma2 + 0.001) * (-2.0) : -2.0 * sigma2;
  auto exponents = std::make_shared<const std::vector<double>>(
      evaluated_exponents(p, k, has_epsilon, epsilon));
  const size_t evaluated = exponents->size();

  Case c;
  c.module = module;
  char size[96];
  std::snprintf(size, sizeof size, "N=M=%d D=%d%s", p.N, p.D, what.c_str());
  c.size = size;
  if (has_epsilon && evaluated < size_t(p.N) * p.M) {
    std::snprintf(size, sizeof size, " (%.0f%% cut)",
                  100.0 * (1.0 - double(evaluated) / (double(p.N) * p.M)));
    c.size += size;
  }
  c.units = double(p.N) * p.M;
  c.unit = "pair";
  c.target = target;
  const Module loaded = load_module(module);
  const int nlhs = pairing ? 1 : 4;
  c.ours = [loaded, inputs, nlhs] { return call(loaded, inputs->arrays, nlhs); };
  c.literal = [points, sigma2, w, epsilon, has_epsilon, pairing] {
    const PointSets &q = *points;
    if (pairing) {
      std::vector<double> match(q.M);
      literal::pair(q.X.data(), q.Y.data(), sigma2, w, match.data(), q.N, q.M, q.D);
      return match;
    }
    std::vector<double> out(size_t(q.M) + q.N + size_t(q.M) * q.D + 1, 0.0);
    double *p_model = out.data(), *p_data = p_model + q.M, *p_weighted = p_data + q.N,
           *objective = p_weighted + size_t(q.M) * q.D;
    if (has_epsilon)
      literal::trim(q.X.data(), q.Y.data(), sigma2, w, p_model, p_data, p_weighted,
                    objective, q.N, q.M, q.D, epsilon);
    else
      literal::post(q.X.data(), q.Y.data(), sigma2, w, p_model, p_data, p_weighted,
                    objective, q.N, q.M, q.D);
    return out;
  };
  c.floor = [exponents] { return exp_floor(*exponents); };
  return c;
}

// ---------------------------------------------------------------------------
// The Gauss transform cases: points as columns in the unit cube.

struct GaussModel {
  int d, Nx, K, p, pd;
  double sigma;
  std::vector<double> x, w, xc, A_k;
};

std::vector<double> unit_cube_columns(unsigned seed, int d, int count) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  std::vector<double> points(size_t(d) * count);
  for (double &v : points) v = coordinate(rng);
  return points;
}

// Nx weighted points and their model, built by the literal loops.
GaussModel gauss_model(unsigned seed, int d, int Nx, int K, int p, double sigma) {
  GaussModel g{d, Nx, K, p, literal::nchoosek(p + d - 1, d), sigma, {}, {}, {}, {}};
  g.x = unit_cube_columns(seed, d, Nx);
  std::mt19937_64 rng(seed + 1);
  std::uniform_real_distribution<double> weight(0.5, 1.5);
  g.w.resize(Nx);
  for (double &v : g.w) v = weight(rng);
  g.xc.resize(size_t(d) * K);
  g.A_k.resize(size_t(g.pd) * K);
  literal::velmark(g.x.data(), g.w.data(), sigma, K, p, d, Nx, g.xc.data(), g.A_k.data());
  return g;
}

Case velmark_case(const std::shared_ptr<const GaussModel> &model) {
  const GaussModel &g = *model;
  auto inputs = std::make_shared<Inputs>();
  inputs->arrays = {matrix(g.d, g.Nx, g.x), matrix(g.Nx, 1, g.w), matrix(1, 1, {g.sigma}),
                    matrix(1, 1, {10.0}), matrix(1, 1, {double(g.K)}),
                    matrix(1, 1, {double(g.p)})};
  Case c;
  c.module = "velmark";
  char size[96];
  std::snprintf(size, sizeof size, "Nx=%d d=%d p=%d K=%d", g.Nx, g.d, g.p, g.K);
  c.size = size;
  c.units = g.Nx;
  c.unit = "point";
  c.target = 2.0;
  const Module loaded = load_module("velmark");
  c.ours = [loaded, inputs] { return call(loaded, inputs->arrays, 2); };
  c.literal = [model] {
    const GaussModel &q = *model;
    std::vector<double> out(size_t(q.d) * q.K + size_t(q.pd) * q.K);
    literal::velmark(q.x.data(), q.w.data(), q.sigma, q.K, q.p, q.d, q.Nx, out.data(),
                     out.data() + size_t(q.d) * q.K);
    return out;
  };
  // No floor: the clustering, not the one exp per point, dominates.
  return c;
}

Case velquery_case(const std::shared_ptr<const GaussModel> &model, int Ny, double e) {
  const GaussModel &g = *model;
  auto y = std::make_shared<const std::vector<double>>(unit_cube_columns(99, g.d, Ny));
  auto inputs = std::make_shared<Inputs>();
  inputs->arrays = {matrix(g.d, Ny, *y), matrix(g.d, g.K, g.xc), matrix(g.pd, g.K, g.A_k),
                    matrix(1, 1, {g.sigma}), matrix(1, 1, {e})};
  // The floor: one exp per admitted (target, centre) pair.
  auto exponents = std::make_shared<std::vector<double>>();
  const double inv = 1.0 / g.sigma;
  for (int i = 0; i < Ny; ++i)
    for (int c = 0; c < g.K; ++c) {
      double sum = 0.0;
      for (int j = 0; j < g.d; ++j) {
        const double u = ((*y)[i * g.d + j] - g.xc[c * g.d + j]) * inv;
        sum = sum + u * u;
      }
      if (!(sum > e)) exponents->push_back(-sum);
    }
  Case c;
  c.module = "velquery";
  char size[128];
  std::snprintf(size, sizeof size, "Ny=%d d=%d p=%d K=%d e=%g (%.0f%% skip)", Ny, g.d, g.p,
                g.K, e, 100.0 * (1.0 - double(exponents->size()) / (double(Ny) * g.K)));
  c.size = size;
  c.units = Ny;
  c.unit = "target";
  c.target = 4.0;
  const Module loaded = load_module("velquery");
  c.ours = [loaded, inputs] { return call(loaded, inputs->arrays, 1); };
  c.literal = [model, y, Ny, e] {
    const GaussModel &q = *model;
    std::vector<double> v(Ny);
    literal::velquery(y->data(), q.xc.data(), q.A_k.data(), Ny, q.sigma, q.K, e, q.d, q.pd,
                      v.data());
    return v;
  };
  c.floor = [exponents] { return exp_floor(*exponents); };
  return c;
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
    run(posterior_case("tolmpost", uniform, 0.05, 0.1, false, 0.0, 1.4, ""));
    run(posterior_case("tolmtrim", uniform, 0.05, 0.1, true, 0.0, 1.4, " eps=0"));
    run(posterior_case("tolmtrim", clustered, 0.01, 0.1, true, 1e-6, 3.0, " eps=1e-6"));
    run(posterior_case("tolmpair", uniform, 0.05, 0.1, false, 0.0, 1.4, ""));
  }

  // The Gauss transform modules: Nx = 20000 points, K = floor(sqrt(Nx)),
  // bandwidth 0.5; the targets with e = 10 and with e = 0.3, which skips
  // most centres.
  const int shapes[][2] = {{3, 8}, {2, 10}};  // d, p
  for (const auto &shape : shapes) {
    auto model = std::make_shared<const GaussModel>(
        gauss_model(shape[0], shape[0], 20000, 141, shape[1], 0.5));
    run(velmark_case(model));
    run(velquery_case(model, 20000, 10.0));
    run(velquery_case(model, 20000, 0.3));
  }

  // Speed is reported, not enforced; a differing output is a fault.
  return bench::print_summary(rows) ? 0 : 1;
}
