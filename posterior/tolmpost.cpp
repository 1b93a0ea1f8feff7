// tolmpost: the exact posterior sums of one expectation step of a Gaussian
// mixture with M isotropic components centred on Y and a uniform outlier
// component, against the data points X, without forming the N x M posterior.
//
//   [p_model, p_data, p_weighted, objective] = tolmpost(X, Y, sigma2, w)
#include <cstdlib>

#include "../host/entry.h"
#include "posterior.h"

namespace {

const char *const function = "tolmpost";
enum { IN_X, IN_Y, IN_SIGMA2, IN_W, IN_COUNT };
enum { OUT_P_MODEL, OUT_P_DATA, OUT_P_WEIGHTED, OUT_OBJECTIVE, OUT_COUNT };

using simd::lanes;
using simd::load;
using simd::store;

// p_model[m] += kernel_values[m] / s, then p_weighted(m, j) +=
// scaled_point[j] * kernel_values[m] for j in ascending order: one model
// point per lane, each element's operations those of the plain loop.
template <class V>
GAUSSMEX_INLINE void accumulate(const double *kernel_values, double s,
                                const double *scaled_point, double *p_model,
                                double *p_weighted, int M, int D) {
  int m = 0;
  for (; m + lanes<V> <= M; m += lanes<V>) {
    const V P = load<V>(kernel_values + m);
    store(p_model + m, load<V>(p_model + m) + P / s);
    for (int j = 0; j < D; ++j) {
      double *weighted = p_weighted + m + j * M;
      store(weighted, load<V>(weighted) + scaled_point[j] * P);
    }
  }
  for (; m < M; ++m) {
    p_model[m] = p_model[m] + kernel_values[m] / s;
    for (int j = 0; j < D; ++j)
      p_weighted[m + j * M] = p_weighted[m + j * M] + scaled_point[j] * kernel_values[m];
  }
}

// One data point: its denominator, p_data[n], its share of p_model and
// p_weighted, and its term of the objective.
template <class V>
GAUSSMEX_INLINE void data_point(const double *x, int n, int N, const double *y,
                                int M, int D, double k, double u, double *p_model,
                                double *p_data, double *p_weighted, double *objective,
                                double *kernel_values, double *scaled_point) {
  posterior::kernel_exponents<V>(x, n, N, y, M, D, k, kernel_values);
  double s = posterior::exponentiate_and_sum(kernel_values, M);
  s = s + u;
  p_data[n] = 1.0 - u / s;
  for (int j = 0; j < D; ++j) scaled_point[j] = x[n + j * N] / s;
  accumulate<V>(kernel_values, s, scaled_point, p_model, p_weighted, M, D);
  *objective = *objective - std::log(s);
}

// The pass over all data points, with a copy for each common dimension.
struct DataPass {
  template <class V>
  static GAUSSMEX_INLINE void run(const double *x, const double *y, double k, double u,
                                  double *p_model, double *p_data, double *p_weighted,
                                  double *objective, int N, int M, int D,
                                  double *kernel_values, double *scaled_point) {
    posterior::for_dimension(D, [&](int D) {
      for (int n = 0; n < N; ++n)
        data_point<V>(x, n, N, y, M, D, k, u, p_model, p_data, p_weighted, objective,
                      kernel_values, scaled_point);
    });
  }
};

// One pass over the data points, each point's M kernel values computed once
// and serving both its denominator and the accumulations into the
// zero-filled outputs. Returns false when its scratch cannot be obtained.
bool tolm_comp(const double *x, const double *y, const double *sigma2,
               const double *w, double *p_model, double *p_data,
               double *p_weighted, double *objective, int N, int M, int D) {
  // One spare element each, so that M = 0 or D = 0 never asks calloc for
  // zero bytes, which it may answer with a null pointer.
  double *kernel_values = static_cast<double *>(std::calloc(static_cast<size_t>(M) + 1, sizeof(double)));
  double *scaled_point = static_cast<double *>(std::calloc(static_cast<size_t>(D) + 1, sizeof(double)));
  if (kernel_values == nullptr || scaled_point == nullptr) {
    std::free(kernel_values);
    std::free(scaled_point);
    return false;
  }

  const double k = -2.0 * *sigma2;
  const double u = posterior::outlier_term(k, *w, N, M, D);

  simd::dispatch<DataPass>(x, y, k, u, p_model, p_data, p_weighted, objective, N, M, D,
                           kernel_values, scaled_point);
  *objective = *objective + (std::log(*sigma2) * (N * D)) * 0.5;

  std::free(kernel_values);
  std::free(scaled_point);
  return true;
}

}  // namespace

GAUSSMEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                 const mxArray *prhs[]) {
  // Inputs.
  const entry::PointSets sets = entry::read_point_sets(
      function, nrhs, prhs, IN_COUNT,
      "Usage: [p_model, p_data, p_weighted, objective] = tolmpost(X, Y, sigma2, w)");
  const int N = sets.N, M = sets.M, D = sets.D;

  // Outputs, zero-filled by the host: the kernel accumulates into them.
  mxArray *outputs[OUT_COUNT] = {
      host::create_matrix(M, 1), host::create_matrix(N, 1),
      host::create_matrix(M, D), host::create_matrix(1, 1)};

  if (!tolm_comp(mxGetPr(prhs[IN_X]), mxGetPr(prhs[IN_Y]),
                 mxGetPr(prhs[IN_SIGMA2]), mxGetPr(prhs[IN_W]),
                 mxGetPr(outputs[OUT_P_MODEL]), mxGetPr(outputs[OUT_P_DATA]),
                 mxGetPr(outputs[OUT_P_WEIGHTED]),
                 mxGetPr(outputs[OUT_OBJECTIVE]), N, M, D))
    entry::fail_memory(function);

  entry::deliver(nlhs, plhs, outputs, OUT_COUNT);
}
