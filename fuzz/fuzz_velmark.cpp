// Fuzz target of velmark: a model xc (d x K) and A_k (pd x K) from every
// call that returns, with 1 <= K <= Nx and pd the number of monomials of
// degree below p in d variables.
#include <climits>
#include <cmath>
#include <cstdint>

#include "call.h"

namespace {

enum { IN_X, IN_W, IN_SIGMA, IN_E, IN_K, IN_P };

// An optional scalar input truncated toward zero, or the default when it
// is absent or empty.
double truncated(const fuzz::Call &call, int position, double otherwise) {
  return static_cast<int>(call.inputs.size()) > position &&
                 !mxIsEmpty(call.inputs[position])
             ? std::trunc(mxGetScalar(call.inputs[position]))
             : otherwise;
}

// (p + d - 1 over d), the number of monomials of degree below p in d
// variables, or infinity past the 32-bit range; 1 for any p <= 1.
double term_count(double d, double p) {
  if (p <= 1) return 1;
  const uint64_t n = static_cast<uint64_t>(p + d - 1);
  const uint64_t k = static_cast<uint64_t>(d < p - 1 ? d : p - 1);
  uint64_t count = 1;
  for (uint64_t i = 1; i <= k; ++i) {
    count = count * (n - k + i) / i;
    if (count > INT_MAX) return INFINITY;
  }
  return static_cast<double>(count);
}

double order(const fuzz::Call &call) { return truncated(call, IN_P, 8); }

// A model is built from a real double x, its d * Nx elements read, in about
// Nx * (Nx * d + pd) steps; calls with x of another kind or past 32 bits, or
// an order past the int range, are rejected unread.
bool within_bounds(const fuzz::Call &call) {
  if (call.inputs.empty() || !fuzz::is_real_matrix(call.inputs[IN_X])) return true;
  const double d = fuzz::rows(call.inputs[IN_X]), Nx = fuzz::cols(call.inputs[IN_X]);
  const double p = order(call);
  if (d * Nx > INT_MAX || !(std::fabs(p) < 2147483648.0)) return true;
  return d * Nx <= call.held[IN_X] &&
         Nx * (Nx * d + term_count(d, p)) <= fuzz::max_work;
}

void check_outputs(const fuzz::Call &call, mxArray *const outputs[]) {
  const double d = fuzz::rows(call.inputs[IN_X]), Nx = fuzz::cols(call.inputs[IN_X]);
  const double K = truncated(call, IN_K, std::floor(std::sqrt(Nx)));
  fuzz::expect(K >= 1 && K <= Nx, "velmark", "built a model with K outside 1 .. Nx");
  fuzz::expect_matrix("velmark", outputs[0], d, K, "xc");
  if (outputs[1] != nullptr)
    fuzz::expect_matrix("velmark", outputs[1], term_count(d, order(call)), K, "A_k");
}

const fuzz::Module module = {"velmark", 2, fuzz::Scratch::host, within_bounds,
                             check_outputs};

}  // namespace

GAUSSMEX_FUZZ_TARGET(module)
