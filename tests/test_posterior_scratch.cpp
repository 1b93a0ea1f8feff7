// Scratch the runtime cannot provide ends a posterior call in a clean host
// error, with every block obtained before the failure released.
#include <gtest/gtest.h>

#include "calloc_failure.h"
#include "posterior_data.h"

namespace {

TEST(PosteriorScratch, EachFailingAllocationGivesAMemoryError) {
  const PointSets p = random_point_sets(1, 6, 5, 2);
  const struct {
    const char *name;
    std::vector<double> more;
  } modules[] = {{"tolmpost", {}}, {"tolmtrim", {1e-6}}, {"tolmpair", {}}};
  for (const auto &m : modules) {
    calloc_failure::arm(0);  // count the allocations of a good call
    ASSERT_TRUE(call_posterior(m.name, p, 1.0, 0.1, 4, m.more).ok);
    calloc_failure::disarm();
    const int allocations = calloc_failure::calls();
    ASSERT_GT(allocations, 0) << m.name;
    for (int nth = 1; nth <= allocations; ++nth) {
      calloc_failure::arm(nth);
      const auto r = call_posterior(m.name, p, 1.0, 0.1, 4, m.more);
      EXPECT_EQ(calloc_failure::disarm(), 0) << m.name << ": a block was not released";
      EXPECT_FALSE(r.ok) << m.name << " ignored failing allocation " << nth;
      EXPECT_EQ(r.id, std::string("gaussmex:") + m.name + ":memory");
    }
  }
}

}  // namespace
