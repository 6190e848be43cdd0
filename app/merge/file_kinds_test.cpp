// File kinds by extension, the raw-TIFF rule and the two tables.
#include "app/merge/file_kinds.h"

#include <gtest/gtest.h>

#include <string>

namespace vt {
namespace {

// A raw identification double: answers `result` and the maker code, and counts its calls.
struct IdentifyDouble {
  // By default the double claims the file as a raw TIFF; a test overrides the result and the maker
  // code in that order, as in {-2, 0}.
  int result = kRawInfoKnown;
  int maker = kRawInfoTiffRaw;
  int calls = 0;
  FileKindOptions options(bool tifAsRaw = true) {
    // The lambda keeps a pointer to this double, so the double must outlive the options made from
    // it.
    return {tifAsRaw, [this](const std::string&, RawInfo& info) {
              ++calls;
              info[kRawInfoCameraMatrix] = maker;
              return result;
            }};
  }
};

TEST(FileKinds, ExtensionsAreMatchedExactly) {
  // The answer -2 stands for a refusal by the decoder. No path below ends in a TIFF form, so the
  // codes come from the table alone.
  IdentifyDouble id{-2, 0};
  const struct {
    const char* path;
    int code;
  } cases[] = {
      {"/p/a.JPG", 2},   {"/p/a.Jpg", 0},   {"/p/a.jpe", 2},   {"/p/a.JPEG", 2},  {"/p/a.psd", 3},
      {"/p/a.crw", 11},  {"/p/a.CR2", 11},  {"/p/a.nrw", 12},  {"/p/a.RAF", 13},  {"/p/a.orf", 14},
      {"/p/a.PEF", 15},  {"/p/a.srw", 16},  {"/p/a.RW2", 17},  {"/p/a.MRW", 18},  {"/p/a.kdc", 19},
      {"/p/a.dng", 20},  {"/p/a.MOS", 21},  {"/p/a.x3f", 22},  {"/p/a.3fr", 23},  {"/p/a.FFF", 23},
      {"/p/a.hdr", 100}, {"/p/a.HDR", 100}, {"/p/a.exr", 101}, {"/p/a.EXR", 101}, {"/p/a.rwl", 0},
      {"/p/a.Hdr", 0},   {"/p/a", 0},       {"/p.jpg/a", 0},   {"/p/a.tiff.txt", 0},
  };
  // The path is printed on failure, since all the cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(determineTypeFichier(c.path, kFileUtilsFileKinds, id.options()), c.code) << c.path;
}

TEST(FileKinds, MergeDialogTableHasNoHdrCodesAndKnowsRwl) {
  // A refusing double again; the paths here are bare names, which shows that no folder part is
  // needed.
  IdentifyDouble id{-2, 0};
  EXPECT_EQ(determineTypeFichier("a.hdr", kMergeDialogFileKinds, id.options()), 0);
  EXPECT_EQ(determineTypeFichier("a.exr", kMergeDialogFileKinds, id.options()), 0);
  EXPECT_EQ(determineTypeFichier("a.rwl", kMergeDialogFileKinds, id.options()), 17);
  EXPECT_EQ(determineTypeFichier("a.RWL", kMergeDialogFileKinds, id.options()), 17);
  EXPECT_EQ(determineTypeFichier("a.3FR", kMergeDialogFileKinds, id.options()), 23);
  EXPECT_EQ(determineTypeFichier("a.jpeg", kMergeDialogFileKinds, id.options()), 2);
}

TEST(FileKinds, TiffClaimedByTheRawDecoderIs19) {
  // The raw-TIFF rule belongs to the lookup and not to a table, so both tables must give the same
  // answers.
  for (const FileKindTable table : {kFileUtilsFileKinds, kMergeDialogFileKinds}) {
    IdentifyDouble claimed;
    EXPECT_EQ(determineTypeFichier("a.tif", table, claimed.options()), 19);
    EXPECT_EQ(determineTypeFichier("a.TIFF", table, claimed.options()), 19);
    // TifAsRaw "NO": the decoder is not asked.
    EXPECT_EQ(determineTypeFichier("a.tif", table, claimed.options(false)), 1);
    // Three lookups but two calls: "a.tif" and "a.TIFF" asked, while the one with the preference
    // off did not.
    EXPECT_EQ(claimed.calls, 2);
    // The decoder knows the file but reports another maker code, so it stays 1.
    IdentifyDouble otherMaker{kRawInfoKnown, 1};
    EXPECT_EQ(determineTypeFichier("a.tif", table, otherMaker.options()), 1);
    // The maker code is the right one here, but the result is an error, so the code must not be
    // believed.
    IdentifyDouble notRaw{-2, kRawInfoTiffRaw};
    EXPECT_EQ(determineTypeFichier("a.tif", table, notRaw.options()), 1);
    // Only the TIFF group asks.
    IdentifyDouble untouched;
    EXPECT_EQ(determineTypeFichier("a.jpg", table, untouched.options()), 2);
    // The default double would have claimed the file, so a count of 0 proves that it was not
    // asked.
    EXPECT_EQ(untouched.calls, 0);
  }
}

TEST(FileKinds, RealDecoderLeavesAnOrdinaryTiffAt1) {
  // No options are passed, so the default ones send both paths to the real decoder. The second
  // path does not exist: a failed identification still gives 1, from the extension alone.
  const std::string tif = std::string(VT_DATA_DIR) + "/bracket_stilllife/ev+0.tif";
  EXPECT_EQ(determineTypeFichier(tif, kFileUtilsFileKinds), 1);
  EXPECT_EQ(determineTypeFichier("/nonexistent/x.tif", kFileUtilsFileKinds), 1);
}

}  // namespace
}  // namespace vt
