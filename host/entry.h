// Entry-frame helpers every module repeats: argument checks that raise a
// host error naming the argument, what was expected and what came, and the
// hand-over of outputs into the slots the caller provided.
//
// Every check runs before a module acquires anything: the host's error may
// unwind by longjmp, so nothing held across these calls needs a destructor.
#ifndef GAUSSMEX_HOST_ENTRY_H
#define GAUSSMEX_HOST_ENTRY_H

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "mexhost.h"

// Format checking of the printf-style messages. GCC is told gnu_printf: for
// the Windows builds plain printf would mean the runtime's own dialect,
// which lacks %zu and %lld, while the messages are formatted by the
// toolchain's C99 printf. clang knows only printf.
#if defined(__clang__)
#define GAUSSMEX_PRINTF(string, first) __attribute__((format(printf, string, first)))
#else
#define GAUSSMEX_PRINTF(string, first) __attribute__((format(gnu_printf, string, first)))
#endif

namespace entry {

// Raises the error gaussmex:<function>:<what> with a printf-style message.
[[noreturn]] inline void fail(const char *function, const char *what,
                              const char *format, ...)
    GAUSSMEX_PRINTF(3, 4);

inline void fail(const char *function, const char *what, const char *format,
                 ...) {
  char id[96];
  char message[512];
  std::snprintf(id, sizeof id, "gaussmex:%s:%s", function, what);
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  host::raise(id, message);
}

// Raises the error with a message fixed word for word by the module's usage.
[[noreturn]] inline void fail_fixed(const char *function, const char *what,
                                    const char *message) {
  fail(function, what, "%s", message);
}

inline void require_inputs(const char *function, int nrhs, int needed,
                           const char *usage) {
  if (nrhs < needed)
    fail(function, "nargin", "expected at least %d inputs, got %d. %s",
         needed, nrhs, usage);
}

// What kind of array came, in words, for messages about a wrong kind.
inline const char *kind_of(const mxArray *a) {
  if (mxIsSparse(a)) return "sparse";
  if (mxIsComplex(a)) return "complex";
  return mxGetClassName(a);
}

// A real, full (not sparse), two-dimensional double matrix.
inline void require_real_matrix(const char *function, const mxArray *a,
                                const char *name) {
  if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a))
    fail(function, "type", "%s must be a real, full double matrix (it is %s)",
         name, kind_of(a));
  if (host::ndims(a) > 2)
    fail(function, "type",
         "%s must be a two-dimensional matrix (it has %zu dimensions)", name,
         host::ndims(a));
}

// A count narrowed to the 32-bit width the modules compute with.
inline int narrow_count(const char *function, size_t count, const char *name,
                        const char *what) {
  if (count > host::max_count)
    fail(function, "size", "%s has %zu %s; at most %zu are supported", name,
         count, what, host::max_count);
  return static_cast<int>(count);
}

inline int row_count(const char *function, const mxArray *a,
                     const char *name) {
  return narrow_count(function, host::dim(a, 0), name, "rows");
}

inline int column_count(const char *function, const mxArray *a,
                        const char *name) {
  return narrow_count(function, host::dim(a, 1), name, "columns");
}

// rows * cols elements are addressed with 32-bit offsets.
inline void require_addressable(const char *function, long long rows,
                                long long cols, const char *what) {
  if (rows * cols > static_cast<long long>(host::max_count))
    fail(function, "size",
         "%s would hold %lld x %lld elements; at most %zu are supported", what,
         rows, cols, host::max_count);
}

// A real double array whose first element is the value used.
inline void require_double_value(const char *function, const mxArray *a,
                                 const char *name) {
  if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a))
    fail(function, "type", "%s must be a real, full double value (it is %s)",
         name, kind_of(a));
  if (mxIsEmpty(a)) fail(function, "empty", "%s must not be empty", name);
}

// Whether optional input `position` was given: passed and not empty. An
// empty [] stands for the input's default, as in the host's own functions.
inline bool given(int nrhs, const mxArray *const prhs[], int position) {
  return nrhs > position && !mxIsEmpty(prhs[position]);
}

