// The posterior modules' loops as first written: for each data point, the
// kernel values and their sequential sum, then the accumulations.
#include <cmath>
#include <vector>

#include "literal.h"

namespace literal {

namespace {

// With k = -2 sigma2 this is M w (2 pi sigma2)^(D/2) / (N (1 - w)). For example, sigma2 = 0.05, D
// = 2, w = 0.1 and N = M give about 0.0349.
double outlier(double k, double w, int N, int M, int D) {
  return ((double(M) * w) * std::pow(k * (-3.14159265358979), D * 0.5)) /
         (double(N) * (1.0 - w));
}

double dist2(const double *x, int n, int N, const double *y, int m, int M, int D) {
  double d2 = 0.0;
  for (int j = 0; j < D; ++j) {
    // Column-major storage: coordinate j of point n sits at n + j * N.
    const double delta = x[n + j * N] - y[m + j * M];
    d2 = d2 + delta * delta;
  }
  return d2;
}

// The kernel values of data point n into P and their sum in ascending order.
double kernel_row(const double *x, int n, int N, const double *y, int M, int D,
                  double k, std::vector<double> &P) {
  double s = 0.0;
  for (int m = 0; m < M; ++m) {
    // Since k is negative, the exponent is never positive and each value is at most 1.
    P[m] = std::exp(dist2(x, n, N, y, m, M, D) / k);
    s = s + P[m];
  }
  return s;
}

}  // namespace

void post(const double *x, const double *y, double sigma2, double w,
          double *p_model, double *p_data, double *p_weighted,
          double *objective, int N, int M, int D) {
  std::vector<double> P(M), scaled_point(D);
  const double k = -2.0 * sigma2;
  const double u = outlier(k, w, N, M, D);
  for (int n = 0; n < N; ++n) {
    double s = kernel_row(x, n, N, y, M, D, k, P);
    // The outlier term joins the row sum before normalising, so p_data is the share of the row not
    // taken by the outlier.
    s = s + u;
    p_data[n] = 1.0 - u / s;
    // Dividing the point by s once per row leaves a single multiply in the inner loop.
    for (int j = 0; j < D; ++j) scaled_point[j] = x[n + j * N] / s;
    for (int m = 0; m < M; ++m) {
      p_model[m] = p_model[m] + P[m] / s;
      for (int j = 0; j < D; ++j)
        p_weighted[m + j * M] = p_weighted[m + j * M] + scaled_point[j] * P[m];
    }
    *objective = *objective - std::log(s);
  }
  *objective = *objective + (std::log(sigma2) * (N * D)) * 0.5;
}

void trim(const double *x, const double *y, double sigma2, double w,
          double *p_model, double *p_data, double *p_weighted,
          double *objective, int N, int M, int D, double epsilon) {
  std::vector<double> P(M);
  const double k = -2.0 * sigma2;
  const double lambda = std::log(epsilon);
  // A zero w would make the outlier term zero; 1e-8 keeps it positive.
  if (w == 0.0) w = 1e-8;
  const double u = outlier(k, w, N, M, D);
  for (int n = 0; n < N; ++n) {
    double s = 0.0;
    for (int m = 0; m < M; ++m) {
      const double t = dist2(x, n, N, y, m, M, D) / k;
      // Kernel values below epsilon become exactly zero and are skipped in the accumulation below.
      if (lambda > t) {
        P[m] = 0.0;
      } else {
        P[m] = std::exp(t);
        s = s + P[m];
      }
    }
    s = s + u;
    p_data[n] = 1.0 - u / s;
    for (int m = 0; m < M; ++m) {
      if (P[m] == 0.0) continue;
      p_model[m] = p_model[m] + P[m] / s;
      for (int j = 0; j < D; ++j)
        p_weighted[m + j * M] = p_weighted[m + j * M] + (x[n + j * N] / s) * P[m];
    }
    *objective = *objective - std::log(s);
  }
  *objective = *objective + (std::log(sigma2) * (N * D)) * 0.5;
}

void pair(const double *x, const double *y, double sigma2, double w,
          double *match, int N, int M, int D) {
  std::vector<double> P(M), best(M);
  const double k = (sigma2 + 0.001) * (-2.0);
  double u = outlier(k, w, N, M, D);
  // A zero outlier term is replaced by 1e-10, so a row whose kernel values all vanish still has a
  // positive divisor.
  if (u == 0.0) u = 1e-10;
  for (int n = 0; n < N; ++n) {
    double s = kernel_row(x, n, N, y, M, D, k, P);
    s = s + u;
    for (int m = 0; m < M; ++m) {
      const double q = P[m] / s;
      // The first data point sets every target's best. match holds 1-based indices, and the strict
      // comparison keeps the earliest n on ties.
      if (n == 0) {
        best[m] = q;
        match[m] = 1;
      }
      if (q > best[m]) {
        best[m] = q;
        match[m] = n + 1;
      }
    }
  }
}

}  // namespace literal
