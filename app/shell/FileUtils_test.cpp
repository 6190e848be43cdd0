// The file utilities: file kinds with the preferences, the dispatch of dropped files, the
// ExifTool copy (with a recording stand-in and with the real program), the vt_exr2 hand-over
// (with a stand-in and the real helper), the OpenEXR library writer, the automated save and
// raw files to 16-bit bitmaps.
#include "app/shell/FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <tiffio.h>

#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>
#include <fstream>
#include <sstream>

#include "app/shell/MultipleDragMessage.h"
#include "app/shell/shell_test_fixture.h"
#include "files/raw_convert.h"
#include "foundation/resample.h"
#include "foundation/rgbe.h"
#include "platform/image_decoder.h"
#include "testing/capture.h"
#include "testing/exr_writer.h"

namespace vt::app {
namespace {

using vt::testing::read_file;
using vt::testing::write_file;

// lstat looks at the name itself and does not follow a symbolic link, so a link left behind counts
// as existing even when its target is gone.
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class FileUtilsTest : public vt::app::test::ShellTest {
 protected:
  // A stand-in program: a shell script that records its arguments one a line in args.txt,
  // copies payload (when present) to the argument after "-o" of a "load" run, and exits with
  // the status in the file "status" (0 when absent).
  std::string standIn(const std::string& name) {
    const std::string path = dir_.file(name);
    // A load run is called as "-i in -o out load", so its fifth argument is the mode and its
    // fourth the output path. In a save run the fifth argument is "-w", so payload is not copied.
    // The payload is written before the status is looked up: a run that fails can still leave
    // complete output, which the load tests rely on.
    const std::string script =
        "#!/bin/sh\n"
        "d=$(dirname \"$0\")\n"
        "printf '%s\\n' \"$@\" > \"$d/args.txt\"\n"
        "if [ \"$5\" = load ] && [ -f \"$d/payload\" ]; then cat \"$d/payload\" > \"$4\"; fi\n"
        "if [ -f \"$d/status\" ]; then exit $(cat \"$d/status\"); fi\n"
        "exit 0\n";
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value and so
    // cannot stand in a function that returns a string.
    EXPECT_TRUE(write_file(path, script));
    ::chmod(path.c_str(), 0700);
    return path;
  }
  // Each run truncates args.txt, so this gives the arguments of the latest run. A call that is
  // refused before the program starts leaves the earlier record in place.
  std::vector<std::string> recordedArgs() { return lines(read_file(dir_.file("args.txt"))); }
  static QString q(const std::string& s) { return QString::fromStdString(s); }
};

// ---------------------------------------------------------------- file kinds

TEST_F(FileUtilsTest, TiffIsRawOnlyWhileTifAsRawIsNotNo) {
  FileUtils fu;
  int calls = 0;
  // The double claims each file it is asked about as a TIFF-based raw and counts the questions. A
  // .tif path therefore gives 19 exactly when the identification was consulted, and the paths need
  // not exist.
  fu.setRawIdentification([&](const std::string&, RawInfo& info) {
    ++calls;
    info[kRawInfoCameraMatrix] = kRawInfoTiffRaw;
    return kRawInfoKnown;
  });
  EXPECT_EQ(fu.determineTypeFichier("/p/a.tif"), 19);  // absent counts as on
  store("TifAsRaw", "YES");
  EXPECT_EQ(fu.determineTypeFichier("/p/a.tif"), 19);
  store("TifAsRaw", "NO");
  EXPECT_EQ(fu.determineTypeFichier("/p/a.tif"), 1);
  // Three .tif paths were asked about but the identification ran twice: with TifAsRaw at NO the
  // answer 1 comes without it.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(fu.determineTypeFichier("/p/a.JPG"), 2);
  // The kind table knows the extension in capitals or in small letters, not mixed, so "Jpg" is
  // unknown (0). saveProcessedImage is more lenient and takes "Jpeg" too.
  EXPECT_EQ(fu.determineTypeFichier("/p/a.Jpg"), 0);
  EXPECT_EQ(fu.determineTypeFichier("/p/a.3fr"), 23);
  EXPECT_EQ(fu.determineTypeFichier("/p/a.hdr"), 100);
  EXPECT_EQ(fu.determineTypeFichier("/p/a.exr"), 101);
}

// ---------------------------------------------------------------- dropped files

struct ReceiverDouble {
  // Each launch with its isDirect value, in call order. A wrong mode and a second launch both show
  // here.
  std::vector<std::pair<QStringList, int>> launches;
  QStringList opened;
  // Left empty by default, so each non-empty path opens successfully.
  QString failing;  // opening this path fails
  // The callbacks hold a pointer to this double, so it must stay alive and in place while the
  // receiver is in use. The tests pass the receiver as a temporary for one call.
  FileUtils::FilesReceiver receiver() {
    return {[this](const QStringList& p, int isDirect) { launches.emplace_back(p, isDirect); },
            [this](const QString& p) {
              // The path is noted before the outcome is decided, so a file that fails to open is
              // listed too.
              opened << p;
              return p != failing;
            }};
  }
};

// Three spellings of the JPEG extension that all count as photos; one other kind in the list would
// rule out the merge. The order matters, since the tests compare whole lists.
const QStringList kThreeJpegs = {"/p/a.jpg", "/p/b.JPG", "/p/c.jpeg"};

TEST_F(FileUtilsTest, BypassedDialogActsOnTheRememberedChoice) {
  // With the bypass on, MultipleDrag alone decides. The blocks below go through 1, 2, 0 and no
  // value, each with a new double so that launches and opened files do not add up.
  store("BypassDragDialog", "YES");
  {
    store("MultipleDrag", 1);  // merge at once
    ReceiverDouble r;
    EXPECT_TRUE(FileUtils().receiveFilesToOpen(r.receiver(), kThreeJpegs));
    ASSERT_EQ(r.launches.size(), 1u);
    EXPECT_EQ(r.launches[0].first, kThreeJpegs);
    EXPECT_EQ(r.launches[0].second, 1);
    EXPECT_TRUE(r.opened.isEmpty());
  }
  {
    store("MultipleDrag", 2);  // each as a document, in order
    ReceiverDouble r;
    EXPECT_TRUE(FileUtils().receiveFilesToOpen(r.receiver(), kThreeJpegs));
    EXPECT_TRUE(r.launches.empty());
    EXPECT_EQ(r.opened, kThreeJpegs);
  }
  {
    store("MultipleDrag", 0);  // the photo-selection dialog
    ReceiverDouble r;
    EXPECT_TRUE(FileUtils().receiveFilesToOpen(r.receiver(), kThreeJpegs));
    ASSERT_EQ(r.launches.size(), 1u);
    EXPECT_EQ(r.launches[0].second, 0);
  }
  {
    // Removing the key differs from the stored 0 of the block before, yet it must lead to the same
    // launch with isDirect 0.
    prefs().remove("MultipleDrag");  // no remembered choice: the photo-selection dialog
    ReceiverDouble r;
    EXPECT_TRUE(FileUtils().receiveFilesToOpen(r.receiver(), kThreeJpegs));
    ASSERT_EQ(r.launches.size(), 1u);
    EXPECT_EQ(r.launches[0].second, 0);
    EXPECT_TRUE(r.opened.isEmpty());
  }
  // prompts_ belongs to the fixture, so this one check covers all four blocks above.
  EXPECT_TRUE(prompts_->records().empty());
}

TEST_F(FileUtilsTest, NotAllPhotosOrOneFileOpenEachWithoutTheDialog) {
  ReceiverDouble r;
  // One .hdr beside a photo is enough to rule out the merge, so neither the dialog nor a launch
  // follows and both files are opened in order. BypassDragDialog is not set here: it is the list
  // that avoids the dialog.
  EXPECT_TRUE(FileUtils().receiveFilesToOpen(r.receiver(), {"/p/a.jpg", "/p/b.hdr"}));
  EXPECT_EQ(r.opened, QStringList({"/p/a.jpg", "/p/b.hdr"}));
  EXPECT_TRUE(FileUtils().receiveFilesToOpen(r.receiver(), {"/p/c.jpg"}));
  // The double is shared by both calls: two files from the first and one from the second.
  EXPECT_EQ(r.opened.size(), 3);
  EXPECT_TRUE(r.launches.empty());
  EXPECT_TRUE(prompts_->records().empty());  // no dialog was asked
}

TEST_F(FileUtilsTest, TheDialogDecidesWithoutTheBypass) {
  {
    ReceiverDouble r;
    // The handler has to be registered before the call, because receiveFilesToOpen returns only
    // after the modal dialog has been answered. The handler acts as the user, from inside that
    // call.
    prompts_->expectModal([](vt::platform::WindowController& wc) {
      QTest::mouseClick(wc.window()->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    });
    EXPECT_TRUE(FileUtils().receiveFilesToOpen(r.receiver(), kThreeJpegs));  // Cancel: nothing, YES
    EXPECT_TRUE(r.launches.empty());
    EXPECT_TRUE(r.opened.isEmpty());
  }
  {
    ReceiverDouble r;
    prompts_->expectModal([](vt::platform::WindowController& wc) {
      // The first row stands for merging at once: it leads to the same launch with isDirect 1 as a
      // remembered MultipleDrag of 1.
      wc.window()->findChild<QRadioButton*>("mtrProcessRow1")->setChecked(true);
      QTest::mouseClick(wc.window()->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    EXPECT_TRUE(FileUtils().receiveFilesToOpen(r.receiver(), kThreeJpegs));
    ASSERT_EQ(r.launches.size(), 1u);
    EXPECT_EQ(r.launches[0].second, 1);
  }
  {
    ReceiverDouble r;
    prompts_->expectModal([](vt::platform::WindowController& wc) {
      // The second row matches a remembered MultipleDrag of 2: no merge, each file opened as a
      // document.
      wc.window()->findChild<QRadioButton*>("mtrProcessRow2")->setChecked(true);
      QTest::mouseClick(wc.window()->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    EXPECT_TRUE(FileUtils().receiveFilesToOpen(r.receiver(), kThreeJpegs));
    EXPECT_EQ(r.opened, kThreeJpegs);
  }
}

TEST_F(FileUtilsTest, TheFirstFileThatFailsStopsTheRest) {
  store("BypassDragDialog", "YES");
  store("MultipleDrag", 2);
  ReceiverDouble r;
  r.failing = "/p/b.JPG";
  EXPECT_FALSE(FileUtils().receiveFilesToOpen(r.receiver(), kThreeJpegs));
  // The list ends with the file that failed. The first one stays open, and c.jpeg was not tried.
  EXPECT_EQ(r.opened, QStringList({"/p/a.jpg", "/p/b.JPG"}));
}

// ---------------------------------------------------------------- ExifTool

TEST_F(FileUtilsTest, ExifToolGetsExactlyTheElevenArguments) {
  FileUtils fu;
  fu.setExifToolProgram(standIn("exiftool"));
  const std::string src = dir_.file("src.jpg"), dst = dir_.file("out.tif");
  ASSERT_TRUE(write_file(src, "jpeg") && write_file(dst, "tiff"));
  EXPECT_EQ(fu.copyMetadataFrom(q(src), q(dst)), 0);
  // ExifTool reads a single dash before a tag as "copy" and a double dash as "leave out", so the
  // four exclusions take orientation and resolution out of "-exif:all". The order is checked as
  // well, with the source right after "-tagsfromfile" and the destination last. The source path
  // appears unchanged because it is absolute and holds no special character.
  const std::vector<std::string> expected = {"-overwrite_original", "-tagsfromfile", src, "-exif:all",
                                             "--exif:orientation", "--exif:XResolution", "--exif:YResolution",
                                             "--exif:ResolutionUnit", "-GPS:all", "-Software=Vantoral Pro 1.0.0",
                                             dst};
  EXPECT_EQ(recordedArgs(), expected);
  write_file(dir_.file("status"), "3");
  EXPECT_EQ(fu.copyMetadataFrom(q(src), q(dst)), 3);  // the program's exit status
  QString reason;
  EXPECT_EQ(fu.copyMetadataFrom(q(src), q(dst), &reason), 3);
  EXPECT_EQ(reason, "ExifTool ended with status 3");
}

TEST_F(FileUtilsTest, ExifToolSourcesWithSpecialCharactersGoThroughAPlainLink) {
  FileUtils fu;
  fu.setExifToolProgram(standIn("exiftool"));
  const std::string dst = dir_.file("out.tif");
  ASSERT_TRUE(write_file(dst, "tiff"));
  // In a file name after "-tagsfromfile" ExifTool treats a percent sign as the start of a format
  // code, so "100%d.jpg" would not be taken literally. Both names must therefore reach it under
  // another path.
  for (const std::string name : {"100%d.jpg", "@"}) {
    const std::string src = dir_.file(name);
    ASSERT_TRUE(write_file(src, "jpeg"));
    EXPECT_EQ(fu.copyMetadataFrom(q(src), q(dst)), 0);
    const auto args = recordedArgs();
    ASSERT_EQ(args.size(), 11u);
    // The third argument is the value of "-tagsfromfile", that is, the path ExifTool reads from.
    // Only the source is replaced by a link; the destination is passed as it is.
    const std::string link = args[2];
    EXPECT_NE(link, src) << name;
    EXPECT_EQ(link.find('%'), std::string::npos);
    EXPECT_EQ(link[0], '/');
    EXPECT_FALSE(exists(link)) << "the link is removed after the run";
  }
  // A relative path is handed over absolute, so that it can never read as an option.
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  // With its leading dash this name would look like an option if it were handed over as typed.
  ASSERT_TRUE(write_file(dir_.file("-x.jpg"), "jpeg"));
  EXPECT_EQ(fu.copyMetadataFrom("-x.jpg", "out.tif"), 0);
  // Both ends are checked: argument 2 is the source and argument 10 the destination, each made
  // absolute from the working folder.
  const auto args = recordedArgs();
  ASSERT_EQ(args.size(), 11u);
  EXPECT_EQ(args[2], dir_.file("-x.jpg"));
  EXPECT_EQ(args[10], dst);
}

TEST_F(FileUtilsTest, ExifToolMissingPathsAndProgram) {
  FileUtils fu;
  fu.setExifToolProgram(standIn("exiftool"));
  const std::string file = dir_.file("a.jpg");
  ASSERT_TRUE(write_file(file, "x"));
  EXPECT_EQ(fu.copyMetadataFrom(QString(), q(file)), -1);
  EXPECT_EQ(fu.copyMetadataFrom(q(file), QString()), -1);
  EXPECT_EQ(fu.copyMetadataFrom(q(dir_.file("none.jpg")), q(file)), -1);
  EXPECT_EQ(fu.copyMetadataFrom(q(file), q(dir_.path())), -1);  // a folder is no file
  // Each failure gives its reason.
  const struct {
    // Three kinds of reason: the system's words for a path that cannot be found, a fixed text for
    // something that is not a regular file, and a text without a path when no name was given. The
    // first two start with the path concerned, be it source or destination.
    std::string source, dest, reason;
  } cases[] = {{dir_.file("none.jpg"), file, dir_.file("none.jpg") + ": No such file or directory"},
               {file, dir_.path(), dir_.path() + ": not a file"},
               {"", file, "no file named"}};
  for (const auto& c : cases) {
    QString reason;
    EXPECT_EQ(fu.copyMetadataFrom(q(c.source), q(c.dest), &reason), -1);
    EXPECT_EQ(reason.toStdString(), c.reason);
  }
  EXPECT_FALSE(exists(dir_.file("args.txt")));
  fu.setExifToolProgram(dir_.file("no-exiftool"));
  // The capture has to begin before the call, as the message is written to file descriptor 2 while
  // copyMetadataFrom runs.
  vt::testing::CaptureFd err(2);
  QString reason;
  // The paths are valid here, so -5 can come only from the missing program. One file can serve as
  // source and destination since nothing is run on it.
  EXPECT_EQ(fu.copyMetadataFrom(q(file), q(file), &reason), -5);
  EXPECT_EQ(reason, "ExifTool not found");
  // The two spaces after "at" are part of the expected message.
  EXPECT_NE(err.finish().find("Could not find ExifTool program at  " + dir_.file("no-exiftool")), std::string::npos);
}

// What the real ExifTool reads of a tag (its value as printed, "" when absent).
QString exifTag(const std::string& path, const QString& tag) {
  QProcess p;
  // "-s3" prints the bare value without the tag name, and "-n" keeps it numeric, so orientation
  // reads "6" and not a phrase.
  p.start(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-n"), QStringLiteral("-") + tag,
                                       QString::fromStdString(path)});
  p.waitForFinished(60000);
  // A run that could not start also gives an empty string, so two failed reads would compare
  // equal. A test that compares two files needs one check against a known or non-empty value.
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST_F(FileUtilsTest, RealExifToolCopiesExifButNotOrientationAndResolution) {
  FileUtils fu;
  ASSERT_FALSE(fu.exifToolProgram().empty()) << "ExifTool is not installed (scripts/install-deps)";
  // A copy of a bracket's JPEG given an orientation, so that not copying it shows.
  const std::string src = dir_.file("source.jpg");
  // Working on a copy keeps the shared test data unchanged, because the next step rewrites the
  // file in place.
  ASSERT_TRUE(write_file(src, read_file(vt::testing::data_path("bracket_stilllife/ev+0.jpg"))));
  ASSERT_EQ(QProcess::execute("exiftool", {"-overwrite_original", "-n", "-Orientation=6", q(src)}), 0);
  ASSERT_EQ(exifTag(src, "Orientation"), "6");

  // A written TIFF with orientation 8 and 123 dpi.
  auto doc = std::make_unique<MyDocument>();
  doc->setBps(8);
  // 123 dpi and orientation 8 differ from what the source photo carries, so the checks below can
  // tell the document's values from copied ones.
  doc->setDPI(123);
  doc->setOrientation(8);
  vt::platform::BitmapRep bmp;
  vt::platform::BitmapFormat format;
  format.width = 4;
  format.height = 3;
  ASSERT_EQ(vt::platform::BitmapRep::create(format, &bmp), vt::platform::kDecodeOk);
  const std::string out = dir_.file("result.tif");
  doc->setSourceFilePaths({q(src)});  // the copy runs as part of the automated save
  ASSERT_GT(fu.saveProcessedImage(bmp, q(out), *doc, {}), 0);

  EXPECT_EQ(exifTag(out, "ExposureTime"), exifTag(src, "ExposureTime"));
  EXPECT_EQ(exifTag(out, "FNumber"), exifTag(src, "FNumber"));
  EXPECT_EQ(exifTag(out, "ISO"), exifTag(src, "ISO"));
  // Guards the three comparisons above, which would also hold if both files lacked the tags.
  EXPECT_FALSE(exifTag(out, "ExposureTime").isEmpty());
  // 8 is the document's value. A 6 here would mean that the source photo's orientation had been
  // copied over it.
  EXPECT_EQ(exifTag(out, "Orientation"), "8");
  EXPECT_EQ(exifTag(out, "XResolution"), "123");
  EXPECT_EQ(exifTag(out, "Software"), "Vantoral Pro 1.0.0");
  // Copying again into a file that already carries the tags succeeds too.
  EXPECT_EQ(fu.copyMetadataFrom(q(src), q(out)), 0);
}

// The resolution a TIFF file carries, read with libtiff: x, y and the unit.
struct TiffResolution {
  float x = 0, y = 0;
  // 0 means that no unit was read. It differs from libtiff's "no unit", which is 1.
  int unit = 0;
};
// A file that cannot be opened gives zeros, which then fail the caller's comparison with 300.
TiffResolution tiffResolution(const std::string& path) {
  TiffResolution r;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return r;
  // TIFFGetField takes its outputs as variable arguments, so the compiler does not check their
  // types. libtiff stores this tag as 16 bits, which is why it is read into a variable of that
  // size and widened afterwards.
  std::uint16_t unit = 0;
  TIFFGetField(t, TIFFTAG_XRESOLUTION, &r.x);
  TIFFGetField(t, TIFFTAG_YRESOLUTION, &r.y);
  if (TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit) == 1) r.unit = unit;
  TIFFClose(t);
  return r;
}

TEST_F(FileUtilsTest, AutomatedSaveWithoutResolutionWritesThreeHundredDotsPerInch) {
  // The bracket's JPEG carries resolution 1 with no unit: the saved 16-bit TIFF keeps its own
  // 300 dpi in inches through the metadata copy, and ExifTool says nothing on our stdout.
  FileUtils fu;
  ASSERT_FALSE(fu.exifToolProgram().empty()) << "ExifTool is not installed (scripts/install-deps)";
  const std::string src = dir_.file("source.jpg");
  ASSERT_TRUE(write_file(src, read_file(vt::testing::data_path("bracket_stilllife/ev+0.jpg"))));
  // Unit 1 means "none" in EXIF. The source must carry it, or the checks below could not show that
  // the saved file's own unit survives the copy.
  ASSERT_EQ(exifTag(src, "ResolutionUnit"), "1");
  // Neither value is kept: 0 and 71 both end as 300, while the 123 of the test above was written
  // as set.
  for (const int dpi : {0, 71}) {
    SCOPED_TRACE(dpi);
    auto doc = std::make_unique<MyDocument>();
    doc->setBps(16);
    doc->setDPI(dpi);
    vt::platform::BitmapRep bmp;
    vt::platform::BitmapFormat format;
    format.width = 4;
    format.height = 3;
    format.bitsPerSample = 16;
    ASSERT_EQ(vt::platform::BitmapRep::create(format, &bmp), vt::platform::kDecodeOk);
    const std::string out = dir_.file("client" + std::to_string(dpi) + ".tif");
    doc->setSourceFilePaths({q(src)});
    // The capture covers the save alone and is ended before the checks, since GoogleTest also
    // reports on stdout.
    vt::testing::CaptureFd stdoutText(1);
    ASSERT_GT(fu.saveProcessedImage(bmp, q(out), *doc, {}), 0);
    const std::string said = stdoutText.finish();
    EXPECT_EQ(said.find("image files updated"), std::string::npos) << said;
    const TiffResolution r = tiffResolution(out);
    EXPECT_FLOAT_EQ(r.x, 300.f);
    EXPECT_FLOAT_EQ(r.y, 300.f);
    EXPECT_EQ(r.unit, RESUNIT_INCH);
    // Make can come only from the source photo. It proves that ExifTool ran, and so that the 300
    // dpi outlived a real copy and not a skipped one.
    EXPECT_EQ(exifTag(out, "Make"), "Synthetic");  // the copy itself still ran
  }
}

TEST_F(FileUtilsTest, ExifToolMessagesGoToTheLogWithTheFileNotToStdout) {
  // A stand-in that talks as ExifTool does: its count on stdout, an error on stderr.
  const std::string tool = dir_.file("talking-exiftool");
  // The script ignores its arguments and ends with status 1, so one run shows where the count, the
  // error text and the exit status each go.
  ASSERT_TRUE(write_file(tool,
                         "#!/bin/sh\n"
                         "echo '    1 image files updated'\n"
                         "echo 'Error: Not a valid JPG (looks more like a TIFF)' >&2\n"
                         "exit 1\n"));
  ::chmod(tool.c_str(), 0700);
  FileUtils fu;
  fu.setExifToolProgram(tool);
  const std::string src = dir_.file("src.jpg"), dst = dir_.file("out.tif");
  ASSERT_TRUE(write_file(src, "jpeg") && write_file(dst, "tiff"));
  vt::testing::CaptureFd out(1), err(2);
  QString reason;
  EXPECT_EQ(fu.copyMetadataFrom(q(src), q(dst), &reason), 1);
  // The text from stderr takes precedence over the general "ended with status" reason, which
  // serves when the program prints no message.
  EXPECT_EQ(reason, "Error: Not a valid JPG (looks more like a TIFF)");
  const std::string said = out.finish(), logged = err.finish();
  EXPECT_EQ(said, "");
  // The log line names the destination, so that a failure among several saved files can be traced
  // to its file.
  EXPECT_NE(logged.find("ExifTool, " + dst + ": Error: Not a valid JPG (looks more like a TIFF)"), std::string::npos)
      << logged;
  // The count is dropped altogether: it is absent from stdout and is not moved to the log either.
  EXPECT_EQ(logged.find("image files updated"), std::string::npos);
}

// ---------------------------------------------------------------- vt_exr2

// A w × h RgbeImage of a smooth gradient.
std::vector<std::uint8_t> gradient(int w, int h) {
  // The cast comes first so that the whole product is computed as size_t and not as int.
  std::vector<float> f(static_cast<std::size_t>(w) * h * 3);
  for (int i = 0; i < w * h; ++i) {
    // Red climbs with the pixel index, green repeats every 7 pixels and blue every 3, so shifted
    // rows or exchanged channels change the values. Pixel 8, for example, is 2.97, 1.6 and 2.1.
    f[3 * i] = 0.01f + i * 0.37f;
    f[3 * i + 1] = 0.5f + (i % 7) * 1.1f;
    f[3 * i + 2] = 2.0f + (i % 3) * 0.05f;
  }
  std::vector<std::uint8_t> rgbe(static_cast<std::size_t>(w) * h * 4);
  // fbuf2rgbe reports the range and mean through these; the tests do not use them.
  float mn, mx, mean;
  fbuf2rgbe(w, h, 3, &mn, &mx, &mean, f.data(), rgbe.data());
  return rgbe;
}

DataBlock blockOf(const std::vector<std::uint8_t>& v) { return DataBlock::copy_of(v.data(), v.size()); }

// Expected values are decoded from the encoded image and not taken from the floats it was made of.
// The loss of the first RGBE encoding is thus in both sides of a comparison, and only what the
// file adds is measured.
std::vector<float> floats(const DataBlock& b, int w, int h) {
  std::vector<float> f(static_cast<std::size_t>(w) * h * 3);
  rgbe2fp(w, h, 3 * w, 0, 0, b.data(), f.data());
  return f;
}

TEST_F(FileUtilsTest, Exr2SaveArgumentsStatusAndTemporaryFile) {
  FileUtils fu;
  fu.setVtExr2Program(standIn("vt_exr2"));
  store("WriteExrViaMacAPI", "NO");
  const DataBlock image = blockOf(gradient(5, 3));
  const std::string out = dir_.file("out.exr");
  EXPECT_EQ(fu.saveAsExr(image, 5, 3, q(out)), 3);  // status 0: the height
  const auto args = recordedArgs();
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[0], "-i");
  EXPECT_EQ(args[2], "-o");
  EXPECT_EQ(args[3], out);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 4, args.end()),
            (std::vector<std::string>{"-w", "5", "-h", "3", "save"}));
  // The value after "-i": the file through which the image is handed to the program.
  const std::string temp = args[1];
  EXPECT_NE(temp.find(".exr.temp"), std::string::npos);
  EXPECT_FALSE(exists(temp));
  // Created in a private folder.
  struct stat st;
  const std::string folder = temp.substr(0, temp.rfind('/'));
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask 077 covers the rights of group and others, none of which may be set. The folder can
  // still be examined here because only the file in it is removed after a run.
  EXPECT_EQ(st.st_mode & 077, 0u);

  write_file(dir_.file("status"), "1");
  // The two layers report a failed program differently: saveAsExr turns status 1 into a negative
  // value, since a positive one means the height, while saveExrViaIlm returns the 1 itself.
  EXPECT_LT(fu.saveAsExr(image, 5, 3, q(out)), 0);
  // The temporary file has to go after a failed run as well.
  EXPECT_FALSE(exists(recordedArgs()[1]));
  EXPECT_EQ(fu.saveExrViaIlm(image, q(out), 5, 3), 1);

  fu.setVtExr2Program(dir_.file("none"));
  vt::testing::CaptureFd err(2);
  EXPECT_EQ(fu.saveAsExr(image, 5, 3, q(out)), -5);
  EXPECT_EQ(fu.saveExrViaIlm(image, q(out), 5, 3), -5);
  // loadExr has no error code, so a missing program shows as null and as the message on stderr.
  EXPECT_EQ(fu.loadExr(q(out), 5, 3), nullptr);
  EXPECT_NE(err.finish().find("Could not find vt_exr2 program."), std::string::npos);
}

TEST_F(FileUtilsTest, Exr2LoadTakesOnlyABlockOfTheCallersSize) {
  FileUtils fu;
  fu.setVtExr2Program(standIn("vt_exr2"));
  const std::string in = dir_.file("in.exr");
  ASSERT_TRUE(write_file(in, "exr"));
  // 4 bytes for each of 5 × 3 pixels, 60 in all: exactly what the first load expects.
  ASSERT_TRUE(write_file(dir_.file("payload"), std::string(4 * 5 * 3, 'x')));
  auto block = fu.loadExr(q(in), 5, 3);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->size(), 60u);
  EXPECT_EQ(block->data()[59], 'x');
  const auto args = recordedArgs();
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0], "-i");
  EXPECT_EQ(args[1], in);
  EXPECT_EQ(args[2], "-o");
  EXPECT_EQ(args[4], "load");
  // The program's output file is read into the block and then removed, so the block does not
  // depend on it.
  EXPECT_FALSE(exists(args[3]));
  // One byte short or long, or sizes that cannot be: refused.
  EXPECT_EQ(fu.loadExr(q(in), 5, 4), nullptr);
  // 4 × 3 pixels need 48 bytes and the program delivers 60. The case before it has the opposite
  // fault, with 80 bytes wanted.
  EXPECT_EQ(fu.loadExr(q(in), 4, 3), nullptr);
  EXPECT_EQ(fu.loadExr(q(in), 0, 3), nullptr);
  // 70000 × 70000 pixels at 4 bytes come to 19,600,000,000, far beyond 32 bits.
  EXPECT_EQ(fu.loadExr(q(in), 70000, 70000), nullptr);
  // A single surplus byte is enough for refusal; the block is not cut to the wanted 60.
  ASSERT_TRUE(write_file(dir_.file("payload"), std::string(61, 'x')));
  EXPECT_EQ(fu.loadExr(q(in), 5, 3), nullptr);
  EXPECT_FALSE(exists(recordedArgs()[3]));
  // A failed run gives nothing.
  ASSERT_TRUE(write_file(dir_.file("payload"), std::string(60, 'x')));
  write_file(dir_.file("status"), "1");
  EXPECT_EQ(fu.loadExr(q(in), 5, 3), nullptr);
  EXPECT_FALSE(exists(recordedArgs()[3]));
}

TEST_F(FileUtilsTest, RealExr2RoundTripKeepsTheImage) {
  FileUtils fu;
  // The program path found by the constructor is used unchanged, so the real helper must have been
  // built first.
  ASSERT_TRUE(exists(fu.vtExr2Program())) << fu.vtExr2Program();
  store("WriteExrViaMacAPI", "NO");
  // Unequal sides, so that an exchange of width and height is noticed.
  const int w = 7, h = 4;
  const DataBlock image = blockOf(gradient(w, h));
  const std::string out = dir_.file("round.exr");
  ASSERT_EQ(fu.saveAsExr(image, w, h, q(out)), h);
  // The OpenEXR library reads the file.
  Imf::RgbaInputFile file(out.c_str());
  // The data window is inclusive at both ends, hence the + 1: columns 0 to 6 make a width of 7.
  const auto dw = file.dataWindow();
  EXPECT_EQ(dw.max.x - dw.min.x + 1, w);
  EXPECT_EQ(dw.max.y - dw.min.y + 1, h);
  // Loaded back, it matches within half-float and RGBE precision.
  auto back = fu.loadExr(q(out), w, h);
  ASSERT_NE(back, nullptr);
  const auto a = floats(image, w, h), b = floats(*back, w, h);
  // The limit is one percent of the value. The 1e-6 gives room where a[i] is 0 and the relative
  // part vanishes.
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i], a[i], 0.01 * a[i] + 1e-6) << i;
}

