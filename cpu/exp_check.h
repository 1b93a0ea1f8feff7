// Whether a call may take exp from the replica (cpu/exp_replica.h) instead
// of the platform's exp, and which replica: only where the two are the same
// function, bit for bit.
//
// Once per process, the exp the module is linked to (runtime::exp, the very
// symbol the module calls) is compared on fixed probes (cpu/exp_probes.h)
// with the bits of each family of the platform's exp: the probes tell apart
// every near miss that was sought (a correctly rounded exp, flush-to-zero,
// the other family, any one multiply-add rounded the other way), and cover
// every table slot and the special values. The replicas this CPU runs are
// then run on the same probes. The answer is kept for the process.
//
// At every call: GAUSSMEX_EXP=platform in the environment forces the
// platform's exp (read once per call), and so does a floating-point
// environment other than the default (cpu/float_env.h), in which exp's bits
// differ; nothing is then checked or kept.
#ifndef GAUSSMEX_CPU_EXP_CHECK_H
#define GAUSSMEX_CPU_EXP_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bits.h"
#include "exp_replica.h"
#include "float_env.h"
#include "once.h"
#include "runtime_math.h"

#if defined(__x86_64__)
#include "exp_probes.h"
#endif

namespace runtime {

// What the check found: the family of the linked exp, and, as bit n of
// replica_lanes, each width n whose replica of that family this CPU runs
// and which returned the family's bits on every probe.
struct LinkedExp {
  ExpFamily family;
  unsigned replica_lanes;
  bool runs(int lanes) const { return unsigned(lanes) < 16 && (replica_lanes >> lanes & 1) != 0; }
};

#if defined(__x86_64__)

namespace exp_check {

inline ExpFamily family_of_linked_exp() {
  bool fused = true, unfused = true;
  for (const ExpProbe &probe : exp_probes) {
    const uint64_t y = bits_of(runtime::exp(double_of(probe.x)));
    fused = fused && y == probe.fused;
    unfused = unfused && y == probe.unfused;
  }
  return fused ? ExpFamily::fused : unfused ? ExpFamily::unfused : ExpFamily::neither;
}

inline bool replica_returns_probes(ExpFamily family, int lanes) {
  constexpr size_t count = sizeof exp_probes / sizeof exp_probes[0];
  double x[count], y[count];
  for (size_t i = 0; i < count; ++i) x[i] = double_of(exp_probes[i].x);
  exp_replica(family, lanes, x, y, count, true);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t want = family == ExpFamily::fused ? exp_probes[i].fused : exp_probes[i].unfused;
    if (bits_of(y[i]) != want) return false;
  }
  return true;
}

inline LinkedExp check_linked_exp() {
  LinkedExp linked{family_of_linked_exp(), 0};
  for (int lanes = 2; lanes <= 8; lanes *= 2)
    if (exp_replica_runs(linked.family, lanes) && replica_returns_probes(linked.family, lanes))
      linked.replica_lanes |= 1u << lanes;
  return linked;
}

}  // namespace exp_check

namespace {
// The check's answer once made: bit 0 set, the family in bits 1-2,
// replica_lanes from bit 3.
unsigned linked_exp_answer = 0;
}  // namespace

// The check's answer for this process. Outside the default floating-point
// environment, before any answer is kept, it checks nothing and answers
// neither family.
inline LinkedExp linked_exp() {
  if (!found(linked_exp_answer) && !default_float_env()) return {ExpFamily::neither, 0};
  const unsigned answer = once_per_process(linked_exp_answer, [] {
    const LinkedExp linked = exp_check::check_linked_exp();
    return 1u | static_cast<unsigned>(linked.family) << 1 | linked.replica_lanes << 3;
  });
  return {static_cast<ExpFamily>(answer >> 1 & 3), answer >> 3};
}

#endif  // __x86_64__

// Which exp a call uses, and why.
enum class ExpUse { platform, fused_replica, unfused_replica };
enum class ExpReason {
  same_function,      // the replica: the linked exp is its family, the CPU runs it
  forced,             // GAUSSMEX_EXP=platform
  float_env,          // rounding mode, flush-to-zero or denormals-are-zero changed
  not_same_function,  // the linked exp is neither family
  no_replica,         // none of the family in these lanes runs here and passed the check
  no_replica_build,   // a 32-bit build
  one_at_a_time       // the kernel takes exp one value at a time
};

struct ExpChoice {
  ExpUse use;
  ExpReason why;
  int lanes;
};

// The exp of a call whose kernel computes in lanes of that width (1 for a
// scalar kernel): to be asked once per call, before the kernel runs.
inline ExpChoice exp_for_call(int lanes) {
  const char *forced = std::getenv("GAUSSMEX_EXP");
  if (forced != nullptr && std::strcmp(forced, "platform") == 0)
    return {ExpUse::platform, ExpReason::forced, lanes};
#if defined(__x86_64__)
  if (!default_float_env()) return {ExpUse::platform, ExpReason::float_env, lanes};
  if (lanes == 1) return {ExpUse::platform, ExpReason::one_at_a_time, lanes};
  const LinkedExp linked = linked_exp();
  if (linked.family == ExpFamily::neither)
    return {ExpUse::platform, ExpReason::not_same_function, lanes};
  if (!linked.runs(lanes)) return {ExpUse::platform, ExpReason::no_replica, lanes};
  return {linked.family == ExpFamily::fused ? ExpUse::fused_replica : ExpUse::unfused_replica,
          ExpReason::same_function, lanes};
#else
  return {ExpUse::platform, ExpReason::no_replica_build, lanes};
#endif
}

// One line saying which exp a call uses and why, for a user who asks.
inline void describe_exp(ExpChoice choice, char *line, size_t size) {
  static const char *const why[] = {
      "the exp linked here is that build's function",
      "forced by GAUSSMEX_EXP=platform",
      "the floating-point environment is not the default one",
      "the exp linked here is neither build's function",
      "no replica of that build in these lanes runs here and returns its bits",
      "a 32-bit build",
      "this module takes exp one value at a time"};
  const char *const lanes = choice.lanes == 8 ? "8 lanes (AVX-512)"
                            : choice.lanes == 4 ? "4 lanes (AVX2)"
                            : choice.lanes == 2 ? "2 lanes (SSE2)"
                                                : "scalar";
  const char *const which = choice.use == ExpUse::fused_replica     ? "the replica of the platform's fused build"
                            : choice.use == ExpUse::unfused_replica ? "the replica of the platform's unfused build"
                                                                    : "the platform's";
  std::snprintf(line, size, "exp: %s, %s: %s", which, lanes, why[static_cast<int>(choice.why)]);
}

}  // namespace runtime

#endif
