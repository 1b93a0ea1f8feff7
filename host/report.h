// On request, a line per call on the host's console saying what the call
// computes with: GAUSSMEX_REPORT=1 in the environment (read once per call)
// makes each module print its name, its instruction set and which exp it
// takes, and why, so that a user can see whether the replica of the
// platform's exp is in use (cpu/call_choice.h).
#ifndef GAUSSMEX_HOST_REPORT_H
#define GAUSSMEX_HOST_REPORT_H

#include <cstdlib>
#include <cstring>

#include "../cpu/call_choice.h"
#include "mexhost.h"

namespace entry {

inline void report(const char *function, const simd::CallChoice &choice) {
  const char *asked = std::getenv("GAUSSMEX_REPORT");
  if (asked == nullptr || std::strcmp(asked, "1") != 0) return;
  char exp[200];
  runtime::describe_exp(choice.exp, exp, sizeof exp);
  mexPrintf("%s: %s; %s\n", function, simd::name_of(choice.path), exp);
}

}  // namespace entry

#endif
