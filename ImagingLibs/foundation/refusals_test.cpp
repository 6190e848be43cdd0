// The one decision on a TIFF's samples and the refusal texts every program gives.
#include "foundation/refusals.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

// Each row checks the classification and the wording for the same pair of depth and format. Depths
// 8, 16 and 32 appear with several formats, so a decision made on depth alone would fail.
TEST(Refusals, ATiffsSamplesAreIntegersFloatsHalfFloatsOrOther) {
  const struct {
    int bits, format;
    TiffSamples kind;
    const char* refusal;
  } cases[] = {
      {8, 0, TiffSamples::Integer, "TIFF with 8-bit unsigned integer samples not supported"},
      {16, 1, TiffSamples::Integer, "TIFF with 16-bit unsigned integer samples not supported"},
      {8, 4, TiffSamples::Integer, "TIFF with 8-bit undefined samples not supported"},
      {32, 3, TiffSamples::Float, "TIFF with 32-bit floating point samples not supported"},
      {16, 3, TiffSamples::HalfFloat, "TIFF with 16-bit floating point samples not supported"},
      {64, 3, TiffSamples::Other, "TIFF with 64-bit floating point samples not supported"},
      {32, 1, TiffSamples::Other, "TIFF with 32-bit unsigned integer samples not supported"},
      {16, 2, TiffSamples::Other, "TIFF with 16-bit signed integer samples not supported"},
      {4, 1, TiffSamples::Other, "TIFF with 4-bit unsigned integer samples not supported"},
      {8, 3, TiffSamples::Other, "TIFF with 8-bit floating point samples not supported"},
  };
  for (const auto& c : cases) {
    // Adds the row's text to a failure message, which shows which of the ten rows failed.
    SCOPED_TRACE(c.refusal);
    EXPECT_EQ(tiff_samples(c.bits, c.format), c.kind);
    // Integer and Float rows have a refusal text too, since the wording does not depend on the
    // classification.
    EXPECT_EQ(tiff_samples_refusal(c.bits, c.format), c.refusal);
  }
}

// Compares whole strings, so a change to wording, spacing or punctuation must be made here as
// well.
TEST(Refusals, EachReasonHasOneTextNamingThePhoto) {
  EXPECT_EQ(not_an_image_refusal(), "not a supported image");
  EXPECT_EQ(photoshop_not_merged_refusal(), "Photoshop documents are not merged");
  // Only the width of 9 is under the minimum of 10; the text still gives both sides.
  EXPECT_EQ(too_small_refusal("small.tif", 9, 400, 10), "small.tif is 9 x 400 pixels; each side must be at least 10 pixels");
  EXPECT_EQ(too_small_to_tone_map("small.tif", 9, 400, 10),
            "Too small to be tone mapped: small.tif is 9 x 400 pixels; each side must be at least 10 pixels");
  // The refused photo comes first and the reference photo second; swapping the pairs would blame
  // the wrong file.
  EXPECT_EQ(depth_differs_refusal("deep.tif", 16, "good.tif", 8),
            "deep.tif has 16 bits per channel; the first photo, good.tif, has 8");
  EXPECT_EQ(size_differs_refusal("narrow.tif", 9, 400, "good.tif", 24, 16),
            "narrow.tif is 9 x 400 pixels; the first photo, good.tif, is 24 x 16");
  // As an alert's sentence: capital first letter, one full stop.
  EXPECT_EQ(refusal_sentence("not a supported image"), "Not a supported image.");
  // A reason that already has its capital and full stop must come back unchanged.
  EXPECT_EQ(refusal_sentence("PSD file is not RGB."), "PSD file is not RGB.");
  // An empty reason must not turn into a lone full stop.
  EXPECT_EQ(refusal_sentence(""), "");
}

}  // namespace
}  // namespace vt
