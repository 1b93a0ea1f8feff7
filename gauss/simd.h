// The instruction sets of the Gauss transform kernels and the vector pieces
// they are written with. Each kernel is one template over a vector type,
// compiled once per set; the set is chosen here, once per call, in the same
// way and under the same switch as the posterior modules'.
//
// Every vector lane carries an element of its own through exactly the
// operations of the plain loop (no fused multiply-add, no reordering), so
// every path gives the same bits.
#ifndef GAUSSMEX_GAUSS_SIMD_H
#define GAUSSMEX_GAUSS_SIMD_H

#include <cstdlib>
#include <cstring>

#include <immintrin.h>

namespace gauss {

enum class Simd { sse2, avx2 };

// AVX2 where the CPU (and the system) supports it, SSE2, which every x86-64
// CPU and every 32-bit build here has, elsewhere. Setting the environment
// variable GAUSSMEX_SIMD to sse2 forces the baseline, so that the tests can
// compare both paths with the plain loop on one machine.
inline Simd simd_path() {
  const char *forced = std::getenv("GAUSSMEX_SIMD");
  if (forced != nullptr && std::strcmp(forced, "sse2") == 0) return Simd::sse2;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? Simd::avx2 : Simd::sse2;
}

// Vectors are only ever held inside the forced-inline kernels, never passed
// between functions compiled for different sets, so GCC's note that their
// calling convention differs between sets does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// Vectors of 2 and 4 doubles (GCC vector extensions): arithmetic and
// comparisons act lane by lane with the scalar IEEE semantics, and a scalar
// operand is broadcast to every lane.
typedef double Lanes2 __attribute__((vector_size(16)));
typedef double Lanes4 __attribute__((vector_size(32)));

// The kernels are templates over the vector type, forced inline into one
// wrapper per instruction set, so that each copy is compiled for its set.
#define GAUSSMEX_INLINE inline __attribute__((always_inline))

template <class V>
constexpr int lanes = sizeof(V) / sizeof(double);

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

// The lanes of a comparison between vectors: -1 where true, 0 where false.
template <class V>
using Mask = decltype(V{} < V{});

// Bit i set where lane i of a comparison is true, with the instruction of
// each set (the one generic vector code cannot express).
GAUSSMEX_INLINE int lane_bits(Mask<Lanes2> mask) {
  return _mm_movemask_pd(reinterpret_cast<__m128d>(mask));
}

__attribute__((target("avx"))) inline int lane_bits(Mask<Lanes4> mask) {
  return _mm256_movemask_pd(reinterpret_cast<__m256d>(mask));
}

// values[i] = value where lane i of the mask is true: an int per lane,
// chosen by a comparison of doubles.
GAUSSMEX_INLINE void store_where(int *values, Mask<Lanes2> mask, int value) {
  typedef int Ints2 __attribute__((vector_size(8)));
  Ints2 old;
  std::memcpy(&old, values, sizeof old);
  const Ints2 chosen = __builtin_convertvector(mask, Ints2) ? Ints2{} + value : old;
  std::memcpy(values, &chosen, sizeof chosen);
}

GAUSSMEX_INLINE void store_where(int *values, Mask<Lanes4> mask, int value) {
  typedef int Ints4 __attribute__((vector_size(16)));
  Ints4 old;
  std::memcpy(&old, values, sizeof old);
  const Ints4 chosen = __builtin_convertvector(mask, Ints4) ? Ints4{} + value : old;
  std::memcpy(values, &chosen, sizeof chosen);
}

// Lane i from base + i * stride: one coordinate of consecutive points, or
// one row of several columns.
GAUSSMEX_INLINE Lanes2 strided(const double *base, int stride, Lanes2 *) {
  return Lanes2{base[0], base[stride]};
}

GAUSSMEX_INLINE Lanes4 strided(const double *base, int stride, Lanes4 *) {
  return Lanes4{base[0], base[stride], base[2 * stride], base[3 * stride]};
}

template <class V>
GAUSSMEX_INLINE V strided(const double *base, int stride) {
  return strided(base, stride, static_cast<V *>(nullptr));
}

// Lane i from columns[i][row]: one row of columns that lie anywhere.
GAUSSMEX_INLINE Lanes2 row_of(const double *const *columns, int row, Lanes2 *) {
  return Lanes2{columns[0][row], columns[1][row]};
}

GAUSSMEX_INLINE Lanes4 row_of(const double *const *columns, int row, Lanes4 *) {
  return Lanes4{columns[0][row], columns[1][row], columns[2][row], columns[3][row]};
}

template <class V>
GAUSSMEX_INLINE V row_of(const double *const *columns, int row) {
  return row_of(columns, row, static_cast<V *>(nullptr));
}

// Transposes a square block: rows[i] lane j becomes rows[j] lane i. Loading
// a run of consecutive values from each of several columns and transposing
// gives one vector per row of those columns.
GAUSSMEX_INLINE void transpose(Lanes2 *rows) {
  typedef long long Select2 __attribute__((vector_size(16)));
  const Lanes2 r0 = rows[0], r1 = rows[1];
  rows[0] = __builtin_shuffle(r0, r1, Select2{0, 2});
  rows[1] = __builtin_shuffle(r0, r1, Select2{1, 3});
}

GAUSSMEX_INLINE void transpose(Lanes4 *rows) {
  typedef long long Select4 __attribute__((vector_size(32)));
  const Lanes4 low01 = __builtin_shuffle(rows[0], rows[1], Select4{0, 4, 2, 6});
  const Lanes4 high01 = __builtin_shuffle(rows[0], rows[1], Select4{1, 5, 3, 7});
  const Lanes4 low23 = __builtin_shuffle(rows[2], rows[3], Select4{0, 4, 2, 6});
  const Lanes4 high23 = __builtin_shuffle(rows[2], rows[3], Select4{1, 5, 3, 7});
  rows[0] = __builtin_shuffle(low01, low23, Select4{0, 1, 4, 5});
  rows[1] = __builtin_shuffle(high01, high23, Select4{0, 1, 4, 5});
  rows[2] = __builtin_shuffle(low01, low23, Select4{2, 3, 6, 7});
  rows[3] = __builtin_shuffle(high01, high23, Select4{2, 3, 6, 7});
}

}  // namespace gauss

#endif