// An image taller than the writers' bands (they convert and compress a band of rows at a
// time, on several threads) gives the file written from the whole image in one go: float
// samples through the library, half floats through vt_exr2. The library's threads end with
// the save (a process forked afterwards would find a pool whose threads it lacks).
TEST_F(FileUtilsTest, ExrWrittenBandByBandIsTheWholeImageFile) {
  FileUtils fu;
  ASSERT_TRUE(exists(fu.vtExr2Program())) << fu.vtExr2Program();
  const int w = 40, h = 1100;
  const DataBlock image = blockOf(gradient(w, h));
  for (const bool helper : {false, true}) {
    SCOPED_TRACE(helper ? "vt_exr2" : "library");
    // The preference picks the writer for this pass: NO runs vt_exr2, YES uses the library.
    store("WriteExrViaMacAPI", helper ? "NO" : "YES");
    const std::string out = dir_.file("bands.exr"), whole = dir_.file("whole.exr");
    ASSERT_EQ(fu.saveAsExr(image, w, h, q(out)), h);
    vt::testing::ExrFixture fixture;
    fixture.channels = {"R", "G", "B"};
    // The reference file must hold the sample type of the writer under test, as the two files are
    // compared byte for byte.
    fixture.type = helper ? Imf::HALF : Imf::FLOAT;
    // The reference is made from the decoded image, the same radiance that the writers work from.
    vt::testing::write_exr(whole, fixture, w, h, floats(image, w, h));
    const std::string a = read_file(out), b = read_file(whole);
    // Two files that could not be read might compare equal as empty strings; the minimum size
    // excludes that.
    EXPECT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b);
    // Checked in both passes: the OpenEXR pool of this process must be empty after either way of
    // saving.
    EXPECT_EQ(Imf::globalThreadCount(), 0);
  }
}

