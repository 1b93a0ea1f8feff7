// libmx of the stand-in host: arrays, host memory, and the call frame that
// the error channel unwinds to. See standin.h for what is reproduced.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "standin.h"

#define STANDIN_API extern "C" __attribute__((visibility("default")))

// One array: its class, flags, up to eight dimensions and the real and imaginary storage;
// held_bytes may be less than the dimensions imply, and input snapshots copy just that many bytes.
struct mxArray_tag {
  standin_class cls;
  bool complex_flag;
  bool sparse;
  int ndims;
  int dims[8];
  void *real;  // null for arrays that only declare their size
  void *imag;
  size_t held_bytes;  // bytes of real (and of imag) that exist
};

namespace {

const size_t element_sizes[standin_class_count] = {8, 4, 1, 1, 2, 2,
                                                   4, 4, 8, 8, 1, 2};
const char *const class_names[standin_class_count] = {
    "double", "single", "int8",   "uint8",  "int16",   "uint16",
    "int32",  "uint32", "int64", "uint64", "logical", "char"};

// State of the call in progress; the host runs one call at a time.
struct CallFrame {
  // True only inside standin_call while the module runs; while false, standin_raise aborts and new
  // arrays and blocks are not recorded for reclaiming.
  bool active = false;
  std::jmp_buf unwind;
  // What mxMalloc handed out during the call and nobody freed; reclaimed after the call, counted
  // as leaks on success.
  std::unordered_set<void *> blocks;
  std::unordered_set<mxArray *> arrays;
  // mxMalloc calls so far in this call, failed ones included; reset at each call so
  // failing_allocation picks the nth of that call.
  int allocations = 0;
  int interrupt_checks = 0;
  char id[128] = "";
  char message[1024] = "";
  char printed[1024] = "";
};

CallFrame frame;
// 0 disables; otherwise the mxMalloc whose count equals it raises out of memory.
// interrupting_check works the same way through standin_interrupt_pending.
int failing_allocation = 0;
int interrupting_check = 0;
size_t memory_limit = SIZE_MAX;  // the largest block the host serves

// Product of all dimensions, so any zero dimension gives 0: dims {3, 0} hold no elements.
size_t element_count(const mxArray *a) {
  size_t count = 1;
  for (int i = 0; i < a->ndims; ++i) count *= static_cast<size_t>(a->dims[i]);
  return count;
}

size_t data_bytes(const mxArray *a) {
  return a->sparse ? 0 : element_count(a) * element_sizes[a->cls];
}

// ndims is clamped to 2..8; when fewer than two dimensions are given, the missing ones are 1:
// ndims 1 with {5} gives 5 x 1, ndims 0 gives 1 x 1. No storage is attached here.
mxArray *new_array(standin_class cls, int ndims, const int *dims) {
  mxArray *a = new mxArray_tag{};
  a->cls = cls;
  a->ndims = ndims < 2 ? 2 : (ndims > 8 ? 8 : ndims);
  a->dims[0] = a->dims[1] = 1;
  for (int i = 0; i < ndims && i < 8; ++i) a->dims[i] = dims[i];
  return a;
}

void release(mxArray *a) {
  std::free(a->real);
  std::free(a->imag);
  delete a;
}

}  // namespace

// Ends the call in progress with an error; outside a call it aborts, as a
// host error outside any call has nowhere to go.
STANDIN_API __attribute__((noreturn)) void standin_raise(const char *id,
                                            const char *message) {
  if (!frame.active) std::abort();
  // Copies are cut to the frame's buffers (127 and 1023 characters); the jump lands in
  // standin_call's setjmp, skipping every frame in between.
  std::snprintf(frame.id, sizeof frame.id, "%s", id);
  std::snprintf(frame.message, sizeof frame.message, "%s", message);
  std::longjmp(frame.unwind, 1);
}

