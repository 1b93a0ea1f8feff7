// The vector pieces of the Gauss transform kernels beyond the common ones:
// masked stores of ints, strided and gathered loads, and square transposes.
#ifndef GAUSSMEX_GAUSS_SIMD_H
#define GAUSSMEX_GAUSS_SIMD_H

#include <cstring>

#include "../host/simd.h"

namespace gauss {

// values[i] = value where lane i of the mask is true: an int per lane,
// chosen by a comparison of doubles.
GAUSSMEX_INLINE void store_where(int *values, simd::Mask<simd::Lanes2> mask, int value) {
  typedef int Ints2 __attribute__((vector_size(8)));
  Ints2 old;
  std::memcpy(&old, values, sizeof old);
  const Ints2 chosen = __builtin_convertvector(mask, Ints2) ? Ints2{} + value : old;
  std::memcpy(values, &chosen, sizeof chosen);
}

GAUSSMEX_INLINE void store_where(int *values, simd::Mask<simd::Lanes4> mask, int value) {
  typedef int Ints4 __attribute__((vector_size(16)));
  Ints4 old;
  std::memcpy(&old, values, sizeof old);
  const Ints4 chosen = __builtin_convertvector(mask, Ints4) ? Ints4{} + value : old;
  std::memcpy(values, &chosen, sizeof chosen);
}

// Lane i from base + i * stride: one coordinate of consecutive points, or
// one row of several columns.
GAUSSMEX_INLINE simd::Lanes2 strided(const double *base, int stride, simd::Lanes2 *) {
  return simd::Lanes2{base[0], base[stride]};
}

GAUSSMEX_INLINE simd::Lanes4 strided(const double *base, int stride, simd::Lanes4 *) {
  return simd::Lanes4{base[0], base[stride], base[2 * stride], base[3 * stride]};
}

template <class V>
GAUSSMEX_INLINE V strided(const double *base, int stride) {
  return strided(base, stride, static_cast<V *>(nullptr));
}

// Lane i from columns[i][row]: one row of columns that lie anywhere.
GAUSSMEX_INLINE simd::Lanes2 row_of(const double *const *columns, int row, simd::Lanes2 *) {
  return simd::Lanes2{columns[0][row], columns[1][row]};
}

GAUSSMEX_INLINE simd::Lanes4 row_of(const double *const *columns, int row, simd::Lanes4 *) {
  return simd::Lanes4{columns[0][row], columns[1][row], columns[2][row], columns[3][row]};
}

template <class V>
GAUSSMEX_INLINE V row_of(const double *const *columns, int row) {
  return row_of(columns, row, static_cast<V *>(nullptr));
}

// Transposes a square block: rows[i] lane j becomes rows[j] lane i. Loading
// a run of consecutive values from each of several columns and transposing
// gives one vector per row of those columns.
GAUSSMEX_INLINE void transpose(simd::Lanes2 *rows) {
  const simd::Lanes2 r0 = rows[0], r1 = rows[1];
  rows[0] = __builtin_shufflevector(r0, r1, 0, 2);
  rows[1] = __builtin_shufflevector(r0, r1, 1, 3);
}

GAUSSMEX_INLINE void transpose(simd::Lanes4 *rows) {
  const simd::Lanes4 low01 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 2, 6);
  const simd::Lanes4 high01 = __builtin_shufflevector(rows[0], rows[1], 1, 5, 3, 7);
  const simd::Lanes4 low23 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 2, 6);
  const simd::Lanes4 high23 = __builtin_shufflevector(rows[2], rows[3], 1, 5, 3, 7);
  rows[0] = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
  rows[1] = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
  rows[2] = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
  rows[3] = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
}

}  // namespace gauss

#endif
