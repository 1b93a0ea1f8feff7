// velmark through the stand-in host: worked examples, the clustering rules,
// the constants, degenerate numbers, agreement with the literal oracle on
// seeded random data, the output slots, and every rejected call, each with
// nothing acquired.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "calloc_failure.h"
#include "gauss_oracle.h"
#include "harness.h"
#include "simd_paths.h"

namespace {

using harness::Array;
using harness::Outcome;

const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

const char *const usage =
    "Usage : v = velmark(x  , [w] , [sigma] , [p] , [K] , [e] );";

class VelmarkTest : public ::testing::Test {
 protected:
  // Builds the model; expects success and both outputs.
  static Outcome build(const std::vector<const mxArray *> &inputs) {
    Outcome out = harness::call("velmark", inputs, 2);
    EXPECT_TRUE(out.ok) << out.id << ": " << out.message;
    return out;
  }

  static void expect_shape(const Outcome &out, size_t d, size_t K, size_t pd) {
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(d, mxGetM(out.outputs[0].get()));
    EXPECT_EQ(K, mxGetN(out.outputs[0].get()));
    EXPECT_EQ(pd, mxGetM(out.outputs[1].get()));
    EXPECT_EQ(K, mxGetN(out.outputs[1].get()));
  }

  static void expect_model(const gauss_oracle::Model &expected,
                           const Outcome &out) {
    ASSERT_TRUE(out.ok);
    EXPECT_SAME_BITS(expected.xc, harness::elements(out.outputs[0].get()));
    EXPECT_SAME_BITS(expected.A_k, harness::elements(out.outputs[1].get()));
  }

  static void expect_same_model(const Outcome &a, const Outcome &b) {
    ASSERT_TRUE(a.ok && b.ok);
    for (int i = 0; i < 2; ++i)
      EXPECT_SAME_BITS(harness::elements(a.outputs[i].get()),
                       harness::elements(b.outputs[i].get()));
  }

