// The scale table of the benchmark (scale.cpp).
#ifndef GAUSSMEX_BENCH_SCALE_H
#define GAUSSMEX_BENCH_SCALE_H

#include <vector>

#include "timing.h"

namespace bench {

// Runs and prints the rows at the sizes users register, appending them.
void scale_table(int rounds, std::vector<Row> &rows);

}  // namespace bench

#endif
