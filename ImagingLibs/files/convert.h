// Small conversions shared by the metadata readers and writers of this folder: rationals
// from measured values, saturating float-to-int conversion, and a bounded integer scanner
// (the printf-family "%d" has no defined result on overflow).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vt::files_detail {

// The integer part of v, saturated to the int32 range (NaN gives 0).
inline std::int32_t saturate_int(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Rational of a measured value with the two-branch rule: v >= 1 gives (v × scale, scale),
// 0 < v < 1 gives (scale, (1 / v) × scale), products truncated and saturated at INT32_MAX.
// Anything else (0, negative, NaN) leaves both words and returns false.
inline bool rational_from_value(double v, std::int32_t scale, std::int32_t* num, std::int32_t* den) {
  if (v >= 1.0) {
    *num = saturate_int(v * scale);
    *den = scale;
    return true;
  }
  if (v > 0.0) {
    *num = scale;
    *den = saturate_int((1.0 / v) * scale);
    return true;
  }
  return false;
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads an optionally signed decimal integer at p (leading white space skipped), never
// reading at or past end, saturating out-of-range values. Advances p past it on success.
inline bool scan_int(const char*& p, const char* end, int* out) {
  const char* q = p;
  while (q < end && is_space(*q)) ++q;
  bool neg = false;
  if (q < end && (*q == '+' || *q == '-')) neg = (*q++ == '-');
  if (q >= end || *q < '0' || *q > '9') return false;
  std::int64_t v = 0;
  while (q < end && *q >= '0' && *q <= '9') {
    if (v < 4294967296LL) v = v * 10 + (*q - '0');
    ++q;
  }
  if (neg) v = -v;
  if (v > std::numeric_limits<int>::max()) v = std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) v = std::numeric_limits<int>::min();
  *out = static_cast<int>(v);
  p = q;
  return true;
}

}  // namespace vt::files_detail