  // A rejected call: the identifier, the message when given (else the
  // message must name what), and nothing acquired before the check.
  static void expect_rejected(const std::vector<const mxArray *> &inputs,
                              const std::string &id, const std::string &message,
                              const std::string &names = "") {
    harness::expect_rejected("velmark", inputs, 2, id, message, names);
  }
};

// ---- worked examples ---------------------------------------------------------

TEST_F(VelmarkTest, TwoPointsOneCentreOrderTwo) {
  Array x = harness::matrix(1, 2, {0, 1});
  Array w = harness::empty(), sigma = harness::scalar(1), e = harness::scalar(10),
        K = harness::scalar(1), p = harness::scalar(2);
  const Outcome out = build({x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get()});
  expect_shape(out, 1, 1, 2);
  EXPECT_SAME_BITS(std::vector<double>{0.5}, harness::elements(out.outputs[0].get()));
  EXPECT_SAME_BITS((std::vector<double>{2 * std::exp(-0.25), 0.0}),
                   harness::elements(out.outputs[1].get()));
}

TEST_F(VelmarkTest, DefaultsForTwoByHundred) {
  std::mt19937_64 rng(11);
  const std::vector<double> xs = harness::uniform(200, -1, 1, rng);
  Array x = harness::matrix(2, 100, xs);
  const Outcome out = build({x.get()});
  expect_shape(out, 2, 10, 36);
  expect_model(gauss_oracle::velmark(xs, std::vector<double>(100, 1.0), 1.0, 2, 100, 10, 8), out);
}

TEST_F(VelmarkTest, DefaultsForThreeByFifty) {
  std::mt19937_64 rng(12);
  const std::vector<double> xs = harness::uniform(150, 0, 3, rng);
  Array x = harness::matrix(3, 50, xs);
  const Outcome out = build({x.get()});
  expect_shape(out, 3, 7, 120);
  expect_model(gauss_oracle::velmark(xs, std::vector<double>(50, 1.0), 1.0, 3, 50, 7, 8), out);
}

TEST_F(VelmarkTest, DefaultKIsTheTruncatedSquareRoot) {
  Array x99 = harness::matrix(1, 99), x100 = harness::matrix(1, 100);
  EXPECT_EQ(9u, mxGetN(build({x99.get()}).outputs[0].get()));
  EXPECT_EQ(10u, mxGetN(build({x100.get()}).outputs[0].get()));
}

// ---- clustering --------------------------------------------------------------

TEST_F(VelmarkTest, FirstCentreTiesAndReciprocalMeans) {
  // From the point with index 1 (4.0) the farthest are 0.0 and 8.0, tied:
  // the lower index, 0.0, is the second centre. 2.0 is as far from 0.0 as
  // from 4.0 and stays with the first. The first mean is 14 * (1 / 3),
  // which differs from 14 / 3 in its last bit: the mean is taken with one
  // reciprocal per cluster.
  Array x = harness::matrix(1, 4, {0, 4, 8, 2});
  Array w = harness::empty(), sigma = harness::scalar(1), e = harness::scalar(10),
        K = harness::scalar(2), p = harness::scalar(2);
  const Outcome out = build({x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get()});
  EXPECT_SAME_BITS((std::vector<double>{14.0 * (1.0 / 3.0), 0.0}),
                   harness::elements(out.outputs[0].get()));
  expect_model(gauss_oracle::velmark({0, 4, 8, 2}, {1, 1, 1, 1}, 1.0, 1, 4, 2, 2), out);
}

TEST_F(VelmarkTest, OneCentreIsTheMeanOfAllPoints) {
  Array x = harness::matrix(2, 4, {1, 2, 3, 4, 5, 6, 7, 8});
  Array w = harness::empty(), sigma = harness::scalar(2), e = harness::scalar(10),
        K = harness::scalar(1);
  const Outcome out = build({x.get(), w.get(), sigma.get(), e.get(), K.get()});
  EXPECT_SAME_BITS((std::vector<double>{16 * 0.25, 20 * 0.25}),
                   harness::elements(out.outputs[0].get()));
}

TEST_F(VelmarkTest, ClusterWithoutPointsHasNaNCentreAndZeroCoefficients) {
  // Three equal points, three clusters: the second and third get no point.
  Array x = harness::matrix(1, 3, {1, 1, 1});
  Array w = harness::empty(), sigma = harness::scalar(1), e = harness::scalar(10),
        K = harness::scalar(3), p = harness::scalar(3);
  const Outcome out = build({x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get()});
  const std::vector<double> xc = harness::elements(out.outputs[0].get());
  const std::vector<double> A_k = harness::elements(out.outputs[1].get());
  EXPECT_EQ(1.0, xc[0]);
  EXPECT_TRUE(std::isnan(xc[1]) && std::isnan(xc[2]));
  EXPECT_SAME_BITS((std::vector<double>{3, 0, 0, 0, 0, 0, 0, 0, 0}), A_k);
}

// ---- constants and coefficients ---------------------------------------------

TEST_F(VelmarkTest, ConstantsForTwoVariablesOrderThree) {
  // Only the point (0, 0) weighs; its offset from the mean (1, 2) is
  // u = (-1, -2), so A_k = exp(-5) * C_k .* [1, -1, -2, 1, 2, 4] with
  // C_k = [1, 2, 2, 2, 4, 2], all products exact.
  Array x = harness::matrix(2, 2, {0, 0, 2, 4});
  Array w = harness::matrix(1, 2, {1, 0}), sigma = harness::scalar(1),
        e = harness::scalar(10), K = harness::scalar(1), p = harness::scalar(3);
  const Outcome out = build({x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get()});
  const double E = std::exp(-5.0);
  EXPECT_SAME_BITS((std::vector<double>{E, -2 * E, -4 * E, 2 * E, 8 * E, 8 * E}),
                   harness::elements(out.outputs[1].get()));
}

// One point with weight 1 at scaled offset u = 1 from the centre makes
// A_k[t] = exp(-1) * C_k[t], with C_k[t] = 2^t / t!: normal up to t = 196,
// subnormal from t = 197 (never NaN, never a flush to zero before the value
// itself rounds to zero), zero from t = 205.
TEST_F(VelmarkTest, ConstantsOfOrder210InOneVariableUnderflowGradually) {
  const int p = 210;
  Array x = harness::matrix(1, 2, {0, 2}), w = harness::matrix(1, 2, {0, 1}),
        sigma = harness::scalar(1), e = harness::scalar(10), K = harness::scalar(1),
        order = harness::scalar(p);
  const Outcome out = build({x.get(), w.get(), sigma.get(), e.get(), K.get(), order.get()});
  expect_model(gauss_oracle::velmark({0, 2}, {0, 1}, 1, 1, 2, 1, p), out);
  const std::vector<double> A_k = harness::elements(out.outputs[1].get());
  ASSERT_EQ(size_t(p), A_k.size());
  const double smallest = std::numeric_limits<double>::denorm_min();
  for (int t = 0; t < p; ++t) {
    const double exact = std::exp(-1.0 + t * std::log(2.0) - std::lgamma(t + 1.0));
    EXPECT_NEAR(exact, A_k[t], 1e-12 * exact + 2 * smallest) << "t = " << t;
  }
  EXPECT_GE(A_k[196], std::numeric_limits<double>::min());
  EXPECT_LT(A_k[197], std::numeric_limits<double>::min());
  EXPECT_GT(A_k[204], 0.0);
  EXPECT_EQ(0.0, A_k[205]);
}

TEST_F(VelmarkTest, OrderOneOrLessGivesOneRowOfGaussianSums) {
  std::mt19937_64 rng(13);
  const std::vector<double> xs = harness::uniform(30, -2, 2, rng);
  const std::vector<double> ws = harness::uniform(10, -1, 1, rng);
  Array x = harness::matrix(3, 10, xs), w = harness::matrix(10, 1, ws);
  Array sigma = harness::scalar(1.5), e = harness::scalar(10), K = harness::scalar(3);
  const auto expected = gauss_oracle::velmark(xs, ws, 1.5, 3, 10, 3, 1);
  for (double order : {1.0, 1.9, 0.0, -7.0}) {
    Array p = harness::scalar(order);
    const Outcome out = build({x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get()});
    expect_shape(out, 3, 3, 1);
    expect_model(expected, out);
  }
}

// ---- arguments and defaults ----------------------------------------------------

TEST_F(VelmarkTest, EmptyInputsTakeTheirDefaults) {
  std::mt19937_64 rng(14);
  const std::vector<double> xs = harness::uniform(40, -1, 1, rng);
  Array x = harness::matrix(2, 20, xs), none = harness::empty(),
        ones = harness::matrix(1, 20, std::vector<double>(20, 1.0));
  expect_same_model(build({x.get(), none.get()}), build({x.get()}));
  expect_same_model(build({x.get(), ones.get()}), build({x.get()}));
  expect_same_model(
      build({x.get(), none.get(), none.get(), none.get(), none.get(), none.get()}),
      build({x.get()}));
}

TEST_F(VelmarkTest, DefaultSigmaIsOne) {
  std::mt19937_64 rng(15);
  Array x = harness::matrix(2, 9, harness::uniform(18, -1, 1, rng));
  Array w = harness::empty(), one = harness::scalar(1);
  expect_same_model(build({x.get(), w.get(), one.get()}), build({x.get(), w.get()}));
}

TEST_F(VelmarkTest, InputFourHasNoEffectWhateverItIs) {
  std::mt19937_64 rng(16);
  Array x = harness::matrix(2, 9, harness::uniform(18, -1, 1, rng));
  Array w = harness::matrix(9, 1, harness::uniform(9, -1, 1, rng)), sigma = harness::scalar(0.7);
  const Outcome without = build({x.get(), w.get(), sigma.get()});
  Array nan = harness::scalar(not_a_number), text = harness::value_of_class(standin_char, 'e'),
        none = harness::empty(), sparse(standin_create_sparse(2, 2, 0));
  for (const mxArray *e : {nan.get(), text.get(), none.get(), sparse.get()})
    expect_same_model(build({x.get(), w.get(), sigma.get(), e}), without);
}

TEST_F(VelmarkTest, ScalarsOfAnyNumericClass) {
  std::mt19937_64 rng(17);
  const std::vector<double> xs = harness::uniform(20, -1, 1, rng);
  Array x = harness::matrix(2, 10, xs), w = harness::empty(),
        e = harness::scalar(10);
  Array sigma = harness::value_of_class(standin_int8, 2),
        K = harness::value_of_class(standin_single, 3.75),
        p = harness::value_of_class(standin_uint16, 4);
  expect_model(gauss_oracle::velmark(xs, std::vector<double>(10, 1.0), 2.0, 2, 10, 3, 4),
               build({x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get()}));
  Array yes = harness::value_of_class(standin_logical, 1);
  expect_shape(build({x.get(), w.get(), sigma.get(), e.get(), yes.get()}), 2, 1, 36);
}

TEST_F(VelmarkTest, KUpToNxIsAccepted) {
  std::mt19937_64 rng(18);
  const std::vector<double> xs = harness::uniform(12, -1, 1, rng);
  Array x = harness::matrix(2, 6, xs), w = harness::empty(), sigma = harness::scalar(1),
        e = harness::scalar(10), p = harness::scalar(3);
  for (double k : {6.0, 6.99}) {
    Array K = harness::scalar(k);
    expect_model(gauss_oracle::velmark(xs, std::vector<double>(6, 1.0), 1.0, 2, 6, 6, 3),
                 build({x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get()}));
  }
}

TEST_F(VelmarkTest, InputsBeyondTheSixthAreIgnored) {
  std::mt19937_64 rng(19);
  Array x = harness::matrix(3, 8, harness::uniform(24, -1, 1, rng));
  Array w = harness::empty(), sigma = harness::scalar(1), e = harness::scalar(10),
        K = harness::scalar(2), p = harness::scalar(5), extra = harness::scalar(not_a_number);
  expect_same_model(
      build({x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get(), extra.get(), extra.get()}),
      build({x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get()}));
}

TEST_F(VelmarkTest, OnlyTheOutputsAskedForAreDelivered) {
  std::mt19937_64 rng(20);
  Array x = harness::matrix(2, 16, harness::uniform(32, -1, 1, rng));
  const Outcome both = build({x.get()});
  for (int nlhs : {0, 1}) {
    const Outcome one = harness::call("velmark", {x.get()}, nlhs);
    ASSERT_TRUE(one.ok);
    ASSERT_EQ(1u, one.outputs.size());
    EXPECT_SAME_BITS(harness::elements(both.outputs[0].get()),
                     harness::elements(one.outputs[0].get()));
  }
}

// ---- degenerate numbers --------------------------------------------------------

TEST_F(VelmarkTest, NaNAndNegativeValuesRunThroughIEEE) {
  std::vector<double> xs = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  xs[6] = not_a_number;
  const std::vector<double> ws = {1, -2, 0, 3, -0.5};
  Array x = harness::matrix(2, 5, xs), w = harness::matrix(1, 5, ws),
        e = harness::scalar(10), K = harness::scalar(2), p = harness::scalar(3);
  for (double s : {-1.5, not_a_number, infinity, 1e-300}) {
    Array sigma = harness::scalar(s);
    expect_model(gauss_oracle::velmark(xs, ws, s, 2, 5, 2, 3),
                 build({x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get()}));
  }
}

// ---- random agreement with the oracle ---------------------------------------

TEST_F(VelmarkTest, AgreesWithTheOracleOnRandomData) {
  std::mt19937_64 rng(2026);
  int cases = 0;
  for (int d : {1, 2, 3, 5})
    for (int p : {1, 2, 4, 8})
      for (int weights = 0; weights < 3; ++weights) {
        std::uniform_int_distribution<int> points(2, 60);
        const int Nx = points(rng);
        std::uniform_int_distribution<int> clusters(1, Nx);
        const int K = clusters(rng);
        const double s = std::uniform_real_distribution<double>(0.3, 3)(rng);
        const std::vector<double> xs = harness::uniform(size_t(d) * Nx, -2, 2, rng);
        std::vector<double> ws(Nx, 1.0);
        Array w = harness::empty();
        if (weights == 1) {
          ws = harness::uniform(Nx, -1, 1, rng);
          w = harness::matrix(Nx, 1, ws);
        } else if (weights == 2) {
          ws = harness::uniform(Nx, 0, 5, rng);
          w = harness::matrix(1, Nx, ws);
        }
        Array x = harness::matrix(d, Nx, xs), sigma = harness::scalar(s),
              e = harness::scalar(10), Kin = harness::scalar(K), pin = harness::scalar(p);
        SCOPED_TRACE(testing::Message() << "d " << d << " p " << p << " Nx " << Nx
                                        << " K " << K << " weights " << weights);
        expect_model(gauss_oracle::velmark(xs, ws, s, d, Nx, K, p),
                     build({x.get(), w.get(), sigma.get(), e.get(), Kin.get(), pin.get()}));
        ++cases;
      }
  EXPECT_EQ(48, cases);
}

// ---- rejected calls ------------------------------------------------------------

TEST_F(VelmarkTest, NoInputGivesTheUsage) {
  expect_rejected({}, "nargin", usage);
}

TEST_F(VelmarkTest, PointsMustBeARealFullDoubleMatrix) {
  const int dims[3] = {2, 3, 2};
  Array single = harness::value_of_class(standin_single, 1),
        integers = harness::value_of_class(standin_int32, 1),
        truth = harness::value_of_class(standin_logical, 1),
        complex(standin_create(standin_double, 2, dims, 1)),
        sparse(standin_create_sparse(2, 3, 1)),
        cube(standin_create(standin_double, 3, dims, 0));
  for (const mxArray *x : {single.get(), integers.get(), truth.get(), complex.get(),
                           sparse.get(), cube.get()})
    expect_rejected({x}, "type", "", "x");
}

TEST_F(VelmarkTest, PointsNeedACoordinateAndTwoPoints) {
  Array no_rows = harness::matrix(0, 5), one = harness::matrix(3, 1), none = harness::matrix(3, 0);
  expect_rejected({no_rows.get()}, "dimension", "", "x");
  expect_rejected({one.get()}, "points", "", "x");
  expect_rejected({none.get()}, "points", "", "x");
  expect_rejected({harness::empty().get()}, "dimension", "", "x");
}

TEST_F(VelmarkTest, PointsBeyondThe32BitRangeAreNeverRead) {
  const int dims[2] = {65536, 32769};
  Array x(standin_create_declared(standin_double, 2, dims));
  expect_rejected({x.get()}, "size", "", "x");
}

TEST_F(VelmarkTest, WeightsMustBeRealDoublesOnePerPoint) {
  Array x = harness::matrix(2, 5);
  Array short_w = harness::matrix(1, 4), single = harness::value_of_class(standin_single, 1),
        sparse(standin_create_sparse(1, 5, 5));
  expect_rejected({x.get(), short_w.get()}, "weights", "", "w");
  expect_rejected({x.get(), single.get()}, "type", "", "w");
  expect_rejected({x.get(), sparse.get()}, "type", "", "w");
}

TEST_F(VelmarkTest, SigmaMustBeANonZeroNumber) {
  Array x = harness::matrix(2, 5), w = harness::empty();
  Array zero = harness::scalar(0), negative_zero = harness::scalar(-0.0),
        int_zero = harness::value_of_class(standin_int8, 0),
        false_value = harness::value_of_class(standin_logical, 0);
  for (const mxArray *sigma : {zero.get(), negative_zero.get(), int_zero.get(), false_value.get()})
    expect_rejected({x.get(), w.get(), sigma}, "sigma", "sigma must not be zero");
  Array text = harness::value_of_class(standin_char, '1');
  expect_rejected({x.get(), w.get(), text.get()}, "type", "", "sigma");
}

// The imaginary part is not dropped, nor is a sparse value read on one
// host's terms.
TEST_F(VelmarkTest, ComplexOrSparseScalarsAreRejected) {
  const int one[2] = {1, 1};
  Array x = harness::matrix(2, 6), w = harness::empty(), sigma = harness::scalar(1),
        e = harness::scalar(10), K = harness::scalar(2),
        complex(standin_create(standin_double, 2, one, 1)),
        sparse(standin_create_sparse(1, 1, 1));
  for (const mxArray *bad : {complex.get(), sparse.get()}) {
    const std::string kind = bad == complex.get() ? "complex" : "sparse";
    expect_rejected({x.get(), w.get(), bad}, "type",
                    "sigma must be a real, full numeric value (it is " + kind + ")");
    expect_rejected({x.get(), w.get(), sigma.get(), e.get(), bad}, "type", "", "K");
    expect_rejected({x.get(), w.get(), sigma.get(), e.get(), K.get(), bad}, "type", "", "p");
  }
}

TEST_F(VelmarkTest, KAboveNxGivesTheFixedMessage) {
  Array x = harness::matrix(2, 6), w = harness::empty(), sigma = harness::scalar(1),
        e = harness::scalar(10);
  for (double k : {7.0, 7.5, 1e300, infinity, 4294967303.0}) {
    Array K = harness::scalar(k);
    expect_rejected({x.get(), w.get(), sigma.get(), e.get(), K.get()}, "K", "K must be <= Nx");
  }
}

TEST_F(VelmarkTest, KBelowOneOrNotANumberIsRejected) {
  Array x = harness::matrix(2, 6), w = harness::empty(), sigma = harness::scalar(1),
        e = harness::scalar(10);
  for (double k : {0.0, 0.99, -1.0, -infinity, -1e300, not_a_number}) {
    Array K = harness::scalar(k);
    expect_rejected({x.get(), w.get(), sigma.get(), e.get(), K.get()}, "K", "", "K");
  }
  Array text = harness::value_of_class(standin_char, '2');
  expect_rejected({x.get(), w.get(), sigma.get(), e.get(), text.get()}, "type", "", "K");
}

TEST_F(VelmarkTest, OrderIsTruncatedAndMustBeBelow2To31InMagnitude) {
  std::mt19937_64 rng(21);
  Array x = harness::matrix(2, 6, harness::uniform(12, -1, 1, rng)), w = harness::empty(),
        sigma = harness::scalar(1), e = harness::scalar(10), K = harness::scalar(2),
        p3 = harness::scalar(3), p3_9 = harness::scalar(3.9);
  expect_same_model(build({x.get(), w.get(), sigma.get(), e.get(), K.get(), p3_9.get()}),
                    build({x.get(), w.get(), sigma.get(), e.get(), K.get(), p3.get()}));
  for (double order : {not_a_number, infinity, -infinity, 2147483648.0, -2147483648.5}) {
    Array p = harness::scalar(order);
    expect_rejected({x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get()}, "range", "", "p");
  }
  Array p_big = harness::scalar(4294967296.0);
  expect_rejected({x.get(), w.get(), sigma.get(), e.get(), K.get(), p_big.get()}, "range",
                  "p must be finite and less than 2^31 in magnitude (it is 4.29497e+09); "
                  "it is truncated toward zero");
}

TEST_F(VelmarkTest, ExpansionsBeyondThe32BitRangeAreRejected) {
  // 70001 over 2 terms does not fit; 40001 over 2 does, but not three
  // columns of them.
  Array x = harness::matrix(2, 9), w = harness::empty(), sigma = harness::scalar(1),
        e = harness::scalar(10), K1 = harness::scalar(1), K3 = harness::scalar(3),
        p_big = harness::scalar(70000), p_wide = harness::scalar(40000),
        p_max = harness::scalar(2147483647);
  expect_rejected({x.get(), w.get(), sigma.get(), e.get(), K1.get(), p_big.get()}, "size", "");
  expect_rejected({x.get(), w.get(), sigma.get(), e.get(), K1.get(), p_max.get()}, "size", "");
  expect_rejected({x.get(), w.get(), sigma.get(), e.get(), K3.get(), p_wide.get()}, "size", "",
                  "A_k");
}

TEST_F(VelmarkTest, ScratchThatCannotBeObtainedEndsTheCallCleanly) {
  Array x = harness::matrix(2, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  Array w = harness::matrix(1, 9, {1, 2, 1, 2, 1, 2, 1, 2, 1}), sigma = harness::scalar(0.5);
  // With the default weights and without, and with the clusters formed
  // both ways: every allocation of a good call fails in turn.
  const std::vector<const mxArray *> calls[] = {{x.get()}, {x.get(), w.get(), sigma.get()}};
  for (const auto &inputs : calls)
    for_each_index_use([&] {
      const int allocations = build(inputs).allocations;
      ASSERT_GT(allocations, 0);
      for (int nth = 1; nth <= allocations + 1; ++nth) {
        standin_fail_allocation(nth);
        const Outcome out = harness::call("velmark", inputs, 2);
        standin_fail_allocation(0);
        if (nth > allocations) {
          EXPECT_TRUE(out.ok) << "a call that asks for nothing more is served";
          continue;
        }
        EXPECT_FALSE(out.ok);
        EXPECT_EQ("MATLAB:nomem", out.id);
        EXPECT_FALSE(out.message.empty());
      }
    });
}

// The clustering by clusters asks the C runtime for its members' scratch,
// which may refuse without ending the call: then the plain pass gives the
// same model, and the call no error.
TEST_F(VelmarkTest, ClustersWithoutTheirScratchTakeThePlainPass) {
  std::mt19937_64 rng(31);
  const int d = 3, Nx = 400, K = 25, p = 5;
  const std::vector<double> xs = harness::uniform(size_t{d} * Nx, -2.0, 2.0, rng);
  const std::vector<double> ws = harness::uniform(Nx, 0.5, 1.5, rng);
  Array x = harness::matrix(d, Nx, xs), w = harness::matrix(1, Nx, ws),
        sigma = harness::scalar(0.7), e = harness::scalar(10), Kin = harness::scalar(K),
        pin = harness::scalar(p);
  for (size_t largest : {size_t{0}, size_t{4096}}) {
    calloc_failure::arm(largest == 0 ? 1 : 0, largest == 0 ? SIZE_MAX : largest);
    const Outcome out = build({x.get(), w.get(), sigma.get(), e.get(), Kin.get(), pin.get()});
    EXPECT_EQ(calloc_failure::disarm(), 0) << "a calloc block was not released";
    EXPECT_GE(calloc_failure::calls(), 1) << "the clusters asked for no scratch";
    expect_model(gauss_oracle::velmark(xs, ws, 0.7, d, Nx, K, p), out);
  }
}

// A model of order 2^27 in one variable has 2^27 terms: a host with 64 MiB
// cannot create its coefficients (1 GiB) and ends the call.
TEST_F(VelmarkTest, AModelTooLargeForTheHostEndsTheCallCleanly) {
  Array x = harness::matrix(1, 2, {0, 1}), w = harness::empty(), sigma = harness::scalar(1),
        e = harness::scalar(10), K = harness::scalar(1), p = harness::scalar(1 << 27);
  standin_limit_memory(size_t{1} << 26);
  const Outcome out =
      harness::call("velmark", {x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get()}, 2);
  standin_limit_memory(SIZE_MAX);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ("MATLAB:nomem", out.id);
}

}  // namespace
