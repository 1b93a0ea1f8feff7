// Computations shared by the three posterior modules: the squared distance
// between a data point and a model point, the outlier term, the vectorised
// pieces of a data point's pass over all model points, and the index that
// lets a data point visit only the model points near it.
// Points are rows: coordinate j of point n of an N-row matrix lies at
// n + j * N.
//
// Results must be bit-for-bit those of the plain loops, so every sum runs in
// ascending index order from 0.0 and the grouping below is the one written.
// The vectorised passes work across model points only: each lane carries one
// model point through exactly the scalar operations, while the sums over
// model points (the denominators) stay scalar and sequential, and exp is the
// platform's, called once per pair whose value is not known to be +0.0.
//
// Why skipping far pairs changes no bit: a pair whose exponent d2 / k lies
// at or below the point where exp returns +0.0 (or, in tolmtrim, below the
// cut-off) contributes +0.0 to its denominator, which as a sum of values
// >= +0.0 from +0.0 is never -0.0, so adding it changes nothing. Its
// contributions to the outputs are 0 / s and x / s * 0, which are zeros of
// either sign when s and x / s are finite and s is not zero, and adding a
// zero to a sum that started at +0.0 changes nothing either; each module
// checks what its own accumulation needs and takes a data point whose
// values fail the check through the plain pass. Only the order of the
// terms that are added matters, and the listed model points are taken in
// ascending order.
#ifndef GAUSSMEX_POSTERIOR_POSTERIOR_H
#define GAUSSMEX_POSTERIOR_POSTERIOR_H

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "../cpu/call_choice.h"
#include "../cpu/exp_replica.h"
#include "../cpu/exp_zero.h"
#include "../cpu/float_env.h"
#include "../cpu/simd.h"
#include "../cpu/subnormal.h"
#include "../host/interrupt.h"
#include "../host/outcome.h"
#include "../spatial/grid.h"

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

// The uniform outlier component's share of every denominator. The constant
// is the fourteen-decimal value of pi the posterior sums were defined with,
// not the double nearest pi.
inline double outlier_term(double k, double w, int N, int M, int D) {
  const double power = std::pow(k * (-3.14159265358979), D * 0.5);
  return ((static_cast<double>(M) * w) * power) /
         (static_cast<double>(N) * (1.0 - w));
}

struct Index;
struct Pass;

// P / s and a * P for kernel values P (a vector of them, or one), as the
// plain loop rounds them. In the default floating-point environment,
// subnormal kernel values are taken in software (cpu/subnormal.h), without
// the hardware's slow path for them: soft(c, P) says where, once for all
// the operations on P.
template <class T>
GAUSSMEX_INLINE bool soft(const Pass &c, T P);

template <class T>
GAUSSMEX_INLINE T quotient(bool soft, T P, double s) {
  return soft ? runtime::quotient_of(P, s) : P / s;
}

template <class T>
GAUSSMEX_INLINE T product(bool soft, double a, T P) {
  return soft ? runtime::product_of(a, P) : a * P;
}

// What every module's pass over the data points reads and works in; each
// module's call adds its outputs and scratch.
struct Pass {
  const double *x, *y;
  int N, M, D;
  double k, u;
  double zero_point;   // every exponent at or below it has kernel value +0.0
  double log_epsilon;  // pairs whose exponent lies below it are cut; -infinity: none
  double nothing_bound;  // the two in one: a pair is nothing where its exponent is at or below it
  double *kernel_values;
  int *listed;   // a data point's model points whose kernel value may not be nothing
  Index *index;  // null: every data point visits all model points
  spatial::Use use;
  simd::Path path;   // the instruction set of the pass
  bool replica_exp;  // exp from the replica in the pass's lanes, else the platform's
  bool soft_subnormals;  // the default floating-point environment: see quotient
  mutable bool last_sparse;  // the last data point had many pairs that are nothing
  // The data point's tiny kernel values and the floors of the sums their
  // shares go to (see tiny_below): floors[0] for the quotients P / s,
  // floors[1 + j] for the products by factor j.
  mutable double tiny_below;
  double *floors;
  interrupt::Checks *checks;
  // Far pairs (see below): whether the module may leave them out, where
  // fewer than M / near_part pairs of a data point are not far; the
  // squared distances from which a pair is far, and nothing (NaN: none
  // is); whether the last data point that looked for them found most pairs
  // far; the floor of the sums a far pair's shares go to (as floors holds
  // them for tiny values, the largest of them).
  bool far_pairs;
  int near_part;
  double far_from, nothing_from;
  mutable bool most_far;
  mutable int far_gap, far_next;  // when to look again where most were not far
  mutable bool zero_shares;       // a kernel value of +0.0 has zeros for shares
  mutable double far_floor;
};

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

template <class T>
GAUSSMEX_INLINE bool soft(const Pass &c, T P) {
  return c.soft_subnormals && runtime::has_positive_subnormal(P);
}

// P / s where it is the only operation on P.
template <class T>
GAUSSMEX_INLINE T quotient(const Pass &c, T P, double s) {
  return quotient(soft(c, P), P, s);
}

// A pair is nothing, its kernel value known to count as +0.0 without exp,
// where its exponent t is at or below the zero point (exp gives +0.0), or
// cut (log_epsilon > t). Both at once, t <= nothing_bound, as one
// comparison: t < log_epsilon is t <= the double below log_epsilon, and
// NaN bounds hold for neither (NaN where neither applies). A NaN exponent is
// never nothing. Where the CPU reads subnormal operands as zero (daz), so
// do the comparisons: there t < log_epsilon is t <= the largest double
// below log_epsilon read so, which is not subnormal.
inline double below(double log_epsilon, bool daz) {
  if (!daz) return std::nextafter(log_epsilon, -INFINITY);
  if (std::fabs(log_epsilon) < DBL_MIN) return -DBL_MIN;
  const double b = std::nextafter(log_epsilon, -INFINITY);
  return std::fabs(b) < DBL_MIN ? 0.0 : b;
}

inline double nothing_bound(double zero_point, double log_epsilon, bool daz) {
  const double below_cut =
      std::isnan(log_epsilon) || log_epsilon == -INFINITY ? NAN : below(log_epsilon, daz);
  if (std::isnan(zero_point)) return below_cut;
  return below_cut > zero_point ? below_cut : zero_point;
}

