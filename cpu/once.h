// Facts a module finds once per process (the point where exp becomes zero,
// whether our exp in lanes is the platform's): kept in a slot that reads 0
// until the fact is found, so a fact must never be 0. Relaxed atomics, so
// that calls from several threads read a whole value; two first calls at
// once both find it, alike.
#ifndef GAUSSMEX_CPU_ONCE_H
#define GAUSSMEX_CPU_ONCE_H

namespace runtime {

// The fact kept in slot, found by find() and kept if not yet there.
template <class T, class Find>
inline T once_per_process(T &slot, Find find) {
  T fact = __atomic_load_n(&slot, __ATOMIC_RELAXED);
  if (fact == 0) {
    fact = find();
    __atomic_store_n(&slot, fact, __ATOMIC_RELAXED);
  }
  return fact;
}

// Whether slot holds its fact yet.
template <class T>
inline bool found(const T &slot) {
  return __atomic_load_n(&slot, __ATOMIC_RELAXED) != 0;
}

}  // namespace runtime

#endif
