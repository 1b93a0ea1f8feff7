// Writes exp_probes.h: the arguments on which the self-check (exp_check.h)
// compares the exp a module is linked to with the two families of the
// platform's exp, with the bits each family returns for them.
//
// The probes are chosen to tell each family apart from every near miss: the
// other family, a correctly rounded exp, the same algorithm under
// flush-to-zero, and the same algorithm with any one of its multiply-adds
// rounded once where the family rounds twice or the other way round. Each
// near miss is a scalar model of the algorithm (below, written from its
// steps) with one switch changed; the correctly rounded exp is computed in
// quadruple precision. Random arguments rarely tell them apart (fusing
// r * C3 + C2 changes about one result in 5e8), so the search draws
// arguments from where each difference arises and keeps, for each near miss
// and family, the first few that differ. Then one argument per table slot
// whose result lies close to a rounding boundary, and the special values.
//
// Offline, on an x86-64 CPU with FMA (a minute or two):
//   g++ -std=c++17 -O2 -mfma -ffp-contract=off cpu/find_exp_probes.cpp -o find_exp_probes
//   ./find_exp_probes > cpu/exp_probes.h
#include <immintrin.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "exp_table.h"

namespace {

using runtime::bits_of;
using runtime::double_of;

// ---------------------------------------------------------------------------
// The algorithm, scalar, with a switch per multiply-add: bit s of fused set
// rounds site s once, clear rounds it twice.

enum Site {
  reduce_k,         // kd = x * InvLn2N + Shift
  reduce_hi,        // r = kd * NegLn2hiN + x
  reduce_lo,        // r = kd * NegLn2loN + r
  poly_c3,          // r * C3 + C2
  poly_r2,          // r2 * (r C3 + C2) + (tail + r)
  poly_c5,          // r * C5 + C4
  poly_r4,          // (r2 r2) * (r C5 + C4) + tmp
  scale_normal,     // scale * tmp + scale
  scale_above,      // s * tmp + s, |x| >= 512, k > 0
  scale_below_y,    // s + s * tmp, |x| >= 512, k < 0 (plain in both families)
  scale_below_lo,   // (s - y) + s * tmp, same case
  site_count
};

const char *const site_names[site_count] = {
    "x InvLn2N + Shift", "kd NegLn2hiN + x",   "kd NegLn2loN + r",
    "r C3 + C2",         "r2 p + (tail + r)",  "r C5 + C4",
    "r2^2 q + tmp",      "scale tmp + scale",  "s tmp + s (k > 0)",
    "s + s tmp (k < 0)", "(s - y) + s tmp (k < 0)"};

constexpr unsigned fused_sites = (1u << scale_below_y) - 1;  // every fma of the steps
constexpr unsigned unfused_sites = 0;

struct Model {
  unsigned fused;
  // Filled by the evaluation: bit s set where rounding site s the other
  // way changes that operation's result for this argument.
  unsigned sensitive = 0;

  double multiply_add(double a, double b, double c, Site s) {
    const double once = std::fma(a, b, c);
    const double twice = a * b + c;
    if (bits_of(once) != bits_of(twice)) sensitive |= 1u << s;
    return fused & (1u << s) ? once : twice;
  }

