// The TIFF files the system writes: 8/16-bit, 32-bit float and 16-bit half-float images in one
// uncompressed little-endian strip with their photo metadata, the float and half-float pixels
// of an RgbeImage, and the in-place replacement of the ICC profile of a float TIFF.
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/image_records.h"
#include "files/metadata.h"
#include "foundation/method_settings.h"

namespace vt {

// Writes `pixels` as described by `spec` (width, height, input samples 1..4, bit code 8, 16,
// 32 or kFormatHalfOut, resolution, ICC length, 16-to-8 flag, orientation) to `path`, through
// a temporary file that replaces the target only when complete. rowStride: bytes between input rows (for
// the 16-to-8 flag, 16-bit samples). The ICC profile, EXIF/GPS directories, IPTC data and an
// XMP packet (the caller's, or a settings packet for `method` > 0) are embedded.
// Entries are in ascending tag order and every value starts at an even offset. Sides of 65,536
// or more are written as LONG. Returns the height, or -1 (also: cannot create the file, no
// memory, or the file would exceed 4 GiB), -2 (header), -3 (pixel row), -12
// (directory block or the final replacement).
int buf2tif(const void* pixels, const ImageWriteSpec* spec, int rowStride, const std::uint8_t* profile,
            const MetadataBuf* meta, const GpsInfo* gps, int iptcLength, const std::uint8_t* iptc, int method,
            const MethodSettings* settings, int xmpLength, const char* xmp, const char* path);

// The file buf2tif writes from the output of rgbe2fp(normalise, half) of the RgbeImage
// `image` (spec: 3 samples, bit code 32 or kFormatHalfOut, no 16-to-8 flag), converted a
// band of rows at a time instead of into a copy of the whole image. Returns as buf2tif.
int rgbe2tif(const std::uint8_t* image, int normalise, const ImageWriteSpec* spec, const std::uint8_t* profile,
             const MetadataBuf* meta, const GpsInfo* gps, int iptcLength, const std::uint8_t* iptc, int method,
             const MethodSettings* settings, int xmpLength, const char* xmp, const char* path);

// In a little-endian TIFF open for reading at its start: the file position of the entry of
// `tag`, with its count and value (the first SHORT for SHORT with count < 3, else the 32-bit
// value or offset). -1 tag absent, -2 not a little-endian TIFF or an empty directory, -3 a
// seek fails. At most 64 directories are walked and a repeated directory offset ends the walk.
int get_tif_tag(std::FILE* file, int tag, std::uint32_t* count, std::uint32_t* value);

// Replaces the ICC profile of the TIFF at `path`: the profile is appended at an even offset
// first, then the entry's count and offset are rewritten. Returns the profile length, 0 when
// the file has no ICC entry (unchanged), -1 (cannot open, entry mismatch), -2 (seek/write).
int update_tif_profile(int profileLength, const std::uint8_t* profile, const char* path);

}  // namespace vt
