// The instruction sets the kernels are compiled for, the one place where a
// call chooses among them (dispatch), and the vector pieces common to every
// kernel.
//
// Each kernel is one template over a vector type, forced inline into one
// wrapper per instruction set, so that each copy is compiled for its set.
// Every vector lane carries an element of its own (a model point, a point,
// a term, a target) through exactly the operations of the plain loop, with
// no fused multiply-add and no reordering of a sum, so every path gives the
// same bits.
#ifndef GAUSSMEX_CPU_SIMD_H
#define GAUSSMEX_CPU_SIMD_H

#include <cstdlib>
#include <cstring>

#include <immintrin.h>

namespace simd {

enum class Path { sse2, avx2 };

// AVX2 where the CPU (and the system) supports it, SSE2, which every x86-64
// CPU and every 32-bit build here has, elsewhere. AVX-512 is left out: on the
// machines measured it ran no faster than AVX2. Setting the environment
// variable GAUSSMEX_SIMD to sse2 forces the baseline, so that the tests can
// compare both paths with the plain loop on one machine; it never changes a
// result, only the speed.
inline Path chosen_path() {
  const char *forced = std::getenv("GAUSSMEX_SIMD");
  if (forced != nullptr && std::strcmp(forced, "sse2") == 0) return Path::sse2;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? Path::avx2 : Path::sse2;
}

// Vectors are only ever held inside the forced-inline kernels, never passed
// between functions compiled for different sets, so GCC's note that their
// calling convention differs between sets does not apply (to the including
// module file either, which is why this is not popped).
#pragma GCC diagnostic ignored "-Wpsabi"

// Vectors of 2, 4 and 8 doubles (GCC vector extensions): arithmetic and
// comparisons act lane by lane with the scalar IEEE semantics, and a scalar
// operand is broadcast to every lane.
typedef double Lanes2 __attribute__((vector_size(16)));
typedef double Lanes4 __attribute__((vector_size(32)));
typedef double Lanes8 __attribute__((vector_size(64)));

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
// each set (the one thing generic vector code cannot express). The AVX one
// cannot be forced inline into the generic templates; the AVX2 wrappers
// inline it.
GAUSSMEX_INLINE int lane_bits(Mask<Lanes2> mask) {
  return _mm_movemask_pd(reinterpret_cast<__m128d>(mask));
}

#if defined(__clang__)
// clang will not call a function of another target with a vector argument
// (the sanitizer build uses it): there the bits are gathered lane by lane.
GAUSSMEX_INLINE int lane_bits(Mask<Lanes4> mask) {
  return (mask[0] != 0) | (mask[1] != 0) << 1 | (mask[2] != 0) << 2 | (mask[3] != 0) << 3;
}

GAUSSMEX_INLINE int lane_bits(Mask<Lanes8> mask) {
  int bits = 0;
  for (int lane = 0; lane < 8; ++lane) bits |= (mask[lane] != 0) << lane;
  return bits;
}
#else
__attribute__((target("avx"))) inline int lane_bits(Mask<Lanes4> mask) {
  return _mm256_movemask_pd(reinterpret_cast<__m256d>(mask));
}

__attribute__((target("avx512f"))) inline int lane_bits(Mask<Lanes8> mask) {
  const __m512i lanes = reinterpret_cast<__m512i>(mask);
  return _mm512_test_epi64_mask(lanes, lanes);
}
#endif

// Bit i set where lane i of a comparison is false: the complement of
// lane_bits, taken on the bits rather than on the vector.
template <class V>
GAUSSMEX_INLINE unsigned false_lane_bits(Mask<V> mask) {
  return ~static_cast<unsigned>(lane_bits(mask)) & ((1u << lanes<V>) - 1);
}

// The lanes whose bit is set in a mask of W lanes, lowest first, padded
// with zeros: for every mask, set_lanes<W>.of[bits] lists them and
// set_lanes<W>.count[bits] counts them. Storing first + of[bits] at the end
// of a list and advancing by the count appends the indices of a vector's
// true lanes with no branch, however the lanes fall.
template <int W>
struct SetLanes {
  int of[1 << W][W];
  int count[1 << W];
};

template <int W>
constexpr SetLanes<W> make_set_lanes() {
  SetLanes<W> table{};
  for (int bits = 0; bits < (1 << W); ++bits) {
    int n = 0;
    for (int lane = 0; lane < W; ++lane)
      if (bits & (1 << lane)) table.of[bits][n++] = lane;
    table.count[bits] = n;
  }
  return table;
}

template <int W>
constexpr SetLanes<W> set_lanes = make_set_lanes<W>();

// Writes first + the set lanes of bits at list (W ints, of which the ones
// past the set lanes are to be overwritten) and returns how many there are.
template <int W>
GAUSSMEX_INLINE int append_set_lanes(int *list, int first, unsigned bits) {
  typedef int Ints __attribute__((vector_size(W * sizeof(int))));
  Ints indices;
  std::memcpy(&indices, set_lanes<W>.of[bits], sizeof indices);
  indices += first;
  std::memcpy(list, &indices, sizeof indices);
  return set_lanes<W>.count[bits];
}

// values[i] = value where lane i of the mask is true: an int per lane,
// chosen by a comparison of doubles (lanes of 64 bits).
template <class Mask>
GAUSSMEX_INLINE void store_where(int *values, Mask mask, int value) {
  typedef int Ints __attribute__((vector_size(sizeof(Mask) / 2)));
  Ints old;
  std::memcpy(&old, values, sizeof old);
  const Ints chosen = __builtin_convertvector(mask, Ints) ? Ints{} + value : old;
  std::memcpy(values, &chosen, sizeof chosen);
}

// Lane i from base + i * stride: one coordinate of consecutive points that
// are stored one after the other.
GAUSSMEX_INLINE Lanes2 strided(const double *base, int stride, Lanes2 *) {
  return Lanes2{base[0], base[stride]};
}

GAUSSMEX_INLINE Lanes4 strided(const double *base, int stride, Lanes4 *) {
  return Lanes4{base[0], base[stride], base[2 * stride], base[3 * stride]};
}

GAUSSMEX_INLINE Lanes8 strided(const double *base, int stride, Lanes8 *) {
  return Lanes8{base[0],          base[stride],     base[2 * stride], base[3 * stride],
                base[4 * stride], base[5 * stride], base[6 * stride], base[7 * stride]};
}

template <class V>
GAUSSMEX_INLINE V strided(const double *base, int stride) {
  return strided(base, stride, static_cast<V *>(nullptr));
}

// Runs Kernel::run<V>(args...) with V the vector type of the instruction set
// that chosen_path() picks, and returns what it returns. Each wrapper is
// flattened: the kernel and all it calls (but the runtime's exp, log and
// pow) are compiled into it for its set. Arguments pass by value: pointers,
// counts and doubles.
template <class Kernel, class... Args>
__attribute__((target("avx2"), flatten)) auto run_avx2(Args... args) {
  return Kernel::template run<Lanes4>(args...);
}

// AVX-512 (its foundation set, which every AVX-512 CPU has), for the
// kernels that gain from 8 lanes; not yet one of dispatch's choices.
template <class Kernel, class... Args>
__attribute__((target("avx512f"), flatten)) auto run_avx512(Args... args) {
  return Kernel::template run<Lanes8>(args...);
}

template <class Kernel, class... Args>
__attribute__((flatten)) auto run_sse2(Args... args) {
  return Kernel::template run<Lanes2>(args...);
}

template <class Kernel, class... Args>
inline auto dispatch(Args... args) {
  if (chosen_path() == Path::avx2) return run_avx2<Kernel>(args...);
  return run_sse2<Kernel>(args...);
}

}  // namespace simd

#endif
