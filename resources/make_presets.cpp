// Writes the bundled preset files: for every row of the built-in preset catalogue that names
// a file, "<output folder>/<file name>.xmp" holding that row's method with the settings of
// factory_preset_settings.h, through the engine's XMP settings writer. Fails when a row has
// no settings, when the settings are of another method, or when a table entry is left over.
// Usage: vt_make_presets <output folder>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/shell/FactoryPresetTable.h"
#include "files/xmp_writer.h"
#include "resources/factory_preset_settings.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vt_make_presets <output folder>\n");
    return 1;
  }
  std::size_t written = 0;
  for (const vt::app::FactoryPresetRow& row : vt::app::kFactoryPresetTable) {
    if (!row.fileName) continue;
    const vt::resources::PresetSettings* p = vt::resources::preset_settings_for(row.fileName);
    if (!p || p->method != row.method) {
      std::fprintf(stderr, "vt_make_presets: no settings of method %d for %s\n", row.method, row.fileName);
      return 1;
    }
    const vt::MethodSettings s = vt::resources::composed_settings(*p);
    const std::string path = std::string(argv[1]) + "/" + row.fileName + "." + vt::app::kPresetExtension;
    if (vt::write_xmp(path.c_str(), row.method, &s) != 1) {
      std::fprintf(stderr, "vt_make_presets: cannot write %s\n", path.c_str());
      return 1;
    }
    ++written;
  }
  if (written != vt::resources::kFactoryPresetSettings.size()) {
    std::fprintf(stderr, "vt_make_presets: %zu settings in the table, %zu files in the catalogue\n",
                 vt::resources::kFactoryPresetSettings.size(), written);
    return 1;
  }
  return 0;
}
