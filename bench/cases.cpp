/*
 * Builds the benchmark's Cases, one per module and input. Each one packs the inputs as host
 * matrices and binds three closures: the loaded module's call, the same call under the platform
 * exp, and the literal loop writing into one flat vector. Before the Case is built, every pair is
 * walked once to count the pairs whose exponent the modules evaluate. That count gives the skipped
 * share in the size text, and the kept exponents are what the floor replays. The closures capture
 * shared pointers, so the point sets, models and inputs live as long as the Case does.
 */
#include "cases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "../cpu/exp_zero.h"
#include "literal.h"

namespace bench {

namespace {

// The most exponents the floor keeps: beyond, every stride-th is kept and
// the floor takes them as many times over as makes one exp per pair.
const size_t floor_sample = size_t(1) << 23;

// The exponents d2 / k of the pairs whose kernel value the modules evaluate:
// those not at or below the zero point of exp, and, with a cut-off, not
// below log(epsilon). Counted, and every stride-th kept.
size_t evaluated_exponents(const PointSets &p, double k, double log_epsilon, size_t stride,
                           std::vector<double> &kept) {
  // Exponents at or below this point count as exactly zero, so they are neither counted nor kept.
  const double zero_point = runtime::exp_zero_point();
  size_t count = 0;
  for (int n = 0; n < p.N; ++n)
    for (int m = 0; m < p.M; ++m) {
      double d2 = 0.0;
      for (int j = 0; j < p.D; ++j) {
        const double delta = p.X[n + size_t(j) * p.N] - p.Y[m + size_t(j) * p.M];
        d2 = d2 + delta * delta;
      }
      const double t = d2 / k;
      // With log_epsilon at -INFINITY no exponent is below it, so only the zero-point test skips
      // anything.
      if (t <= zero_point || log_epsilon > t) continue;
      // This keeps the first evaluated exponent and then every stride-th one. For example, stride
      // 2 keeps evaluated pairs 0, 2, 4 and so on, and a stride of pairs + 1 keeps only the first.
      if (count++ % stride == 0) kept.push_back(t);
    }
  return count;
}

// The floor: one exp per evaluated exponent, `count` of them, taken from the
// kept ones in turn, summed in order so none is elided.
std::function<double()> exp_floor(std::shared_ptr<const std::vector<double>> kept, size_t count) {
  return [kept, count] {
    double s = 0.0;
    // The loop cycles over the kept exponents until count exps are done. For example, with 8388608
    // kept and count 9000000, the first pass takes all of them and the second takes 611392.
    for (size_t done = 0; done < count;) {
      const size_t n = std::min(kept->size(), count - done);
      for (size_t i = 0; i < n; ++i) s = s + std::exp((*kept)[i]);
      done += n;
      // An empty kept list adds nothing, so the loop stops instead of spinning.
      if (n == 0) break;
    }
    return s;
  };
}

std::string skipped(double share) {
  char text[48];
  // Shares above 0.99 get two decimals so that near-total skipping stays distinguishable, e.g.
  // 0.9987 prints 99.87% while 0.5 prints 50.0%.
  std::snprintf(text, sizeof text, share > 0.99 ? " (%.2f%% skipped)" : " (%.1f%% skipped)",
                100.0 * share);
  return text;
}

// Gives count points of d coordinates, uniform in [0, 1), with point i at the d doubles from i *
// d. The same seed gives the same points.
std::vector<double> unit_cube_columns(unsigned seed, int d, int count) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  std::vector<double> points(size_t(d) * count);
  for (double &v : points) v = coordinate(rng);
  return points;
}

}  // namespace

