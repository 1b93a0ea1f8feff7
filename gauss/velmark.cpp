// velmark: builds a Gauss transform model from weighted source points. The
// points are clustered with a farthest-point (k-center) rule, each cluster is
// replaced by its mean, and about every mean a truncated Taylor expansion of
// the cluster's Gaussians is accumulated, so that velquery can approximate
//   sum over i of w_i * exp(-|y - x_i|^2 / sigma^2)
// at any target y.
//
//   [xc, A_k] = velmark(x, w, sigma, e, K, p)
//
// x is d x Nx (one point per column); xc is d x K (one centre per column);
// A_k is pd x K with pd = nchoosek(p + d - 1, d), the coefficients of centre
// c in column c, rows in the monomial order of monomials.h.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../host/entry.h"
#include "../host/interrupt.h"
#include "../cpu/runtime_math.h"
#include "../cpu/simd.h"
#include "../spatial/grid.h"
#include "monomials.h"

namespace {

const char *const function = "velmark";
const char *const usage =
    "Usage : v = velmark(x  , [w] , [sigma] , [p] , [K] , [e] );";
enum { IN_X, IN_W, IN_SIGMA, IN_E, IN_K, IN_P };
enum { OUT_XC, OUT_A_K, OUT_COUNT };

const int default_p = 8;

// Squared distance between two points of d coordinates.
double ddist(const double *a, const double *b, int d) {
  double sum = 0.0;
  for (int j = 0; j < d; ++j) {
    const double delta = a[j] - b[j];
    sum = sum + delta * delta;
  }
  return sum;
}

// Index of the first strictly largest value. The running maximum starts at
// -1.0, so when every distance is 0.0 (or NaN, which never wins) the answer
// is 0.
int idmax(const double *values, int n) {
  double maximum = -1.0;
  int index = 0;
  for (int i = 0; i < n; ++i) {
    if (values[i] > maximum) {
      maximum = values[i];
      index = i;
    }
  }
  return index;
}

// The index of the first strictly largest value, as idmax gives it, from
// lanes that each hold the largest value among their points and the lowest
// index holding it: the largest value over the lanes, and the lowest index
// among the lanes holding it. Nothing above -1.0 gives 0.
template <class V>
GAUSSMEX_INLINE int first_largest(V best, V best_index, double &maximum) {
  int index = 0;
  maximum = -1.0;
  for (int l = 0; l < simd::lanes<V>; ++l) {
    const bool earlier_tie =
        best[l] == maximum && maximum > -1.0 && best_index[l] < index;
    if (best[l] > maximum || earlier_tie) {
      maximum = best[l];
      index = static_cast<int>(best_index[l]);
    }
  }
  return index;
}

// The farthest-point pass for centre j, the point c: every point nearer to c
// than to all earlier centres (strictly, so a tie stays with the earlier
// centre, and a NaN distance on either side changes nothing) moves to
// cluster j. The distance of c to itself is 0.0 as such, whatever its
// coordinates. Returns idmax of the updated distances, found on the way:
// the next centre.
//
// Several points at a time, one per vector lane, each lane with the
// operations of ddist and each keeping the first of its points with its
// largest distance; the points left over after the last whole vector go one
// at a time, after the lanes are merged.
template <class V>
GAUSSMEX_INLINE int nearer_points(const double *x, int d, int Nx, int c, int j,
                                  int *cluster_of, double *dist_to_centre) {
  constexpr int W = simd::lanes<V>;
  const double *centre = x + c * d;
  V point_index;  // the index of each lane's point
  for (int l = 0; l < W; ++l) point_index[l] = l;
  V best = V{} - 1.0;
  V best_index = V{};
  int k = 0;
  for (; Nx - k >= W; k += W, point_index = point_index + static_cast<double>(W)) {
    V dist = V{};
    for (int m = 0; m < d; ++m) {
      const V delta = simd::strided<V>(x + k * d + m, d) - centre[m];
      dist = dist + delta * delta;
    }
    dist = point_index == static_cast<double>(c) ? V{} : dist;
    const V old = simd::load<V>(dist_to_centre + k);
    const auto nearer = old > dist;
    const V now = nearer ? dist : old;
    simd::store(dist_to_centre + k, now);
    simd::store_where(cluster_of + k, nearer, j);
    const auto larger = now > best;
    best = larger ? now : best;
    best_index = larger ? point_index : best_index;
  }
  double maximum;
  int index = first_largest(best, best_index, maximum);
  for (; k < Nx; ++k) {
    const double dist = k == c ? 0.0 : ddist(x + k * d, centre, d);
    if (dist_to_centre[k] > dist) {
      dist_to_centre[k] = dist;
      cluster_of[k] = j;
    }
    if (dist_to_centre[k] > maximum) {
      maximum = dist_to_centre[k];
      index = k;
    }
  }
  return index;
}

// ---- farthest-point clustering by clusters ------------------------------------
//
// The plain pass measures every point against every new centre: Nx x K
// distances. A cluster, though, whose farthest member lies less than half as
// far from its centre point as the new centre does cannot lose a member to
// it: by the triangle inequality every member is at least as near to its
// own centre. With the rounding of the computed squared distances (within
// (d + 3) * 2^-53 of their value, less d * 2^-1073 where terms underflow) the
// test is D2 >= 4 R2 (1 + 2^-16) + d * 2^-1050, D2 the computed squared
// distance between the two centre points and R2 the cluster's largest
// computed squared distance: then every member's computed distance to the
// new centre is at least its stored one, and the plain pass would move none.
// The other clusters are swept member by member with the plain pass's
// arithmetic. The largest distance of each cluster and its lowest point
// index give the next centre as the plain pass's first strictly largest.
// Coordinates beyond 2^480 could overflow a squared distance: such points
// take the plain pass.

// Whether the clusters may be formed this way: every coordinate finite and
// at most 2^480 in magnitude, and 2 Nx slots numbered by an int; and worth
// it: more than a few centres.
bool clusters_prune(const double *x, int d, int Nx, int K) {
  const spatial::Use use = spatial::chosen_use();
  if (use == spatial::Use::never || (K <= 8 && use != spatial::Use::always)) return false;
  if (Nx > INT_MAX / 2) return false;
  for (size_t i = 0; i < static_cast<size_t>(d) * Nx; ++i)
    if (!(std::fabs(x[i]) <= 0x1p480)) return false;
  return true;
}

// The clusters' members, each cluster's together in slots start[j] ..
// start[j] + size[j] - 1: the point's index, its squared distance to its
// centre point and a copy of its coordinates (coordinate t of every slot
// together), so that a sweep reads runs of vectors. New clusters are
// appended at the end; when fewer slots are free than the clusters about to
// be swept hold, the clusters move together to the front first: with 2 Nx
// slots in all, Nx are then free, so they move at most once for every Nx
// members that move. (More slots would move them less often, but every slot
// is memory the host must hand over and the system must map, which costs
// more than the moves.)
struct Members {
  int *index;            // capacity
  double *dist;          // capacity
  double *coordinates;   // d * capacity: coordinate t of slot s at t * capacity + s
  size_t capacity;       // 2 Nx
  double *fresh;         // Nx: a swept cluster's distances to the new centre
  int *movers;           // Nx: the slots of a swept cluster that move
  double *centres;       // d * K: coordinate t of centre point k at t * K + k
  int *start, *size;     // K
  double *farthest;      // K: the largest distance in the cluster
  int *farthest_index;   // K: the lowest point index with it
  int *swept;            // K: the clusters a new centre sweeps
  int end;               // one past the last slot in use
};

// Copies slot from to slot to.
GAUSSMEX_INLINE void move_slot(Members &m, int d, int from, int to) {
  m.index[to] = m.index[from];
  m.dist[to] = m.dist[from];
  for (int t = 0; t < d; ++t)
    m.coordinates[t * m.capacity + to] = m.coordinates[t * m.capacity + from];
}

// Keeps (value, index) as cluster j's farthest member when it is larger, or
// as large with a lower index.
GAUSSMEX_INLINE void consider_farthest(Members &m, int j, double value, int index) {
  if (value > m.farthest[j] || (value == m.farthest[j] && index < m.farthest_index[j])) {
    m.farthest[j] = value;
    m.farthest_index[j] = index;
  }
}

// The clusters 0 .. clusters - 1 moved to the front, in order.
void compact(Members &m, int d, int clusters) {
  int to = 0;
  for (int j = 0; j < clusters; ++j) {
    const int from = m.start[j];
    m.start[j] = to;
    for (int i = 0; i < m.size[j]; ++i) move_slot(m, d, from + i, to + i);
    to += m.size[j];
  }
  m.end = to;
}

// The farthest of the members that stay, several lanes at a time: each lane
// keeps its largest distance and the lowest point index with it.
template <class V>
struct Farthest {
  V value = V{} - 1.0, index = V{};

