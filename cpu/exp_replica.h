// The platform's exp (the 64-bit x86 C library's, a table of 128 entries,
// a short polynomial and two special paths), computed in vector lanes: each
// lane returns the bits the platform's scalar exp returns for its argument,
// in the default floating-point environment (round to nearest, no
// flush-to-zero, no denormals-are-zero; cpu/float_env.h).
//
// The platform builds exp two ways that differ in the last bit of some
// results: the fused family (its FMA and FMA4 builds) rounds its multiply-adds
// once, the unfused family (its SSE2 and AVX builds) twice. The replica takes
// the family as a parameter and fuses exactly where the fused build does,
// with explicit fma instructions; every other operation is plain, which
// -ffp-contract=off keeps so. Whether the exp a module is linked to is one of
// these, and which, the self-check decides (cpu/exp_check.h).
//
// No lane does arithmetic on a subnormal number (slow on every x86 CPU): the
// special lanes are replaced by 0 before the shared steps, and subnormal
// results are formed from integer bits. (So GCC compiles it. clang, which
// takes floating-point operations to have no side effects, may compute both
// arms of a select: slower for subnormal arguments, the same bits.)
//
// 64-bit x86 only: the 32-bit builds keep the platform's exp.
#ifndef GAUSSMEX_CPU_EXP_REPLICA_H
#define GAUSSMEX_CPU_EXP_REPLICA_H

#include <cstdint>
#include <cstring>

#include "runtime_math.h"
#include "simd.h"

namespace runtime {

// The families of the platform's exp, and neither of them.
enum class ExpFamily { fused, unfused, neither };

}  // namespace runtime

#if defined(__x86_64__)

#include "exp_table.h"

namespace runtime {
namespace replica {

using simd::Lanes2;
using simd::Lanes4;
using simd::Lanes8;
using simd::lanes;

// The algorithm's constants, N = 128.
constexpr double inv_ln2_n = 0x1.71547652b82fep+7;  // 128 / ln 2
constexpr double shift = 0x1.8p52;                  // rounds to an integer in the low bits
constexpr double neg_ln2_hi_n = -0x1.62e42fefa0000p-8;  // -ln 2 / 128, 36 bits
constexpr double neg_ln2_lo_n = -0x1.cf79abc9e3b3ap-47;  // the rest of it
constexpr double c2 = 0x1.ffffffffffdbdp-2, c3 = 0x1.555555555543cp-3,
                 c4 = 0x1.55555cf172b91p-5, c5 = 0x1.1111167a4d017p-7;

// Bit patterns of |x| bounding the cases: below 2^-54 exp(x) rounds to 1.0;
// from 512 on the platform takes its special path, where the scale no
// longer fits one double for every argument; below 708 the result is
// still normal; from 1024 on the result is 0, infinity or the NaN.
constexpr uint64_t bits_tiny = 0x3c90000000000000;    // 2^-54
constexpr uint64_t bits_large = 0x4080000000000000;   // 512
constexpr uint64_t bits_normal = 0x4086200000000000;  // 708
constexpr uint64_t bits_huge = 0x4090000000000000;    // 1024
constexpr uint64_t bits_inf = 0x7ff0000000000000;
constexpr uint64_t bits_one = 0x3ff0000000000000;
constexpr uint64_t sign_bit = 0x8000000000000000;

using simd::Words;
using simd::words_of;

template <class V>
GAUSSMEX_INLINE V doubles_of(Words<V> w) {
  return reinterpret_cast<V>(w);
}

template <class V>
GAUSSMEX_INLINE V broadcast(double value) {
  return V{} + value;
}

// a * b + c rounded once, with the fma instruction of each set. clang (the
// sanitizer build) will not inline a function of another target into the
// generic code: there each lane calls the builtin, which becomes the same
// instruction once inlined into a wrapper with FMA, and the C library's
// correctly rounded fma elsewhere.
#if defined(__clang__)
template <class V>
GAUSSMEX_INLINE V fused_multiply_add(V a, V b, V c) {
  V r;
  for (int i = 0; i < lanes<V>; ++i) r[i] = __builtin_fma(a[i], b[i], c[i]);
  return r;
}
#else
__attribute__((target("fma"))) inline Lanes4 fused_multiply_add(Lanes4 a, Lanes4 b, Lanes4 c) {
  return reinterpret_cast<Lanes4>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(a),
                                                  reinterpret_cast<__m256d>(b),
                                                  reinterpret_cast<__m256d>(c)));
}

