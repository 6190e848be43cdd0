// The catalogue of the 34 built-in presets: name, processing method, the base name of the
// preset's XMP file among the bundled resources (none for the five rows that stand for their
// method's default settings) and the categories, in list order. Plain data without Qt, so
// that the program that writes the bundled preset files at build time reads the same table.
#pragma once

#include <array>
#include <cstddef>

namespace vt::app {

struct FactoryPresetRow {
  const char* name;      // English name (the key of its translation)
  int method;            // ProcessingMethod
  const char* fileName;  // base name of "<resources>/presets/<fileName>.xmp"; null: method defaults
  std::array<const char*, 4> categories;  // English category names; unused entries null
};

inline constexpr std::size_t kFactoryPresetCount = 34;

inline constexpr std::array<FactoryPresetRow, kFactoryPresetCount> kFactoryPresetTable = {{
    {"Default", 1, nullptr, {"Short List", "Realistic", "Ruridez Uvozozor"}},
    {"Balanced", 3, nullptr, {"Short List", "Realistic", "Zevadizu Zuruvavuz"}},
    {"Photographic", 2, nullptr, {"Short List", "Realistic", "Vada Vororizara"}},
    {"Natural", 10, nullptr, {"Short List", "Realistic", "Fusion"}},
    {"Painterly", 1, "Painterly", {"Short List", "Artistic", "Ruridez Uvozozor"}},
    {"Painterly 2", 1, "Painterly2", {"Artistic", "Ruridez Uvozozor"}},
    {"Painterly 3", 1, "Painterly3", {"Artistic", "Ruridez Uvozozor"}},
    {"Painterly 4", 1, "Painterly4", {"Artistic", "Ruridez Uvozozor"}},
    {"Painterly 5", 10, "Painterly5", {"Artistic", "Fusion"}},
    {"Vibrant", 3, "Vibrant", {"Short List", "Artistic", "Zevadizu Zuruvavuz"}},
    {"Enhanced", 1, "Enhanced", {"Short List", "Realistic", "Ruridez Uvozozor"}},
    {"Enhanced 2", 3, "Enhanced2", {"Realistic", "Zevadizu Zuruvavuz"}},
    {"Interior", 15, nullptr, {"Short List", "Realistic", "Fusion"}},
    {"Interior 2", 15, "Interior2", {"Realistic", "Fusion"}},
    {"Deep", 2, "VadaDeep", {"Short List", "Realistic", "Vada Vororizara"}},
    {"Surreal", 1, "Surreal", {"Short List", "Artistic", "Ruridez Uvozozor"}},
    {"Surreal 2", 10, "Surreal2", {"Artistic", "Fusion"}},
    {"Grunge", 1, "Grunge", {"Short List", "Artistic", "Ruridez Uvozozor"}},
    {"Grunge 2", 1, "Grunge2", {"Artistic", "Ruridez Uvozozor"}},
    {"Creative", 1, "Creative", {"Short List", "Artistic", "Ruridez Uvozozor"}},
    {"Creative 2", 1, "Creative2", {"Artistic", "Ruridez Uvozozor"}},
    {"Creative 3", 1, "Creative3", {"Artistic", "Ruridez Uvozozor"}},
    {"Soft", 3, "Soft", {"Short List", "Realistic", "Zevadizu Zuruvavuz"}},
    {"Soft 2", 1, "Soft2", {"Realistic", "Ruridez Uvozozor"}},
    {"Soft 3", 1, "Soft3", {"Realistic", "Ruridez Uvozozor"}},
    {"Soft 4", 10, "Soft4", {"Realistic", "Fusion"}},
    {"Smooth", 1, "Smooth", {"Short List", "Realistic", "Ruridez Uvozozor"}},
    {"Smooth 2", 1, "Smooth2", {"Realistic", "Ruridez Uvozozor"}},
    {"Monochrome", 1, "DefaultBW", {"Short List", "Black & White", "Realistic", "Ruridez Uvozozor"}},
    {"Monochrome 2", 1, "BW2", {"Black & White", "Artistic", "Ruridez Uvozozor"}},
    {"Monochrome 3", 3, "BW3", {"Black & White", "Artistic", "Zevadizu Zuruvavuz"}},
    {"B&W Photographic", 2, "PhotographicBW", {"Black & White", "Realistic", "Vada Vororizara"}},
    {"B&W Artistic", 1, "ArtisticBW", {"Black & White", "Artistic", "Ruridez Uvozozor"}},
    {"B&W Natural", 10, "FusionBW", {"Black & White", "Realistic", "Fusion"}},
}};

// The folder of the preset files inside the resources folder, and their extension.
inline constexpr char kFactoryPresetFolder[] = "presets";
inline constexpr char kPresetExtension[] = "xmp";

}  // namespace vt::app
