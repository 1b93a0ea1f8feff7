// Products and quotients whose operand is a positive subnormal number (a
// kernel value that underflowed), with the bits the hardware returns in the
// default floating-point environment, but without its slow path: an x86
// multiplication or division that meets a subnormal operand takes a
// microcode assist of about a hundred cycles, and where kernel values
// underflow, one pair in a hundred or so, those assists cost more than all
// the other work.
//
// A positive subnormal y is p 2^-1074 for an integer p in [1, 2^52). Its
// product with a (or its quotient by b) is then X 2^-1074 with X = p |a| (or
// p / |b|), and rounds to X rounded to an integer when X < 2^52 (the
// result's bits are that integer, and its sign is a's or b's), or to X
// rounded to 53 bits and scaled by 2^-1074 otherwise, where the result is
// normal. The double nearest X, h, is computed from p as a double with one
// multiplication (or division) on normal numbers; h rounds to the same
// integer as X unless h is exactly halfway between two integers, where X
// may lie on either side of h: there the exact error of h, from the
// products of halves of the operands (Dekker's), decides. Every operation
// here has normal operands and results.
//
// The default floating-point environment only (round to nearest, no
// flush-to-zero, no denormals-are-zero): elsewhere the hardware rounds
// otherwise, and its own operations are the ones to take.
#ifndef GAUSSMEX_CPU_SUBNORMAL_H
#define GAUSSMEX_CPU_SUBNORMAL_H

#include <cmath>
#include <cstdint>

#include "bits.h"
#include "simd.h"

