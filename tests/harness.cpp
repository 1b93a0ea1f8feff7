#include "harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace harness {

Array matrix(int rows, int cols, const std::vector<double> &elements) {
  const int dims[2] = {rows, cols};
  Array a(standin_create(standin_double, 2, dims, 0));
  // All elements.size() doubles are copied with no check against rows * cols; an empty vector
  // leaves the host's zero fill.
  if (!elements.empty())
    std::memcpy(standin_data(a.get()), elements.data(),
                elements.size() * sizeof(double));
  return a;
}

Array scalar(double value) { return matrix(1, 1, {value}); }
Array empty() { return matrix(0, 0); }

// The value goes through static_cast, so a fraction is cut toward zero (2.7 gives 2 for int32).
// Logical shares uint8 storage and char shares uint16; the default case leaves the zero fill.
Array value_of_class(standin_class cls, double value) {
  const int dims[2] = {1, 1};
  Array a(standin_create(cls, 2, dims, 0));
  void *p = standin_data(a.get());
  switch (cls) {
    case standin_double: *static_cast<double *>(p) = value; break;
    case standin_single: *static_cast<float *>(p) = static_cast<float>(value); break;
    case standin_int8: *static_cast<int8_t *>(p) = static_cast<int8_t>(value); break;
    case standin_uint8:
    case standin_logical: *static_cast<uint8_t *>(p) = static_cast<uint8_t>(value); break;
    case standin_int16: *static_cast<int16_t *>(p) = static_cast<int16_t>(value); break;
    case standin_uint16:
    case standin_char: *static_cast<uint16_t *>(p) = static_cast<uint16_t>(value); break;
    case standin_int32: *static_cast<int32_t *>(p) = static_cast<int32_t>(value); break;
    case standin_uint32: *static_cast<uint32_t *>(p) = static_cast<uint32_t>(value); break;
    case standin_int64: *static_cast<int64_t *>(p) = static_cast<int64_t>(value); break;
    case standin_uint64: *static_cast<uint64_t *>(p) = static_cast<uint64_t>(value); break;
    default: break;
  }
  return a;
}

// Reads M * N doubles of the real part only.
std::vector<double> elements(const mxArray *a) {
  const size_t count = mxGetM(a) * mxGetN(a);
  const double *p = mxGetPr(a);
  return std::vector<double>(p, p + count);
}

namespace {

// The module each call of a name goes to, by path.
std::map<std::string, standin_entry> loaded;

// The shipped build and the hook build live in separate directories but share the file name.
std::string path_of(const std::string &name, Build build) {
  return std::string(build == Build::shipped ? GAUSSMEX_MODULE_DIR : GAUSSMEX_HOOK_MODULE_DIR) +
         "/" + name + ".mexa64";
}

standin_entry load(const std::string &path) {
  char error[512] = "";
  standin_entry entry = standin_load(path.c_str(), error, sizeof error);
  if (entry == nullptr) ADD_FAILURE() << "cannot load " << path << ": " << error;
  return entry;
}

standin_entry entry_of(const std::string &name, Build build) {
  const std::string path = path_of(name, build);
  auto found = loaded.find(path);
  if (found != loaded.end()) return found->second;
  // A failed load is cached as null too, so it is reported once and later calls return a default,
  // not-ok Outcome.
  return loaded[path] = load(path);
}

}  // namespace

void reload(const std::string &name, Build build) {
  const std::string path = path_of(name, build);
  // A copy under another name, beside the module, is loaded as a library
  // of its own.
  const std::string suffix = ".mexa64";
  // mkstemps fills in the six X's and keeps the 7-character suffix, so the copy still ends in
  // ".mexa64", the suffix the calloc interposer uses to recognise a module.
  std::string copy = path.substr(0, path.rfind('/')) + "/reload-XXXXXX" + suffix;
  const int fd = mkstemps(&copy[0], static_cast<int>(suffix.size()));
  ASSERT_GE(fd, 0) << "cannot create a copy of " << path;
  std::ifstream from(path, std::ios::binary);
  std::ofstream(copy, std::ios::binary) << from.rdbuf();
  close(fd);
  // Keyed by the original path, so entry_of hands this copy to every later call of the name.
  loaded[path] = load(copy);
  // The file is removed right after loading; the loaded library stays usable.
  unlink(copy.c_str());
}

Outcome call(const std::string &name, const std::vector<const mxArray *> &inputs,
             int nlhs, Build build) {
  Outcome outcome;
  standin_entry entry = entry_of(name, build);
  if (entry == nullptr) return outcome;
  const int slots = nlhs > 1 ? nlhs : 1;
  std::vector<mxArray *> outputs(slots, nullptr);
  standin_result result;
  standin_call(entry, nlhs, outputs.data(), static_cast<int>(inputs.size()),
               const_cast<const mxArray **>(inputs.data()), &result);
  // EXPECT rather than ASSERT, so a broken invariant still returns the outcome and its outputs.
  EXPECT_EQ(result.slot_overrun, 0) << name << " wrote past its output slots";
  EXPECT_EQ(result.inputs_written, 0) << name << " changed an input";
  EXPECT_EQ(result.leaked_blocks, 0) << name << " left mxMalloc blocks";
  EXPECT_EQ(result.leaked_arrays, 0) << name << " left temporary arrays";
  EXPECT_EQ(result.outputs_on_error, 0) << name << " filled output slots before an error";
  outcome.ok = result.ok != 0;
  outcome.id = result.id;
  outcome.message = result.message;
  outcome.allocations = result.allocations;
  outcome.blocks_on_error = result.blocks_on_error;
  outcome.arrays_on_error = result.arrays_on_error;
  outcome.interrupt_checks = result.interrupt_checks;
  outcome.printed = result.printed;
  // Each slot, null or not, becomes an Array that owns and destroys it.
  for (mxArray *a : outputs) outcome.outputs.emplace_back(a);
  return outcome;
}

void expect_rejected(const std::string &module,
                     const std::vector<const mxArray *> &inputs, int nlhs,
                     const std::string &what, const std::string &message,
                     const std::string &fragment) {
  const Outcome out = call(module, inputs, nlhs);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ("gaussmex:" + module + ":" + what, out.id);
  if (!message.empty()) {
    EXPECT_EQ(message, out.message);
  }
  if (!fragment.empty()) {
    EXPECT_NE(std::string::npos, out.message.find(fragment)) << out.message;
  }
  // Rejection must come before the module's first mxMalloc.
  EXPECT_EQ(0, out.allocations);
}

std::vector<double> uniform(size_t count, double lo, double hi,
                            std::mt19937_64 &rng) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(count);
  for (double &e : v) e = u(rng);
  return v;
}

}  // namespace harness
