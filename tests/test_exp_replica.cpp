// The replica of the platform's exp against the platform's exp itself
// (runtime::exp, the function the modules call), bit for bit, in every
// width this CPU runs, on the arguments where a difference would show:
// uniform and log-uniform ones, consecutive doubles around every boundary
// of the algorithm and of its results, every table slot in every binade,
// subnormal results, results near a rounding boundary, NaNs and
// infinities in every lane, and the self-check's probes.
// GAUSSMEX_EXP_TEST_SCALE=n draws n times as many (make test-exp-long).
// Only the replicas of the family this process's exp belongs to are
// compared (tests/exp_expectation.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "../cpu/exp_replica.h"
#include "../cpu/runtime_math.h"
#include "exp_expectation.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "../cpu/bits.h"
#include "../cpu/exp_probes.h"
#include "../cpu/exp_table.h"

namespace {

using runtime::ExpFamily;
using runtime::bits_of;
using runtime::double_of;

uint64_t scale() {
  const char *given = std::getenv("GAUSSMEX_EXP_TEST_SCALE");
  return given != nullptr && std::atoll(given) > 0 ? std::atoll(given) : 1;
}

const size_t batch = size_t(1) << 20;

class ExpReplica : public testing::Test {
 protected:
  void SetUp() override {
    family = expected_exp_family();
    for (int lanes = 2; lanes <= 8; lanes *= 2)
      if (runtime::exp_replica_runs(family, lanes)) widths.push_back(lanes);
    if (widths.empty()) GTEST_SKIP() << "no replica of this process's exp runs on this CPU";
  }

  // Every replica against the platform's exp on the arguments x.
  void expect_platform_bits(const std::vector<double> &x) {
    std::vector<double> want(x.size()), got(x.size());
    for (size_t i = 0; i < x.size(); ++i) want[i] = runtime::exp(x[i]);
    for (int lanes : widths)
      for (bool in_pairs : {false, true}) {
        runtime::exp_replica(family, lanes, x.data(), got.data(), long(x.size()), in_pairs);
        size_t wrong = 0;
        for (size_t i = 0; i < x.size(); ++i)
          if (bits_of(got[i]) != bits_of(want[i]) && ++wrong <= 5)
            ADD_FAILURE() << lanes << " lanes" << (in_pairs ? ", in pairs" : "") << ": exp("
                          << std::hexfloat << x[i] << ") is " << want[i]
                          << ", the replica gives " << got[i];
        EXPECT_EQ(wrong, 0u) << lanes << " lanes, of " << x.size() << " arguments";
      }
  }

  // count arguments from draw(rng), in batches.
  template <class Draw>
  void expect_platform_bits_on(uint64_t count, unsigned seed, Draw draw) {
    std::mt19937_64 rng(seed);
    std::vector<double> x;
    for (uint64_t done = 0; done < count; done += x.size()) {
      x.resize(std::min<uint64_t>(batch, count - done));
      for (double &v : x) v = draw(rng);
      expect_platform_bits(x);
    }
  }