STANDIN_API void standin_print(const char *text) {
  std::fputs(text, stdout);
  const size_t used = std::strlen(frame.printed);
  std::snprintf(frame.printed + used, sizeof frame.printed - used, "%s", text);
}

// ---- the host operations ------------------------------------------------

STANDIN_API double *mxGetPr(const mxArray *a) {
  return static_cast<double *>(a->real);
}
STANDIN_API size_t mxGetM(const mxArray *a) { return a->dims[0]; }
STANDIN_API size_t mxGetN(const mxArray *a) {
  size_t n = 1;
  for (int i = 1; i < a->ndims; ++i) n *= static_cast<size_t>(a->dims[i]);
  return n;
}
STANDIN_API const int *mxGetDimensions_700(const mxArray *a) { return a->dims; }
STANDIN_API int mxGetNumberOfDimensions_700(const mxArray *a) {
  return a->ndims;
}
STANDIN_API bool mxIsEmpty(const mxArray *a) { return element_count(a) == 0; }
STANDIN_API bool mxIsDouble(const mxArray *a) { return a->cls == standin_double; }
STANDIN_API bool mxIsComplex(const mxArray *a) { return a->complex_flag; }
STANDIN_API bool mxIsSparse(const mxArray *a) { return a->sparse; }
STANDIN_API bool mxIsLogical(const mxArray *a) {
  return a->cls == standin_logical;
}
STANDIN_API bool mxIsNumeric(const mxArray *a) {
  return a->cls != standin_logical && a->cls != standin_char;
}
STANDIN_API const char *mxGetClassName(const mxArray *a) {
  return class_names[a->cls];
}

// The first element converted to double, whatever the class; 0 when empty.
STANDIN_API double mxGetScalar(const mxArray *a) {
  if (mxIsEmpty(a) || a->real == nullptr) return 0.0;
  const void *p = a->real;
  switch (a->cls) {
    case standin_double: return *static_cast<const double *>(p);
    case standin_single: return *static_cast<const float *>(p);
    case standin_int8: return *static_cast<const int8_t *>(p);
    case standin_uint8: return *static_cast<const uint8_t *>(p);
    case standin_int16: return *static_cast<const int16_t *>(p);
    case standin_uint16: return *static_cast<const uint16_t *>(p);
    case standin_int32: return *static_cast<const int32_t *>(p);
    case standin_uint32: return *static_cast<const uint32_t *>(p);
    case standin_int64: return static_cast<double>(*static_cast<const int64_t *>(p));
    case standin_uint64: return static_cast<double>(*static_cast<const uint64_t *>(p));
    case standin_logical: return *static_cast<const uint8_t *>(p);
    case standin_char: return *static_cast<const uint16_t *>(p);
    default: return 0.0;
  }
}

STANDIN_API mxArray *mxCreateDoubleMatrix_700(int rows, int cols,
                                              mxComplexity complexity) {
  if (rows < 0 || cols < 0)
    standin_raise("MATLAB:mxCreateDoubleMatrix:negativeSize",
                  "Matrix dimensions must not be negative.");
  // The product is taken in double so rows * cols cannot overflow int; with memory_limit 800 the
  // cap is 100 doubles, and 10 x 11 raises.
  if (static_cast<double>(rows) * cols >
      static_cast<double>(memory_limit / sizeof(double)))
    standin_raise("MATLAB:nomem", "Out of memory.");
  const int dims[2] = {rows, cols};
  mxArray *a = standin_create(standin_double, 2, dims, complexity == mxCOMPLEX);
  if (a == nullptr) standin_raise("MATLAB:nomem", "Out of memory.");
  // Recorded only during a call, so arrays the tests make outside one are theirs to destroy.
  if (frame.active) frame.arrays.insert(a);
  return a;
}

STANDIN_API void mxDestroyArray(mxArray *a) {
  if (a == nullptr) return;
  // Removed from the record first so that reclaim_all cannot release it a second time.
  frame.arrays.erase(a);
  release(a);
}

