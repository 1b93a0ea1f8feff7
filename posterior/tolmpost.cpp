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
  // other data point has added to the sums since. block_levels holds the
  // least of them for each block of block_size model points, or +0.0 where
  // one of them may have changed since.
  double *levels, *block_levels;
  mutable bool levels_current;
};

// Model points per block of levels: a block whose far pairs all go to
// large sums is passed over, but for its near pairs.
constexpr int block_size = 64;

int block_count(int M) { return M / block_size + (M % block_size != 0); }

// One past the last model point of block b.
int block_end(int M, int b) {
  const int end = (b + 1) * block_size;
  return end < M ? end : M;
}

// p_model[m] += P / s, then p_weighted(m, j) += scaled_point[j] * P for j
// in ascending order, for model point m's kernel value P, unless the shares
// cannot change the sums (see posterior::negligible); whether they were
// added.
GAUSSMEX_INLINE bool accumulate_one(const Call &c, double s, int m, double P, int D) {
  if (posterior::negligible(c, P, m, D)) return false;
  const bool soft = posterior::soft(c, P);
  c.p_model[m] = c.p_model[m] + posterior::quotient(soft, P, s);
  for (int j = 0; j < D; ++j)
    c.p_weighted[m + j * c.M] =
        c.p_weighted[m + j * c.M] + posterior::product(soft, c.scaled_point[j], P);
  return true;
}

// The same for model points first to end - 1: one model point per lane,
// each element's operations those of the plain loop; shares that cannot
// change their sums are not formed (see posterior::drop_negligible). With
// far, the entries of far pairs are settled first (posterior::settle_far)
// against the levels, which are kept current, and a vector of zeros is
// passed over.
template <class V, bool far>
GAUSSMEX_INLINE void accumulate_range(const Call &c, double s, int D, int first, int end) {
  // The call's fields in locals, so that the stores need not reload them.
  const int M = c.M;
  const double *kernel_values = c.kernel_values, *scaled_point = c.scaled_point;
  double *p_model = c.p_model, *p_weighted = c.p_weighted;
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
    if (accumulate_one(c, s, m, P, D) && far) c.levels[m] = posterior::least_sums(c, m, D);
  }
}

// The same for every model point, far pairs left in.
template <class V>
GAUSSMEX_INLINE void accumulate_all(const Call &c, double s, int D, interrupt::Item &item) {
  item.in_pieces(c.M, D + 1LL, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    accumulate_range<V, false>(c, s, D, first, end);
  });
}

// Brings the levels up to date with the sums; the blocks' are then found
// again as they are needed.
template <class V>
GAUSSMEX_INLINE void refresh_levels(const Call &c, int D, interrupt::Item &item) {
  if (c.levels_current) return;
  item.in_pieces(c.M, D + 1LL, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    int m = first;
    for (; end - m >= lanes<V>; m += lanes<V>) store(c.levels + m, posterior::least_sums<V>(c, m, D));
    for (; m < end; ++m) c.levels[m] = posterior::least_sums(c, m, D);
  });
  for (int b = 0; b < block_count(c.M); ++b) c.block_levels[b] = 0.0;
  c.levels_current = true;
}

// The same for the listed model points only.
GAUSSMEX_INLINE void accumulate_listed(const Call &c, double s, int count, int D,
                                       interrupt::Item &item) {
  item.in_pieces(count, D + 1LL, [&](int first, int end) GAUSSMEX_INLINE_LAMBDA {
    for (int i = first; i < end; ++i) {
      const int m = c.listed[i];
      accumulate_one(c, s, m, c.kernel_values[m], D);
    }
  });
}