// The image's radiance read back from an OpenEXR file in 32-bit floats.
std::vector<float> exrRadiance(const std::string& path, int w, int h) {
  Imf::InputFile file(path.c_str());
  // Radiance decoded from RGBE is not negative, so a sample still at -1 was not filled by the
  // read.
  std::vector<float> f(static_cast<std::size_t>(w) * h * 3, -1.0f);
  Imf::FrameBuffer frame;
  // OpenEXR finds a pixel at base + x × pixel stride + y × row stride, in the file's own
  // coordinates. Using the buffer's start as base is right only for a data window that begins at
  // 0, 0.
  char* base = reinterpret_cast<char*>(f.data());
  // The three channels lie interleaved: 12 bytes from one pixel to the next, with each channel 4
  // bytes after the one before.
  const std::size_t pixel = 3 * sizeof(float);
  for (int c = 0; c < 3; ++c)
    frame.insert(c == 0 ? "R" : c == 1 ? "G" : "B", Imf::Slice(Imf::FLOAT, base + c * sizeof(float), pixel, pixel * w));
  file.setFrameBuffer(frame);
  file.readPixels(file.header().dataWindow().min.y, file.header().dataWindow().max.y);
  return f;
}

TEST_F(FileUtilsTest, LibraryWriterKeepsTheRadiance) {
  FileUtils fu;
  const int w = 6, h = 5;
  // Bright saturated colours up to about 500 beside deep shadows: nothing may be shifted,
  // scaled or clipped at 1.
  std::vector<float> scene(static_cast<std::size_t>(w) * h * 3);
  for (int i = 0; i < w * h; ++i) {
    // The bright channel moves with i % 3. Pixel 0 is 491.5, 0.75, 0; pixel 1 is 0.004, 251, 0;
    // pixel 2 is 0.006, 0.75, 3.135. The dimmer channels are rounded coarsely by the shared RGBE
    // exponent, so the checks start from the decoded image.
    scene[3 * i] = i % 3 == 0 ? 491.5f - i : 0.002f * (i + 1);
    scene[3 * i + 1] = i % 3 == 1 ? 250.0f + i : 0.75f;
    scene[3 * i + 2] = i % 3 == 2 ? 1.045f * (i + 1) : 0.0f;
  }
  std::vector<std::uint8_t> rgbe(static_cast<std::size_t>(w) * h * 4);
  float mn, mx, mean;
  fbuf2rgbe(w, h, 3, &mn, &mx, &mean, scene.data(), rgbe.data());
  const DataBlock image = blockOf(rgbe);
  const std::string out = dir_.file("lib.exr");
  // WriteExrViaMacAPI is not set in this test, and an absent value selects the library writer.
  ASSERT_EQ(fu.saveAsExr(image, w, h, q(out)), h);
  const std::vector<float> want = floats(image, w, h), got = exrRadiance(out, w, h);
  // The limit is purely relative: where the wanted value is 0, the file must hold exactly 0.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3 * want[i]) << i;
  // This compares with the scene itself, before encoding. At this brightness one RGBE step is 2,
  // well inside the allowed 4.9, so an overall scaling common to encoder and decoder would show.
  EXPECT_NEAR(got[0], 491.5f, 491.5f * 0.01f);
  // Every pixel alike (no luminance range) is an image like any other.
  std::vector<std::uint8_t> flat(static_cast<std::size_t>(w) * h * 4);
  // An RGBE row is stored as four runs of w bytes: red, green, blue, then exponent. For w = 6, the
  // exponent of the pixel at x = 2, y = 1 is at (1 × 4 + 3) × 6 + 2 = 44.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) flat[(y * 4 + c) * w + x] = c == 3 ? 130 : 200;
  ASSERT_EQ(fu.saveAsExr(blockOf(flat), w, h, q(dir_.file("flat.exr"))), h);
  // The exponent byte is biased by 128, so 130 means a factor of 4, and 200 × 4 / 256 gives 3.125
  // in every channel.
  for (float v : exrRadiance(dir_.file("flat.exr"), w, h)) EXPECT_FLOAT_EQ(v, 200.0f * 4.0f / 256.0f);
}