  GAUSSMEX_INLINE void consider(V values, V indices, simd::Mask<V> staying) {
    const auto larger = staying & ((values > value) | ((values == value) & (indices < index)));
    value = larger ? values : value;
    index = larger ? indices : index;
  }
  GAUSSMEX_INLINE void hand_to(Members &m, int k) const {
    for (int l = 0; l < simd::lanes<V>; ++l)
      consider_farthest(m, k, value[l], static_cast<int>(index[l]));
  }
};

// The point indices of slots first .. first + lanes - 1, as doubles.
template <class V>
GAUSSMEX_INLINE V indices_at(const int *index) {
  typedef int Ints __attribute__((vector_size(simd::lanes<V> * sizeof(int))));
  Ints ints;
  std::memcpy(&ints, index, sizeof ints);
  return __builtin_convertvector(ints, V);
}

// Cluster k's members against the new centre c: each one's distance to c,
// with the operations of ddist (c's own is 0.0, as all coordinates are
// finite), several members at a time, one per lane; the slots of those
// strictly nearer to c than to their own centre point listed in movers, in
// ascending order; the farthest of the others made cluster k's. Returns how
// many move.
template <class V>
GAUSSMEX_INLINE int find_movers(Members &m, int d, int k, const double *centre) {
  constexpr int W = simd::lanes<V>;
  const int first = m.start[k], count = m.size[k];
  m.farthest[k] = -1.0;
  m.farthest_index[k] = 0;
  Farthest<V> farthest;
  int moving = 0;
  int i = 0;
  for (; count - i >= W; i += W) {
    const int slot = first + i;
    V dist = V{};
    for (int t = 0; t < d; ++t) {
      const V delta = simd::load<V>(m.coordinates + t * m.capacity + slot) - centre[t];
      dist = dist + delta * delta;
    }
    simd::store(m.fresh + i, dist);
    const V old = simd::load<V>(m.dist + slot);
    const auto nearer = old > dist;
    farthest.consider(old, indices_at<V>(m.index + slot), ~nearer);
    moving += simd::append_set_lanes<W>(m.movers + moving, slot,
                                        static_cast<unsigned>(simd::lane_bits(nearer)));
  }
  farthest.hand_to(m, k);
  for (; i < count; ++i) {
    const int slot = first + i;
    double dist = 0.0;
    for (int t = 0; t < d; ++t) {
      const double delta = m.coordinates[t * m.capacity + slot] - centre[t];
      dist = dist + delta * delta;
    }
    m.fresh[i] = dist;
    if (m.dist[slot] > dist)
      m.movers[moving++] = slot;
    else
      consider_farthest(m, k, m.dist[slot], m.index[slot]);
  }
  return moving;
}

// Cluster k's members against the new centre j, the point c: those strictly
// nearer to c than to their own centre point move to cluster j, appended at
// the end, the last member of k filling the slot each one leaves (taken from
// the last mover down, so that the member filling it stays).
template <class V>
GAUSSMEX_INLINE void sweep(Members &m, const double *x, int d, int k, int j, int c) {
  const int moving = find_movers<V>(m, d, k, x + static_cast<size_t>(c) * d);
  const int first = m.start[k];
  int last = first + m.size[k] - 1;
  for (int i = moving - 1; i >= 0; --i) {
    const int slot = m.movers[i];
    const int to = m.end++;
    move_slot(m, d, slot, to);
    m.dist[to] = m.fresh[slot - first];
    ++m.size[j];
    consider_farthest(m, j, m.dist[to], m.index[to]);
    if (slot != last) move_slot(m, d, last, slot);
    --last;
  }
  m.size[k] = last - first + 1;
}

// Lists in m.swept the clusters 0 .. clusters - 1 that may lose members to
// the point c, several clusters at a time, one per lane, and returns how
// many: all but those whose centre point lies so far from c that no member
// can come nearer (see above); the test fails for an empty cluster, whose
// farthest distance is -1.
template <class V>
GAUSSMEX_INLINE int clusters_to_sweep(Members &m, const double *x, int d, int K, int clusters,
                                      int c) {
  constexpr int W = simd::lanes<V>;
  const double *point = x + static_cast<size_t>(c) * d;
  const double tiny = static_cast<double>(d) * 0x1p-1050;
  int count = 0;
  int k = 0;
  for (; clusters - k >= W; k += W) {
    V D2 = V{};
    for (int t = 0; t < d; ++t) {
      const V delta = simd::load<V>(m.centres + static_cast<size_t>(t) * K + k) - point[t];
      D2 = D2 + delta * delta;
    }
    const auto far = D2 >= 4.0 * simd::load<V>(m.farthest + k) * (1.0 + 0x1p-16) + tiny;
    count += simd::append_set_lanes<W>(m.swept + count, k, simd::false_lane_bits<V>(far));
  }
  for (; k < clusters; ++k) {
    double D2 = 0.0;
    for (int t = 0; t < d; ++t) {
      const double delta = m.centres[static_cast<size_t>(t) * K + k] - point[t];
      D2 = D2 + delta * delta;
    }
    if (!(D2 >= 4.0 * m.farthest[k] * (1.0 + 0x1p-16) + tiny)) m.swept[count++] = k;
  }
  return count;
}

// The plain pass's next centre: the largest distance, on a tie the lowest
// point index.
int farthest_point(const Members &m, int clusters) {
  double largest = -1.0;
  int index = 0;
  for (int j = 0; j < clusters; ++j) {
    if (m.size[j] == 0) continue;
    if (m.farthest[j] > largest || (m.farthest[j] == largest && m.farthest_index[j] < index)) {
      largest = m.farthest[j];
      index = m.farthest_index[j];
    }
  }
  return index;
}

// Cluster j starts empty, its centre point c.
void open_cluster(Members &m, const double *x, int d, int K, int j, int c) {
  m.start[j] = m.end;
  m.size[j] = 0;
  m.farthest[j] = -1.0;
  m.farthest_index[j] = 0;
  for (int t = 0; t < d; ++t)
    m.centres[static_cast<size_t>(t) * K + j] = x[static_cast<size_t>(c) * d + t];
}

// Farthest-point centres and the cluster of every point, as the plain pass
// gives them, sweeping only the clusters that may lose members. Each new
// centre starts with a check for an interrupt; false when one is pending.
template <class V>
GAUSSMEX_INLINE bool centres_by_clusters(const double *x, int d, int Nx, int K,
                                         int *centre_index, int *cluster_of, Members &m) {
  const int first = 1;
  centre_index[0] = first;
  m.end = 0;
  open_cluster(m, x, d, K, 0, first);
  for (int i = 0; i < Nx; ++i) {
    m.index[i] = i;
    m.dist[i] = i == first ? 0.0 : ddist(x + static_cast<size_t>(i) * d, x + first * d, d);
    for (int t = 0; t < d; ++t) m.coordinates[t * m.capacity + i] = x[static_cast<size_t>(i) * d + t];
    consider_farthest(m, 0, m.dist[i], i);
  }
  m.size[0] = Nx;
  m.end = Nx;
  for (int j = 1; j < K; ++j) {
    if (interrupt::pending()) return false;
    const int c = farthest_point(m, j);
    centre_index[j] = c;
    const int sweeps = clusters_to_sweep<V>(m, x, d, K, j, c);
    long long movable = 0;
    for (int i = 0; i < sweeps; ++i) movable += m.size[m.swept[i]];
    if (static_cast<long long>(m.capacity) - m.end < movable) compact(m, d, j);
    open_cluster(m, x, d, K, j, c);
    for (int i = 0; i < sweeps; ++i) sweep<V>(m, x, d, m.swept[i], j, c);
  }
  for (int j = 0; j < K; ++j)
    for (int slot = m.start[j]; slot < m.start[j] + m.size[j]; ++slot)
      cluster_of[m.index[slot]] = j;
  return true;
}

// ---- the model ----------------------------------------------------------------

// Farthest-point clustering: the first centre is the point with index 1,
// each further centre the point farthest from all centres chosen so far,
// and every point belongs to the centre nearest to it (the earlier one on a
// tie). xc receives the mean of each cluster; a cluster left without points
// (K above the number of distinct points) gets NaN coordinates. Each new
// centre starts with a check for an interrupt; false when one is pending.
template <class V>
GAUSSMEX_INLINE bool Kcenter(const double *x, int d, int Nx, int K, double *xc,
                             int *centre_index, int *cluster_of,
                             int *cluster_size, double *dist_to_centre, Members *members) {
  if (members != nullptr) {
    if (!centres_by_clusters<V>(x, d, Nx, K, centre_index, cluster_of, *members)) return false;
  } else {
    const int first = 1;
    centre_index[0] = first;
    for (int i = 0; i < Nx; ++i) {
      dist_to_centre[i] = i == first ? 0.0 : ddist(x + i * d, x + first * d, d);
      cluster_of[i] = 0;
    }
    int next = idmax(dist_to_centre, Nx);
    for (int j = 1; j < K; ++j) {
      if (interrupt::pending()) return false;
      centre_index[j] = next;
      next = nearer_points<V>(x, d, Nx, next, j, cluster_of, dist_to_centre);
    }
  }

  for (int j = 0; j < K; ++j) cluster_size[j] = 0;
  for (int t = 0; t < d * K; ++t) xc[t] = 0.0;
  for (int i = 0; i < Nx; ++i) {
    const int c = cluster_of[i];
    cluster_size[c] = cluster_size[c] + 1;
    for (int j = 0; j < d; ++j) xc[c * d + j] = xc[c * d + j] + x[i * d + j];
  }

  // One reciprocal per cluster, multiplied into each coordinate.
  for (int j = 0; j < K; ++j) {
    const double r = 1.0 / static_cast<double>(cluster_size[j]);
    for (int k = 0; k < d; ++k) xc[j * d + k] = xc[j * d + k] * r;
  }
  return true;
}

// The constants 2^|alpha| / alpha! of the terms, built along the
// enumeration: a term made by multiplying in variable v doubles its parent's
// constant and divides by the new exponent of v. last_power[t] is that
// exponent: one more than the parent's when the parent's own last variable
// was v too (its slot lies before the run of variable v + 1 of the previous
// degree, still recorded in block_start[v + 1]), else 1. block_start[d] is a
// sentinel above every slot, for v = d - 1.
void Compute_C_k(int d, int p, double *C_k, int *block_start,
                 int *last_power) {
  block_start[d] = INT_MAX;
  last_power[0] = 0;
  C_k[0] = 1.0;
  gauss::enumerate_terms(d, p, block_start, [&](int t, int j, int v) {
    last_power[t] = j < block_start[v + 1] ? last_power[j] + 1 : 1;
    C_k[t] = (2.0 * C_k[j]) / static_cast<double>(last_power[t]);
  });
}

// The coefficients: for each cluster c and term t, C_k[t] times the sum over
// the cluster's points, in point order, of w_i * exp(-|u|^2) * u^alpha(t),
// where u = (x_i - xc_c) / sigma. Within one point the terms of a run of the
// enumeration, and the updates of the coefficients, are independent of one
// another and are formed several at a time, one per vector lane. The points
// are checked for an interrupt in runs; false when one stopped it.
template <class V>
GAUSSMEX_INLINE bool Compute_A_k(const double *x, const double *w,
                                 const double *xc, const double *C_k,
                                 double sigma, int d, int Nx, int p, int K,
                                 int pd, double *A_k, const int *cluster_of,
                                 double *scaled_diff, double *monomials,
                                 int *block_start) {
  constexpr int W = simd::lanes<V>;
  const double inv = 1.0 / sigma;
  for (int t = 0; t < K * pd; ++t) A_k[t] = 0.0;

  interrupt::Checks checks(pd);
  for (int i = 0; i < Nx; ++i) {
    if (checks.interrupted()) return false;
    const int c = cluster_of[i];
    double sum = 0.0;
    for (int j = 0; j < d; ++j) {
      scaled_diff[j] = (x[i * d + j] - xc[c * d + j]) * inv;
      sum = sum + scaled_diff[j] * scaled_diff[j];
    }
    monomials[0] = runtime::exp(-sum);
    gauss::enumerate_runs(d, p, block_start, [&](int t, int head, int run, int v) {
      const double u = scaled_diff[v];
      int r = 0;
      for (; run - r >= W; r += W)
        simd::store(monomials + t + r, simd::load<V>(monomials + head + r) * u);
      for (; r < run; ++r) monomials[t + r] = monomials[head + r] * u;
    });
    double *column = A_k + c * pd;
    const double weight = w[i];
    int t = 0;
    for (; pd - t >= W; t += W)
      simd::store(column + t, weight * simd::load<V>(monomials + t) +
                                   simd::load<V>(column + t));
    for (; t < pd; ++t) column[t] = weight * monomials[t] + column[t];
  }

  for (int c = 0; c < K; ++c)
    for (int t = 0; t < pd; ++t) A_k[c * pd + t] = A_k[c * pd + t] * C_k[t];
  return true;
}

// Scratch of one model build, in two blocks of the host's memory.
struct Scratch {
  double *C_k;             // pd
  double *dist_to_centre;  // Nx, the plain pass only
  double *scaled_diff;     // d
  double *monomials;       // pd
  int *centre_index;       // K
  int *cluster_of;         // Nx
  int *cluster_size;       // K
  int *block_start;        // d + 1
  int *last_power;         // pd
  Members *members;        // null: the plain farthest-point pass
};

// Element counts of the two blocks, doubles and ints, in 64 bits so that a
// 32-bit build sees a size beyond its reach rather than a wrapped one.
struct ScratchSize {
  unsigned long long doubles, ints;
};

ScratchSize scratch_size(int d, int Nx, int K, int pd, bool by_clusters) {
  const unsigned long long D = d, N = Nx, k = K, P = pd;
  ScratchSize size{P + D + P, k + N + k + (D + 1) + P};
  if (by_clusters) {
    size.doubles += 2 * N + 2 * N * D + N + D * k + k;
    size.ints += 2 * N + N + 4 * k;
  } else {
    size.doubles += N;
  }
  return size;
}

// Carves the scratch out of the two blocks; the members' arrays too when
// members is given.
Scratch lay_out(double *doubles, int *ints, int d, int Nx, int K, int pd, Members *members) {
  const size_t D = d, N = Nx, k = K, P = pd;
  Scratch s;
  s.C_k = doubles;
  s.scaled_diff = s.C_k + P;
  s.monomials = s.scaled_diff + D;
  s.dist_to_centre = members != nullptr ? nullptr : s.monomials + P;
  s.centre_index = ints;
  s.cluster_of = s.centre_index + k;
  s.cluster_size = s.cluster_of + N;
  s.block_start = s.cluster_size + k;
  s.last_power = s.block_start + D + 1;
  s.members = members;
  if (members != nullptr) {
    members->dist = s.monomials + P;
    members->coordinates = members->dist + 2 * N;
    members->fresh = members->coordinates + 2 * N * D;
    members->centres = members->fresh + N;
    members->farthest = members->centres + D * k;
    members->capacity = 2 * N;
    members->index = s.last_power + P;
    members->movers = members->index + 2 * N;
    members->start = members->movers + N;
    members->size = members->start + k;
    members->farthest_index = members->size + k;
    members->swept = members->farthest_index + k;
  }
  return s;
}

// The model: centres first, then the constants, then the coefficients;
// false when an interrupt stopped it.
struct Build {
  template <class V>
  static GAUSSMEX_INLINE bool run(const double *x, const double *w, double sigma, int p,
                                  int K, double *xc, double *A_k, int d, int Nx,
                                  const Scratch *s, int pd) {
    if (!Kcenter<V>(x, d, Nx, K, xc, s->centre_index, s->cluster_of, s->cluster_size,
                    s->dist_to_centre, s->members))
      return false;
    Compute_C_k(d, p, s->C_k, s->block_start, s->last_power);
    return Compute_A_k<V>(x, w, xc, s->C_k, sigma, d, Nx, p, K, pd, A_k, s->cluster_of,
                          s->scaled_diff, s->monomials, s->block_start);
  }
};

bool velmark(const double *x, const double *w, double sigma, int p, int K,
             double *xc, double *A_k, int d, int Nx, const Scratch &s,
             int pd) {
  return simd::dispatch<Build>(x, w, sigma, p, K, xc, A_k, d, Nx, &s, pd);
}

// ---- the entry's argument checks ------------------------------------------

// K truncated toward zero, 1 <= K <= Nx. The upper bound is compared before
// truncating, so that infinities and values beyond the int range get the
// same message as any other K above Nx.
int read_K(const mxArray *a, int Nx) {
  const double value = entry::real_scalar(function, a, "K");
  if (std::isnan(value))
    entry::fail(function, "K", "K must be a number (it is NaN)");
  if (value >= static_cast<double>(Nx) + 1.0)
    entry::fail_fixed(function, "K", "K must be <= Nx");
  if (value < 1.0)
    entry::fail(function, "K", "K must be at least 1 (it is %g)", value);
  return static_cast<int>(value);
}

// The order truncated toward zero; any p <= 1 gives the single term of
// order 1.
int read_p(const mxArray *a) {
  return entry::truncated_int(function, entry::real_scalar(function, a, "p"),
                              "p");
}

}  // namespace

GAUSSMEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                 const mxArray *prhs[]) {
  // Inputs, all checked before anything is acquired.
  if (nrhs < 1) entry::fail_fixed(function, "nargin", usage);

  const mxArray *x_in = prhs[IN_X];
  entry::require_real_matrix(function, x_in, "x");
  const int d = entry::row_count(function, x_in, "x");
  const int Nx = entry::column_count(function, x_in, "x");
  if (d < 1)
    entry::fail(function, "dimension",
                "x must have at least one row (one per coordinate of a point)");
  // The first centre is the point with index 1.
  if (Nx < 2)
    entry::fail(function, "points",
                "x must hold at least two points (columns); it has %d", Nx);
  // Also bounds xc (d x K), as K <= Nx.
  entry::require_addressable(function, d, Nx, "x");

  // An optional input left empty ([]) takes its default, as one not passed.
  const bool weights_given = entry::given(nrhs, prhs, IN_W);
  if (weights_given) {
    const mxArray *w_in = prhs[IN_W];
    entry::require_real_matrix(function, w_in, "w");
    const size_t count = host::rows(w_in) * host::cols(w_in);
    if (count < static_cast<size_t>(Nx))
      entry::fail(function, "weights",
                  "w must hold one weight per point of x, %d (it holds %zu)",
                  Nx, count);
  }

  const double sigma = entry::read_sigma(function, nrhs, prhs, IN_SIGMA);
  // Input IN_E, the evaluator's cut-off, has no effect on the model: it is
  // accepted whatever it is and not read.
  const int K = entry::given(nrhs, prhs, IN_K)
                    ? read_K(prhs[IN_K], Nx)
                    : static_cast<int>(std::sqrt(static_cast<double>(Nx)));
  const int p = entry::given(nrhs, prhs, IN_P) ? read_p(prhs[IN_P]) : default_p;

  const int pd = gauss::nchoosek(static_cast<long long>(d) + p - 1, d);
  if (pd < 0)
    entry::fail(function, "size",
                "an expansion of order p = %d in d = %d variables has more "
                "than %d terms",
                p, d, INT_MAX);
  entry::require_addressable(function, pd, K, "A_k");

  // Outputs.
  mxArray *outputs[OUT_COUNT] = {host::create_matrix(d, K),
                                 host::create_matrix(pd, K)};

  // Scratch, and the default weights: one per point, all 1.0.
  double *default_w = nullptr;
  if (!weights_given) {
    default_w = entry::scratch<double>(function, Nx);
    for (int i = 0; i < Nx; ++i) default_w[i] = 1.0;
  }
  const double *w = weights_given ? mxGetPr(prhs[IN_W]) : default_w;
  const bool by_clusters = clusters_prune(mxGetPr(x_in), d, Nx, K);
  const ScratchSize size = scratch_size(d, Nx, K, pd, by_clusters);
  double *doubles = entry::scratch<double>(function, size.doubles);
  int *ints = entry::scratch<int>(function, size.ints);
  Members members;
  const Scratch s = lay_out(doubles, ints, d, Nx, K, pd, by_clusters ? &members : nullptr);

  // Compute.
  const bool finished = velmark(mxGetPr(x_in), w, sigma, p, K, mxGetPr(outputs[OUT_XC]),
                                mxGetPr(outputs[OUT_A_K]), d, Nx, s, pd);

  // Release the scratch, then hand the model, or the interrupt, over.
  mxFree(doubles);
  mxFree(ints);
  if (!weights_given) mxFree(default_w);
  if (!finished) interrupt::handle(function, outputs, OUT_COUNT);
  entry::deliver(nlhs, plhs, outputs, OUT_COUNT);
}