__attribute__((target("avx512f"))) inline Lanes8 fused_multiply_add(Lanes8 a, Lanes8 b, Lanes8 c) {
  return reinterpret_cast<Lanes8>(_mm512_fmadd_pd(reinterpret_cast<__m512d>(a),
                                                  reinterpret_cast<__m512d>(b),
                                                  reinterpret_cast<__m512d>(c)));
}
#endif

// a * b + c as the family computes it: rounded once (fused) or twice.
template <ExpFamily F, class V>
GAUSSMEX_INLINE V multiply_add(V a, V b, V c) {
  if constexpr (F == ExpFamily::fused)
    return fused_multiply_add(a, b, c);
  else
    return a * b + c;
}

template <ExpFamily F, class V>
GAUSSMEX_INLINE V multiply_add(V a, double b, double c) {
  return multiply_add<F>(a, broadcast<V>(b), broadcast<V>(c));
}

template <ExpFamily F, class V>
GAUSSMEX_INLINE V multiply_add(V a, double b, V c) {
  return multiply_add<F>(a, broadcast<V>(b), c);
}

// The table pair {T_i, H_i - (i << 45)} of each lane's slot i = k mod 128:
// the tails and the scale words. In 2 and 4 lanes one 128-bit load per lane
// and a transposition beat the gathers of AVX2; in 8 lanes the gathers of
// AVX-512 beat the loads (0.66 against 1.0 ns per result, measured).
template <class V>
struct Slots {
  V tail;
  Words<V> scale_base;
};

GAUSSMEX_INLINE Lanes2 slot_pair(uint64_t k) {
  Lanes2 pair;
  std::memcpy(&pair, exp_table + 2 * (k % 128), sizeof pair);
  return pair;
}

GAUSSMEX_INLINE Slots<Lanes2> slots(Words<Lanes2> k) {
  const Lanes2 p0 = slot_pair(k[0]), p1 = slot_pair(k[1]);
  return {__builtin_shufflevector(p0, p1, 0, 2),
          words_of(__builtin_shufflevector(p0, p1, 1, 3))};
}

// Lanes 0 and 2 of the pairs side by side, then 1 and 3, so that each
// 128-bit half transposes on its own.
GAUSSMEX_INLINE Slots<Lanes4> slots(Words<Lanes4> k) {
  const Lanes4 even = __builtin_shufflevector(slot_pair(k[0]), slot_pair(k[2]), 0, 1, 2, 3);
  const Lanes4 odd = __builtin_shufflevector(slot_pair(k[1]), slot_pair(k[3]), 0, 1, 2, 3);
  return {__builtin_shufflevector(even, odd, 0, 4, 2, 6),
          words_of(__builtin_shufflevector(even, odd, 1, 5, 3, 7))};
}

#if defined(__clang__)
// (The gather intrinsics cannot be inlined into clang's generic code.)
GAUSSMEX_INLINE Slots<Lanes8> slots(Words<Lanes8> k) {
  Slots<Lanes8> slot;
  for (int i = 0; i < 8; ++i) {
    const Lanes2 pair = slot_pair(k[i]);
    slot.tail[i] = pair[0];
    slot.scale_base[i] = words_of(pair)[1];
  }
  return slot;
}
#else
__attribute__((target("avx512f"))) inline Slots<Lanes8> slots(Words<Lanes8> k) {
  const __m512i word = reinterpret_cast<__m512i>(k % 128 * 2);
  const void *tails = exp_table, *scales = exp_table + 1;
  return {reinterpret_cast<Lanes8>(_mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xff, word, tails, 8)),
          reinterpret_cast<Words<Lanes8>>(
              _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xff, word, scales, 8))};
}
#endif

// Steps 2 to 5 of the algorithm for |x| < 1024: x = k ln2/128 + r, and
// exp(x) = 2^(k/128) (1 + tmp). ki holds k in its low bits; scale_bits is
// the scale 2^(k/128) as bits when it is a normal double.
template <class V>
struct Reduced {
  Words<V> ki, scale_bits;
  V tmp;
};

