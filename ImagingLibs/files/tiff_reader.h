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

// The entries getTiffInfo fills besides width, height and ICC length.
enum TiffInfoEntry : int {
  kTiffInfoBits = 2,          // bits per sample
  kTiffInfoSpp = 3,           // samples per pixel
  kTiffInfoResolution = 4,    // x resolution
  kTiffInfoStripOffset = 5,
  kTiffInfoRowsPerStrip = 7,
  kTiffInfoStripBytes = 8,    // strip byte count
  kTiffInfoPlanar = 9,        // planar configuration
  kTiffInfoOrientation = 10,
  kTiffInfoCompression = 11,
  kTiffInfoSampleFormat = 12,
};

// Byte order of a TIFF file as getTiffInfo reports it.
enum TiffByteOrder : int { kTiffBigEndian = 1, kTiffLittleEndian = 2 };

// Fills info (handed in cleared; see TiffInfoEntry); the first directory holding a tag wins.
// Returns the TiffByteOrder, -1 cannot open, -2 not "II"/"MM", -3 version not 42. An ICC
// profile that passes the end of the file is left out (a line on the standard error).
int getTiffInfo(const char* path, ImageFileInfo* info);

// Copies the first ICC profile (tag 34675) into buffer (capacity bytes). Returns its length,
// 0 (none, or not a TIFF), -1 (cannot open), -2 (larger than capacity; nothing copied),
// -3 (version not 42).
int tif_profile(const char* path, std::uint8_t* buffer, int capacity);

// Reads the float pixels of the file info describes (width, height, samples 1-4, entry 5 the
// pixel offset) into image (4 × width × height bytes) and gives the luminance minimum,
// maximum and mean × 256. Negative and NaN samples count as 0, infinite and huge ones as
// the largest encodable value. Returns 1, -1, -2 (compressed,
// planar, several strips, unsupported samples or byte order, samples that are not IEEE
// floats: entry 12 other than 3), -3 (the file ends early). The samples are taken as grey
// (1, 2) or RGB (3, 4) whatever the photometric interpretation: callers read only files whose
// colour model and extra samples say so.
int fp2rgbe(const char* path, const ImageFileInfo* info, float* min, float* max, float* mean, std::uint8_t* image);

// Reads four bytes as an IEEE single-precision number; byteOrder kTiffLittleEndian, otherwise
// big-endian. 0 at end of file.
float readfloat(int byteOrder, std::FILE* file);

// Sets *gamma from the profile's first tone-response curve of one entry (8.8 fixed point),
// 2.2 for other curves or none. Returns -1 (gamma untouched) when the size field differs
// from length, else the search position reached.
int trc_from_profile(const std::uint8_t* profile, int length, float* gamma);

}  // namespace vt
