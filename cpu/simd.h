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

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

namespace simd {

enum class Path { sse2, avx2, avx512 };

// The widest set a call may use: AVX-512 (its foundation set) where the CPU
// and the system support it and the kernel gains from 8 lanes (widest),
// else AVX2 with FMA where supported, else SSE2, which every x86-64 CPU and
// every 32-bit build here has. (The 32-bit builds stop at AVX2: their eight
// vector registers leave 8 lanes little to gain.) GAUSSMEX_SIMD=sse2 or
// =avx2 in the environment caps the choice at that set, so that the tests
// can compare every path with the plain loop on one machine; it never
// changes a result, only the speed. Read once at the start of a call.
inline Path chosen_path(Path widest) {
  __builtin_cpu_init();
  const char *forced = std::getenv("GAUSSMEX_SIMD");
  if (forced != nullptr && std::strcmp(forced, "sse2") == 0) return Path::sse2;
  if (forced != nullptr && std::strcmp(forced, "avx2") == 0 && widest == Path::avx512)
    widest = Path::avx2;
#if defined(__x86_64__)
  if (widest == Path::avx512 && __builtin_cpu_supports("avx512f")) return Path::avx512;
#endif
  if (widest != Path::sse2 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    return Path::avx2;
  return Path::sse2;
}

// The lanes of a double vector on each path, and the set's name.
inline int lanes_of(Path path) { return path == Path::avx512 ? 8 : path == Path::avx2 ? 4 : 2; }

inline const char *name_of(Path path) {
  return path == Path::avx512 ? "AVX-512" : path == Path::avx2 ? "AVX2" : "SSE2";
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

// The same for a lambda a kernel hands to a loop of its own (written after
// the parameter list, with the loop forced inline too): compiled on its own,
// as GCC may do with a large one, it would be code for the baseline set
// calling the helpers of the wrapper's set (lane_bits, the replica's
// multiply-add) out of line, with vectors passed where those do not look
// for them.
#define GAUSSMEX_INLINE_LAMBDA __attribute__((always_inline))

template <class V>
constexpr int lanes = sizeof(V) / sizeof(double);

// Unsigned 64-bit integer lanes as wide as V, for the bits of its doubles.
template <class V>
struct WordsOf {
  typedef uint64_t type __attribute__((vector_size(sizeof(V))));
};
template <class V>
using Words = typename WordsOf<V>::type;

// The bits of each lane's double, as unsigned integers; of a double, its bits.
template <class V>
GAUSSMEX_INLINE Words<V> words_of(V v) {
  return reinterpret_cast<Words<V>>(v);
}

inline uint64_t words_of(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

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

// The doubles base[index[0]], base[index[1]], ... in the lanes, and back:
// values picked by a list. AVX2 and AVX-512 gather them in one instruction,
// and AVX-512 scatters them too; elsewhere lane by lane.
GAUSSMEX_INLINE Lanes2 gather(const double *base, const int *index, Lanes2 *) {
  return Lanes2{base[index[0]], base[index[1]]};
}

#if defined(__clang__)
GAUSSMEX_INLINE Lanes4 gather(const double *base, const int *index, Lanes4 *) {
  return Lanes4{base[index[0]], base[index[1]], base[index[2]], base[index[3]]};
}

GAUSSMEX_INLINE Lanes8 gather(const double *base, const int *index, Lanes8 *) {
  Lanes8 v;
  for (int lane = 0; lane < 8; ++lane) v[lane] = base[index[lane]];
  return v;
}

GAUSSMEX_INLINE void scatter(double *base, const int *index, Lanes8 v) {
  for (int lane = 0; lane < 8; ++lane) base[index[lane]] = v[lane];
}
#else
__attribute__((target("avx2"))) inline Lanes4 gather(const double *base, const int *index, Lanes4 *) {
  const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(index));
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  return reinterpret_cast<Lanes4>(_mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, lanes, all, 8));
}

__attribute__((target("avx512f"))) inline Lanes8 gather(const double *base, const int *index, Lanes8 *) {
  const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(index));
  return reinterpret_cast<Lanes8>(_mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xff, lanes, base, 8));
}

__attribute__((target("avx512f"))) inline void scatter(double *base, const int *index, Lanes8 v) {
  const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(index));
  _mm512_i32scatter_pd(base, lanes, reinterpret_cast<__m512d>(v), 8);
}
#endif

template <class V>
GAUSSMEX_INLINE V gather(const double *base, const int *index) {
  return gather(base, index, static_cast<V *>(nullptr));
}

template <class V>
GAUSSMEX_INLINE void scatter(double *base, const int *index, V v) {
  for (int lane = 0; lane < lanes<V>; ++lane) base[index[lane]] = v[lane];
}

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

// Runs Kernel::run<V>(args...) with V the vector type of the path (see
// chosen_path), and returns what it returns. Each wrapper is flattened: the
// kernel and all it calls (but the runtime's exp, log and pow) are compiled
// into it for its set. Arguments pass by value: pointers, counts and
// doubles.
template <class Kernel, class... Args>
__attribute__((target("avx2,fma"), flatten)) auto run_avx2(Args... args) {
  return Kernel::template run<Lanes4>(args...);
}

template <class Kernel, class... Args>
__attribute__((target("avx512f"), flatten)) auto run_avx512(Args... args) {
  return Kernel::template run<Lanes8>(args...);
}

template <class Kernel, class... Args>
__attribute__((flatten)) auto run_sse2(Args... args) {
  return Kernel::template run<Lanes2>(args...);
}

// Kernel::widest names the widest set the kernel is built for (AVX2, or
// AVX-512 where 8 lanes were measured to pay); path is at most that.
template <class Kernel, class... Args>
inline auto dispatch(Path path, Args... args) {
#if defined(__x86_64__)
  if constexpr (Kernel::widest == Path::avx512)
    if (path == Path::avx512) return run_avx512<Kernel>(args...);
#endif
  if (path == Path::avx2) return run_avx2<Kernel>(args...);
  return run_sse2<Kernel>(args...);
}

}  // namespace simd

#endif
