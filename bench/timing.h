// The benchmark's common pieces: the built modules called through the
// stand-in host, a row of a table (ours against the literal loop, and the
// exp floor where there is one), its measurement and its printing.
#ifndef GAUSSMEX_BENCH_TIMING_H
#define GAUSSMEX_BENCH_TIMING_H

#include <functional>
#include <string>
#include <vector>

#include "../standin/standin.h"

namespace bench {

struct Module {
  standin_entry entry = nullptr;
};

// Loads <name>.mexa64 from the build, or ends the program.
Module load_module(const char *name);

// A real double matrix of the stand-in host.
mxArray *matrix(int rows, int cols, const std::vector<double> &elements);

// One call with nlhs outputs; returns every output element, in order.
std::vector<double> call(const Module &module, const std::vector<mxArray *> &inputs,
                         int nlhs);

// Arrays that live as long as the cases that call with them.
struct Inputs {
  std::vector<mxArray *> arrays;
  ~Inputs() {
    for (mxArray *a : arrays) standin_destroy(a);
  }
};

struct Case {
  std::string module, size;
  double units;           // what the ns are per: pairs, points or targets
  const char *unit;       // "pair", "point" or "target"
  double target;          // required ratio literal / ours
  // ours with the exp the modules choose, and with the platform's forced
  // (GAUSSMEX_EXP=platform; empty where the row has none)
  std::function<std::vector<double>()> ours, ours_platform, literal;
  std::function<double()> floor;  // empty when there is no exp floor
};

// The module call of ours, with the platform's exp forced.
std::vector<double> with_platform_exp(const std::function<std::vector<double>()> &ours);

// The times are medians over the rounds; the ratios are medians of each
// round's own ratio, whose two times were taken one after the other, so a
// slow spell of a shared machine shifts both of them.
struct Row {
  Case c;
  double ours, platform, literal, floor;  // median seconds; platform, floor < 0 when absent
  double speedup, versus_floor;  // literal / ours and ours / floor
  bool identical;  // ours, with either exp, and the literal loop
};

Row measure(const Case &c, int rounds);
void print_header();
void print_row(const Row &r);
bool print_summary(const std::vector<Row> &rows);
double median(std::vector<double> v);
bool same_bits(const std::vector<double> &a, const std::vector<double> &b);
double seconds_of(const std::function<void()> &f);

}  // namespace bench

#endif
