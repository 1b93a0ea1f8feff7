// Whether a call runs in the floating-point environment every shortcut of
// the modules assumes: round to nearest, and subnormal numbers kept as such
// (no flush-to-zero, no denormals-are-zero). A host may change it between
// calls (some interval toolboxes switch the rounding mode), so it is read at
// every call, never remembered. Elsewhere the modules do the plain loop's
// work in full: under another rounding mode +0.0 plus -0.0 is -0.0, so a
// skipped zero can change a sign, and the platform's exp rounds otherwise
// than at nearest.
#ifndef GAUSSMEX_CPU_FLOAT_ENV_H
#define GAUSSMEX_CPU_FLOAT_ENV_H

#include <immintrin.h>

namespace runtime {

// MXCSR: rounding control (bits 13-14), flush-to-zero (bit 15),
// denormals-are-zero (bit 6). x87 control word: rounding control (bits
// 10-11), which the 32-bit platform's exp follows.
inline bool default_float_env() {
  const unsigned mxcsr = _mm_getcsr();
  unsigned short x87;
  __asm__ volatile("fnstcw %0" : "=m"(x87));
  return (mxcsr & 0xE040u) == 0 && (x87 & 0x0C00u) == 0;
}

// Whether the CPU reads subnormal operands as zero (denormals-are-zero),
// comparisons included.
inline bool denormals_are_zero() { return (_mm_getcsr() & 0x0040u) != 0; }

}  // namespace runtime

#endif
