// velquery: evaluates a Gauss transform model built by velmark at target
// points. For each target it adds up, over the centres whose squared scaled
// distance does not exceed the cut-off e, the centre's truncated expansion
// at the target's scaled offset u = (y - xc_c) / sigma:
//   v(y) = sum over admitted c, t of A_k[t, c] * exp(-|u|^2) * u^alpha(t)
//
//   v = velquery(y, xc, A_k, sigma, e)
//
// y is d x Ny (one target per column), xc is d x K, A_k is pd x K; the order
// p is the one whose expansion in d variables has pd terms. v is 1 x Ny.
#include <cmath>

#include "../host/entry.h"
#include "../host/runtime_math.h"
#include "monomials.h"

namespace {

const char *const function = "velquery";
const char *const usage = "Usage : v = velquery(y , xc , A_k, [sigma] , [e] );";
const char *const A_k_shape =
    "A_k must be (pd , K) where pd = nchoosek(p + d - 1 , d)";
enum { IN_Y, IN_XC, IN_A_K, IN_SIGMA, IN_E };
enum { OUT_V, OUT_COUNT };

const int required_inputs = 3;

// Each target's total runs straight through its admitted centres, in centre
// order, and through each centre's terms in monomial order. A centre with
// NaN coordinates (an empty cluster) is not skipped, as NaN > e is false,
// and makes the total NaN.
void velquery(const double *y, const double *xc, const double *A_k, int Ny,
              double sigma, int K, double e, int d, int p, int pd, double *v,
              double *scaled_diff, double *monomials, int *block_start) {
  const double inv = 1.0 / sigma;
  for (int i = 0; i < Ny; ++i) {
    double total = 0.0;
    for (int c = 0; c < K; ++c) {
      double sum = 0.0;
      for (int j = 0; j < d; ++j) {
        scaled_diff[j] = (y[i * d + j] - xc[c * d + j]) * inv;
        sum = sum + scaled_diff[j] * scaled_diff[j];
      }
      if (sum > e) continue;
      monomials[0] = runtime::exp(-sum);
      gauss::enumerate_terms(d, p, block_start, [&](int t, int j, int var) {
        monomials[t] = monomials[j] * scaled_diff[var];
      });
      for (int t = 0; t < pd; ++t) total = A_k[c * pd + t] * monomials[t] + total;
    }
    v[i] = total;
  }
}

// ---- the entry's argument checks ------------------------------------------

// A bandwidth of zero would make every value NaN or infinite.
double read_sigma(const mxArray *a) {
  const double sigma = entry::numeric_value(function, a, "sigma");
  if (sigma == 0.0) entry::fail(function, "sigma", "sigma must not be zero");
  return sigma;
}

// Allocates count elements of scratch from the host.
template <typename T>
T *scratch(size_t count) {
  T *block = static_cast<T *>(mxMalloc(count * sizeof(T)));
  if (block == nullptr) entry::fail_memory(function);
  return block;
}

}  // namespace

GAUSSMEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                 const mxArray *prhs[]) {
  // Inputs, all checked before anything is acquired.
  if (nrhs < required_inputs) entry::fail_fixed(function, "nargin", usage);

  const mxArray *y_in = prhs[IN_Y];
  const mxArray *xc_in = prhs[IN_XC];
  const mxArray *A_k_in = prhs[IN_A_K];
  entry::require_real_matrix(function, y_in, "y");
  entry::require_real_matrix(function, xc_in, "xc");
  entry::require_real_matrix(function, A_k_in, "A_k");

  const int d = entry::row_count(function, y_in, "y");
  const int Ny = entry::column_count(function, y_in, "y");
  const int K = entry::column_count(function, xc_in, "xc");
  if (host::dim(xc_in, 0) != static_cast<size_t>(d))
    entry::fail_fixed(function, "xc", "xc must be (d x K)");
  if (host::dim(A_k_in, 1) != static_cast<size_t>(K))
    entry::fail_fixed(function, "A_k", A_k_shape);
  const int pd = entry::row_count(function, A_k_in, "A_k");
  if (d < 1)
    entry::fail(function, "dimension",
                "y and xc must have at least one row (one per coordinate of a "
                "point)");
  // The order is derived here, before anything is acquired: a row count
  // that no order gives cannot be evaluated.
  const int p = gauss::invnchoosek(d, pd);
  if (p == 0) entry::fail_fixed(function, "A_k", A_k_shape);
  entry::require_addressable(function, d, Ny, "y");
  entry::require_addressable(function, d, K, "xc");
  entry::require_addressable(function, pd, K, "A_k");

  const double sigma = nrhs > IN_SIGMA ? read_sigma(prhs[IN_SIGMA]) : 1.0;
  // Any number, NaN included: NaN > e is false, so a NaN e skips no centre.
  const double e =
      nrhs > IN_E ? entry::numeric_value(function, prhs[IN_E], "e") : 10.0;

  // Output.
  mxArray *outputs[OUT_COUNT] = {host::create_matrix(1, Ny)};

  // Scratch.
  double *scaled_diff = scratch<double>(d);
  double *monomials = scratch<double>(pd);
  int *block_start = scratch<int>(d);

  // Compute.
  velquery(mxGetPr(y_in), mxGetPr(xc_in), mxGetPr(A_k_in), Ny, sigma, K, e, d,
           p, pd, mxGetPr(outputs[OUT_V]), scaled_diff, monomials, block_start);

  // Release the scratch, then hand the values over.
  mxFree(scaled_diff);
  mxFree(monomials);
  mxFree(block_start);
  entry::deliver(nlhs, plhs, outputs, OUT_COUNT);
}
