// tolmtrim: the posterior sums of tolmpost with small kernel values cut: a
// pair whose exponent lies below log(epsilon) counts as zero and costs no
// exponential. A zero outlier weight is replaced by 1e-8.
//
//   [p_model, p_data, p_weighted, objective] = tolmtrim(X, Y, sigma2, w, epsilon)
#include "../host/entry.h"
#include "../host/report.h"
#include "posterior.h"

namespace {

const char *const function = "tolmtrim";
enum { IN_X, IN_Y, IN_SIGMA2, IN_W, IN_EPSILON, IN_COUNT };
enum { OUT_P_MODEL, OUT_P_DATA, OUT_P_WEIGHTED, OUT_OBJECTIVE, OUT_COUNT };

using simd::lanes;
using simd::load;
using simd::store;

// What the pass over the data points reads, writes and works in. Its list
// holds a data point's model points neither cut nor known to be +0.0.
struct Call : posterior::Pass {
  double *p_model, *p_data, *p_weighted, *objective;
  double *scaled_point;
};

// For model point m, unless its kernel value is zero (cut or underflowed):
// p_model[m] += kernel_values[m] / s, then p_weighted(m, j) +=
// scaled_point[j] * kernel_values[m], j in ascending order.
GAUSSMEX_INLINE void accumulate_one(const Call &c, double s, int m, int D) {
  const double P = c.kernel_values[m];
  if (P == 0.0 || posterior::negligible(c, P, m, D)) return;
  const bool soft = posterior::soft(c, P);
  c.p_model[m] = c.p_model[m] + posterior::quotient(soft, P, s);
  for (int j = 0; j < D; ++j)
    c.p_weighted[m + j * c.M] =
        c.p_weighted[m + j * c.M] + posterior::product(soft, c.scaled_point[j], P);
}

// accumulate_one for all model points, one per lane, the zero ones left as
// they were (and those whose shares cannot change their sums, see
// posterior::drop_negligible): the way when few pairs are cut.
template <class V>
GAUSSMEX_INLINE void accumulate_all(const Call &c, double s, int D, interrupt::Item &item) {
  const int M = c.M;
  item.in_pieces(M, D + 1LL, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    int m = first;
    for (; end - m >= lanes<V>; m += lanes<V>) {
      V P = load<V>(c.kernel_values + m);
      const bool may_be_subnormal = posterior::drop_negligible_shares(c, P, m, D);
      const auto kept = P != 0.0;  // true for NaN, as in the plain loop
      const bool soft = may_be_subnormal && posterior::soft(c, P);
      const V model = load<V>(c.p_model + m);
      store(c.p_model + m, kept ? model + posterior::quotient(soft, P, s) : model);
      for (int j = 0; j < D; ++j) {
        double *weighted = c.p_weighted + m + j * M;
        const V before = load<V>(weighted);
        store(weighted, kept ? before + posterior::product(soft, c.scaled_point[j], P) : before);
      }
    }
    for (; m < end; ++m) accumulate_one(c, s, m, D);
  });
}

// The shares of a data point whose listed model points hold its kernel
// values (the others' are zero: cut or +0.0): p_data[n], p_model and
// p_weighted, and its term of the objective. x(n, j) / s goes to
// scaled_point, the value the plain loop forms where it uses it.
template <class V>
GAUSSMEX_INLINE void add_point(const Call &c, int n, posterior::Values values, bool all_known,
                               int D, interrupt::Item &item) {
  const int count = values.count;
  const double s = values.sum + c.u;
  c.p_data[n] = 1.0 - c.u / s;
  for (int j = 0; j < D; ++j) c.scaled_point[j] = c.x[n + j * c.N] / s;
  posterior::set_tiny(c, s, c.scaled_point, D);
  // Scalar work per listed pair against vector work per model point: the
  // list pays once fewer than a quarter of the pairs remain.
  if (!all_known || posterior::few(count, c.M)) {
    item.in_pieces(count, D + 1LL, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
      for (int i = first; i < end; ++i) accumulate_one(c, s, c.listed[i], D);
    });
  } else {
    accumulate_all<V>(c, s, D, item);
  }
  *c.objective = *c.objective - std::log(s);
}

