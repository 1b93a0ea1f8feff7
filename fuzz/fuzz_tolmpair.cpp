// Fuzz target of tolmpair: match (M x 1) holds, for every model point, the
// one-based index of a data point (1 .. N), or 0 everywhere when N = 0.
#include <cmath>

#include "posterior_calls.h"

namespace {

void check_outputs(const fuzz::Call &call, mxArray *const outputs[]) {
  const fuzz::PosteriorSizes s = fuzz::posterior_sizes(call);
  fuzz::expect_matrix("tolmpair", outputs[0], s.M, 1, "match");
  const double *match = mxGetPr(outputs[0]);
  for (size_t m = 0; m < mxGetM(outputs[0]); ++m)
    fuzz::expect(s.N == 0 ? match[m] == 0.0
                          : match[m] >= 1.0 && match[m] <= s.N &&
                                std::floor(match[m]) == match[m],
                 "tolmpair", "match holds no index of a data point");
}

const fuzz::Module module = {"tolmpair", 1, fuzz::Scratch::runtime,
                             fuzz::posterior_within_bounds, check_outputs};

}  // namespace

GAUSSMEX_FUZZ_TARGET(module)
