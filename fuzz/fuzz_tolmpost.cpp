// Fuzz target of tolmpost, the exact posterior sums.
#include "posterior_calls.h"

namespace {

void check_outputs(const fuzz::Call &call, mxArray *const outputs[]) {
  fuzz::check_posterior_sums("tolmpost", call, outputs);
}

const fuzz::Module module = {"tolmpost", 4, fuzz::Scratch::runtime,
                             fuzz::posterior_within_bounds, check_outputs};

}  // namespace

GAUSSMEX_FUZZ_TARGET(module)
