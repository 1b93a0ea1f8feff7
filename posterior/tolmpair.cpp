// tolmpair: for every model point, the one-based index of the data point
// with the largest posterior for that model point's component. The kernel
// scale adds 0.001 to the variance; a zero outlier term becomes 1e-10.
//
//   match = tolmpair(X, Y, sigma2, w)
#include "../host/entry.h"
#include "../host/report.h"
#include "posterior.h"

namespace {

const char *const function = "tolmpair";
enum { IN_X, IN_Y, IN_SIGMA2, IN_W, IN_COUNT };
enum { OUT_MATCH, OUT_COUNT };

using simd::lanes;
using simd::load;
using simd::store;

// Most posteriors of a data point lie well below the best so far, and are
// screened out without the division. With r = 1 / s, P r < (1 - 2^-10) b
// puts P / s below b, so its posterior, rounded, does not beat b: each of
// the three operations is off by less than 2^-52 of its result in any
// rounding mode, while their operands and results are normal. To keep them
// so, P is raised to at least 2^-1020 max(1, s) (which only raises the
// bound on P / s), b is taken as 0 (screening nothing out) unless at least
// 2^-1000 and finite, and r is NaN (the same) unless 2^-1000 <= s <= 2^1000.
// A NaN P or b fails the screen and goes to the division.
struct Screen {
  double reciprocal, least_value;
  explicit Screen(double s)
      : reciprocal(s >= 0x1p-1000 && s <= 0x1p1000 ? 1.0 / s : NAN),
        least_value(0x1p-1020 * std::fmax(1.0, s)) {}
};

// What the pass over the data points reads, writes and works in.
struct Call : posterior::Pass {
  double *match;
  double *best_posterior;
  // Whether the unlisted model points of a data point after the first can
  // be left alone: with a positive finite outlier term every denominator is
  // positive and finite, or NaN, so their posterior, +0.0 or NaN, never
  // beats a best posterior (all >= +0.0 or NaN).
  bool only_listed;
  Screen outlier_screen;  // the screen with the outlier term for denominator
};

// The first data point's posteriors are the best so far, unconditionally.
template <class V>
GAUSSMEX_INLINE void start_best(const Call &c, double s, interrupt::Item &item) {
  item.in_pieces(c.M, 1, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    int m = first;
    for (; end - m >= lanes<V>; m += lanes<V>) {
      store(c.best_posterior + m, posterior::quotient(c, load<V>(c.kernel_values + m), s));
      store(c.match + m, V{} + 1.0);
    }
    for (; m < end; ++m) {
      c.best_posterior[m] = posterior::quotient(c, c.kernel_values[m], s);
      c.match[m] = 1;
    }
  });
}

// Best posteriors so far that no tiny kernel value's posterior can beat
// (see posterior::set_tiny): at least floors[0], or a NaN of either sign,
// which nothing beats. Unsigned comparisons of the bits: a negative best
// posterior's are above those of every positive double but the NaN.
constexpr uint64_t negative_nan_bits = 0xfff0000000000001;

inline bool unbeatable(const Call &c, double best) {
  const uint64_t bits = runtime::bits_of(best) - runtime::bits_of(c.floors[0]);
  return bits < runtime::subnormal::sign_bit - runtime::bits_of(c.floors[0]) ||
         runtime::bits_of(best) >= negative_nan_bits;
}

// The model points m, m + 1, ... whose best posterior is unbeatable, as bits.
template <class V>
GAUSSMEX_INLINE unsigned unbeatable_lanes(const Call &c, int m) {
  const simd::Words<V> bits = simd::words_of(load<V>(c.best_posterior + m));
  const uint64_t floor = runtime::bits_of(c.floors[0]);
  return simd::lane_bits(bits - floor < runtime::subnormal::sign_bit - floor) |
         simd::lane_bits(bits >= negative_nan_bits);
}

// Whether the posterior of kernel value P cannot beat best (of each lane).
template <class T>
GAUSSMEX_INLINE auto beneath(const Screen &screen, T P, T best) {
  constexpr uint64_t least_best = 0x3170000000000000;  // 2^-1000
  constexpr uint64_t infinity = 0x7ff0000000000000;
  using simd::words_of;
  const T raised = words_of(P) < words_of(screen.least_value) ? T{} + screen.least_value : P;
  const T kept = words_of(best) - least_best < infinity - least_best ? best : T{};
  return raised * screen.reciprocal < kept * 0x1.ff8p-1;
}

// Data point index takes model point m where its posterior is larger than
// the best so far; a tiny kernel value against an unbeatable best is not
// divided, nor one screened out.
GAUSSMEX_INLINE void keep_if_better(const Call &c, const Screen &screen, int m, double s,
                                    double index) {
  const double P = c.kernel_values[m];
  if (beneath(screen, P, c.best_posterior[m])) return;
  if (posterior::tiny(c, P) && unbeatable(c, c.best_posterior[m])) return;
  const double q = posterior::quotient(c, P, s);
  if (q > c.best_posterior[m]) {
    c.best_posterior[m] = q;
    c.match[m] = index;
  }
}

