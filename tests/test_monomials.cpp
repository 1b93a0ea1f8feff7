// The monomial enumeration and its two counts, shared by velmark and
// velquery, tested directly: the term order, the counts against the plain
// 32-bit routines they replace wherever those are exact, and the cases the
// plain routines cannot answer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "../gauss/monomials.h"

namespace {

// ---- the plain 32-bit routines, on a machine whose int wraps ------------

int32_t wrap32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// One 32-bit product, noting whether it wrapped.
int32_t product32(int32_t a, int32_t b, bool &exact) {
  const int64_t full = static_cast<int64_t>(a) * b;
  if (full != wrap32(full)) exact = false;
  return wrap32(full);
}

// The binomial coefficient by the recurrence over min(k, n - k), every
// product in 32 bits.
int32_t plain_nchoosek(int32_t n, int32_t k, bool &exact) {
  exact = true;
  const int32_t a = n - k;
  const int32_t lo = k >= a ? a : k;
  int32_t hi = k >= a ? k : a;
  int32_t result = 1;
  for (int32_t i = 1; i <= lo; ++i) {
    hi = hi + 1;
    result = product32(hi, result, exact) / i;
  }
  return result;
}

// The order search with no exit but equality; gives up (-1) after a bound
// that the plain routine itself does not have.
int32_t plain_invnchoosek(int32_t d, int32_t pd, bool &exact) {
  exact = true;
  int32_t f = 1;
  for (int32_t i = 2; i <= d; ++i) f = product32(f, i, exact);
  const int32_t target = product32(pd, f, exact);
  int32_t c = 2;
  for (int32_t i = 3; i <= d + 1; ++i) c = product32(c, i, exact);
  int32_t p = 2;
  for (int steps = 0; c != target; ++steps) {
    if (steps == 1000000) return -1;
    c = product32(d + p, c, exact) / p;
    p = p + 1;
  }
  return p;
}

// Pascal's triangle in 64 bits, as far as n = 60.
std::vector<std::vector<uint64_t>> pascal(int rows) {
  std::vector<std::vector<uint64_t>> c(rows + 1);
  for (int n = 0; n <= rows; ++n) {
    c[n].assign(n + 1, 1);
    for (int k = 1; k < n; ++k) c[n][k] = c[n - 1][k - 1] + c[n - 1][k];
  }
  return c;
}

// Exponent vectors of the terms, as the enumeration forms them.
std::vector<std::vector<int>> exponents_formed(int d, int p) {
  std::vector<std::vector<int>> exps(1, std::vector<int>(d, 0));
  std::vector<int> block_start(d + 1);
  const int count = gauss::enumerate_terms(d, p, block_start.data(),
                                           [&](int t, int j, int v) {
    EXPECT_EQ(t, static_cast<int>(exps.size()));
    EXPECT_LT(j, t);
    exps.push_back(exps[j]);
    exps.back()[v] += 1;
  });
  EXPECT_EQ(count, static_cast<int>(exps.size()));
  return exps;
}

// All exponent vectors of total degree k, in descending lexicographic order.
void of_degree(int d, int k, std::vector<int> &prefix,
               std::vector<std::vector<int>> &out) {
  const int used = static_cast<int>(prefix.size());
  if (used == d - 1) {
    prefix.push_back(k);
    out.push_back(prefix);
    prefix.pop_back();
    return;
  }
  for (int first = k; first >= 0; --first) {
    prefix.push_back(first);
    of_degree(d, k - first, prefix, out);
    prefix.pop_back();
  }
}

std::vector<std::vector<int>> exponents_expected(int d, int p) {
  std::vector<std::vector<int>> out;
  std::vector<int> prefix;
  for (int k = 0; k < p; ++k) of_degree(d, k, prefix, out);
  return out;
}

// The terms' values at u, through the enumeration.
std::vector<double> terms(int d, int p, const std::vector<double> &u) {
  std::vector<double> values(1, 1.0);
  std::vector<int> block_start(d + 1);
  gauss::enumerate_terms(d, p, block_start.data(), [&](int t, int j, int v) {
    values.resize(t + 1);
    values[t] = values[j] * u[v];
  });
  return values;
}

// The largest order at which the plain order search is exact, by d.
const int largest_exact_order[] = {0, 0, 0, 214, 72, 34, 19, 12, 8, 5, 3, 2};

// ---- enumeration ---------------------------------------------------------

TEST(Monomials, TwoVariablesOrderThree) {
  // u0 = 2, u1 = 3: 1, u0, u1, u0^2, u0*u1, u1^2.
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 6, 9}), terms(2, 3, {2, 3}));
}

