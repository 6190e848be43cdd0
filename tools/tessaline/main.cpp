// Tessaline: merges the photos exported by the Lightroom plug-in into one 32-bit HDR file.
#include "foundation/variant.h"
#include "tessaline/command_line.h"

int main(int argc, char** argv) {
  vt::set_deliverable(vt::Deliverable::Tessaline);
  return vt::tessaline::tessaline_main(argc, argv);
}
