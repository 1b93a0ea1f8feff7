// The Gauss transform modules' loops in their stated order: farthest-point
// clusters and their means, the constants and coefficients of the truncated
// Taylor model, and its evaluation at the targets. Points are columns: point
// i is the d doubles from i * d.
#include <climits>
#include <cmath>
#include <vector>

#include "literal.h"

namespace literal {

namespace {

double ddist(const double *a, const double *b, int d) {
  double sum = 0.0;
  for (int j = 0; j < d; ++j) {
    const double diff = a[j] - b[j];
    sum = sum + diff * diff;
  }
  return sum;
}

// Returns the first index of the largest value; ties keep the earlier index. Starting from -1
// means any non-negative squared distance beats it.
int idmax(const double *values, int n) {
  double maximum = -1.0;
  int index = 0;
  for (int i = 0; i < n; ++i)
    if (values[i] > maximum) {
      maximum = values[i];
      index = i;
    }
  return index;
}

// Farthest-point clustering seeded at point 1, so Nx must be at least 2. Each later centre is the
// point farthest from its current centre, and points nearer to it than to their current centre
// move into that cluster. The centres are then replaced by the means of their clusters.
void kcenter(const double *x, int d, int Nx, int K, double *xc, int *cluster_of) {
  std::vector<double> dist_to_centre(Nx);
  std::vector<int> cluster_size(K);
  for (int i = 0; i < Nx; ++i) {
    dist_to_centre[i] = i == 1 ? 0.0 : ddist(x + i * d, x + 1 * d, d);
    cluster_of[i] = 0;
  }
  for (int j = 1; j < K; ++j) {
    const int c = idmax(dist_to_centre.data(), Nx);
    for (int k = 0; k < Nx; ++k) {
      const double dist = k == c ? 0.0 : ddist(x + k * d, x + c * d, d);
      // The strict comparison keeps a point in its earlier cluster when the distances tie.
      if (dist_to_centre[k] > dist) {
        dist_to_centre[k] = dist;
        cluster_of[k] = j;
      }
    }
  }
  for (int j = 0; j < d * K; ++j) xc[j] = 0.0;
  for (int i = 0; i < Nx; ++i) {
    const int c = cluster_of[i];
    cluster_size[c] = cluster_size[c] + 1;
    for (int j = 0; j < d; ++j) xc[c * d + j] = xc[c * d + j] + x[i * d + j];
  }
  for (int c = 0; c < K; ++c) {
    const double r = 1.0 / (double)cluster_size[c];
    for (int j = 0; j < d; ++j) xc[c * d + j] = xc[c * d + j] * r;
  }
}

// The terms of degree 1 .. p-1 of the graded enumeration, each formed as
// an earlier term times one variable.
void enumerate(double *terms, const double *u, int d, int p, int *block_start) {
  // Forms degree k by multiplying, for each variable v, the previous degree's terms from
  // block_start[v] to the tail by u[v]. For d = 2 and p = 3 this gives 1, u0, u1, u0², u0u1, u1²,
  // each times terms[0].
  for (int v = 0; v < d; ++v) block_start[v] = 0;
  int tail = 1, t = 1;
  for (int k = 1; k < p; ++k) {
    for (int v = 0; v < d; ++v) {
      const int head = block_start[v];
      block_start[v] = t;
      for (int j = head; j < tail; ++j) terms[t++] = terms[j] * u[v];
    }
    tail = t;
  }
}

// C_k[t] comes out as 2 to the term's degree divided by the product of factorials of its powers.
// last_power tracks the power of the term's last variable, which grows when term j already ended
// in v. For d = 2 and p = 3 this gives 1, 2, 2, 2, 4, 2.
void constants(int d, int p, double *C_k) {
  std::vector<int> block_start(d + 1), last_power(nchoosek(p + d - 1, d));
  for (int v = 0; v < d; ++v) block_start[v] = 0;
  // INT_MAX lets the last variable's test always count as a continuation.
  block_start[d] = INT_MAX;
  last_power[0] = 0;
  C_k[0] = 1.0;
  int tail = 1, t = 1;
  for (int k = 1; k < p; ++k) {
    for (int v = 0; v < d; ++v) {
      const int head = block_start[v];
      block_start[v] = t;
      for (int j = head; j < tail; ++j) {
        last_power[t] = j < block_start[v + 1] ? last_power[j] + 1 : 1;
        C_k[t] = (2.0 * C_k[j]) / (double)last_power[t];
        ++t;
      }
    }
    tail = t;
  }
}

// Recovers p from pd by stepping c = C(p + d - 1, d) * d! upward until it equals pd * d!. pd must
// be of that form with p >= 2, or the loop does not stop. For example, d = 3 and pd = 120 give a
// target of 720, and c runs 24, 60, 120, 210, 336, 504, 720, returning 8.
int invnchoosek(int d, int pd) {
  int f = 1;
  for (int i = 2; i <= d; ++i) f = f * i;
  const int target = pd * f;
  int c = 2;
  for (int i = 3; i <= d + 1; ++i) c = c * i;
  int p = 2;
  while (c != target) {
    c = ((d + p) * c) / p;
    p = p + 1;
  }
  return p;
}

}  // namespace

// The running result is C(hi + i, i) after each step, so each division is exact. For example,
// nchoosek(10, 3) runs 8, 36, 120.
int nchoosek(int n, int k) {
  const int a = n - k;
  int lo = k >= a ? a : k;
  int hi = k >= a ? k : a;
  int result = 1;
  for (int i = 1; i <= lo; ++i) {
    hi = hi + 1;
    result = (hi * result) / i;
  }
  return result;
}

void velmark(const double *x, const double *w, double sigma, int K, int p, int d,
             int Nx, double *xc, double *A_k) {
  const int pd = nchoosek(p + d - 1, d);
  std::vector<int> cluster_of(Nx), block_start(d + 1);
  std::vector<double> C_k(pd), scaled_diff(d), monomials(pd);
  kcenter(x, d, Nx, K, xc, cluster_of.data());
  constants(d, p, C_k.data());
  const double inv = 1.0 / sigma;
  for (int t = 0; t < K * pd; ++t) A_k[t] = 0.0;
  for (int i = 0; i < Nx; ++i) {
    const int c = cluster_of[i];
    double sum = 0.0;
    for (int j = 0; j < d; ++j) {
      scaled_diff[j] = (x[i * d + j] - xc[c * d + j]) * inv;
      sum = sum + scaled_diff[j] * scaled_diff[j];
    }
    // Seeding the enumeration with the Gaussian factor makes every term carry it.
    monomials[0] = std::exp(-sum);
    enumerate(monomials.data(), scaled_diff.data(), d, p, block_start.data());
    for (int t = 0; t < pd; ++t) A_k[c * pd + t] = w[i] * monomials[t] + A_k[c * pd + t];
  }
  // The constants are applied once per coefficient, after all the points of a cluster have been
  // added.
  for (int c = 0; c < K; ++c)
    for (int t = 0; t < pd; ++t) A_k[c * pd + t] = A_k[c * pd + t] * C_k[t];
}

void velquery(const double *y, const double *xc, const double *A_k, int Ny, double sigma,
              int K, double e, int d, int pd, double *v) {
  const double inv = 1.0 / sigma;
  const int p = invnchoosek(d, pd);
  std::vector<double> scaled_diff(d), monomials(pd);
  std::vector<int> block_start(d + 1);
  for (int i = 0; i < Ny; ++i) {
    double total = 0.0;
    for (int c = 0; c < K; ++c) {
      double sum = 0.0;
      for (int j = 0; j < d; ++j) {
        scaled_diff[j] = (y[i * d + j] - xc[c * d + j]) * inv;
        sum = sum + scaled_diff[j] * scaled_diff[j];
      }
      // Centres whose scaled squared distance exceeds e contribute nothing to this target.
      if (sum > e) continue;
      monomials[0] = std::exp(-sum);
      enumerate(monomials.data(), scaled_diff.data(), d, p, block_start.data());
      for (int t = 0; t < pd; ++t) total = A_k[c * pd + t] * monomials[t] + total;
    }
    v[i] = total;
  }
}

}  // namespace literal
