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

// Where the loops of a call look for an interrupt. A loop over items (data
// points, centres, targets, points) looks at its first item, then at the
// first item after the work since the last look reaches 2^16 elementary
// steps (pairs times coordinates, points times coordinates, terms times
// lanes): a fraction of a millisecond of work, against which a look costs
// nothing. An item whose own work is larger looks within too, between
// pieces of it (Item). Once a look finds an interrupt, every later question
// answers so without looking again: the computation leaves its remaining
// work and stops.
class Checks {
 public:
  static constexpr long long steps_per_look = 1 << 16;

  // Whether to stop before an item of `steps` steps.
  bool interrupted(long long steps) {
    if (!can_interrupt) return false;
    if (stopped_) return true;
    if (left_ > 0) {
      left_ -= steps;
      return false;
    }
    left_ = steps_per_look - steps;
    return look();
  }

  // A look, due or not; whether an interrupt was found, now or before.
  bool look() {
    if (can_interrupt && !stopped_) stopped_ = pending();
    return stopped_;
  }

  bool stopped() const { return can_interrupt && stopped_; }

 private:
  long long left_ = 0;
  bool stopped_ = false;
};

// The work of one item, in pieces: go_on(steps) before each piece says
// whether to do it, looking once the steps since the item's start or its
// last look would pass 2^16, so that an item within that never looks here.
class Item {
 public:
  explicit Item(Checks &checks) : checks_(checks) {}

  bool go_on(long long steps) {
    if (!can_interrupt) return true;
    if (checks_.stopped()) return false;
    left_ -= steps;
    if (left_ >= 0) return true;
    left_ = Checks::steps_per_look - steps;
    return !checks_.look();
  }

  // Runs work(first, end) over [0, count), parts of steps_each steps each,
  // in pieces of about 2^16 steps (a multiple of eight parts, so that a
  // piece ends on whole vectors of every set, or all of them), each after
  // go_on. Forced inline, as the kernels' work is, so that the work is
  // compiled into the kernel for its instruction set (cpu/simd.h).
  template <class Work>
  inline __attribute__((always_inline)) void in_pieces(int count, long long steps_each, Work work) {
    const long long most = Checks::steps_per_look / (steps_each > 0 ? steps_each : 1) / 8 * 8;
    const int piece = can_interrupt && most < count ? (most > 8 ? static_cast<int>(most) : 8) : count;
    for (int first = 0; first < count; first += piece) {
      const int end = count - first > piece ? first + piece : count;
      if (!go_on((end - first) * steps_each)) return;
      work(first, end);
    }
  }

 private:
  Checks &checks_;
  long long left_ = Checks::steps_per_look;
};

}  // namespace interrupt

#endif
