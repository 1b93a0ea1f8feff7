// gaussmex_exp_bench: ns per result of the platform's exp (runtime::exp,
// the modules' own) and of each replica this CPU runs (cpu/exp_replica.h),
// over 4096 arguments at a time (in the first-level cache, as a kernel's
// exponents are), for arguments in [-50, 0], in [-708, -512] (where the
// platform takes its special path for normal results) and for arguments
// whose results are subnormal. The variants alternate within every round; the table gives
// medians over the rounds, and whether each replica returned the
// platform's bits (a replica of the other family does not).
//
//   gaussmex_exp_bench [rounds]
//
// Run it again under GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-AVX to time the
// platform's unfused build (make bench-exp does both).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../cpu/exp_check.h"
#include "timing.h"

namespace {

using runtime::ExpFamily;

const size_t count = 4096;
const int passes = 64;  // over the arguments per timing

struct Variant {
  std::string name;
  std::function<void(const double *, double *)> run;
};

std::vector<Variant> variants() {
  std::vector<Variant> all = {{"platform", [](const double *x, double *y) {
                                 for (size_t i = 0; i < count; ++i) y[i] = runtime::exp(x[i]);
                               }}};
  const struct {
    ExpFamily family;
    int lanes;
    const char *name;
  } replicas[] = {{ExpFamily::fused, 4, "fused, 4 lanes (AVX2)"},
                  {ExpFamily::fused, 8, "fused, 8 lanes (AVX-512)"},
                  {ExpFamily::unfused, 2, "unfused, 2 lanes (SSE2)"}};
  for (const auto &r : replicas)
    if (runtime::exp_replica_runs(r.family, r.lanes))
      all.push_back({r.name, [r](const double *x, double *y) {
                       runtime::exp_replica(r.family, r.lanes, x, y, count, false);
                     }});
  return all;
}

void table(const char *arguments, double lo, double hi, int rounds) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> argument(lo, hi);
  std::vector<double> x(count), want(count), got(count);
  for (double &v : x) v = argument(rng);
  const std::vector<Variant> all = variants();
  all[0].run(x.data(), want.data());
  std::vector<std::vector<double>> ns(all.size());
  for (int round = 0; round < rounds; ++round)
    for (size_t v = 0; v < all.size(); ++v) {
      const Variant &variant = all[(v + round) % all.size()];
      const double seconds = bench::seconds_of([&] {
        for (int pass = 0; pass < passes; ++pass) variant.run(x.data(), got.data());
      });
      ns[(v + round) % all.size()].push_back(seconds * 1e9 / (double(count) * passes));
    }
  std::printf("\narguments in %s\n%-26s %8s %8s %5s\n", arguments, "exp", "ns", "speedup",
              "same");
  const double platform = bench::median(ns[0]);
  for (size_t v = 0; v < all.size(); ++v) {
    all[v].run(x.data(), got.data());
    std::printf("%-26s %8.2f %7.1fx %5s\n", all[v].name.c_str(), bench::median(ns[v]),
                platform / bench::median(ns[v]),
                std::memcmp(got.data(), want.data(), count * sizeof(double)) == 0 ? "yes" : "no");
  }
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 25;
  char line[160];
  runtime::describe_exp(runtime::exp_for_call(4), line, sizeof line);
  const runtime::ExpFamily family = runtime::linked_exp().family;
  std::printf("gaussmex_exp_bench: medians of %d alternating rounds of %d passes over %zu "
              "arguments; this process's exp is %s\n",
              rounds, passes, count,
              family == ExpFamily::fused     ? "the platform's fused build"
              : family == ExpFamily::unfused ? "the platform's unfused build"
                                             : "neither build of the platform's");
  table("[-50, 0]", -50.0, 0.0, rounds);
  table("[-708, -512] (the special path, normal results)", -708.0, -512.0, rounds);
  table("[-745.1, -708.4] (subnormal results)", -745.1, -708.4, rounds);
  return 0;
}