// The exponents d2(n, m) / k of data point n against every model point m,
// one model point per lane, into c.kernel_values; whether any pair is
// nothing. The kernel values are scratch of their own, never the points,
// so the data point's coordinates stay in registers.
template <class V>
GAUSSMEX_INLINE bool exponents(const Pass &c, int n, int D, interrupt::Item &item) {
  constexpr int W = simd::lanes<V>;
  // The call's fields in locals, so that the stores below need not reload them.
  const int M = c.M, N = c.N;
  const double *x = c.x, *y = c.y;
  const double k = c.k;
  double *__restrict exponents = c.kernel_values;
  // The smallest exponent (NaN never is) tells whether any pair is nothing.
  V smallest = V{} + INFINITY;
  double least = INFINITY;
  item.in_pieces(M, D + 1LL, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    int m = first;
    for (; end - m >= W; m += W) {
      const V t = squared_distances<V>(x, n, N, y, m, M, D) / k;
      smallest = t < smallest ? t : smallest;
      simd::store(exponents + m, t);
    }
    for (; m < end; ++m) {
      const double t = squared_distance(x, n, N, y, m, M, D) / k;
      least = t < least ? t : least;
      exponents[m] = t;
    }
  });
  for (int l = 0; l < W; ++l) least = smallest[l] < least ? smallest[l] : least;
  return least <= c.nothing_bound;
}

// The model points whose exponent in c.kernel_values is not nothing, listed
// in ascending order in c.listed, with the others' exponents set to 0.0;
// their count.
template <class V>
GAUSSMEX_INLINE int list_exponents(const Pass &c, interrupt::Item &item) {
  constexpr int W = simd::lanes<V>;
  const double bound = c.nothing_bound;
  double *__restrict exponents = c.kernel_values;
  int *__restrict listed = c.listed;
  int count = 0;
  item.in_pieces(c.M, 1, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    // The count in a local of the piece, which the stores cannot change.
    int m = first, listed_count = count;
    for (; end - m >= W; m += W) {
      const V t = simd::load<V>(exponents + m);
      const auto nothing = t <= bound;
      simd::store(exponents + m, nothing ? V{} : t);
      listed_count += simd::append_set_lanes<W>(listed + listed_count, m,
                                                simd::false_lane_bits<V>(nothing));
    }
    for (; m < end; ++m) {
      const double t = exponents[m];
      const bool nothing = t <= bound;
      exponents[m] = nothing ? 0.0 : t;
      if (!nothing) listed[listed_count++] = m;
    }
    count = listed_count;
  });
  return count;
}

// The exponents of data point n (see exponents), and the count of the model
// points whose pair is not nothing: when it is below M, those are listed
// (see list_exponents); when it is M, c.listed is not written. The second
// pass, which lists, is only paid where some pair is nothing.
template <class V>
GAUSSMEX_INLINE int listed_exponents(const Pass &c, int n, int D, interrupt::Item &item) {
  return exponents<V>(c, n, D, item) ? list_exponents<V>(c, item) : c.M;
}

// Kernel value i of the counted ones: model point i, or listed[i].
struct Counted {
  double *kernel_values;
  const int *listed;  // null: all M model points are counted
  double &at(int i) const { return kernel_values[listed != nullptr ? listed[i] : i]; }
};

// exponentiate with the platform's exp, one value at a time, the values
// added to s.
GAUSSMEX_INLINE double exponentiate_each(const Counted &v, int count, double s,
                                         interrupt::Item &item) {
  item.in_pieces(count, 1, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    for (int i = first; i < end; ++i) {
      v.at(i) = runtime::exp(v.at(i));
      s = s + v.at(i);
    }
  });
  return s;
}

// sum + values[m] + values[m + 1] + ... + values[m + n - 1], added in
// ascending order.
GAUSSMEX_INLINE double add_in_order(double sum, const double *values, int m, int n) {
  for (int l = 0; l < n; ++l) sum = sum + values[m + l];
  return sum;
}

// The counted values i .. i + n - 1 (n <= lanes) in the lanes, the others
// -1.0, an argument on the replica's ordinary path; and back.
template <class V>
GAUSSMEX_INLINE V gather_counted(const Counted &v, int i, int n) {
  V t = V{} - 1.0;
  for (int l = 0; l < n; ++l) t[l] = v.at(i + l);
  return t;
}

// exponentiate with the replica, two vectors at a time, so that the
// replica's work on each overlaps the other's: in place in the dense case,
// gathered through the list and scattered back otherwise. The sum is still
// scalar, in ascending order: each pair of vectors is added while the next
// is formed, read back from memory, so that the chain of additions overlaps
// the replica's work and takes no shuffles to reach each lane.
template <class V>
GAUSSMEX_INLINE double exponentiate_lanes(const Counted &v, int count, double s,
                                          interrupt::Item &item) {
  constexpr int W = simd::lanes<V>;
  double *__restrict values = v.kernel_values;
  const int *__restrict listed = v.listed;
  const auto add = [&](int i, int n) GAUSSMEX_INLINE_LAMBDA {
    if (listed == nullptr)
      s = add_in_order(s, values, i, n);
    else
      for (int l = 0; l < n; ++l) s = s + values[listed[i + l]];
  };
  item.in_pieces(count, 1, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    int i = first;
    for (; end - i >= 2 * W; i += 2 * W) {
      V a, b;
      if (listed == nullptr) {
        a = simd::load<V>(values + i);
        b = simd::load<V>(values + i + W);
      } else {
        a = simd::gather<V>(values, listed + i);
        b = simd::gather<V>(values, listed + i + W);
      }
      runtime::replica_exp(a, b);
      if (listed == nullptr) {
        simd::store(values + i, a);
        simd::store(values + i + W, b);
      } else {
        simd::scatter(values, listed + i, a);
        simd::scatter(values, listed + i + W, b);
      }
      if (i > first) add(i - 2 * W, 2 * W);
    }
    if (i > first) add(i - 2 * W, 2 * W);
    for (; i < end; i += W) {
      const int n = end - i < W ? end - i : W;
      const V value = runtime::replica_exp(gather_counted<V>(v, i, n));
      for (int l = 0; l < n; ++l) v.at(i + l) = value[l];
      add(i, n);
    }
  });
  return s;
}

// Replaces the counted exponents by their kernel values, by the exp the
// call chose (c.replica_exp), and returns the sum of those in ascending
// order from 0.0, which is the sum of all kernel values, as the others are
// +0.0. count and c.listed are as listed_exponents gives them: all M model
// points when count is M.
template <class V>
GAUSSMEX_INLINE double exponentiate(const Pass &c, int count, interrupt::Item &item) {
  const Counted counted{c.kernel_values, count == c.M ? nullptr : c.listed};
  return c.replica_exp ? exponentiate_lanes<V>(counted, count, 0.0, item)
                       : exponentiate_each(counted, count, 0.0, item);
}

// Whether count pairs of M are few enough that the listed ones are better
// taken one at a time than all M model points a vector at a time.
inline bool few(int count, int M) { return count < M / 4; }

// What the kernel values of a data point came to: the count of its model
// points whose pair is not nothing (listed in ascending order in c.listed
// when they are few), and the sum of the values in ascending order from
// 0.0.
struct Values {
  int count;
  double sum;
  // far_kernel_values: the model points before leading have their kernel
  // values; the pairs neither listed nor nothing (far ones, past those or
  // not, but those the module listed all the same).
  int leading = 0, far = 0;
};

