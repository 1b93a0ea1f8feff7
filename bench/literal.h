// The baseline: each module's arithmetic as the straightforward loop in its
// stated order, on raw pointers into zero-filled outputs, compiled like the
// modules (-O2 -ffp-contract=off) but with no vectorisation of our own.
#ifndef GAUSSMEX_BENCH_LITERAL_H
#define GAUSSMEX_BENCH_LITERAL_H

namespace literal {

void post(const double *x, const double *y, double sigma2, double w,
          double *p_model, double *p_data, double *p_weighted,
          double *objective, int N, int M, int D);

void trim(const double *x, const double *y, double sigma2, double w,
          double *p_model, double *p_data, double *p_weighted,
          double *objective, int N, int M, int D, double epsilon);

void pair(const double *x, const double *y, double sigma2, double w,
          double *match, int N, int M, int D);

// Binomial coefficient in 32-bit arithmetic: the number of monomials of
// degree below p in d variables is nchoosek(p + d - 1, d).
int nchoosek(int n, int k);

// The model (xc: d x K, A_k: pd x K) of the points x (d x Nx) and weights w.
void velmark(const double *x, const double *w, double sigma, int K, int p, int d,
             int Nx, double *xc, double *A_k);

// v (1 x Ny): the model evaluated at the targets y (d x Ny) with cut-off e.
void velquery(const double *y, const double *xc, const double *A_k, int Ny, double sigma,
              int K, double e, int d, int pd, double *v);

}  // namespace literal

#endif
