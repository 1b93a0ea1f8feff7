// The oracle: each module's arithmetic written as the plain loop in its
// stated order, independently of the modules, on std::vector data. Points
// of the posterior modules are rows of column-major matrices.
#ifndef GAUSSMEX_TESTS_ORACLE_H
#define GAUSSMEX_TESTS_ORACLE_H

#include <cmath>
#include <vector>

namespace oracle {

// Sums from one posterior call: p_model has M entries, p_data has N, p_weighted is M×D in
// column-major order, and objective is a single element.
struct Posterior {
  std::vector<double> p_model, p_data, p_weighted, objective;
};

// Outlier term u = M·w·(2πσ²)^(D/2) / (N·(1−w)). Here k = −2σ², so k·(−π) is 2πσ². For example,
// σ²=0.5, D=2, M=3, w=0.1 and N=5 give 0.3π/4.5 ≈ 0.209.
inline double outlier(double k, double w, int N, int M, int D) {
  double base = k * (-3.14159265358979);
  double top = (double(M) * w) * std::pow(base, D * 0.5);
  double bottom = double(N) * (1.0 - w);
  return top / bottom;
}

// Squared distance between row n of X (N rows) and row m of Y (M rows); element (row, d) sits at
// row + d·rows.
inline double dist2(const std::vector<double> &X, int n, int N,
                    const std::vector<double> &Y, int m, int M, int D) {
  double sum = 0.0;
  for (int d = 0; d < D; ++d) {
    double delta = X[n + d * N] - Y[m + d * M];
    sum = sum + delta * delta;
  }
  return sum;
}

// The exact sums; with trim, pairs whose exponent lies below log(epsilon)
// count as zero and a zero weight becomes 1e-8.
inline Posterior posterior(const std::vector<double> &X,
                           const std::vector<double> &Y, double sigma2,
                           double w, int N, int M, int D, bool trim = false,
                           double epsilon = 0.0) {
  Posterior r{std::vector<double>(M, 0.0), std::vector<double>(N, 0.0),
              std::vector<double>(size_t(M) * D, 0.0), {0.0}};
  double k = -2.0 * sigma2;
  if (trim && w == 0.0) w = 1e-8;
  double u = outlier(k, w, N, M, D);
  // With the default epsilon of 0 this is −infinity, so no exponent falls below it.
  double lambda = std::log(epsilon);
  std::vector<double> P(M);
  for (int n = 0; n < N; ++n) {
    double s = 0.0;
    for (int m = 0; m < M; ++m) {
      // t = −dist²/(2σ²) is never positive, so P[m] lies in [0, 1].
      double t = dist2(X, n, N, Y, m, M, D) / k;
      if (trim && lambda > t) {
        P[m] = 0.0;
        continue;
      }
      P[m] = std::exp(t);
      s = s + P[m];
    }
    s = s + u;
    // Share of point n explained by the model points rather than by the outlier term.
    r.p_data[n] = 1.0 - u / s;
    for (int m = 0; m < M; ++m) {
      if (trim && P[m] == 0.0) continue;
      r.p_model[m] = r.p_model[m] + P[m] / s;
      for (int d = 0; d < D; ++d)
        r.p_weighted[m + d * M] = r.p_weighted[m + d * M] + (X[n + d * N] / s) * P[m];
    }
    r.objective[0] = r.objective[0] - std::log(s);
  }
  r.objective[0] = r.objective[0] + (std::log(sigma2) * double(N * D)) * 0.5;
  return r;
}

inline std::vector<double> pair(const std::vector<double> &X,
                                const std::vector<double> &Y, double sigma2,
                                double w, int N, int M, int D) {
  std::vector<double> match(M, 0.0), best(M, 0.0), P(M);
  // The kernel uses σ² plus 0.001, so k stays negative even when σ² is 0.
  double k = (sigma2 + 0.001) * (-2.0);
  double u = outlier(k, w, N, M, D);
  // A zero outlier term, as when w is 0, becomes 1e-10, so s stays positive when every exp
  // underflows.
  if (u == 0.0) u = 1e-10;
  for (int n = 0; n < N; ++n) {
    double s = 0.0;
    for (int m = 0; m < M; ++m) {
      P[m] = std::exp(dist2(X, n, N, Y, m, M, D) / k);
      s = s + P[m];
    }
    s = s + u;
    for (int m = 0; m < M; ++m) {
      double q = P[m] / s;
      // The strict > keeps the first n on ties. match holds, for each model point, the 1-based row
      // of X with the largest q.
      if (n == 0 || q > best[m]) {
        best[m] = q;
        match[m] = n + 1;
      }
    }
  }
  return match;
}

}  // namespace oracle

#endif
