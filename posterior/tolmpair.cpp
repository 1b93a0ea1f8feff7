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

using simd::lanes;
using simd::load;
using simd::store;

// The first data point's posteriors are the best so far, unconditionally.
template <class V>
GAUSSMEX_INLINE void start_best(const double *kernel_values, double s,
                                double *best_posterior, double *match, int M) {
  int m = 0;
  for (; m + lanes<V> <= M; m += lanes<V>) {
    store(best_posterior + m, load<V>(kernel_values + m) / s);
    store(match + m, V{} + 1.0);
  }
  for (; m < M; ++m) {
    best_posterior[m] = kernel_values[m] / s;
    match[m] = 1;
  }
}

// A later data point takes model point m when its posterior is strictly
// larger (never when either is NaN), so ties keep the earlier point.
template <class V>
GAUSSMEX_INLINE void keep_best(const double *kernel_values, double s, int n,
                               double *best_posterior, double *match, int M) {
  const double index = n + 1;
  int m = 0;
  for (; m + lanes<V> <= M; m += lanes<V>) {
    const V q = load<V>(kernel_values + m) / s;
    const V best = load<V>(best_posterior + m);
    const auto larger = q > best;
    store(best_posterior + m, larger ? q : best);
    const V matched = load<V>(match + m);
    store(match + m, larger ? V{} + index : matched);
  }
  for (; m < M; ++m) {
    const double q = kernel_values[m] / s;
    if (q > best_posterior[m]) {
      best_posterior[m] = q;
      match[m] = index;
    }
  }
}

// The pass over all data points, with a copy for each common dimension.
struct DataPass {
  template <class V>
  static GAUSSMEX_INLINE void run(const double *x, const double *y, double k, double u,
                                  double *match, int N, int M, int D,
                                  double *kernel_values, double *best_posterior) {
    // Without model points nothing happens for a data point: none is
    // visited, however many there are.
    posterior::for_dimension(D, [&](int D) {
      for (int n = 0; M > 0 && n < N; ++n) {
        posterior::kernel_exponents<V>(x, n, N, y, M, D, k, kernel_values);
        double s = posterior::exponentiate_and_sum(kernel_values, M);
        s = s + u;
        if (n == 0)
          start_best<V>(kernel_values, s, best_posterior, match, M);
        else
          keep_best<V>(kernel_values, s, n, best_posterior, match, M);
      }
    });
  }
};

// One pass over the data points keeping, per model point, the largest
// posterior so far; ties and NaN keep the earlier data point. Returns false
// when its scratch cannot be obtained.
bool tolm_comp(const double *x, const double *y, const double *sigma2,
               const double *w, double *match, int N, int M, int D) {
  // One spare element each, so that M = 0 never asks calloc for zero bytes.
  double *kernel_values = static_cast<double *>(std::calloc(static_cast<size_t>(M) + 1, sizeof(double)));
  double *best_posterior = static_cast<double *>(std::calloc(static_cast<size_t>(M) + 1, sizeof(double)));
  if (kernel_values == nullptr || best_posterior == nullptr) {
    std::free(kernel_values);
    std::free(best_posterior);
    return false;
  }

  const double k = (*sigma2 + 0.001) * (-2.0);
  double u = posterior::outlier_term(k, *w, N, M, D);
  if (u == 0.0) u = 1e-10;

  simd::dispatch<DataPass>(x, y, k, u, match, N, M, D, kernel_values, best_posterior);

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
