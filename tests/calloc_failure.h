// A test-only interposer of calloc and free: while armed, the n-th calloc
// that a module (.mexa64) makes fails, and the blocks handed out meanwhile are tracked so that a test can
// prove each was released.
#ifndef GAUSSMEX_TESTS_CALLOC_FAILURE_H
#define GAUSSMEX_TESTS_CALLOC_FAILURE_H

namespace calloc_failure {

// Arms the interposer: the nth calloc from now fails (1 = the next one).
void arm(int nth);
// Disarms it and returns how many tracked blocks are still unreleased.
int disarm();
// How many calloc calls were made while armed.
int calls();

}  // namespace calloc_failure

#endif
