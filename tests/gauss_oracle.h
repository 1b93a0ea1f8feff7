// The Gauss transform oracle: the model builder and the evaluator written as
// the plain loops in their stated order, on std::vector data, independently
// of the modules (nothing from gauss/ is used). Points are columns: point i
// of a d-row matrix is the d doubles from i * d.
#ifndef GAUSSMEX_TESTS_GAUSS_ORACLE_H
#define GAUSSMEX_TESTS_GAUSS_ORACLE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <vector>

namespace gauss_oracle {

// The terms of an expansion of order p in d variables, from their
// definition: every exponent vector of total degree below p, ordered by
// degree, and within a degree in descending lexicographic order (u0 first).
// Term t > 0 is the earlier term of exponents alpha - e_var times u[var],
// var being its first variable with a non-zero exponent, and power is
// alpha[var], the divisor that turns the constant 2^|alpha - e_var| /
// (alpha - e_var)! into 2^|alpha| / alpha!.
struct Step {
  int t, from, var, power;
};

struct Enumeration {
  std::vector<Step> steps;
  int count = 1;
};

// Every exponent vector of d entries whose sum is below p, appended to out.
inline void exponents_below(int d, int p, std::vector<int> &alpha,
                            std::vector<std::vector<int>> &out) {
  if (static_cast<int>(alpha.size()) == d) {
    out.push_back(alpha);
    return;
  }
  int used = 0;
  for (int a : alpha) used += a;
  for (int a = 0; used + a < p; ++a) {
    alpha.push_back(a);
    exponents_below(d, p, alpha, out);
    alpha.pop_back();
  }
}

inline Enumeration enumerate(int d, int p) {
  std::vector<std::vector<int>> terms;
  std::vector<int> alpha;
  if (p >= 1) exponents_below(d, p, alpha, terms);
  auto degree = [](const std::vector<int> &a) { return std::accumulate(a.begin(), a.end(), 0); };
  std::sort(terms.begin(), terms.end(), [&](const std::vector<int> &a, const std::vector<int> &b) {
    return degree(a) != degree(b) ? degree(a) < degree(b) : a > b;
  });
  std::map<std::vector<int>, int> position;
  for (size_t t = 0; t < terms.size(); ++t) position[terms[t]] = static_cast<int>(t);
  Enumeration e;
  e.count = p >= 1 ? static_cast<int>(terms.size()) : 1;
  for (size_t t = 1; t < terms.size(); ++t) {
    const int var = static_cast<int>(
        std::find_if(terms[t].begin(), terms[t].end(), [](int a) { return a > 0; }) - terms[t].begin());
    std::vector<int> lower = terms[t];
    lower[var] -= 1;
    e.steps.push_back({static_cast<int>(t), position.at(lower), var, terms[t][var]});
  }
  return e;
}

struct Model {
  std::vector<double> xc, A_k;
  int pd = 0;
};

inline double ddist(const std::vector<double> &x, int a, int b, int d) {
  double s = 0.0;
  for (int j = 0; j < d; ++j) {
    double diff = x[a * d + j] - x[b * d + j];
    s = s + diff * diff;
  }
  return s;
}

// velmark: farthest-point centres from point 1, cluster means, the
// constants and the coefficients.
inline Model velmark(const std::vector<double> &x, const std::vector<double> &w,
                     double sigma, int d, int Nx, int K, int p) {
  Model m;
  std::vector<double> dist(Nx);
  std::vector<int> cluster(Nx, 0), size(K, 0);
  for (int i = 0; i < Nx; ++i) dist[i] = i == 1 ? 0.0 : ddist(x, i, 1, d);
  for (int j = 1; j < K; ++j) {
    double best = -1.0;
    int c = 0;
    for (int i = 0; i < Nx; ++i)
      if (dist[i] > best) {
        best = dist[i];
        c = i;
      }
    for (int k = 0; k < Nx; ++k) {
      double dk = k == c ? 0.0 : ddist(x, k, c, d);
      if (dist[k] > dk) {
        dist[k] = dk;
        cluster[k] = j;
      }
    }
  }
  m.xc.assign(size_t(d) * K, 0.0);
  for (int i = 0; i < Nx; ++i) {
    size[cluster[i]] = size[cluster[i]] + 1;
    for (int j = 0; j < d; ++j)
      m.xc[cluster[i] * d + j] = m.xc[cluster[i] * d + j] + x[i * d + j];
  }
  for (int c = 0; c < K; ++c) {
    double r = 1.0 / double(size[c]);
    for (int j = 0; j < d; ++j) m.xc[c * d + j] = m.xc[c * d + j] * r;
  }

  Enumeration e = enumerate(d, p);
  int pd = e.count;
  m.pd = pd;
  std::vector<double> C(pd);
  C[0] = 1.0;
  for (Step st : e.steps) C[st.t] = (2.0 * C[st.from]) / double(st.power);

  double inv = 1.0 / sigma;
  m.A_k.assign(size_t(pd) * K, 0.0);
  std::vector<double> u(d), term(pd);
  for (int i = 0; i < Nx; ++i) {
    int c = cluster[i];
    double s2 = 0.0;
    for (int j = 0; j < d; ++j) {
      u[j] = (x[i * d + j] - m.xc[c * d + j]) * inv;
      s2 = s2 + u[j] * u[j];
    }
    term[0] = std::exp(-s2);
    for (Step st : e.steps) term[st.t] = term[st.from] * u[st.var];
    for (int t = 0; t < pd; ++t)
      m.A_k[c * pd + t] = w[i] * term[t] + m.A_k[c * pd + t];
  }
  for (int c = 0; c < K; ++c)
    for (int t = 0; t < pd; ++t) m.A_k[c * pd + t] = m.A_k[c * pd + t] * C[t];
  return m;
}

// velquery with the order p the model was built with.
inline std::vector<double> velquery(const std::vector<double> &y,
                                    const Model &m, double sigma, double e,
                                    int d, int Ny, int K, int p) {
  Enumeration en = enumerate(d, p);
  int pd = en.count;
  double inv = 1.0 / sigma;
  std::vector<double> v(Ny), u(d), term(pd);
  for (int i = 0; i < Ny; ++i) {
    double total = 0.0;
    for (int c = 0; c < K; ++c) {
      double s2 = 0.0;
      for (int j = 0; j < d; ++j) {
        u[j] = (y[i * d + j] - m.xc[c * d + j]) * inv;
        s2 = s2 + u[j] * u[j];
      }
      if (s2 > e) continue;
      term[0] = std::exp(-s2);
      for (Step st : en.steps) term[st.t] = term[st.from] * u[st.var];
      for (int t = 0; t < pd; ++t) total = m.A_k[c * pd + t] * term[t] + total;
    }
    v[i] = total;
  }
  return v;
}

// The sum the model approximates: w_i * exp(-|y - x_i|^2 / sigma^2).
inline double direct_sum(const std::vector<double> &x,
                         const std::vector<double> &w, const double *y,
                         double sigma, int d, int Nx) {
  double total = 0.0;
  for (int i = 0; i < Nx; ++i) {
    double s2 = 0.0;
    for (int j = 0; j < d; ++j) {
      double diff = y[j] - x[i * d + j];
      s2 = s2 + diff * diff;
    }
    total = total + w[i] * std::exp(-s2 / (sigma * sigma));
  }
  return total;
}

}  // namespace gauss_oracle

#endif