// ---------------------------------------------------------------- saveProcessedImage

vt::platform::BitmapRep bitmap(int w, int h, int bits) {
  vt::platform::BitmapRep bmp;
  vt::platform::BitmapFormat format;
  format.width = w;
  format.height = h;
  format.bitsPerSample = bits;
  EXPECT_EQ(vt::platform::BitmapRep::create(format, &bmp), vt::platform::kDecodeOk);
  if (bits == 16) {
    auto* s = reinterpret_cast<std::uint16_t*>(bmp.data());
    // Both bytes of the samples vary, which the reduction to 8 bits needs. A 4 × 3 bitmap has 36
    // samples, the last being 35 × 1000 + 4660 = 39660, so none wraps. The samples are filled as
    // one run, without padding between rows.
    for (int i = 0; i < w * h * 3; ++i) s[i] = static_cast<std::uint16_t>(i * 1000 + 0x1234);
  } else {
    for (int i = 0; i < w * h * 3; ++i) bmp.data()[i] = static_cast<std::uint8_t>(i * 7);
  }
  return bmp;
}

TEST_F(FileUtilsTest, SaveProcessedImageWritesEveryTiffAndJpegExtension) {
  FileUtils fu;
  MyDocument doc;
  doc.setBps(8);
  const auto bmp = bitmap(4, 3, 8);
  for (const char* name : {"a.TIF", "b.tif", "c.tiff", "d.JPG", "e.jpeg", "f.TIFF", "g.Jpeg"}) {
    const std::string out = dir_.file(name);
    // The value returned is the height of the bitmap, 3, and not merely something above 0.
    EXPECT_EQ(fu.saveProcessedImage(bmp, q(out), doc, {}), 3) << name;
    std::vector<vt::platform::BitmapRep> reps;
    // Reading the file back shows that an image was really written under each spelling.
    ASSERT_EQ(vt::platform::decode_bitmap_reps_file(out, &reps), vt::platform::kDecodeOk) << name;
    EXPECT_EQ(reps[0].width(), 4);
  }
  // An unknown extension is refused with 0 before anything is created, as the last check shows. A
  // name without an extension is treated alike.
  EXPECT_EQ(fu.saveProcessedImage(bmp, q(dir_.file("h.png")), doc, {}), 0);
  EXPECT_EQ(fu.saveProcessedImage(bmp, q(dir_.file("i")), doc, {}), 0);
  EXPECT_FALSE(exists(dir_.file("h.png")));
}

