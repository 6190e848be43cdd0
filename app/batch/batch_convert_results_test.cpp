// The single-photo run over bad input and failing writes, its report line for every method,
// the Ruridez Uvozozor's temporary copy while it is used, and the depth and EXIF copy of its
// results, each through the plain run with a recording host.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <memory>

#include "app/batch/batch_convert_run.h"
#include "app/merge/file_kinds.h"
#include "files/exif_reader.h"
#include "files/radiance.h"
#include "files/raw_convert.h"
#include "foundation/method_settings.h"
#include "platform/bitmap_rep.h"
#include "platform/image_decoder.h"
#include "testing/metadata_bytes.h"
#include "testing/oriented_bracket.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"

namespace vt::app::batch {
namespace {

using vt::testing::TempDir;

// Writes an RGB TIFF with a repeating byte ramp and hands back its path, so a call can be nested
// where a path is expected. A failed write is recorded with EXPECT, so the path comes back even
// then and the caller carries on.
std::string smoothTiff(const std::string& path, int w, int h, int bits = 8) {
  auto page = vt::testing::tiff_page(w, h, 3, bits);
  // The width is widened before multiplying, and the division by 8 comes last so it works on the
  // full bit count: 36 × 24 at 16 bits gives 36 · 24 · 3 · 16 / 8 = 5184 bytes.
  page.pixels.resize(static_cast<std::size_t>(w) * h * 3 * bits / 8);
  // Bytes run from 40 (i = 0) to 189 (i = 149) and start again at 40, so no byte is 0 or 255. At
  // 16 bits the ramp runs over bytes, not samples, so a sample is made of two neighbouring ramp
  // values.
  for (std::size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = static_cast<std::uint8_t>(40 + i % 150);
  EXPECT_TRUE(vt::testing::write_tiff_fixture(path, page));
  return path;
}

// A run whose host records the EXIF copies and calls `beforeToneMapping` when the method's
// settings are stored (after loading and the temporary copy, before the tone mapping).
struct Bench {
  TempDir src;
  TempDir tmp;
  QStringList copies;
  std::function<void()> beforeToneMapping;
  // Used twice: job() builds the file list with it and run() hands it to the host. A test that
  // replaces it must do so before calling job(), or the list is made with the old rule. Here
  // tifAsRaw is off, so the TIFF fixtures go through as ordinary photos.
  std::function<int(const QString&)> fileType = [](const QString& p) {
    vt::FileKindOptions o;
    o.tifAsRaw = false;
    return vt::determineTypeFichier(p.toStdString(), convertFileKinds(), o);
  };
  // Read at two moments: job() takes a copy, while the host's callback returns the current value
  // whenever the run asks. A change made between job() and run() therefore reaches the run through
  // the host alone.
  ConvertOptions options = [] {
    ConvertOptions o;
    o.nr = false;
    return o;
  }();
  // The real loading services with tagKeyword emptied. Tests replace single entries, such as the
  // raw converter, before run() copies the set into the host.
  ConvertLoadServices load = [] {
    ConvertLoadServices s = defaultConvertLoadServices();
    s.tagKeyword.reset();
    return s;
  }();

  // Builds a job over whatever the source folder holds at this moment; files added or removed
  // later do not change its list. The default, method 3, is the one reported as "Zevadizu
  // Zuruvavuz".
  ConvertJob job(int customIndex = customSettingsIndex(3)) const {
    ConvertJob j;
    j.sourcePath = QString::fromStdString(src.path());
    j.fileList = convertFileList(j.sourcePath, fileType);
    j.processCustom = true;
    j.customIndex = customIndex;
    j.options = options;
    return j;
  }
  // Runs the job to its end before returning, so the returned object is read only for its report,
  // counts and results path. The host callbacks capture this Bench, which must therefore stay in
  // place and alive as long as they can be called.
  std::unique_ptr<ConvertRun> run(const ConvertJob& j, const PresetList& presets = {}) {
    ConvertRunHost h;
    h.options = [this] { return options; };
    h.storeMethodSettings = [this](int, const QByteArray&) {
      if (beforeToneMapping) beforeToneMapping();
    };
    h.log = [](const QString&) {};
    h.fileType = fileType;
    // Notes the source's file name and reports success without touching the result. Any metadata a
    // test finds in a result was therefore written by the saving itself.
    h.copyMetadata = [this](const QString& source, const QString&) {
      copies << QFileInfo(source).fileName();
      return 1;
    };
    h.load = load;
    h.temporaryFolder = QString::fromStdString(tmp.path());
    auto r = std::make_unique<ConvertRun>(j, ConvertMethodSettings{}, presets, 2, h);
    r->run();
    return r;
  }
};

// Counts report lines by prefix. It splits on CR LF only, so the lone CR after "Results are in:"
// does not break that entry in two.
int linesStarting(const QString& report, const QString& start) {
  int n = 0;
  for (const QString& line : report.split(QStringLiteral("\r\n")))
    if (line.startsWith(start)) ++n;
  return n;
}

// Truncated files of every kind and unsupported ones in one folder: each gets its line and is
// counted, nothing crashes, and the results folder holds only complete results.
TEST(ConvertRunBadInput, EveryKindCutShortIsReportedAndCounted) {
  Bench b;
  // Copies the first `keep` bytes of a file into the source folder. The size check guarantees that
  // something is really cut off. An ASSERT in here leaves just the lambda; a file missing for that
  // reason is caught by the list size check below.
  const auto cut = [&](const std::string& from, const char* name, std::size_t keep) {
    const std::string bytes = vt::testing::read_file(from);
    ASSERT_GT(bytes.size(), keep);
    ASSERT_TRUE(vt::testing::write_file(b.src.file(name), bytes.substr(0, keep)));
  };
  // Whole originals are made here, outside the source folder, so that only their cut versions
  // enter the file list.
  TempDir work;
  cut(vt::testing::data_path("bracket_stilllife/ev-3.jpg"), "photo.jpg", 400);
  cut(vt::testing::data_path("hdr/Tigers.hdr"), "tigers.hdr", 340322 / 2);
  cut(vt::testing::data_path("hdr/Desk.exr"), "desk.exr", 2424523 / 2);
  cut(vt::testing::data_path("raw/IMG_5952.CR2"), "canon.CR2", 4096);
  // The pixels alone take 64 · 48 · 3 = 9216 bytes, so 200 bytes cannot hold the image.
  cut(smoothTiff(work.file("t.tif"), 64, 48), "photo.tif", 200);
  std::vector<float> f(64 * 48 * 3, 1.5f);
  auto page = vt::testing::tiff_page(64, 48, 3, 32, 3);
  page.pixels = vt::testing::sample_bytes(f);
  ASSERT_TRUE(vt::testing::write_tiff_fixture(work.file("f.tif"), page));
  cut(work.file("f.tif"), "float.tif", 300);
  // An RGB PSD of 12 × 10 pixels, large enough to be tone mapped.
  using vt::testing::be16;
  using vt::testing::be32;
  // The PSD header stores height before width, hence 10 and then 12. The three zero lengths are
  // empty sections, the next zero means uncompressed data, and the planes follow one after
  // another: 3 · 10 · 12 = 360 bytes, 400 for the whole file.
  const std::string psd = "8BPS" + be16(1) + std::string(6, '\0') + be16(3) + be32(10) + be32(12) + be16(8) + be16(3) +
                          be32(0) + be32(0) + be32(0) + be16(0) + std::string(3 * 10 * 12, '\x60');
  ASSERT_TRUE(vt::testing::write_file(b.src.file("whole.psd"), psd));
  // Nine bytes short, so the header and the first two planes are intact and only the end of the
  // last plane is missing.
  ASSERT_TRUE(vt::testing::write_file(b.src.file("layers.psd"), psd.substr(0, psd.size() - 9)));
  // A complete, undamaged file: it is refused for having one sample per pixel, not for its data.
  auto grey = vt::testing::tiff_page(8, 6, 1, 8);
  ASSERT_TRUE(vt::testing::write_tiff_fixture(b.src.file("grey.tif"), grey));
  smoothTiff(b.src.file("good.tif"), 40, 30);

  const ConvertJob j = b.job();
  // Ten files were put in, and all are listed, including canon.CR2, which the run then reports as
  // unsupported.
  ASSERT_EQ(j.fileList.size(), 10);
  const auto r = b.run(j);
  const QString report = r->report().text();
  SCOPED_TRACE(report.toStdString());
  // Kept apart from the failures below because an unidentified file gets a line but does not raise
  // the error count. The two prefixes differ right after "## ", so no line is counted in both.
  const int unidentified = linesStarting(report, QStringLiteral("## Error - Could not load file "));
  const int failed = linesStarting(report, QStringLiteral("## Could not load ")) +
                     linesStarting(report, QStringLiteral("## Only color images are supported")) +
                     linesStarting(report, QStringLiteral("## Unsupported bitsPerSample")) +
                     linesStarting(report, QStringLiteral("## Error when tone mapping"));
  EXPECT_EQ(r->errors(), failed);
  // Each file ends in exactly one group: 2 results (good.tif, whole.psd), 7 errors and 1
  // unidentified (canon.CR2) make 10.
  EXPECT_EQ(r->results() + r->errors() + unidentified, 10);
  EXPECT_EQ(r->errors(), 7);
  // The full text also fixes the order, which is by file name, and shows that the closing error
  // count leaves out the unidentified file.
  EXPECT_EQ(report, QStringLiteral("## Error - Could not load file canon.CR2 - not a supported image\r\n"
                                   "## Could not load desk.exr - damaged or not a supported image\r\n"
                                   "## Could not load float.tif - truncated\r\n"
                                   "Tone mapping with Zevadizu Zuruvavuz: good.tif\r\n"
                                   "## Only color images are supported - found samplesPerPixel 1  for file: grey.tif\r\n"
                                   "## Could not load layers.psd - damaged or not a supported image\r\n"
                                   "## Could not load photo.jpg - truncated\r\n"
                                   "## Could not load photo.tif - truncated\r\n"
                                   "## Could not load tigers.hdr - truncated\r\n"
                                   "Tone mapping with Zevadizu Zuruvavuz: whole.psd\r\n"
                                   "*** Batch completed - 7 error(s)  0 warning(s)\r\nResults are in:\r") +
                        r->resPath() + QStringLiteral("\r\n"));
  // Every file in the results folder is a complete result.
  const QStringList written = QDir(r->resPath()).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(written.size(), r->results());
  for (const QString& name : written) {
    vt::platform::DecodedImage img;
    EXPECT_EQ(vt::platform::decode_image_file(QDir(r->resPath()).filePath(name).toStdString(), &img),
              vt::platform::kDecodeOk)
        << name.toStdString();
  }
}

// Folders that go away after they were chosen, and a file in the way of the results folder:
// the writes fail, every file is counted, no result is claimed.
TEST(ConvertRunBadInput, FoldersGoneAfterTheyWereChosen) {
  {
    Bench b;
    smoothTiff(b.src.file("a.tif"), 32, 24);
    smoothTiff(b.src.file("b.tif"), 32, 24);
    TempDir dest;
    const QString results = QString::fromStdString(dest.file("out"));
    // The folder has to exist when the run starts, so that its opening checks pass and the failure
    // comes at the save.
    ASSERT_TRUE(QDir().mkdir(results));
    ConvertJob j = b.job();
    j.destSameAsSource = false;
    j.destPath = results;
    // Set after job() made its copy, so it reaches the run through the host's options. The .tif
    // names expected below depend on it; without it the results would be named .jpg.
    b.options.saveFormat = 0;
    // After the checks, before the first save: the folder is removed and a plain file takes its name.
    b.beforeToneMapping = [&] {
      // Can be repeated for the second photo: by then the path is a plain file, there is no folder
      // to remove, and the same text is written again.
      QDir(results).removeRecursively();
      ASSERT_TRUE(vt::testing::write_file(results.toStdString(), "in the way"));
    };
    const auto r = b.run(j);
    EXPECT_EQ(r->results(), 0);
    // Two lines are reported for a failed save, but each file counts as one error. With no result
    // at all the report closes with "could not proceed" instead of a count.
    EXPECT_EQ(r->errors(), 2);
    // Each unwritten result is named with the system's reason.
    EXPECT_EQ(r->report().text(),
              QStringLiteral("Tone mapping with Zevadizu Zuruvavuz: a.tif\r\n\r\n## Error when tone mapping a.tif \r\n"
                             "## Could not save ") + results + QStringLiteral("/a.tif - Not a directory\r\n"
                             "Tone mapping with Zevadizu Zuruvavuz: b.tif\r\n\r\n## Error when tone mapping b.tif \r\n"
                             "## Could not save ") + results + QStringLiteral("/b.tif - Not a directory\r\n"
                             "*** Batch could not proceed\r\n"));
    EXPECT_TRUE(b.copies.isEmpty()) << "no EXIF copy into a file that was not written";
    // The file in the way keeps its content, and the listing below shows that nothing was left
    // beside it in the parent folder.
    EXPECT_EQ(vt::testing::read_file(results.toStdString()), "in the way");
    EXPECT_EQ(QDir(QString::fromStdString(dest.path())).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("out")});
  }
  {
    // The source folder removed once the list was made: the run names the missing source and
    // loads nothing.
    Bench b;
    smoothTiff(b.src.file("a.tif"), 32, 24);
    smoothTiff(b.src.file("b.tif"), 32, 24);
    ConvertJob j = b.job();
    TempDir dest;
    j.destSameAsSource = false;
    j.destPath = QString::fromStdString(dest.path());
    // Done after job(), so the list still names two files. The run stops at its folder check
    // before reaching either, which is why the error count stays 0.
    ASSERT_TRUE(QDir(j.sourcePath).removeRecursively());
    const QString source = j.sourcePath;
    const auto r = b.run(j);
    EXPECT_EQ(r->errors(), 0);
    EXPECT_EQ(r->report().text(), "## Error: Source folder does not exist: " + source +
                                      " - Batch not started\r\n*** Batch could not proceed\r\n");
  }
}

// A result name longer than the file system takes: the write fails, the file counts one error.
TEST(ConvertRunBadInput, ResultNameTooLongToWrite) {
  Bench b;
  // With ".tif" the source name has 244 characters and fits the usual limit of 255 bytes. The
  // result name adds the longest permitted suffix to the same stem, which takes it over.
  const std::string stem(240, 'p');
  smoothTiff(b.src.file(stem + ".tif"), 16, 12);
  smoothTiff(b.src.file("short.tif"), 16, 12);
  // Must come before job(), so that the job's copy and the host's options agree on the suffix.
  b.options.suffix = QString(kMaxSuffixLength, QLatin1Char('s'));
  const auto r = b.run(b.job());
  EXPECT_EQ(r->results(), 1);
  EXPECT_EQ(r->errors(), 1);
  EXPECT_TRUE(r->report().text().contains(QStringLiteral("\r\n## Error when tone mapping %1.tif \r\n").arg(QString::fromStdString(stem))));
  EXPECT_TRUE(r->report().text().endsWith(QStringLiteral("*** Batch completed - 1 error(s)  0 warning(s)\r\nResults are in:\r") +
                                          r->resPath() + QStringLiteral("\r\n")));
  // The suffix goes between stem and extension. The listing also shows that the failed save left
  // no partial file.
  EXPECT_EQ(QDir(r->resPath()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("short") + b.options.suffix + QStringLiteral(".jpg")});
  // The metadata copy is requested only for a result that was written.
  EXPECT_EQ(b.copies, QStringList{QStringLiteral("short.tif")});
}

// Builds a preset record as the run expects it: the method's default settings stored as the first
// 80 raw bytes of the structure. QByteArray copies those bytes, so the local may go out of scope;
// MethodSettings must not become smaller than 80 bytes.
PresetRecord preset(const QString& name, int method) {
  MethodSettings s;
  vt::tmparam_default(method, 0, &s);
  return PresetRecord{{QStringLiteral("PresetName"), name},
                      {QStringLiteral("PresetMethod"), method},
                      {QStringLiteral("PresetParam"), QByteArray(reinterpret_cast<const char*>(&s), 80)},
                      {QStringLiteral("SettingType"), QStringLiteral("Preset")}};
}

// Pins the exact wording per method, including its irregularities: method 1 prints "Preset" with a
// capital while the others print "preset", and custom index 2 adds an empty line that the preset
// of method 2 does not.
TEST(ConvertRunLines, EachMethodsLine) {
  // The methods are deliberately not in numeric order, so a preset has to be found by its title
  // and not by its position.
  const PresetList presets{preset(QStringLiteral("Soft"), 1), preset(QStringLiteral("Crisp"), 3),
                           preset(QStringLiteral("Plain"), 2)};
  struct Case {
    bool custom;
    int customIndex;
    const char* presetTitle;
    QString line;
  };
  const Case cases[] = {
      {true, 0, "", QStringLiteral("Tone mapping with Ruridez Uvozozor: a.tif\r\n")},
      {true, 1, "", QStringLiteral("Tone mapping with Zevadizu Zuruvavuz: a.tif\r\n")},
      {true, 2, "", QStringLiteral("Tone mapping with Vada Vororizara: a.tif\r\n\r\n")},
      {false, 0, "Soft", QStringLiteral("Tone mapping with Preset Soft: a.tif\r\n")},
      {false, 0, "Crisp", QStringLiteral("Tone mapping with preset Crisp: a.tif\r\n")},
      {false, 0, "Plain", QStringLiteral("Tone mapping with preset Plain: a.tif\r\n")},
  };
  Bench b;
  smoothTiff(b.src.file("a.tif"), 48, 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    // The list is rebuilt from the same folder each round. Exactly one a.tif line is expected
    // every time, so results of earlier rounds must not be picked up as sources.
    ConvertJob j = b.job(c.customIndex);
    j.processCustom = c.custom;
    j.presetTitle = QString::fromLatin1(c.presetTitle);
    const auto r = b.run(j, presets);
    EXPECT_EQ(r->report().text(), c.line + QStringLiteral("*** Batch successfully completed ***\r\nResults are in:\r") +
                                      r->resPath() + QStringLiteral("\r\n"));
  }
}

// The temporary copy "<prefix>.batch<k>.temp" holds the decoded photo while the Ruridez
// Uvozozor runs, one per file index, and is gone after the step.
TEST(ConvertRunRuridez, TemporaryCopyWhileTheStepRuns) {
  Bench b;
  smoothTiff(b.src.file("a.tif"), 40, 30);
  ConvertJob j = b.job(customSettingsIndex(1));
  const QDir tmp(QString::fromStdString(b.tmp.path()));
  QStringList during;
  // The hook fires after the copy is made and before the tone mapping, the moment at which the
  // file can be seen.
  b.beforeToneMapping = [&] { during = tmp.entryList(QDir::Files | QDir::Hidden); };
  const auto r = b.run(j);
  EXPECT_EQ(r->results(), 1) << r->report().text().toStdString();
  const QString name = QString::fromLatin1(kTempFilePrefix) + QStringLiteral(".batch0.temp");
  EXPECT_EQ(during, QStringList{name});
  EXPECT_TRUE(tmp.entryList(QDir::Files | QDir::Hidden).isEmpty());
  // With two files, nothing of the first file's copy is left when the second is reached.
  smoothTiff(b.src.file("b.tif"), 40, 30);
  // Cleared so that the second run does not overwrite what was recorded during the first.
  b.beforeToneMapping = nullptr;
  int reached = 0;
  // The file type callback serves as a probe between photos: whenever a type is asked for, the
  // temporary folder must be empty. It has to be installed before job(), which uses it as well.
  b.fileType = [&](const QString& p) {
    ++reached;
    EXPECT_TRUE(tmp.entryList(QDir::Files | QDir::Hidden).isEmpty()) << p.toStdString();
    vt::FileKindOptions o;
    o.tifAsRaw = false;
    return vt::determineTypeFichier(p.toStdString(), convertFileKinds(), o);
  };
  const auto two = b.run(b.job(customSettingsIndex(1)));
  EXPECT_EQ(two->results(), 2);
  // A lower bound, because building the list asks for types too.
  EXPECT_GE(reached, 2);
  EXPECT_TRUE(tmp.entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Output depth by format whatever the source's, and the EXIF copy for photos (a TIFF of raw
// data among them) but not for HDR images.
TEST(ConvertRunResults, DepthByFormatAndExifCopyForPhotos) {
  Bench b;
  smoothTiff(b.src.file("deep.tif"), 36, 24, 16);
  ASSERT_TRUE(QFile::copy(QString::fromStdString(vt::testing::data_path("bracket_stilllife/ev-3.jpg")),
                          QString::fromStdString(b.src.file("ev-3.jpg"))));
  // Four bytes per pixel, 800 in all. With every byte 0x80 the shared exponent is neutral, and
  // each channel stands for 128 / 256 = 0.5.
  std::vector<std::uint8_t> rgbe(static_cast<std::size_t>(20) * 10 * 4, 0x80);
  MetadataBuf meta{};
  meta.profileCode = -1;
  ASSERT_GT(vt::vt_io_rgbe_write(b.src.file("sky.hdr").c_str(), 20, 10, &meta, "", rgbe.data()), 0);
  // Its own size is 8 × 6, while the converter stub below delivers 12 × 10. The size of the result
  // thus tells which of the two was used.
  smoothTiff(b.src.file("raw.tif"), 8, 6);
  // raw.tif is identified as camera raw data in TIFF form (maker code 45).
  b.fileType = [](const QString& p) {
    vt::FileKindOptions o;
    // Answers "known" for whatever file it is asked about; only the camera matrix entry sets
    // raw.tif apart from the ordinary TIFF.
    o.identify = [](const std::string& path, RawInfo& info) {
      info[kRawInfoCameraMatrix] = path.ends_with("raw.tif") ? kRawInfoTiffRaw : 0;
      return kRawInfoKnown;
    };
    return vt::determineTypeFichier(p.toStdString(), convertFileKinds(), o);
  };
  b.load.identifyRaw = [](const std::string&, RawInfo&) { return kRawInfoKnown; };
  // The converter's 16-bit RGB bitmap: here the decoded rows of a 16-bit TIFF of 12 × 10.
  const std::string rows = smoothTiff(b.tmp.file("rows.tif"), 12, 10, 16);
  // Decodes afresh on each call, so each format's run gets its own bitmap. If nothing could be
  // decoded it returns null.
  b.load.rawBitmap = [rows](const QString&, RawInfo&, const QVariantMap&) {
    std::vector<vt::platform::BitmapRep> reps;
    EXPECT_EQ(vt::platform::decode_bitmap_reps_file(rows, &reps), vt::platform::kDecodeOk);
    return reps.empty() ? nullptr : std::make_shared<vt::platform::BitmapRep>(std::move(reps.front()));
  };
  struct Expect {
    const char* result;
    int width, height;
  };
  for (int format : {0, 1}) {
    SCOPED_TRACE(format);
    // Both values save TIFF files: 0 gives 16 bits per sample and 1 gives 8. It is set before
    // job() so that both copies of the options agree.
    b.options.saveFormat = format;
    // The Bench serves both formats, and the names from the first run would otherwise still be in
    // the list.
    b.copies.clear();
    const auto r = b.run(b.job());
    ASSERT_EQ(r->results(), 4) << r->report().text().toStdString();
    EXPECT_TRUE(r->report().text().contains(QStringLiteral("> Converting RAW file raw.tif...\r\n")));
    // sky.hdr is the one missing here, although it does give a result.
    EXPECT_EQ(b.copies, (QStringList{QStringLiteral("deep.tif"), QStringLiteral("ev-3.jpg"), QStringLiteral("raw.tif")}));
    for (const Expect& e : {Expect{"deep.tif", 36, 24}, Expect{"raw.tif", 12, 10}, Expect{"sky.tif", 20, 10}}) {
      SCOPED_TRACE(e.result);
      vt::platform::DecodedImage img;
      ASSERT_EQ(vt::platform::decode_image_file(QDir(r->resPath()).filePath(QLatin1String(e.result)).toStdString(), &img),
                vt::platform::kDecodeOk);
      // Sources of different depth meet the same expectation: deep.tif is reduced to 8 bits under
      // format 1, and the HDR image follows the same rule.
      EXPECT_EQ(img.bits, format == 0 ? 16 : 8);
      EXPECT_EQ(img.width, e.width);
      EXPECT_EQ(img.height, e.height);
    }
    // `jpeg` is the TIFF made from the JPEG photo; `source` is the photo itself, decoded for its
    // width.
    vt::platform::DecodedImage jpeg, source;
    ASSERT_EQ(vt::platform::decode_image_file(QDir(r->resPath()).filePath(QStringLiteral("ev-3.tif")).toStdString(), &jpeg),
              vt::platform::kDecodeOk);
    ASSERT_EQ(vt::platform::decode_image_file(vt::testing::data_path("bracket_stilllife/ev-3.jpg"), &source),
              vt::platform::kDecodeOk);
    EXPECT_EQ(jpeg.bits, format == 0 ? 16 : 8) << "an 8-bit JPEG source under TIFF 16-bit gives 16 bits";
    EXPECT_EQ(jpeg.width, source.width);
  }
}

// A JPEG stored turned or mirrored (every orientation from 2 to 8): every result keeps the
// stored pixels with the photo's orientation, so that a viewer shows it upright.
TEST(ConvertRunResults, APhotoTurnedByItsOrientationGivesUprightResults) {
  for (const int orientation : {2, 3, 4, 5, 6, 7, 8}) {
    Bench b;
    const auto photos = vt::testing::write_oriented_jpeg_bracket(b.src.path(), "p", orientation);
    ASSERT_EQ(photos.size(), 3u);
    // Removes the first and third photos of the bracket and leaves the middle one, p1, so that the
    // run has a single photo.
    for (std::size_t i = 0; i < photos.size(); i += 2) ASSERT_TRUE(QFile::remove(QString::fromStdString(photos[i])));
    for (int format : {0, 1, 2}) {
      // Puts both loop values in one number: 62 is orientation 6 with format 2.
      SCOPED_TRACE(orientation * 10 + format);
      b.options.saveFormat = format;
      const auto r = b.run(b.job());
      ASSERT_EQ(r->results(), 1) << r->report().text().toStdString();
      const QString path = QDir(r->resPath()).filePath(format == 2 ? QStringLiteral("p1.jpg") : QStringLiteral("p1.tif"));
      vt::platform::DecodedImage img;
      ASSERT_EQ(vt::platform::decode_image_file(path.toStdString(), &img), vt::platform::kDecodeOk);
      // The host's metadata copy writes nothing, so the orientation read here was put in by the
      // save. Without it a viewer would show the stored pixels turned or mirrored.
      vt::ExifInfo exif{};
      ASSERT_EQ(vt::getExifData(QFile::encodeName(path).constData(), format == 2 ? vt::kExifKindJpeg : vt::kExifKindTiff,
                                &exif),
                1);
      // Start as the stored size and are replaced by the shown size. Orientations 5 to 8 swap the
      // sides, so the check below must use the updated values.
      int w = img.width, h = img.height;
      const std::vector<float> shown = vt::testing::as_viewer_shows(
          vt::testing::first_sample_plane(img.pixels.data(), w, h, img.bytesPerRow, img.spp, img.bits), &w, &h,
          exif.orientation);
      EXPECT_EQ(vt::testing::upright_scene_problem(shown, w, h, 1.5), "");
    }
  }
}

}  // namespace
}  // namespace vt::app::batch
