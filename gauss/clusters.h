// Farthest-point clustering by clusters: the centres and the cluster of
// every point exactly as the plain pass over all points gives them
// (Kcenter, kcenter.h), for a fraction of its work.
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
#ifndef GAUSSMEX_GAUSS_CLUSTERS_H
#define GAUSSMEX_GAUSS_CLUSTERS_H

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "../cpu/simd.h"
#include "../host/interrupt.h"
#include "../spatial/grid.h"
#include "model.h"

namespace gauss {

// Whether the clusters may be formed this way: the call allows it (use),
// every coordinate finite and at most 2^480 in magnitude, and 2 Nx slots
// numbered by an int; and worth it: more than a few centres.
inline bool clusters_prune(const double *x, int d, int Nx, int K, spatial::Use use) {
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

  // The bytes of one block that holds all of the above, in 64 bits.
  static unsigned long long bytes(int d, int Nx, int K) {
    const unsigned long long D = d, N = Nx, k = K;
    return (2 * N + 2 * N * D + N + D * k + k) * sizeof(double) +
           (2 * N + N + 4 * k) * sizeof(int);
  }

  // Points the arrays into such a block: the doubles first, then the ints.
  void lay_out(void *block, int d, int Nx, int K) {
    const size_t D = d, N = Nx, k = K;
    capacity = 2 * N;
    dist = static_cast<double *>(block);
    coordinates = dist + 2 * N;
    fresh = coordinates + 2 * N * D;
    centres = fresh + N;
    farthest = centres + D * k;
    index = reinterpret_cast<int *>(farthest + k);
    movers = index + 2 * N;
    start = movers + N;
    size = start + k;
    farthest_index = size + k;
    swept = farthest_index + k;
  }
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
inline void compact(Members &m, int d, int clusters, interrupt::Item &item) {
  int to = 0;
  for (int j = 0; j < clusters; ++j) {
    if (!item.go_on(static_cast<long long>(m.size[j]) * (d + 2))) return;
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
GAUSSMEX_INLINE int find_movers(Members &m, int d, int k, const double *centre,
                                interrupt::Item &item) {
  constexpr int W = simd::lanes<V>;
  const int first = m.start[k], count = m.size[k];
  m.farthest[k] = -1.0;
  m.farthest_index[k] = 0;
  Farthest<V> farthest;
  int moving = 0;
  const int whole = count / W * W;  // the members of whole vectors
  item.in_pieces(whole, d, [&](int from, int end) {
    for (int i = from; i < end; i += W) {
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
  });
  farthest.hand_to(m, k);
  for (int i = whole; i < count; ++i) {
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
GAUSSMEX_INLINE void sweep(Members &m, const double *x, int d, int k, int j, int c,
                           interrupt::Item &item) {
  const int moving = find_movers<V>(m, d, k, x + static_cast<size_t>(c) * d, item);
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
inline int farthest_point(const Members &m, int clusters) {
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
inline void open_cluster(Members &m, const double *x, int d, int K, int j, int c) {
  m.start[j] = m.end;
  m.size[j] = 0;
  m.farthest[j] = -1.0;
  m.farthest_index[j] = 0;
  for (int t = 0; t < d; ++t)
    m.centres[static_cast<size_t>(t) * K + j] = x[static_cast<size_t>(c) * d + t];
}

// Farthest-point centres and the cluster of every point, as the plain pass
// gives them, sweeping only the clusters that may lose members. On entry
// b.members->dist holds every point's squared distance to the first centre,
// the point b.centre_index[0]. Each new centre is an item for the interrupt
// checks, of the clusters it tests, and looks within while it sweeps them;
// false when an interrupt stopped it.
template <class V>
GAUSSMEX_INLINE bool centres_by_clusters(const Model &b) {
  const double *x = b.x;
  const int d = b.d, Nx = b.Nx, K = b.K;
  Members &m = *b.members;
  interrupt::Checks &checks = *b.checks;
  m.end = 0;
  open_cluster(m, x, d, K, 0, b.centre_index[0]);
  if (checks.interrupted(static_cast<long long>(Nx) * d)) return false;
  interrupt::Item start(checks);
  start.in_pieces(Nx, d, [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      m.index[i] = i;
      for (int t = 0; t < d; ++t)
        m.coordinates[t * m.capacity + i] = x[static_cast<size_t>(i) * d + t];
      consider_farthest(m, 0, m.dist[i], i);
    }
  });
  m.size[0] = Nx;
  m.end = Nx;
  for (int j = 1; j < K; ++j) {
    if (checks.interrupted(static_cast<long long>(j) * d)) return false;
    interrupt::Item item(checks);
    const int c = farthest_point(m, j);
    b.centre_index[j] = c;
    const int sweeps = clusters_to_sweep<V>(m, x, d, K, j, c);
    long long movable = 0;
    for (int i = 0; i < sweeps; ++i) movable += m.size[m.swept[i]];
    if (static_cast<long long>(m.capacity) - m.end < movable) compact(m, d, j, item);
    // Members half moved are left as they are: the call ends.
    if (checks.stopped()) return false;
    open_cluster(m, x, d, K, j, c);
    for (int i = 0; i < sweeps && !checks.stopped(); ++i) sweep<V>(m, x, d, m.swept[i], j, c, item);
  }
  if (checks.stopped()) return false;
  for (int j = 0; j < K; ++j)
    for (int slot = m.start[j]; slot < m.start[j] + m.size[j]; ++slot)
      b.cluster_of[m.index[slot]] = j;
  return true;
}

}  // namespace gauss

#endif