namespace runtime {
namespace subnormal {

constexpr uint64_t two_52_bits = 0x4330000000000000;  // 2^52
constexpr uint64_t largest_subnormal = 0x000fffffffffffff;
constexpr uint64_t sign_bit = 0x8000000000000000;

// The scalar factors whose products and quotients are computed here: their
// magnitude keeps every step normal and finite. Others (zero excepted, for
// products) take the hardware's operation.
inline bool usable(double magnitude) { return magnitude >= 0x1p-900 && magnitude <= 0x1p900; }

// a = hi + lo exactly, split into halves of 26 bits (Veltkamp).
struct Halves {
  double hi, lo;
};

inline Halves halves(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// The exact error a b - RN(a b) (Dekker), for a and b whose products of
// halves are normal.
inline double product_error(double a, double b, double product) {
  const Halves x = halves(a), y = halves(b);
  return ((x.hi * y.hi - product) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
}

// The result for X >= 0 given h = RN(X), when h is not halfway between two
// integers or X = h: X rounded to an integer, as subnormal bits, below
// 2^52; h scaled by 2^-1074 from 2^52 on.
inline double from_nearest(double h) {
  if (h >= 0x1p52) return h * 0x1p-537 * 0x1p-537;
  return double_of(bits_of(h + 0x1p52) - two_52_bits);
}

// Whether h (>= 0) is halfway between two integers, below 2^52.
inline bool halfway(double h) {
  return h < 0x1p52 && std::fabs(h - ((h + 0x1p52) - 0x1p52)) == 0.5;
}

// From h = RN(X) halfway between two integers and the sign of X - h: the
// integer X rounds to, as subnormal bits.
inline double from_halfway(double h, double above) {
  if (above == 0.0) return from_nearest(h);
  return double_of(bits_of((above > 0.0 ? h + 0.5 : h - 0.5) + 0x1p52) - two_52_bits);
}

// p as a double, for y = p 2^-1074 subnormal (or zero).
inline double integer_of(double y) { return double_of(bits_of(y) | two_52_bits) - 0x1p52; }

// |a| y for a positive subnormal y and |a| usable.
inline double magnitude_of_product(double magnitude, double y) {
  const double p = integer_of(y);
  const double h = p * magnitude;
  if (!halfway(h)) return from_nearest(h);
  return from_halfway(h, product_error(p, magnitude, h));
}

// y / |b| for a positive subnormal y and |b| usable: X - h has the sign of
// p - h |b|, which is exact in two parts (h |b| is within a rounding of p).
inline double magnitude_of_quotient(double y, double magnitude) {
  const double p = integer_of(y);
  const double h = p / magnitude;
  if (!halfway(h)) return from_nearest(h);
  const double back = h * magnitude;
  return from_halfway(h, (p - back) - product_error(h, magnitude, back));
}

inline double with_sign_of(double magnitude, double sign_from) {
  return double_of(bits_of(magnitude) | (bits_of(sign_from) & sign_bit));
}

inline bool is_positive_subnormal(double y) { return bits_of(y) - 1 < largest_subnormal; }

}  // namespace subnormal

// a * y and y / b, as the hardware rounds them in the default floating-point
// environment, where y may be a positive subnormal: then in software, for
// the a and b with which every step stays normal.
inline double product_of(double a, double y) {
  using namespace subnormal;
  if (!is_positive_subnormal(y)) return a * y;
  if (a == 0.0) return with_sign_of(0.0, a);
  if (!usable(std::fabs(a))) return a * y;
  return with_sign_of(magnitude_of_product(std::fabs(a), y), a);
}

inline double quotient_of(double y, double b) {
  using namespace subnormal;
  if (!is_positive_subnormal(y) || !usable(std::fabs(b))) return y / b;
  return with_sign_of(magnitude_of_quotient(y, std::fabs(b)), b);
}

// The same in vector lanes, y the lanes and a or b one scalar. Where no lane
// is a positive subnormal, or the scalar is not usable, the plain
// operation; otherwise the subnormal lanes through their integers, in the
// lanes too, and each lane halfway between two integers (seldom) alone.
namespace subnormal {

using simd::Words;

template <class V>
GAUSSMEX_INLINE auto positive_subnormal_lanes(V y) {
  return reinterpret_cast<Words<V>>(y) - 1 < largest_subnormal;
}

// The lanes of y with p in place of every positive subnormal.
template <class V>
GAUSSMEX_INLINE V integers_in(V y, decltype(positive_subnormal_lanes(V{})) tiny) {
  const V p = reinterpret_cast<V>(reinterpret_cast<Words<V>>(y) | two_52_bits) - 0x1p52;
  return tiny ? p : y;
}

// The results of q, the plain operation on the integers p in the tiny
// lanes: there |q| is the nearest X, rounded as above and signed as
// sign_from, each lane halfway between two integers redone alone by
// exact(l); the other lanes are q.
template <class V, class Tiny, class Exact>
GAUSSMEX_INLINE V soft_lanes(V q, Tiny tiny, unsigned tiny_bits, double sign_from, Exact exact) {
  const V h = tiny ? reinterpret_cast<V>(reinterpret_cast<Words<V>>(q) & ~sign_bit) : V{};
  const auto big = h >= 0x1p52;
  const V scaled = (big ? h : V{} + 0x1p52) * 0x1p-537 * 0x1p-537;
  const V shifted = h + 0x1p52;
  V r = big ? scaled : reinterpret_cast<V>(reinterpret_cast<Words<V>>(shifted) - two_52_bits);
  const V off = h - (shifted - 0x1p52);
  const unsigned halfway_bits = simd::lane_bits(off == 0.5) | simd::lane_bits(off == -0.5);
  for (unsigned bits = halfway_bits & tiny_bits; bits != 0; bits &= bits - 1)
    r[__builtin_ctz(bits)] = exact(__builtin_ctz(bits));
  r = reinterpret_cast<V>(reinterpret_cast<Words<V>>(r) | (bits_of(sign_from) & sign_bit));
  return tiny ? r : q;
}

}  // namespace subnormal

// Whether any lane of y is a positive subnormal.
template <class V>
GAUSSMEX_INLINE bool has_positive_subnormal(V y) {
  return simd::lane_bits(subnormal::positive_subnormal_lanes(y)) != 0;
}

inline bool has_positive_subnormal(double y) { return subnormal::is_positive_subnormal(y); }

template <class V>
GAUSSMEX_INLINE V product_of(double a, V y) {
  using namespace subnormal;
  const auto tiny = positive_subnormal_lanes(y);
  const unsigned tiny_bits = simd::lane_bits(tiny);
  const double magnitude = std::fabs(a);
  if (tiny_bits == 0 || !(usable(magnitude) || a == 0.0)) return a * y;
  return soft_lanes(a * integers_in(y, tiny), tiny, tiny_bits, a,
                    [&](int l) GAUSSMEX_INLINE_LAMBDA { return magnitude_of_product(magnitude, y[l]); });
}

template <class V>
GAUSSMEX_INLINE V quotient_of(V y, double b) {
  using namespace subnormal;
  const auto tiny = positive_subnormal_lanes(y);
  const unsigned tiny_bits = simd::lane_bits(tiny);
  const double magnitude = std::fabs(b);
  if (tiny_bits == 0 || !usable(magnitude)) return y / b;
  return soft_lanes(integers_in(y, tiny) / b, tiny, tiny_bits, b,
                    [&](int l) GAUSSMEX_INLINE_LAMBDA { return magnitude_of_quotient(y[l], magnitude); });
}

}  // namespace runtime

#endif
