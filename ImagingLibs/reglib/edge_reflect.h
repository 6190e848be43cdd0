// Where the alignments find the pixels that a moved photo no longer covers when the stack is
// kept at full size.
#pragma once

namespace vt {

// A source position outside 0 … n − 1 reflected back into it across the edge it crossed, the
// edge pixel itself not repeated (−1 goes to 1, n to n − 2); a position further out than the
// image is long goes to that edge. The alignments fill uncovered pixels this way rather than
// with white, which the merge would weigh as clipped.
template <class T>
inline T reflect_into(T v, int n) {
  const T last = static_cast<T>(n - 1);
  if (v < T(0)) v = -v;
  if (v > last) v = T(2) * last - v;
  return v < T(0) ? T(0) : (v > last ? last : v);
}

}  // namespace vt