  double operator()(double x) {
    constexpr double inv_ln2_n = 0x1.71547652b82fep+7, shift = 0x1.8p52;
    constexpr double neg_ln2_hi_n = -0x1.62e42fefa0000p-8, neg_ln2_lo_n = -0x1.cf79abc9e3b3ap-47;
    constexpr double c2 = 0x1.ffffffffffdbdp-2, c3 = 0x1.555555555543cp-3,
                     c4 = 0x1.55555cf172b91p-5, c5 = 0x1.1111167a4d017p-7;
    sensitive = 0;
    const uint64_t ix = bits_of(x);
    const uint32_t abstop = (ix >> 52) & 0x7ff;
    bool special = false;
    if (abstop - 0x3c9 >= 0x408 - 0x3c9) {
      if (abstop < 0x3c9) return 1.0 + x;
      if (abstop >= 0x409) {
        if (ix == bits_of(-INFINITY)) return 0.0;
        if (abstop >= 0x7ff) return 1.0 + x;
        return ix >> 63 ? 0.0 : INFINITY;
      }
      special = true;
    }
    double kd = multiply_add(x, inv_ln2_n, shift, reduce_k);
    const uint64_t ki = bits_of(kd);
    kd = kd - shift;
    double r = multiply_add(kd, neg_ln2_hi_n, x, reduce_hi);
    r = multiply_add(kd, neg_ln2_lo_n, r, reduce_lo);
    const uint64_t idx = 2 * (ki % 128);
    const double tail = double_of(runtime::exp_table[idx]);
    const uint64_t sbits = runtime::exp_table[idx + 1] + (ki << 45);
    const double r2 = r * r;
    double tmp = multiply_add(r2, multiply_add(r, c3, c2, poly_c3), tail + r, poly_r2);
    tmp = multiply_add(r2 * r2, multiply_add(r, c5, c4, poly_c5), tmp, poly_r4);
    if (!special) {
      const double scale = double_of(sbits);
      return multiply_add(scale, tmp, scale, scale_normal);
    }
    if ((ki & 0x80000000) == 0) {
      const double s = double_of(sbits - (uint64_t(1009) << 52));
      return 0x1p1009 * multiply_add(s, tmp, s, scale_above);
    }
    const double s = double_of(sbits + (uint64_t(1022) << 52));
    double y = multiply_add(s, tmp, s, scale_below_y);
    if (y < 1.0) {
      const double hi = 1.0 + y;
      double lo = multiply_add(s, tmp, s - y, scale_below_lo);
      lo = ((1.0 - hi) + y) + lo;
      y = (lo + hi) - 1.0;
      if (y == 0) y = 0.0;
    }
    return 0x1p-1022 * y;
  }
};

// The model under flush-to-zero and denormals-are-zero.
double flushing(Model &m, double x) {
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040);
  const double y = m(x);
  _mm_setcsr(saved);
  return y;
}

// ---------------------------------------------------------------------------
// exp in quadruple precision (113 bits), for the correctly rounded result
// and for how close a result lies to a rounding boundary.

typedef __float128 quad;

quad power_of_two(int k) {  // 2^k, for |k| < 16000
  unsigned __int128 b = (unsigned __int128)(16383 + k) << 112;
  quad q;
  std::memcpy(&q, &b, sizeof q);
  return q;
}

// ln 2 = 2 atanh(1/3), summed in quadruple precision.
quad ln2_quad() {
  quad sum = 0, power = (quad)1 / 3;
  for (int n = 0; n < 40; ++n, power /= 9) sum += power / (2 * n + 1);
  return 2 * sum;
}

quad exp_quad(double x) {
  static const quad ln2 = ln2_quad();
  const int k = static_cast<int>(std::nearbyint(x / 0.6931471805599453));
  const quad r = (quad)x - (quad)k * ln2;
  quad sum = 1, term = 1;
  for (int n = 1; n < 40; ++n) {
    term = term * r / n;
    sum += term;
  }
  return sum * power_of_two(k);
}

double correctly_rounded(double x) {
  if (!(std::fabs(x) < 1000)) return std::exp(x);  // 0, infinity or NaN, exactly
  return static_cast<double>(exp_quad(x));
}

// How far exp(x) lies from the nearest rounding boundary, in ulps of its
// double (0 on the boundary, 0.5 on a double); 1 where it is not finite
// and normal or subnormal.
double boundary_distance(double x) {
  const quad e = exp_quad(x);
  const double d = static_cast<double>(e);
  if (!(d > 0 && d < 1e308)) return 1;
  const double ulp = std::nextafter(d, INFINITY) - d;
  const double below = (e < (quad)d) ? std::nextafter(d, 0.0) : d;
  const double fraction = static_cast<double>((e - (quad)below) / (quad)ulp);
  return std::fabs(fraction - 0.5);
}