TEST_F(FileUtilsTest, SixteenBitBitmapOnAnEightBitDocumentWritesTheHighBytes) {
  FileUtils fu;
  MyDocument doc;
  doc.setBps(8);
  const auto bmp = bitmap(4, 3, 16);
  const std::string out = dir_.file("high.tif");
  ASSERT_EQ(fu.saveProcessedImage(bmp, q(out), doc, {}), 3);
  std::vector<vt::platform::BitmapRep> reps;
  ASSERT_EQ(vt::platform::decode_bitmap_reps_file(out, &reps), vt::platform::kDecodeOk);
  // This must hold before the samples are compared, since the loop below reads each row as single
  // bytes.
  ASSERT_EQ(reps[0].bitsPerSample(), 8);
  const auto* s = reinterpret_cast<const std::uint16_t*>(bmp.data());
  // The high byte is taken without rounding: the last sample, 39660 or 0x9AEC, becomes 154
  // although its low byte is 236. A row has 12 samples, 4 pixels of 3.
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 12; ++i) EXPECT_EQ(reps[0].row(y)[i], s[y * 12 + i] >> 8);
  // A 16-bit document keeps 16 bits.
  doc.setBps(16);
  ASSERT_EQ(fu.saveProcessedImage(bmp, q(dir_.file("full.tif")), doc, {}), 3);
  reps.clear();
  ASSERT_EQ(vt::platform::decode_bitmap_reps_file(dir_.file("full.tif"), &reps), vt::platform::kDecodeOk);
  EXPECT_EQ(reps[0].bitsPerSample(), 16);
}

