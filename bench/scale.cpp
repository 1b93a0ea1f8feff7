// The scale table: calls at the sizes users register, where once the
// variance has shrunk almost every pair contributes exactly nothing, and a
// whole rigid registration whose variance shrinks from its start value to
// convergence, timed in its expectation steps.
#include "scale.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../cpu/exp_zero.h"
#include "literal.h"

namespace bench {

namespace {

struct PointSets {
  int N, M, D;
  std::vector<double> X, Y;  // rows are points, column-major
};

// Points uniform in [-1, 1]^D.
std::shared_ptr<const PointSets> uniform_cube(unsigned seed, int N, int M, int D) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
  auto p = std::make_shared<PointSets>(
      PointSets{N, M, D, std::vector<double>(size_t(N) * D), std::vector<double>(size_t(M) * D)});
  for (double &v : p->X) v = coordinate(rng);
  for (double &v : p->Y) v = coordinate(rng);
  return p;
}

// The share of pairs whose kernel value is not known to be +0.0 and that are
// not cut: those an exp is spent on.
double counted_share(const PointSets &p, double k, double log_epsilon) {
  const double zero_point = runtime::exp_zero_point();
  size_t counted = 0;
  for (int n = 0; n < p.N; ++n)
    for (int m = 0; m < p.M; ++m) {
      double d2 = 0.0;
      for (int j = 0; j < p.D; ++j) {
        const double delta = p.X[n + size_t(j) * p.N] - p.Y[m + size_t(j) * p.M];
        d2 = d2 + delta * delta;
      }
      const double t = d2 / k;
      counted += t > zero_point && !(log_epsilon > t);
    }
  return double(counted) / (double(p.N) * p.M);
}

std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, share < 0.01 ? "%.2f%%" : "%.1f%%", 100.0 * share);
  return text;
}

Case posterior_scale_case(const char *module, const std::shared_ptr<const PointSets> &points,
                          double sigma2, double w, double epsilon, double target) {
  const PointSets &p = *points;
  const bool pairing = std::string(module) == "tolmpair";
  const bool trimming = std::string(module) == "tolmtrim";
  auto inputs = std::make_shared<Inputs>();
  inputs->arrays = {matrix(p.N, p.D, p.X), matrix(p.M, p.D, p.Y), matrix(1, 1, {sigma2}),
                    matrix(1, 1, {w})};
  if (trimming) inputs->arrays.push_back(matrix(1, 1, {epsilon}));
  const double k = pairing ? (sigma2 + 0.001) * (-2.0) : -2.0 * sigma2;
  const double share = counted_share(p, k, trimming ? std::log(epsilon) : -INFINITY);

  Case c;
  c.module = module;
  char size[128];
  std::snprintf(size, sizeof size, "N=M=%d D=%d s2=%g%s (%s %s)", p.N, p.D, sigma2,
                trimming ? (" eps=" + std::to_string(epsilon).substr(0, 8)).c_str() : "",
                percent(share).c_str(), trimming ? "uncut" : "nonzero");
  c.size = size;
  c.units = double(p.N) * p.M;
  c.unit = "pair";
  c.target = target;
  const Module loaded = load_module(module);
  const int nlhs = pairing ? 1 : 4;
  c.ours = [loaded, inputs, nlhs] { return call(loaded, inputs->arrays, nlhs); };
  c.literal = [points, sigma2, w, epsilon, pairing, trimming] {
    const PointSets &q = *points;
    if (pairing) {
      std::vector<double> match(q.M);
      literal::pair(q.X.data(), q.Y.data(), sigma2, w, match.data(), q.N, q.M, q.D);
      return match;
    }
    std::vector<double> out(size_t(q.M) + q.N + size_t(q.M) * q.D + 1, 0.0);
    double *p_model = out.data(), *p_data = p_model + q.M, *p_weighted = p_data + q.N,
           *objective = p_weighted + size_t(q.M) * q.D;
    if (trimming)
      literal::trim(q.X.data(), q.Y.data(), sigma2, w, p_model, p_data, p_weighted, objective,
                    q.N, q.M, q.D, epsilon);
    else
      literal::post(q.X.data(), q.Y.data(), sigma2, w, p_model, p_data, p_weighted, objective,
                    q.N, q.M, q.D);
    return out;
  };
  return c;
}

// ---- the Gauss transform rows -------------------------------------------------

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

std::shared_ptr<const GaussModel> gauss_model(unsigned seed, int d, int Nx, int K, int p,
                                              double sigma) {
  auto g = std::make_shared<GaussModel>(
      GaussModel{d, Nx, K, p, literal::nchoosek(p + d - 1, d), sigma, {}, {}, {}, {}});
  g->x = unit_cube_columns(seed, d, Nx);
  std::mt19937_64 rng(seed + 1);
  std::uniform_real_distribution<double> weight(0.5, 1.5);
  g->w.resize(Nx);
  for (double &v : g->w) v = weight(rng);
  g->xc.resize(size_t(d) * K);
  g->A_k.resize(size_t(g->pd) * K);
  literal::velmark(g->x.data(), g->w.data(), sigma, K, p, d, Nx, g->xc.data(), g->A_k.data());
  return g;
}