TEST(Monomials, ThreeVariablesOrderThree) {
  // 1, u0, u1, u2, u0^2, u0*u1, u0*u2, u1^2, u1*u2, u2^2.
  EXPECT_EQ((std::vector<double>{1, 2, 3, 5, 4, 6, 10, 9, 15, 25}),
            terms(3, 3, {2, 3, 5}));
}

TEST(Monomials, OneVariableGivesPowers) {
  EXPECT_EQ((std::vector<double>{1, 3, 9, 27, 81, 243}), terms(1, 6, {3}));
}

TEST(Monomials, OrderOneOrLessIsTheConstantTerm) {
  for (int p : {1, 0, -4}) EXPECT_EQ(std::vector<double>{1}, terms(3, p, {2, 3, 5}));
}

TEST(Monomials, OrderTwoAddsOneTermPerVariableInOrder) {
  EXPECT_EQ((std::vector<double>{1, 2, 3, 5, 7}), terms(4, 2, {2, 3, 5, 7}));
}

TEST(Monomials, EveryMonomialOnceByDegreeThenDescendingLexicographic) {
  for (int d = 1; d <= 6; ++d)
    for (int p = 1; p <= 7; ++p) {
      SCOPED_TRACE(testing::Message() << "d = " << d << ", p = " << p);
      const auto formed = exponents_formed(d, p);
      EXPECT_EQ(exponents_expected(d, p), formed);
      EXPECT_EQ(gauss::nchoosek(p + d - 1, d), static_cast<int>(formed.size()));
    }
}

// ---- nchoosek --------------------------------------------------------------

TEST(Monomials, NchoosekKnownValues) {
  EXPECT_EQ(36, gauss::nchoosek(9, 2));
  EXPECT_EQ(120, gauss::nchoosek(10, 3));
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(1, gauss::nchoosek(n, n));
    EXPECT_EQ(1, gauss::nchoosek(n, 0));
  }
  // p <= 1 in d variables: nchoosek(p + d - 1, d) is the single term.
  for (int p : {1, 0, -1, -1000}) EXPECT_EQ(1, gauss::nchoosek(p + 3 - 1, 3));
}

TEST(Monomials, NchoosekAgreesWithPascalAndMarksOverflow) {
  const auto c = pascal(60);
  for (int n = 0; n <= 60; ++n)
    for (int k = 0; k <= n; ++k) {
      const int expected = c[n][k] <= INT_MAX ? static_cast<int>(c[n][k]) : -1;
      EXPECT_EQ(expected, gauss::nchoosek(n, k)) << n << " over " << k;
    }
}

TEST(Monomials, NchoosekAgreesWithThePlainRoutineWhereverItIsExact) {
  int compared = 0;
  for (int n = 0; n <= 300; ++n)
    for (int k = 0; k <= n; ++k) {
      bool exact = true;
      const int32_t plain = plain_nchoosek(n, k, exact);
      if (!exact) continue;
      EXPECT_EQ(plain, gauss::nchoosek(n, k)) << n << " over " << k;
      ++compared;
    }
  EXPECT_GT(compared, 1000);
}

TEST(Monomials, NchoosekAtTheEdgeOfThe32BitRange) {
  EXPECT_EQ(2147450880, gauss::nchoosek(65536, 2));
  EXPECT_EQ(-1, gauss::nchoosek(65537, 2));
  EXPECT_EQ(1166803110, gauss::nchoosek(33, 16));  // the plain products wrap
  EXPECT_EQ(-1, gauss::nchoosek(34, 17));
  EXPECT_EQ(INT_MAX, gauss::nchoosek(INT_MAX, 1));
  const long long huge = static_cast<long long>(INT_MAX) * 2 - 2;
  EXPECT_EQ(-1, gauss::nchoosek(huge, INT_MAX));
}

