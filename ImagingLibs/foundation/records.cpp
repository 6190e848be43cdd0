/*
 * Converts linear colour to and from shared-exponent bytes, ranks float keys, fills a table of
 * powers of two, resets image descriptions and relays progress. No state is kept between calls.
 * Both encoders take the exponent of the largest channel and scale all three channels by one power
 * of two, which rgbe_decode undoes. The ranking works in scratch buffers and writes the caller's
 * order array last, so an early return leaves that array untouched.
 */
#include "foundation/records.h"

#include <cmath>

#include "foundation/alloc.h"

namespace vt {

bool rgbe_encode(float r, float g, float b, std::uint8_t out[4]) {
  float m = r;
  if (g > m) m = g;
  if (b > m) m = b;
  // Written as a negated comparison so that a NaN maximum also ends up here as black.
  if (!(m > 1e-32f)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return false;
  }
  int e = 0;
  const float f = std::frexp(m, &e);
  // frexp gives m = f × 2^e with f in [0.5, 1), so s is 2^(8 − e) and the largest mantissa lands
  // in 128..255. For m = 1, f = 0.5 and e = 1, hence s = 128 and the exponent byte is 129.
  const float s = f * 256.0f / m;
  out[0] = static_cast<std::uint8_t>(static_cast<std::int64_t>(r * s) & 0xff);
  out[1] = static_cast<std::uint8_t>(static_cast<std::int64_t>(g * s) & 0xff);
  out[2] = static_cast<std::uint8_t>(static_cast<std::int64_t>(b * s) & 0xff);
  out[3] = static_cast<std::uint8_t>((e + 128) & 0xff);
  return true;
}

namespace {
// Lets +Inf through, because the encoder saturates it later.
float sane_channel(float v) {
  if (std::isnan(v) || v < 0.0f) return 0.0f;
  return v;
}
// The range is tested before the cast, since converting an out-of-range float to an integer is
// undefined. The negated test sends NaN to 0.
std::uint8_t clamp_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}
}  // namespace

void rgbe_encode_clamped(float r, float g, float b, std::uint8_t out[4]) {
  r = sane_channel(r);
  g = sane_channel(g);
  b = sane_channel(b);
  float m = r;
  if (g > m) m = g;
  if (b > m) m = b;
  if (!(m > 1e-32f)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  // From 2^127 up, e + 128 would pass 255, and frexp leaves the exponent of an infinity
  // unspecified. Channels are therefore scaled against 2^127 under the fixed exponent 255: beside
  // an infinite red, a green of 2^126 gives 127 and a green of 1 gives 0.
  if (std::isinf(m) || m >= 0x1p127f) {
    // Beyond what the exponent byte can hold: the largest encodable value.
    out[0] = std::isinf(r) || r >= 0x1p127f ? 255 : clamp_byte(r / 0x1p127f * 255.0f);
    out[1] = std::isinf(g) || g >= 0x1p127f ? 255 : clamp_byte(g / 0x1p127f * 255.0f);
    out[2] = std::isinf(b) || b >= 0x1p127f ? 255 : clamp_byte(b / 0x1p127f * 255.0f);
    out[3] = 255;
    return;
  }
  int e = 0;
  const float f = std::frexp(m, &e);
  const float s = f * 256.0f / m;
  out[0] = clamp_byte(r * s);
  out[1] = clamp_byte(g * s);
  out[2] = clamp_byte(b * s);
  const int E = e + 128;
  out[3] = static_cast<std::uint8_t>(E < 0 ? 0 : (E > 255 ? 255 : E));
}

float rgbe_decode(std::uint8_t mantissa, std::uint8_t exponent) {
  if (exponent == 0) return 0.0f;
  // 136 is the exponent bias 128 plus the 8 bits of the mantissa scale: 128 with exponent 129
  // gives 128 × 2^-7 = 1.
  return static_cast<float>(std::ldexp(static_cast<double>(mantissa), exponent - 136));
}

void init_dim_param(DimParam* dp) {
  if (!dp) return;
  for (auto& x : dp->v) x = 0;
  dp->v[kDimSpp] = 3;
  dp->v[kDimBitsIn] = 8;
  dp->v[kDimBitsOut] = 8;
}

int progress(ProgressCallback cb, float fraction) {
  int stop = 0;
  if (cb) cb(&stop, fraction);
  return stop == 0 ? 1 : 0;
}

// With offset −8, table[E] is the factor rgbe_decode applies for exponent E, except that entry 0
// is 2^-136 and not zero, so black needs its own test. An offset above 0 takes the top entries
// past the float range.
int exp_lut(float* table, int offset) {
  for (int i = 0; i < 256; ++i)
    table[i] = static_cast<float>(std::ldexp(1.0, offset + i - 128));
  return 256;
}

// Makes n passes over n keys, so the time grows with the square of n. Null pointers and a failed
// allocation also return 0.
int fClassementCroissant(int n, const float* keys, int* order) {
  if (n < 1 || !keys || !order) return 0;
  auto scratch = try_alloc<float>(static_cast<std::size_t>(n));
  auto sel = try_alloc<int>(static_cast<std::size_t>(n));
  auto before = try_alloc<int>(static_cast<std::size_t>(n));
  auto unused = try_alloc<int>(static_cast<std::size_t>(n));
  if (!scratch || !sel || !before || !unused) return 0;
  for (int i = 0; i < n; ++i) scratch[i] = keys[i];

  // Repeated selection of the largest remaining key. The chosen index starts at 0 and
  // is kept between passes, so a pass in which nothing qualifies repeats the last one.
  int chosen = 0;
  for (int k = 0; k < n; ++k) {
    float best = -1e8f;
    for (int i = 0; i < n; ++i) {
      const double key = scratch[i];
      // The strict comparison picks the lowest index among equal keys, which the final reversal
      // turns into descending index order.
      if (key > -99999999.0 && scratch[i] > best) {
        best = scratch[i];
        chosen = i;
      }
    }
    sel[k] = chosen;
    // −1e8 is below the threshold, so a key already taken cannot qualify again.
    scratch[chosen] = -1e8f;
  }

  // Repair repeated entries with the indices that were never chosen, ascending.
  int repeats = 0;
  // Comparing neighbours is enough: once a pass finds nothing, every later pass repeats the same
  // index, so the repeats form one run at the end.
  for (int k = 1; k < n; ++k)
    if (sel[k] == sel[k - 1]) ++repeats;
  if (repeats > 0) {
    // `before` first marks the chosen indices, then keeps sel as it was before the walk.
    for (int i = 0; i < n; ++i) before[i] = 0;
    for (int k = 0; k < n; ++k) before[sel[k]] = 1;
    int nUnused = 0;
    for (int i = 0; i < n; ++i)
      if (!before[i]) unused[nUnused++] = i;
    // The walk must compare the old values. With sel = {1, 1, 1}, replacing sel[1] by 0 would
    // otherwise hide the repeat at sel[2].
    for (int k = 0; k < n; ++k) before[k] = sel[k];
    int next = 0;
    for (int k = 1; k < n && next < nUnused; ++k)
      if (before[k] == before[k - 1]) sel[k] = unused[next++];
  }

  for (int i = 0; i < n; ++i) order[i] = sel[n - 1 - i];
  return n;
}

// A comparison with NaN is false, so a is returned; swapping the arguments can change the result.
float max(float a, float b) { return b > a ? b : a; }
float min(float a, float b) { return b < a ? b : a; }

}  // namespace vt
