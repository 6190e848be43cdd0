// Why a photo is refused, in one wording for every program: the merge tool, the application's
// opening and merge checks, both batches and the plug-in all take their reasons from here, so
// that a reason reads the same wherever it is given. Each program keeps its own opening (the
// line or alert that names the photo); what follows it comes from these functions.
//
// It also holds the one decision on a TIFF's samples (integers, 32-bit floats, 16-bit half
// floats), which every reader of TIFF headers asks.
#pragma once

#include <string>

namespace vt {

// The TIFF SampleFormat values the decision tells apart (a file without the tag holds
// unsigned integers).
inline constexpr int kTiffSampleUnsigned = 1;
inline constexpr int kTiffSampleSigned = 2;
inline constexpr int kTiffSampleFloat = 3;
inline constexpr int kTiffSampleUndefined = 4;

// What a TIFF's samples are, from its BitsPerSample and SampleFormat (0 or absent: unsigned).
enum class TiffSamples {
  Integer,    // 8- or 16-bit unsigned (or undefined) integers: photos every road reads
  Float,      // 32-bit IEEE floats: an HDR image, opened by the application and the single-photo batch
  HalfFloat,  // 16-bit IEEE half floats: written by the merge tool, read by no road
  Other,      // anything else (32-bit or signed integers, 64-bit floats, 1-, 2-, 4-bit samples, ...)
};
TiffSamples tiff_samples(int bits, int sampleFormat);

// "16-bit floating point samples", "32-bit unsigned integer samples": the samples named.
std::string tiff_samples_text(int bits, int sampleFormat);

// The refusal of a TIFF whose samples a road does not read: "TIFF with 16-bit floating point
// samples not supported".
std::string tiff_samples_refusal(int bits, int sampleFormat);

// A file that is no image the program reads: "not a supported image".
std::string not_an_image_refusal();

// A Photoshop document (PSD or PSB) given to the merge tool: "Photoshop documents are not merged".
std::string photoshop_not_merged_refusal();
// A Radiance file stored in another orientation than the one read, its size line given: "its
// rows are stored as "+Y 2 +X 8"; only Radiance files stored top first, left to right
// ("-Y H +X W"), are read".
std::string radiance_orientation_refusal(const std::string& sizeLine);

// The set reasons name the photo themselves, so that a road that gives them alone still says
// which photo it refuses.
// A photo (or merged image) too small to tone map, `minSide` being the least width and height
// tone mapping takes: "small.tif is 9 x 400 pixels; each side must be at least 10 pixels".
std::string too_small_refusal(const std::string& photo, int width, int height, int minSide);

// The same as the refusal of a road that has no words of its own for it: "Too small to be
// tone mapped: small.tif is 9 x 400 pixels; each side must be at least 10 pixels".
std::string too_small_to_tone_map(const std::string& photo, int width, int height, int minSide);

// A photo of a set whose bits per channel differ from the first photo's: "deep.tif has 16 bits
// per channel; the first photo, good.tif, has 8".
std::string depth_differs_refusal(const std::string& photo, int bits, const std::string& firstPhoto, int firstBits);

// A photo of a set whose size differs from the first photo's: "small.tif is 9 x 400 pixels;
// the first photo, good.tif, is 24 x 16".
std::string size_differs_refusal(const std::string& photo, int width, int height, const std::string& firstPhoto,
                                 int firstWidth, int firstHeight);

// A reason as a sentence of an alert: its first letter capital, a full stop at its end.
std::string refusal_sentence(const std::string& reason);

}  // namespace vt
