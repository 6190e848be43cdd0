// Camera raw files through the raw decoder (LibRaw): identification into a RawInfo record
// and conversion into 16-bit RGB rows or an 8-bit RGB preview, with the engine's own
// camera matrix, white balance, highlight blending, colour conversion and PPG demosaic
// (raw_colour.h). Each call uses a decoder of its own, so calls on different threads do
// not share state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// 72 signed 32-bit integers exchanged as one 288-byte block.
struct RawInfo {
  std::int32_t v[72];
  std::int32_t& operator[](int i) { return v[i]; }
  std::int32_t operator[](int i) const { return v[i]; }
  // The text fields: 64 bytes of make and model, 20 of capture time, 64 of lens name.
  char* make_model() { return reinterpret_cast<char*>(v + 35); }
  char* date() { return reinterpret_cast<char*>(v + 51); }
  char* lens() { return reinterpret_cast<char*>(v + 56); }
};
static_assert(sizeof(RawInfo) == 288, "RawInfo is a 288-byte block");

enum RawInfoEntry : int {
  kRawInfoWidth = 0,          // shown width (after Fuji rotation and aspect; exchanged for portrait)
  kRawInfoHeight = 1,
  kRawInfoSpp = 2,            // 3; the preview width for a preview conversion
  kRawInfoBits = 3,           // 16; the preview height for a preview conversion
  kRawInfoDecoderWidth = 4,
  kRawInfoDecoderHeight = 5,
  kRawInfo32 = 6,
  kRawInfoExposure = 7,       // seconds × 100000; after a preview: red multiplier × 1000
  kRawInfoFNumber = 8,        // × 100000; after a preview: blue multiplier × 1000
  kRawInfoIso = 9,
  kRawInfoCameraMatrix = 10,  // 1 matrix known, 0 none, kRawInfoTiffRaw camera raw stored as TIFF
  kRawInfoFocal = 11,         // mm × 100000
  kRawInfoFocal35 = 12,
  kRawInfoFocalPlaneX = 13,   // × 100000
  kRawInfoFocalPlaneUnit = 14,
  kRawInfoThumbOffset = 16,
  kRawInfoThumbLength = 17,
  kRawInfoFlip = 18,
  kRawInfoHighlightRatio = 19,
  kRawInfoMakeModel = 35,
  kRawInfoDate = 51,
  kRawInfoLens = 56,
};
static_assert(offsetof(RawInfo, v) == 0);

// Four 32-bit integers describing a conversion (entries below).
struct RawConvertParams {
  std::int32_t v[4];
  std::int32_t& operator[](int i) { return v[i]; }
  std::int32_t operator[](int i) const { return v[i]; }
};
static_assert(sizeof(RawConvertParams) == 16, "RawConvertParams is four 32-bit integers");

enum RawConvertParamsEntry : int {
  kRawParamType = 0,         // a RawConvertType
  kRawParamColourSpace = 1,  // output ColorSpaceCode (sRGB, Adobe RGB, ProPhoto RGB, camera native)
  kRawParamTemperature = 2,  // kelvin; 0 as shot, negative the decoder's default multipliers
  kRawParamHighlight = 3,    // 1 blends clipped highlights
};

enum RawConvertType : int {
  kRawConvertDefault = 0,      // full size, quality 2, threaded, BT.709
  kRawConvertLinear = 1,       // the same with a linear curve
  kRawConvertPreview = 2,      // half-size load, bilinear, 8-bit preview
  kRawConvertBilinear = 10,
  kRawConvertQuality3 = 12,
  kRawConvertOneThread = 20,   // colour conversion in the calling thread
  kRawConvertHalfBilinear = 22,
};

// The kRawInfoCameraMatrix value that marks camera raw data stored in TIFF form: file-type
// detection counts such a TIFF file as kFileTypeRawTiff.
constexpr int kRawInfoTiffRaw = 45;

// get_raw_info's result for a raw file the decoder knows.
constexpr int kRawInfoKnown = 16;

// Identifies a raw file: fills info (entries 0 to 18 and the texts) and the 12 primaries
// floats (on entry float 0 selects the output space). 16, −1 when the file cannot be
// opened, −2 when it is not a raw file, −4.
int get_raw_info(const char* path, float primaries[12], RawInfo* info);

// Converts a raw file (the application's form). Returns the rows written, −1 when the file
// cannot be opened or an argument is unusable (a RawInfo that does not match the file, a
// row length above 4 × width, a preview size below 1), −2 when it is not a raw file, −3
// when its data cannot be decoded, −4.
int raw_convert(int threads, const char* path, const RawConvertParams* params, RawInfo* info, int rowLength,
                int blueFirst, void* out);

// The merge tool's form: no highlight flag (clipped highlights, entry 19 never written).
int raw_convert(int threads, const char* path, int type, int colourSpace, int temperature, RawInfo* info,
                int rowLength, int blueFirst, void* out);

enum class RawDemosaic { Bilinear, Vng, Ppg, XTrans1, XTrans3, Ahd };

// The demosaic a conversion type uses for a colour-filter image of 'colors' colours
// (after pre-interpolation) and pattern 'filters'; the merge tool has rules of its own.
RawDemosaic choose_raw_demosaic(int type, int colors, unsigned filters, bool tessaline);

}  // namespace vt
