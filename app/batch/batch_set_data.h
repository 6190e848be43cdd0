// What the imaging steps of a bracketed batch run hand to one another for one set: the loaded
// stack with the set's metadata (loading), the merged HDR file and the processes' results
// (applying), and the written files (saving). One object per set, owned by the run's steps.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/batch/pixel_buffer.h"
#include "app/merge/MergeToHDR.h"
#include "files/metadata.h"

namespace vt::app::batch {

struct BatchSetData {
  // The stack: `count` photos of width × height × spp samples of bps bits (8 or 16), after
  // noise reduction and alignment (width and height become the aligned size when cropped).
  vt::app::LoadedStack stack;

  // Metadata of the set.
  std::vector<vt::MetadataBuf> deltaT;  // photos with an exposure time, in file order
  vt::MetadataBuf exifSaved{};          // the median photo's record
  vt::GpsInfo gps{};                    // the first photo's GPS record
  QString medianImagePath;
  QString nomfic0;                      // first photo's name without extension
  std::vector<std::uint8_t> icc;        // embedded in the results; empty: none
  std::vector<std::uint8_t> iptc;       // with the keyword added; empty: none
  int resolution = 0;                   // dpi from the first photo's header
  int orientation = 1;                  // orientation to write
  int type = 0;                         // ImageFileType of the first photo
  bool evFromExif = true;
  float evStep = 0.f;                   // forced exposure-value step, 0 when none
  float rawColorScalingNoHL = 0.f;      // 1 after a raw set was loaded, until the raw curve ran

  // Merging.
  QString hdrPath;                      // the set's HDR file, once written
  QString hdrNotWritten;                // the set's HDR file when it was not written, and why
  QString hdrNotWrittenWhy;
  int hdrExtension = 0;                 // 0 Radiance, 1 OpenEXR (kind of the file at hdrPath)
  std::optional<vt::app::GhostingMaskInfo> ghostingMaskInfo;
};

// One process's image. It carries its own depth: a run from disk yields 16-bit samples
// whatever depth the set's results are saved at, and saving reduces it when asked.
struct BatchResultImage {
  int width = 0;
  int height = 0;
  int spp = 3;
  int depth = 8;  // bits per sample of `pixels`, 8 or 16
  PixelBuffer pixels;
};

}  // namespace vt::app::batch