Case posterior_case(const char *module, const std::shared_ptr<const PointSets> &points,
                    double sigma2, double w, double epsilon, double target,
                    const std::string &what, bool with_floor) {
  const PointSets &p = *points;
  const bool pairing = std::strcmp(module, "tolmpair") == 0;
  const bool trimming = std::strcmp(module, "tolmtrim") == 0;
  auto inputs = std::make_shared<Inputs>();
  inputs->arrays = {matrix(p.N, p.D, p.X), matrix(p.M, p.D, p.Y), matrix(1, 1, {sigma2}),
                    matrix(1, 1, {w})};
  // Only tolmtrim takes a fifth input, the cut-off epsilon.
  if (trimming) inputs->arrays.push_back(matrix(1, 1, {epsilon}));
  // This divisor makes the exponents d2 / k non-positive, the same way the literal loops do. For
  // example, sigma2 = 0.05 gives k = -0.1, or -0.102 for tolmpair's widened variance.
  const double k = pairing ? (sigma2 + 0.001) * (-2.0) : -2.0 * sigma2;
  auto exponents = std::make_shared<std::vector<double>>();
  const size_t pairs = size_t(p.N) * p.M;
  // For N = M = 3000 there are 9000000 pairs, so stride = (9000000 + 8388607) / 8388608 = 2.
  // Without a floor, a stride of pairs + 1 keeps a single exponent.
  const size_t stride = with_floor ? (pairs + floor_sample - 1) / floor_sample : pairs + 1;
  // Only tolmtrim cuts at log(epsilon); the others pass -INFINITY so that no exponent is cut.
  const size_t evaluated = evaluated_exponents(p, k, trimming ? std::log(epsilon) : -INFINITY,
                                               stride, *exponents);

  Case c;
  c.module = module;
  char size[96];
  std::snprintf(size, sizeof size, "N=M=%d D=%d%s", p.N, p.D, what.c_str());
  c.size = size + skipped(1.0 - double(evaluated) / (double(p.N) * p.M));
  c.units = double(p.N) * p.M;
  c.unit = "pair";
  c.target = target;
  const Module loaded = load_module(module);
  // tolmpair returns the match vector alone; the other two return four outputs, laid out in the
  // literal closure as p_model, p_data, p_weighted, objective.
  const int nlhs = pairing ? 1 : 4;
  c.ours = [loaded, inputs, nlhs] { return call(loaded, inputs->arrays, nlhs); };
  c.ours_platform = [ours = c.ours] { return with_platform_exp(ours); };
  c.literal = [points, sigma2, w, epsilon, trimming, pairing] {
    const PointSets &q = *points;
    if (pairing) {
      std::vector<double> match(q.M);
      literal::pair(q.X.data(), q.Y.data(), sigma2, w, match.data(), q.N, q.M, q.D);
      return match;
    }
    // The outputs must start at zero because the literal loops add into them. The sizes are M, N,
    // M * D and 1, in that order, back to back.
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
  // The floor replays evaluated exps, not just the kept ones, so each kept exponent is taken about
  // stride times.
  if (with_floor) c.floor = exp_floor(exponents, evaluated);
  return c;
}

std::shared_ptr<const GaussModel> gauss_model(unsigned seed, int d, int Nx, int K, int p,
                                              double sigma) {
  // pd counts the terms of degree below p. For example, d = 3 and p = 8 give nchoosek(10, 3) =
  // 120, and d = 2 and p = 10 give 55.
  auto g = std::make_shared<GaussModel>(
      GaussModel{d, Nx, K, p, literal::nchoosek(p + d - 1, d), sigma, {}, {}, {}, {}});
  g->x = unit_cube_columns(seed, d, Nx);
  // The weights use seed + 1 so that they come from a stream other than the points'.
  std::mt19937_64 rng(seed + 1);
  std::uniform_real_distribution<double> weight(0.5, 1.5);
  g->w.resize(Nx);
  for (double &v : g->w) v = weight(rng);
  g->xc.resize(size_t(d) * K);
  g->A_k.resize(size_t(g->pd) * K);
  // The centres and coefficients come from the literal velmark, so the module and the literal
  // velquery read the same model.
  literal::velmark(g->x.data(), g->w.data(), sigma, K, p, d, Nx, g->xc.data(), g->A_k.data());
  return g;
}

Case velmark_case(const std::shared_ptr<const GaussModel> &model, double target) {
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
  c.target = target;
  const Module loaded = load_module("velmark");
  // Two outputs, matching the literal closure's xc (d x K) followed by A_k (pd x K) in one vector.
  c.ours = [loaded, inputs] { return call(loaded, inputs->arrays, 2); };
  c.ours_platform = [ours = c.ours] { return with_platform_exp(ours); };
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

Case velquery_case(const std::shared_ptr<const GaussModel> &model, int Ny, double e,
                   double target, bool with_floor) {
  // The targets always use seed 99, so cases with equal d and Ny query the same points.
  return velquery_case(
      model, std::make_shared<const std::vector<double>>(unit_cube_columns(99, model->d, Ny)), "",
      e, target, with_floor);
}

Case velquery_case(const std::shared_ptr<const GaussModel> &model,
                   const std::shared_ptr<const std::vector<double>> &y, const char *what,
                   double e, double target, bool with_floor) {
  const GaussModel &g = *model;
  const int Ny = static_cast<int>(y->size() / g.d);
  auto inputs = std::make_shared<Inputs>();
  inputs->arrays = {matrix(g.d, Ny, *y), matrix(g.d, g.K, g.xc), matrix(g.pd, g.K, g.A_k),
                    matrix(1, 1, {g.sigma}), matrix(1, 1, {e})};
  // The admitted (target, centre) pairs; the floor is one exp each.
  auto exponents = std::make_shared<std::vector<double>>();
  size_t admitted = 0;
  // The admission test mirrors literal::velquery: the squared distance scaled by 1 / sigma is
  // admitted when it does not exceed e. For example, e = 9 admits centres within 3 sigma.
  const double inv = 1.0 / g.sigma;
  for (int i = 0; i < Ny; ++i)
    for (int c = 0; c < g.K; ++c) {
      double sum = 0.0;
      for (int j = 0; j < g.d; ++j) {
        const double u = ((*y)[size_t(i) * g.d + j] - g.xc[size_t(c) * g.d + j]) * inv;
        sum = sum + u * u;
      }
      if (sum > e) continue;
      ++admitted;
      // Stores -sum because the kernel evaluated is exp(-sum).
      if (with_floor) exponents->push_back(-sum);
    }
  Case c;
  c.module = "velquery";
  char size[128];
  std::snprintf(size, sizeof size, "Ny=%d d=%d p=%d K=%d s=%g e=%g%s", Ny, g.d, g.p, g.K,
                g.sigma, e, what);
  c.size = size + skipped(1.0 - double(admitted) / (double(Ny) * g.K));
  c.units = Ny;
  c.unit = "target";
  c.target = target;
  const Module loaded = load_module("velquery");
  c.ours = [loaded, inputs] { return call(loaded, inputs->arrays, 1); };
  c.ours_platform = [ours = c.ours] { return with_platform_exp(ours); };
  c.literal = [model, y, Ny, e] {
    const GaussModel &q = *model;
    std::vector<double> v(Ny);
    literal::velquery(y->data(), q.xc.data(), q.A_k.data(), Ny, q.sigma, q.K, e, q.d, q.pd,
                      v.data());
    return v;
  };
  // Every admitted pair is kept here, with no stride, so the floor's count is the kept size.
  if (with_floor) c.floor = exp_floor(exponents, exponents->size());
  return c;
}

}  // namespace bench
