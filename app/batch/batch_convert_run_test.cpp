/*
 * Runs whole batches over small photos written to temporary folders and compares the report text,
 * the counts and the files left on disk. Fixture supplies the source folder, a job and a host
 * whose callbacks record alerts, badges, log lines and stored methods instead of touching a window
 * or the preferences. Most tests go through Fixture::run, which returns the report; those that
 * need the error count or the results folder afterwards build a ConvertRun themselves from the
 * same job and host. The report is often compared as a whole, so a change in wording, spacing or
 * line ends in the run shows up here.
 */
#include "app/batch/batch_convert_run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "files/tiff_writer.h"
#include "files/xmp_reader.h"
#include "platform/bitmap_rep.h"
#include "platform/image_decoder.h"
#include "testing/qt_user_folders.h"
#include "testing/ramp_photo.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"
#include "testing/tiff_photo_layouts.h"
#include "testing/write_failure.h"

namespace vt::app::batch {
namespace {

using vt::testing::TempDir;

// The samples run from 30 to 199 and then repeat, so they fit a byte and the photo is not flat.
// ASSERT_TRUE needs a function returning void and leaves just this helper: the calling test goes
// on after a failure.
void writeTiff(const std::string& path, int w = 40, int h = 30) {
  auto page = vt::testing::tiff_page(w, h, 3, 8);
  page.pixels.resize(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = static_cast<std::uint8_t>(30 + i % 170);
  ASSERT_TRUE(vt::testing::write_tiff_fixture(path, page));
}

// A run over a folder of photos with a host that records what the window would see.
struct Fixture {
  // Source and temporary files have separate folders, so that a leftover temporary copy can be
  // told from results written under the source.
  TempDir src;
  TempDir tmp;
  QStringList alerts, logs, badges;
  QList<int> stored;
  // Called from inside the run when a method's settings are first stored. That is after the last
  // stop check before tone mapping, which lets a test ask for a stop at a fixed moment without a
  // second thread.
  std::function<void(ConvertRun&)> onStore;
  // The run that onStore is given. It points to a local object, so run() resets it before
  // returning, and a test that builds its own ConvertRun has to set it if it uses onStore.
  ConvertRun* current = nullptr;
  ConvertOptions options = [] {
    ConvertOptions o;
    o.nr = false;
    return o;
  }();
  // When set, takes the place of options and gets the number of the call, starting at 0. The count
  // belongs to the fixture, not to one run, so it carries on over several runs.
  std::function<ConvertOptions(int call)> optionsAt;
  int optionCalls = 0;

  // Copies options as they are at the time of the call. A later change of f.options still reaches
  // the photos through the host, but not the suffix fallback held in the job.
  ConvertJob job(const QStringList& files) {
    ConvertJob j;
    j.sourcePath = QString::fromStdString(src.path());
    j.fileList = files;
    j.processCustom = true;
    j.customIndex = 1;  // Zevadizu Zuruvavuz
    j.options = options;
    return j;
  }
  // The callbacks capture the fixture, so it has to outlive any run that uses this host.
  ConvertRunHost host() {
    ConvertRunHost h;
    h.alert = [this](const QString& t, const QString& m) { alerts << t + QLatin1Char('|') + m; };
    h.options = [this] { return optionsAt ? optionsAt(optionCalls++) : options; };
    h.saveSettings = [](const QString&, const QString&) {};
    h.storeMethodSettings = [this](int m, const QByteArray& d) {
      // The settings travel as a raw block of 80 bytes, the same size the preset test builds by
      // hand.
      EXPECT_EQ(d.size(), 80);
      stored << m;
      if (onStore) onStore(*current);
    };
    h.badge = [this](const QString& b) { badges << b; };
    h.log = [this](const QString& l) { logs << l; };
    h.fileType = [](const QString& p) {
      vt::FileKindOptions o;
      // Sets how TIFF files are classed explicitly, so that the test photos do not take the raw
      // path because of a default.
      o.tifAsRaw = false;
      return vt::determineTypeFichier(p.toStdString(), convertFileKinds(), o);
    };
    // Metadata copying is replaced by a stub, so these tests say nothing about tags in the
    // results.
    h.copyMetadata = [](const QString&, const QString&) { return 0; };
    h.load = defaultConvertLoadServices();
    h.load.tagKeyword.reset();
    h.temporaryFolder = QString::fromStdString(tmp.path());
    return h;
  }
  // Starts from default method settings each time, so nothing learned in one run carries into the
  // next; settingsOut shows what the run ended with.
  QString run(const ConvertJob& j, int* results = nullptr, ConvertMethodSettings* settingsOut = nullptr,
              const PresetList& presets = {}) {
    ConvertRun r(j, ConvertMethodSettings{}, presets, 2, host());
    current = &r;
    const int n = r.run();
    if (results) *results = n;
    if (settingsOut) *settingsOut = r.settings();
    current = nullptr;
    return r.report().text();
  }
};

// Two runs on one source must give two folders, and a name that is already taken by a plain file
// must stop the batch before any photo is loaded.
TEST(ConvertRun, ResultsFoldersAndTheirFailure) {
  Fixture f;
  writeTiff(f.src.file("a.tif"));
  ConvertJob j = f.job({QStringLiteral("a.tif")});
  int n = 0;
  const QString first = f.run(j, &n);
  EXPECT_EQ(n, 1);
  const QString folder1 = QString::fromStdString(f.src.file("VantoralConversion1"));
  // The whole report of a clean run: one line for the photo, the success line, then the folder
  // after a bare \r.
  EXPECT_EQ(first, QStringLiteral("Tone mapping with Zevadizu Zuruvavuz: a.tif\r\n*** Batch successfully completed ***\r\n"
                                  "Results are in:\r") + folder1 + QStringLiteral("\r\n"));
  EXPECT_TRUE(QFileInfo::exists(folder1 + QStringLiteral("/a.jpg")));
  EXPECT_TRUE(f.run(j).endsWith(QStringLiteral("VantoralConversion2\r\n")));
  // Each run raises the badge once and clears it once, in that order.
  EXPECT_EQ(f.badges, (QStringList{QStringLiteral("Batching"), QString(), QStringLiteral("Batching"), QString()}));
  ASSERT_FALSE(f.logs.isEmpty());
  EXPECT_TRUE(f.logs.last().startsWith(QStringLiteral("Batch Single Photo VTP 2.3 took  ")));
  EXPECT_TRUE(f.logs.last().endsWith(QStringLiteral("  seconds")));

  // The numbered name exists as a file, not a folder, so creating the directory fails with EEXIST.
  // The run counts one error, returns 0 and closes with the line for a batch without results.
  Fixture g;
  writeTiff(g.src.file("a.tif"));
  ASSERT_TRUE(vt::testing::write_file(g.src.file("VantoralConversion1"), "plain"));
  ConvertRun r(g.job({QStringLiteral("a.tif")}), ConvertMethodSettings{}, {}, 1, g.host());
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.errors(), 1);
  EXPECT_EQ(r.report().text(), QStringLiteral("## Could not create directory ") +
                                   QString::fromStdString(g.src.file("VantoralConversion1")) +
                                   QStringLiteral(" - ") + QString::fromLocal8Bit(std::strerror(EEXIST)) +
                                   QStringLiteral(" - Batch stopped.\r\n*** Batch could not proceed\r\n"));
}

// The three bad jobs fail at different links of the chain in run(): no source, no destination, and
// a destination that is a file. The first two have no path to name, so their reports hold the
// closing line alone.
TEST(ConvertRun, ChecksBeforeAnyWork) {
  Fixture f;
  const QString cannot = QStringLiteral("Cannot run batch.\r\n\r\n");
  const QString choose = QStringLiteral("Please choose a destination location or check option Same as source.\r\n\r\n");
  ConvertJob noSource = f.job({QStringLiteral("a.tif")});
  noSource.sourcePath.clear();
  ConvertJob noDest = f.job({QStringLiteral("a.tif")});
  noDest.destSameAsSource = false;
  ConvertJob notFolder = noDest;
  notFolder.destPath = QString::fromStdString(f.src.file("file"));
  ASSERT_TRUE(vt::testing::write_file(f.src.file("file"), "x"));
  EXPECT_EQ(f.run(noSource), QStringLiteral("*** Batch could not proceed\r\n"));
  EXPECT_EQ(f.run(noDest), QStringLiteral("*** Batch could not proceed\r\n"));
  // A destination that is no folder is named in the report with the reason.
  EXPECT_EQ(f.run(notFolder), QStringLiteral("## Error: Cannot write into the destination folder ") + notFolder.destPath +
                                  QStringLiteral(" - No such folder - Batch not started\r\n*** Batch could not proceed\r\n"));
  // The alerts pile up in the fixture over the three runs, in the order of the runs.
  EXPECT_EQ(f.alerts, (QStringList{QStringLiteral("Error|Source folder not found - ") + cannot,
                                   QStringLiteral("Error|Destination folder empty - ") + cannot + choose,
                                   QStringLiteral("Error|Destination folder does not exist - ") + cannot + choose}));
  // An empty list passes the folder checks. The four spaces come from an empty argument between
  // two pairs of spaces.
  EXPECT_EQ(f.run(f.job({})), QStringLiteral("Did not find any    files\r\n*** Batch could not proceed\r\n"));
  // The file list is checked before the results folder is made, so none may exist after these
  // runs.
  EXPECT_TRUE(QDir(QString::fromStdString(f.src.path())).entryList({QStringLiteral("Vantoral*")}, QDir::Dirs).isEmpty());
}

TEST(ConvertRun, SelectionOptionsPerFileAndCounts) {
  Fixture f;
  for (const char* n : {"a.tif", "b.tif", "c.tif"}) writeTiff(f.src.file(n));
  ConvertJob j = f.job({QStringLiteral("a.tif"), QStringLiteral("b.tif"), QStringLiteral("c.tif")});
  // Rows 2 and 0 select c.tif and a.tif. The photos are still taken in list order: a.tif gets the
  // options of call 0 and c.tif those of call 1.
  j.selectedRows = {2, 0};
  j.destSameAsSource = false;
  TempDir dest;
  j.destPath = QString::fromStdString(dest.path());
  // The options are read afresh for every file: a change applies to the files that follow.
  f.optionsAt = [](int call) {
    ConvertOptions o;
    o.nr = false;
    // Format 2 gives a JPEG for the first photo and format 1 a TIFF for the second, so the
    // extensions show which options each one received.
    o.saveFormat = call == 0 ? 2 : 1;
    o.suffix = QStringLiteral("_tm");
    return o;
  };
  int n = 0;
  const QString report = f.run(j, &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(QDir(QString::fromStdString(dest.path())).entryList(QDir::Files),
            (QStringList{QStringLiteral("a_tm.jpg"), QStringLiteral("c_tm.tif")}));
  EXPECT_TRUE(report.contains(QStringLiteral("Results are in:\r") + QString::fromStdString(dest.path())));
  // Two photos were tone-mapped with method 3, yet its settings were stored once, because stored_
  // remembers the method for the whole run.
  EXPECT_EQ(f.stored, QList<int>{3}) << "the method's settings are stored once per run";
}

// A suffix changed during the run that breaks the name rule never reaches a file name: the
// one the run started with stays. A window's run host writes the timing line itself.
TEST(ConvertRun, SuffixChangedDuringTheRunKeepsTheNameRule) {
  Fixture f;
  for (const char* n : {"a.tif", "b.tif", "c.tif"}) writeTiff(f.src.file(n));
  ConvertJob j = f.job({QStringLiteral("a.tif"), QStringLiteral("b.tif"), QStringLiteral("c.tif")});
  j.options.suffix = QStringLiteral("_ok");
  // a.tif sees the good suffix, b.tif one with a slash and c.tif one of 33 characters. The last
  // two are refused and fall back to _ok from the job, so all three results carry it.
  f.optionsAt = [](int call) {
    ConvertOptions o;
    o.nr = false;
    const QString suffixes[] = {QStringLiteral("_ok"), QStringLiteral("/../escaped"), QString(33, QLatin1Char('x'))};
    o.suffix = suffixes[call % 3];
    return o;
  };
  ConvertRunHost h = f.host();
  h.logTiming = false;
  ConvertRun r(j, ConvertMethodSettings{}, {}, 1, h);
  EXPECT_EQ(r.run(), 3);
  EXPECT_EQ(QDir(r.resPath()).entryList(QDir::Files),
            (QStringList{QStringLiteral("a_ok.jpg"), QStringLiteral("b_ok.jpg"), QStringLiteral("c_ok.jpg")}));
  // Looks in the source folder, the parent of the results folder, for a file that the slash in the
  // suffix could have put outside.
  EXPECT_TRUE(QDir(QString::fromStdString(f.src.path())).entryList({QStringLiteral("escaped*")}).isEmpty());
  // With logTiming off, end() writes no timing line to the log.
  EXPECT_TRUE(f.logs.filter(QStringLiteral("took")).isEmpty());
}

TEST(ConvertRun, FailuresAreCountedAndStopFinishesTheFile) {
  Fixture f;
  writeTiff(f.src.file("a.tif"));
  writeTiff(f.src.file("b.tif"));
  // Two kinds of load failure: bad.jpg fails and counts as an error, while x.CR2 is unidentified,
  // gets its line but adds nothing to the count.
  ASSERT_TRUE(vt::testing::write_file(f.src.file("bad.jpg"), "not a photo"));
  ASSERT_TRUE(vt::testing::write_file(f.src.file("x.CR2"), "not raw"));
  ConvertJob j = f.job({QStringLiteral("bad.jpg"), QStringLiteral("x.CR2"), QStringLiteral("a.tif"), QStringLiteral("b.tif")});
  j.options.nr = false;
  f.options.nr = false;
  // Stop pressed while a.tif is tone-mapped: it is still saved, b.tif is not reached.
  f.onStore = [](ConvertRun& r) { r.requestStop(); };
  ConvertRun r(j, ConvertMethodSettings{}, {}, 2, f.host());
  f.current = &r;
  EXPECT_EQ(r.run(), 1);
  const QString res = r.resPath();
  // A stopped run names its results folder but has no completed line, because end() sees stopped_.
  EXPECT_EQ(r.report().text(),
            QStringLiteral("## Could not load bad.jpg - not a supported image\r\n"
                           "## Error - Could not load file x.CR2 - not a supported image\r\n"
                           "Tone mapping with Zevadizu Zuruvavuz: a.tif\r\n*** Batch stopped by user\r\n"
                           "Results are in:\r") +
                res + QStringLiteral("\r\n"));
  EXPECT_EQ(r.errors(), 1) << "an unidentified raw file counts no error";
  EXPECT_EQ(QDir(res).entryList(QDir::Files), QStringList{QStringLiteral("a.jpg")});
}

TEST(ConvertRun, UnwrittenResultsDoNotCount) {
  Fixture f;
  writeTiff(f.src.file("a.tif"));
  f.options.nr = false;
  QString report;
  int n = -1;
  {
    // Writing fails only inside this block, so the checks after it run on a normal file system.
    vt::testing::WriteFailureScope full(0);
    report = f.run(f.job({QStringLiteral("a.tif")}), &n);
  }
  // The photo was tone-mapped but not saved, so it counts as an error and not as a result. With no
  // results the report closes with could not proceed and names no folder.
  EXPECT_EQ(n, 0);
  // The result is named with the system's reason.
  EXPECT_EQ(report, QStringLiteral("Tone mapping with Zevadizu Zuruvavuz: a.tif\r\n\r\n## Error when tone mapping a.tif \r\n"
                                   "## Could not save ") +
                        QString::fromStdString(f.src.file("VantoralConversion1")) +
                        QStringLiteral("/a.jpg - No space left on device\r\n*** Batch could not proceed\r\n"))
      << report.toStdString();
  EXPECT_TRUE(QDir(QString::fromStdString(f.src.file("VantoralConversion1"))).entryList(QDir::Files).isEmpty());
}

TEST(ConvertRun, PresetsAndSettingsFiles) {
  Fixture f;
  writeTiff(f.src.file("a.tif"));
  writeTiff(f.src.file("b.tif"));
  f.options.nr = false;
  // The first value is set to 3 so that it can be recognised after passing through the preset's
  // bytes into the settings of method 2.
  MethodSettings vada{};
  vada[0] = 3.f;
  PresetRecord entry{{QStringLiteral("PresetName"), QStringLiteral("Bright")},
                     {QStringLiteral("PresetMethod"), 2},
                     {QStringLiteral("PresetParam"), QByteArray(reinterpret_cast<const char*>(&vada), 80)},
                     {QStringLiteral("SettingType"), QStringLiteral("Preset")}};
  ConvertJob j = f.job({QStringLiteral("a.tif")});
  j.processCustom = false;
  j.presetTitle = QStringLiteral("Bright");
  ConvertMethodSettings after;
  // A preset run names the preset in its line instead of the method.
  EXPECT_TRUE(f.run(j, nullptr, &after, {entry})
                  .startsWith(QStringLiteral("Tone mapping with preset Bright: a.tif\r\n*** Batch successfully")));
  // The preset's method becomes the current one, and its values land at index 1, the method number
  // less one.
  EXPECT_EQ(after.curMethod, 2);
  EXPECT_EQ(after.tm[1].v[0], 3.f);
  // A preset no longer in the list keeps the method and settings in force.
  j.presetTitle = QStringLiteral("Vanished");
  // The title is not found, so the default method 1 stays and the line is the one used without a
  // preset.
  ConvertMethodSettings kept;
  EXPECT_TRUE(f.run(j, nullptr, &kept, {entry}).startsWith(QStringLiteral("Tone mapping with Ruridez Uvozozor: a.tif")));
  EXPECT_EQ(kept.curMethod, 1);

  // Custom settings with the box on: one settings file per run, never over an older one.
  ConvertJob c = f.job({QStringLiteral("a.tif"), QStringLiteral("b.tif")});
  c.saveCustomSettings = true;
  c.destSameAsSource = false;
  TempDir dest;
  c.destPath = QString::fromStdString(dest.path());
  // The name the run would choose first is taken, so the new settings must go to a file with _1
  // added and the older content must stay as it was.
  ASSERT_TRUE(vt::testing::write_file(dest.file("ZevadizuZuruvavuz.xmp"), "mine"));
  f.run(c);
  EXPECT_EQ(vt::testing::read_file(dest.file("ZevadizuZuruvavuz.xmp")), "mine");
  MethodSettings back{};
  EXPECT_GE(vt::parse_xmp(dest.file("ZevadizuZuruvavuz_1.xmp").c_str(), 3, &back), 0);
  // The older file and one new one: the second photo does not write the settings again.
  EXPECT_EQ(QDir(QString::fromStdString(dest.path())).entryList({QStringLiteral("*.xmp")}, QDir::Files).size(), 2);
}

TEST(ConvertRun, RuridezTemporaryCopyIsRemoved) {
  Fixture f;
  writeTiff(f.src.file("a.tif"), 64, 48);
  f.options.nr = false;
  ConvertJob j = f.job({QStringLiteral("a.tif")});
  // Index 0 selects method 1, the one that tone-maps from a temporary copy.
  j.customIndex = 0;
  int n = 0;
  const QString report = f.run(j, &n);
  EXPECT_EQ(n, 1) << report.toStdString();
  // The folder belongs to this fixture alone, so any entry would be a leftover; hidden files are
  // listed as well so that a name with a leading dot is not missed.
  EXPECT_TRUE(QDir(QString::fromStdString(f.tmp.path())).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// An RGBA TIFF (8-bit opaque or not, 16-bit) is tone mapped by each method into the same
// result as the same photo without alpha.
TEST(ConvertRun, PhotosWithAlphaGiveTheResultOfThePhotoWithoutIt) {
  Fixture f;
  // TIFF output is compared here so that JPEG compression cannot hide or add a difference between
  // pixels.
  f.options.saveFormat = 0;  // TIFF 16-bit
  struct Photo { const char* name; int bits, spp, alpha; const char* plain; };
  // The last member names the photo without alpha to compare with; the two plain photos have none
  // and are skipped in the comparison. An alpha of 204 is partly transparent, 255 opaque.
  const Photo photos[] = {
      {"plain8", 8, 3, 0, nullptr},        {"opaque8", 8, 4, 255, "plain8"}, {"alpha8", 8, 4, 204, "plain8"},
      {"plain16", 16, 3, 0, nullptr},      {"alpha16", 16, 4, 204, "plain16"},
  };
  QStringList files;
  for (const Photo& p : photos) {
    ASSERT_TRUE(vt::testing::write_ramp_photo(f.src.file(std::string(p.name) + ".tif"), 48, 32, p.spp, p.bits, p.alpha));
    files << QString::fromLatin1(p.name) + ".tif";
  }
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE("method " + std::to_string(customSettingsMethod(index)));
    ConvertJob job = f.job(files);
    job.customIndex = index;
    int results = 0;
    const QString report = f.run(job, &results);
    // All five must succeed before the folder is read, or the comparisons below would fail for
    // lack of files.
    ASSERT_EQ(results, 5) << report.toStdString();
    // The runs share one source, so method index 0 writes to folder 1, index 1 to folder 2 and
    // index 2 to folder 3.
    const std::string folder = f.src.file("VantoralConversion" + std::to_string(index + 1));
    // Uses EXPECT because a lambda that returns a value cannot use ASSERT; an image that does not
    // decode comes back and fails the checks below.
    const auto result = [&](const char* name) {
      vt::platform::DecodedImage image;
      EXPECT_EQ(vt::platform::decode_image_file(folder + "/" + name + ".tif", &image), vt::platform::kDecodeOk) << name;
      return image;
    };
    for (const Photo& p : photos) {
      if (!p.plain) continue;
      SCOPED_TRACE(p.name);
      const vt::platform::DecodedImage got = result(p.name), expected = result(p.plain);
      ASSERT_EQ(got.spp, 3);
      ASSERT_EQ(got.width, expected.width);
      ASSERT_EQ(got.height, expected.height);
      EXPECT_EQ(got.pixels, expected.pixels);
    }
  }
}

// A colour picture of w × h pixels: ramps with a little texture.
std::vector<std::uint8_t> colourPicture(int w, int h) {
  // The values stay within a byte: red and green reach at most 219, blue 20 + 7 * 25 = 195. For 40
  // x 30 the last pixel of a row has red 20 + 39 * 200 / 40 = 215.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(20 + x * 200 / w);
      p[1] = static_cast<std::uint8_t>(30 + y * 190 / h);
      p[2] = static_cast<std::uint8_t>(((x ^ y) & 7) * 25 + 20);
    }
  return rgb;
}

// Every file of a results folder by name: the pixels of a JPEG (its metadata is copied from
// the source, whose tags differ with its layout).
std::map<QString, std::vector<std::uint8_t>> resultPixels(const QString& folder) {
  std::map<QString, std::vector<std::uint8_t>> out;
  for (const QString& name : QDir(folder).entryList(QDir::Files)) {
    vt::platform::DecodedImage img;
    EXPECT_EQ(vt::platform::decode_image_file(QDir(folder).filePath(name).toStdString(), &img),
              vt::platform::kDecodeOk);
    out[name] = img.pixels;
  }
  return out;
}

// A photo of every TIFF layout through the whole run: a colour photo (palette colours and
// YCbCr included, extra samples left out) is tone-mapped exactly as its twin, the decoded
// colours stored as plain RGB; a grey photo, or one the decoder does not read, is refused with
// one line that names it and the reason, counted once, and nothing is written for it.
TEST(ConvertRun, PhotosOfEveryLayoutAreConvertedAsTheirTwinOrRefusedByName) {
  using vt::testing::TiffLayoutKind;
  Fixture f;
  TempDir twins;
  constexpr int kW = 40, kH = 30;
  const std::vector<std::uint8_t> picture = colourPicture(kW, kH);
  // Asks the decoder for its own reason, so the expected line follows its wording. It also fails
  // the test if the decoder does read the file.
  const auto decoderReason = [](const std::string& path) {
    std::vector<vt::platform::BitmapRep> reps;
    std::string why;
    EXPECT_NE(vt::platform::decode_bitmap_reps_file(path, &reps, &why), vt::platform::kDecodeOk) << path;
    return QString::fromStdString(why);
  };
  std::map<TiffLayoutKind, QString> refused;  // the line of each refused layout ({F} its file name)
  const auto colourLine = [](int spp) {
    return QStringLiteral("## Only color images are supported - found samplesPerPixel %1  for file: {F}\r\n").arg(spp);
  };
  // The number in the line counts an alpha sample too: plain grey reports 1, grey with alpha 2.
  refused[TiffLayoutKind::Grey8] = colourLine(1);
  refused[TiffLayoutKind::Grey16] = colourLine(1);
  refused[TiffLayoutKind::MinIsWhite8] = colourLine(1);
  refused[TiffLayoutKind::GreyAlpha8] = colourLine(2);
  refused[TiffLayoutKind::Rgb32Unsigned] = QStringLiteral(
      "## Unsupported bitsPerSample: 32  for file: {F} - integer samples of 32 bits are not supported (only floating "
      "point)\r\n");
  QStringList files;
  // Writes the same picture in each layout, and for those expected to convert also a twin under
  // the same file name in another folder, so that results can be matched by name.
  for (const vt::testing::TiffLayoutCase& c : vt::testing::tiff_layout_cases()) {
    const std::string name = std::string("k_") + c.name + ".tif";
    const std::string path = f.src.file(name);
    ASSERT_TRUE(vt::testing::write_tiff_layout(path, c.kind, kW, kH, picture)) << c.name;
    files << QString::fromStdString(name);
    // Colour models and samples the decoder does not read: in its words.
    if (c.kind == TiffLayoutKind::Palette16 || c.kind == TiffLayoutKind::Cmyk8 || c.kind == TiffLayoutKind::Rgb16Signed)
      refused[c.kind] = QStringLiteral("## Could not load {F} - ") + decoderReason(path) + QStringLiteral("\r\n");
    // Refused layouts need no twin. The floating point photo has none either; below it is only
    // checked that its result exists.
    if (c.kind == TiffLayoutKind::Rgb32Float || refused.count(c.kind)) continue;
    vt::platform::DecodedImage img;
    ASSERT_EQ(vt::platform::decode_image_file(path, &img), vt::platform::kDecodeOk) << c.name;
    // Removes the extra sample before the twin is written, so that the twin is plain RGB with the
    // bit depth the decoder gave.
    vt::platform::drop_alpha_sample(&img);
    ASSERT_EQ(img.spp, 3) << c.name;
    vt::testing::TiffPage page = vt::testing::tiff_page(img.width, img.height, 3, img.bits);
    page.pixels = img.pixels;
    ASSERT_TRUE(vt::testing::write_tiff_fixture(twins.file(name), page));
  }
  // Built directly because the error count and the results folder are needed afterwards.
  ConvertRun run(f.job(files), ConvertMethodSettings{}, {}, 2, f.host());
  run.run();
  const QString report = run.report().text();
  SCOPED_TRACE(report.toStdString());
  QStringList twinFiles = files;
  for (const auto& [kind, line] : refused) {
    for (const vt::testing::TiffLayoutCase& c : vt::testing::tiff_layout_cases())
      if (c.kind == kind) {
        const QString name = QStringLiteral("k_%1.tif").arg(QLatin1String(c.name));
        SCOPED_TRACE(name.toStdString());
        const QString expected = QString(line).replace(QStringLiteral("{F}"), name);
        EXPECT_EQ(report.count(expected), 1);
        // The name may appear nowhere else in the report, which rules out a tone mapping line for
        // a refused photo.
        EXPECT_EQ(report.count(name), 1) << "one line names it";
        twinFiles.removeAll(name);
      }
  }
  // One error for each refused photo and one result for each other photo, so none is counted twice
  // or lost.
  EXPECT_EQ(run.errors(), static_cast<int>(refused.size()));
  const std::map<QString, std::vector<std::uint8_t>> results = resultPixels(run.resPath());
  EXPECT_EQ(run.results(), static_cast<int>(files.size() - refused.size()));
  EXPECT_EQ(results.size(), files.size() - refused.size());
  EXPECT_TRUE(results.count(QStringLiteral("k_rgb32float.jpg")));

  // The twins, tone-mapped by the same run settings, give the same pictures.
  twinFiles.removeAll(QStringLiteral("k_rgb32float.tif"));
  ConvertJob twinJob = f.job(twinFiles);
  // Same options and method, other source: the twins' results go into a numbered folder of their
  // own inside the twins folder.
  twinJob.sourcePath = QString::fromStdString(twins.path());
  ConvertRun twinRun(twinJob, ConvertMethodSettings{}, {}, 2, f.host());
  EXPECT_EQ(twinRun.run(), static_cast<int>(twinFiles.size()));
  EXPECT_EQ(twinRun.errors(), 0);
  for (const auto& [name, pixels] : resultPixels(twinRun.resPath())) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(results.count(name));
    // Compared as a plain truth value, so that a failure does not print whole pixel arrays.
    EXPECT_TRUE(results.at(name) == pixels) << "not as its twin";
  }
}

// Photos narrower or lower than 10 pixels: one line each, on a line of its own, naming the
// photo, its size and the minimum, counted once; nothing is written for them, and the photos
// after them are tone-mapped.
TEST(ConvertRun, SmallPhotosGetOneLineEachAndTheOthersGoOn) {
  for (const int method : {1, 3}) {  // the Ruridez Uvozozor (from a temporary copy), the Zevadizu Zuruvavuz
    SCOPED_TRACE(method);
    // A new fixture for each method, so that the results folder is VantoralConversion1 both times.
    Fixture f;
    // 9 x 400 and 2000 x 9 are each just under the limit on one side only, which shows that width
    // and height are both tested. d.tif comes last to prove that the run goes on.
    const struct {
      const char* name;
      int w, h;
    } photos[] = {{"a_1x1.tif", 1, 1}, {"b_9x400.tif", 9, 400}, {"c_2000x9.tif", 2000, 9}, {"d.tif", 40, 30}};
    QStringList files;
    for (const auto& p : photos) {
      ASSERT_TRUE(vt::testing::write_tiff_layout(f.src.file(p.name), vt::testing::TiffLayoutKind::Rgb8, p.w, p.h,
                                                 colourPicture(p.w, p.h)));
      files << QLatin1String(p.name);
    }
    ConvertJob j = f.job(files);
    // Goes from the method number back to the index that the job holds.
    j.customIndex = customSettingsIndex(method);
    int results = 0;
    const QString report = f.run(j, &results);
    const auto line = [](const char* name, int w, int h) {
      return QStringLiteral("## Too small to be tone mapped: %1 is %2 x %3 pixels; each side must be at least 10 "
                            "pixels\r\n")
          .arg(QLatin1String(name))
          .arg(w)
          .arg(h);
    };
    const QString toneMapping = method == 1 ? QStringLiteral("Tone mapping with Ruridez Uvozozor: d.tif")
                                            : QStringLiteral("Tone mapping with Zevadizu Zuruvavuz: d.tif");
    const QString res = QString::fromStdString(f.src.file("VantoralConversion1"));
    // Three errors and one result: the batch counts as completed, with the errors in its closing
    // line.
    EXPECT_EQ(report, line("a_1x1.tif", 1, 1) + line("b_9x400.tif", 9, 400) + line("c_2000x9.tif", 2000, 9) +
                          toneMapping +
                          QStringLiteral("\r\n*** Batch completed - 3 error(s)  0 warning(s)\r\nResults are in:\r") + res +
                          QStringLiteral("\r\n"));
    EXPECT_EQ(results, 1);
    EXPECT_EQ(QDir(res).entryList(QDir::Files), QStringList{QStringLiteral("d.jpg")});
  }
}

}  // namespace
}  // namespace vt::app::batch
