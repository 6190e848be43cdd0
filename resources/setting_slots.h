// The one table of the settings that a photographer sets: for every method and slot that has
// a control, the title shown beside it, the range of its internal value (what the engine and
// the preset files hold) and the range of its slider. The settings windows, the batch editor
// and the plug-in take their slider ranges and row titles from here; the factory presets are
// checked against the same internal ranges. The white and black sliders of methods 1 and 3
// run 0..100 on a power curve over the internal 0..10, method 2's linearly (slider 10 ×
// internal); every other slider holds the internal value itself.
#pragma once

#include <cstddef>

namespace vt::resources {

struct SlotRange {
  int method;
  int slot;
  float min;  // internal value
  float max;
  float sliderMin;  // slider position
  float sliderMax;
  const char* title;  // what the photographer reads beside the control
};

inline constexpr SlotRange kSettingSlots[] = {
    // Ruridez Uvozozor
    {1, 0, -10, 10, -10, 10, "Luminosity"},
    {1, 1, 0, 100, 0, 100, "Strength"},
    {1, 2, 0, 100, 0, 100, "Color Saturation"},
    {1, 3, 0, 10, 0, 100, "White Point"},
    {1, 4, 0, 10, 0, 100, "Black Point"},
    {1, 5, 0, 4, 0, 4, "Lighting Adjustments"},
    {1, 6, -10, 10, -10, 10, "Micro-contrast"},
    {1, 7, 0, 30, 0, 30, "Micro-smoothing"},
    {1, 8, 0, 100, 0, 100, "Gamma"},
    {1, 9, 0, 100, 0, 100, "Highlights Smoothness"},
    {1, 10, 0, 100, 0, 100, "Shadows Smoothness"},
    {1, 11, 0, 100, 0, 100, "Shadows Clipping"},
    {1, 12, -10, 10, -10, 10, "Temperature"},
    {1, 13, -10, 10, -10, 10, "Saturation Highlights"},
    {1, 14, -10, 10, -10, 10, "Saturation Shadows"},
    {1, 15, 0, 1, 0, 1, "360° panorama"},
    {1, 16, 0, 1, 0, 1, "Lighting Effects Mode"},
    {1, 17, -10, 10, -10, 10, "Lighting Effects"},
    // Vada Vororizara
    {2, 0, -10, 10, -10, 10, "Brightness"},
    {2, 1, -10, 10, -10, 10, "Tone Compression"},
    {2, 2, -10, 10, -10, 10, "Contrast"},
    {2, 3, 0, 10, 0, 100, "White Clip"},
    {2, 4, 0, 10, 0, 100, "Black Clip"},
    {2, 12, -10, 10, -10, 10, "Temperature"},
    {2, 13, -10, 10, -10, 10, "Saturation"},
    // Zevadizu Zuruvavuz
    {3, 0, 0, 100, 0, 100, "Strength"},
    {3, 1, -10, 10, -10, 10, "Tone Compression"},
    {3, 2, 0, 100, 0, 100, "Lighting Effect"},
    {3, 3, 0, 10, 0, 100, "White Clip"},
    {3, 4, 0, 10, 0, 100, "Black Clip"},
    {3, 8, -10, 10, -10, 10, "Midtone"},
    {3, 12, -10, 10, -10, 10, "Temperature"},
    {3, 13, -10, 10, -10, 10, "Saturation"},
    {3, 15, 0, 1, 0, 1, "360° panorama"},
    // Fusion/Natural
    {10, 0, -10, 10, -10, 10, "Accentuation"},
    {10, 1, -10, 10, -10, 10, "Blending Point"},
    {10, 3, -10, 10, -10, 10, "Saturation"},
    {10, 4, 0, 10, 0, 10, "White Clip"},
    {10, 5, 0, 10, 0, 10, "Black Clip"},
    {10, 6, -10, 10, -10, 10, "Midtone"},
    {10, 7, 0, 1, 0, 1, "360° panorama"},
    {10, 8, 0, 10, 0, 10, "Local Contrast"},
    // Fusion/Intensive
    {11, 0, -10, 10, -10, 10, "Strength"},
    {11, 1, -10, 10, -10, 10, "Saturation"},
    {11, 2, 10, 200, 10, 200, "Radius"},
    // Fusion/Real-Estate
    {15, 0, -10, 10, -10, 10, "Depth"},
    {15, 1, -10, 10, -10, 10, "Highlights"},
    {15, 2, -10, 10, -10, 10, "Shadows"},
    {15, 3, -10, 10, -10, 10, "Saturation"},
    {15, 7, 0, 1, 0, 1, "360° panorama"},
    {15, 8, 0, 10, 0, 10, "Local Contrast"},
};

// The row of a method's slot; null when the slot has no control.
constexpr const SlotRange* setting_slot(int method, int slot) {
  for (const SlotRange& r : kSettingSlots)
    if (r.method == method && r.slot == slot) return &r;
  return nullptr;
}

}  // namespace vt::resources
