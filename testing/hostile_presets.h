// Preset values that no setting control can show (huge, infinite, not a number, just beyond a
// limit) with what reading them as a preset must give, and a small render of a method's
// settings through the method dispatcher. Header only: the test that includes it links the
// dispatcher.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "dispatch/hdr_process.h"
#include "foundation/method_settings.h"

namespace vt::testing {

struct HostilePresetValue {
  const char* name;  // also the preset's file name
  int method;
  int slot;
  float written;
  float expected;  // NaN: the method's default
};

inline const std::vector<HostilePresetValue>& hostilePresetValues() {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  static const std::vector<HostilePresetValue> cases = {
      {"lumHuge", 1, 0, 1e30f, 10},           {"lumHugeNegative", 1, 0, -1e30f, -10},
      {"lumNaN", 1, 0, nan, nan},             {"lumInf", 1, 0, inf, 10},
      {"lumNegInf", 1, 0, -inf, -10},         {"lumJustAbove", 1, 0, 10.5f, 10},
      {"lumJustBelow", 1, 0, -10.5f, -10},    {"lumValid", 1, 0, -3.5f, -3.5f},
      {"strengthJustAbove", 1, 1, 100.5f, 100}, {"hlSmoothingNegHuge", 1, 9, -1e30f, 0},
      {"brightnessNaN", 2, 0, nan, nan},      {"compressionHuge", 2, 1, 1e30f, 10},
      {"whiteClipInf", 2, 3, inf, 10},        {"contrastValid", 2, 2, 4.5f, 4.5f},
      {"tm3StrengthNegHuge", 3, 0, -1e30f, 0}, {"tm3ToneHuge", 3, 1, 1e30f, 10},
      {"accentuationNegInf", 10, 0, -inf, -10}, {"accentuationNaN", 10, 1, nan, nan},
      {"radiusJustBelow", 11, 2, 9.5f, 10},   {"depthValid", 15, 0, 2.5f, 2.5f},
      {"localContrastNaN", 15, 8, nan, nan},
  };
  return cases;
}

// The preset's settings as written: the method's defaults with the case's slot set.
inline vt::MethodSettings hostilePresetSettings(const HostilePresetValue& c) {
  vt::MethodSettings s{};
  vt::tmparam_default(c.method, vt::kKindRgbe, &s);
  s[c.slot] = c.written;
  return s;
}

// What the slot must hold once read as a preset.
inline float expectedPresetValue(const HostilePresetValue& c) {
  if (!std::isnan(c.expected)) return c.expected;
  vt::MethodSettings d{};
  vt::tmparam_default(c.method, vt::kKindRgbe, &d);
  return d[c.slot];
}

// Renders method 1 or 2 with `s` over a small 8-bit photo; the dispatcher's result.
inline int renderSmallPhoto(int method, vt::MethodSettings s) {
  const int w = 24, h = 16;
  std::vector<std::uint8_t> photo(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<std::uint8_t>((i * 7) % 256);
  std::vector<std::uint8_t> work(photo.size() * 4, 0), out(photo.size() * 2, 0);
  float stats[10] = {};
  return vt::hdr_process(2, 1, w, h, 3, w * 3, 8, 8, method, s.v, stats, work.data(), nullptr, nullptr, photo.data(),
                         out.data());
}

}  // namespace vt::testing