// The model points whose kernel value in c.kernel_values is not +0.0,
// listed in ascending order in c.listed; their count. These are the pairs
// that are not nothing, but for those whose exponent lies in the zero
// point's margin (exp gave +0.0 all the same): their shares are zeros too,
// as a nothing pair's are, and every pass that takes the list leaves those
// out alike.
template <class V>
GAUSSMEX_INLINE int list_values(const Pass &c, interrupt::Item &item) {
  constexpr int W = simd::lanes<V>;
  const double *__restrict values = c.kernel_values;
  int *__restrict listed = c.listed;
  int count = 0;
  item.in_pieces(c.M, 1, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    int m = first;
    for (; end - m >= W; m += W)
      count += simd::append_set_lanes<W>(listed + count, m,
                                         simd::false_lane_bits<V>(simd::load<V>(values + m) == 0.0));
    for (; m < end; ++m)
      if (values[m] != 0.0) listed[count++] = m;
  });
  return count;
}

// Replaces every exponent in c.kernel_values by its kernel value, with the
// replica, two vectors at a time and in place, the nothing pairs by +0.0
// (they reach the replica as -1.0); the count of the others, and the sum
// of the values in ascending order from 0.0 (see exponentials for why the
// nothing pairs' +0.0 may be added). Each pair of vectors is added while
// the next is formed, as in exponentiate_lanes.
template <class V>
GAUSSMEX_INLINE Values exponentiate_all(const Pass &c, interrupt::Item &item) {
  constexpr int W = simd::lanes<V>;
  double *__restrict values = c.kernel_values;
  const double bound = c.nothing_bound;
  int count = 0;
  double sum = 0.0;
  item.in_pieces(c.M, 1, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    int m = first;
    for (; end - m >= 2 * W; m += 2 * W) {
      V a = simd::load<V>(values + m), b = simd::load<V>(values + m + W);
      const auto nothing_a = a <= bound, nothing_b = b <= bound;
      count += __builtin_popcount(simd::false_lane_bits<V>(nothing_a)) +
               __builtin_popcount(simd::false_lane_bits<V>(nothing_b));
      a = nothing_a ? V{} - 1.0 : a;
      b = nothing_b ? V{} - 1.0 : b;
      runtime::replica_exp(a, b);
      simd::store(values + m, nothing_a ? V{} : a);
      simd::store(values + m + W, nothing_b ? V{} : b);
      if (m > first) sum = add_in_order(sum, values, m - 2 * W, 2 * W);
    }
    if (m > first) sum = add_in_order(sum, values, m - 2 * W, 2 * W);
    for (; m < end; ++m) {
      const double t = values[m];
      const bool nothing = t <= bound;
      values[m] = nothing ? 0.0 : runtime::replica_exp(V{} + t)[0];
      count += !nothing;
      sum = sum + values[m];
    }
  });
  return {count, sum};
}

// Data point n's kernel values against every model point, one model point
// per lane, into c.kernel_values, with the replica, formed in steps of two
// vectors of model points in ascending order, and what they come to: the
// count of pairs that are not nothing, and the sum of the values in
// ascending order from 0.0. Each step exponentiates the two vectors whose
// exponents the step before formed, forms the next two, and adds the two
// before to the sum, read back from memory: the divisions, the replica's
// work and the chain of additions of each step are independent of one
// another, and overlap, and the chain takes no shuffles to reach each lane.
// Nothing pairs get the value +0.0: they reach the replica as -1.0, and are
// counted out, not listed. Adding their +0.0 to the sum changes nothing: a
// sum of values >= +0.0 begun at +0.0 is never -0.0, and the replica runs
// in the default floating-point environment only. The pass's state is one
// object, with copies of the call's fields that the stores to the values
// cannot change: measured 5 % faster on dense calls than the same loop
// over locals shared with the closure of the pieces.
template <class V>
struct ExponentialsInSteps {
  static constexpr int W = simd::lanes<V>;
  const double *x, *y;
  int N, M, n;
  double k, bound;
  double *__restrict values;
  Values v{0, 0.0};
  V t0{}, t1{};       // the exponents of the step's two vectors
  int unsummed = -1;  // where two stored vectors are yet to be added, or -1

  GAUSSMEX_INLINE ExponentialsInSteps(const Pass &c, int n)
      : x(c.x), y(c.y), N(c.N), M(c.M), n(n), k(c.k), bound(c.nothing_bound), values(c.kernel_values) {}

  GAUSSMEX_INLINE V exponents(int m, int D) const {
    return squared_distances<V>(x, n, N, y, m, M, D) / k;
  }

  // Before the steps over model points first to end - 1.
  GAUSSMEX_INLINE void start(int first, int end, int D) {
    if (end - first < 2 * W) return;
    t0 = exponents(first, D);
    t1 = exponents(first + W, D);
  }

  // Model points m to m + 2 W - 1, of a run that ends at end (start).
  GAUSSMEX_INLINE void two_vectors(int m, int end, int D) {
    V u0 = V{} - 1.0, u1 = u0;
    if (end - m >= 4 * W) {
      u0 = exponents(m + 2 * W, D);
      u1 = exponents(m + 3 * W, D);
    }
    const auto nothing0 = t0 <= bound, nothing1 = t1 <= bound;
    V value0 = nothing0 ? V{} - 1.0 : t0, value1 = nothing1 ? V{} - 1.0 : t1;
    runtime::replica_exp(value0, value1);
    v.count += __builtin_popcount(simd::false_lane_bits<V>(nothing0)) +
               __builtin_popcount(simd::false_lane_bits<V>(nothing1));
    simd::store(values + m, nothing0 ? V{} : value0);
    simd::store(values + m + W, nothing1 ? V{} : value1);
    if (unsummed >= 0) v.sum = add_in_order(v.sum, values, unsummed, 2 * W);
    unsummed = m;
    t0 = u0;
    t1 = u1;
  }

  // Model points m to end - 1, a vector (or what is left) at a time.
  GAUSSMEX_INLINE void rest(int m, int end, int D) {
    if (unsummed >= 0) v.sum = add_in_order(v.sum, values, unsummed, 2 * W);
    unsummed = -1;
    for (; m < end; m += W) {
      const int n_lanes = end - m < W ? end - m : W;
      V t = V{} - 1.0;
      for (int l = 0; l < n_lanes; ++l) t[l] = squared_distance(x, n, N, y, m + l, M, D) / k;
      const auto nothing = t <= bound;
      const V value = runtime::replica_exp_or_zero(t, nothing);
      for (int l = 0; l < n_lanes; ++l) {
        v.count += !nothing[l];
        values[m + l] = value[l];
      }
      v.sum = add_in_order(v.sum, values, m, n_lanes);
    }
  }
};

