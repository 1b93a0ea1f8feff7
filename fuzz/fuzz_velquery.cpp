// Fuzz target of velquery: v (1 x Ny) from every call that returns.
#include <climits>

#include "call.h"

namespace {

enum { IN_Y, IN_XC, IN_A_K };

// Targets y (d x Ny), centres xc (d x K) and coefficients A_k (pd x K), all
// real double matrices of matching sizes, are read whole, in about
// Ny * K * (d + pd) steps; other calls, and arrays past 32 bits, are rejected
// unread.
bool within_bounds(const fuzz::Call &call) {
  if (call.inputs.size() < 3) return true;
  const mxArray *y = call.inputs[IN_Y], *xc = call.inputs[IN_XC], *A_k = call.inputs[IN_A_K];
  if (!fuzz::is_real_matrix(y) || !fuzz::is_real_matrix(xc) || !fuzz::is_real_matrix(A_k))
    return true;
  const double d = fuzz::rows(y), Ny = fuzz::cols(y), K = fuzz::cols(xc), pd = fuzz::rows(A_k);
  if (fuzz::rows(xc) != d || fuzz::cols(A_k) != K) return true;
  if (d * Ny > INT_MAX || d * K > INT_MAX || pd * K > INT_MAX) return true;
  return d * Ny <= call.held[IN_Y] && d * K <= call.held[IN_XC] &&
         pd * K <= call.held[IN_A_K] && Ny * K * (d + pd) <= fuzz::max_work;
}

void check_outputs(const fuzz::Call &call, mxArray *const outputs[]) {
  fuzz::expect_matrix("velquery", outputs[0], 1, fuzz::cols(call.inputs[IN_Y]), "v");
}

const fuzz::Module module = {"velquery", 1, fuzz::Scratch::host, within_bounds,
                             check_outputs};

}  // namespace

GAUSSMEX_FUZZ_TARGET(module)
