// The run's last stage: the merged image written to the output path, never over an existing
// file, as Radiance (output depth 8), half-float TIFF (16) or 32-bit float TIFF (any other
// depth), with the photos' metadata and, in a TIFF, the linear profile of their colour space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessaline/options.h"
#include "tessaline/source_metadata.h"
#include "tessaline/stack_merge.h"

namespace vt::tessaline {

// The output depths that do not give a 32-bit float TIFF.
inline constexpr int kDepthRadiance = 8;
inline constexpr int kDepthHalfFloat = 16;

// Writes the image to the first free name of the output: the output path, else the path with
// "_1", "_2", ... before its extension. The file is written under a private name beside the
// output and takes its name only when complete, with an exclusive create, so runs started at
// once each get a name of their own; a name other than the output path is said on standard
// error. SIGTERM, SIGINT, SIGHUP or SIGQUIT during the write remove the private folder before
// the process ends. Returns the writer's result (0 or more), or kExitNotWritten (nothing left
// under the output's names). The linear profiles are read from `profileFolder`.
int saveMergedHDR(const MergedImage& image, const SourceMetadata* metadata, const AutomationDico& output,
                  const std::string& profileFolder);

// The linear profile file of a colour-space code (kIccNameSRGB, kIccNameAdobeRGB,
// kIccNameProPhotoRGB) in `folder`: "sRGBLinear.icc", "AdobeRGBLinear.icc",
// "ProPhotoRGBLinear.icc". False when the code names none, or the file is missing, holds 100
// bytes or less, or cannot be read whole.
bool read_linear_profile(const std::string& folder, int code, std::vector<std::uint8_t>* out);

namespace hooks {
// Called with the private folder once the result is written there, before it takes its name
// (tests send a signal from it); none when empty.
void set_before_naming(void (*hook)(const std::string& folder));
}  // namespace hooks

}  // namespace vt::tessaline