// The kernel values of data point n against every model point, with the
// replica, in one pass (see ExponentialsInSteps).
template <class V>
GAUSSMEX_INLINE Values exponentials(const Pass &c, int n, int D, interrupt::Item &item) {
  constexpr int W = simd::lanes<V>;
  ExponentialsInSteps<V> steps(c, n);
  item.in_pieces(c.M, D + 1LL, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    int m = first;
    steps.start(first, end, D);
    for (; end - m >= 2 * W; m += 2 * W) steps.two_vectors(m, end, D);
    steps.rest(m, end, D);
  });
  return steps.v;
}

// The kernel values of data point n against every model point, by the exp
// the call chose (c.replica_exp); see Values. With the replica in 8 and 4
// lanes, the exponents are exponentiated a vector at a time in place, as
// they are formed in 8 lanes (in 4, with half the vector registers, the
// pass that does both runs short of them: there the exponents are formed
// first, and the nothing pairs are looked for only where there are some),
// unless the last data point found a quarter of its pairs or more nothing:
// then they are listed first, so that the replica takes only the pairs
// that are not nothing, packed into whole vectors. In 2 lanes, where the
// replica itself takes most of the time, that pays throughout (10 % on
// 5 % of pairs nothing, measured).
template <class V>
GAUSSMEX_INLINE Values kernel_values(const Pass &c, int n, int D, interrupt::Item &item) {
  if (simd::lanes<V> >= 4 && c.replica_exp && !c.last_sparse) {
    Values v;
    if (simd::lanes<V> == 8) {
      v = exponentials<V>(c, n, D, item);
    } else if (exponents<V>(c, n, D, item)) {
      v = exponentiate_all<V>(c, item);
    } else {
      v = {c.M, exponentiate<V>(c, c.M, item)};
    }
    c.last_sparse = v.count < c.M - c.M / 4;
    if (few(v.count, c.M)) v.count = list_values<V>(c, item);
    return v;
  }
  const int count = listed_exponents<V>(c, n, D, item);
  if (c.replica_exp) c.last_sparse = count < c.M - c.M / 4;
  return {count, exponentiate<V>(c, count, item)};
}

// ---- shares that cannot change a sum ----------------------------------------

// A kernel value P is tiny where 0 < P < c.tiny_below: subnormal, or small
// enough that one of its shares, P / s or a P for a factor a of the data
// point, may be. Forming those takes software (quotient, product) or the
// hardware's slow assists for subnormal results. But in the default
// floating-point environment a share of magnitude at most b, added to a sum
// of magnitude at least floor_of(b), leaves the sum as it is: the share is
// under an eighth of the sum's ulp. Once the data points near a model point
// have been through, its sums are that large, and the shares of its tiny
// kernel values need not be formed: the lane adds +0.0 instead, which
// leaves a sum that is not zero as it is too. (NaN and infinite sums, which
// any finite share leaves as they are, count as large.)
inline double floor_of(double b) { return (b + 0x1p-1074) * 0x1p56; }

// Sets c.tiny_below and c.floors for a data point with denominator s and
// factors a[0], ..., a[D - 1]: below 2^-1022 max(1, |s|, 1 / |a[j]|), at
// most 2^-958, a share of a value that is not tiny is normal or zero.
// Outside the default environment, or where a share may not be finite, no
// value is tiny (the least subnormal is below every kernel value but +0.0).
inline void set_tiny(const Pass &c, double s, const double *a, int D) {
  c.tiny_below = 0x1p-1074;
  if (!c.soft_subnormals || !std::isfinite(s) || s == 0.0) return;
  double scale = std::fmax(1.0, std::fabs(s));
  for (int j = 0; j < D; ++j) {
    if (!std::isfinite(a[j])) return;
    if (a[j] != 0.0) scale = std::fmax(scale, 1.0 / std::fabs(a[j]));
  }
  const double below = 0x1p-1022 * std::fmin(scale, 0x1p64);
  c.floors[0] = floor_of(below / std::fabs(s));
  for (int j = 0; j < D; ++j) c.floors[1 + j] = floor_of(std::fabs(a[j]) * below);
  c.tiny_below = below;
}

// Whether P is tiny, or which lanes are: unsigned comparisons of the bits,
// which take no subnormal operand.
inline bool tiny(const Pass &c, double P) {
  return runtime::bits_of(P) - 1 < runtime::bits_of(c.tiny_below) - 1;
}

template <class V>
GAUSSMEX_INLINE simd::Mask<V> tiny_lanes(const Pass &c, V P) {
  return simd::words_of(P) - 1 < runtime::bits_of(c.tiny_below) - 1;
}

// Whether sum has magnitude floor or more (or is NaN), or which lanes do.
inline bool large(double sum, double floor) {
  return (runtime::bits_of(sum) & ~runtime::subnormal::sign_bit) >= runtime::bits_of(floor);
}

template <class V>
GAUSSMEX_INLINE unsigned large_lanes(V sum, double floor) {
  return simd::lane_bits((simd::words_of(sum) & ~runtime::subnormal::sign_bit) >=
                         runtime::bits_of(floor));
}

// Replaces by +0.0 the tiny lanes of P at model points m, m + 1, ... whose
// sums are all large (large(): their lanes, as bits), when that is every
// tiny lane; whether a lane of P may still be subnormal (every subnormal is
// tiny where any value is).
template <class V, class Large>
GAUSSMEX_INLINE bool drop_negligible(const Pass &c, V &P, Large large) {
  const simd::Mask<V> tiny = tiny_lanes(c, P);
  const unsigned tiny_bits = simd::lane_bits(tiny);
  if (tiny_bits == 0) return c.tiny_below < 0x1p-1022;
  if ((tiny_bits & ~large()) != 0) return true;
  P = tiny ? V{} : P;
  return false;
}

// The lanes of model points m, m + 1, ... whose sums p_model and
// p_weighted (of a Call that has them) are all large, as bits.
template <class V, class Call>
GAUSSMEX_INLINE unsigned large_sums(const Call &c, int m, int D) {
  unsigned bits = large_lanes(simd::load<V>(c.p_model + m), c.floors[0]);
  for (int j = 0; j < D; ++j)
    bits &= large_lanes(simd::load<V>(c.p_weighted + m + static_cast<size_t>(j) * c.M), c.floors[1 + j]);
  return bits;
}

// drop_negligible against the sums p_model and p_weighted of a Call that
// has them, at model points m, m + 1, ...
template <class V, class Call>
GAUSSMEX_INLINE bool drop_negligible_shares(const Call &c, V &P, int m, int D) {
  return drop_negligible(c, P, [&]() GAUSSMEX_INLINE_LAMBDA { return large_sums<V>(c, m, D); });
}

