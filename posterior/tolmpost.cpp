// tolmpost: the exact posterior sums of one expectation step of a Gaussian
// mixture with M isotropic components centred on Y and a uniform outlier
// component, against the data points X, without forming the N x M posterior.
//
//   [p_model, p_data, p_weighted, objective] = tolmpost(X, Y, sigma2, w)
#include "../host/entry.h"
#include "../host/report.h"
#include "posterior.h"

namespace {

const char *const function = "tolmpost";
enum { IN_X, IN_Y, IN_SIGMA2, IN_W, IN_COUNT };
enum { OUT_P_MODEL, OUT_P_DATA, OUT_P_WEIGHTED, OUT_OBJECTIVE, OUT_COUNT };

using simd::lanes;
using simd::load;
using simd::store;

// What the pass over the data points reads, writes and works in.
struct Call : posterior::Pass {
  double *p_model, *p_data, *p_weighted, *objective;
  double *scaled_point;
  // The least magnitude of each model point's sums (posterior::least_sums),
  // kept by the data points that leave far pairs out; current while no
  // other data point has added to the sums since.
  double *levels;
  mutable bool levels_current;
};

// p_model[m] += kernel_values[m] / s, then p_weighted(m, j) +=
// scaled_point[j] * kernel_values[m] for j in ascending order, for every
// model point: one model point per lane, each element's operations those of
// the plain loop; shares that cannot change their sums are not formed (see
// posterior::drop_negligible). With far, the entries of far pairs are
// settled first (posterior::settle_far) against the levels, which are kept
// current, and a vector of zeros is passed over.
template <class V, bool far>
GAUSSMEX_INLINE void accumulate_all(const Call &c, double s, int D, interrupt::Item &item) {
  // The call's fields in locals, so that the stores need not reload them.
  const int M = c.M;
  const double *kernel_values = c.kernel_values, *scaled_point = c.scaled_point;
  double *p_model = c.p_model, *p_weighted = c.p_weighted;
  item.in_pieces(M, D + 1LL, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    int m = first;
    for (; end - m >= lanes<V>; m += lanes<V>) {
      V P = load<V>(kernel_values + m);
      if (far && posterior::settle_far(c, P, [&]() GAUSSMEX_INLINE_LAMBDA {
            return posterior::large_lanes(load<V>(c.levels + m), c.far_floor);
          }))
        continue;
      const bool may_be_subnormal = posterior::drop_negligible_shares(c, P, m, D);
      const bool soft = may_be_subnormal && posterior::soft(c, P);
      store(p_model + m, load<V>(p_model + m) + posterior::quotient(soft, P, s));
#pragma GCC unroll 4
      for (int j = 0; j < D; ++j) {
        double *weighted = p_weighted + m + j * M;
        store(weighted, load<V>(weighted) + posterior::product(soft, scaled_point[j], P));
      }
      if (far) store(c.levels + m, posterior::least_sums<V>(c, m, D));
    }
    for (; m < end; ++m) {
      double P = kernel_values[m];
      if (far && posterior::settle_far_entry(c, P, [&]() GAUSSMEX_INLINE_LAMBDA {
            return posterior::large(c.levels[m], c.far_floor);
          }))
        continue;
      if (posterior::negligible(c, P, m, D)) continue;
      const bool soft = posterior::soft(c, P);
      p_model[m] = p_model[m] + posterior::quotient(soft, P, s);
      for (int j = 0; j < D; ++j)
        p_weighted[m + j * M] = p_weighted[m + j * M] + posterior::product(soft, scaled_point[j], P);
      if (far) c.levels[m] = posterior::least_sums(c, m, D);
    }
  });
}

// Brings the levels up to date with the sums.
template <class V>
GAUSSMEX_INLINE void refresh_levels(const Call &c, int D, interrupt::Item &item) {
  if (c.levels_current) return;
  item.in_pieces(c.M, D + 1LL, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    int m = first;
    for (; end - m >= lanes<V>; m += lanes<V>) store(c.levels + m, posterior::least_sums<V>(c, m, D));
    for (; m < end; ++m) c.levels[m] = posterior::least_sums(c, m, D);
  });
  c.levels_current = true;
}

// The same for the listed model points only.
GAUSSMEX_INLINE void accumulate_listed(const Call &c, double s, int count, int D,
                                       interrupt::Item &item) {
  item.in_pieces(count, D + 1LL, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    for (int i = first; i < end; ++i) {
      const int m = c.listed[i];
      const double P = c.kernel_values[m];
      if (posterior::negligible(c, P, m, D)) continue;
      const bool soft = posterior::soft(c, P);
      c.p_model[m] = c.p_model[m] + posterior::quotient(soft, P, s);
      for (int j = 0; j < D; ++j)
        c.p_weighted[m + j * c.M] =
            c.p_weighted[m + j * c.M] + posterior::product(soft, c.scaled_point[j], P);
    }
  });
}

// scaled_point[j] = x(n, j) / s, the data point's tiny kernel values (see
// posterior::set_tiny), and whether the unlisted model points' shares, 0 / s
// and x(n, j) / s * 0, are zeros (of either sign), which leave every sum as
// it is: s finite and not zero, every x(n, j) / s finite.
GAUSSMEX_INLINE bool scale_point(const Call &c, int n, double s, int D) {
  bool zeros = std::isfinite(s) && s != 0.0;
  for (int j = 0; j < D; ++j) {
    c.scaled_point[j] = c.x[n + j * c.N] / s;
    zeros = zeros && std::isfinite(c.scaled_point[j]);
  }
  posterior::set_tiny(c, s, c.scaled_point, D);
  return zeros;
}

