// Which file File > Save writes a document to: its last save while the document still holds
// what was saved, else the file it was opened from when the program writes that format and
// the document is still that one image; never a file for a merge, a tone-mapped result not
// saved yet, a camera raw, a PNG or PSD file, or an image opened reduced.
#include <gtest/gtest.h>

#include <optional>

#include "app/shell/MyDocument.h"
#include "app/shell/document_save_command.h"

namespace vt::app {
namespace {

namespace T = DocumentTypeName;

// How a document came to be, and the file Save writes it to (format -1: Save As instead).
enum Kind { kOpened, kRaw, kReduced };
struct Case {
  const char* what;
  const char* fileName;
  QString fileType;
  bool hdr;
  int bps;
  int origin;
  int sources;  // source photos (a merge has several, and a dump file)
  Kind kind;
  const SavedFile* lastSave;
  int format;
  const char* path;  // the file written, when not fileName
};

TEST(SaveCommandTest, TheFileOfADocumentIsItsLastSaveOrTheFileItWasOpenedFrom) {
  const SavedFile jpeg{"/out/result.jpg", 0, 60, false, "/out/result.jpg"};
  const SavedFile merge{"/out/merged.exr", 1, 100, true, "/p/a_b_c"};
  const int o = DocumentOrigin::kOrdinary, m = DocumentOrigin::kMergeResult, t = DocumentOrigin::kToneMapped;
  const Case cases[] = {
      {"8-bit TIFF", "/p/a.tif", T::kTIFF, false, 8, o, 1, kOpened, nullptr, 1, nullptr},
      {"16-bit TIFF", "/p/a.TIFF", T::kTIFF, false, 16, o, 1, kOpened, nullptr, 0, nullptr},
      {"JPEG", "/p/a.jpg", T::kJPEG, false, 8, o, 1, kOpened, nullptr, 0, nullptr},
      {"Radiance", "/p/a.hdr", T::kRadianceRGBE, true, 32, o, 0, kOpened, nullptr, 0, nullptr},
      {"OpenEXR", "/p/a.exr", T::kOpenEXR, true, 32, o, 0, kOpened, nullptr, 1, nullptr},
      {"floating-point TIFF", "/p/a.tif", T::kTIFF, true, 32, o, 1, kOpened, nullptr, 2, nullptr},
      {"PNG", "/p/a.png", T::kPNG, false, 8, o, 0, kOpened, nullptr, -1, nullptr},
      {"PSD", "/p/a.psd", T::kPSD, false, 16, o, 1, kOpened, nullptr, -1, nullptr},
      {"camera raw", "/p/a.cr2", T::kRAW, false, 16, o, 1, kRaw, nullptr, -1, nullptr},
      {"Radiance opened reduced", "/p/a.hdr", T::kRadianceRGBE, true, 32, o, 0, kReduced, nullptr, -1, nullptr},
      {"fresh merge", "/p/a_b_c", T::kRadianceRGBE, true, 32, m, 3, kOpened, nullptr, -1, nullptr},
      {"merge after tone mapping closed", "/p/a_b_c", T::kRadianceRGBE, true, 32, o, 3, kOpened, nullptr, -1, nullptr},
      {"merge named like a file", "/p/a.hdr", T::kRadianceRGBE, true, 32, o, 3, kOpened, nullptr, -1, nullptr},
      {"tone-mapped photo", "/p/a_tonemapped", T::kTIFF, false, 16, t, 1, kOpened, nullptr, -1, nullptr},
      {"tone-mapped photo under its name", "/p/a", T::kTIFF, false, 16, t, 1, kOpened, nullptr, -1, nullptr},
      {"tone-mapped photo, a TIFF's name", "/p/a.tif", T::kTIFF, false, 16, t, 1, kOpened, nullptr, -1, nullptr},
      {"saved result", "/out/result.jpg", T::kTIFF, false, 16, t, 3, kOpened, &jpeg, 0, nullptr},
      {"saved result tone-mapped again", "/out/result_tonemapped", T::kTIFF, false, 16, t, 3, kOpened, &jpeg, -1,
       nullptr},
      {"saved merge", "/p/a_b_c", T::kRadianceRGBE, true, 32, o, 3, kOpened, &merge, 1, "/out/merged.exr"},
      {"saved merge tone-mapped", "/p/a_b_c_tonemapped", T::kTIFF, false, 16, t, 3, kOpened, &merge, -1, nullptr},
      {"saved merge tone-mapped under its name", "/p/a_b_c", T::kTIFF, false, 16, t, 3, kOpened, &merge, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MyDocument doc;
    doc.setFileName(QString::fromUtf8(c.fileName));
    doc.setFileType(c.fileType);
    doc.setIsHdrType(c.hdr ? 1 : 0);
    doc.setBps(c.bps);
    doc.setIsResult(c.origin);
    doc.setIsRaw(c.kind == kRaw ? 1 : 0);
    doc.openDownsized_ = c.kind == kReduced ? 1 : 0;
    QStringList sources;
    for (int i = 0; i < c.sources; ++i) sources << QStringLiteral("/p/photo%1.tif").arg(i);
    doc.setSourceFilePaths(sources);
    if (c.sources > 1) doc.setSourceImagesDumpPath(QStringLiteral("/tmp/sources.dump"));
    if (c.lastSave) doc.lastSave_ = *c.lastSave;

    const std::optional<SavedFile> file = fileToSaveIn(doc);
    ASSERT_EQ(file.has_value(), c.format >= 0);
    if (!file) continue;
    EXPECT_EQ(file->path, QString::fromUtf8(c.path ? c.path : c.fileName));
    EXPECT_EQ(file->formatIndex, c.format);
    EXPECT_EQ(file->hdr, c.hdr);
    if (c.lastSave) EXPECT_EQ(file->jpegQuality, c.lastSave->jpegQuality);  // the quality of that save
  }
}

}  // namespace
}  // namespace vt::app
