// Scratch the runtime cannot provide ends a posterior call in a clean host
// error, with every block obtained before the failure released and no
// output delivered: the pass's scratch, and the index's where it is taken.
#include <gtest/gtest.h>

#include <climits>

#include "calloc_failure.h"
#include "posterior_data.h"
#include "simd_paths.h"

namespace {

struct Module {
  const char *name;
  std::vector<double> more;  // inputs after X, Y, sigma2 and w
};
const Module modules[] = {{"tolmpost", {}}, {"tolmtrim", {1e-6}}, {"tolmpair", {}}};

// Point sets with data, and without data points, model points or
// coordinates: each still asks for its scratch.
const PointSets point_sets[] = {random_point_sets(1, 6, 5, 2), random_point_sets(2, 0, 3, 2),
                                random_point_sets(3, 4, 0, 2), random_point_sets(4, 4, 3, 0)};

TEST(PosteriorScratch, EachFailingAllocationGivesAMemoryError) {
  for_each_index_use([] {
    for (const Module &m : modules)
      for (const PointSets &p : point_sets) {
        SCOPED_TRACE(testing::Message() << m.name << ", N = " << p.N << ", M = " << p.M
                                        << ", D = " << p.D);
        calloc_failure::arm(0);  // count the allocations of a good call
        ASSERT_TRUE(call_posterior(m.name, p, 1.0, 0.1, 4, m.more).ok);
        EXPECT_EQ(calloc_failure::disarm(), 0) << "a block was not released";
        const int allocations = calloc_failure::calls();
        ASSERT_GT(allocations, 0);
        for (int nth = 1; nth <= allocations; ++nth) {
          calloc_failure::arm(nth);
          const auto r = call_posterior(m.name, p, 1.0, 0.1, 4, m.more);
          EXPECT_EQ(calloc_failure::disarm(), 0) << "a block was not released";
          EXPECT_FALSE(r.ok) << "ignored failing allocation " << nth;
          EXPECT_EQ(r.id, std::string("gaussmex:") + m.name + ":memory");
          EXPECT_EQ(r.message, "out of memory: the scratch space could not be obtained");
        }
      }
  });
}

// X and Y empty with 2^31 - 1 columns: nothing to compute, yet scratch may
// be sized from the column count. On a machine with 1 GiB the call returns
// or ends in the memory error; the count plus a spare element must not
// overflow on the way (which the sanitizer build reports).
TEST(PosteriorScratch, TheLargestColumnCountOverflowsNoScratchSize) {
  const int no_rows[2] = {0, INT_MAX};
  harness::Array X(standin_create_declared(standin_double, 2, no_rows));
  harness::Array Y(standin_create_declared(standin_double, 2, no_rows));
  harness::Array sigma2 = harness::scalar(1.0), w = harness::scalar(0.1),
                 epsilon = harness::scalar(1e-6);
  for (const Module &m : modules) {
    std::vector<const mxArray *> inputs = {X.get(), Y.get(), sigma2.get(), w.get()};
    if (!m.more.empty()) inputs.push_back(epsilon.get());
    calloc_failure::arm(0, size_t{1} << 30);
    const auto r = harness::call(m.name, inputs, 4);
    EXPECT_EQ(calloc_failure::disarm(), 0) << m.name << ": a block was not released";
    EXPECT_TRUE(r.ok || r.id == std::string("gaussmex:") + m.name + ":memory")
        << m.name << ": " << r.id;
  }
}

}  // namespace