// ---------------------------------------------------------------------------
// The probes.

struct Probe {
  double x;
  std::string why;
};

std::vector<Probe> probes;

void add(double x, const std::string &why) {
  for (Probe &p : probes)
    if (bits_of(p.x) == bits_of(x)) {
      p.why += "; " + why;
      return;
    }
  probes.push_back({x, why});
}

// Arguments from where the near misses differ: uniform over the finite,
// non-zero results; above 512 and below -708.4, the two special paths; and
// most near the half-integers of x * 128 / ln 2, where the rounding of k
// itself is at stake and |r| is largest, so that the polynomial's
// roundings weigh most.
struct Arguments {
  std::mt19937_64 rng{20240518};
  uint64_t n = 0;

  double operator()() {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    switch (n++ % 8) {
      case 0: return -745.2 + unit(rng) * (709.8 + 745.2);
      case 1: return 512 + unit(rng) * (709.78 - 512);
      case 2: return -745.14 + unit(rng) * (745.14 - 708.39);
      default: {
        const double k = std::floor(-137000 + unit(rng) * 268000) + 0.5;
        const double x = k / 0x1.71547652b82fep+7;
        return double_of(bits_of(x) + int64_t(rng() % 65) - 32);
      }
    }
  }
};

// For a family, up to wanted arguments on which each near miss differs.
void find_near_misses(const char *family, unsigned sites, uint64_t budget, int wanted) {
  Model base{sites}, other{sites ^ fused_sites};
  int found_site[site_count] = {}, found_other = 0, found_rounded = 0, found_flush = 0;
  Arguments next;
  // Searched elsewhere (find_reduce_lo_witnesses, find_poly_c3_witnesses),
  // or never different: for
  // every x with a non-zero result |k| < 2^17.07, and kd NegLn2hiN, 36 bits
  // times at most 18, is exact.
  found_site[reduce_lo] = found_site[reduce_hi] = found_site[poly_c3] = wanted;
  for (uint64_t i = 0; i < budget; ++i) {
    const double x = next();
    const uint64_t want = bits_of(base(x));
    const unsigned sensitive = base.sensitive;
    for (int s = 0; s < site_count; ++s) {
      if (found_site[s] >= wanted || !(sensitive & (1u << s))) continue;
      Model toggled{sites ^ (1u << s)};
      if (bits_of(toggled(x)) != want) {
        add(x, std::string(family) + (sites & (1u << s) ? " with " : " fusing ") + site_names[s] +
                   (sites & (1u << s) ? " unfused" : ""));
        ++found_site[s];
      }
    }
    if (found_other < wanted && bits_of(other(x)) != want) {
      add(x, std::string(family) + " against the other family");
      ++found_other;
    }
    if (found_rounded < wanted && i % 256 == 0 && bits_of(correctly_rounded(x)) != want) {
      add(x, std::string(family) + " against a correctly rounded exp");
      ++found_rounded;
    }
    if (found_flush < wanted && x < -708.4 && bits_of(flushing(base, x)) != want) {
      add(x, std::string(family) + " under flush-to-zero");
      ++found_flush;
    }
  }
  for (int s = 0; s < site_count; ++s)
    if (found_site[s] < wanted)
      std::fprintf(stderr, "find_exp_probes: %s, %s: %d of %d found in %" PRIu64 " arguments\n",
                   family, site_names[s], found_site[s], wanted, budget);
}

