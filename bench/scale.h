// The scale table of the benchmark (scale.cpp).
#ifndef GAUSSMEX_BENCH_SCALE_H
#define GAUSSMEX_BENCH_SCALE_H

#include <string>
#include <vector>

#include "timing.h"

namespace bench {

// Runs and prints the rows at the sizes users register, appending them;
// only those of module `only` when it is not empty.
void scale_table(int rounds, const std::string &only, std::vector<Row> &rows);

}  // namespace bench

#endif
