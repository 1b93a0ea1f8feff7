// The monomials of a truncated Taylor expansion in d variables and their
// counts, shared by the model builder (velmark) and the evaluator (velquery):
// the coefficient rows one writes are indexed by the order the other reads,
// so both enumerate through the one routine below.
//
// The terms of total degree 0 .. p-1 are produced by degree, and within one
// degree in descending lexicographic order of the exponent vectors; for
// d = 2, p = 3: 1, u0, u1, u0^2, u0*u1, u1^2. Each new term is an earlier
// term times one variable, so all pd terms cost one multiplication each.
#ifndef GAUSSMEX_GAUSS_MONOMIALS_H
#define GAUSSMEX_GAUSS_MONOMIALS_H

#include <climits>

namespace gauss {

// The most terms a long run comes in at a time, where a caller asks between
// parts whether to go on (an interrupt).
constexpr int terms_per_part = 4096;

// Forms the terms of degrees 1 .. p-1 after the degree-0 term in slot 0, one
// run at a time: run(t, head, count, v) makes the count terms t, t + 1, ...
// from the earlier terms head, head + 1, ... times variable v, in increasing
// t. The terms of a run are independent of one another (each reads only
// slots of the previous degree), so a run may be formed several at a time.
// block_start[v] (v < d) records where the run of variable v began in the
// previous degree: a term multiplied by v must not have been formed from a
// variable before v, or the monomial would occur twice. Returns the number
// of terms, nchoosek(p+d-1, d). A run longer than `most` terms comes in
// parts of at most that many, one after the other.
template <typename Run>
inline int enumerate_runs(int d, int p, int *block_start, Run run, int most = INT_MAX) {
  for (int v = 0; v < d; ++v) block_start[v] = 0;
  int tail = 1;  // one past the last term of the previous degree
  int t = 1;     // next free slot
  for (int degree = 1; degree < p; ++degree) {
    for (int v = 0; v < d; ++v) {
      const int head = block_start[v];
      block_start[v] = t;
      for (int from = head; from < tail;) {
        const int count = tail - from < most ? tail - from : most;
        run(t, from, count, v);
        t += count;
        from += count;
      }
    }
    tail = t;
  }
  return t;
}

// The same enumeration one term at a time: form(t, j, v) makes term t from
// the earlier term j times variable v, in increasing t.
template <typename Form>
inline int enumerate_terms(int d, int p, int *block_start, Form form, int most = INT_MAX) {
  return enumerate_runs(
      d, p, block_start,
      [&](int t, int head, int count, int v) {
        for (int r = 0; r < count; ++r) form(t + r, head + r, v);
      },
      most);
}

// The binomial coefficient (n over k) by the recurrence over the smaller of
// k and n - k, each step a binomial coefficient itself, so every division is
// exact. Products are formed in 64 bits; a coefficient beyond the 32-bit
// range gives -1. lo <= 0 gives 1.
inline int nchoosek(long long n, long long k) {
  const long long a = n - k;
  const long long lo = k >= a ? a : k;
  long long hi = k >= a ? k : a;
  long long result = 1;
  for (long long i = 1; i <= lo; ++i) {
    hi = hi + 1;
    if (result > LLONG_MAX / hi) return -1;
    result = (hi * result) / i;
    // The steps grow towards the final coefficient: once past the range,
    // it is past too.
    if (result > INT_MAX) return -1;
  }
  return static_cast<int>(result);
}

// The order p whose expansion in d variables has pd terms, that is
// nchoosek(p + d - 1, d) == pd; 0 when there is none (pd is no term count
// for d, or d <= 0, or pd <= 0). The counts for p and p + 1 are related by
// count(p + 1) = count(p) * (p + d) / p, exactly, so the search walks the
// orders upwards and stops as soon as the count reaches or passes pd.
inline int invnchoosek(int d, int pd) {
  if (d <= 0 || pd <= 0) return 0;
  // With one variable the count is the order itself; the search would take
  // pd steps.
  if (d == 1) return pd;
  long long count = 1;  // one term: order 1
  long long p = 1;
  while (count < pd) {
    count = count * (p + d) / p;
    p = p + 1;
  }
  return count == pd ? static_cast<int>(p) : 0;
}

}  // namespace gauss

#endif