// Whether every sum of the model points of block b is large against the
// far floor (see posterior::set_far_floor), its level found again from
// theirs where it is below.
template <class V>
GAUSSMEX_INLINE bool large_block(const Call &c, int b) {
  using Words = simd::Words<V>;
  const uint64_t floor = runtime::bits_of(c.far_floor);
  if (runtime::bits_of(c.block_levels[b]) >= floor) return true;
  const int first = b * block_size, end = block_end(c.M, b);
  int m = first;
  Words lanes_least = Words{} + ~uint64_t{0};
  for (; end - m >= lanes<V>; m += lanes<V>) {
    const Words level = simd::words_of(load<V>(c.levels + m));
    lanes_least = level < lanes_least ? level : lanes_least;
  }
  uint64_t least = ~uint64_t{0};
  for (int l = 0; l < lanes<V>; ++l) least = lanes_least[l] < least ? lanes_least[l] : least;
  for (; m < end; ++m) {
    const uint64_t level = runtime::bits_of(c.levels[m]);
    least = level < least ? level : least;
  }
  c.block_levels[b] = runtime::double_of(least);
  return least >= floor;
}

// The accumulation of a data point that left its far pairs out (see
// DataPoint::all), the count listed near and leading model points computed
// (posterior::Values): the blocks that hold leading ones, and those with
// sums below the far floor, as accumulate_range takes them; in the others
// only the listed model points, in order, as their far pairs' shares
// cannot change a sum. A block whose sums took shares has its level found
// again when next needed. Whether most blocks past the leading ones were
// passed over (one way in which leaving the far pairs out pays).
template <class V>
GAUSSMEX_INLINE bool accumulate_far(const Call &c, double s, const posterior::Values &values, int D,
                                    interrupt::Item &item) {
  const int blocks = block_count(c.M), leading_blocks = block_count(values.leading);
  int i = 0, whole = 0;
  const long long steps_each = block_size * (D + 1LL);
  item.in_pieces(blocks, steps_each, [&](int first_block, int end_block) GAUSSMEX_INLINE_LAMBDA {
    for (int b = first_block; b < end_block; ++b) {
      const int first = b * block_size, end = block_end(c.M, b);
      if (b < leading_blocks || !large_block<V>(c, b)) {
        whole += b >= leading_blocks;
        accumulate_range<V, true>(c, s, D, first, end);
        for (; i < values.count && c.listed[i] < end; ++i) {}
        c.block_levels[b] = 0.0;
        continue;
      }
      // The block's level stays below each of its model points' levels.
      for (; i < values.count && c.listed[i] < end; ++i) {
        const int m = c.listed[i];
        if (!accumulate_one(c, s, m, c.kernel_values[m], D)) continue;
        c.levels[m] = posterior::least_sums(c, m, D);
        if (runtime::bits_of(c.levels[m]) < runtime::bits_of(c.block_levels[b]))
          c.block_levels[b] = c.levels[m];
      }
    }
  });
  return whole <= (blocks - leading_blocks) / 2;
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
    // The far pairs' shares are looked at in accumulate_far; none is listed.
    const auto none = [](int, unsigned) GAUSSMEX_INLINE_LAMBDA { return 0u; };
    const posterior::Values values = far ? posterior::far_kernel_values<V>(c, n, D, none, item)
                                         : posterior::kernel_values<V>(c, n, D, item);
    const double s = values.sum + c.u;
    c.p_data[n] = 1.0 - c.u / s;
    const bool zeros = scale_point(c, n, s, D);
    if (far) {
      posterior::set_far_floor(c, s, zeros, c.scaled_point, D);
      refresh_levels<V>(c, D, item);
      const bool passed_over = accumulate_far<V>(c, s, values, D, item);
      posterior::found_far(c, n, posterior::few_near(c, values.count) &&
                                     (passed_over || values.far > c.M / 5));
    } else if (zeros && posterior::few(values.count, c.M)) {
      accumulate_listed(c, s, values.count, D, item);
      c.levels_current = false;
    } else {
      accumulate_all<V>(c, s, D, item);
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
         blocks.get<double>(D), blocks.get<double>(M), blocks.get<double>(block_count(M)), false};
  c.k = -2.0 * *sigma2;
  c.u = posterior::outlier_term(c.k, *w, N, M, D);
  // Far pairs pay where fewer than a fifth of the pairs are near, and where
  // more than a fifth are far but not nothing or most blocks of sums are
  // large (measured in the cube at sigma2 = 5e-3 to 1e-4, and in the middle
  // and last steps of a registration).
  c.far_pairs = true;
  c.near_part = 5;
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