STANDIN_API void *mxMalloc(size_t bytes) {
  // Counted before the checks, so with failing_allocation 3 the third request of the call raises
  // whatever its size.
  ++frame.allocations;
  if (failing_allocation != 0 && frame.allocations == failing_allocation)
    standin_raise("MATLAB:nomem", "Out of memory.");
  if (bytes > memory_limit) standin_raise("MATLAB:nomem", "Out of memory.");
  void *block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) standin_raise("MATLAB:nomem", "Out of memory.");
  if (frame.active) frame.blocks.insert(block);
  return block;
}

STANDIN_API void mxFree(void *block) {
  if (block == nullptr) return;
  frame.blocks.erase(block);
  std::free(block);
}

// ---- test-side calls ----------------------------------------------------

namespace {

// Zero-filled storage for the first `bytes` bytes of an array's elements.
mxArray *hold(mxArray *a, size_t bytes, int complex_flag) {
  a->complex_flag = complex_flag != 0;
  a->held_bytes = bytes;
  // At least one byte so the pointer is non-null even for empty arrays; on failure the whole
  // array, header included, is released and null returned.
  a->real = std::calloc(bytes == 0 ? 1 : bytes, 1);
  a->imag = a->complex_flag ? std::calloc(bytes == 0 ? 1 : bytes, 1) : nullptr;
  if (a->real == nullptr || (a->complex_flag && a->imag == nullptr)) {
    release(a);
    return nullptr;
  }
  return a;
}

}  // namespace

STANDIN_API mxArray *standin_create(standin_class cls, int ndims,
                                    const int *dims, int complex_flag) {
  mxArray *a = new_array(cls, ndims, dims);
  return hold(a, data_bytes(a), complex_flag);
}

STANDIN_API mxArray *standin_create_partial(standin_class cls, int ndims,
                                            const int *dims, size_t held,
                                            int complex_flag) {
  mxArray *a = new_array(cls, ndims, dims);
  // held counts elements, so the storage may be smaller than the dimensions declare; only those
  // bytes are snapshotted and compared.
  return hold(a, held * element_sizes[cls], complex_flag);
}

STANDIN_API mxArray *standin_create_sparse(int rows, int cols, int nnz) {
  const int dims[2] = {rows, cols};
  mxArray *a = new_array(standin_double, 2, dims);
  a->sparse = true;
  // data_bytes is 0 for sparse arrays, which get their storage only here: max(nnz, 1) zeroed
  // doubles, nnz 0 giving one.
  a->held_bytes = (nnz < 1 ? 1 : static_cast<size_t>(nnz)) * sizeof(double);
  a->real = std::calloc(a->held_bytes, 1);
  return a;
}

STANDIN_API mxArray *standin_create_declared(standin_class cls, int ndims,
                                             const int *dims) {
  // No storage: mxGetPr returns null and snapshot skips the array.
  return new_array(cls, ndims, dims);
}

STANDIN_API void *standin_data(mxArray *a) { return a->real; }
STANDIN_API void standin_destroy(mxArray *a) { release(a); }
STANDIN_API void standin_fail_allocation(int nth) { failing_allocation = nth; }
STANDIN_API void standin_limit_memory(size_t bytes) { memory_limit = bytes; }
STANDIN_API void standin_interrupt_at(int nth) { interrupting_check = nth; }

STANDIN_API int standin_interrupt_pending(void) {
  // Pre-increment, so checks count from 1 and an interrupting_check of 0 never fires; only the
  // check whose count equals it reports pending.
  return ++frame.interrupt_checks == interrupting_check;
}

