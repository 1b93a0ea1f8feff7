// velquery through the stand-in host: the worked example, the cut-off, the
// degenerate models, models from velmark evaluated bit for bit as the
// literal oracle evaluates them, convergence to the direct sum, and every
// rejected call, each with nothing acquired.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gauss_oracle.h"
#include "harness.h"

namespace {

using harness::Array;
using harness::Outcome;

const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

const char *const usage = "Usage : v = velquery(y , xc , A_k, [sigma] , [e] );";
const char *const A_k_shape = "A_k must be (pd , K) where pd = nchoosek(p + d - 1 , d)";

class VelqueryTest : public ::testing::Test {
 protected:
  static std::vector<double> query(const std::vector<const mxArray *> &inputs) {
    const Outcome out = harness::call("velquery", inputs, 1);
    EXPECT_TRUE(out.ok) << out.id << ": " << out.message;
    if (!out.ok) return {};
    EXPECT_EQ(1u, mxGetM(out.outputs[0].get()));
    return harness::elements(out.outputs[0].get());
  }

  static Outcome build(const std::vector<const mxArray *> &inputs) {
    Outcome out = harness::call("velmark", inputs, 2);
    EXPECT_TRUE(out.ok) << out.id << ": " << out.message;
    return out;
  }

  static void expect_rejected(const std::vector<const mxArray *> &inputs,
                              const std::string &id, const std::string &message,
                              const std::string &names = "") {
    harness::expect_rejected("velquery", inputs, 1, id, message, names);
  }