  ExpFamily family;
  std::vector<int> widths;
};

TEST_F(ExpReplica, UniformArguments) {
  std::uniform_real_distribution<double> argument(-746.0, 710.0);
  expect_platform_bits_on(scale() << 22, 1, [&](std::mt19937_64 &rng) { return argument(rng); });
}

TEST_F(ExpReplica, LogUniformArgumentsOfEitherSign) {
  std::uniform_real_distribution<double> exponent(-60.0, std::log2(746.0));
  expect_platform_bits_on(scale() << 22, 2, [&](std::mt19937_64 &rng) {
    return std::copysign(std::exp2(exponent(rng)), rng() % 2 ? 1.0 : -1.0);
  });
}

TEST_F(ExpReplica, SubnormalResults) {
  std::uniform_real_distribution<double> argument(-745.14, -708.39);
  expect_platform_bits_on(scale() << 20, 3, [&](std::mt19937_64 &rng) { return argument(rng); });
}

// Negative arguments on the platform's special path, with a quarter of the
// arguments on the ordinary path among them: those with normal results
// (x from -708.39 to -512), and all of them down to -1024 (subnormal
// results and +0.0 too).
TEST_F(ExpReplica, NegativeArgumentsOfTheSpecialPathAmongOrdinaryOnes) {
  std::uniform_real_distribution<double> ordinary(-512.0, 0.0);
  unsigned seed = 7;
  for (double lowest : {-708.39, -1023.99}) {
    std::uniform_real_distribution<double> special(lowest, -512.0);
    expect_platform_bits_on(scale() << 20, seed++, [&](std::mt19937_64 &rng) {
      return rng() % 4 ? special(rng) : ordinary(rng);
    });
  }
}

// Within 0.01 ulp of a rounding boundary, where the two families differ
// most (3 % of arguments): found with long double's 64-bit significand,
// whose exp is within 2^-11 ulp of the double's.
TEST_F(ExpReplica, ResultsNearARoundingBoundary) {
  std::uniform_real_distribution<double> argument(-708.3, 709.7);
  expect_platform_bits_on(scale() << 16, 4, [&](std::mt19937_64 &rng) {
    for (;;) {
      const double x = argument(rng);
      const long double exact = expl(x);
      const double nearest = static_cast<double>(exact);
      const double below = exact < nearest ? std::nextafter(nearest, 0.0) : nearest;
      const long double ulp = std::nextafter(below, INFINITY) - below;
      if (std::fabs((exact - below) / ulp - 0.5L) < 0.01L) return x;
    }
  });
}

// 2^16 consecutive doubles on each side of: 0, +-2^-54 (the tiny path),
// +-512 and +-1024 (the special paths), the largest argument with a finite
// result, the smallest with a normal result and with a non-zero one, the
// largest double and infinity.
TEST_F(ExpReplica, ConsecutiveDoublesAroundEveryBoundary) {
  const double boundaries[] = {0x1p-54, 512.0, 1024.0, 0x1.62e42fefa39efp+9,
                               -0x1.6232bdd7abcd2p+9, -0x1.74910d52d3051p+9, 0x1.fffffffffffffp+1023,
                               INFINITY};
  const int64_t side = int64_t(scale()) << 16;
  std::vector<double> x;
  auto around = [&](double boundary) {
    x.clear();
    for (int64_t i = -side; i < side; ++i) x.push_back(double_of(bits_of(boundary) + i));
    expect_platform_bits(x);
  };
  around(0.0);
  around(-0.0);
  for (double b : boundaries) {
    around(b);
    around(-b);
  }
}

// Every k from the smallest non-zero result to overflow, in every table
// slot k mod 128 and binade k / 128: x near k ln2/128, where r is near 0,
// and near (k + 1/2) ln2/128, where k itself is decided, 16 doubles either
// side of each (every 4th k by default).
TEST_F(ExpReplica, EveryTableSlotInEveryBinade) {
  const int stride = scale() >= 4 ? 1 : 4;
  std::vector<double> x;
  for (int k = -137600; k <= 131072; k += stride) {
    for (double point : {k / 0x1.71547652b82fep+7, (k + 0.5) / 0x1.71547652b82fep+7})
      for (int ulps = -16; ulps <= 16; ++ulps) x.push_back(double_of(bits_of(point) + ulps));
    if (x.size() >= batch) {
      expect_platform_bits(x);
      x.clear();
    }
  }
  expect_platform_bits(x);
}

// NaNs of either sign, quiet and signalling, with many payloads, and the
// infinities, each in every lane of a vector among ordinary arguments.
TEST_F(ExpReplica, NaNsAndInfinitiesInEveryLane) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> ordinary(-700.0, 700.0);
  std::vector<uint64_t> specials = {0x7ff0000000000000, 0xfff0000000000000};
  for (int i = 0; i < 256; ++i) {
    const uint64_t payload = i < 2 ? uint64_t(i) : rng() & 0x0007ffffffffffff;
    const uint64_t quiet = i % 2 ? 0x0008000000000000 : 0;
    const uint64_t sign = i % 4 >= 2 ? 0x8000000000000000 : 0;
    if (quiet | payload) specials.push_back(sign | 0x7ff0000000000000 | quiet | payload);
  }
  std::vector<double> x;
  for (uint64_t special : specials)
    for (int lane = 0; lane < 8; ++lane)
      for (int i = 0; i < 8; ++i) x.push_back(i == lane ? double_of(special) : ordinary(rng));
  expect_platform_bits(x);
}

// The self-check's probes (cpu/exp_probes.h): among them the arguments on
// which rounding one multiply-add of the algorithm the other way changes
// the result, which random arguments almost never meet.
TEST_F(ExpReplica, TheSelfChecksProbes) {
  std::vector<double> x;
  for (const runtime::ExpProbe &probe : runtime::exp_probes) x.push_back(double_of(probe.x));
  expect_platform_bits(x);
}

// No operation of the replica takes a subnormal operand (which costs a
// microcode assist on x86 CPUs) or rounds a subnormal result: neither the
// denormal-operand nor the underflow flag is raised, for subnormal
// arguments and results alike, nor for vectors that mix the special path's
// normal results with ordinary ones. (As GCC compiles it; clang may compute
// both arms of a select.)
TEST_F(ExpReplica, NoArithmeticOnSubnormals) {
#if defined(__clang__)
  GTEST_SKIP() << "clang may compute both arms of a select";
#endif
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> argument(-745.14, -708.39), special(-1000.0, -512.0),
      ordinary(-512.0, 0.0);
  std::vector<double> x(3 * 4096), y(x.size());
  for (size_t i = 0; i < 4096; ++i)
    x[i] = i % 3 ? argument(rng) : double_of(rng() & 0x800fffffffffffff);  // subnormal
  for (size_t i = 4096; i < x.size(); ++i) x[i] = i % 2 ? special(rng) : ordinary(rng);
  for (int lanes : widths)
    for (bool in_pairs : {false, true}) {
      const unsigned mxcsr = _mm_getcsr();
      _mm_setcsr(mxcsr & ~0x3fu);
      runtime::exp_replica(family, lanes, x.data(), y.data(), long(x.size()), in_pairs);
      const unsigned flags = _mm_getcsr() & 0x3fu;
      _mm_setcsr(mxcsr);
      EXPECT_EQ(flags & 0x12u, 0u) << lanes << " lanes" << (in_pairs ? ", in pairs" : "")
                                   << ": flags " << flags;
    }
}

// The table is the one its definition gave (cpu/exp_table.py): FNV-1a of
// its bytes.
TEST(ExpTable, IsPinnedByItsChecksum) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (uint64_t word : runtime::exp_table)
    for (int byte = 0; byte < 8; ++byte) hash = (hash ^ (word >> (8 * byte) & 0xff)) * 0x100000001b3u;
  EXPECT_EQ(hash, 0x30250b75e556caa5u);
}

}  // namespace

#endif  // __x86_64__
