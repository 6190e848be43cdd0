/*
 * Classifies TIFF samples by depth and format, and words the reasons for refusing a photo. Apart
 * from tiff_samples, the functions decide nothing: they put the values they are given into a text,
 * and the caller must already have found that the refusal applies. Longer texts are built from
 * shorter ones, so a change to a shared piece shows in each text that uses it. refusal_sentence
 * comes last, turning a finished reason into a sentence.
 */
#include "foundation/refusals.h"

#include <cctype>

namespace vt {

// Depth and format count together: 16 bits are Integer with format 1, HalfFloat with format 3 and
// Other with format 2. Format 0 stands for an absent tag and counts as unsigned.
TiffSamples tiff_samples(int bits, int sampleFormat) {
  const bool integer = sampleFormat == 0 || sampleFormat == kTiffSampleUnsigned || sampleFormat == kTiffSampleUndefined;
  if (integer && (bits == 8 || bits == 16)) return TiffSamples::Integer;
  if (sampleFormat == kTiffSampleFloat && bits == 32) return TiffSamples::Float;
  if (sampleFormat == kTiffSampleFloat && bits == 16) return TiffSamples::HalfFloat;
  return TiffSamples::Other;
}

// Names any combination, including those tiff_samples accepts, because which samples are refused
// is up to the caller.
std::string tiff_samples_text(int bits, int sampleFormat) {
  std::string kind;
  switch (sampleFormat) {
    case 0:
    case kTiffSampleUnsigned: kind = "unsigned integer"; break;
    case kTiffSampleSigned: kind = "signed integer"; break;
    case kTiffSampleFloat: kind = "floating point"; break;
    case kTiffSampleUndefined: kind = "undefined"; break;
    // Formats 5 and 6 are named only for the message; tiff_samples returns Other for both.
    case 5: kind = "complex integer"; break;
    case 6: kind = "complex floating point"; break;
    // An unlisted format keeps its number, so 8 bits with format 9 reads "8-bit sample format 9
    // samples".
    default: kind = "sample format " + std::to_string(sampleFormat); break;
  }
  return std::to_string(bits) + "-bit " + kind + " samples";
}

std::string tiff_samples_refusal(int bits, int sampleFormat) {
  return "TIFF with " + tiff_samples_text(bits, sampleFormat) + " not supported";
}

std::string not_an_image_refusal() { return "not a supported image"; }

std::string photoshop_not_merged_refusal() { return "Photoshop documents are not merged"; }

// The size line is quoted exactly as passed, so the caller must strip any line ending first.
std::string radiance_orientation_refusal(const std::string& sizeLine) {
  return "its rows are stored as \"" + sizeLine + "\"; only Radiance files stored top first, left to right (\"-Y H +X W\"), are read";
}

namespace {

// Shared by the size messages so that dimensions look alike in all of them.
std::string size_text(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

}  // namespace

// Prints both sides without comparing them to minSide.
std::string too_small_refusal(const std::string& photo, int width, int height, int minSide) {
  return photo + " is " + size_text(width, height) + " pixels; each side must be at least " + std::to_string(minSide) +
         " pixels";
}

std::string too_small_to_tone_map(const std::string& photo, int width, int height, int minSide) {
  return "Too small to be tone mapped: " + too_small_refusal(photo, width, height, minSide);
}

std::string depth_differs_refusal(const std::string& photo, int bits, const std::string& firstPhoto, int firstBits) {
  return photo + " has " + std::to_string(bits) + " bits per channel; the first photo, " + firstPhoto + ", has " +
         std::to_string(firstBits);
}

std::string size_differs_refusal(const std::string& photo, int width, int height, const std::string& firstPhoto,
                                 int firstWidth, int firstHeight) {
  return photo + " is " + size_text(width, height) + " pixels; the first photo, " + firstPhoto + ", is " +
         size_text(firstWidth, firstHeight);
}

// Works on a copy and leaves an empty reason empty. A full stop is added only where none ends the
// text, so "not a supported image" becomes "Not a supported image." and a finished sentence keeps
// its single stop.
std::string refusal_sentence(const std::string& reason) {
  std::string s = reason;
  // The cast to unsigned char is required: toupper is undefined for negative values, which a plain
  // char above 127 can have.
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  if (!s.empty() && s.back() != '.') s += '.';
  return s;
}

}  // namespace vt
