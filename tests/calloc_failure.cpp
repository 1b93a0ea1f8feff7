#include "calloc_failure.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>

// glibc's own entry points, which the interposers forward to.
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void __libc_free(void *block);

namespace {

bool armed = false;
int failing = 0;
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
    return __libc_calloc(count, size);
  if (++made == failing) return nullptr;
  void *block = __libc_calloc(count, size);
  if (block != nullptr && tracked_count < 64) tracked[tracked_count++] = block;
  return block;
}

extern "C" void free(void *block) {
  for (int i = 0; i < tracked_count; ++i)
    if (tracked[i] == block) {
      tracked[i] = tracked[--tracked_count];
      break;
    }
  __libc_free(block);
}

namespace calloc_failure {

void arm(int nth) {
  failing = nth;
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