// A data point's shares, with cut pairs held as exact zeros in
// kernel_values; they, and values that underflowed to zero, skip the
// accumulations.
struct DataPoint {
  using Call = ::Call;

  // Against all model points.
  template <class V>
  static GAUSSMEX_INLINE void all(const Call &c, int n, int D, interrupt::Item &item) {
    add_point<V>(c, n, posterior::kernel_values<V>(c, n, D, item), true, D, item);
  }

  // Against the model points near the data point only; false, with nothing
  // written, where the data point takes the plain pass (see
  // posterior::near_listed). A skipped pair is cut or has kernel value +0.0,
  // which the plain loop leaves out of every accumulation whatever the
  // denominator.
  template <class V>
  static GAUSSMEX_INLINE bool near(const Call &c, int n, int D, interrupt::Item &item) {
    const posterior::Values values = posterior::near_kernel_values<V>(c, n, D, item);
    if (values.count < 0) return false;
    add_point<V>(c, n, values, false, D, item);
    return true;
  }
};

// As tolmpost's pass, with cut pairs counting as zero.
entry::Outcome tolm_comp(const double *x, const double *y, const double *sigma2,
                         const double *w, double *p_model, double *p_data, double *p_weighted,
                         double *objective, int N, int M, int D, const double *epsilon,
                         const simd::CallChoice &choice) {
  posterior::Blocks blocks;
  Call c{posterior::start_pass(x, y, N, M, D, choice, blocks), p_model, p_data, p_weighted, objective,
         blocks.get<double>(D)};
  c.k = -2.0 * *sigma2;
  c.log_epsilon = std::log(*epsilon);
  // Both +0.0 and -0.0 compare equal to 0.0; a NaN weight stays NaN.
  const double effective_w = *w == 0.0 ? 1e-8 : *w;
  c.u = posterior::outlier_term(c.k, effective_w, N, M, D);
  const entry::Outcome outcome = posterior::run_pass<DataPoint>(
      c, blocks, true, posterior::skip_threshold(c.zero_point, c.log_epsilon));
  if (outcome == entry::Outcome::done)
    *objective = *objective + (std::log(*sigma2) * (N * D)) * 0.5;
  blocks.release();
  return outcome;
}

}  // namespace

GAUSSMEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                 const mxArray *prhs[]) {
  // Inputs.
  const entry::PointSets sets = entry::read_point_sets(
      function, nrhs, prhs, IN_COUNT,
      "Usage: [p_model, p_data, p_weighted, objective] = tolmtrim(X, Y, sigma2, w, epsilon)");
  const int N = sets.N, M = sets.M, D = sets.D;
  const simd::CallChoice choice = simd::choose_for_call(posterior::widest_path);
  entry::report(function, choice);

  // Outputs, zero-filled by the host: the kernel accumulates into them.
  mxArray *outputs[OUT_COUNT] = {
      host::create_matrix(M, 1), host::create_matrix(N, 1),
      host::create_matrix(M, D), host::create_matrix(1, 1)};

  entry::finish(function,
                tolm_comp(mxGetPr(prhs[IN_X]), mxGetPr(prhs[IN_Y]), mxGetPr(prhs[IN_SIGMA2]),
                          mxGetPr(prhs[IN_W]), mxGetPr(outputs[OUT_P_MODEL]),
                          mxGetPr(outputs[OUT_P_DATA]), mxGetPr(outputs[OUT_P_WEIGHTED]),
                          mxGetPr(outputs[OUT_OBJECTIVE]), N, M, D, mxGetPr(prhs[IN_EPSILON]),
                          choice),
                nlhs, plhs, outputs, OUT_COUNT);
}
