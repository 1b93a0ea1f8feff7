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

// As tolmpost's pass, with cut pairs held as exact zeros in kernel_values;
// they, and values that underflowed to zero, skip the accumulations.
// Returns false when its scratch cannot be obtained.
bool tolm_comp(const double *x, const double *y, const double *sigma2,
               const double *w, double *p_model, double *p_data,
               double *p_weighted, double *objective, int N, int M, int D,
               const double *epsilon) {
  // One spare element, so that M = 0 never asks calloc for zero bytes.
  double *kernel_values = static_cast<double *>(std::calloc(M + 1, sizeof(double)));
  if (kernel_values == nullptr) return false;

  const double k = -2.0 * *sigma2;
  const double log_epsilon = std::log(*epsilon);
  // Both +0.0 and -0.0 compare equal to 0.0; a NaN weight stays NaN.
  const double effective_w = *w == 0.0 ? 1e-8 : *w;
  const double u = posterior::outlier_term(k, effective_w, N, M, D);

  for (int n = 0; n < N; ++n) {
    double s = 0.0;
    for (int m = 0; m < M; ++m) {
      const double t = posterior::squared_distance(x, n, N, y, m, M, D) / k;
      // False for t == log_epsilon and whenever either side is NaN.
      if (log_epsilon > t) {
        kernel_values[m] = 0.0;
      } else {
        kernel_values[m] = std::exp(t);
        s = s + kernel_values[m];
      }
    }
    s = s + u;
    p_data[n] = 1.0 - u / s;
    for (int m = 0; m < M; ++m) {
      if (kernel_values[m] == 0.0) continue;
      p_model[m] = p_model[m] + kernel_values[m] / s;
      for (int j = 0; j < D; ++j)
        p_weighted[m + j * M] =
            p_weighted[m + j * M] + (x[n + j * N] / s) * kernel_values[m];
    }
    *objective = *objective - std::log(s);
  }
  *objective = *objective + (std::log(*sigma2) * (N * D)) * 0.5;

  std::free(kernel_values);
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
