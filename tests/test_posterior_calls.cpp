// Bad calls of the three posterior modules: each ends in a host error with
// an identifier and a message naming the argument, before anything is read
// or allocated, and leaves nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "posterior_data.h"

namespace {

using harness::Array;

// One module under test: `name` goes into the call and the error identifier, and `inputs` is how
// many arguments a good call passes, so `call_with` trims its five-array list to it and only a
// five-input module receives epsilon.
struct Module {
  const char *name;
  int inputs;
};

// gtest prints a parameter through this overload, so a failing case names its module instead of
// dumping the struct's bytes.
void PrintTo(const Module &m, std::ostream *os) { *os << m.name; }

class PosteriorCalls : public testing::TestWithParam<Module> {
 protected:
  // A good call's inputs, with input `which` replaced by `replacement`.
  harness::Outcome call_with(int which, const mxArray *replacement) {
    std::vector<const mxArray *> inputs = {X.get(), Y.get(), sigma2.get(), w.get(),
                                           epsilon.get()};
    // Cutting the list to the module's count drops epsilon for four-input modules; `which` must
    // stay below that count.
    inputs.resize(GetParam().inputs);
    inputs[which] = replacement;
    return harness::call(GetParam().name, inputs, 1);
  }

  // A rejected call must carry the identifier "gaussmex:<module>:<what>", exactly this message,
  // and zero allocations, which shows the check ran before any output was made.
  void expect_error(const harness::Outcome &r, const std::string &what,
                    const std::string &message) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.id, std::string("gaussmex:") + GetParam().name + ":" + what);
    EXPECT_EQ(r.message, message);
    EXPECT_EQ(r.allocations, 0);
  }

  // The defaults form a good call: X and Y share 3 columns and the scalars are non-empty doubles,
  // so each test breaks only the input it replaces.
  Array X = harness::matrix(4, 3, std::vector<double>(12, 0.5));
  Array Y = harness::matrix(2, 3, std::vector<double>(6, 0.25));
  Array sigma2 = harness::scalar(1.0);
  Array w = harness::scalar(0.1);
  Array epsilon = harness::scalar(1e-6);
};

TEST_P(PosteriorCalls, TooFewInputs) {
  const std::vector<const mxArray *> all = {X.get(), Y.get(), sigma2.get(), w.get()};
  // Every count below the required one is tried, from none up; `std::min(n, 4)` keeps the slice
  // within the four arrays held here.
  for (int n = 0; n < GetParam().inputs; ++n) {
    std::vector<const mxArray *> inputs(all.begin(), all.begin() + std::min(n, 4));
    const auto r = harness::call(GetParam().name, inputs, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.id, std::string("gaussmex:") + GetParam().name + ":nargin");
    // `rfind(prefix, 0) == 0` holds only when the message begins with the prefix, so the usage
    // text after it may vary.
    EXPECT_EQ(r.message.rfind("expected at least " + std::to_string(GetParam().inputs) +
                                  " inputs, got " + std::to_string(n) + ". Usage: ",
                              0),
              0u)
        << r.message;
  }
}

TEST_P(PosteriorCalls, PointsThatAreNotRealFullDoubleMatrices) {
  // The same sizes serve the two-dimensional arrays below and, with all three taken, the cube.
  const int dims[3] = {2, 3, 2};
  const struct {
    Array array;
    const char *kind;
  } wrong[] = {
      {harness::value_of_class(standin_single, 1), "single"},
      {harness::value_of_class(standin_int32, 1), "int32"},
      {harness::value_of_class(standin_logical, 1), "logical"},
      {harness::value_of_class(standin_char, 65), "char"},
      {Array(standin_create(standin_double, 2, dims, 1)), "complex"},
      {Array(standin_create_sparse(4, 3, 2)), "sparse"},
  };
  // Each wrong kind is tried as X and then as Y, and the message must name the kind found.
  for (const auto &c : wrong) {
    expect_error(call_with(0, c.array.get()), "type",
                 std::string("X must be a real, full double matrix (it is ") + c.kind + ")");
    expect_error(call_with(1, c.array.get()), "type",
                 std::string("Y must be a real, full double matrix (it is ") + c.kind + ")");
  }
  Array cube(standin_create(standin_double, 3, dims, 0));
  expect_error(call_with(0, cube.get()), "type",
               "X must be a two-dimensional matrix (it has 3 dimensions)");
}

TEST_P(PosteriorCalls, YWithFewerColumnsThanX) {
  // Two columns against X's three: Y may have more columns than X, never fewer.
  Array narrow = harness::matrix(2, 2);
  expect_error(call_with(1, narrow.get()), "columns",
               "Y must have at least 3 columns, like X (it has 2)");
}

TEST_P(PosteriorCalls, EmptyOrWrongScalars) {
  const char *names[] = {"sigma2", "w", "epsilon"};
  Array nothing = harness::empty();
  Array integer = harness::value_of_class(standin_int32, 1);
  // Scalars start at input 2; `names[i - 2]` maps the index to its name, and epsilon is reached
  // only when the module takes five inputs.
  for (int i = 2; i < GetParam().inputs; ++i) {
    expect_error(call_with(i, nothing.get()), "empty",
                 std::string(names[i - 2]) + " must not be empty");
    expect_error(call_with(i, integer.get()), "type",
                 std::string(names[i - 2]) + " must be a real, full double value (it is int32)");
  }
}

// Arrays that only declare their sizes: reading one element would crash.
TEST_P(PosteriorCalls, CountsPastThe32BitLimitsAreRejectedUnread) {
  // 65536 x 65536 is 2^32, above INT_MAX = 2147483647, so the size check must fire before any
  // element is touched.
  const int huge_x[2] = {65536, 65536};
  Array big_x(standin_create_declared(standin_double, 2, huge_x));
  // Y gets 65536 columns so that the column check, which needs at least X's count, passes and the
  // size error is the one left.
  Array wide_y = harness::matrix(1, 65536);
  std::vector<const mxArray *> inputs = {big_x.get(), wide_y.get(), sigma2.get(), w.get(),
                                         epsilon.get()};
  inputs.resize(GetParam().inputs);
  expect_error(harness::call(GetParam().name, inputs, 1), "size",
               "X would hold 65536 x 65536 elements; at most 2147483647 are supported");

  // 2^30 x 3 = 3221225472 also exceeds INT_MAX, while X keeps its valid 4 x 3 shape.
  const int huge_y[2] = {1 << 30, 3};
  Array big_y(standin_create_declared(standin_double, 2, huge_y));
  expect_error(call_with(1, big_y.get()), "size",
               "Y and p_weighted (M x D) would hold 1073741824 x 3 elements; at most "
               "2147483647 are supported");
}

INSTANTIATE_TEST_SUITE_P(Modules, PosteriorCalls,
                         testing::Values(Module{"tolmpost", 4}, Module{"tolmtrim", 5},
                                         Module{"tolmpair", 4}),
                         [](const testing::TestParamInfo<Module> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
