// Calls the built MATLAB-ABI modules through the stand-in host, as the host
// would, and checks on every call what must hold for any call: nothing
// written past the output slots, no input changed, after a normal return no
// mxMalloc block or temporary array left behind, and after an error no
// output slot filled.
#ifndef GAUSSMEX_TESTS_HARNESS_H
#define GAUSSMEX_TESTS_HARNESS_H

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../standin/standin.h"

namespace harness {

struct Destroy {
  void operator()(mxArray *a) const { standin_destroy(a); }
};
using Array = std::unique_ptr<mxArray, Destroy>;

// A real double matrix from its elements in column-major order.
Array matrix(int rows, int cols, const std::vector<double> &elements);
inline Array matrix(int rows, int cols) {
  return matrix(rows, cols, std::vector<double>(static_cast<size_t>(rows) * cols));
}
Array scalar(double value);
Array empty();
// An array of any class holding one value (converted to that class).
Array value_of_class(standin_class cls, double value);

std::vector<double> elements(const mxArray *a);

struct Outcome {
  bool ok = false;
  std::string id;       // error identifier when !ok
  std::string message;  // error message when !ok
  std::vector<Array> outputs;  // max(nlhs, 1) slots, null where nothing was stored
  int allocations = 0;         // mxMalloc calls the module made
  int blocks_on_error = 0;     // mxMalloc blocks still held when an error ended the call
  int arrays_on_error = 0;     // arrays still held when an error ended the call
  int interrupt_checks = 0;    // interrupt checks made (test-only build)
  std::string printed;         // what the module printed on the console
};

// The shipped build of the modules (mexa64), or the test-only one
// (mexa64-hook), whose interrupt checks ask the stand-in host.
enum class Build { shipped, interrupt_hook };

// Calls module <name>.mexa64 with the inputs and nlhs outputs requested.
Outcome call(const std::string &name, const std::vector<const mxArray *> &inputs,
             int nlhs, Build build = Build::shipped);

// Makes the later calls of module <name> go to a copy loaded afresh, as
// into a new process: nothing a call kept for the process is there yet.
void reload(const std::string &name, Build build = Build::shipped);

// Expects the call of module to be rejected: the identifier
// gaussmex:<module>:<what>, the message when one is given (else a message
// containing fragment), and nothing acquired before the check.
void expect_rejected(const std::string &module,
                     const std::vector<const mxArray *> &inputs, int nlhs,
                     const std::string &what, const std::string &message,
                     const std::string &fragment = "");

// count values drawn uniformly from [lo, hi).
std::vector<double> uniform(size_t count, double lo, double hi,
                            std::mt19937_64 &rng);

// Same bits, or both NaN (NaN payloads are not part of the results).
inline bool same(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
}

}  // namespace harness

// Element-wise bit-for-bit equality of two double vectors.
#define EXPECT_SAME_BITS(expected, actual)                                    \
  do {                                                                        \
    const std::vector<double> &e_ = (expected);                               \
    const std::vector<double> &a_ = (actual);                                 \
    ASSERT_EQ(e_.size(), a_.size());                                          \
    for (size_t i_ = 0; i_ < e_.size(); ++i_)                                 \
      EXPECT_TRUE(harness::same(e_[i_], a_[i_]))                              \
          << "element " << i_ << ": expected " << e_[i_] << ", got " << a_[i_]; \
  } while (0)

#endif
