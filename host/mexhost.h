// The host operations the modules call, and their adaptation to each host.
//
// Two hosts compile the same module sources:
//  - the MATLAB ABI (default): the operations are declared here under the
//    ABI's own names (mxCreateDoubleMatrix_700, mxGetDimensions_700, ...) with
//    32-bit dimensions, and resolved at load time from libmx and libmex;
//  - GNU Octave (GAUSSMEX_OCTAVE): Octave's own mex.h declares them, with
//    64-bit sizes that the adapter narrows to the 32-bit counts the modules use.
//
// Modules use only the adapter below (namespace host), never the raw names.
#ifndef GAUSSMEX_HOST_MEXHOST_H
#define GAUSSMEX_HOST_MEXHOST_H

#include <climits>
#include <cstddef>

#if defined(GAUSSMEX_OCTAVE)

#include <mex.h>

#define GAUSSMEX_EXPORT extern "C" __attribute__((visibility("default")))

#else

#if defined(_WIN32)
// Exported as _mexFunction by the module definition file, and only so.
#define GAUSSMEX_EXPORT extern "C"
#define GAUSSMEX_IMPORT __declspec(dllimport)
#else
#define GAUSSMEX_EXPORT extern "C" __attribute__((visibility("default")))
#define GAUSSMEX_IMPORT
#endif

extern "C" {
typedef struct mxArray_tag mxArray;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

GAUSSMEX_IMPORT double *mxGetPr(const mxArray *a);
GAUSSMEX_IMPORT size_t mxGetM(const mxArray *a);
GAUSSMEX_IMPORT size_t mxGetN(const mxArray *a);
GAUSSMEX_IMPORT const int *mxGetDimensions_700(const mxArray *a);
GAUSSMEX_IMPORT int mxGetNumberOfDimensions_700(const mxArray *a);
GAUSSMEX_IMPORT double mxGetScalar(const mxArray *a);
GAUSSMEX_IMPORT bool mxIsEmpty(const mxArray *a);
GAUSSMEX_IMPORT bool mxIsDouble(const mxArray *a);
GAUSSMEX_IMPORT bool mxIsComplex(const mxArray *a);
GAUSSMEX_IMPORT bool mxIsSparse(const mxArray *a);
GAUSSMEX_IMPORT bool mxIsNumeric(const mxArray *a);
GAUSSMEX_IMPORT bool mxIsLogical(const mxArray *a);
GAUSSMEX_IMPORT const char *mxGetClassName(const mxArray *a);
GAUSSMEX_IMPORT mxArray *mxCreateDoubleMatrix_700(int rows, int cols,
                                                  mxComplexity complexity);
GAUSSMEX_IMPORT void mxDestroyArray(mxArray *a);
GAUSSMEX_IMPORT void *mxMalloc(size_t bytes);
GAUSSMEX_IMPORT void mxFree(void *block);
GAUSSMEX_IMPORT void mexErrMsgIdAndTxt(const char *id, const char *format,
                                       ...);
GAUSSMEX_IMPORT int mexPrintf(const char *format, ...);
}

#endif

namespace host {

// The largest count a module handles: counts and index products are 32-bit.
constexpr size_t max_count = INT_MAX;

inline size_t rows(const mxArray *a) { return mxGetM(a); }
inline size_t cols(const mxArray *a) { return mxGetN(a); }

// Number of dimensions and the first two of them, widened to size_t so that
// both hosts can be range-checked the same way before narrowing.
inline size_t ndims(const mxArray *a) {
#if defined(GAUSSMEX_OCTAVE)
  return static_cast<size_t>(mxGetNumberOfDimensions(a));
#else
  return static_cast<size_t>(mxGetNumberOfDimensions_700(a));
#endif
}

inline size_t dim(const mxArray *a, int which) {
#if defined(GAUSSMEX_OCTAVE)
  return static_cast<size_t>(mxGetDimensions(a)[which]);
#else
  return static_cast<size_t>(mxGetDimensions_700(a)[which]);
#endif
}

inline mxArray *create_matrix(int rows, int cols) {
#if defined(GAUSSMEX_OCTAVE)
  return mxCreateDoubleMatrix(rows, cols, mxREAL);
#else
  return mxCreateDoubleMatrix_700(rows, cols, mxREAL);
#endif
}

// Reports an error to the user and ends the call; does not return.
[[noreturn]] inline void raise(const char *id, const char *message) {
  mexErrMsgIdAndTxt(id, "%s", message);
  __builtin_unreachable();
}

}  // namespace host

#endif
