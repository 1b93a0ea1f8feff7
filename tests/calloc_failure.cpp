#include "calloc_failure.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>

// The allocator the interposers forward to: glibc's own entry points, or,
// in a build with AddressSanitizer, whose runtime replaces the allocator,
// that runtime's, so that every block stays under its watch.
#if defined(__SANITIZE_ADDRESS__)
#define GAUSSMEX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GAUSSMEX_ASAN 1
#endif
#endif
#if defined(GAUSSMEX_ASAN)
extern "C" void *__interceptor_calloc(size_t count, size_t size);
extern "C" void __interceptor_free(void *block);
#define real_calloc __interceptor_calloc
#define real_free __interceptor_free
#else
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void __libc_free(void *block);
#define real_calloc __libc_calloc
#define real_free __libc_free
#endif

namespace {

bool armed = false;
int failing = 0;
size_t largest_block = SIZE_MAX;
int made = 0;
void *tracked[64];
int tracked_count = 0;

// Only a module's own calls count: the stand-in host and the test allocate too.
bool called_from_module(void *caller) {
  Dl_info info;
  if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
  const size_t length = std::strlen(info.dli_fname);
  return length > 7 && std::strcmp(info.dli_fname + length - 7, ".mexa64") == 0;
}

}  // namespace

extern "C" void *calloc(size_t count, size_t size) {
  if (!armed || !called_from_module(__builtin_return_address(0)))
    return real_calloc(count, size);
  // A request of zero bytes may give a null pointer (C leaves it to the
  // library): modules must never ask for one.
  if (++made == failing || count == 0 || size == 0 || count > largest_block / size)
    return nullptr;
  void *block = real_calloc(count, size);
  if (block != nullptr && tracked_count < 64) tracked[tracked_count++] = block;
  return block;
}

extern "C" void free(void *block) {
  for (int i = 0; i < tracked_count; ++i)
    if (tracked[i] == block) {
      tracked[i] = tracked[--tracked_count];
      break;
    }
  real_free(block);
}

namespace calloc_failure {

void arm(int nth, size_t largest) {
  failing = nth;
  largest_block = largest;
  made = 0;
  tracked_count = 0;
  armed = true;
}

int disarm() {
  armed = false;
  return tracked_count;
}

int calls() { return made; }

}  // namespace calloc_failure
