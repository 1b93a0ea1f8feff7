// Interrupting a long call: the kernels ask pending() between blocks of
// their work (data points, targets, centres), and on a pending interrupt
// stop, release their scratch and report it; the entry then calls handle().
//
//  - GNU Octave (GAUSSMEX_OCTAVE): Ctrl-C raises Octave's interrupt flags,
//    which pending() reads; handle() lets Octave throw its interrupt
//    exception, which it treats as it does for its own functions.
//  - The test-only build (GAUSSMEX_INTERRUPT_HOOK): the stand-in host
//    answers pending(), and handle() raises gaussmex:<function>:interrupted,
//    so that tests can interrupt any check and count what was left held.
//  - The MATLAB ABI: its documented API offers no way to notice Ctrl-C, and
//    the modules need no host library beyond it, so pending() is false and
//    every check compiles to nothing.
#ifndef GAUSSMEX_HOST_INTERRUPT_H
#define GAUSSMEX_HOST_INTERRUPT_H

#include "entry.h"

#if defined(GAUSSMEX_OCTAVE)
#include <atomic>
#include <type_traits>

#include <octave/quit.h>
#elif defined(GAUSSMEX_INTERRUPT_HOOK)
extern "C" int standin_interrupt_pending(void);
#endif

namespace interrupt {

#if defined(GAUSSMEX_OCTAVE) || defined(GAUSSMEX_INTERRUPT_HOOK)
constexpr bool can_interrupt = true;
#else
constexpr bool can_interrupt = false;
#endif

#if defined(GAUSSMEX_OCTAVE)
// Octave's signal handler sets two flags, which Octave releases declare
// differently: sig_atomic_t, volatile sig_atomic_t (Octave 7),
// std::atomic<int>, volatile std::atomic<bool> (Octave 9). Each is read
// afresh by whichever of these fits its declaration.
template <typename T>
inline long flag_value(const volatile std::atomic<T> &flag) {
  return static_cast<long>(flag.load());
}
template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>>
inline long flag_value(const volatile T &flag) {
  return static_cast<long>(flag);
}

// A signal caught, and that signal an interrupt: other signals (a child
// process ending, say) wait for Octave until the call returns.
inline bool pending() {
  return flag_value(octave_signal_caught) != 0 && flag_value(octave_interrupt_state) > 0;
}
#elif defined(GAUSSMEX_INTERRUPT_HOOK)
inline bool pending() { return standin_interrupt_pending() != 0; }
#else
constexpr bool pending() { return false; }
#endif

// Ends a call whose computation stopped at a pending interrupt, once its
// scratch is released: destroys its outputs, then hands the interrupt to the
// host. Nothing else may be held: in Octave an exception unwinds the call,
// in the stand-in host a longjmp.
[[noreturn]] inline void handle(const char *function, mxArray *const outputs[], int count) {
  for (int i = 0; i < count; ++i) mxDestroyArray(outputs[i]);
#if defined(GAUSSMEX_OCTAVE)
  octave_quit();
#endif
  // Octave has thrown by now; this ends the call in any other build.
  entry::fail(function, "interrupted", "%s was interrupted", function);
}

// When a loop over items checks for an interrupt: at its first item, then
// after each run of items that takes about 2^16 elementary steps (pairs,
// terms), at steps_each steps per item: a fraction of a millisecond of work,
// against which a check costs nothing.
class Checks {
 public:
  explicit Checks(int steps_each)
      : run_(steps_each < steps_per_check_ ? steps_per_check_ / (steps_each > 0 ? steps_each : 1)
                                           : 1) {}

  // Called once per item, before it: whether to stop there, an interrupt
  // being pending at a due check.
  bool interrupted() {
    if (!can_interrupt || --left_ != 0) return false;
    left_ = run_;
    return pending();
  }

 private:
  static constexpr int steps_per_check_ = 1 << 16;
  const int run_;
  int left_ = 1;
};

}  // namespace interrupt

#endif