// Whether kernel value P of model point m is tiny with its sums p_model and
// p_weighted all large: its shares need not be added.
template <class Call>
GAUSSMEX_INLINE bool negligible(const Call &c, double P, int m, int D) {
  if (!tiny(c, P) || !large(c.p_model[m], c.floors[0])) return false;
  for (int j = 0; j < D; ++j)
    if (!large(c.p_weighted[m + static_cast<size_t>(j) * c.M], c.floors[1 + j])) return false;
  return true;
}

// ---- far pairs -------------------------------------------------------------

// Between the dense calls and those the index serves, most of a data
// point's kernel values are far too small to change any sum, though not
// zero. A pair is far where its squared distance is c.far_from or more: its
// exponent is then at most far_exponent, and its kernel value below
// far_value whatever the last bit of the platform's exp (whose error is
// under an ulp, far below the margin). Such a value is not computed where
// it cannot count:
// - in the denominator, once the partial sum is far_sum = 2^54 far_value
//   or more: the value is then under half the sum's ulp, and the sum, in
//   round to nearest, stays as it is (partial sums of values >= +0.0 never
//   fall, so every later one is that large too);
// - in the shares, where the sums they go to are large against the floors
//   of far_value's shares (see floor_of).
// Far pairs are looked for only in the default floating-point environment,
// and only by a module whose nothing pairs are those exp gives +0.0 (no
// cut), so that no pair that is not far is nothing.
constexpr double far_value = 0x1p-72;
constexpr double far_sum = 0x1p-18;
constexpr double far_exponent = -72 * 0.6931471805599453 - 0x1p-20;

// The least squared distance d2 from which d2 / k is at most exponent, for
// every d2 from it on (the quotient falls as d2 grows, k < 0); NaN where k
// is not finite and negative or the exponent is NaN.
inline double squared_distance_from(double k, double exponent) {
  if (!(k < 0.0) || k == -INFINITY || std::isnan(exponent)) return NAN;
  double from = exponent * k;
  while (!(from / k <= exponent)) from = std::nextafter(from, INFINITY);
  return from;
}

// Whether data point n looks for far pairs: where the last one that did
// found most of its pairs far, and otherwise now and then, to notice when
// they become so, at gaps that double while they do not (a data point
// that finds few far pairs costs more this way than the plain one).
inline bool looks_for_far(const Pass &c, int n) {
  return !std::isnan(c.far_from) && (c.most_far || n >= c.far_next);
}

// Whether leaving far pairs out may pay for a data point that found near
// pairs not far: where fewer than the module's part of them are.
inline bool few_near(const Pass &c, int near) { return near < c.M / c.near_part; }

// After data point n looked for far pairs: whether leaving them out paid.
inline void found_far(const Pass &c, int n, bool paid) {
  c.most_far = paid;
  if (c.most_far) {
    c.far_gap = 16;
  } else {
    c.far_gap = c.far_gap < (1 << 20) ? 2 * c.far_gap : c.far_gap;
  }
  c.far_next = n < INT_MAX - c.far_gap ? n + c.far_gap : INT_MAX;
}

// Which of a data point's entries (see far_kernel_values), a vector's
// lanes or one, hold a far pair's negated squared distance: negative, not
// NaN (integer comparisons of the bits, as an entry may be subnormal).
template <class T>
GAUSSMEX_INLINE auto far_entries(T entries) {
  return simd::words_of(entries) - (runtime::subnormal::sign_bit + 1) <
         runtime::bits_of(-INFINITY) - runtime::subnormal::sign_bit;
}

// The kernel values exp(d2 / k) of squared distances d2, +0.0 where the
// pair is nothing, by the exp the call chose.
template <class V>
GAUSSMEX_INLINE V kernel_values_of(const Pass &c, V d2) {
  const V t = d2 / c.k;
  const auto zero = t <= c.nothing_bound;
  if (c.replica_exp) return runtime::replica_exp_or_zero(t, zero);
  V value{};
  for (int l = 0; l < simd::lanes<V>; ++l)
    if (!zero[l]) value[l] = runtime::exp(t[l]);
  return value;
}

// The same in the lanes where take is true, +0.0 in the others (which reach
// the division as infinity, not as whatever they hold).
template <class V, class Mask>
GAUSSMEX_INLINE V kernel_values_of(const Pass &c, V d2, Mask take) {
  return kernel_values_of(c, take ? d2 : V{} + INFINITY);
}

inline double kernel_value_of(const Pass &c, double d2) {
  const double t = d2 / c.k;
  return t <= c.nothing_bound ? 0.0 : runtime::exp(t);
}

// Data point n's squared distances to every model point into
// c.kernel_values, negated where the pair is far, -0.0 where it is nothing
// (a zero, whose shares are zeros as those of its kernel value +0.0 are),
// the pairs that are not far listed in ascending order in c.listed, with
// the far ones that the module wants all the same (open(m, bits): of the
// far lanes in bits at model points m, m + 1, ..., those it wants, as
// bits); their count, with that of the nothing ones in nothing.
template <class V, class Open>
GAUSSMEX_INLINE int list_near(const Pass &c, int n, int D, int &nothing, Open open,
                              interrupt::Item &item) {
  constexpr int W = simd::lanes<V>;
  const int M = c.M, N = c.N;
  const double *x = c.x, *y = c.y;
  const double from = c.far_from, nothing_from = c.nothing_from;
  double *__restrict entries = c.kernel_values;
  int *__restrict listed = c.listed;
  int count = 0;
  item.in_pieces(M, D + 1LL, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    // The counts in locals of the piece, which the stores cannot change.
    int m = first, listed_count = count, none_count = 0;
    for (; end - m >= W; m += W) {
      const V d2 = squared_distances<V>(x, n, N, y, m, M, D);
      const auto far = d2 >= from, none = d2 >= nothing_from;
      const unsigned none_bits = simd::lane_bits(none), far_bits = simd::lane_bits(far) & ~none_bits;
      none_count += __builtin_popcount(none_bits);
      simd::store(entries + m, none ? -V{} : far ? V{} - d2 : d2);
      const unsigned wanted = far_bits ? open(m, far_bits) : 0u;
      listed_count += simd::append_set_lanes<W>(listed + listed_count, m,
                                                simd::false_lane_bits<V>(far) | wanted);
    }
    for (; m < end; ++m) {
      const double d2 = squared_distance(x, n, N, y, m, M, D);
      const bool far = d2 >= from, none = d2 >= nothing_from;
      none_count += none;
      entries[m] = none ? -0.0 : far ? 0.0 - d2 : d2;
      if (!far || (!none && (open(m, 1u) & 1u))) listed[listed_count++] = m;
    }
    count = listed_count;
    nothing += none_count;
  });
  return count;
}

