// Computations shared by the three posterior modules: the squared distance
// between a data point and a model point, the Gaussian kernel value, the
// outlier term, and the choice and building blocks of the vectorised passes.
// Points are rows: coordinate j of point n of an N-row matrix lies at
// n + j * N.
//
// Results must be bit-for-bit those of the plain loops, so every sum runs in
// ascending index order from 0.0 and the grouping below is the one written.
// The vectorised passes work across model points only: each lane carries one
// model point through exactly the scalar operations, while the sums over
// model points (the denominators) stay scalar and sequential, and exp is the
// platform's, called once per pair.
#ifndef GAUSSMEX_POSTERIOR_POSTERIOR_H
#define GAUSSMEX_POSTERIOR_POSTERIOR_H

#include <cmath>

#include "../cpu/simd.h"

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

// squared_distance of data point n to the model points m, m + 1, ..., one
// per lane. The loop over coordinates unrolls completely for a dimension
// known at compile time (see for_dimension).
template <class V>
GAUSSMEX_INLINE V squared_distances(const double *x, int n, int N, const double *y,
                                    int m, int M, int D) {
  V d2 = {};
#pragma GCC unroll 4
  for (int j = 0; j < D; ++j) {
    const V delta = x[n + j * N] - simd::load<V>(y + m + j * M);
    d2 = d2 + delta * delta;
  }
  return d2;
}

// exponents[m] = d2(n, m) / k for every model point m, one model point per
// lane: the squared distance and the true division of the kernel value.
// exponents is scratch of its own, never the points, so the data point's
// coordinates stay in registers across the model points.
template <class V>
GAUSSMEX_INLINE void kernel_exponents(const double *x, int n, int N,
                                      const double *y, int M, int D, double k,
                                      double *__restrict exponents) {
  int m = 0;
  for (; m + simd::lanes<V> <= M; m += simd::lanes<V>)
    simd::store(exponents + m, squared_distances<V>(x, n, N, y, m, M, D) / k);
  for (; m < M; ++m) exponents[m] = squared_distance(x, n, N, y, m, M, D) / k;
}

// Replaces each exponent by its kernel value and returns their sum, taken in
// ascending order from 0.0: one platform exp per pair, no reordering.
GAUSSMEX_INLINE double exponentiate_and_sum(double *kernel_values, int M) {
  double s = 0.0;
  for (int m = 0; m < M; ++m) {
    kernel_values[m] = std::exp(kernel_values[m]);
    s = s + kernel_values[m];
  }
  return s;
}

// Calls pass(D) with D a constant for points of two or three coordinates,
// the common cases, and with D as given otherwise: inlined into a flattened
// pass, each constant gives a copy of the pass compiled for that dimension,
// its loops over coordinates unrolled.
template <class Pass>
GAUSSMEX_INLINE void for_dimension(int D, Pass pass) {
  switch (D) {
    case 2: pass(2); break;
    case 3: pass(3); break;
    default: pass(D); break;
  }
}

}  // namespace posterior

#endif