TEST_F(FileUtilsTest, BlankKeywordAddsNothing) {
  FileUtils fu;
  MyDocument doc;
  doc.setBps(8);
  const auto bmp = bitmap(2, 2, 8);
  for (const char* blank : {"", " ", "  "}) {
    // The keyword preference is read at each save, so the same document can go through all the
    // blank values and then a real one.
    store("TagKeyword", blank);
    ASSERT_GT(fu.saveProcessedImage(bmp, q(dir_.file("k.tif")), doc, {}), 0);
    EXPECT_EQ(doc.iptcLength(), 0) << "'" << blank << "'";
    EXPECT_EQ(doc.iptcData(), nullptr);
  }
  store("TagKeyword", "HDR");
  ASSERT_GT(fu.saveProcessedImage(bmp, q(dir_.file("k.tif")), doc, {}), 0);
  // 15 bytes in all, three of them the keyword itself.
  EXPECT_EQ(doc.iptcLength(), 0 + 3 + 5 + 7);
  ASSERT_NE(doc.iptcData(), nullptr);
  const std::string iptc(reinterpret_cast<const char*>(doc.iptcData()->data()), doc.iptcData()->size());
  EXPECT_NE(iptc.find("HDR"), std::string::npos);
}

// ---------------------------------------------------------------- temporary export files