// ---- invnchoosek -----------------------------------------------------------

TEST(Monomials, InvnchoosekKnownValues) {
  EXPECT_EQ(8, gauss::invnchoosek(2, 36));
  EXPECT_EQ(8, gauss::invnchoosek(3, 120));
  for (int d = 1; d <= 40; ++d) EXPECT_EQ(2, gauss::invnchoosek(d, d + 1));
  EXPECT_EQ(2, gauss::invnchoosek(1, 2));
}

TEST(Monomials, InvnchoosekAgreesWithThePlainRoutineAcrossItsExactRange) {
  for (int d = 1; d <= 11; ++d) {
    // For one and two variables the range reaches beyond any order in use.
    const int largest = d <= 2 ? 1000 : largest_exact_order[d];
    for (int p = 2; p <= largest; ++p) {
      const int pd = gauss::nchoosek(p + d - 1, d);
      bool exact = true;
      ASSERT_EQ(p, plain_invnchoosek(d, pd, exact)) << "d = " << d;
      ASSERT_TRUE(exact) << "d = " << d << ", p = " << p;
      ASSERT_EQ(p, gauss::invnchoosek(d, pd)) << "d = " << d;
    }
  }
}

TEST(Monomials, InvnchoosekBeyondThePlainRoutinesExactRange) {
  // One order past the plain routine's exact range its products wrap; the
  // counts still give their order.
  for (int d = 3; d <= 11; ++d) {
    const int p = largest_exact_order[d] + 1;
    const int pd = gauss::nchoosek(p + d - 1, d);
    bool exact = true;
    plain_invnchoosek(d, pd, exact);
    EXPECT_FALSE(exact) << "d = " << d;
    EXPECT_EQ(p, gauss::invnchoosek(d, pd)) << "d = " << d;
  }
  // From d = 12 the plain routine matches order 2 only through its wrapped
  // products; from d = 34 it answers 2 for any count at all.
  for (int d = 12; d <= 40; ++d) {
    bool exact = true;
    if (d < 34) {
      EXPECT_EQ(2, plain_invnchoosek(d, d + 1, exact));
    }
    EXPECT_EQ(2, gauss::invnchoosek(d, d + 1));
    EXPECT_EQ(3, gauss::invnchoosek(d, gauss::nchoosek(d + 2, d)));
  }
  bool exact = true;
  EXPECT_EQ(2, plain_invnchoosek(34, 5, exact));
  EXPECT_EQ(0, gauss::invnchoosek(34, 5));
}

TEST(Monomials, InvnchoosekOrderOne) { EXPECT_EQ(1, gauss::invnchoosek(3, 1)); }

TEST(Monomials, InvnchoosekRejectsWhatIsNoCount) {
  for (int d = 2; d <= 8; ++d)
    for (int p = 1; p <= 8; ++p) {
      const int pd = gauss::nchoosek(p + d - 1, d);
      const int next = gauss::nchoosek(p + d, d);
      for (int between = pd + 1; between < next; ++between)
        ASSERT_EQ(0, gauss::invnchoosek(d, between)) << d << ", " << between;
    }
  EXPECT_EQ(0, gauss::invnchoosek(0, 2));
  EXPECT_EQ(0, gauss::invnchoosek(-1, 2));
  EXPECT_EQ(0, gauss::invnchoosek(2, 0));
  EXPECT_EQ(0, gauss::invnchoosek(2, -36));
  EXPECT_EQ(0, gauss::invnchoosek(2, INT_MAX));
  EXPECT_EQ(INT_MAX, gauss::invnchoosek(1, INT_MAX));
  EXPECT_EQ(65535, gauss::invnchoosek(2, 2147450880));  // 65536 over 2
}

}  // namespace
