// Farthest-point (k-center) clustering of velmark's source points: the
// first centre is the point with index 1, each further centre the point
// farthest from all centres chosen so far, every point belongs to the
// centre nearest to it (the earlier one on a tie), and each cluster is
// replaced by the mean of its points. The plain pass compares every point
// with every new centre; clusters.h gives the same clusters for less.
#ifndef GAUSSMEX_GAUSS_KCENTER_H
#define GAUSSMEX_GAUSS_KCENTER_H

#include "../cpu/simd.h"
#include "../host/interrupt.h"
#include "clusters.h"
#include "model.h"

namespace gauss {

// Squared distance between two points of d coordinates.
inline double ddist(const double *a, const double *b, int d) {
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
inline int idmax(const double *values, int n) {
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
                                  int *cluster_of, double *dist_to_centre,
                                  interrupt::Item &item) {
  constexpr int W = simd::lanes<V>;
  const double *centre = x + c * d;
  V best = V{} - 1.0;
  V best_index = V{};
  const int whole = Nx / W * W;  // the points of whole vectors
  item.in_pieces(whole, d, [&](int first, int end) {
    V point_index = V{};  // the index of each lane's point
    for (int l = 0; l < W; ++l) point_index[l] = first + l;
    for (int k = first; k < end; k += W, point_index = point_index + static_cast<double>(W)) {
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
  });
  double maximum;
  int index = first_largest(best, best_index, maximum);
  for (int k = whole; k < Nx; ++k) {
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

// The plain pass's centres 1 .. K - 1 and the cluster of every point, from
// the distances to the first centre in b.dist_to_centre. Each new centre is
// an item of its points times coordinates for the interrupt checks; false
// when one found an interrupt.
template <class V>
GAUSSMEX_INLINE bool farthest_centres(const Model &b) {
  const long long steps = static_cast<long long>(b.Nx) * b.d;
  for (int i = 0; i < b.Nx; ++i) b.cluster_of[i] = 0;
  int next = idmax(b.dist_to_centre, b.Nx);
  for (int j = 1; j < b.K; ++j) {
    if (b.checks->interrupted(steps)) return false;
    interrupt::Item item(*b.checks);
    b.centre_index[j] = next;
    next = nearer_points<V>(b.x, b.d, b.Nx, next, j, b.cluster_of, b.dist_to_centre, item);
  }
  return !b.checks->stopped();
}

// xc: the mean of each cluster's points, one reciprocal per cluster
// multiplied into each coordinate; a cluster left without points (K above
// the number of distinct points) gets NaN coordinates. False when an
// interrupt stopped it.
inline bool cluster_means(const Model &b) {
  const double *x = b.x;
  const int d = b.d, K = b.K;
  double *xc = b.xc;
  for (int j = 0; j < K; ++j) b.cluster_size[j] = 0;
  for (int t = 0; t < d * K; ++t) xc[t] = 0.0;
  if (b.checks->interrupted(static_cast<long long>(b.Nx) * d)) return false;
  interrupt::Item item(*b.checks);
  item.in_pieces(b.Nx, d, [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      const int c = b.cluster_of[i];
      b.cluster_size[c] = b.cluster_size[c] + 1;
      for (int j = 0; j < d; ++j) xc[c * d + j] = xc[c * d + j] + x[i * d + j];
    }
  });
  for (int j = 0; j < K; ++j) {
    const double r = 1.0 / static_cast<double>(b.cluster_size[j]);
    for (int k = 0; k < d; ++k) xc[j * d + k] = xc[j * d + k] * r;
  }
  return !b.checks->stopped();
}

// The centres, the cluster of every point and the means in xc, by clusters
// where b.members is given, else by the plain pass; false when an interrupt
// stopped it.
template <class V>
GAUSSMEX_INLINE bool Kcenter(const Model &b) {
  const int first = 1;
  b.centre_index[0] = first;
  double *dist = b.members != nullptr ? b.members->dist : b.dist_to_centre;
  if (b.checks->interrupted(static_cast<long long>(b.Nx) * b.d)) return false;
  interrupt::Item item(*b.checks);
  item.in_pieces(b.Nx, b.d, [&](int from, int end) {
    for (int i = from; i < end; ++i)
      dist[i] = i == first ? 0.0 : ddist(b.x + static_cast<size_t>(i) * b.d, b.x + first * b.d, b.d);
  });
  if (b.checks->stopped()) return false;
  const bool chosen = b.members != nullptr ? centres_by_clusters<V>(b) : farthest_centres<V>(b);
  return chosen && cluster_means(b);
}

}  // namespace gauss

#endif