TEST_F(FileUtilsTest, DocumentDeletesItsTemporaryExportFilesWhenFreed) {
  // The folder's name decides what may be deleted: files listed by the document go only when they
  // lie in such an export folder.
  const std::string folder = dir_.file("temp_lrexport2vantoral_0123456789");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const char* n : {"a.tif", "b.tif"}) ASSERT_TRUE(write_file(folder + "/" + n, "x"));
  const std::string user = dir_.file("user.tif");
  ASSERT_TRUE(write_file(user, "x"));
  {
    MyDocument doc;  // an interactive document keeps no list: nothing is deleted
    doc.freeMainObjects();
  }
  EXPECT_TRUE(exists(folder + "/a.tif"));
  {
    MyDocument doc;
    // The user's file is listed on purpose, to show that being on the list is not enough for
    // deletion.
    doc.setTemporaryExportFiles({q(folder + "/a.tif"), q(folder + "/b.tif"), q(user)});
    EXPECT_TRUE(exists(folder + "/a.tif"));  // kept while the document holds its contents
    // Freeing the document deletes the listed export files, removes their folder once it is empty
    // and clears the list.
    doc.freeMainObjects();
    EXPECT_TRUE(doc.temporaryExportFiles().isEmpty());
  }
  EXPECT_FALSE(exists(folder));
  EXPECT_TRUE(exists(user));  // not in an export folder
}

