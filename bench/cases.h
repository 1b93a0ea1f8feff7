// The rows both tables of the benchmark are made of: a posterior module on
// point sets, velmark on weighted points, velquery on their model, each
// against its literal loop, with the exp floor where the table asks for it.
#ifndef GAUSSMEX_BENCH_CASES_H
#define GAUSSMEX_BENCH_CASES_H

#include <memory>
#include <string>
#include <vector>

#include "timing.h"

namespace bench {

struct PointSets {
  int N, M, D;
  std::vector<double> X, Y;  // rows are points, column-major
};

// A posterior module (tolmtrim with cut-off epsilon) on the point sets. The
// size says what share of the pairs is skipped, that is, exactly zero or
// cut; with_floor adds the floor, one exp per pair whose value is not.
Case posterior_case(const char *module, const std::shared_ptr<const PointSets> &points,
                    double sigma2, double w, double epsilon, double target,
                    const std::string &what, bool with_floor);

// Nx points uniform in the unit cube (columns), weights in [0.5, 1.5], and
// their model of K clusters and order p, built by the literal loops.
struct GaussModel {
  int d, Nx, K, p, pd;
  double sigma;
  std::vector<double> x, w, xc, A_k;
};
std::shared_ptr<const GaussModel> gauss_model(unsigned seed, int d, int Nx, int K, int p,
                                              double sigma);

Case velmark_case(const std::shared_ptr<const GaussModel> &model, double target);

// velquery of the model at Ny targets uniform in the unit cube, or at the
// given targets (d x Ny, columns) described as what; the size says what
// share of the (target, centre) pairs is skipped.
Case velquery_case(const std::shared_ptr<const GaussModel> &model, int Ny, double e,
                   double target, bool with_floor);
Case velquery_case(const std::shared_ptr<const GaussModel> &model,
                   const std::shared_ptr<const std::vector<double>> &y, const char *what,
                   double e, double target, bool with_floor);

}  // namespace bench

#endif
