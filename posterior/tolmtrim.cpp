// tolmtrim: the posterior sums of tolmpost with small kernel values cut: a
// pair whose exponent lies below log(epsilon) counts as zero and costs no
// exponential. A zero outlier weight is replaced by 1e-8.
//
//   [p_model, p_data, p_weighted, objective] = tolmtrim(X, Y, sigma2, w, epsilon)
#include <cstdlib>

#include "../host/entry.h"
#include "posterior.h"

namespace {

const char *const function = "tolmtrim";
enum { IN_X, IN_Y, IN_SIGMA2, IN_W, IN_EPSILON, IN_COUNT };
enum { OUT_P_MODEL, OUT_P_DATA, OUT_P_WEIGHTED, OUT_OBJECTIVE, OUT_COUNT };

using simd::lanes;
using simd::load;
using simd::store;

// exponents[m] = d2(n, m) / k for every model point m, or 0.0 where the pair
// is cut (log_epsilon > exponent, false for equality and NaN). The model
// points not cut are listed in ascending order in uncut; returns their count.
// Both are scratch of their own, never the points.
template <class V>
GAUSSMEX_INLINE int trimmed_exponents(const double *x, int n, int N,
                                      const double *y, int M, int D, double k,
                                      double log_epsilon, double *__restrict exponents,
                                      int *__restrict uncut) {
  int count = 0;
  int m = 0;
  for (; m + lanes<V> <= M; m += lanes<V>) {
    const V t = posterior::squared_distances<V>(x, n, N, y, m, M, D) / k;
    const auto cut = log_epsilon > t;
    store(exponents + m, cut ? V{} : t);
    const unsigned kept = simd::false_lane_bits<V>(cut);
    count += simd::append_set_lanes<lanes<V>>(uncut + count, m, kept);
  }
  for (; m < M; ++m) {
    const double t = posterior::squared_distance(x, n, N, y, m, M, D) / k;
    const bool is_cut = log_epsilon > t;
    exponents[m] = is_cut ? 0.0 : t;
    if (!is_cut) uncut[count++] = m;
  }
  return count;
}

// The kernel values of the uncut pairs, in place of their exponents, and
// their sum in ascending order of m from 0.0.
double exponentiate_and_sum_uncut(double *kernel_values, const int *uncut, int count) {
  double s = 0.0;
  for (int i = 0; i < count; ++i) {
    const int m = uncut[i];
    kernel_values[m] = std::exp(kernel_values[m]);
    s = s + kernel_values[m];
  }
  return s;
}

// For model point m, unless its kernel value is zero (cut or underflowed):
// p_model[m] += kernel_values[m] / s, then p_weighted(m, j) +=
// scaled_point[j] * kernel_values[m], j in ascending order.
GAUSSMEX_INLINE void accumulate_one(const double *kernel_values, double s,
                                    const double *scaled_point, double *p_model,
                                    double *p_weighted, int m, int M, int D) {
  if (kernel_values[m] == 0.0) return;
  p_model[m] = p_model[m] + kernel_values[m] / s;
  for (int j = 0; j < D; ++j)
    p_weighted[m + j * M] = p_weighted[m + j * M] + scaled_point[j] * kernel_values[m];
}

// accumulate_one for all model points, one per lane, the zero ones left as
// they were: the way when few pairs are cut.
template <class V>
GAUSSMEX_INLINE void accumulate_all(const double *kernel_values, double s,
                                    const double *scaled_point, double *p_model,
                                    double *p_weighted, int M, int D) {
  int m = 0;
  for (; m + lanes<V> <= M; m += lanes<V>) {
    const V P = load<V>(kernel_values + m);
    const auto kept = P != 0.0;  // true for NaN, as in the plain loop
    const V model = load<V>(p_model + m);
    store(p_model + m, kept ? model + P / s : model);
    for (int j = 0; j < D; ++j) {
      double *weighted = p_weighted + m + j * M;
      const V before = load<V>(weighted);
      store(weighted, kept ? before + scaled_point[j] * P : before);
    }
  }
  for (; m < M; ++m)
    accumulate_one(kernel_values, s, scaled_point, p_model, p_weighted, m, M, D);
}

// accumulate_one for the listed uncut model points only: the way when most
// pairs are cut.
void accumulate_uncut(const double *kernel_values, double s, const double *scaled_point,
                      double *p_model, double *p_weighted, int M, int D,
                      const int *uncut, int count) {
  for (int i = 0; i < count; ++i)
    accumulate_one(kernel_values, s, scaled_point, p_model, p_weighted, uncut[i], M, D);
}

// One data point: its denominator, p_data[n], its share of p_model and
// p_weighted, and its term of the objective. scaled_point[j] holds
// x(n, j) / s, the value the plain loop forms where it uses it.
template <class V>
GAUSSMEX_INLINE void data_point(const double *x, int n, int N, const double *y,
                                int M, int D, double k, double log_epsilon,
                                double u, double *p_model, double *p_data,
                                double *p_weighted, double *objective,
                                double *kernel_values, double *scaled_point,
                                int *uncut) {
  const int count =
      trimmed_exponents<V>(x, n, N, y, M, D, k, log_epsilon, kernel_values, uncut);
  double s = exponentiate_and_sum_uncut(kernel_values, uncut, count);
  s = s + u;
  p_data[n] = 1.0 - u / s;
  for (int j = 0; j < D; ++j) scaled_point[j] = x[n + j * N] / s;
  // Scalar work per uncut pair against vector work per model point: the
  // list pays once fewer than a quarter of the pairs remain.
  if (4 * count < M)
    accumulate_uncut(kernel_values, s, scaled_point, p_model, p_weighted, M, D, uncut, count);
  else
    accumulate_all<V>(kernel_values, s, scaled_point, p_model, p_weighted, M, D);
  *objective = *objective - std::log(s);
}

// The pass over all data points, with a copy for each common dimension.
struct DataPass {
  template <class V>
  static GAUSSMEX_INLINE void run(const double *x, const double *y, double k,
                                  double log_epsilon, double u, double *p_model,
                                  double *p_data, double *p_weighted, double *objective,
                                  int N, int M, int D, double *kernel_values,
                                  double *scaled_point, int *uncut) {
    posterior::for_dimension(D, [&](int D) {
      for (int n = 0; n < N; ++n)
        data_point<V>(x, n, N, y, M, D, k, log_epsilon, u, p_model, p_data, p_weighted,
                      objective, kernel_values, scaled_point, uncut);
    });
  }
};

// As tolmpost's pass, with cut pairs held as exact zeros in kernel_values;
// they, and values that underflowed to zero, skip the accumulations.
// Returns false when its scratch cannot be obtained.
bool tolm_comp(const double *x, const double *y, const double *sigma2,
               const double *w, double *p_model, double *p_data,
               double *p_weighted, double *objective, int N, int M, int D,
               const double *epsilon) {
  // One spare element each, so that M = 0 or D = 0 never asks calloc for
  // zero bytes, which it may answer with a null pointer.
  double *kernel_values = static_cast<double *>(std::calloc(static_cast<size_t>(M) + 1, sizeof(double)));
  double *scaled_point = static_cast<double *>(std::calloc(static_cast<size_t>(D) + 1, sizeof(double)));
  int *uncut = static_cast<int *>(std::calloc(static_cast<size_t>(M) + 1, sizeof(int)));
  if (kernel_values == nullptr || scaled_point == nullptr || uncut == nullptr) {
    std::free(kernel_values);
    std::free(scaled_point);
    std::free(uncut);
    return false;
  }

  const double k = -2.0 * *sigma2;
  const double log_epsilon = std::log(*epsilon);
  // Both +0.0 and -0.0 compare equal to 0.0; a NaN weight stays NaN.
  const double effective_w = *w == 0.0 ? 1e-8 : *w;
  const double u = posterior::outlier_term(k, effective_w, N, M, D);

  simd::dispatch<DataPass>(x, y, k, log_epsilon, u, p_model, p_data, p_weighted, objective,
                           N, M, D, kernel_values, scaled_point, uncut);
  *objective = *objective + (std::log(*sigma2) * (N * D)) * 0.5;

  std::free(kernel_values);
  std::free(scaled_point);
  std::free(uncut);
  return true;
}

}  // namespace

GAUSSMEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                 const mxArray *prhs[]) {
  // Inputs.
  const entry::PointSets sets = entry::read_point_sets(
      function, nrhs, prhs, IN_COUNT,
      "Usage: [p_model, p_data, p_weighted, objective] = tolmtrim(X, Y, sigma2, w, epsilon)");
  const int N = sets.N, M = sets.M, D = sets.D;

  // Outputs, zero-filled by the host: the kernel accumulates into them.
  mxArray *outputs[OUT_COUNT] = {
      host::create_matrix(M, 1), host::create_matrix(N, 1),
      host::create_matrix(M, D), host::create_matrix(1, 1)};

  if (!tolm_comp(mxGetPr(prhs[IN_X]), mxGetPr(prhs[IN_Y]),
                 mxGetPr(prhs[IN_SIGMA2]), mxGetPr(prhs[IN_W]),
                 mxGetPr(outputs[OUT_P_MODEL]), mxGetPr(outputs[OUT_P_DATA]),
                 mxGetPr(outputs[OUT_P_WEIGHTED]),
                 mxGetPr(outputs[OUT_OBJECTIVE]), N, M, D,
                 mxGetPr(prhs[IN_EPSILON])))
    entry::fail_memory(function);

  entry::deliver(nlhs, plhs, outputs, OUT_COUNT);
}