// ---------------------------------------------------------------- bmpFromRAW

TEST(FileUtilsRaw, ConversionBufferIsEightTimesTheLargerPixelCountWithinLimits) {
  RawInfo info{};
  info[kRawInfoWidth] = 5184;
  info[kRawInfoHeight] = 3456;
  info[kRawInfoDecoderWidth] = 5202;
  info[kRawInfoDecoderHeight] = 3464;
  // The sensor has 18,019,728 pixels against 17,915,904 of the output, so the sensor sets the
  // size: 144,157,824 bytes.
  EXPECT_EQ(FileUtils::rawConversionBufferSize(info), 8LL * 5202 * 3464);
  // The sensor count falls to 100 × 3464 = 346,400, so the output size decides now.
  info[kRawInfoDecoderWidth] = 100;  // the output is the larger
  EXPECT_EQ(FileUtils::rawConversionBufferSize(info), 8LL * 5184 * 3456);
  // 70000 × 70000 wraps a 32-bit product; here it is refused by the memory limit.
  info[kRawInfoWidth] = info[kRawInfoHeight] = 70000;
  // 70000 × 70000 is 4,900,000,000 pixels; cut to 32 bits it would be 605,032,704 and look far
  // smaller than it is.
  EXPECT_EQ(FileUtils::rawConversionBufferSize(info), -1);
  info[kRawInfoWidth] = info[kRawInfoHeight] = 100;
  // The output size was made valid again just before, so the refusal here is due to the sensor's
  // height alone. The negative height after it is refused in the same way.
  info[kRawInfoDecoderHeight] = 0;
  EXPECT_EQ(FileUtils::rawConversionBufferSize(info), -1);
  info[kRawInfoDecoderHeight] = -5;
  EXPECT_EQ(FileUtils::rawConversionBufferSize(info), -1);
}

// Adds the identification of a real camera file to the fixture. Each test converts with a copy of
// info_, because bmpFromRAW updates the RawInfo it is given.
class FileUtilsRawFile : public FileUtilsTest {
 protected:
  void SetUp() override {
    // The base must come first, as it prepares the environment the tests use. If the
    // identification after it fails, GoogleTest does not run the test body.
    FileUtilsTest::SetUp();
    float primaries[12] = {1.0f};
    ASSERT_EQ(get_raw_info(path_.c_str(), primaries, &info_), kRawInfoKnown);
  }
  std::string path_ = vt::testing::data_path("raw/IMG_5952.CR2");
  RawInfo info_{};
};

TEST_F(FileUtilsRawFile, NoConversionTypeNoBitmap) {
  RawInfo info = info_;
  // FlipNeeded alone is not enough: ConversionType has no default, so the call gives null even for
  // a file that can be decoded.
  EXPECT_EQ(FileUtils().bmpFromRAW(q(path_), info, {{"FlipNeeded", 1}}), nullptr);
}

TEST_F(FileUtilsRawFile, FlipAndConversionType) {
  store("MaxNumberOfCores", 4);
  // The sample file is stored upright (flip 0): its RawInfo is given flip 6, as a portrait
  // photo's would be.
  info_[kRawInfoFlip] = 6;
  // Two copies, taken after the flip was set, so that neither conversion sees the other's changes.
  RawInfo a = info_, b = info_;
  auto upright = FileUtils().bmpFromRAW(q(path_), a, {{"ConversionType", 0}, {"FlipNeeded", 1}});
  // Type 5 counts as 0; without FlipNeeded the sensor orientation stays.
  auto sensor = FileUtils().bmpFromRAW(q(path_), b, {{"ConversionType", 5}, {"FlipNeeded", 0}});
  ASSERT_NE(upright, nullptr);
  ASSERT_NE(sensor, nullptr);
  // Compared with b as it stands after the conversion, which may have updated the sizes.
  EXPECT_EQ(sensor->width(), b[kRawInfoWidth]);
  EXPECT_EQ(sensor->height(), b[kRawInfoHeight]);
  EXPECT_EQ(sensor->bitsPerSample(), 16);
  EXPECT_EQ(sensor->samplesPerPixel(), 3);
  // Three samples of 2 bytes for each pixel and no padding, which lets the buffers be compared as
  // a whole further down.
  EXPECT_EQ(sensor->bytesPerRow(), 6LL * sensor->width());
  ASSERT_EQ(a[kRawInfoFlip], 6);
  // A quarter turn exchanges the sides.
  EXPECT_EQ(upright->width(), sensor->height());
  EXPECT_EQ(upright->height(), sensor->width());
  // The upright bitmap is the sensor one turned clockwise.
  std::vector<std::uint8_t> turned(sensor->dataSize());
  // Turning does not change the number of bytes, so a buffer of the sensor bitmap's size is
  // enough. The comparison after it is exact: the flip moves pixels and does not alter their
  // values.
  ASSERT_GT(vt_rotate(90, sensor->width(), sensor->height(), 3, 16, sensor->data(), turned.data()), 0);
  EXPECT_EQ(std::memcmp(turned.data(), upright->data(), turned.size()), 0);
}

TEST_F(FileUtilsRawFile, AFileThatDoesNotDecodeGivesNoBitmap) {
  // The identification of the real file with the bytes of a truncated copy.
  const std::string cut = dir_.file("cut.CR2");
  // The first 4096 bytes keep the start of the file but not the whole image.
  ASSERT_TRUE(write_file(cut, read_file(path_).substr(0, 4096)));
  // The RawInfo comes from the intact file, so the sizes are usable and the refusal has to come
  // from decoding.
  RawInfo info = info_;
  EXPECT_EQ(FileUtils().bmpFromRAW(q(cut), info, {{"ConversionType", 0}}), nullptr);
  // Starts again from the untouched identification, since the failed call was free to change its
  // copy.
  info = info_;
  EXPECT_EQ(FileUtils().bmpFromRAW(q(dir_.file("none.CR2")), info, {{"ConversionType", 0}}), nullptr);
}

}  // namespace
}  // namespace vt::app
