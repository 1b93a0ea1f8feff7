// The monomial enumeration and its two counts, shared by velmark and
// velquery, tested directly against their definitions: the terms that
// exist, in their order, and their number from Pascal's triangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "../gauss/monomials.h"

namespace {

// Pascal's triangle as far as row n, each entry saturated at INT_MAX + 1:
// the binomial coefficients from their recurrence, with "beyond the 32-bit
// range" as one value.
std::vector<std::vector<int64_t>> pascal(int rows) {
  const int64_t beyond = int64_t{INT_MAX} + 1;
  std::vector<std::vector<int64_t>> c(rows + 1);
  for (int n = 0; n <= rows; ++n) {
    c[n].assign(n + 1, 1);
    for (int k = 1; k < n; ++k) c[n][k] = std::min(c[n - 1][k - 1] + c[n - 1][k], beyond);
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
  const auto c = pascal(300);
  for (int n = 0; n <= 300; ++n)
    for (int k = 0; k <= n; ++k) {
      const int expected = c[n][k] <= INT_MAX ? static_cast<int>(c[n][k]) : -1;
      ASSERT_EQ(expected, gauss::nchoosek(n, k)) << n << " over " << k;
    }
}

TEST(Monomials, NchoosekAtTheEdgeOfThe32BitRange) {
  EXPECT_EQ(2147450880, gauss::nchoosek(65536, 2));
  EXPECT_EQ(-1, gauss::nchoosek(65537, 2));
  EXPECT_EQ(1166803110, gauss::nchoosek(33, 16));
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

TEST(Monomials, InvnchoosekGivesTheOrderOfEveryCountInRange) {
  // The count of order p in d variables is p + d - 1 over d; for one and
  // two variables the orders go far beyond any in use.
  const auto c = pascal(1040);
  for (int d = 1; d <= 40; ++d)
    for (int p = 2; p + d - 1 <= 1040 && c[p + d - 1][d] <= INT_MAX && p <= 1000; ++p)
      ASSERT_EQ(p, gauss::invnchoosek(d, static_cast<int>(c[p + d - 1][d])))
          << "d = " << d << ", p = " << p;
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
  EXPECT_EQ(0, gauss::invnchoosek(34, 5));
  EXPECT_EQ(0, gauss::invnchoosek(0, 2));
  EXPECT_EQ(0, gauss::invnchoosek(-1, 2));
  EXPECT_EQ(0, gauss::invnchoosek(2, 0));
  EXPECT_EQ(0, gauss::invnchoosek(2, -36));
  EXPECT_EQ(0, gauss::invnchoosek(2, INT_MAX));
  EXPECT_EQ(INT_MAX, gauss::invnchoosek(1, INT_MAX));
  EXPECT_EQ(65535, gauss::invnchoosek(2, 2147450880));  // 65536 over 2
}

}  // namespace
