// One build of a Gauss transform model: the weighted source points, the
// model that the kernels fill (the centres xc and the coefficients A_k) and
// their scratch, all obtained by velmark's entry and passed to every kernel
// as one call. Points are columns: point i of x is the d doubles from i * d.
#ifndef GAUSSMEX_GAUSS_MODEL_H
#define GAUSSMEX_GAUSS_MODEL_H

#include "../host/interrupt.h"

namespace gauss {

struct Members;

struct Model {
  const double *x, *w;  // d x Nx points, Nx weights
  double sigma;
  int d, Nx, K, p, pd;
  double *xc, *A_k;  // d x K and pd x K

  double *C_k;             // pd
  double *dist_to_centre;  // Nx, the plain farthest-point pass only
  double *scaled_diff;     // d
  double *monomials;       // pd
  int *centre_index;       // K
  int *cluster_of;         // Nx
  int *cluster_size;       // K
  int *block_start;        // d + 1
  int *last_power;         // pd
  Members *members;        // null: the plain farthest-point pass
  interrupt::Checks *checks;
};

}  // namespace gauss

#endif