// A later data point takes model point m when its posterior is strictly
// larger (never when either is NaN), so ties keep the earlier point. Tiny
// kernel values against unbeatable best posteriors are taken as +0.0,
// whose posterior does not beat them either.
template <class V>
GAUSSMEX_INLINE void keep_best(const Call &c, double s, int n, interrupt::Item &item) {
  const double index = n + 1;
  const Screen screen(s);
  item.in_pieces(c.M, 1, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    int m = first;
    for (; end - m >= lanes<V>; m += lanes<V>) {
      V P = load<V>(c.kernel_values + m);
      const V best = load<V>(c.best_posterior + m);
      if (simd::false_lane_bits<V>(beneath(screen, P, best)) == 0) continue;
      const bool may_be_subnormal = posterior::drop_negligible(
          c, P, [&]() GAUSSMEX_INLINE_LAMBDA { return unbeatable_lanes<V>(c, m); });
      const V q = posterior::quotient(may_be_subnormal && posterior::soft(c, P), P, s);
      const auto larger = q > best;
      store(c.best_posterior + m, larger ? q : best);
      const V matched = load<V>(c.match + m);
      store(c.match + m, larger ? V{} + index : matched);
    }
    for (; m < end; ++m) keep_if_better(c, screen, m, s, index);
  });
}

// Data point n > 0 takes the listed model points whose posterior is larger.
GAUSSMEX_INLINE void keep_best_listed(const Call &c, double s, int n, int count,
                                      interrupt::Item &item) {
  const double index = n + 1;
  const Screen screen(s);
  item.in_pieces(count, 1, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    for (int i = first; i < end; ++i) keep_if_better(c, screen, c.listed[i], s, index);
  });
}

// A data point's posteriors, kept where they beat the best so far.
struct DataPoint {
  using Call = ::Call;

  // Against all model points. The first data point sets every model
  // point's best posterior. One that leaves far pairs out lists those it
  // cannot screen out before its denominator is known: their posteriors
  // are below far_value / u (its denominator is u or more), which beats
  // no best posterior that the screen with u in place of it keeps.
  template <class V>
  static GAUSSMEX_INLINE void all(const Call &c, int n, int D, interrupt::Item &item) {
    const bool far = n > 0 && posterior::looks_for_far(c, n);
    // Of the far pairs at model points m, ... in bits, those to list (bits
    // 1: model point m alone, as the tails ask).
    const auto open = [&](int m, unsigned bits) GAUSSMEX_INLINE_LAMBDA {
      if (bits == 1u) return beneath(c.outlier_screen, posterior::far_value, c.best_posterior[m]) ? 0u : 1u;
      return simd::false_lane_bits<V>(
                 beneath(c.outlier_screen, V{} + posterior::far_value, load<V>(c.best_posterior + m))) &
             bits;
    };
    const posterior::Values values = far ? posterior::far_kernel_values<V>(c, n, D, open, item)
                                         : posterior::kernel_values<V>(c, n, D, item);
    if (far) posterior::found_far(c, n, posterior::few_near(c, values.count));
    const double s = values.sum + c.u;
    posterior::set_tiny(c, s, nullptr, 0);
    // The list pays, scalar, once fewer than a quarter of the model points
    // are on it; the vector pass over all is exact too, as the others'
    // kernel values are +0.0.
    if (n == 0)
      start_best<V>(c, s, item);
    else if (far || (c.only_listed && posterior::few(values.count, c.M)))
      keep_best_listed(c, s, n, values.count, item);
    else
      keep_best<V>(c, s, n, item);
  }

  // Against the model points near data point n > 0 only; false, with
  // nothing written, where the data point takes the plain pass (see
  // posterior::near_listed).
  template <class V>
  static GAUSSMEX_INLINE bool near(const Call &c, int n, int D, interrupt::Item &item) {
    if (n == 0) return false;
    const posterior::Values values = posterior::near_kernel_values<V>(c, n, D, item);
    if (values.count < 0) return false;
    const double s = values.sum + c.u;
    posterior::set_tiny(c, s, nullptr, 0);
    keep_best_listed(c, s, n, values.count, item);
    return true;
  }
};

// One pass over the data points keeping, per model point, the largest
// posterior so far; ties and NaN keep the earlier data point.
entry::Outcome tolm_comp(const double *x, const double *y, const double *sigma2,
                         const double *w, double *match, int N, int M, int D,
                         const simd::CallChoice &choice) {
  // Without model points nothing happens for a data point, so none is
  // visited, however many there are.
  const int visited = M == 0 ? 0 : N;
  posterior::Blocks blocks;
  Call c{posterior::start_pass(x, y, visited, M, D, choice, blocks), match, blocks.get<double>(M), false,
         Screen(NAN)};
  c.k = (*sigma2 + 0.001) * (-2.0);
  c.u = posterior::outlier_term(c.k, *w, N, M, D);
  if (c.u == 0.0) c.u = 1e-10;
  c.only_listed = c.u > 0.0 && c.u < INFINITY;
  c.outlier_screen = Screen(c.u);
  c.far_pairs = true;
  c.near_part = 4;
  const entry::Outcome outcome =
      posterior::run_pass<DataPoint>(c, blocks, c.only_listed, c.zero_point);
  blocks.release();
  return outcome;
}

}  // namespace

GAUSSMEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                 const mxArray *prhs[]) {
  // Inputs.
  const entry::PointSets sets = entry::read_point_sets(
      function, nrhs, prhs, IN_COUNT, "Usage: match = tolmpair(X, Y, sigma2, w)");
  const simd::CallChoice choice = simd::choose_for_call(posterior::widest_path);
  entry::report(function, choice);

  // Output: all zeros stays the answer when there are no data points.
  mxArray *outputs[OUT_COUNT] = {host::create_matrix(sets.M, 1)};

  entry::finish(function,
                tolm_comp(mxGetPr(prhs[IN_X]), mxGetPr(prhs[IN_Y]), mxGetPr(prhs[IN_SIGMA2]),
                          mxGetPr(prhs[IN_W]), mxGetPr(outputs[OUT_MATCH]), sets.N, sets.M,
                          sets.D, choice),
                nlhs, plhs, outputs, OUT_COUNT);
}
