// The scale table: calls at the sizes users register, where once the
// variance has shrunk almost every pair contributes exactly nothing, and a
// whole rigid registration whose variance shrinks from its start value to
// convergence, timed in its expectation steps.
#include "scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cases.h"
#include "literal.h"

namespace bench {

namespace {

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

// ---- a whole rigid registration ---------------------------------------------------

// The rotation R (row-major) that best turns the centred model points onto
// the centred data points, from S(a, b) = sum of the posterior-weighted
// products of model coordinate a and data coordinate b: the quaternion of
// the largest eigenvalue of a symmetric 4 x 4 matrix, by Jacobi rotations.
void best_rotation(const double S[3][3], double R[9]) {
  double N[4][4] = {
      {S[0][0] + S[1][1] + S[2][2], S[1][2] - S[2][1], S[2][0] - S[0][2], S[0][1] - S[1][0]},
      {S[1][2] - S[2][1], S[0][0] - S[1][1] - S[2][2], S[0][1] + S[1][0], S[2][0] + S[0][2]},
      {S[2][0] - S[0][2], S[0][1] + S[1][0], -S[0][0] + S[1][1] - S[2][2], S[1][2] + S[2][1]},
      {S[0][1] - S[1][0], S[2][0] + S[0][2], S[1][2] + S[2][1], -S[0][0] - S[1][1] + S[2][2]}};
  double V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int sweep = 0; sweep < 50; ++sweep)
    for (int p = 0; p < 3; ++p)
      for (int q = p + 1; q < 4; ++q) {
        if (std::fabs(N[p][q]) < 1e-300) continue;
        const double theta = (N[q][q] - N[p][p]) / (2.0 * N[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 4; ++k) {
          const double a = N[k][p], b = N[k][q];
          N[k][p] = c * a - s * b;
          N[k][q] = s * a + c * b;
        }
        for (int k = 0; k < 4; ++k) {
          const double a = N[p][k], b = N[q][k];
          N[p][k] = c * a - s * b;
          N[q][k] = s * a + c * b;
        }
        for (int k = 0; k < 4; ++k) {
          const double a = V[k][p], b = V[k][q];
          V[k][p] = c * a - s * b;
          V[k][q] = s * a + c * b;
        }
      }
  int largest = 0;
  for (int k = 1; k < 4; ++k)
    if (N[k][k] > N[largest][largest]) largest = k;
  const double q0 = V[0][largest], qx = V[1][largest], qy = V[2][largest], qz = V[3][largest];
  const double rotation[9] = {q0 * q0 + qx * qx - qy * qy - qz * qz, 2 * (qx * qy - q0 * qz),
                              2 * (qx * qz + q0 * qy), 2 * (qy * qx + q0 * qz),
                              q0 * q0 - qx * qx + qy * qy - qz * qz, 2 * (qy * qz - q0 * qx),
                              2 * (qz * qx - q0 * qy), 2 * (qz * qy + q0 * qx),
                              q0 * q0 - qx * qx - qy * qy + qz * qz};
  std::copy(rotation, rotation + 9, R);
}

// A seeded surface (z = 0.25 sin(3u) cos(2v) over [-1, 1]^2) of M points, and
// the data: N points of it turned 20 degrees about a tilted axis, shifted,
// with noise of 0.01 and a tenth of them outliers anywhere in its box.
PointSets registration_points(int N, int M) {
  std::mt19937_64 rng(2026);
  std::uniform_real_distribution<double> uv(-1.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.01);
  auto surface = [&](double *point) {
    const double u = uv(rng), v = uv(rng);
    point[0] = u;
    point[1] = v;
    point[2] = 0.25 * std::sin(3 * u) * std::cos(2 * v);
  };
  PointSets p{N, M, 3, std::vector<double>(size_t(N) * 3), std::vector<double>(size_t(M) * 3)};
  for (int m = 0; m < M; ++m) {
    double point[3];
    surface(point);
    for (int j = 0; j < 3; ++j) p.Y[m + size_t(j) * M] = point[j];
  }
  const double angle = 20.0 * 3.141592653589793 / 180.0;
  const double axis[3] = {0.48, 0.6, 0.64};  // unit length
  const double c = std::cos(angle), s = std::sin(angle);
  for (int n = 0; n < N; ++n) {
    double point[3], turned[3];
    surface(point);
    if (n % 10 == 9) {
      for (int j = 0; j < 3; ++j) turned[j] = j < 2 ? uv(rng) * 1.2 : uv(rng) * 0.4;
    } else {
      // Rodrigues' rotation, then the shift and the noise.
      const double dot = axis[0] * point[0] + axis[1] * point[1] + axis[2] * point[2];
      const double cross[3] = {axis[1] * point[2] - axis[2] * point[1],
                               axis[2] * point[0] - axis[0] * point[2],
                               axis[0] * point[1] - axis[1] * point[0]};
      for (int j = 0; j < 3; ++j)
        turned[j] = point[j] * c + cross[j] * s + axis[j] * dot * (1 - c) + 0.1 * (j + 1) +
                    noise(rng);
    }
    for (int j = 0; j < 3; ++j) p.X[n + size_t(j) * N] = turned[j];
  }
  return p;
}

// One expectation step: the four sums for the data X against the moved
// model points, as one flat vector (p_model, p_data, p_weighted, objective).
using ExpectationStep = std::function<std::vector<double>(const std::vector<double> &moved,
                                                          double sigma2)>;

struct Registration {
  int iterations = 0;
  double start = 0.0, sigma2 = 0.0;
  std::vector<double> seconds;  // spent in each expectation step
  std::vector<double> path;     // every step's objective and the final transform
  double seconds_of_steps(size_t from, size_t to) const {
    double sum = 0.0;
    for (size_t i = from; i < to && i < seconds.size(); ++i) sum += seconds[i];
    return sum;
  }
};

// Rigid EM (rotation and shift, no scale), outlier weight 0.1, from the
// variance of all pairs down to an objective that changes by less than
// 1e-5 of itself, or 150 steps.
Registration register_rigid(const PointSets &p, const ExpectationStep &step) {
  const int N = p.N, M = p.M, D = 3;
  std::vector<double> moved = p.Y;
  double sx[3] = {0, 0, 0}, sy[3] = {0, 0, 0}, xx = 0, yy = 0;
  for (int j = 0; j < D; ++j) {
    for (int n = 0; n < N; ++n) sx[j] += p.X[n + size_t(j) * N], xx += p.X[n + size_t(j) * N] * p.X[n + size_t(j) * N];
    for (int m = 0; m < M; ++m) sy[j] += p.Y[m + size_t(j) * M], yy += p.Y[m + size_t(j) * M] * p.Y[m + size_t(j) * M];
  }
  Registration r;
  r.sigma2 = (M * xx + N * yy - 2 * (sx[0] * sy[0] + sx[1] * sy[1] + sx[2] * sy[2])) /
             (double(D) * N * M);
  r.start = r.sigma2;
  double previous = INFINITY;
  for (r.iterations = 1; r.iterations <= 150; ++r.iterations) {
    std::vector<double> sums;
    r.seconds.push_back(seconds_of([&] { sums = step(moved, r.sigma2); }));
    const double *P1 = sums.data(), *Pt1 = P1 + M, *PX = Pt1 + N, objective = PX[size_t(M) * D];
    r.path.push_back(objective);
    double Np = 0, mu_x[3] = {0, 0, 0}, mu_y[3] = {0, 0, 0}, S[3][3] = {};
    for (int m = 0; m < M; ++m) Np += P1[m];
    for (int j = 0; j < D; ++j) {
      for (int m = 0; m < M; ++m) mu_x[j] += PX[m + size_t(j) * M], mu_y[j] += P1[m] * p.Y[m + size_t(j) * M];
      mu_x[j] /= Np;
      mu_y[j] /= Np;
    }
    double x2 = 0, y2 = 0;
    for (int j = 0; j < D; ++j) {
      for (int n = 0; n < N; ++n) x2 += Pt1[n] * p.X[n + size_t(j) * N] * p.X[n + size_t(j) * N];
      for (int m = 0; m < M; ++m) y2 += P1[m] * p.Y[m + size_t(j) * M] * p.Y[m + size_t(j) * M];
      x2 -= Np * mu_x[j] * mu_x[j];
      y2 -= Np * mu_y[j] * mu_y[j];
      for (int b = 0; b < D; ++b) {
        for (int m = 0; m < M; ++m) S[j][b] += p.Y[m + size_t(j) * M] * PX[m + size_t(b) * M];
        S[j][b] -= Np * mu_y[j] * mu_x[b];
      }
    }
    double R[9];
    best_rotation(S, R);
    double traced = 0;
    for (int a = 0; a < D; ++a)
      for (int b = 0; b < D; ++b) traced += R[b * 3 + a] * S[a][b];
    double t[3];
    for (int a = 0; a < D; ++a)
      t[a] = mu_x[a] - (R[a * 3] * mu_y[0] + R[a * 3 + 1] * mu_y[1] + R[a * 3 + 2] * mu_y[2]);
    for (int m = 0; m < M; ++m)
      for (int a = 0; a < D; ++a)
        moved[m + size_t(a) * M] = R[a * 3] * p.Y[m] + R[a * 3 + 1] * p.Y[m + size_t(M)] +
                                   R[a * 3 + 2] * p.Y[m + 2 * size_t(M)] + t[a];
    r.sigma2 = std::fmax((x2 + y2 - 2 * traced) / (Np * D), 1e-12);
    if (r.iterations == 150 || std::fabs(previous - objective) < 1e-5 * std::fabs(objective)) {
      r.path.insert(r.path.end(), R, R + 9);
      r.path.insert(r.path.end(), t, t + 3);
      break;
    }
    previous = objective;
  }
  return r;
}

// The steps counted as a registration's early ones: while every pair is
// near enough to count, before the variance has shrunk much.
const size_t early_steps = 10;

// A whole registration, once with tolmpost and once with the literal loop
// as its expectation step: both take the same steps, bit for bit, so their
// times compare like for like. Two rows: the first steps, and all of them.
void registration_rows(std::vector<Row> &rows) {
  const PointSets p = registration_points(20000, 20000);
  const Module tolmpost = load_module("tolmpost");
  Inputs fixed;
  fixed.arrays = {matrix(p.N, p.D, p.X), matrix(1, 1, {0.1})};
  const Registration ours = register_rigid(p, [&](const std::vector<double> &moved, double sigma2) {
    Inputs step_inputs;
    step_inputs.arrays = {matrix(p.M, p.D, moved), matrix(1, 1, {sigma2})};
    return call(tolmpost, {fixed.arrays[0], step_inputs.arrays[0], step_inputs.arrays[1],
                           fixed.arrays[1]}, 4);
  });
  const Registration literal = register_rigid(p, [&](const std::vector<double> &moved, double sigma2) {
    std::vector<double> out(size_t(p.M) + p.N + size_t(p.M) * p.D + 1, 0.0);
    double *p_model = out.data(), *p_data = p_model + p.M, *p_weighted = p_data + p.N,
           *objective = p_weighted + size_t(p.M) * p.D;
    literal::post(p.X.data(), moved.data(), sigma2, 0.1, p_model, p_data, p_weighted, objective,
                  p.N, p.M, p.D);
    return out;
  });
  const bool identical = same_bits(ours.path, literal.path) && ours.iterations == literal.iterations;
  const size_t steps = ours.seconds.size();
  for (const size_t until : {early_steps, steps}) {
    Row row;
    row.c.module = "register";
    char size[128];
    if (until == steps)
      std::snprintf(size, sizeof size, "N=M=%d D=3 rigid EM, s2 %.2g to %.2g", p.N, ours.start,
                    ours.sigma2);
    else
      std::snprintf(size, sizeof size, "N=M=%d D=3 rigid EM, its first %zu steps", p.N, until);
    row.c.size = size;
    row.c.units = double(std::min(until, steps));
    row.c.unit = "step";
    row.c.target = until == steps ? 12.0 : 5.0;
    row.ours = ours.seconds_of_steps(0, until);
    row.literal = literal.seconds_of_steps(0, until);
    row.platform = row.floor = -1.0;
    row.speedup = row.literal / row.ours;
    row.versus_floor = -1.0;
    row.identical = identical;
    rows.push_back(row);
    print_row(rows.back());
  }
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
  const struct {
    const char *module;
    double sigma2, epsilon, target;
  } posterior_rows[] = {{"tolmpost", 0.05, 0.0, 4.0},  {"tolmpost", 3e-3, 0.0, 8.0},
                        {"tolmpost", 1e-4, 0.0, 10.0}, {"tolmpost", 1e-5, 0.0, 30.0},
                        {"tolmpair", 0.05, 0.0, 4.0},  {"tolmpair", 1e-5, 0.0, 15.0},
                        {"tolmtrim", 1e-3, 1e-6, 30.0}};
  for (const auto &r : posterior_rows)
    run(r.module, [&] {
      char what[64];
      if (r.epsilon > 0)
        std::snprintf(what, sizeof what, " s2=%g eps=%g", r.sigma2, r.epsilon);
      else
        std::snprintf(what, sizeof what, " s2=%g", r.sigma2);
      return posterior_case(r.module, cube, r.sigma2, 0.1, r.epsilon, r.target, what, true);
    });
  std::shared_ptr<const GaussModel> model;
  auto gauss = [&] {
    if (!model) model = gauss_model(3, 3, 200000, 2000, 6, 0.05);
    return model;
  };
  run("velmark", [&] { return velmark_case(gauss(), 8.0); });
  run("velquery", [&] { return velquery_case(gauss(), 200000, 9.0, 8.0, false); });
  if (only.empty() || only == "register") registration_rows(rows);
}

}  // namespace bench
