#include "call.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "../tests/calloc_failure.h"

namespace fuzz {

namespace {

// The fuzzer's bytes, read front to back; past the end every byte is zero.
class Reader {
 public:
  Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return next_ < size_ ? data_[next_++] : 0; }
  // Bytes are taken most significant first, so 3F F0 followed by six zero bytes gives 1.0, and a
  // string that ends early pads the low bytes with zeros.
  double bits() {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = word << 8 | byte();
    double value;
    std::memcpy(&value, &word, sizeof value);
    return value;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t next_ = 0;
};

// Holds 32 values, so each of the 64 edge selectors below hits one of them twice.
const double edge_values[] = {
    0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e-8, 1e-10,
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::min(), -std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(), 1e300, -1e300, 1e-300,
    2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0,
    4294967296.0, 9007199254740993.0, 1e15, 0.9999999999999999,
    1.0000000000000002, 3.14159265358979, 46341.0, 65536.0};
const int edge_count = sizeof edge_values / sizeof edge_values[0];

double value(Reader &in) {
  const uint8_t selector = in.byte();
  // Selectors 0..63 give an edge value, 64..239 give multiples of 1/8 (64 gives -11, 239 gives
  // 10.875), and 240..255 take the next eight bytes as raw bits.
  if (selector < 64) return edge_values[selector % edge_count];
  if (selector < 240) return (selector - 152) / 8.0;  // -11 .. 10.875
  return in.bits();
}

// Small sizes mostly, now and then up to 47.
int small_size(Reader &in) {
  const uint8_t b = in.byte();
  // Bytes 0..223 give 0..6; 224..239 give 32..47 and 240..255 give 0..15.
  return b < 224 ? b % 7 : b % 48;
}

// Sizes past what a module computes with, and ordinary ones to go with them.
int large_size(Reader &in) {
  static const int sizes[] = {1, 2, 3, 7, 46341, 65536, 1 << 20, INT_MAX};
  return sizes[in.byte() % 8];
}

// A value converted to an integer class the way the host converts: NaN to
// zero, out-of-range values to the nearest limit.
template <typename T>
T saturated(double v) {
  // Only NaN compares unequal to itself.
  if (v != v) return 0;
  // Out-of-range values are clamped before the cast, because casting them would be undefined;
  // -2147483649.0 gives INT32_MIN for int32, and any negative value gives 0 for uint16.
  if (v <= static_cast<double>(std::numeric_limits<T>::min()))
    return std::numeric_limits<T>::min();
  if (v >= static_cast<double>(std::numeric_limits<T>::max()))
    return std::numeric_limits<T>::max();
  // In range, the cast drops the fraction toward zero, so 2.875 becomes 2.
  return static_cast<T>(v);
}

void fill(Reader &in, mxArray *a, standin_class cls, size_t count) {
  void *p = standin_data(a);
  for (size_t i = 0; i < count; ++i) {
    const double v = value(in);
    switch (cls) {
      case standin_double: static_cast<double *>(p)[i] = v; break;
      case standin_single: static_cast<float *>(p)[i] = static_cast<float>(v); break;
      case standin_int32: static_cast<int32_t *>(p)[i] = saturated<int32_t>(v); break;
      // NaN is unequal to zero, so it becomes true.
      case standin_logical: static_cast<uint8_t *>(p)[i] = v != 0.0; break;
      case standin_char: static_cast<uint16_t *>(p)[i] = saturated<uint16_t>(v); break;
      default: break;
    }
  }
}

// Sizes of at most max_elements elements in all: the last one shrinks.
void bound_sizes(int ndims, int *dims) {
  // A zero among the leading sizes leaves the count at zero, and the last size is then kept
  // whatever it is.
  size_t count = 1;
  for (int i = 0; i < ndims - 1; ++i) count *= static_cast<size_t>(dims[i]);
  if (count != 0 && count * static_cast<size_t>(dims[ndims - 1]) > max_elements)
    dims[ndims - 1] = static_cast<int>(max_elements / count);
}

// A new input as the bytes describe it; `held` receives the number of its
// elements that exist.
mxArray *decode_input(Reader &in, size_t &held) {
  const uint8_t kind = in.byte() % 16;
  // Both sizes are read for every kind, so the byte stream advances the same way even where a case
  // overwrites them.
  int dims[3] = {small_size(in), small_size(in), 1};
  switch (kind) {
    case 6:
    case 7:
    case 8:
    case 9:
    case 10: {
      static const standin_class classes[] = {standin_double, standin_single,
                                              standin_int32, standin_logical,
                                              standin_char};
      const standin_class cls = classes[kind - 6];
      bound_sizes(2, dims);
      held = static_cast<size_t>(dims[0]) * dims[1];
      mxArray *a = standin_create(cls, 2, dims, kind == 6);
      fill(in, a, cls, held);
      return a;
    }
    case 11: {
      // Only 0..3 nonzeros are stored, filled as doubles; held stays 0 for the sparse kind.
      const int nnz = in.byte() % 4;
      held = 0;
      mxArray *a = standin_create_sparse(dims[0], dims[1], nnz);
      fill(in, a, standin_double, static_cast<size_t>(nnz));
      return a;
    }
    case 12:
    case 13: {
      dims[0] = large_size(in);
      dims[1] = large_size(in);
      // When the two sizes multiply to at most INT_MAX, the columns become INT_MAX and the rows at
      // least 2, so the product always passes INT_MAX; 7 x 3 becomes 7 x INT_MAX. Only the first
      // max_elements elements exist and are filled.
      if (static_cast<double>(dims[0]) * dims[1] <= INT_MAX) {
        dims[0] = dims[0] < 2 ? 2 : dims[0];
        dims[1] = INT_MAX;
      }
      held = max_elements;
      mxArray *a = standin_create_partial(standin_double, 2, dims, held, 0);
      fill(in, a, standin_double, held);
      return a;
    }
    case 14: {
      // The low bit chooses whether the rows or the columns are zero, and the other size may be
      // huge.
      const int zero = in.byte() & 1;
      dims[zero] = 0;
      dims[1 - zero] = large_size(in);
      held = 0;
      return standin_create_partial(standin_double, 2, dims, 0, 0);
    }
    case 15: {
      dims[2] = small_size(in);
      bound_sizes(3, dims);
      held = static_cast<size_t>(dims[0]) * dims[1] * dims[2];
      mxArray *a = standin_create(standin_double, 3, dims, 0);
      fill(in, a, standin_double, held);
      return a;
    }
    default: {
      bound_sizes(2, dims);
      held = static_cast<size_t>(dims[0]) * dims[1];
      mxArray *a = standin_create(standin_double, 2, dims, 0);
      fill(in, a, standin_double, held);
      return a;
    }
  }
}

Call decode(const uint8_t *data, size_t size) {
  Reader in(data, size);
  Call call;
  const int nrhs = in.byte() % 8;
  call.nlhs = in.byte() % 6;
  const uint8_t failing = in.byte();
  // Bytes 0..207 arm no failure; 208..255 refuse scratch request 1..48.
  call.failing_allocation = failing < 208 ? 0 : failing - 207;  // 1 .. 48
  const uint8_t paths = in.byte();
  call.baseline_simd = paths & 1;
  const char *const index_uses[] = {nullptr, "always", "never", "always"};
  // Bit 0 caps SIMD at SSE2; bits 1-2 choose the index setting, where 0 leaves it unset, 1 and 3
  // give "always" and 2 gives "never".
  call.index = index_uses[paths >> 1 & 3];
  for (int i = 0; i < nrhs; ++i) {
    size_t held = 0;
    call.inputs.push_back(decode_input(in, held));
    call.held.push_back(held);
  }
  return call;
}

standin_entry entry_of(const Module &module) {
  // The entry is loaded the first time and kept in a function-local static for every later call; a
  // failed load aborts with the loader's message.
  static standin_entry entry = nullptr;
  if (entry == nullptr) {
    const std::string path =
        std::string(GAUSSMEX_MODULE_DIR) + "/" + module.name + ".mexa64";
    char error[512] = "";
    entry = standin_load(path.c_str(), error, sizeof error);
    expect(entry != nullptr, module.name, error);
  }
  return entry;
}

bool starts_with(const char *text, const std::string &prefix) {
  return std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

// Calls the module on the host with the call's scratch failure armed, and
// checks what must hold for any call, then what the outcome promises.
void call_and_check(const Module &module, Call &call) {
  const char *name = module.name;
  // At least one slot is passed, even when nlhs is 0.
  const int slots = call.nlhs > 1 ? call.nlhs : 1;
  std::vector<mxArray *> outputs(slots, nullptr);
  standin_result result;
  standin_limit_memory(memory_limit);
  // Both variables are set or unset on every call, so a value from an earlier input never carries
  // over to the next one.
  if (call.baseline_simd)
    setenv("GAUSSMEX_SIMD", "sse2", 1);
  else
    unsetenv("GAUSSMEX_SIMD");
  if (call.index != nullptr)
    setenv("GAUSSMEX_INDEX", call.index, 1);
  else
    unsetenv("GAUSSMEX_INDEX");
  // Scratch comes either from the host's allocator or from calloc, and only that source is armed.
  if (module.scratch == Scratch::host)
    standin_fail_allocation(call.failing_allocation);
  else
    calloc_failure::arm(call.failing_allocation, memory_limit);
  standin_call(entry_of(module), call.nlhs, outputs.data(),
               static_cast<int>(call.inputs.size()), call.inputs.data(), &result);
  // Both failures are cleared right after the call, before any check runs.
  standin_fail_allocation(0);
  const int unreleased = calloc_failure::disarm();
  const int scratch_calls = module.scratch == Scratch::host
                                ? result.allocations
                                : calloc_failure::calls();

  expect(result.slot_overrun == 0, name, "wrote past its output slots");
  expect(result.inputs_written == 0, name, "changed an input");
  expect(unreleased == 0, name, "left calloc blocks unreleased");
  // A refusal is owed only if the module reached the armed request; armed at 3 with two requests
  // made, nothing was refused and success is allowed.
  if (call.failing_allocation != 0 && scratch_calls >= call.failing_allocation)
    expect(!result.ok, name, "went on after its scratch was refused");
  if (result.ok) {
    expect(result.leaked_blocks == 0, name, "left mxMalloc blocks");
    expect(result.leaked_arrays == 0, name, "left temporary arrays");
    // Sized to the module's outputs, so check_outputs sees null in every slot the caller did not
    // request.
    std::vector<mxArray *> created(module.outputs, nullptr);
    for (int i = 0; i < slots; ++i) {
      if (i < module.outputs)
        created[i] = outputs[i];
      else
        expect(outputs[i] == nullptr, name, "filled a slot past its outputs");
    }
    for (int i = 0; i < module.outputs && i < slots; ++i)
      expect(created[i] != nullptr, name, "left an output slot empty");
    module.check_outputs(call, created.data());
  } else {
    expect(result.message[0] != '\0', name, "raised an error without a message");
    // Identifiers must carry the module's own prefix; the only exception is the host's
    // out-of-memory identifier.
    expect(starts_with(result.id, std::string("gaussmex:") + name + ":") ||
               std::strcmp(result.id, "MATLAB:nomem") == 0,
           name, "raised an error with a foreign identifier");
    expect(result.outputs_on_error == 0, name, "filled output slots before its error");
  }
  for (mxArray *a : outputs)
    if (a != nullptr) standin_destroy(a);
}

}  // namespace

// Aborting makes the fuzzer record the input as a crash, with the module and the broken rule on
// stderr.
void expect(bool condition, const char *module, const char *what) {
  if (condition) return;
  std::fprintf(stderr, "%s: %s\n", module, what);
  std::abort();
}

void expect_matrix(const char *module, const mxArray *a, double rows,
                   double cols, const char *name) {
  expect(a != nullptr, module, "an output slot was left empty");
  expect(mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a) &&
             mxGetNumberOfDimensions_700(a) == 2,
         module, "an output is not a real double matrix");
  // Sizes are compared as doubles, so a documented size past the range of int can still match.
  if (fuzz::rows(a) == rows && fuzz::cols(a) == cols) return;
  std::fprintf(stderr, "%s: %s is %zu x %zu, documented %.0f x %.0f\n", module,
               name, mxGetM(a), mxGetN(a), rows, cols);
  std::abort();
}

void load(const Module &module) { entry_of(module); }

int run(const Module &module, const uint8_t *data, size_t size) {
  Call call = decode(data, size);
  // Inputs are destroyed whether the call ran or was filtered out, and the return value is always
  // 0.
  if (module.within_bounds(call)) call_and_check(module, call);
  for (const mxArray *a : call.inputs) standin_destroy(const_cast<mxArray *>(a));
  return 0;
}

}  // namespace fuzz
