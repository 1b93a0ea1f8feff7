// Products and quotients of positive subnormal numbers (cpu/subnormal.h)
// against the hardware's own multiplication and division, bit for bit, one
// value at a time and in every vector width this CPU runs: subnormals of
// every size, factors over the whole range in which the software takes
// them and beyond it, results halfway between two subnormals and near
// them, subnormal results and normal ones, and lanes of every other kind
// (zero, normal, infinite, NaN) among the subnormal ones. Where every lane
// is subnormal, no operation may meet a subnormal operand or produce one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <immintrin.h>

#include "../cpu/bits.h"
#include "../cpu/subnormal.h"

namespace {

using runtime::bits_of;
using runtime::double_of;

// Same bits, or both NaN (which NaN an operation on two of them returns
// depends on the order the compiler gives its operands).
bool same(double a, double b) { return bits_of(a) == bits_of(b) || (a != a && b != b); }

// The hardware's operations, on operands the compiler cannot see.
double hardware_product(double a, double y) {
  volatile double v = a;
  return v * y;
}

double hardware_quotient(double y, double b) {
  volatile double v = y;
  return v / b;
}

// Each vector of the lanes through product_of and quotient_of with one
// scalar, scalars[i / 8] for the vector at i.
struct InLanes {
  template <class V>
  static int run(const double *y, const double *scalars, double *products, double *quotients,
                 long count) {
    for (long i = 0; i + simd::lanes<V> <= count; i += simd::lanes<V>) {
      const V lanes = simd::load<V>(y + i);
      simd::store(products + i, runtime::product_of(scalars[i / 8], lanes));
      simd::store(quotients + i, runtime::quotient_of(lanes, scalars[i / 8]));
    }
    return 0;
  }
};

// The lane widths this CPU runs: 2 (SSE2), 4 (AVX2) and, in 64-bit builds,
// 8 (AVX-512); and the lanes through each.
std::vector<int> widths() {
  __builtin_cpu_init();
  std::vector<int> all = {2};
  if (__builtin_cpu_supports("avx2")) all.push_back(4);
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) all.push_back(8);
#endif
  return all;
}

void in_lanes(int lanes, const std::vector<double> &y, const std::vector<double> &scalars,
              std::vector<double> &products, std::vector<double> &quotients) {
  const long count = long(y.size());
  if (lanes == 2) simd::run_sse2<InLanes>(y.data(), scalars.data(), products.data(), quotients.data(), count);
  if (lanes == 4) simd::run_avx2<InLanes>(y.data(), scalars.data(), products.data(), quotients.data(), count);
#if defined(__x86_64__)
  if (lanes == 8) simd::run_avx512<InLanes>(y.data(), scalars.data(), products.data(), quotients.data(), count);
#endif
}

struct Cases {
  std::vector<double> y, scalars;
};

// 8 lanes per scalar: subnormals of every magnitude, some lanes of other
// kinds; scalars of every magnitude, and ones that put p |a| or p / |b|
// on or near a half integer.
Cases cases(unsigned seed, size_t vectors, bool other_lanes) {
  std::mt19937_64 rng(seed);
  Cases c;
  for (size_t v = 0; v < vectors; ++v) {
    for (int lane = 0; lane < 8; ++lane) {
      const uint64_t p = (rng() >> (12 + rng() % 52)) | 1;
      double y = double_of(p);
      if (other_lanes && rng() % 8 == 0) {
        const double others[] = {0.0, 1e-300, 0.7, 3e300, INFINITY, NAN};
        y = others[rng() % 6];
      }
      c.y.push_back(y);
    }
    double a;
    switch (rng() % 5) {
      case 0: a = std::ldexp(1.0 + (rng() >> 11) * 0x1p-53, int(rng() % 1900) - 950); break;
      case 1: a = double(rng() % 4096 * 2 + 1) / 2; break;  // p a often a half integer
      case 2: a = std::ldexp(double(rng() >> 11), -int(rng() % 60)); break;
      case 3: a = double(bits_of(c.y.back()) | 1) / (double(rng() % (1u << 24)) + 0.5); break;
      default: {
        const double specials[] = {0.0, 0x1p-900, 0x1p900, 0x1.fffffffffffffp+899, 1e-310, INFINITY, NAN};
        a = specials[rng() % 7];
      }
    }
    c.scalars.push_back(rng() % 2 ? -a : a);
  }
  return c;
}

TEST(Subnormal, ProductsAndQuotientsAsTheHardwareRoundsThem) {
  const Cases c = cases(11, 1 << 18, true);
  const long count = long(c.y.size());
  std::vector<double> want_products(count), want_quotients(count);
  for (long i = 0; i < count; ++i) {
    const double scalar = c.scalars[i / 8];
    want_products[i] = hardware_product(scalar, c.y[i]);
    want_quotients[i] = hardware_quotient(c.y[i], scalar);
    ASSERT_TRUE(same(runtime::product_of(scalar, c.y[i]), want_products[i]))
        << std::hexfloat << scalar << " * " << c.y[i];
    ASSERT_TRUE(same(runtime::quotient_of(c.y[i], scalar), want_quotients[i]))
        << std::hexfloat << c.y[i] << " / " << scalar;
  }
  for (int lanes : widths()) {
    std::vector<double> products(count), quotients(count);
    in_lanes(lanes, c.y, c.scalars, products, quotients);
    for (long i = 0; i < count; ++i) {
      ASSERT_TRUE(same(products[i], want_products[i]))
          << lanes << " lanes: " << std::hexfloat << c.scalars[i / 8] << " * " << c.y[i];
      ASSERT_TRUE(same(quotients[i], want_quotients[i]))
          << lanes << " lanes: " << std::hexfloat << c.y[i] << " / " << c.scalars[i / 8];
    }
  }
}

TEST(Subnormal, NoOperationOnSubnormalsWhereEveryLaneIsOne) {
  Cases c = cases(12, 1 << 14, false);
  for (double &a : c.scalars)
    if (!(std::fabs(a) >= 0x1p-900 && std::fabs(a) <= 0x1p900)) a = 1.5;
  const long count = long(c.y.size());
  std::vector<double> products(count), quotients(count);
  const unsigned mxcsr = _mm_getcsr();
  _mm_setcsr(mxcsr & ~0x3fu);
  for (long i = 0; i < count; ++i) {
    products[i] = runtime::product_of(c.scalars[i / 8], c.y[i]);
    quotients[i] = runtime::quotient_of(c.y[i], c.scalars[i / 8]);
  }
  for (int lanes : widths()) in_lanes(lanes, c.y, c.scalars, products, quotients);
  const unsigned flags = _mm_getcsr() & 0x3fu;
  _mm_setcsr(mxcsr);
  EXPECT_EQ(flags & 0x12u, 0u) << "denormal-operand or underflow flag: " << flags;
}

}  // namespace