namespace {

// Guard slots after the caller's max(nlhs, 1) output slots.
const int guard_slots = 4;
// A marker pointer, only compared and never dereferenced: a guard slot that no longer holds it was
// written past the output slots.
mxArray *const guard = reinterpret_cast<mxArray *>(uintptr_t{0x5107});

std::vector<std::vector<unsigned char>> snapshot(int nrhs,
                                                 const mxArray *prhs[]) {
  std::vector<std::vector<unsigned char>> copies(nrhs);
  for (int i = 0; i < nrhs; ++i) {
    const mxArray *a = prhs[i];
    if (a->real == nullptr) continue;
    const auto *bytes = static_cast<const unsigned char *>(a->real);
    copies[i].assign(bytes, bytes + a->held_bytes);
  }
  return copies;
}

bool changed(const std::vector<std::vector<unsigned char>> &copies, int nrhs,
             const mxArray *prhs[]) {
  for (int i = 0; i < nrhs; ++i)
    if (!copies[i].empty() &&
        std::memcmp(copies[i].data(), prhs[i]->real, copies[i].size()) != 0)
      return true;
  return false;
}

// Frees whatever the call's record still holds; arrays handed to the caller were erased from it
// first.
void reclaim_all() {
  for (void *block : frame.blocks) std::free(block);
  for (mxArray *a : frame.arrays) release(a);
  frame.blocks.clear();
  frame.arrays.clear();
}

}  // namespace

// The jump buffer is set here, in a frame that outlives the module's, and no
// object with a destructor is live between setjmp and the module's return
// except those created before setjmp.
STANDIN_API void standin_call(standin_entry entry, int nlhs,
                              mxArray *outputs[], int nrhs,
                              const mxArray *prhs[], standin_result *result) {
  *result = standin_result{};
  // At least one slot is offered, as a module may fill plhs[0] even when nlhs is 0.
  const int slots = nlhs > 1 ? nlhs : 1;
  std::vector<mxArray *> plhs(slots + guard_slots, guard);
  for (int i = 0; i < slots; ++i) plhs[i] = nullptr;
  // Taken before the call so that inputs_written can tell whether the module wrote into any input.
  const auto copies = snapshot(nrhs, prhs);

  frame.active = true;
  // Per-call counters and texts restart here, so failing_allocation and interrupting_check count
  // within this call only.
  frame.allocations = 0;
  frame.interrupt_checks = 0;
  frame.id[0] = frame.message[0] = frame.printed[0] = '\0';
  // setjmp returns 0 on the way in; after standin_raise it returns 1, entry's frames are gone and
  // ok stays 0.
  if (setjmp(frame.unwind) == 0) {
    entry(nlhs, plhs.data(), nrhs, prhs);
    result->ok = 1;
  }
  frame.active = false;
  result->allocations = frame.allocations;
  result->interrupt_checks = frame.interrupt_checks;
  std::snprintf(result->printed, sizeof result->printed, "%s", frame.printed);

  for (int i = slots; i < slots + guard_slots; ++i)
    if (plhs[i] != guard) result->slot_overrun = 1;
  // On error, output slots the module filled before raising; their arrays are reclaimed below.
  for (int i = 0; i < slots; ++i)
    if (!result->ok && plhs[i] != nullptr) ++result->outputs_on_error;
  result->inputs_written = changed(copies, nrhs, prhs) ? 1 : 0;

  if (!result->ok) {
    std::snprintf(result->id, sizeof result->id, "%s", frame.id);
    std::snprintf(result->message, sizeof result->message, "%s", frame.message);
    result->blocks_on_error = static_cast<int>(frame.blocks.size());
    result->arrays_on_error = static_cast<int>(frame.arrays.size());
    reclaim_all();
    // Nothing reaches the caller on error: every array of the call, outputs included, was just
    // released.
    for (int i = 0; i < slots; ++i) outputs[i] = nullptr;
    return;
  }
  // Outputs leave the record and pass to the caller; what remains in it is counted as leaked and
  // then freed.
  for (int i = 0; i < slots; ++i) {
    outputs[i] = plhs[i];
    frame.arrays.erase(plhs[i]);
  }
  result->leaked_blocks = static_cast<int>(frame.blocks.size());
  result->leaked_arrays = static_cast<int>(frame.arrays.size());
  reclaim_all();
}
