// What a call computes with, chosen once at its start and kept for the
// call: the instruction set of its kernels, and the exp they take, the
// replica of the platform's exp in the lanes of that set where it is the
// same function (cpu/exp_check.h), else the platform's own.
#ifndef GAUSSMEX_CPU_CALL_CHOICE_H
#define GAUSSMEX_CPU_CALL_CHOICE_H

#include "exp_check.h"
#include "simd.h"

namespace simd {

struct CallChoice {
  Path path;
  runtime::ExpChoice exp;
  bool replica_exp() const { return exp.use != runtime::ExpUse::platform; }
};

// widest: the widest set the call's kernel is built for (Kernel::widest).
// A kernel that takes exp one value at a time asks with lanes of 1.
inline CallChoice choose_for_call(Path widest, bool exp_in_lanes = true) {
  const Path path = chosen_path(widest);
  return {path, runtime::exp_for_call(exp_in_lanes ? lanes_of(path) : 1)};
}

}  // namespace simd

#endif