Case velmark_scale_case(const std::shared_ptr<const GaussModel> &model) {
  const GaussModel &g = *model;
  auto inputs = std::make_shared<Inputs>();
  inputs->arrays = {matrix(g.d, g.Nx, g.x), matrix(g.Nx, 1, g.w), matrix(1, 1, {g.sigma}),
                    matrix(1, 1, {10.0}), matrix(1, 1, {double(g.K)}),
                    matrix(1, 1, {double(g.p)})};
  Case c;
  c.module = "velmark";
  char size[128];
  std::snprintf(size, sizeof size, "Nx=%d d=%d p=%d K=%d", g.Nx, g.d, g.p, g.K);
  c.size = size;
  c.units = g.Nx;
  c.unit = "point";
  c.target = 8.0;
  const Module loaded = load_module("velmark");
  c.ours = [loaded, inputs] { return call(loaded, inputs->arrays, 2); };
  c.literal = [model] {
    const GaussModel &q = *model;
    std::vector<double> out(size_t(q.d) * q.K + size_t(q.pd) * q.K);
    literal::velmark(q.x.data(), q.w.data(), q.sigma, q.K, q.p, q.d, q.Nx, out.data(),
                     out.data() + size_t(q.d) * q.K);
    return out;
  };
  return c;
}

Case velquery_scale_case(const std::shared_ptr<const GaussModel> &model, int Ny, double e) {
  const GaussModel &g = *model;
  auto y = std::make_shared<const std::vector<double>>(unit_cube_columns(99, g.d, Ny));
  auto inputs = std::make_shared<Inputs>();
  inputs->arrays = {matrix(g.d, Ny, *y), matrix(g.d, g.K, g.xc), matrix(g.pd, g.K, g.A_k),
                    matrix(1, 1, {g.sigma}), matrix(1, 1, {e})};
  size_t admitted = 0;
  const double inv = 1.0 / g.sigma;
  for (int i = 0; i < Ny; ++i)
    for (int c = 0; c < g.K; ++c) {
      double sum = 0.0;
      for (int j = 0; j < g.d; ++j) {
        const double u = ((*y)[size_t(i) * g.d + j] - g.xc[size_t(c) * g.d + j]) * inv;
        sum = sum + u * u;
      }
      admitted += !(sum > e);
    }
  Case c;
  c.module = "velquery";
  char size[128];
  std::snprintf(size, sizeof size, "Ny=%d d=%d p=%d K=%d s=%g e=%g (%s admitted)", Ny, g.d,
                g.p, g.K, g.sigma, e,
                percent(double(admitted) / (double(Ny) * g.K)).c_str());
  c.size = size;
  c.units = Ny;
  c.unit = "target";
  c.target = 8.0;
  const Module loaded = load_module("velquery");
  c.ours = [loaded, inputs] { return call(loaded, inputs->arrays, 1); };
  c.literal = [model, y, Ny, e] {
    const GaussModel &q = *model;
    std::vector<double> v(Ny);
    literal::velquery(y->data(), q.xc.data(), q.A_k.data(), Ny, q.sigma, q.K, e, q.d, q.pd,
                      v.data());
    return v;
  };
  return c;
}

}  // namespace

void scale_table(int rounds, const std::string &only, std::vector<Row> &rows) {
  // Each row is made (its data and the share it counts) only when it runs.
  auto run = [&](const char *module, const std::function<Case()> &make) {
    if (!only.empty() && only != module) return;
    rows.push_back(measure(make(), rounds));
    print_row(rows.back());
    std::fflush(stdout);
  };
  auto cube = uniform_cube(20000, 20000, 20000, 3);
  for (double sigma2 : {0.05, 1e-4, 1e-5})
    run("tolmpost", [&] {
      return posterior_scale_case("tolmpost", cube, sigma2, 0.1, 0.0,
                                  sigma2 == 0.05 ? 1.8 : sigma2 == 1e-4 ? 10.0 : 30.0);
    });
  run("tolmpair", [&] { return posterior_scale_case("tolmpair", cube, 1e-5, 0.1, 0.0, 30.0); });
  run("tolmtrim", [&] { return posterior_scale_case("tolmtrim", cube, 1e-3, 0.1, 1e-6, 30.0); });
  std::shared_ptr<const GaussModel> model;
  auto gauss = [&] {
    if (!model) model = gauss_model(3, 3, 200000, 2000, 6, 0.05);
    return model;
  };
  run("velmark", [&] { return velmark_scale_case(gauss()); });
  run("velquery", [&] { return velquery_scale_case(gauss(), 200000, 9.0); });
}

}  // namespace bench
