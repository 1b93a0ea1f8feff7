// Binds the maths functions the modules call to the oldest version the
// x86-64 C library has of each: exp, log and pow at GLIBC_2.2.5. glibc 2.29
// gave the three new versions, without an old error-reporting mode, and a
// module linked against a newer glibc would otherwise require 2.29 or later
// to load, which many systems that run the host lack. The old versions give
// the same bits for every argument except log of a negative number, where
// the NaN's sign bit differs.
//
// The MATLAB-ABI build includes this ahead of every module source (see
// cmake/modules.cmake), so every call is bound, whichever way it is written
// (std::exp, ::exp, exp).
#ifndef GAUSSMEX_CPU_GLIBC_VERSIONS_H
#define GAUSSMEX_CPU_GLIBC_VERSIONS_H

#include <cmath>

#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver exp,exp@GLIBC_2.2.5");
__asm__(".symver log,log@GLIBC_2.2.5");
__asm__(".symver pow,pow@GLIBC_2.2.5");
#endif

#endif