// The kernel values of the leading model points, far or not, into
// c.kernel_values and added in ascending order from 0.0, until the sum
// reaches far_sum; the sum, and in end the model point it stopped before.
template <class V>
GAUSSMEX_INLINE double leading_sum(const Pass &c, int &end, interrupt::Item &item) {
  constexpr int W = simd::lanes<V>;
  double *__restrict values = c.kernel_values;
  double sum = 0.0;
  end = 0;
  item.in_pieces(c.M, 1, [&](int first, int last) GAUSSMEX_INLINE_LAMBDA {
    if (sum >= far_sum) return;
    int m = first;
    for (; last - m >= W && !(sum >= far_sum); m += W) {
      V d2 = simd::load<V>(values + m);
      const auto nothing = simd::words_of(d2) == runtime::subnormal::sign_bit;
      d2 = d2 < 0.0 ? V{} - d2 : d2;
      simd::store(values + m, kernel_values_of(c, d2, !nothing));
      sum = add_in_order(sum, values, m, W);
    }
    for (; m < last && !(sum >= far_sum); ++m) {
      const double e = values[m];
      const bool nothing = runtime::bits_of(e) == runtime::subnormal::sign_bit;
      values[m] = nothing ? 0.0 : kernel_value_of(c, e < 0.0 ? 0.0 - e : e);
      sum = sum + values[m];
    }
    end = m;
  });
  return sum;
}

// Data point n's kernel values where they count (see far pairs): the
// leading ones, then the listed ones (see list_near) from where the sum
// reached far_sum, with their sum over all model points in ascending order
// from 0.0, the count listed, where the leading ones end and how many pairs
// are far but not nothing; the far pairs past the leading ones keep their
// entries, negated squared distances.
template <class V, class Open>
GAUSSMEX_INLINE Values far_kernel_values(const Pass &c, int n, int D, Open open,
                                         interrupt::Item &item) {
  int nothing = 0;
  const int count = list_near<V>(c, n, D, nothing, open, item);
  int end = 0;
  double sum = leading_sum<V>(c, end, item);
  int first = 0;
  while (first < count && c.listed[first] < end) ++first;
  for (int i = first; i < count; ++i) {
    double &entry = c.kernel_values[c.listed[i]];  // a squared distance, negated if far
    entry = (entry < 0.0 ? 0.0 - entry : entry) / c.k;
  }
  const Counted near{c.kernel_values, c.listed + first};
  sum = c.replica_exp ? exponentiate_lanes<V>(near, count - first, sum, item)
                      : exponentiate_each(near, count - first, sum, item);
  return {count, sum, end, c.M - count - nothing};
}

// Sets c.far_floor for a data point with denominator s and factors a[0],
// ..., a[D - 1]: a sum of magnitude far_floor or more is left as it is by
// each share of a far pair, below far_value / |s| and |a[j]| far_value (see
// floor_of). Where zeros is false, the shares of a kernel value of +0.0 may
// not be zeros, nor those of a far pair finite, and no sum counts as large.
inline void set_far_floor(const Pass &c, double s, bool zeros, const double *a, int D) {
  c.zero_shares = zeros;
  c.far_floor = runtime::double_of(~uint64_t{0});
  if (!zeros) return;
  double floor = floor_of(far_value / std::fabs(s));
  for (int j = 0; j < D; ++j) floor = std::fmax(floor, floor_of(std::fabs(a[j]) * far_value));
  c.far_floor = floor;
}

// The least magnitude of the sums p_model and p_weighted (of a Call that
// has them) of model points m, m + 1, ..., one per lane, a NaN counting as
// infinity (a finite share leaves either as it is): each sum is large
// against a floor where this is.
template <class V, class Call>
GAUSSMEX_INLINE V least_sums(const Call &c, int m, int D) {
  using Words = simd::Words<V>;
  const uint64_t inf = runtime::bits_of(INFINITY);
  const auto magnitude = [&](V sum) GAUSSMEX_INLINE_LAMBDA {
    const Words bits = simd::words_of(sum) & ~runtime::subnormal::sign_bit;
    return bits > inf ? Words{} + inf : bits;
  };
  Words least = magnitude(simd::load<V>(c.p_model + m));
  for (int j = 0; j < D; ++j) {
    const Words bits = magnitude(simd::load<V>(c.p_weighted + m + static_cast<size_t>(j) * c.M));
    least = bits < least ? bits : least;
  }
  return reinterpret_cast<V>(least);
}

template <class Call>
GAUSSMEX_INLINE double least_sums(const Call &c, int m, int D) {
  const auto magnitude = [](double sum) {
    const uint64_t bits = runtime::bits_of(sum) & ~runtime::subnormal::sign_bit;
    return bits > runtime::bits_of(INFINITY) ? runtime::bits_of(INFINITY) : bits;
  };
  uint64_t least = magnitude(c.p_model[m]);
  for (int j = 0; j < D; ++j) {
    const uint64_t bits = magnitude(c.p_weighted[m + static_cast<size_t>(j) * c.M]);
    least = bits < least ? bits : least;
  }
  return runtime::double_of(least);
}

// Settles the far lanes of a data point's entries P at model points m, m +
// 1, ...: +0.0 where every far lane's sums are large (large(): their lanes,
// as bits), their kernel values otherwise; whether every lane of P is then
// +0.0, so that its shares are zeros, which leave every sum as it is
// (where they may not be, with zeros false, no sum is large).
template <class V, class Large>
GAUSSMEX_INLINE bool settle_far(const Pass &c, V &P, Large large) {
  constexpr unsigned all = (1u << simd::lanes<V>) - 1;
  const auto far = far_entries(P);
  const unsigned far_bits = simd::lane_bits(far);
  if (far_bits != 0) {
    if ((far_bits & ~large()) != 0) {
      P = far ? kernel_values_of(c, V{} - P, far) : P;
      return false;
    }
    P = far ? V{} : P;
  }
  return simd::lane_bits((simd::words_of(P) & ~runtime::subnormal::sign_bit) == 0) == all &&
         c.zero_shares;
}

// The same for one entry: whether it is a far pair's whose sums are large
// (large()), so that its shares need not be added; else, if far, P becomes
// its kernel value.
template <class Large>
GAUSSMEX_INLINE bool settle_far_entry(const Pass &c, double &P, Large large) {
  if (!far_entries(P)) return false;
  if (large()) return true;
  P = kernel_value_of(c, 0.0 - P);
  return false;
}

// Calls pass(D) with D a constant for points of two or three coordinates,
// the common cases, and with D as given otherwise, and returns its result:
// inlined into a flattened pass, each constant gives a copy of the pass
// compiled for that dimension, its loops over coordinates unrolled.
template <class Body>
GAUSSMEX_INLINE auto for_dimension(int D, Body pass) {
  switch (D) {
    case 2: return pass(2);
    case 3: return pass(3);
    default: return pass(D);
  }
}

