// The elementary functions of the platform's runtime library, which every
// build calls so that its results are those of the platform's own exp.
//
// On 32-bit Windows the mingw-w64 toolchain would link its own exp from
// libmingwex, an x87 routine whose last bit follows the caller's x87
// precision control word. There the call goes instead through the import
// of msvcrt.dll's exp, the Windows runtime's own function, whose result does
// not depend on the x87 state.
#ifndef GAUSSMEX_CPU_RUNTIME_MATH_H
#define GAUSSMEX_CPU_RUNTIME_MATH_H

#include <cmath>

#if defined(_WIN32) && !defined(_WIN64)
extern "C" double (*_imp__exp)(double);  // msvcrt.dll's exp, by its import
#endif

namespace runtime {

inline double exp(double x) {
#if defined(_WIN32) && !defined(_WIN64)
  return (*_imp__exp)(x);
#else
  return std::exp(x);
#endif
}

}  // namespace runtime

#endif
