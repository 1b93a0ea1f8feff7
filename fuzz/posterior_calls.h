// What the three posterior targets share: their bounds and the sizes their
// outputs are documented with, from X (N x D) and Y (M x at least D).
#ifndef GAUSSMEX_FUZZ_POSTERIOR_CALLS_H
#define GAUSSMEX_FUZZ_POSTERIOR_CALLS_H

#include <climits>

#include "call.h"

namespace fuzz {

struct PosteriorSizes {
  double N, M, D;
};

inline PosteriorSizes posterior_sizes(const Call &call) {
  return {rows(call.inputs[0]), rows(call.inputs[1]), cols(call.inputs[0])};
}

// X and Y are read when both are real double matrices and Y has the D
// columns used: then, when the index products stay within 32 bits, the call
// must read only elements that exist and is bounded in steps. Other calls
// are always run, as the module must reject them unread.
inline bool posterior_within_bounds(const Call &call) {
  if (call.inputs.size() < 2) return true;
  const mxArray *X = call.inputs[0], *Y = call.inputs[1];
  const PosteriorSizes s = posterior_sizes(call);
  if (!is_real_matrix(X) || !is_real_matrix(Y) || cols(Y) < s.D) return true;
  if (s.N * s.D > INT_MAX || s.M * s.D > INT_MAX) return true;
  return s.N * s.D <= call.held[0] && s.M * s.D <= call.held[1] &&
         s.N * s.M * (s.D + 1) <= max_work;
}

// tolmpost's and tolmtrim's outputs: p_model (M x 1), p_data (N x 1),
// p_weighted (M x D) and objective (1 x 1).
inline void check_posterior_sums(const char *module, const Call &call,
                                 mxArray *const outputs[]) {
  const PosteriorSizes s = posterior_sizes(call);
  const double shapes[4][2] = {{s.M, 1}, {s.N, 1}, {s.M, s.D}, {1, 1}};
  const char *const names[4] = {"p_model", "p_data", "p_weighted", "objective"};
  for (int i = 0; i < 4; ++i)
    if (outputs[i] != nullptr)
      expect_matrix(module, outputs[i], shapes[i][0], shapes[i][1], names[i]);
}

}  // namespace fuzz

#endif