// ---- the model points near a data point -----------------------------------

// Blocks of scratch from calloc, released together; each has one spare
// element, so that a count of 0 never asks calloc for zero bytes.
struct Blocks {
  void *held[16];
  int count = 0;
  bool failed = false;

  template <class T>
  T *get(size_t elements) {
    T *block = static_cast<T *>(std::calloc(elements + 1, sizeof(T)));
    if (block == nullptr) failed = true;
    held[count++] = block;
    return block;
  }
  void release() {
    for (int i = 0; i < count; ++i) std::free(held[i]);
    count = 0;
  }
};

// The model points sorted into the cells of a grid, with a copy of their
// coordinates in that order, so that those of nearby cells are read one
// vector after another; and the scratch of a data point's visit.
struct Index {
  spatial::Grid grid;
  const double *sorted;  // coordinate j of sorted point q at sorted[q + j * stride]
  size_t stride;         // M + 7: a whole vector of 8 lanes from the last point stays inside
  double reach2;         // a computed squared distance beyond it makes a pair nothing
  spatial::AscendingSet near;  // the model points a data point lists, while it visits
  double *point;               // the data point's coordinates
};

// Pairs with exponent t at or below the zero point, or below the cut-off
// (-infinity for none), are nothing. The larger of the two is the
// threshold under which every pair can be skipped; NaN when the cut-off is
// not a number, as then no pair is cut.
inline double skip_threshold(double zero_point, double log_epsilon) {
  if (std::isnan(log_epsilon)) return NAN;
  return log_epsilon > zero_point ? log_epsilon : zero_point;
}

// A squared distance beyond which the computed exponent of a pair lies below
// threshold (a pair that is nothing), rounding included: the squared
// distance is computed within (D + 2) * 2^-53 of its value (less D * 2^-1075
// where terms underflow), the division within 2^-53, so the relative
// margin 2^-20 covers any D below 2^31 and the absolute term covers the
// underflow and a threshold of 0. A computed squared distance beyond it
// makes the pair nothing as well.
inline double reach_squared(double threshold, double k, int D) {
  const double scale = -k;
  const double beyond = threshold < 0.0 ? -threshold : 0.0;
  return beyond * scale * (1.0 + 0x1p-20) +
         (static_cast<double>(D) + 4.0) * 0x1p-1070 * (1.0 + scale);
}

// Whether every model point has only numbers for coordinates: a NaN model
// point gives every data point a NaN denominator.
inline bool no_nan(const double *y, int M, int D) {
  for (size_t i = 0; i < static_cast<size_t>(M) * D; ++i)
    if (std::isnan(y[i])) return false;
  return true;
}

// Coordinates of data point n, and whether all are finite: a point with an
// infinite or NaN coordinate takes the plain pass.
inline bool gather_point(const double *x, int n, int N, int D, double *point) {
  bool finite = true;
  for (int j = 0; j < D; ++j) {
    point[j] = x[n + j * N];
    finite = finite && std::isfinite(point[j]);
  }
  return finite;
}

enum class Way { plain, indexed, no_memory };

// Builds the index of the model points for the data points when the call
// allows skipping pairs at all (finite, negative, normal kernel scale; a
// usable threshold; no NaN model point) and a grid can skip anything, unless
// the test-time override says otherwise. threshold: see skip_threshold.
inline Way build_index(Index &ix, Blocks &blocks, const Pass &c, double threshold) {
  const int N = c.N, M = c.M, D = c.D;
  if (c.use == spatial::Use::never || N == 0 || M == 0 || D == 0) return Way::plain;
  if (!(c.k < -0x1p-1000 && c.k > -INFINITY) || !(threshold < INFINITY)) return Way::plain;
  ix.reach2 = reach_squared(threshold, c.k, D);
  const double r = std::sqrt(ix.reach2) * (1.0 + 0x1p-40);
  if (!(r < INFINITY) || !no_nan(c.y, M, D)) return Way::plain;

  double *bounds = blocks.get<double>(4 * static_cast<size_t>(D));
  if (blocks.failed) return Way::no_memory;
  const spatial::Box model_box{bounds, bounds + D}, data_box{bounds + 2 * D, bounds + 3 * D};
  const spatial::Points model = spatial::rows_of(c.y, M, D);
  spatial::bounding_box(model, model_box);
  spatial::bounding_box(spatial::rows_of(c.x, N, D), data_box);
  // A model point that a data point visits through the grid costs it several
  // times what the plain pass spends on one: the grid pays only where the
  // cells near a data point make up less than a fifth of all cells
  // (measured on evenly spread points, N = 4000, M = 20000, D = 3, exp from
  // the replica: at a share of 0.47 it took 12 to 20 % longer than the plain
  // pass, at 0.24 from 16 % longer to 14 % less as the radius shrank, at
  // 0.14 22 % less, at 0.09 45 % less). Where far pairs may be left out,
  // the pass over all is cheaper still: a sixth (measured on a scanned
  // surface at a share of 0.1975, 22 % longer through the grid; in the cube
  // at 0.14, 2.9 times faster).
  const double most_share = !std::isnan(c.far_from) ? 1.0 / 6 : 1.0 / 5;
  const bool worth = spatial::plan(ix.grid, D, model_box, data_box, r, M) &&
                     spatial::neighbourhood_share(ix.grid) < most_share;
  if (!worth && c.use != spatial::Use::always) return Way::plain;

  ix.grid.cell_start = blocks.get<int>(spatial::scratch_cells(M));
  ix.grid.order = blocks.get<int>(M);
  ix.stride = static_cast<size_t>(M) + 7;
  double *sorted = blocks.get<double>(ix.stride * D);
  ix.near.words = blocks.get<uint64_t>(spatial::AscendingSet::words_for(M));
  ix.near.summary = blocks.get<uint64_t>(spatial::AscendingSet::summary_for(M));
  ix.point = blocks.get<double>(D);
  if (blocks.failed) return Way::no_memory;

  spatial::fill(ix.grid, model, [](int) { return false; });
  const int placed = ix.grid.cell_start[ix.grid.total];
  for (int j = 0; j < D; ++j)
    for (int q = 0; q < placed; ++q)
      sorted[q + static_cast<size_t>(j) * ix.stride] = c.y[ix.grid.order[q] + static_cast<size_t>(j) * M];
  ix.sorted = sorted;
  return Way::indexed;
}

// How many model points the grid offers data point ix.point: a visit that
// offers most of them is cheaper as a plain pass.
inline int near_count(const Index &ix, const int *cell) {
  int count = 0;
  spatial::near_runs(ix.grid, cell, cell, [&](int first, int end) { count += end - first; });
  return count;
}

// Whether the plain pass over all M model points is the cheaper way for a
// data point that the grid offers `offered` of them.
inline bool visit_all(int offered, int M, spatial::Use use) {
  return use != spatial::Use::always && offered > M / 2 + M / 8;
}

