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
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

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

// ---------------------------------------------------------------------------
// Instruction sets. Every module carries one pass over the data points per
// set, each compiled from the same template; the set is chosen here, once
// per call.

enum class Simd { sse2, avx2 };

// AVX2 where the CPU (and the system) supports it, SSE2, which every x86-64
// CPU has, elsewhere. AVX-512 is left out: on the machines measured it ran
// no faster, the work being bound by exp and by division. Setting the
// environment variable GAUSSMEX_SIMD to sse2 forces the baseline, so that
// the tests can compare both paths with the plain loop on one machine.
inline Simd simd_path() {
  const char *forced = std::getenv("GAUSSMEX_SIMD");
  if (forced != nullptr && std::strcmp(forced, "sse2") == 0) return Simd::sse2;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? Simd::avx2 : Simd::sse2;
}

// Vectors are only ever held inside the inlined passes, never passed between
// functions compiled for different sets, so GCC's note that their calling
// convention differs between sets does not apply (to the including module
// file either, which is why this is not popped).
#pragma GCC diagnostic ignored "-Wpsabi"

// Vectors of 2 and 4 doubles (GCC vector extensions): arithmetic and
// comparisons act lane by lane with the scalar IEEE semantics, and a scalar
// operand is broadcast to every lane.
typedef double Lanes2 __attribute__((vector_size(16)));
typedef double Lanes4 __attribute__((vector_size(32)));

// The passes are templates over the vector type, inlined into one wrapper
// per instruction set (marked target and flatten), so that each copy is
// compiled for its set.
#define GAUSSMEX_INLINE inline __attribute__((always_inline))

template <class V>
GAUSSMEX_INLINE V load(const double *p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
GAUSSMEX_INLINE void store(double *p, V v) {
  std::memcpy(p, &v, sizeof v);
}

template <class V>
constexpr int lanes = sizeof(V) / sizeof(double);

// The lanes of a comparison between vectors: -1 where true, 0 where false.
template <class V>
using Mask = decltype(V{} < V{});

// Bit i set where lane i of a comparison is true, with the instruction of
// each set (the one thing generic vector code cannot express). The AVX one
// cannot be forced inline into the generic templates; the flattened AVX2
// wrapper inlines it.
GAUSSMEX_INLINE int lane_bits(Mask<Lanes2> mask) {
  return _mm_movemask_pd(reinterpret_cast<__m128d>(mask));
}

__attribute__((target("avx"))) inline int lane_bits(Mask<Lanes4> mask) {
  return _mm256_movemask_pd(reinterpret_cast<__m256d>(mask));
}

// squared_distance of data point n to the model points m, m + 1, ..., one
// per lane.
template <class V>
GAUSSMEX_INLINE V squared_distances(const double *x, int n, int N, const double *y,
                                    int m, int M, int D) {
  V d2 = {};
  for (int j = 0; j < D; ++j) {
    const V delta = x[n + j * N] - load<V>(y + m + j * M);
    d2 = d2 + delta * delta;
  }
  return d2;
}

// exponents[m] = d2(n, m) / k for every model point m, one model point per
// lane: the squared distance and the true division of the kernel value.
template <class V>
GAUSSMEX_INLINE void kernel_exponents(const double *x, int n, int N,
                                      const double *y, int M, int D, double k,
                                      double *exponents) {
  int m = 0;
  for (; m + lanes<V> <= M; m += lanes<V>)
    store(exponents + m, squared_distances<V>(x, n, N, y, m, M, D) / k);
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

}  // namespace posterior

#endif
