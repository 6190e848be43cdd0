// Photoshop files (PSD version 1, PSB version 2): header and resources, ICC profile, and the
// composite image as interleaved 8/16-bit RGB or, for 32-bit documents, an RgbeImage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "files/image_records.h"

namespace vt {

// Largest side accepted: Photoshop's own limits for PSD and PSB files.
constexpr std::int64_t kPsdMaxSide = 30000;
constexpr std::int64_t kPsbMaxSide = 300000;

// Big-endian numbers: the next 2, 4 or 8 bytes (end of file is not reported).
std::int16_t fget2m(std::FILE* file);
std::int32_t fget4m(std::FILE* file);
std::int64_t fget8m(std::FILE* file);

// The entries getPsdInfo fills besides width, height and ICC length.
enum PsdInfoEntry : int {
  kPsdInfoDepth = 2,
  kPsdInfoChannels = 3,
  kPsdInfoResolutionX = 4,
  kPsdInfoResolutionY = 5,
  kPsdInfoLayerSection = 7,  // position of the layer section
  kPsdInfoExifPosition = 8,
};

// Fills info (zero-filled by the caller; see PsdInfoEntry). Returns the layer-section
// position, -1 (cannot open or read, sizes out of range), -2 (not "8BPS"), -3 (fewer than 3
// channels, not RGB), -4 (truncated or damaged: the file ends inside its header, its
// colour-mode data or its image resources; a line on the standard error names the file and
// the reason). An ICC profile resource that passes the end of the file is left out (ICC
// length 0, a line on the standard error).
int getPsdInfo(const char* path, ImageFileInfo* info);

// Copies the ICC profile (resource 1039) into buffer (capacity bytes). Returns its length,
// 0 (none), -1 (also for a file getPsdInfo finds truncated), -2, -3 as getPsdInfo, -4 (larger
// than capacity; nothing copied).
int psd_profile(const char* path, std::uint8_t* buffer, int capacity);

// Decodes the composite image described by info (from getPsdInfo; PSB is recognised by the
// file's version, entry 10 is not needed). orderFlag > 0: RGB order, else BGR (8/16-bit).
// rowLength in samples (0: packed rows of 3 × width). Output: 8-bit bytes, native 16-bit
// samples, or an RgbeImage for 32-bit files. Returns the height, -1 (bad depth or size, open,
// seek, a layer section or raw planes that pass the end of the file, empty PackBits data), -2
// (compressed 32-bit data or a compression other than raw and PackBits), -3 (PackBits data
// that cannot be read, row byte counts that add up to more than the rest of the file, a row
// that does not decode to exactly its width from exactly its count), -4. Truncated or damaged
// files are refused before any pixel is written, with a line on the standard error naming the
// file and the reason. The image data end where their planes or row byte counts say: bytes
// after them are not read.
int load_psd(int orderFlag, const char* path, const ImageFileInfo* info, int rowLength, void* output);

}  // namespace vt
