// libmex of the stand-in host: the error channel, which never returns, the
// console, and the loader the tests use to open a module.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

#include "standin.h"

#define STANDIN_API extern "C" __attribute__((visibility("default")))

extern "C" __attribute__((noreturn)) void standin_raise(const char *id,
                                                        const char *message);

// The message is formatted into 1024 bytes, so longer text is cut; va_end runs before
// standin_raise, which jumps out of the call and never returns here.
STANDIN_API void mexErrMsgIdAndTxt(const char *id, const char *format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  standin_raise(id, message);
}

STANDIN_API void mexErrMsgTxt(const char *message) {
  standin_raise("", message);
}

// Returns what vsnprintf reports: the full formatted length, which exceeds what was printed when
// the text passed 1023 characters.
STANDIN_API int mexPrintf(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  standin_print(text);
  return length;
}

STANDIN_API standin_entry standin_load(const char *path, char *error,
                                       size_t error_size) {
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's text in
  // error rather than during a call.
  void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::snprintf(error, error_size, "%s", dlerror());
    return nullptr;
  }
  void *entry = dlsym(module, "mexFunction");
  if (entry == nullptr) {
    std::snprintf(error, error_size, "%s: no mexFunction", path);
    return nullptr;
  }
  return reinterpret_cast<standin_entry>(entry);
}