// kd NegLn2loN + r rounds once or twice alike but for about one argument in
// 2^31 at random. Its first addend r1 = x + kd NegLn2hiN is exact and a
// multiple of 2^-43, so whether rounding the product first changes r
// depends only on k and on the sign and binade of r: found such a k (among
// all, for r from 2^-20 to 2^-10), the arguments with that k and r in that
// binade are tried until the result changes too.
void find_reduce_lo_witnesses(const char *family, unsigned sites, int wanted) {
  Model base{sites}, toggled{sites ^ (1u << reduce_lo)};
  int found = 0;
  for (int k = -137000; k < 131000 && found < wanted; ++k)
    for (int e = -10; e >= -20 && found < wanted; --e)
      for (double sign : {1.0, -1.0}) {
        const double x = std::ldexp(sign, e) + k * 0x1.62e42fefa0000p-8;
        base(x);
        if (!(base.sensitive & (1u << reduce_lo))) continue;
        for (int j = 1; j < (1 << 22); ++j) {
          const double xj = x + sign * j * 0x1p-43;
          if (bits_of(toggled(xj)) != bits_of(base(xj))) {
            add(xj, std::string(family) + (sites & (1u << reduce_lo) ? " with " : " fusing ") +
                        site_names[reduce_lo] + (sites & (1u << reduce_lo) ? " unfused" : ""));
            ++found;
            break;
          }
        }
        if (found == wanted) break;
      }
}

// r C3 + C2 rounds once or twice alike but for about one argument in 5e8:
// the two roundings must differ (about 1 r in 1000), tmp must change with
// them (at most 2 in 1000, for the largest |r|) and then the result (1 in
// 500). Arguments with |r| from 0.6 to 1 times its largest are drawn, and
// only those whose r passes the first test go through the whole algorithm.
void find_poly_c3_witnesses(const char *family, unsigned sites, uint64_t budget, int wanted) {
  Model base{sites}, toggled{sites ^ (1u << poly_c3)};
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> offset(0.3, 0.5);
  int found = 0;
  for (uint64_t i = 0; i < budget && found < wanted; ++i) {
    const double k = double(int64_t(rng() % 262000) - 131000);
    const double x = (k + (rng() % 2 ? 1 : -1) * offset(rng)) / 0x1.71547652b82fep+7;
    Model reduction{sites};
    const double kd = reduction.multiply_add(x, 0x1.71547652b82fep+7, 0x1.8p52, reduce_k) - 0x1.8p52;
    double r = reduction.multiply_add(kd, -0x1.62e42fefa0000p-8, x, reduce_hi);
    r = reduction.multiply_add(kd, -0x1.cf79abc9e3b3ap-47, r, reduce_lo);
    if (bits_of(std::fma(r, 0x1.555555555543cp-3, 0x1.ffffffffffdbdp-2)) ==
        bits_of(r * 0x1.555555555543cp-3 + 0x1.ffffffffffdbdp-2))
      continue;
    if (bits_of(toggled(x)) != bits_of(base(x))) {
      add(x, std::string(family) + (sites & (1u << poly_c3) ? " with " : " fusing ") +
                 site_names[poly_c3] + (sites & (1u << poly_c3) ? " unfused" : ""));
      ++found;
    }
  }
  if (found < wanted)
    std::fprintf(stderr, "find_exp_probes: %s, %s: %d of %d found in %" PRIu64 " arguments\n",
                 family, site_names[poly_c3], found, wanted, budget);
}

// One argument per table slot, in many binades: of some random arguments
// whose k falls in the slot, the one whose result lies closest to a
// rounding boundary.
void find_slot_probes() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> offset(-0.5, 0.5);
  for (int slot = 0; slot < 128; ++slot) {
    double best = 0, best_distance = 1;
    for (int tries = 0; tries < 3000; ++tries) {
      const int k = slot + 128 * (int(rng() % 1500) - 750);
      const double x = (k + offset(rng)) / 0x1.71547652b82fep+7;
      const double distance = boundary_distance(x);
      if (distance < best_distance) best = x, best_distance = distance;
    }
    char why[96];
    std::snprintf(why, sizeof why, "table slot %d, %.1e ulp from a rounding boundary", slot,
                  best_distance);
    add(best, why);
  }
}

