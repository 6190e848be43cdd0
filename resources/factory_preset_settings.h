// The settings of the bundled preset files: for each file (by its base name) the slots that
// differ from its method's factory defaults for an HDR image. The generator writes the
// defaults with these changes through the engine's XMP writer; the catalogue's tests read the
// files back and compare. Only slots that the method's XMP form carries are set here (the
// smoothing of method 1 is slot 5 in Light mode, slot 16 = 0, and slot 17 in Slider mode).
// Every value lies inside the range of its control (kPresetSlotRanges).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "foundation/method_settings.h"
#include "resources/setting_slots.h"

namespace vt::resources {

struct SlotValue {
  int slot = -1;  // -1: unused entry
  float value = 0.0f;
};

struct PresetSettings {
  const char* fileName;
  int method;
  std::array<SlotValue, 12> changes;  // the entries after the last change are unused
};

// Method 1 slots: 0 Luminosity, 1 Strength, 2 Saturation, 3 White point, 4 Black point,
// 5 Light-mode smoothing (0 very high .. 4 very low), 6 Microcontrast, 7 Microsmoothing,
// 8 gamma control (50 is gamma 1), 9 / 10 highlights / shadows smoothing, 11 shadows
// clipping, 12 temperature, 13 / 14 saturation of highlights / shadows, 16 smoothing mode,
// 17 Slider-mode smoothing. Method 2: 0 Brightness, 1 Compression, 2 Contrast, 3 / 4 white /
// black clip, 12 temperature, 13 saturation (-10 is grey). Method 3: 0 Strength, 1 Tone
// compression, 2 Lighting effect, 3 / 4 white / black clip, 8 Midtone, 12 temperature,
// 13 saturation (-10 is grey). Method 10: 0 Accentuation, 1 Blending point, 3 saturation
// (-10 is grey), 4 / 5 white / black clip, 6 Midtones, 8 Sharpness. Method 15: 0 Depth,
// 1 Highlights, 2 Shadows, 3 saturation, 8 Local contrast.
inline constexpr std::array<PresetSettings, 29> kFactoryPresetSettings = {{
    // Ruridez Uvozozor
    {"Painterly", 1, {{{1, 100}, {2, 70}, {0, 5}, {6, 5}, {7, 0}, {17, -6}, {3, 0.5f}, {4, 0.5f}}}},
    {"Painterly2", 1, {{{1, 90}, {2, 80}, {0, 8}, {6, 8}, {16, 0}, {5, 0}, {7, 1}}}},
    {"Painterly3", 1, {{{1, 100}, {2, 60}, {0, 10}, {6, 10}, {17, -10}, {8, 40}}}},
    {"Painterly4", 1, {{{1, 85}, {2, 90}, {16, 0}, {5, 1}, {12, 2}, {13, 3}, {6, 4}}}},
    {"Enhanced", 1, {{{1, 80}, {2, 55}, {0, 2}, {6, 2}, {17, 2}, {3, 0.3f}, {4, 0.1f}}}},
    {"Surreal", 1, {{{1, 100}, {2, 75}, {0, 10}, {6, 10}, {7, 0}, {17, -10}, {14, 2}}}},
    {"Grunge", 1, {{{1, 100}, {2, 20}, {0, 6}, {6, 10}, {7, 0}, {17, -8}, {4, 1}, {10, 10}}}},
    {"Grunge2", 1, {{{1, 95}, {2, 10}, {0, 4}, {6, 8}, {7, 0}, {16, 0}, {5, 0}, {4, 2}}}},
    {"Creative", 1, {{{1, 90}, {2, 85}, {0, 3}, {12, -3}, {17, -3}, {13, 2}, {14, 4}}}},
    {"Creative2", 1, {{{1, 75}, {2, 65}, {12, 4}, {8, 45}, {9, 20}, {17, 1}}}},
    {"Creative3", 1, {{{1, 85}, {2, 100}, {0, 5}, {16, 0}, {5, 2}, {12, -5}}}},
    {"Soft2", 1, {{{1, 45}, {2, 40}, {7, 10}, {17, 6}, {9, 30}, {10, 30}}}},
    {"Soft3", 1, {{{1, 35}, {2, 50}, {7, 20}, {17, 8}, {11, 10}}}},
    {"Smooth", 1, {{{1, 60}, {7, 15}, {17, 10}, {9, 50}}}},
    {"Smooth2", 1, {{{1, 50}, {2, 40}, {16, 0}, {5, 4}, {7, 25}, {10, 50}}}},
    {"DefaultBW", 1, {{{2, 0}}}},
    {"BW2", 1, {{{1, 100}, {2, 0}, {0, 5}, {6, 8}, {17, -5}, {4, 1}}}},
    {"ArtisticBW", 1, {{{1, 100}, {2, 0}, {0, 8}, {6, 10}, {7, 0}, {17, -8}, {8, 45}}}},
    // Vada Vororizara
    {"VadaDeep", 2, {{{0, -2}, {1, 6}, {2, 4}, {4, 2}, {13, 2}}}},
    {"PhotographicBW", 2, {{{2, 3}, {4, 1}, {13, -10}}}},
    // Zevadizu Zuruvavuz
    {"Vibrant", 3, {{{0, 80}, {1, 3}, {2, 40}, {13, 5}}}},
    {"Enhanced2", 3, {{{0, 65}, {2, 25}, {13, 2}, {3, 0.8f}}}},
    {"Soft", 3, {{{0, 30}, {1, -2}, {2, 10}, {13, -1}, {8, 2}}}},
    {"BW3", 3, {{{0, 75}, {2, 35}, {13, -10}, {4, 0.5f}}}},
    // Fusion/Natural
    {"Painterly5", 10, {{{0, 8}, {1, 2}, {3, 6}, {8, 8}, {6, 2}}}},
    {"Surreal2", 10, {{{0, 10}, {1, -3}, {3, 8}, {8, 10}, {5, 1}}}},
    {"Soft4", 10, {{{0, -4}, {8, 0.5f}, {6, 3}, {4, 0.2f}}}},
    {"FusionBW", 10, {{{0, 3}, {3, -10}, {8, 3}, {5, 0.5f}}}},
    // Fusion/Real-Estate
    {"Interior2", 15, {{{0, 4}, {1, -3}, {2, 4}, {3, 2}, {8, 3}}}},
}};

// The ranges of the controls that a preset may set, per method and slot: the settings table.
inline constexpr const auto& kPresetSlotRanges = kSettingSlots;

// The settings of the file `fileName`, null when the table has none.
inline const PresetSettings* preset_settings_for(std::string_view fileName) {
  for (const PresetSettings& p : kFactoryPresetSettings)
    if (fileName == p.fileName) return &p;
  return nullptr;
}

// The method's factory defaults for an HDR image with the preset's changes applied: what the
// file holds and what reading it back for its method gives.
inline MethodSettings composed_settings(const PresetSettings& p) {
  MethodSettings s{};
  tmparam_default(p.method, kKindRgbe, &s);
  for (const SlotValue& c : p.changes)
    if (c.slot >= 0 && c.slot < 20) s[c.slot] = c.value;
  return s;
}

}  // namespace vt::resources
