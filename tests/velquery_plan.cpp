// velquery_plan: reports the plan velquery follows for targets y, centres
// xc of pd terms each, sigma and e, from velquery's own planning code (gauss/query_plan.h),
// so that the Octave tests can hold velsum's model of velquery's work
// against it. Test machinery only, built as an Octave module for the
// tests; nothing ships it.
//
//   [blocks, indexed, grid] = velquery_plan(y, xc, sigma, e, pd)
//
// blocks   3 x B, one column per block of targets in velquery's order: its
//          targets, the centres they are tested against, and the (target,
//          centre) pairs among those that velquery admits (squared scaled
//          distance not above e, or NaN)
// indexed  whether velquery takes its grid over the centres
// grid     2 x (its axes) when it does: the coordinates indexed (one-based)
//          and the cells along each; 0 x 0 otherwise
#include <cstdint>

#include "../cpu/float_env.h"
#include "../gauss/query_plan.h"
#include "../host/entry.h"

namespace {

const char *const function = "velquery_plan";
const char *const usage = "Usage: [blocks, indexed, grid] = velquery_plan(y, xc, sigma, e, pd)";
enum { IN_Y, IN_XC, IN_SIGMA, IN_E, IN_PD, IN_COUNT };
enum { OUT_BLOCKS, OUT_INDEXED, OUT_GRID, OUT_COUNT };
enum { ROW_TARGETS, ROW_CENTRES, ROW_ADMITTED, ROW_COUNT };

// The pairs of a block that velquery admits: the squared scaled distance,
// summed over the coordinates in order, is not above e.
double admitted_pairs(const gauss::QueryPoints &q, const gauss::Targets &targets,
                      const gauss::Centres &centres) {
  double admitted = 0.0;
  for (int i = 0; i < centres.count; ++i) {
    const double *centre = q.xc + static_cast<size_t>(centres.at(i)) * q.d;
    for (int l = 0; l < targets.count; ++l) {
      const double *target = q.y + static_cast<size_t>(targets.at(l)) * q.d;
      double sum = 0.0;
      for (int j = 0; j < q.d; ++j) {
        const double u = (target[j] - centre[j]) * q.inv;
        sum = sum + u * u;
      }
      if (!(sum > q.e)) admitted += 1.0;
    }
  }
  return admitted;
}

int block_count(const gauss::QueryPoints &q, gauss::QueryPlan &plan) {
  gauss::Blocks blocks(q, plan);
  gauss::Targets targets;
  gauss::Centres centres;
  int count = 0;
  while (blocks.next(targets, centres)) ++count;
  return count;
}

void report_blocks(const gauss::QueryPoints &q, gauss::QueryPlan &plan, double *column) {
  gauss::Blocks blocks(q, plan);
  gauss::Targets targets;
  gauss::Centres centres;
  for (; blocks.next(targets, centres); column += ROW_COUNT) {
    column[ROW_TARGETS] = targets.count;
    column[ROW_CENTRES] = centres.count;
    column[ROW_ADMITTED] = admitted_pairs(q, targets, centres);
  }
}

}  // namespace

GAUSSMEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  entry::require_inputs(function, nrhs, IN_COUNT, usage);
  entry::require_real_matrix(function, prhs[IN_Y], "y");
  entry::require_real_matrix(function, prhs[IN_XC], "xc");
  const int d = entry::row_count(function, prhs[IN_Y], "y");
  const int Ny = entry::column_count(function, prhs[IN_Y], "y");
  const int K = entry::column_count(function, prhs[IN_XC], "xc");
  if (d < 1 || host::dim(prhs[IN_XC], 0) != static_cast<size_t>(d))
    entry::fail(function, "xc", "y and xc must have the same number of rows, at least one");
  const double sigma = entry::read_sigma(function, nrhs, prhs, IN_SIGMA);
  const double e = entry::real_scalar(function, prhs[IN_E], "e");
  const double terms = entry::real_scalar(function, prhs[IN_PD], "pd");
  if (!(terms >= 1.0 && terms <= 1e9))
    entry::fail(function, "pd", "pd must be a count of terms, 1 to 1e9 (it is %g)", terms);
  const int pd = static_cast<int>(terms);

  const gauss::ScratchSize size = gauss::plan_size(d, K, Ny);
  double *doubles = entry::scratch<double>(function, size.doubles);
  int *ints = entry::scratch<int>(function, size.ints);
  uint64_t *words = entry::scratch<uint64_t>(function, size.words);
  gauss::QueryPlan plan = gauss::lay_out_plan(doubles, ints, words, K, Ny);
  const gauss::QueryPoints q{mxGetPr(prhs[IN_Y]), mxGetPr(prhs[IN_XC]), Ny, K, d, pd, 1.0 / sigma, e};
  gauss::plan_query(q, spatial::chosen_use(runtime::default_float_env()), plan);

  mxArray *outputs[OUT_COUNT];
  outputs[OUT_BLOCKS] = host::create_matrix(ROW_COUNT, block_count(q, plan));
  report_blocks(q, plan, mxGetPr(outputs[OUT_BLOCKS]));
  outputs[OUT_INDEXED] = host::create_matrix(1, 1);
  *mxGetPr(outputs[OUT_INDEXED]) = plan.indexed;
  const int axes = plan.indexed ? plan.grid.axes : 0;
  outputs[OUT_GRID] = host::create_matrix(plan.indexed ? 2 : 0, axes);
  for (int a = 0; a < axes; ++a) {
    mxGetPr(outputs[OUT_GRID])[2 * a] = plan.grid.axis[a] + 1;
    mxGetPr(outputs[OUT_GRID])[2 * a + 1] = plan.grid.cells[a];
  }

  mxFree(doubles);
  mxFree(ints);
  mxFree(words);
  entry::deliver(nlhs, plhs, outputs, OUT_COUNT);
}