// listed_exponents for the data point ix.point against the model points the
// grid offers it: the listed ones, in ascending order, have their exponent
// in c.kernel_values[m]; every other model point's kernel value is nothing.
// Entries that are not listed are left as they were.
template <class V>
GAUSSMEX_INLINE int near_exponents(const Pass &c, const int *cell, int D, interrupt::Item &item) {
  constexpr int W = simd::lanes<V>;
  Index &ix = *c.index;
  const double *point = ix.point;
  const double k = c.k, bound = c.nothing_bound;
  // Each run of the cells in pieces, relative to its start.
  spatial::near_runs(ix.grid, cell, cell, [&](int run_start, int run_end) GAUSSMEX_INLINE_LAMBDA {
    item.in_pieces(run_end - run_start, D + 1LL, [&](int piece_start, int piece_end) GAUSSMEX_INLINE_LAMBDA {
      const int end = run_start + piece_end;
      for (int q = run_start + piece_start; q < end; q += W) {
        V d2 = {};
#pragma GCC unroll 4
        for (int j = 0; j < D; ++j) {
          const V delta = point[j] - simd::load<V>(ix.sorted + q + static_cast<size_t>(j) * ix.stride);
          d2 = d2 + delta * delta;
        }
        // Most of what the cells offer lies beyond the reach: no division.
        unsigned kept = simd::lane_bits(d2 <= ix.reach2);
        if (end - q < W) kept &= (1u << (end - q)) - 1;  // lanes past the run
        if (kept == 0) continue;
        const V t = d2 / k;
        kept &= simd::false_lane_bits<V>(t <= bound);
        for (; kept != 0; kept &= kept - 1) {
          const int lane = __builtin_ctz(kept);
          const int m = ix.grid.order[q + lane];
          c.kernel_values[m] = t[lane];
          ix.near.insert(m);
        }
      }
    });
  });
  int count = 0;
  ix.near.drain(c.M, [&](int m) { c.listed[count++] = m; });
  return count;
}

// The listed model points near data point n, as near_exponents gives them,
// with the point's coordinates in c.index->point; -1 where the data point
// takes the plain pass instead: a coordinate that is not finite, or a grid
// that offers it most of the model points anyway.
template <class V>
GAUSSMEX_INLINE int near_listed(const Pass &c, int n, int D, interrupt::Item &item) {
  Index &ix = *c.index;
  if (!gather_point(c.x, n, c.N, D, ix.point)) return -1;
  int cell[spatial::max_axes];
  spatial::cells_of_query(ix.grid, ix.point, cell);
  if (visit_all(near_count(ix, cell), c.M, c.use)) return -1;
  return near_exponents<V>(c, cell, D, item);
}

// The kernel values of data point n against the model points near it (see
// near_listed and Values); a count of -1 where it takes the plain pass.
template <class V>
GAUSSMEX_INLINE Values near_kernel_values(const Pass &c, int n, int D, interrupt::Item &item) {
  const int count = near_listed<V>(c, n, D, item);
  if (count < 0) return {-1, 0.0};
  return {count, exponentiate<V>(c, count, item)};
}

// ---- the pass over the data points ------------------------------------------

// Every module's pass: the data points in ascending order, each through
// Point::near (against the model points near it, when there is an index),
// or else through Point::all (against all model points); with a copy for
// each common dimension. Each data point is an item of its pairs times
// coordinates for the interrupt checks, and looks within where it has more
// than their share (interrupt::Item). False when an interrupt stopped it.
// The widest instruction set the passes are built for.
constexpr simd::Path widest_path = simd::Path::avx512;

template <class Point>
struct DataPass {
  static constexpr simd::Path widest = widest_path;
  template <class V>
  static GAUSSMEX_INLINE bool run(const typename Point::Call *call) {
    const typename Point::Call &c = *call;
    interrupt::Checks &checks = *c.checks;
    const long long steps = static_cast<long long>(c.M) * (c.D + 1LL);
    return for_dimension(c.D, [&](int D) GAUSSMEX_INLINE_LAMBDA {
      for (int n = 0; n < c.N; ++n) {
        if (checks.interrupted(steps)) return false;
        interrupt::Item item(checks);
        if (c.index == nullptr || !Point::template near<V>(c, n, D, item))
          Point::template all<V>(c, n, D, item);
      }
      return !checks.stopped();
    });
  }
};

// Point's pass over the data points of c, with the index of the model
// points where the module may skip pairs (may_skip, and threshold: see
// skip_threshold), else the plain way. blocks holds the call's scratch so
// far; the index's is added to it.
template <class Point>
entry::Outcome run_pass(typename Point::Call &c, Blocks &blocks, bool may_skip,
                        double threshold) {
  if (blocks.failed) return entry::Outcome::no_memory;
  c.nothing_bound = nothing_bound(c.zero_point, c.log_epsilon, runtime::denormals_are_zero());
  if (c.far_pairs && may_skip && c.soft_subnormals) {
    c.far_from = squared_distance_from(c.k, far_exponent);
    // Nothing pairs are far ones (never listed), or are not told apart.
    const double nothing_from = squared_distance_from(c.k, c.nothing_bound);
    c.nothing_from = nothing_from >= c.far_from ? nothing_from : NAN;
  }
  Index index;
  const Way way = may_skip ? build_index(index, blocks, c, threshold) : Way::plain;
  if (way == Way::no_memory) return entry::Outcome::no_memory;
  interrupt::Checks checks;
  c.index = way == Way::indexed ? &index : nullptr;
  c.checks = &checks;
  const bool finished = simd::dispatch<DataPass<Point>>(c.path, &c);
  c.index = nullptr;
  c.checks = nullptr;
  return finished ? entry::Outcome::done : entry::Outcome::interrupted;
}

// The pass's inputs, what the call may skip, what it computes with, and the
// scratch every module takes: a data point's kernel values and its list of
// model points, from blocks. k and u are for the module to set. Outside the
// default floating-point environment no pair is skipped, not even one whose
// value is known to be zero: there a zero can count (see skipping.md).
inline Pass start_pass(const double *x, const double *y, int N, int M, int D,
                       const simd::CallChoice &choice, Blocks &blocks) {
  const bool default_env = runtime::default_float_env();
  return Pass{x, y, N, M, D, 0.0, 0.0, runtime::exp_zero_point_in(default_env), -INFINITY, NAN,
              blocks.get<double>(M), blocks.get<int>(M), nullptr,
              spatial::chosen_use(default_env), choice.path, choice.replica_exp(), default_env,
              false, 0x1p-1074, blocks.get<double>(static_cast<size_t>(D) + 1), nullptr,
              false, 1, NAN, NAN, false, 16, 0, false, NAN};
}

}  // namespace posterior

#endif