template <ExpFamily F, class V>
GAUSSMEX_INLINE Reduced<V> reduce(V x) {
  V kd = multiply_add<F>(x, inv_ln2_n, shift);
  const Words<V> ki = words_of(kd);
  kd = kd - shift;
  V r = multiply_add<F>(kd, neg_ln2_hi_n, x);
  r = multiply_add<F>(kd, neg_ln2_lo_n, r);
  const Slots<V> slot = slots(ki);
  const V r2 = r * r;
  V tmp = multiply_add<F>(r2, multiply_add<F>(r, c3, c2), slot.tail + r);
  tmp = multiply_add<F>(r2 * r2, multiply_add<F>(r, c5, c4), tmp);
  return {ki, slot.scale_base + (ki << 45), tmp};
}

// exp where every lane has 2^-54 <= |x| < 512: the scale is a normal double.
template <ExpFamily F, class V>
GAUSSMEX_INLINE V exp_ordinary(V x) {
  const Reduced<V> reduced = reduce<F>(x);
  const V scale = doubles_of<V>(reduced.scale_bits);
  return multiply_add<F>(scale, reduced.tmp, scale);
}

// Results near or below the smallest normal, from the scale s raised by
// 2^1022: y = s + s tmp, unfused in both families, and the result is
// 2^-1022 y. Below 1.0, y is recomputed as h - 1.0 with h = lo + hi in
// [1, 2], so the result, a multiple of 2^-1074, has the bits of h less those
// of 1.0: formed as integers, no lane multiplies into a subnormal.
template <class V>
GAUSSMEX_INLINE V exp_underflowing(V s, V tmp) {
  const V st = s * tmp;
  const V y = s + st;
  const V hi = 1.0 + y;
  V lo = (s - y) + st;
  lo = ((1.0 - hi) + y) + lo;
  const V h = lo + hi;
  const auto below_one = y < 1.0;
  const V subnormal = doubles_of<V>(words_of(h) - bits_one);
  return below_one ? subnormal : (below_one ? broadcast<V>(1.0) : y) * 0x1p-1022;
}

// Lanes with lo <= bits < hi, for bits below 2^63: one unsigned comparison.
// (Masks are only ever compared and selected with, never combined with &, |
// or ~: GCC lowers such combinations of 8-lane masks lane by lane when the
// generic code is compiled for AVX-512.)
template <class V>
GAUSSMEX_INLINE auto in_range(Words<V> bits, uint64_t lo, uint64_t hi) {
  return bits - lo < hi - lo;
}

// exp where every lane has 2^-54 <= |x| < 512, or -1024 < x <= -512 (-708
// < x <= -512 unless underflowing). The platform takes its special path for
// the latter: the scale raised by 2^1022 and the result from it by
// exp_underflowing, which is 2^-1022 (s + s tmp) where that is normal (from
// -708 up). The scale's bits are those of a double once raised, so these
// lanes need none of the special path's other cases. (Where the exponents
// of a posterior pass run to the hundreds, most vectors have such a lane.)
// The other lanes' y is not scaled: their result would be subnormal.
template <ExpFamily F, bool underflowing, class V>
GAUSSMEX_INLINE V exp_negative(V x) {
  const Reduced<V> reduced = reduce<F>(x);
  const auto large = in_range<V>(words_of(x) & ~sign_bit, bits_large, bits_huge);
  const Words<V> raise = Words<V>{} + (uint64_t(1022) << 52);
  const V s = doubles_of<V>(reduced.scale_bits + (large ? raise : Words<V>{}));
  const V fused = multiply_add<F>(s, reduced.tmp, s);
  if constexpr (underflowing) {
    return large ? exp_underflowing(s, reduced.tmp) : fused;
  } else {
    const V y = s + s * reduced.tmp;
    return large ? (large ? y : broadcast<V>(1.0)) * 0x1p-1022 : fused;
  }
}

