// Fuzz target of tolmtrim, the posterior sums with a cut-off (input 5).
#include "posterior_calls.h"

namespace {

void check_outputs(const fuzz::Call &call, mxArray *const outputs[]) {
  fuzz::check_posterior_sums("tolmtrim", call, outputs);
}

const fuzz::Module module = {"tolmtrim", 4, fuzz::Scratch::runtime,
                             fuzz::posterior_within_bounds, check_outputs};

}  // namespace

GAUSSMEX_FUZZ_TARGET(module)