// A real, full numeric or logical value of any class, read through the
// host's scalar conversion (its first element). Complex and sparse values
// are rejected: the conversion would drop an imaginary part, and it reads
// a sparse array's first element on one host and its first non-zero one on
// another.
inline double real_scalar(const char *function, const mxArray *a,
                          const char *name) {
  if ((!mxIsNumeric(a) && !mxIsLogical(a)) || mxIsComplex(a) || mxIsSparse(a))
    fail(function, "type", "%s must be a real, full numeric value (it is %s)",
         name, kind_of(a));
  return mxGetScalar(a);
}

// An optional scalar input: its value, or default_value when it is absent
// or empty.
inline double optional_scalar(const char *function, int nrhs,
                              const mxArray *const prhs[], int position,
                              const char *name, double default_value) {
  return given(nrhs, prhs, position)
             ? real_scalar(function, prhs[position], name)
             : default_value;
}

// The Gauss transform's bandwidth, 1 by default. Zero would turn every
// value into NaN or infinities.
inline double read_sigma(const char *function, int nrhs,
                         const mxArray *const prhs[], int position) {
  const double sigma =
      optional_scalar(function, nrhs, prhs, position, "sigma", 1.0);
  if (sigma == 0.0) fail(function, "sigma", "sigma must not be zero");
  return sigma;
}

// A value truncated toward zero to an int; NaN, infinities and values
// whose magnitude reaches 2^31 have no int and are rejected.
inline int truncated_int(const char *function, double value,
                         const char *name) {
  if (!(std::fabs(value) < 2147483648.0))
    fail(function, "range",
         "%s must be finite and less than 2^31 in magnitude (it is %g); "
         "it is truncated toward zero",
         name, value);
  return static_cast<int>(value);
}

// Scratch the host or the runtime could not provide.
[[noreturn]] inline void fail_memory(const char *function) {
  fail(function, "memory", "out of memory: the scratch space could not be obtained");
}

// The point sets of the posterior modules: X (N x D) and Y (M x D, extra
// columns ignored) as rows, then the scalar inputs (sigma2, w and, where
// taken, epsilon) of which only the first element is read.
struct PointSets {
  int N, M, D;
};

inline PointSets read_point_sets(const char *function, int nrhs,
                                 const mxArray *prhs[], int inputs,
                                 const char *usage) {
  static const char *const names[] = {"X", "Y", "sigma2", "w", "epsilon"};
  require_inputs(function, nrhs, inputs, usage);
  require_real_matrix(function, prhs[0], "X");
  require_real_matrix(function, prhs[1], "Y");
  PointSets sets;
  sets.N = row_count(function, prhs[0], "X");
  sets.D = column_count(function, prhs[0], "X");
  sets.M = row_count(function, prhs[1], "Y");
  const int y_columns = column_count(function, prhs[1], "Y");
  if (y_columns < sets.D)
    fail(function, "columns",
         "Y must have at least %d columns, like X (it has %d)", sets.D,
         y_columns);
  require_addressable(function, sets.N, sets.D, "X");
  require_addressable(function, sets.M, sets.D, "Y and p_weighted (M x D)");
  for (int i = 2; i < inputs; ++i)
    require_double_value(function, prhs[i], names[i]);
  return sets;
}

// count elements of scratch from the host, released with mxFree. A byte
// count beyond the range of size_t (possible in 32-bit builds) cannot be
// obtained either.
template <typename T>
T *scratch(const char *function, unsigned long long count) {
  if (count > SIZE_MAX / sizeof(T)) fail_memory(function);
  T *block = static_cast<T *>(mxMalloc(count * sizeof(T)));
  if (block == nullptr) fail_memory(function);
  return block;
}

// Stores the outputs the caller has slots for and destroys the others. The
// host passes max(nlhs, 1) slots; the kernels fill every output regardless,
// so the ones not asked for are computed and dropped.
inline void deliver(int nlhs, mxArray *plhs[], mxArray *const outputs[],
                    int count) {
  const int slots = nlhs > 1 ? nlhs : 1;
  for (int i = 0; i < count; ++i) {
    if (i < slots)
      plhs[i] = outputs[i];
    else
      mxDestroyArray(outputs[i]);
  }
}

}  // namespace entry

#endif
