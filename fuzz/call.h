// The fuzz targets' common part: the fuzzer's bytes read as one call of a
// module through the stand-in host, and the checks that hold for any call.
//
// The bytes, in order (missing bytes read as zero):
//   nrhs (mod 8), nlhs (mod 6), the scratch allocation to fail (0: none),
//   whether to force the kernels' baseline (SSE2) path (bit 0) and their
//   index (bits 1 and 2: the modules' choice, always, never, always); then
//   per input a kind, its sizes and its element values.
// Kinds: real double (most often), double with three dimensions, complex
// double, single, int32, logical, char, sparse, a huge array (sizes whose
// product is past 32 bits, of which only the first max_elements exist), and
// an empty array with a huge size. Real arrays hold at most max_elements
// elements. Values: the edge values of IEEE doubles (NaN, infinities, signed
// zeros, the largest, the smallest, denormals, integer limits), a grid of
// small numbers, or any 64 bits.
//
// Every call runs on a host that serves at most memory_limit bytes at once,
// so that no size can make it take gigabytes; calls that would nonetheless
// do much work, which a module must do for such inputs, are skipped (each
// target's within_bounds).
#ifndef GAUSSMEX_FUZZ_CALL_H
#define GAUSSMEX_FUZZ_CALL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../standin/standin.h"

namespace fuzz {

const size_t max_elements = 256;     // of a real array, and held by a huge one
const size_t memory_limit = 1 << 26;  // bytes of the largest block served
const double max_work = 1 << 18;      // inner-loop steps a call may take

struct Call {
  int nlhs = 0;
  int failing_allocation = 0;
  bool baseline_simd = false;  // the kernels' SSE2 path forced
  const char *index = nullptr;  // GAUSSMEX_INDEX: null for the modules' choice
  std::vector<const mxArray *> inputs;
  std::vector<size_t> held;  // elements that exist, per input
};

// How a module obtains its scratch: calloc (the posterior modules) or the
// host's mxMalloc (the Gauss transform modules).
enum class Scratch { runtime, host };

struct Module {
  const char *name;
  int outputs;  // the number of outputs every normal return creates
  Scratch scratch;
  // False for a call the module would legitimately spend too long on.
  bool (*within_bounds)(const Call &call);
  // Checks outputs[0 .. outputs-1] of a normal return against the documented
  // shapes; the entries the caller had no slot for are null.
  void (*check_outputs)(const Call &call, mxArray *const outputs[]);
};

// Decodes, calls and checks; the libFuzzer entry of every target.
int run(const Module &module, const uint8_t *data, size_t size);
// Loads the module before fuzzing starts, so that its coverage is seen.
void load(const Module &module);

// Ends the program with the reason when a check fails.
void expect(bool condition, const char *module, const char *what);

// Sizes as the host reports them, widened so that products cannot overflow.
inline double rows(const mxArray *a) { return static_cast<double>(mxGetM(a)); }
inline double cols(const mxArray *a) { return static_cast<double>(mxGetN(a)); }

// A real, full, two-dimensional double matrix: the only kind of array whose
// elements past the first a module reads.
inline bool is_real_matrix(const mxArray *a) {
  return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a) &&
         mxGetNumberOfDimensions_700(a) == 2;
}

// A real, full, two-dimensional double matrix of the given size.
void expect_matrix(const char *module, const mxArray *a, double rows,
                   double cols, const char *name);

}  // namespace fuzz

// The two libFuzzer entry points of the target that fuzzes `module`.
#define GAUSSMEX_FUZZ_TARGET(module)                                          \
  extern "C" int LLVMFuzzerInitialize(int *, char ***) {                      \
    fuzz::load(module);                                                       \
    return 0;                                                                 \
  }                                                                           \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {  \
    return fuzz::run(module, data, size);                                     \
  }

#endif