// exp when some lane has |x| < 2^-54, |x| >= 512, or is a NaN: the shared
// steps run on every lane (the tiny and huge ones replaced by 0, whose steps
// are harmless), then each lane takes its case.
template <ExpFamily F, class V>
GAUSSMEX_INLINE V exp_special(V x) {
  const Words<V> bits = words_of(x);
  const Words<V> abs_bits = bits & ~sign_bit;
  const auto reduced_lane = in_range<V>(abs_bits, bits_tiny, bits_huge);
  const auto large = in_range<V>(abs_bits, bits_large, bits_huge);
  const Reduced<V> reduced = reduce<F>(reduced_lane ? x : V{});

  // For |x| from 512 on, the scale 2^(k/128) is formed lowered by 2^1009
  // (k > 0) or raised by 2^1022 (k < 0: results near or below the smallest
  // normal), and corrected after.
  // (All ones where k < 0, by integer arithmetic: a select between two
  // constants would become mask arithmetic.)
  const uint64_t lowered = uint64_t(0) - (uint64_t(1009) << 52), raised = uint64_t(1022) << 52;
  const Words<V> negative_k = 0 - (reduced.ki >> 31 & 1);
  const Words<V> correction = large ? lowered + (negative_k & (raised - lowered)) : Words<V>{};
  const V s = doubles_of<V>(reduced.scale_bits + correction);
  V result = multiply_add<F>(s, reduced.tmp, s);
  result = correction == lowered ? 0x1p1009 * result : result;
  const auto underflowing = correction == raised;
  if (simd::lane_bits(underflowing) != 0)
    result = underflowing ? exp_underflowing(s, reduced.tmp) : result;

  // |x| < 2^-54: 1.0 + x, which rounds to 1.0 at nearest.
  // |x| >= 1024: +0.0 for -infinity, 1.0 + x for a NaN (keeping its
  // payload) and +infinity, +0.0 for the other negative, +infinity for the
  // other positive.
  const V beyond = bits == (sign_bit | bits_inf)  ? V{}
                   : abs_bits >= bits_inf         ? 1.0 + (abs_bits >= bits_huge ? x : V{})
                   : (bits & sign_bit) != 0       ? V{}
                                                  : broadcast<V>(__builtin_inf());
  return reduced_lane ? result : abs_bits < bits_tiny ? broadcast<V>(1.0) : beyond;
}

// The lanes of x that exp_ordinary cannot take, as bits.
template <class V>
GAUSSMEX_INLINE unsigned not_ordinary(V x) {
  return simd::false_lane_bits<V>(in_range<V>(words_of(x) & ~sign_bit, bits_tiny, bits_large));
}

// The lanes of x that exp_negative cannot take, as bits, with -lowest the
// least argument: -708 (bits_normal) or -1024 (bits_huge) and above.
// (Integer comparisons only: a floating-point one on a subnormal argument
// would raise the denormal flag.)
template <class V>
GAUSSMEX_INLINE unsigned not_negative(V x, uint64_t lowest) {
  const Words<V> bits = words_of(x);
  return simd::false_lane_bits<V>(in_range<V>(bits & ~sign_bit, bits_tiny, lowest)) |
         simd::lane_bits(in_range<V>(bits, bits_large, sign_bit));
}

}  // namespace replica

// The platform's exp of every lane, as family F builds it.
template <ExpFamily F, class V>
GAUSSMEX_INLINE V exp_lanes(V x) {
  using namespace replica;
  if (not_ordinary(x) == 0) return exp_ordinary<F>(x);
  if (not_negative(x, bits_normal) == 0) return exp_negative<F, false>(x);
  if (not_negative(x, bits_huge) == 0) return exp_negative<F, true>(x);
  return exp_special<F>(x);
}

// The same for two vectors. Where every lane of both takes the ordinary
// path (the common case), or exp_negative down to -708 or to -1024, the two
// are computed side by side, so that the long chains of dependent
// operations of each overlap; otherwise each takes the special path's
// general case. (Not exp_lanes of each: its copies of every path made the
// loops of the dense passes longer, and those passes slower.)
template <ExpFamily F, class V>
GAUSSMEX_INLINE void exp_lanes(V &a, V &b) {
  using namespace replica;
  if ((not_ordinary(a) | not_ordinary(b)) == 0) {
    a = exp_ordinary<F>(a);
    b = exp_ordinary<F>(b);
    return;
  }
  if ((not_negative(a, bits_normal) | not_negative(b, bits_normal)) == 0) {
    a = exp_negative<F, false>(a);
    b = exp_negative<F, false>(b);
    return;
  }
  if ((not_negative(a, bits_huge) | not_negative(b, bits_huge)) == 0) {
    a = exp_negative<F, true>(a);
    b = exp_negative<F, true>(b);
    return;
  }
  a = exp_special<F>(a);
  b = exp_special<F>(b);
}

