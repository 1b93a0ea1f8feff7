// The expansion of velmark's model: the constants C_k[t] = 2^|alpha| /
// alpha! of the monomials and, about each cluster's mean, the coefficients
// A_k[t, c] = C_k[t] * sum over the cluster's points i of
// w_i * exp(-|u|^2) * u^alpha(t), u = (x_i - xc_c) / sigma, both along the
// monomial order of monomials.h.
#ifndef GAUSSMEX_GAUSS_COEFFICIENTS_H
#define GAUSSMEX_GAUSS_COEFFICIENTS_H

#include <climits>

#include "../cpu/runtime_math.h"
#include "../cpu/simd.h"
#include "../host/interrupt.h"
#include "model.h"
#include "monomials.h"

namespace gauss {

// The constants 2^|alpha| / alpha! of the terms, built along the
// enumeration: a term made by multiplying in variable v doubles its parent's
// constant and divides by the new exponent of v. last_power[t] is that
// exponent: one more than the parent's when the parent's own last variable
// was v too (its slot lies before the run of variable v + 1 of the previous
// degree, still recorded in block_start[v + 1]), else 1. block_start[d] is a
// sentinel above every slot, for v = d - 1. False when an interrupt stopped
// it.
inline bool Compute_C_k(const Model &b) {
  const int d = b.d;
  double *C_k = b.C_k;
  int *block_start = b.block_start, *last_power = b.last_power;
  block_start[d] = INT_MAX;
  last_power[0] = 0;
  C_k[0] = 1.0;
  if (b.checks->interrupted(b.pd)) return false;
  interrupt::Item item(*b.checks);
  enumerate_terms(d, b.p, block_start, [&](int t, int j, int v) {
    if (!item.go_on(1)) return;
    last_power[t] = j < block_start[v + 1] ? last_power[j] + 1 : 1;
    C_k[t] = (2.0 * C_k[j]) / static_cast<double>(last_power[t]);
  });
  return !b.checks->stopped();
}

// The coefficients: for each cluster c and term t, C_k[t] times the sum over
// the cluster's points, in point order, of w_i * exp(-|u|^2) * u^alpha(t),
// where u = (x_i - xc_c) / sigma. Within one point the terms of a run of the
// enumeration, and the updates of the coefficients, are independent of one
// another and are formed several at a time, one per vector lane. Each
// point is an item of its terms for the interrupt checks; false when one
// stopped it.
template <class V>
GAUSSMEX_INLINE bool Compute_A_k(const Model &b) {
  constexpr int W = simd::lanes<V>;
  const double *x = b.x, *xc = b.xc;
  const int d = b.d, pd = b.pd;
  double *A_k = b.A_k, *scaled_diff = b.scaled_diff, *monomials = b.monomials;
  const double inv = 1.0 / b.sigma;
  interrupt::Checks &checks = *b.checks;
  for (int c = 0; c < b.K; ++c) {
    if (checks.interrupted(pd)) return false;
    interrupt::Item item(checks);
    item.in_pieces(pd, 1, [&](int first, int end) {
      for (int t = first; t < end; ++t) A_k[c * pd + t] = 0.0;
    });
  }

  for (int i = 0; i < b.Nx; ++i) {
    if (checks.interrupted(static_cast<long long>(d) + pd)) return false;
    interrupt::Item item(checks);
    const int c = b.cluster_of[i];
    double sum = 0.0;
    for (int j = 0; j < d; ++j) {
      scaled_diff[j] = (x[i * d + j] - xc[c * d + j]) * inv;
      sum = sum + scaled_diff[j] * scaled_diff[j];
    }
    monomials[0] = runtime::exp(-sum);
    enumerate_runs(
        d, b.p, b.block_start,
        [&](int t, int head, int run, int v) {
          if (!item.go_on(run)) return;
          const double u = scaled_diff[v];
          int r = 0;
          for (; run - r >= W; r += W)
            simd::store(monomials + t + r, simd::load<V>(monomials + head + r) * u);
          for (; r < run; ++r) monomials[t + r] = monomials[head + r] * u;
        },
        terms_per_part);
    double *column = A_k + c * pd;
    const double weight = b.w[i];
    item.in_pieces(pd, 1, [&](int first, int end) {
      int t = first;
      for (; end - t >= W; t += W)
        simd::store(column + t, weight * simd::load<V>(monomials + t) +
                                     simd::load<V>(column + t));
      for (; t < end; ++t) column[t] = weight * monomials[t] + column[t];
    });
  }

  for (int c = 0; c < b.K; ++c) {
    if (checks.interrupted(pd)) return false;
    interrupt::Item item(checks);
    item.in_pieces(pd, 1, [&](int first, int end) {
      for (int t = first; t < end; ++t) A_k[c * pd + t] = A_k[c * pd + t] * b.C_k[t];
    });
  }
  return !checks.stopped();
}

}  // namespace gauss

#endif
