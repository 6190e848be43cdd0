// Reading TIFF files: the summary of a file's first-found tags, its ICC profile, the pixels
// of an uncompressed 32-bit float file as an RgbeImage, and the gamma of an ICC profile.
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/image_records.h"

namespace vt {

// Directories walked at most per file; a chain that loops also ends at the first offset seen
// before.
constexpr int kTiffMaxDirectories = 64;

// Fills info (handed in cleared): 0 width, 1 height, 2 bits per sample, 3 samples per pixel,
// 4 x resolution, 5 strip offset, 6 ICC length, 7 rows per strip, 8 strip byte count,
// 9 planar configuration, 10 orientation, 11 compression, 12 sample format; the first
// directory holding a tag wins. Returns 2 little-endian, 1 big-endian, -1 cannot open,
// -2 not "II"/"MM", -3 version not 42.
int getTiffInfo(const char* path, ImageFileInfo* info);

// Copies the first ICC profile (tag 34675) into buffer (capacity bytes). Returns its length,
// 0 (none, or not a TIFF), -1 (cannot open), -2 (larger than capacity; nothing copied),
// -3 (version not 42).
int tif_profile(const char* path, std::uint8_t* buffer, int capacity);

// Reads the float pixels of the file info describes (width, height, samples 1-4, entry 5 the
// pixel offset) into image (4 × width × height bytes) and gives the luminance minimum,
// maximum and mean × 256. Negative and NaN samples count as 0, infinite and huge ones as
// the largest encodable value. Returns 1, -1 (cannot open, bad argument), -2 (compressed,
// planar, several strips, unsupported samples or byte order), -3 (the file ends early).
int fp2rgbe(const char* path, const ImageFileInfo* info, float* min, float* max, float* mean, std::uint8_t* image);

// Reads four bytes as an IEEE single-precision number; byteOrder 2 little-endian (as
// getTiffInfo returns it), otherwise big-endian. 0 at end of file.
float readfloat(int byteOrder, std::FILE* file);

// Sets *gamma from the profile's first tone-response curve of one entry (8.8 fixed point),
// 2.2 for other curves or none. Returns -1 (gamma untouched) when the size field differs
// from length, else the search position reached.
int trc_from_profile(const std::uint8_t* profile, int length, float* gamma);

}  // namespace vt