// A data point's denominator, p_data[n], its share of p_model and
// p_weighted, and its term of the objective.
struct DataPoint {
  using Call = ::Call;

  // Against all model points. Where few kernel values may not be +0.0 and
  // the others' shares are zeros, only the listed ones are added; where the
  // far pairs are left out, all model points are looked at.
  template <class V>
  static GAUSSMEX_INLINE void all(const Call &c, int n, int D, interrupt::Item &item) {
    const bool far = posterior::looks_for_far(c, n);
    // The far pairs' shares are looked at in accumulate_all; none is listed.
    const auto none = [](int, unsigned) GAUSSMEX_INLINE_LAMBDA { return 0u; };
    const posterior::Values values = far ? posterior::far_kernel_values<V>(c, n, D, none, item)
                                         : posterior::kernel_values<V>(c, n, D, item);
    const double s = values.sum + c.u;
    c.p_data[n] = 1.0 - c.u / s;
    const bool zeros = scale_point(c, n, s, D);
    if (far) {
      posterior::set_far_floor(c, s, zeros, c.scaled_point, D);
      refresh_levels<V>(c, D, item);
      accumulate_all<V, true>(c, s, D, item);
    } else if (zeros && posterior::few(values.count, c.M)) {
      accumulate_listed(c, s, values.count, D, item);
      c.levels_current = false;
    } else {
      accumulate_all<V, false>(c, s, D, item);
      c.levels_current = false;
    }
    *c.objective = *c.objective - std::log(s);
  }

  // Against the model points near it only; false, with nothing written,
  // where the data point takes the plain pass (see posterior::near_listed)
  // or the shares of the skipped model points would not be zeros.
  template <class V>
  static GAUSSMEX_INLINE bool near(const Call &c, int n, int D, interrupt::Item &item) {
    const posterior::Values values = posterior::near_kernel_values<V>(c, n, D, item);
    if (values.count < 0) return false;
    const double s = values.sum + c.u;
    if (!scale_point(c, n, s, D)) return false;
    c.p_data[n] = 1.0 - c.u / s;
    accumulate_listed(c, s, values.count, D, item);
    c.levels_current = false;
    *c.objective = *c.objective - std::log(s);
    return true;
  }
};

// One pass over the data points, each point's kernel values computed once
// and serving both its denominator and the accumulations into the
// zero-filled outputs.
entry::Outcome tolm_comp(const double *x, const double *y, const double *sigma2,
                         const double *w, double *p_model, double *p_data, double *p_weighted,
                         double *objective, int N, int M, int D,
                         const simd::CallChoice &choice) {
  posterior::Blocks blocks;
  Call c{posterior::start_pass(x, y, N, M, D, choice, blocks), p_model, p_data, p_weighted, objective,
         blocks.get<double>(D), blocks.get<double>(M), false};
  c.k = -2.0 * *sigma2;
  c.u = posterior::outlier_term(c.k, *w, N, M, D);
  // Far pairs pay where fewer than a tenth of the pairs are near (measured
  // in the cube: at sigma2 = 3e-3, 1e-3, not 5e-3).
  c.far_pairs = true;
  c.near_part = 10;
  c.far_shares = true;
  // With an outlier term that is not finite no denominator is, and no pair
  // can be skipped.
  const entry::Outcome outcome =
      posterior::run_pass<DataPoint>(c, blocks, std::isfinite(c.u), c.zero_point);
  if (outcome == entry::Outcome::done)
    *objective = *objective + (std::log(*sigma2) * (N * D)) * 0.5;
  blocks.release();
  return outcome;
}

}  // namespace

GAUSSMEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                 const mxArray *prhs[]) {
  // Inputs.
  const entry::PointSets sets = entry::read_point_sets(
      function, nrhs, prhs, IN_COUNT,
      "Usage: [p_model, p_data, p_weighted, objective] = tolmpost(X, Y, sigma2, w)");
  const int N = sets.N, M = sets.M, D = sets.D;
  const simd::CallChoice choice = simd::choose_for_call(posterior::widest_path);
  entry::report(function, choice);

  // Outputs, zero-filled by the host: the kernel accumulates into them.
  mxArray *outputs[OUT_COUNT] = {
      host::create_matrix(M, 1), host::create_matrix(N, 1),
      host::create_matrix(M, D), host::create_matrix(1, 1)};

  entry::finish(function,
                tolm_comp(mxGetPr(prhs[IN_X]), mxGetPr(prhs[IN_Y]), mxGetPr(prhs[IN_SIGMA2]),
                          mxGetPr(prhs[IN_W]), mxGetPr(outputs[OUT_P_MODEL]),
                          mxGetPr(outputs[OUT_P_DATA]), mxGetPr(outputs[OUT_P_WEIGHTED]),
                          mxGetPr(outputs[OUT_OBJECTIVE]), N, M, D, choice),
                nlhs, plhs, outputs, OUT_COUNT);
}
