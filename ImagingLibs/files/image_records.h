// The codes and 13-integer records that describe an image file as read and an image to be
// written: the kind of a file by its extension, the colour-space codes, and the entries of
// ImageFileInfo and ImageWriteSpec.
#pragma once

#include <cstdint>

namespace vt {

// ImageFileType: the kind of a source file by its extension. Codes 11 to 23 are one per
// camera-raw family (named here by one extension of the family); a TIFF file that holds camera
// raw data counts as kFileTypeRawTiff. Codes 1 to 99 are photos.
enum ImageFileType : int {
  kFileTypeOther = 0,
  kFileTypeTiff = 1,
  kFileTypeJpeg = 2,
  kFileTypePsd = 3,  // also PSB
  kFileTypeCrw = 11,  // crw, cr2
  kFileTypeNef = 12,  // nef, nrw
  kFileTypeRaf = 13,
  kFileTypeOrf = 14,
  kFileTypePef = 15,
  kFileTypeArw = 16,  // srf, sr2, arw, srw
  kFileTypeRw2 = 17,  // raw, rw2 (and rwl where a table lists it)
  kFileTypeMrw = 18,
  kFileTypeDcr = 19,  // dcr, kdc
  kFileTypeDng = 20,
  kFileTypeMos = 21,
  kFileTypeX3f = 22,
  kFileTypeFff = 23,  // fff, 3fr
  kFileTypeRadiance = 100,
  kFileTypeOpenExr = 101,
  kFileTypeRawFirst = kFileTypeCrw,
  kFileTypeRawLast = kFileTypeFff,
  kFileTypeRawTiff = kFileTypeDcr,
};

// ColorSpaceCode: the colour space of a raw conversion, of the built-in profiles and of the
// ICC_PROFILE line of a Radiance file (kColorSpaceNone: no profile named).
enum ColorSpaceCode : int {
  kColorSpaceNone = -1,
  kColorSpaceSRGB = 0,
  kColorSpaceAdobeRGB = 1,
  kColorSpaceProPhotoRGB = 2,
  kColorSpaceCameraNative = 3,
};

// What get_profile_name finds in an ICC profile's description: one of the three named spaces
// (the code is the length of its name), the description text itself, or none.
enum IccProfileName : int {
  kIccNameNone = -1,
  kIccNameSRGB = 4,        // "sRGB"
  kIccNameAdobeRGB = 9,    // "Adobe RGB"
  kIccNameProPhotoRGB = 12,  // "ProPhoto RGB"
  kIccNameText = 32,       // the first (up to) 32 bytes of the description
};

// Summary of an image file as read (size, bits, samples, resolution, positions, ICC length,
// orientation, compression, sample format); each reader documents its entries.
struct ImageFileInfo {
  std::int32_t v[13];
  std::int32_t& operator[](int i) { return v[i]; }
  std::int32_t operator[](int i) const { return v[i]; }
};
static_assert(sizeof(ImageFileInfo) == 52, "ImageFileInfo is 13 32-bit integers");

// The entries every reader fills alike; the others are listed by each reader.
enum ImageFileInfoEntry : int {
  kInfoWidth = 0,
  kInfoHeight = 1,
  kInfoIccLength = 6,
};

// Description of an image to be written (entries below); 8, 9, 11 and 12 unused (0).
struct ImageWriteSpec {
  std::int32_t v[13];
  std::int32_t& operator[](int i) { return v[i]; }
  std::int32_t operator[](int i) const { return v[i]; }
};
static_assert(sizeof(ImageWriteSpec) == 52, "ImageWriteSpec is 13 32-bit integers");

enum ImageWriteSpecEntry : int {
  kSpecWidth = 0,
  kSpecHeight = 1,
  kSpecSpp = 2,          // samples per pixel
  kSpecBits = 3,         // bit code: 8, 16, 32 (float) or kFormatHalfOut (half float)
  kSpecDpiX = 4,         // horizontal resolution (dpi)
  kSpecDpiY = 5,         // vertical resolution (dpi)
  kSpecIccLength = 6,    // bytes of the ICC profile, 0 none
  kSpecFrom16 = 7,       // 1: 16-bit samples written as their high bytes
  kSpecOrientation = 10,
};

}  // namespace vt