  // A model given by its parts, for the oracle.
  static gauss_oracle::Model model(const std::vector<double> &xc,
                                   const std::vector<double> &A_k) {
    gauss_oracle::Model m;
    m.xc = xc;
    m.A_k = A_k;
    return m;
  }
};

// ---- worked example ------------------------------------------------------------

TEST_F(VelqueryTest, ModelOfTwoPoints) {
  const double E = std::exp(-0.25);
  Array y = harness::matrix(1, 3, {0, 0.5, 5}), xc = harness::scalar(0.5),
        A_k = harness::matrix(2, 1, {2 * E, 0}), sigma = harness::scalar(1),
        e = harness::scalar(10);
  EXPECT_SAME_BITS((std::vector<double>{E * 2 * E, 2 * E, 0.0}),
                   query({y.get(), xc.get(), A_k.get(), sigma.get(), e.get()}));
}

TEST_F(VelqueryTest, DefaultsAreSigmaOneAndCutOffTen) {
  std::mt19937_64 rng(31);
  Array y = harness::matrix(2, 7, harness::uniform(14, -3, 3, rng)),
        xc = harness::matrix(2, 3, harness::uniform(6, -3, 3, rng)),
        A_k = harness::matrix(6, 3, harness::uniform(18, -1, 1, rng)), one = harness::scalar(1),
        ten = harness::scalar(10), extra = harness::scalar(not_a_number);
  const std::vector<double> full = query({y.get(), xc.get(), A_k.get(), one.get(), ten.get()});
  EXPECT_SAME_BITS(full, query({y.get(), xc.get(), A_k.get()}));
  EXPECT_SAME_BITS(full, query({y.get(), xc.get(), A_k.get(), one.get()}));
  EXPECT_SAME_BITS(full, query({y.get(), xc.get(), A_k.get(), one.get(), ten.get(), extra.get()}));
  Array none = harness::empty();
  EXPECT_SAME_BITS(full, query({y.get(), xc.get(), A_k.get(), none.get(), none.get()}));
}

// ---- cut-off and degenerate models ---------------------------------------------

TEST_F(VelqueryTest, TargetsBeyondTheCutOffGetZero) {
  Array y = harness::matrix(1, 2, {10, -10}), xc = harness::matrix(1, 2, {0, 1}),
        A_k = harness::matrix(3, 2, {1, 2, 3, 4, 5, 6});
  EXPECT_SAME_BITS((std::vector<double>{0.0, 0.0}), query({y.get(), xc.get(), A_k.get()}));
}

TEST_F(VelqueryTest, NoCentresGiveZero) {
  Array y = harness::matrix(2, 3, {1, 2, 3, 4, 5, 6}), xc = harness::matrix(2, 0),
        A_k = harness::matrix(6, 0);
  EXPECT_SAME_BITS((std::vector<double>{0, 0, 0}), query({y.get(), xc.get(), A_k.get()}));
}

TEST_F(VelqueryTest, NoTargetsGiveAnEmptyRow) {
  Array y = harness::matrix(2, 0), xc = harness::matrix(2, 1), A_k = harness::matrix(3, 1);
  const Outcome out = harness::call("velquery", {y.get(), xc.get(), A_k.get()}, 1);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(1u, mxGetM(out.outputs[0].get()));
  EXPECT_EQ(0u, mxGetN(out.outputs[0].get()));
}

TEST_F(VelqueryTest, CutOffZeroAdmitsOnlyCoincidentCentres) {
  Array y = harness::matrix(1, 2, {1, 1.5}), xc = harness::matrix(1, 3, {0, 1, 2}),
        A_k = harness::matrix(2, 3, {0.25, 7, -3.5, 9, 11, 13}), sigma = harness::scalar(1),
        e = harness::scalar(0);
  EXPECT_SAME_BITS((std::vector<double>{-3.5, 0.0}),
                   query({y.get(), xc.get(), A_k.get(), sigma.get(), e.get()}));
}

TEST_F(VelqueryTest, NaNCutOffSkipsNoCentre) {
  std::mt19937_64 rng(32);
  const std::vector<double> ys = harness::uniform(6, -20, 20, rng), xcs = harness::uniform(4, -20, 20, rng),
                            A = harness::uniform(12, -1, 1, rng);
  Array y = harness::matrix(2, 3, ys), xc = harness::matrix(2, 2, xcs),
        A_k = harness::matrix(6, 2, A), sigma = harness::scalar(2),
        e = harness::scalar(not_a_number);
  const std::vector<double> v = query({y.get(), xc.get(), A_k.get(), sigma.get(), e.get()});
  EXPECT_SAME_BITS(gauss_oracle::velquery(ys, model(xcs, A), 2, infinity, 2, 3, 2, 3), v);
}

TEST_F(VelqueryTest, EmptyClusterMakesEveryValueNaN) {
  Array x = harness::matrix(1, 3, {1, 1, 1}), w = harness::empty(), sigma = harness::scalar(1),
        e = harness::scalar(10), K = harness::scalar(2), p = harness::scalar(3);
  const Outcome m = build({x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get()});
  ASSERT_TRUE(m.ok);
  Array y = harness::matrix(1, 3, {1, 0, 100});
  for (double v : query({y.get(), m.outputs[0].get(), m.outputs[1].get()}))
    EXPECT_TRUE(std::isnan(v));
}

TEST_F(VelqueryTest, OrderOneModelAddsTheConstantTerm) {
  // Each admitted centre adds A_k[0, c] * exp(-|u|^2).
  Array y = harness::matrix(2, 2, {0, 0, 1, 1}), xc = harness::matrix(2, 2, {0, 0, 1, 0}),
        A_k = harness::matrix(1, 2, {3, -2});
  EXPECT_SAME_BITS((std::vector<double>{-2 * std::exp(-1.0) + 3,
                                        -2 * std::exp(-1.0) + 3 * std::exp(-2.0)}),
                   query({y.get(), xc.get(), A_k.get()}));
}

// ---- models from velmark, against the oracle -----------------------------------

TEST_F(VelqueryTest, AgreesWithTheOracleOnModelsFromVelmark) {
  std::mt19937_64 rng(4051);
  int cases = 0;
  for (int d : {1, 2, 3, 4})
    for (int p : {1, 2, 3, 6, 9})
      for (int weights = 0; weights < 2; ++weights) {
        const int Nx = std::uniform_int_distribution<int>(2, 50)(rng);
        const int K = std::uniform_int_distribution<int>(1, Nx)(rng);
        const int Ny = std::uniform_int_distribution<int>(1, 30)(rng);
        const double s = std::uniform_real_distribution<double>(0.4, 2.5)(rng);
        const double cut = std::uniform_real_distribution<double>(0.5, 12)(rng);
        const std::vector<double> xs = harness::uniform(size_t(d) * Nx, -2, 2, rng);
        const std::vector<double> ys = harness::uniform(size_t(d) * Ny, -3, 3, rng);
        std::vector<double> ws(Nx, 1.0);
        Array w = harness::empty();
        if (weights == 1) {
          ws = harness::uniform(Nx, -1, 1, rng);
          w = harness::matrix(1, Nx, ws);
        }
        Array x = harness::matrix(d, Nx, xs), y = harness::matrix(d, Ny, ys),
              sigma = harness::scalar(s), e = harness::scalar(cut), Kin = harness::scalar(K),
              pin = harness::scalar(p);
        SCOPED_TRACE(testing::Message() << "d " << d << " p " << p << " Nx " << Nx << " K "
                                        << K << " Ny " << Ny);
        const Outcome m = build({x.get(), w.get(), sigma.get(), e.get(), Kin.get(), pin.get()});
        ASSERT_TRUE(m.ok);
        const auto expected_model = gauss_oracle::velmark(xs, ws, s, d, Nx, K, p);
        EXPECT_SAME_BITS(gauss_oracle::velquery(ys, expected_model, s, cut, d, Ny, K, p),
                         query({y.get(), m.outputs[0].get(), m.outputs[1].get(), sigma.get(),
                                e.get()}));
        ++cases;
      }
  EXPECT_EQ(40, cases);
}

TEST_F(VelqueryTest, OrdersBeyondThePlain32BitSearchAreDerived) {
  // d = 8 with p = 9 and d = 12 with p = 3 lie past the orders a plain
  // 32-bit search derives.
  std::mt19937_64 rng(33);
  for (auto [d, p] : {std::pair<int, int>{8, 9}, {12, 3}}) {
    const std::vector<double> xs = harness::uniform(size_t(d) * 6, -0.5, 0.5, rng);
    const std::vector<double> ys = harness::uniform(size_t(d) * 4, -0.5, 0.5, rng);
    const std::vector<double> ws = harness::uniform(6, -1, 1, rng);
    Array x = harness::matrix(d, 6, xs), y = harness::matrix(d, 4, ys), w = harness::matrix(6, 1, ws),
          sigma = harness::scalar(1), e = harness::scalar(10), K = harness::scalar(2),
          pin = harness::scalar(p);
    const Outcome m = build({x.get(), w.get(), sigma.get(), e.get(), K.get(), pin.get()});
    ASSERT_TRUE(m.ok);
    const auto expected_model = gauss_oracle::velmark(xs, ws, 1, d, 6, 2, p);
    EXPECT_SAME_BITS(gauss_oracle::velquery(ys, expected_model, 1, 10, d, 4, 2, p),
                     query({y.get(), m.outputs[0].get(), m.outputs[1].get()}));
  }
}

// ---- convergence ---------------------------------------------------------------

TEST_F(VelqueryTest, HighOrderApproachesTheDirectSum) {
  std::mt19937_64 rng(34);
  const int d = 2, Nx = 200, Ny = 25;
  const double s = 1.0;
  const std::vector<double> xs = harness::uniform(size_t(d) * Nx, 0, 1, rng);
  const std::vector<double> ys = harness::uniform(size_t(d) * Ny, 0, 1, rng);
  const std::vector<double> ws = harness::uniform(Nx, -1, 2, rng);
  double scale = 0.0;
  for (double w : ws) scale += std::fabs(w);
  Array x = harness::matrix(d, Nx, xs), y = harness::matrix(d, Ny, ys),
        w = harness::matrix(Nx, 1, ws), sigma = harness::scalar(s), e = harness::scalar(1e6),
        K = harness::scalar(6);
  // Largest error over the targets, relative to the sum of |w|.
  auto error_at_order = [&](int p) {
    Array pin = harness::scalar(p);
    const Outcome m = build({x.get(), w.get(), sigma.get(), e.get(), K.get(), pin.get()});
    const std::vector<double> v =
        query({y.get(), m.outputs[0].get(), m.outputs[1].get(), sigma.get(), e.get()});
    double worst = 0.0;
    for (int i = 0; i < Ny; ++i)
      worst = std::fmax(worst, std::fabs(v[i] - gauss_oracle::direct_sum(xs, ws, &ys[i * d], s, d, Nx)));
    return worst / scale;
  };
  // The error shrinks with the order, to rounding level at order 20.
  EXPECT_GT(error_at_order(2), 1e-4);
  EXPECT_LT(error_at_order(8), 1e-7);
  EXPECT_LT(error_at_order(20), 1e-12);
}

// ---- rejected calls ------------------------------------------------------------

TEST_F(VelqueryTest, FewerThanThreeInputsGiveTheUsage) {
  Array a = harness::scalar(1);
  expect_rejected({}, "nargin", usage);
  expect_rejected({a.get()}, "nargin", usage);
  expect_rejected({a.get(), a.get()}, "nargin", usage);
}

TEST_F(VelqueryTest, ArraysMustBeRealFullDoubleMatrices) {
  const int dims[3] = {1, 2, 2};
  Array good_y = harness::matrix(1, 2), good_xc = harness::matrix(1, 1),
        good_A = harness::matrix(2, 1);
  Array single = harness::value_of_class(standin_single, 1),
        complex(standin_create(standin_double, 2, dims, 1)),
        sparse(standin_create_sparse(1, 2, 1)), cube(standin_create(standin_double, 3, dims, 0));
  for (const mxArray *bad : {single.get(), complex.get(), sparse.get(), cube.get()}) {
    expect_rejected({bad, good_xc.get(), good_A.get()}, "type", "", "y");
    expect_rejected({good_y.get(), bad, good_A.get()}, "type", "", "xc");
    expect_rejected({good_y.get(), good_xc.get(), bad}, "type", "", "A_k");
  }
}

TEST_F(VelqueryTest, CentresMustHaveTheTargetsRows) {
  Array y = harness::matrix(2, 3), xc = harness::matrix(3, 2), A_k = harness::matrix(5, 4);
  // The centres are checked before the coefficients.
  expect_rejected({y.get(), xc.get(), A_k.get()}, "xc", "xc must be (d x K)");
}

TEST_F(VelqueryTest, CoefficientsMustHaveOneColumnPerCentre) {
  Array y = harness::matrix(2, 3), xc = harness::matrix(2, 2), A_k = harness::matrix(6, 3);
  expect_rejected({y.get(), xc.get(), A_k.get()}, "A_k", A_k_shape);
}

TEST_F(VelqueryTest, RowCountsThatNoOrderGivesAreRejected) {
  Array y = harness::matrix(2, 3), xc = harness::matrix(2, 2);
  for (int pd : {0, 2, 4, 5, 7, 9, 35, 37}) {
    Array A_k = harness::matrix(pd, 2);
    expect_rejected({y.get(), xc.get(), A_k.get()}, "A_k", A_k_shape);
  }
  Array y12 = harness::matrix(12, 1), xc12 = harness::matrix(12, 1), A_14 = harness::matrix(14, 1);
  expect_rejected({y12.get(), xc12.get(), A_14.get()}, "A_k", A_k_shape);
  Array y1 = harness::matrix(1, 1), xc1 = harness::matrix(1, 1), A_0 = harness::matrix(0, 1);
  expect_rejected({y1.get(), xc1.get(), A_0.get()}, "A_k", A_k_shape);
}

TEST_F(VelqueryTest, PointsWithoutCoordinatesAreRejected) {
  Array y = harness::matrix(0, 3), xc = harness::matrix(0, 2), A_k = harness::matrix(2, 2);
  expect_rejected({y.get(), xc.get(), A_k.get()}, "dimension", "", "y");
}

TEST_F(VelqueryTest, SizesBeyondThe32BitRangeAreNeverRead) {
  const int big[2] = {65536, 32769}, wide[2] = {65536, 2};
  Array y(standin_create_declared(standin_double, 2, big)),
        xc(standin_create_declared(standin_double, 2, wide)),
        A_k = harness::matrix(65537, 2);
  expect_rejected({y.get(), xc.get(), A_k.get()}, "size", "", "y");
}

TEST_F(VelqueryTest, SigmaMustBeANonZeroNumberAndTheCutOffANumber) {
  Array y = harness::matrix(1, 2), xc = harness::matrix(1, 1), A_k = harness::matrix(2, 1),
        one = harness::scalar(1);
  Array zero = harness::scalar(0), int_zero = harness::value_of_class(standin_uint8, 0),
        text = harness::value_of_class(standin_char, 'a');
  expect_rejected({y.get(), xc.get(), A_k.get(), zero.get()}, "sigma", "sigma must not be zero");
  expect_rejected({y.get(), xc.get(), A_k.get(), int_zero.get()}, "sigma",
                  "sigma must not be zero");
  expect_rejected({y.get(), xc.get(), A_k.get(), text.get()}, "type", "", "sigma");
  expect_rejected({y.get(), xc.get(), A_k.get(), one.get(), text.get()}, "type", "", "e");
  const int single[2] = {1, 1};
  Array complex(standin_create(standin_double, 2, single, 1)),
        sparse(standin_create_sparse(1, 1, 1));
  for (const mxArray *bad : {complex.get(), sparse.get()}) {
    expect_rejected({y.get(), xc.get(), A_k.get(), bad}, "type", "", "sigma");
    expect_rejected({y.get(), xc.get(), A_k.get(), one.get(), bad}, "type", "", "e");
  }
}

TEST_F(VelqueryTest, ScratchThatCannotBeObtainedEndsTheCallCleanly) {
  Array y = harness::matrix(1, 2), xc = harness::matrix(1, 1), A_k = harness::matrix(2, 1);
  ASSERT_EQ(3, harness::call("velquery", {y.get(), xc.get(), A_k.get()}, 1).allocations);
  for (int nth = 1; nth <= 4; ++nth) {
    standin_fail_allocation(nth);
    const Outcome out = harness::call("velquery", {y.get(), xc.get(), A_k.get()}, 1);
    standin_fail_allocation(0);
    if (nth == 4) {
      EXPECT_TRUE(out.ok) << "a call that asks for nothing more is served";
      continue;
    }
    EXPECT_FALSE(out.ok);
    EXPECT_EQ("MATLAB:nomem", out.id);
    EXPECT_FALSE(out.message.empty());
  }
}

// A model of order 2^24 in one variable, with one centre far beyond the
// cut-off (so its coefficients, of which only the first exists here, are
// never read): its 2^24 terms need 128 MiB of scratch, which a host with
// 64 MiB refuses.
TEST_F(VelqueryTest, ScratchTooLargeForTheHostEndsTheCallCleanly) {
  const int many_terms[2] = {1 << 24, 1};
  Array y = harness::matrix(1, 1, {0}), xc = harness::matrix(1, 1, {100}),
        A_k(standin_create_partial(standin_double, 2, many_terms, 1, 0));
  standin_limit_memory(size_t{1} << 26);
  const Outcome out = harness::call("velquery", {y.get(), xc.get(), A_k.get()}, 1);
  standin_limit_memory(SIZE_MAX);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ("MATLAB:nomem", out.id);
}

// A model of order 2^25 + 1 in one variable, its centre admitted by the
// target: the lanes' monomials of that many terms take more than 4 GiB. On a
// 32-bit build the byte count cannot be expressed and the module says it is
// out of memory; on a 64-bit one the host (here with 64 MiB) refuses it. A
// byte count wrapped to a small block would be overrun instead.
TEST_F(VelqueryTest, ScratchPastTheAddressSpaceIsOutOfMemoryNotOverrun) {
  const int many_terms[2] = {(1 << 25) + 1, 1};
  Array y = harness::matrix(1, 1, {0}), xc = harness::matrix(1, 1, {0}),
        A_k(standin_create_partial(standin_double, 2, many_terms, 1, 0));
  standin_limit_memory(size_t{1} << 26);
  const Outcome out = harness::call("velquery", {y.get(), xc.get(), A_k.get()}, 1);
  standin_limit_memory(SIZE_MAX);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(sizeof(size_t) == 4 ? "gaussmex:velquery:memory" : "MATLAB:nomem", out.id);
}

}  // namespace
