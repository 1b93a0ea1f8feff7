// tolmpair: for every model point, the one-based index of the data point
// with the largest posterior for that model point's component. The kernel
// scale adds 0.001 to the variance; a zero outlier term becomes 1e-10.
//
//   match = tolmpair(X, Y, sigma2, w)
#include <cstdlib>

#include "../host/entry.h"
#include "posterior.h"

namespace {

const char *const function = "tolmpair";
enum { IN_X, IN_Y, IN_SIGMA2, IN_W, IN_COUNT };
enum { OUT_MATCH, OUT_COUNT };

// One pass over the data points keeping, per model point, the largest
// posterior so far; ties and NaN keep the earlier data point. Returns false
// when its scratch cannot be obtained.
bool tolm_comp(const double *x, const double *y, const double *sigma2,
               const double *w, double *match, int N, int M, int D) {
  // One spare element each, so that M = 0 never asks calloc for zero bytes.
  double *kernel_values = static_cast<double *>(std::calloc(M + 1, sizeof(double)));
  double *best_posterior = static_cast<double *>(std::calloc(M + 1, sizeof(double)));
  if (kernel_values == nullptr || best_posterior == nullptr) {
    std::free(kernel_values);
    std::free(best_posterior);
    return false;
  }

  const double k = (*sigma2 + 0.001) * (-2.0);
  double u = posterior::outlier_term(k, *w, N, M, D);
  if (u == 0.0) u = 1e-10;

  for (int n = 0; n < N; ++n) {
    double s = 0.0;
    for (int m = 0; m < M; ++m) {
      const double P =
          posterior::kernel_value(posterior::squared_distance(x, n, N, y, m, M, D), k);
      kernel_values[m] = P;
      s = s + P;
    }
    s = s + u;
    for (int m = 0; m < M; ++m) {
      const double q = kernel_values[m] / s;
      if (n == 0) {
        best_posterior[m] = q;
        match[m] = 1;
      }
      if (q > best_posterior[m]) {
        best_posterior[m] = q;
        match[m] = n + 1;
      }
    }
  }

  std::free(kernel_values);
  std::free(best_posterior);
  return true;
}

}  // namespace

GAUSSMEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                 const mxArray *prhs[]) {
  // Inputs.
  const entry::PointSets sets = entry::read_point_sets(
      function, nrhs, prhs, IN_COUNT, "Usage: match = tolmpair(X, Y, sigma2, w)");

  // Output: all zeros stays the answer when there are no data points.
  mxArray *outputs[OUT_COUNT] = {host::create_matrix(sets.M, 1)};

  if (!tolm_comp(mxGetPr(prhs[IN_X]), mxGetPr(prhs[IN_Y]),
                 mxGetPr(prhs[IN_SIGMA2]), mxGetPr(prhs[IN_W]),
                 mxGetPr(outputs[OUT_MATCH]), sets.N, sets.M, sets.D))
    entry::fail_memory(function);

  entry::deliver(nlhs, plhs, outputs, OUT_COUNT);
}
