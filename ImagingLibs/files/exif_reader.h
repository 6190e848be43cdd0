// Reading the photo metadata of TIFF, JPEG and PSD/PSB files: the EXIF and GPS directories,
// the model, orientation, thumbnail, IPTC and XMP positions; reading IPTC blocks and adding a
// keyword to them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/image_records.h"
#include "files/metadata.h"

namespace vt {

// Byte order of a TIFF structure.
enum ExifByteOrder : int { kExifLittleEndian = 0, kExifBigEndian = 1 };

// The kind of file getExifData reads: the ImageFileType minus 1 (any other value reads TIFF).
enum ExifFileKind : int {
  kExifKindTiff = kFileTypeTiff - 1,
  kExifKindJpeg = kFileTypeJpeg - 1,
  kExifKindPsd = kFileTypePsd - 1,  // also PSB
};

// Fills info from the file at path, read as the ExifFileKind `kind`.
// Returns 1, -1 (unreadable, not a JPEG, bad segment length, too many padding bytes, PSD
// header or resources failing), -2 (no EXIF, bad byte order mark, not a PSD), -3 (not 42,
// PSD not RGB with 3+ channels), -10 (a JPEG marker that does not begin with 0xFF while
// looking for IPTC). The record keeps what was read before a failure.
int getExifData(const char* path, int kind, ExifInfo* info);

// The orientation an Orientation entry (tag 274) gives, read as viewers read it: only an entry
// of the first directory (IFD0, the main image's) of type SHORT with a count of 1 counts; its
// value is the orientation, a value outside 1..8 counting as 1. Returns 0 for an entry that
// does not count (another directory, another type, another count).
int orientation_of_entry(int directory, int type, std::uint32_t count, std::uint32_t value);

// Reads the EXIF sub-directory at the file's current position; returns 1.
int parse_exif_data(std::FILE* file, int count, int byteOrder, long base, ExifInfo* info);
// Reads the GPS sub-directory at the file's current position; returns 1.
int parse_gps_data(std::FILE* file, int count, int byteOrder, long base, ExifInfo* info);
// Scans length bytes of Photoshop image resources from the current position for the IPTC
// block and the thumbnail; returns 1, the thumbnail length when one was found, or -4.
int parse_photoshop_data(std::FILE* file, int length, ExifInfo* info);

// Reads the IPTC block of length bytes at offset into buffer (length + 1 bytes). Returns
// length, 0 (block not inside the file), -1 (unreadable or short read), -2 (not IPTC).
int read_iptc(const char* path, int length, int offset, std::uint8_t* buffer);

// Writes the IPTC block with a Keywords dataset added into output (iptcLength +
// keywordLength + 5 bytes, plus 7 when iptcLength is 0). Returns the insertion offset, -1.
int add_iptc_keyword(int iptcLength, const std::uint8_t* iptc, int keywordLength, const std::uint8_t* keyword,
                     std::uint8_t* output);

}  // namespace vt
