// Calling the built modules through the stand-in host, and timing them
// against the literal loops: the pieces every table of the benchmark uses.
#include "timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

// ---------------------------------------------------------------------------
// Calling a built module.

Module load_module(const char *name) {
  const std::string path = std::string(GAUSSMEX_MODULE_DIR) + "/" + name + ".mexa64";
  char error[512] = "";
  Module module{standin_load(path.c_str(), error, sizeof error)};
  if (module.entry == nullptr) {
    std::fprintf(stderr, "gaussmex_bench: cannot load %s: %s\n", path.c_str(), error);
    std::exit(1);
  }
  return module;
}

mxArray *matrix(int rows, int cols, const std::vector<double> &elements) {
  const int dims[2] = {rows, cols};
  mxArray *a = standin_create(standin_double, 2, dims, 0);
  if (!elements.empty())
    std::memcpy(standin_data(a), elements.data(), elements.size() * sizeof(double));
  return a;
}

// One call with nlhs outputs; returns every output element, in order.
std::vector<double> call(const Module &module, const std::vector<mxArray *> &inputs,
                         int nlhs) {
  std::vector<mxArray *> outputs(nlhs, nullptr);
  standin_result result;
  standin_call(module.entry, nlhs, outputs.data(), static_cast<int>(inputs.size()),
               const_cast<const mxArray **>(inputs.data()), &result);
  if (!result.ok) {
    std::fprintf(stderr, "gaussmex_bench: module error %s: %s\n", result.id, result.message);
    std::exit(1);
  }
  std::vector<double> all;
  for (mxArray *a : outputs) {
    const double *p = static_cast<const double *>(standin_data(a));
    all.insert(all.end(), p, p + mxGetM(a) * mxGetN(a));
    standin_destroy(a);
  }
  return all;
}

// ---------------------------------------------------------------------------
// Timing.

double seconds_of(const std::function<void()> &f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0 && !(a[i] != a[i] && b[i] != b[i]))
      return false;
  return true;
}

std::vector<double> quotients(const std::vector<double> &a, const std::vector<double> &b) {
  std::vector<double> q(a.size());
  for (size_t r = 0; r < a.size(); ++r) q[r] = a[r] / b[r];
  return q;
}

std::vector<double> with_platform_exp(const std::function<std::vector<double>()> &ours) {
  setenv("GAUSSMEX_EXP", "platform", 1);
  std::vector<double> out = ours();
  unsetenv("GAUSSMEX_EXP");
  return out;
}

// Rounds of ours, ours with the platform's exp, literal, floor, in an order
// that rotates every round, after one untimed call of each: in a user's
// loop the allocator soon serves the scratch from memory that earlier calls
// had mapped, and only the first calls of a process pay for mapping it
// (ours more than the literal loop, whose scratch is smaller).
Row measure(const Case &c, int rounds) {
  std::vector<double> ours, platform, literal, floor;
  std::vector<double> ours_out = c.ours(), literal_out = c.literal();
  std::vector<double> platform_out = c.ours_platform ? c.ours_platform() : ours_out;
  volatile double sink = c.floor ? c.floor() : 0.0;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 4; ++i) switch ((r + i) % 4) {
        case 0: ours.push_back(seconds_of([&] { ours_out = c.ours(); })); break;
        case 1:
          if (c.ours_platform)
            platform.push_back(seconds_of([&] { platform_out = c.ours_platform(); }));
          break;
        case 2: literal.push_back(seconds_of([&] { literal_out = c.literal(); })); break;
        case 3:
          if (c.floor) floor.push_back(seconds_of([&] { sink = sink + c.floor(); }));
          break;
      }
  }
  const bool has_floor = static_cast<bool>(c.floor);
  return {c,
          median(ours),
          c.ours_platform ? median(platform) : -1.0,
          median(literal),
          has_floor ? median(floor) : -1.0,
          median(quotients(literal, ours)),
          has_floor ? median(quotients(ours, floor)) : -1.0,
          same_bits(ours_out, literal_out) && same_bits(platform_out, literal_out)};
}

void print_row(const Row &r) {
  const double ns = 1e9 / r.c.units;
  char platform_ns[32] = "-", floor_ns[32] = "-", versus_floor[32] = "-";
  if (r.platform >= 0) std::snprintf(platform_ns, sizeof platform_ns, "%.2f", r.platform * ns);
  if (r.floor >= 0) {
    std::snprintf(floor_ns, sizeof floor_ns, "%.2f", r.floor * ns);
    std::snprintf(versus_floor, sizeof versus_floor, "%.2f", r.versus_floor);
  }
  std::printf("%-9s %-38s %9.1f %9.1f %-6s %8.2f %8s %8.2f %8s %6.2fx %5.1fx %6s %5s\n",
              r.c.module.c_str(), r.c.size.c_str(), r.ours * 1e3, r.literal * 1e3,
              r.c.unit, r.ours * ns, platform_ns, r.literal * ns, floor_ns, r.speedup, r.c.target,
              versus_floor, r.identical ? "yes" : "NO");
}

void print_header() {
  std::printf("%-9s %-38s %9s %9s %-6s %8s %8s %8s %8s %7s %6s %6s %5s\n", "module", "size",
              "ours ms", "lit. ms", "per", "ours ns", "plat. ns", "lit. ns", "floor ns",
              "lit/ours", "target", "o/flr", "same");
}


// One line: which modules meet their targets in every row, which do not
// (with their worst ratio), and whether every output matched. Returns
// whether every row was bit-identical.
bool print_summary(const std::vector<Row> &rows) {
  std::vector<std::string> modules;
  for (const Row &r : rows)
    if (std::find(modules.begin(), modules.end(), r.c.module) == modules.end())
      modules.push_back(r.c.module);
  std::string met, missed;
  for (const std::string &module : modules) {
    double worst = 1e300, target = 0.0;
    for (const Row &r : rows)
      if (r.c.module == module && r.speedup / r.c.target < worst) {
        worst = r.speedup / r.c.target;
        target = r.c.target;
      }
    char text[96];
    if (worst >= 1.0) {
      met += (met.empty() ? "" : ", ") + module;
    } else {
      std::snprintf(text, sizeof text, "%s%s (%.2fx against %.1fx)", missed.empty() ? "" : ", ",
                    module.c_str(), worst * target, target);
      missed += text;
    }
  }
  int identical = 0;
  for (const Row &r : rows) identical += r.identical;
  std::printf("\nsummary: targets met in every row by %s; missed by %s; %d of %zu rows "
              "bit-identical to the literal loop\n",
              met.empty() ? "none" : met.c_str(), missed.empty() ? "none" : missed.c_str(),
              identical, rows.size());
  return identical == int(rows.size());
}

}  // namespace bench