namespace replica {

// y[i] = exp(x[i]) for count values, two vectors at a time (as the passes
// take them) or one.
template <ExpFamily F, class V>
GAUSSMEX_INLINE void exp_over(const double *x, double *y, long count, bool in_pairs) {
  constexpr int width = lanes<V>;
  long i = 0;
  for (; in_pairs && i + 2 * width <= count; i += 2 * width) {
    V a = simd::load<V>(x + i), b = simd::load<V>(x + i + width);
    exp_lanes<F>(a, b);
    simd::store(y + i, a);
    simd::store(y + i + width, b);
  }
  for (; i + width <= count; i += width) simd::store(y + i, exp_lanes<F>(simd::load<V>(x + i)));
  if (i == count) return;
  double in[width] = {}, out[width];
  std::memcpy(in, x + i, (count - i) * sizeof(double));
  simd::store(out, exp_lanes<F>(simd::load<V>(in)));
  std::memcpy(y + i, out, (count - i) * sizeof(double));
}

__attribute__((flatten)) inline void unfused_exp_sse2(const double *x, double *y, long count,
                                                      bool in_pairs) {
  exp_over<ExpFamily::unfused, Lanes2>(x, y, count, in_pairs);
}

__attribute__((target("avx2,fma"), flatten)) inline void fused_exp_avx2(const double *x, double *y,
                                                                        long count, bool in_pairs) {
  exp_over<ExpFamily::fused, Lanes4>(x, y, count, in_pairs);
}

__attribute__((target("avx512f"), flatten)) inline void fused_exp_avx512(const double *x, double *y,
                                                                         long count, bool in_pairs) {
  exp_over<ExpFamily::fused, Lanes8>(x, y, count, in_pairs);
}

}  // namespace replica

// The replicas there are: the fused family in 4 lanes (AVX2 with FMA) and 8
// (AVX-512), where the platform's fused build runs; the unfused family in 2
// lanes (SSE2), for the CPUs without FMA and AVX2, where the platform's
// unfused build runs. (Measured against that build: 2.1 against 3.4 ns per
// result, 5.6 against 98 ns for subnormal results; 4 lanes with AVX and
// without FMA, 1.6 and 5.4 ns, would need a path of their own.)
inline bool exp_replica_runs(ExpFamily family, int lanes) {
  __builtin_cpu_init();
  if (family == ExpFamily::unfused) return lanes == 2;
  if (family != ExpFamily::fused) return false;
  if (lanes == 4) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return lanes == 8 && __builtin_cpu_supports("avx512f");
}

// y[i] = exp(x[i]) for count values by the replica of the family in lanes
// of that width, which must run here (exp_replica_runs), two vectors at a
// time or one: for the self-check, the tests and the benchmark.
inline void exp_replica(ExpFamily family, int lanes, const double *x, double *y, long count,
                        bool in_pairs) {
  if (family == ExpFamily::unfused) return replica::unfused_exp_sse2(x, y, count, in_pairs);
  if (lanes == 4) return replica::fused_exp_avx2(x, y, count, in_pairs);
  replica::fused_exp_avx512(x, y, count, in_pairs);
}

}  // namespace runtime

#endif  // __x86_64__

namespace runtime {

// exp of every lane by the replica that lanes of V run: the unfused family
// in 2 lanes, the fused one in 4 and 8. For the kernels, which take it only
// where the call's check chose it (exp_for_call); a 32-bit build, whose
// calls never do, has the platform's exp of each lane here.
template <class V>
constexpr ExpFamily replica_family = simd::lanes<V> == 2 ? ExpFamily::unfused : ExpFamily::fused;

template <class V>
GAUSSMEX_INLINE V replica_exp(V x) {
#if defined(__x86_64__)
  return exp_lanes<replica_family<V>>(x);
#else
  for (int i = 0; i < simd::lanes<V>; ++i) x[i] = runtime::exp(x[i]);
  return x;
#endif
}

// replica_exp, but +0.0 in the lanes where zero is true, for arguments known
// to give +0.0 or not to be wanted: they reach the replica as -1.0, so as not
// to send the vector onto its path for large arguments.
template <class V, class Mask>
GAUSSMEX_INLINE V replica_exp_or_zero(V x, Mask zero) {
  return zero ? V{} : replica_exp(zero ? V{} - 1.0 : x);
}

// Of two vectors at once (see exp_lanes).
template <class V>
GAUSSMEX_INLINE void replica_exp(V &a, V &b) {
#if defined(__x86_64__)
  exp_lanes<replica_family<V>>(a, b);
#else
  a = replica_exp(a);
  b = replica_exp(b);
#endif
}

}  // namespace runtime

#endif
