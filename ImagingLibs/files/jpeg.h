// JPEG files over libjpeg: writing 8-bit results with EXIF, IPTC, settings XMP and ICC
// markers, reading a file's header summary and ICC profile, and decoding a JPEG in memory
// (an embedded thumbnail). Each call keeps its own error state and source, so calls may
// run on several threads at once.
#pragma once

#include <cstdint>

#include "files/image_records.h"
#include "files/metadata.h"
#include "foundation/method_settings.h"

namespace vt {

// ICC profile bytes carried by one APP2 marker.
constexpr int kJpegIccChunk = 65519;

// Writes height rows of pixels (rowStride samples each; 8-bit, or 16-bit with kSpecFrom16 = 1 of
// which the high byte is written) as a baseline JPEG with the APP1 EXIF, APP13 IPTC, APP1 XMP
// (method > 0 or a lens text) and APP2 ICC markers. Returns the height, -1 (also: cannot
// create the file), -3 (library error), -4 (for the 16-to-8 row).
int VTwritejpg(const char* path, int quality, const ImageWriteSpec* spec, int rowStride, const std::uint8_t* icc,
               const MetadataBuf* meta, const GpsInfo* gps, int iptcLength, const std::uint8_t* iptc, int method,
               const MethodSettings* settings, const void* pixels);

// The entries infojpg fills besides width, height and ICC length.
enum JpegInfoEntry : int {
  kJpegInfoComponents = 2,
  kJpegInfoBits = 3,  // always 8
  kJpegInfoDensityX = 4,
  kJpegInfoDensityY = 5,
};

// Fills entries 0-5 (see JpegInfoEntry) and, with a complete ICC profile, the ICC length.
// Returns 8, -1 (cannot open), -3 (library error).
int infojpg(const char* path, ImageFileInfo* info);

// Copies the reassembled ICC profile into buffer (capacity bytes). Returns its length, 0 (no
// complete, consistent profile), -1 (cannot open), -2 (the profile is larger than capacity;
// nothing copied), -3 (library error).
int jpg_profile(const char* path, std::uint8_t* buffer, int capacity);

// Decodes JPEG data held in memory. mode 1: stores the output width, height and component
// count and returns the height. Other modes: decodes every row into out (rows packed) and
// returns the bytes stored. -1, -3 (library error, also for data that end too early), -4.
int vtread_jpg_thumbnail(const std::uint8_t* data, int length, int mode, int* width, int* height, int* components,
                         std::uint8_t* out);

}  // namespace vt
