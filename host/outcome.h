// How a module's computation ended, and the last phase of every entry that
// follows from it: the outputs handed over, or the call ended in the memory
// error or at the interrupt. The computation has released its scratch by
// then, as nothing may be held across a call that can raise.
#ifndef GAUSSMEX_HOST_OUTCOME_H
#define GAUSSMEX_HOST_OUTCOME_H

#include "entry.h"
#include "interrupt.h"

namespace entry {

enum class Outcome { done, no_memory, interrupted };

inline void finish(const char *function, Outcome outcome, int nlhs, mxArray *plhs[],
                   mxArray *const outputs[], int count) {
  if (outcome == Outcome::no_memory) fail_memory(function);
  if (outcome == Outcome::interrupted) interrupt::handle(function, outputs, count);
  deliver(nlhs, plhs, outputs, count);
}

}  // namespace entry

#endif
