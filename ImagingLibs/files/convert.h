// Small helpers shared by the file readers and writers of this folder: rationals from
// measured values, saturating float-to-int conversion, locale-free number formatting and
// bounded scanning (the printf-family "%d" has no defined result on overflow), quote-tolerant
// text search, a closing file handle, and the line of a refused damaged file.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <cstring>
#include <cstdint>
#include <limits>

#include "foundation/file_handle.h"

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

#include <charconv>
#include <cfloat>
#include <system_error>

namespace vt::files_detail {

// printf("%.*f") without the locale: the decimal separator is always a point, whatever
// locale the host program selected. Returns the number of characters written (no NUL).
inline int format_fixed(double v, int precision, char* buf, int size) {
  auto r = std::to_chars(buf, buf + size, v, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) return 0;
  return static_cast<int>(r.ptr - buf);
}

// Reads a decimal number as scanf("%f") does (leading white space, an optional sign), in
// the C locale whatever the host's locale, never reading at or past end. Values beyond the
// float range become infinities.
inline bool scan_float(const char*& p, const char* end, float* out) {
  const char* q = p;
  while (q < end && is_space(*q)) ++q;
  bool neg = false;
  if (q < end && (*q == '+' || *q == '-')) neg = (*q++ == '-');
  if (q < end && (*q == '+' || *q == '-')) return false;
  double d = 0;
  auto r = std::from_chars(q, end, d, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: decide by the exponent's sign.
    const char* e = q;
    while (e < r.ptr && *e != 'e' && *e != 'E') ++e;
    const bool tiny = e + 1 < r.ptr && e[1] == '-';
    d = tiny ? 0.0 : HUGE_VAL;
  }
  float f;
  if (d > FLT_MAX) f = HUGE_VALF;
  else if (d < -FLT_MAX) f = -HUGE_VALF;
  else f = static_cast<float>(d);
  *out = neg ? -f : f;
  p = r.ptr;
  return true;
}

// Position of the first match of `pattern` in text[from, limit), where '\'' in the pattern
// matches a single or a double quote; -1 when there is none.
inline long find_quoted(const char* text, long from, long limit, const char* pattern) {
  const long n = static_cast<long>(std::strlen(pattern));
  for (long i = from; i + n <= limit; ++i) {
    long k = 0;
    for (; k < n; ++k) {
      const char c = text[i + k];
      if (pattern[k] == '\'' ? (c != '\'' && c != '"') : c != pattern[k]) break;
    }
    if (k == n) return i;
  }
  return -1;
}

// An open C file closed when it goes out of scope.
using File = UniqueFile;

// The line a reader prints when it refuses a file whose sizes or data do not add up to what it
// holds: "<who><path> is truncated or damaged: <reason>" on the standard error.
[[gnu::format(printf, 3, 0)]] inline void vreport_damaged(const char* who, const char* path, const char* reason,
                                                          va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, reason, args);
  std::fprintf(stderr, "%s%s is truncated or damaged: %s\n", who, path, text);
}

[[gnu::format(printf, 3, 4)]] inline void report_damaged(const char* who, const char* path, const char* reason, ...) {
  va_list args;
  va_start(args, reason);
  vreport_damaged(who, path, reason, args);
  va_end(args);
}

}  // namespace vt::files_detail
