// Computations shared by the three posterior modules: the squared distance
// between a data point and a model point, the Gaussian kernel value, the
// outlier term. Points are rows: coordinate j of point n of an N-row matrix
// lies at n + j * N.
//
// Results must be bit-for-bit those of the plain loops, so every sum runs in
// ascending index order from 0.0 and the grouping below is the one written.
#ifndef GAUSSMEX_POSTERIOR_POSTERIOR_H
#define GAUSSMEX_POSTERIOR_POSTERIOR_H

#include <cmath>

namespace posterior {

inline double squared_distance(const double *x, int n, int N, const double *y,
                               int m, int M, int D) {
  double d2 = 0.0;
  for (int j = 0; j < D; ++j) {
    const double delta = x[n + j * N] - y[m + j * M];
    d2 = d2 + delta * delta;
  }
  return d2;
}

// The exponent is a true division by the negative kernel scale k = -2 sigma^2.
inline double kernel_value(double d2, double k) { return std::exp(d2 / k); }

// The uniform outlier component's share of every denominator. The constant
// is the fourteen-decimal value of pi the posterior sums were defined with,
// not the double nearest pi.
inline double outlier_term(double k, double w, int N, int M, int D) {
  const double power = std::pow(k * (-3.14159265358979), D * 0.5);
  return ((static_cast<double>(M) * w) * power) /
         (static_cast<double>(N) * (1.0 - w));
}

}  // namespace posterior

#endif
