// A test-only interposer of calloc and free: while armed, the n-th calloc
// that a module (.mexa64) makes fails, and the blocks handed out meanwhile
// are tracked so that a test can prove each was released.
#ifndef GAUSSMEX_TESTS_CALLOC_FAILURE_H
#define GAUSSMEX_TESTS_CALLOC_FAILURE_H

#include <cstddef>
#include <cstdint>

namespace calloc_failure {

// Arms the interposer: the nth calloc from now fails (1 = the next one;
// 0 none), and so does every calloc of more than `largest` bytes, as on a
// machine with that much memory, and of zero bytes, as a C library may.
void arm(int nth, size_t largest = SIZE_MAX);
// Disarms it and returns how many tracked blocks are still unreleased.
int disarm();
// How many calloc calls were made while armed.
int calls();

}  // namespace calloc_failure

#endif
