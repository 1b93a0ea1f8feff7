// velmark: builds a Gauss transform model from weighted source points. The
// points are clustered with a farthest-point (k-center) rule, each cluster is
// replaced by its mean, and about every mean a truncated Taylor expansion of
// the cluster's Gaussians is accumulated, so that velquery can approximate
//   sum over i of w_i * exp(-|y - x_i|^2 / sigma^2)
// at any target y.
//
//   [xc, A_k] = velmark(x, w, sigma, e, K, p)
//
// x is d x Nx (one point per column); xc is d x K (one centre per column);
// A_k is pd x K with pd = nchoosek(p + d - 1, d), the coefficients of centre
// c in column c, rows in the monomial order of monomials.h.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "../host/entry.h"
#include "../host/outcome.h"
#include "../host/report.h"
#include "../cpu/call_choice.h"
#include "../cpu/float_env.h"
#include "../cpu/simd.h"
#include "../spatial/grid.h"
#include "coefficients.h"
#include "clusters.h"
#include "kcenter.h"
#include "model.h"
#include "monomials.h"

namespace {

const char *const function = "velmark";
const char *const usage =
    "Usage : v = velmark(x  , [w] , [sigma] , [p] , [K] , [e] );";
enum { IN_X, IN_W, IN_SIGMA, IN_E, IN_K, IN_P };
enum { OUT_XC, OUT_A_K, OUT_COUNT };

const int default_p = 8;

// Element counts of the two blocks of the host's memory that a build's
// scratch lives in, doubles and ints, in 64 bits so that a 32-bit build
// sees a size beyond its reach rather than a wrapped one; with the plain
// farthest-point pass's distances, or without.
struct ScratchSize {
  unsigned long long doubles, ints;
};

ScratchSize scratch_size(int d, int Nx, int K, int pd, bool with_distances) {
  const unsigned long long D = d, N = Nx, k = K, P = pd;
  return {P + D + P + (with_distances ? N : 0), k + N + k + (D + 1) + P};
}

// Carves the scratch of b out of the two blocks, dist_to_centre too when
// with_distances.
void lay_out(gauss::Model &b, double *doubles, int *ints, bool with_distances) {
  const size_t D = b.d, N = b.Nx, k = b.K, P = b.pd;
  b.C_k = doubles;
  b.scaled_diff = b.C_k + P;
  b.monomials = b.scaled_diff + D;
  b.dist_to_centre = with_distances ? b.monomials + P : nullptr;
  b.centre_index = ints;
  b.cluster_of = b.centre_index + k;
  b.cluster_size = b.cluster_of + N;
  b.block_start = b.cluster_size + k;
  b.last_power = b.block_start + D + 1;
  b.members = nullptr;
}

// The members of the clusters, for the clustering by clusters, in a block of
// the C runtime's memory, which unlike the host's can refuse without ending
// the call: null where it cannot be had, or its size is beyond reach, and
// the plain pass is taken instead.
void *members_block(gauss::Members &members, int d, int Nx, int K) {
  const unsigned long long bytes = gauss::Members::bytes(d, Nx, K);
  if (bytes > SIZE_MAX) return nullptr;
  void *block = std::calloc(static_cast<size_t>(bytes), 1);
  if (block != nullptr) members.lay_out(block, d, Nx, K);
  return block;
}

// The model: centres first, then the constants, then the coefficients;
// false when an interrupt stopped it.
struct Build {
  // 8 lanes did not pay: the build took 1.8 times as long with AVX-512.
  static constexpr simd::Path widest = simd::Path::avx2;

  template <class V>
  static GAUSSMEX_INLINE bool run(const gauss::Model *model) {
    const gauss::Model &b = *model;
    return gauss::Kcenter<V>(b) && gauss::Compute_C_k(b) && gauss::Compute_A_k<V>(b);
  }
};

entry::Outcome velmark(gauss::Model &b, const simd::CallChoice &choice) {
  interrupt::Checks checks;
  b.checks = &checks;
  const bool finished = simd::dispatch<Build>(choice.path, &b);
  b.checks = nullptr;
  return finished ? entry::Outcome::done : entry::Outcome::interrupted;
}

// ---- the entry's argument checks ------------------------------------------

// K truncated toward zero, 1 <= K <= Nx. The upper bound is compared before
// truncating, so that infinities and values beyond the int range get the
// same message as any other K above Nx.
int read_K(const mxArray *a, int Nx) {
  const double value = entry::real_scalar(function, a, "K");
  if (std::isnan(value))
    entry::fail(function, "K", "K must be a number (it is NaN)");
  if (value >= static_cast<double>(Nx) + 1.0)
    entry::fail_fixed(function, "K", "K must be <= Nx");
  if (value < 1.0)
    entry::fail(function, "K", "K must be at least 1 (it is %g)", value);
  return static_cast<int>(value);
}

// The order truncated toward zero; any p <= 1 gives the single term of
// order 1.
int read_p(const mxArray *a) {
  return entry::truncated_int(function, entry::real_scalar(function, a, "p"),
                              "p");
}

}  // namespace

GAUSSMEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                 const mxArray *prhs[]) {
  // Inputs, all checked before anything is acquired.
  if (nrhs < 1) entry::fail_fixed(function, "nargin", usage);

  const mxArray *x_in = prhs[IN_X];
  entry::require_real_matrix(function, x_in, "x");
  const int d = entry::row_count(function, x_in, "x");
  const int Nx = entry::column_count(function, x_in, "x");
  if (d < 1)
    entry::fail(function, "dimension",
                "x must have at least one row (one per coordinate of a point)");
  // The first centre is the point with index 1.
  if (Nx < 2)
    entry::fail(function, "points",
                "x must hold at least two points (columns); it has %d", Nx);
  // Also bounds xc (d x K), as K <= Nx.
  entry::require_addressable(function, d, Nx, "x");

  // An optional input left empty ([]) takes its default, as one not passed.
  const bool weights_given = entry::given(nrhs, prhs, IN_W);
  if (weights_given) {
    const mxArray *w_in = prhs[IN_W];
    entry::require_real_matrix(function, w_in, "w");
    const size_t count = host::rows(w_in) * host::cols(w_in);
    if (count < static_cast<size_t>(Nx))
      entry::fail(function, "weights",
                  "w must hold one weight per point of x, %d (it holds %zu)",
                  Nx, count);
  }

  const double sigma = entry::read_sigma(function, nrhs, prhs, IN_SIGMA);
  // Input IN_E, the evaluator's cut-off, has no effect on the model: it is
  // accepted whatever it is and not read.
  const int K = entry::given(nrhs, prhs, IN_K)
                    ? read_K(prhs[IN_K], Nx)
                    : static_cast<int>(std::sqrt(static_cast<double>(Nx)));
  const int p = entry::given(nrhs, prhs, IN_P) ? read_p(prhs[IN_P]) : default_p;

  const int pd = gauss::nchoosek(static_cast<long long>(d) + p - 1, d);
  if (pd < 0)
    entry::fail(function, "size",
                "an expansion of order p = %d in d = %d variables has more "
                "than %d terms",
                p, d, INT_MAX);
  entry::require_addressable(function, pd, K, "A_k");
  const simd::CallChoice choice = simd::choose_for_call(Build::widest, false);
  entry::report(function, choice);

  // Outputs.
  mxArray *outputs[OUT_COUNT] = {host::create_matrix(d, K),
                                 host::create_matrix(pd, K)};

  // Scratch, and the default weights: one per point, all 1.0.
  double *default_w = nullptr;
  if (!weights_given) {
    default_w = entry::scratch<double>(function, Nx);
    for (int i = 0; i < Nx; ++i) default_w[i] = 1.0;
  }
  gauss::Model b{};
  b.x = mxGetPr(x_in);
  b.w = weights_given ? mxGetPr(prhs[IN_W]) : default_w;
  b.sigma = sigma;
  b.d = d;
  b.Nx = Nx;
  b.K = K;
  b.p = p;
  b.pd = pd;
  b.xc = mxGetPr(outputs[OUT_XC]);
  b.A_k = mxGetPr(outputs[OUT_A_K]);
  const bool default_env = runtime::default_float_env();
  const bool may_prune =
      gauss::clusters_prune(b.x, d, Nx, K, spatial::chosen_use(default_env));
  const ScratchSize size = scratch_size(d, Nx, K, pd, !may_prune);
  double *doubles = entry::scratch<double>(function, size.doubles);
  int *ints = entry::scratch<int>(function, size.ints);
  lay_out(b, doubles, ints, !may_prune);
  // The members' block last, as nothing may be held across a host call that
  // can raise; without it, the plain pass's distances.
  gauss::Members members;
  void *member_block = may_prune ? members_block(members, d, Nx, K) : nullptr;
  double *distances = nullptr;
  if (member_block != nullptr) {
    b.members = &members;
  } else if (may_prune) {
    distances = entry::scratch<double>(function, Nx);
    b.dist_to_centre = distances;
  }

  // Compute.
  const entry::Outcome outcome = velmark(b, choice);

  // Release the scratch, then hand the model, or the interrupt, over.
  std::free(member_block);
  if (distances != nullptr) mxFree(distances);
  mxFree(doubles);
  mxFree(ints);
  if (!weights_given) mxFree(default_w);
  entry::finish(function, outcome, nlhs, plhs, outputs, OUT_COUNT);
}