// The last double of [from, to] (in the order from -> to, both of one sign)
// where holds(x) is true, given that it is true at from and false at to.
template <class Holds>
double last_where(double from, double to, Holds holds) {
  uint64_t yes = bits_of(from), no = bits_of(to);
  while (yes + 1 != no && yes - 1 != no) {
    const uint64_t middle = yes / 2 + no / 2 + (yes & no & 1);
    (holds(double_of(middle)) ? yes : no) = middle;
  }
  return double_of(yes);
}

// The boundaries of exp's cases and of its results (each with its
// neighbour beyond), and the special values.
void add_special_values() {
  Model fused{fused_sites};
  const double edges[] = {
      last_where(700.0, 720.0, [&](double x) { return std::isfinite(fused(x)); }),
      last_where(-700.0, -720.0, [&](double x) { return fused(x) >= 0x1p-1022; }),
      last_where(-740.0, -750.0, [&](double x) { return fused(x) > 0; })};
  for (double x : edges) {
    add(x, "the last argument of a kind of result");
    add(std::nextafter(x, x > 0 ? INFINITY : -INFINITY), "the first argument past it");
  }
  const double specials[] = {0.0, 0x1p-1074, 0x1p-1022, 0x1p-55, 0x1.fffffffffffffp-55,
                             0x1p-54, 0x1.0000000000001p-54, 0x1p-30, 0.5, 1.0,
                             0x1.fffffffffffffp+8, 512.0, 0x1.0000000000001p+9,
                             0x1.fffffffffffffp+9, 1024.0, 0x1p+100,
                             1.7976931348623157e308, INFINITY};
  for (double x : specials) {
    add(x, "special value");
    add(-x, "special value");
  }
  const uint64_t nans[] = {0x7ff8000000000000, 0x7ff8000000000001, 0x7ffc0123456789ab,
                           0x7ff0000000000001, 0x7ff4000000000000, 0x7ff7ffffffffffff};
  for (uint64_t n : nans) {
    add(double_of(n), "NaN");
    add(double_of(n | 0x8000000000000000), "NaN");
  }
}

}  // namespace

int main(int argc, char **argv) {
  const uint64_t budget = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000000;
  add_special_values();
  find_slot_probes();
  find_near_misses("fused", fused_sites, budget, 2);
  find_near_misses("unfused", unfused_sites, budget, 2);
  find_reduce_lo_witnesses("fused", fused_sites, 2);
  find_reduce_lo_witnesses("unfused", unfused_sites, 2);
  find_poly_c3_witnesses("fused", fused_sites, 50 * budget, 2);
  find_poly_c3_witnesses("unfused", unfused_sites, 50 * budget, 2);

  Model fused{fused_sites}, unfused{unfused_sites};
  std::printf("// Generated by find_exp_probes.cpp; do not edit. The arguments of the\n"
              "// self-check, with the bits the fused and the unfused family of the\n"
              "// platform's exp return for each, and what each one tells apart.\n"
              "#ifndef GAUSSMEX_CPU_EXP_PROBES_H\n#define GAUSSMEX_CPU_EXP_PROBES_H\n\n"
              "#include <cstdint>\n\nnamespace runtime {\n\n"
              "struct ExpProbe {\n  uint64_t x, fused, unfused;\n};\n\n"
              "inline constexpr ExpProbe exp_probes[] = {\n");
  for (const Probe &p : probes)
    std::printf("    {0x%016" PRIx64 ", 0x%016" PRIx64 ", 0x%016" PRIx64 "},  // %s\n", bits_of(p.x),
                bits_of(fused(p.x)), bits_of(unfused(p.x)), p.why.c_str());
  std::printf("};\n\n}  // namespace runtime\n\n#endif\n");
  std::fprintf(stderr, "find_exp_probes: %zu probes\n", probes.size());
  return 0;
}
