// The merge run without windows: loading into one stack, the quarter turn of portrait
// exposures, noise reduction of the darkest exposures, an alignment that fails, the merged
// image's turn, the source dump and the reduced copies made on the merge thread, and the
// edges of a bracket aligned by shifts at full size.
#include <gtest/gtest.h>

#include <QFile>

#include <cstring>
#include <fstream>
#include <iterator>

#include "app/merge/qt/merge_run.h"
#include "foundation/alloc.h"
#include "foundation/resample.h"
#include "noise/denoise2.h"
#include "testing/full_size_edges.h"
#include "testing/radiance_loader.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"
#include "testing/tiff_loader.h"
#include "testing/write_failure.h"

namespace vt::app {
namespace {

struct RecordingHost : MergeRunHost {
  void alert(const std::string& t, const std::string& m, const std::string&) override { alerts.push_back(t + ": " + m); }
  void post(const std::string&, const void*, const std::string& text, float) override { posts.push_back(text); }
  void log(const std::string& line) override { logs.push_back(line); }
  std::vector<std::string> alerts, posts, logs;
};

// A w × h page whose samples depend on position, sample and photo.
vt::testing::TiffPage page(int w, int h, int spp, int bits, int photo) {
  vt::testing::TiffPage p = vt::testing::tiff_page(w, h, spp, bits);
  const int bytes = bits / 8;
  p.pixels.resize(static_cast<std::size_t>(w) * h * spp * bytes);
  for (std::size_t i = 0; i < p.pixels.size(); i += static_cast<std::size_t>(bytes)) {
    const std::uint32_t v = static_cast<std::uint32_t>((i / static_cast<std::size_t>(bytes)) * 7 + photo * 50) % 251 + 2;
    p.pixels[i] = static_cast<std::uint8_t>(v);
    if (bytes == 2) p.pixels[i + 1] = static_cast<std::uint8_t>(v / 2);
  }
  return p;
}

class MergeRunTest : public ::testing::Test {
 protected:
  QStringList write(int n, int w, int h, int spp, int bits, int orientation = 0) {
    QStringList paths;
    for (int k = 0; k < n; ++k) {
      vt::testing::TiffPage p = page(w, h, spp, bits, k);
      p.orientation = orientation;
      const std::string path = dir_.file("photo" + std::to_string(k) + ".tif");
      EXPECT_TRUE(vt::testing::write_tiff_fixture(path, p));
      pages_.push_back(p);
      paths << QString::fromStdString(path);
    }
    return paths;
  }
  MergeRun makeRun(const QStringList& paths, int w, int h, int spp, int bits, int orientation = 0) {
    MergeRunOptions o;
    o.filePaths = paths;
    o.orientation = orientation;
    for (int k = 0; k < paths.size(); ++k) o.deltaT.push_back(static_cast<float>(1 << k));
    return MergeRun(o, w, h, spp, bits, &host_);
  }
  vt::testing::TempDir dir_;
  RecordingHost host_;
  std::vector<vt::testing::TiffPage> pages_;
};

TEST_F(MergeRunTest, SixteenBitSetsAboveTheLimitAreStackedAtEightBits) {
  EXPECT_EQ(stackBitsFor(6000, 4000, 5, 16), 16);  // exactly 120,000,000 pixels
  EXPECT_EQ(stackBitsFor(6000, 4000, 6, 16), 8);
  EXPECT_EQ(stackBitsFor(6000, 4000, 6, 8), 8);
}

TEST_F(MergeRunTest, AlphaIsDroppedAndSamplesKept) {
  struct Case {
    int spp, expect;
  };
  for (const Case c : {Case{4, 3}, Case{2, 1}, Case{3, 3}}) {
    pages_.clear();
    const QStringList paths = write(2, 6, 5, c.spp, 16);
    MergeRun run = makeRun(paths, 6, 5, c.spp, 16);
    ASSERT_EQ(run.loadImagesBufData(), 0) << c.spp;
    EXPECT_EQ(run.spp, c.expect);
    EXPECT_EQ(run.bps, 16);
    EXPECT_EQ(run.kMax, 2);
    ASSERT_EQ(run.stack.pixels.size(), 2u * 6 * 5 * c.expect * 2);
    // Pixel (2, 3) of photo 1: samples 0, (spp - 1) / 2 and spp - 1 of the file.
    const auto* got = reinterpret_cast<const std::uint16_t*>(run.stack.pixels.data()) + (6 * 5 + 3 * 6 + 2) * c.expect;
    const auto* src = reinterpret_cast<const std::uint16_t*>(pages_[1].pixels.data()) + (3 * 6 + 2) * c.spp;
    if (c.expect == 3) {
      EXPECT_EQ(got[0], src[0]);
      EXPECT_EQ(got[1], src[1]);
      EXPECT_EQ(got[2], src[2]);
    } else {
      EXPECT_EQ(got[0], src[0]);
    }
    EXPECT_TRUE(host_.alerts.empty());
  }
}

TEST_F(MergeRunTest, PortraitExposuresStoredLandscapeAreTurned) {
  const QStringList paths = write(3, 8, 5, 3, 8, 6);
  MergeRun run = makeRun(paths, 8, 5, 3, 8, 6);
  ASSERT_EQ(run.loadImagesBufData(), 2);
  EXPECT_EQ(run.iMax, 5);
  EXPECT_EQ(run.jMax, 8);
  EXPECT_EQ(run.flip, 6);
  // Each photo turned as the orientation says, in its own frame.
  for (int k = 0; k < 3; ++k) {
    std::vector<std::uint8_t> turned(8 * 5 * 3);
    ASSERT_GT(vt_rotate(90, 8, 5, 3, 8, pages_[static_cast<std::size_t>(k)].pixels.data(), turned.data()), 0);
    EXPECT_EQ(std::memcmp(run.stack.pixels.data() + k * turned.size(), turned.data(), turned.size()), 0) << k;
  }
  // Exposures of orientation 6 that are stored higher than wide are turned too, as a viewer
  // turns them: the orientation, not the shape, says how they stand.
  pages_.clear();
  MergeRun portrait = makeRun(write(2, 5, 8, 3, 8, 6), 5, 8, 3, 8, 6);
  EXPECT_EQ(portrait.loadImagesBufData(), 2);
  EXPECT_EQ(portrait.iMax, 8);
  EXPECT_EQ(portrait.jMax, 5);
}

TEST_F(MergeRunTest, FileKindsFoundBeforeTheRunLoadTheSameStackAsTheRunsOwn) {
  const QStringList paths = write(3, 8, 6, 3, 16);
  MergeRun own = makeRun(paths, 8, 6, 3, 16);
  ASSERT_EQ(own.loadImagesBufData(), 0);
  ASSERT_EQ(own.stack.pixels.size(), 3u * 8 * 6 * 3 * 2);
  // Kinds for every path (as the options window finds them), and lists that do not match the
  // paths, which the run does not use.
  const std::vector<std::vector<int>> given = {{1, 1, 1}, {}, {1}, {1, 1, 1, 1}};
  for (const std::vector<int>& kinds : given) {
    MergeRunOptions o;
    o.filePaths = paths;
    o.deltaT = {1, 2, 4};
    o.fileTypes = kinds;
    MergeRun run(o, 8, 6, 3, 16, &host_);
    ASSERT_EQ(run.loadImagesBufData(), 0) << kinds.size();
    EXPECT_EQ(run.stack.pixels, own.stack.pixels) << kinds.size();
    EXPECT_EQ(run.kMax, 3);
  }
  // A kind given for a path is the one the run loads it as: PSD for a TIFF file fails.
  MergeRunOptions o;
  o.filePaths = paths;
  o.deltaT = {1, 2, 4};
  o.fileTypes = {1, 3, 1};
  MergeRun psd(o, 8, 6, 3, 16, &host_);
  EXPECT_EQ(psd.loadImagesBufData(), -1);
  ASSERT_FALSE(host_.alerts.empty());
  EXPECT_EQ(host_.alerts.back(), "Error: Could not load file: photo1.tif (the file gave no image)");
}

TEST_F(MergeRunTest, BadFilesEndTheLoadWithTheirName) {
  QStringList paths = write(2, 8, 6, 3, 8);
  // Undecodable, and decodable but smaller than the set.
  const std::string junk = dir_.file("junk.tif");
  std::ofstream(junk) << "not an image";
  const std::string small = dir_.file("small.tif");
  ASSERT_TRUE(vt::testing::write_tiff_fixture(small, page(8, 5, 3, 8, 3)));
  // The decoder's reason follows the name of a file it could not decode.
  const std::pair<std::string, std::string> cases[] = {{junk, " (not a supported image)"}, {small, ""}};
  for (const auto& [bad, why] : cases) {
    host_.alerts.clear();
    MergeRun run = makeRun(paths + QStringList{QString::fromStdString(bad)}, 8, 6, 3, 8);
    EXPECT_EQ(run.loadImagesBufData(), -1);
    ASSERT_EQ(host_.alerts.size(), 1u);
    EXPECT_EQ(host_.alerts[0], "Error: Could not load file: " + bad.substr(bad.rfind('/') + 1) + why);
    EXPECT_TRUE(run.stack.pixels.empty());
  }
}

// The run's own load meets the colour models as the decoder takes them: grey stored
// min-is-white gives its min-is-black twin's stack, a CMYK photo ends the load with its name
// and CMYK.
TEST_F(MergeRunTest, MinIsWhiteLoadsAsItsTwinAndCmykIsRefusedByName) {
  const QStringList black = write(2, 8, 6, 1, 16);
  QStringList white;
  for (int k = 0; k < 2; ++k) {
    vt::testing::TiffPage p = pages_[static_cast<std::size_t>(k)];
    p.photometric = 0;  // min-is-white
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(255 - p.pixels[i]);
    white << QString::fromStdString(dir_.file("white" + std::to_string(k) + ".tif"));
    ASSERT_TRUE(vt::testing::write_tiff_fixture(white.back().toStdString(), p));
  }
  MergeRun a = makeRun(black, 8, 6, 1, 16), b = makeRun(white, 8, 6, 1, 16);
  ASSERT_EQ(a.loadImagesBufData(), 0);
  ASSERT_EQ(b.loadImagesBufData(), 0);
  EXPECT_EQ(b.spp, 1);
  EXPECT_EQ(a.stack.pixels, b.stack.pixels);

  vt::testing::TiffPage cmyk = page(8, 6, 4, 8, 1);
  cmyk.photometric = 5;
  cmyk.alpha = false;
  ASSERT_TRUE(vt::testing::write_tiff_fixture(dir_.file("cmyk.tif"), cmyk));
  host_.alerts.clear();
  MergeRun run = makeRun(write(1, 8, 6, 3, 8) + QStringList{QString::fromStdString(dir_.file("cmyk.tif"))}, 8, 6, 3, 8);
  EXPECT_EQ(run.loadImagesBufData(), -1);
  ASSERT_EQ(host_.alerts.size(), 1u);
  EXPECT_EQ(host_.alerts[0],
            "Error: Could not load file: cmyk.tif (TIFF in CMYK colour not supported: only RGB and grey photos are read)");
  EXPECT_TRUE(run.stack.pixels.empty());
}

TEST_F(MergeRunTest, NoiseReductionTreatsTheDarkestExposures) {
  const QStringList paths = write(5, 32, 24, 3, 8);
  for (const auto& [who, count] : {std::pair{0, 2}, std::pair{1, 3}, std::pair{2, 5}}) {
    MergeRunOptions o;
    o.filePaths = paths;
    o.deltaT = {5, 1, 4, 2, 3};  // darkest: photos 1, 3, 4, 2, 0
    o.choices.noiseReductionWho = who;
    MergeRun run(o, 32, 24, 3, 8, &host_);
    host_.posts.clear();
    ASSERT_EQ(run.loadImagesBufData(), 0);
    run.doNR();
    EXPECT_EQ(run.denoisedCount, count) << who;
    std::vector<std::string> noise;
    for (const auto& p : host_.posts)
      if (p.rfind("Reducing noise on ", 0) == 0) noise.push_back(p);
    ASSERT_EQ(static_cast<int>(noise.size()), count);
    EXPECT_EQ(noise[0], "Reducing noise on photo1.tif...");
    EXPECT_EQ(noise[1], "Reducing noise on photo3.tif...");
  }
}

TEST_F(MergeRunTest, EveryDenoisedImageIsTheEnginesOwnResultWithAClearedWorkArea) {
  // All five treated one after the other through one work area: each image is what the engine
  // gives it alone, with a work area cleared before it, whatever the image before left there.
  const QStringList paths = write(5, 32, 24, 3, 8);
  MergeRunOptions o;
  o.filePaths = paths;
  o.deltaT = {5, 1, 4, 2, 3};
  o.choices.noiseReductionWho = 2;
  o.choices.noiseReductionStrength = 130;
  MergeRun run(o, 32, 24, 3, 8, &host_);
  ASSERT_EQ(run.loadImagesBufData(), 0);
  const std::vector<std::uint8_t> loaded(run.stack.pixels.begin(), run.stack.pixels.end());
  run.doNR();
  ASSERT_EQ(run.denoisedCount, 5);
  const std::size_t frame = 32 * 24 * 3;
  const int tile = noiseReductionTile(1);
  for (int k = 0; k < 5; ++k) {
    std::vector<unsigned char> work(static_cast<std::size_t>(mem4denoise(32, 24, tile, 1)), 0);
    std::vector<std::uint8_t> expected(frame);
    float params[21];
    nr_def(params);
    params[0] = 1.3f;
    ASSERT_GE(denoise2(32, 24, 3, 32 * 3, 8, tile, 1, params, work.data(), loaded.data() + k * frame, expected.data()), 0);
    EXPECT_EQ(std::memcmp(run.stack.pixels.data() + k * frame, expected.data(), frame), 0) << "photo " << k;
  }
}

TEST_F(MergeRunTest, AFailedAlignmentLeavesTheStackAsLoadedAndANote) {
  for (const int method : {0, 1}) {
    pages_.clear();
    MergeRunOptions o;
    o.filePaths = write(3, 64, 48, 3, 8);
    o.deltaT = {1, 2, 4};
    o.choices.alignmentType = method;
    MergeRun run(o, 64, 48, 3, 8, &host_);
    host_.logs.clear();
    ASSERT_EQ(run.loadImagesBufData(), 0);
    const std::vector<std::uint8_t> loaded(run.stack.pixels.begin(), run.stack.pixels.end());
    vt::hooks::set_alloc_failures(1, -1);  // the engine has no memory
    const int rc = run.doAlign();
    vt::hooks::set_alloc_failures(0);
    ASSERT_LT(rc, 0) << method;
    EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), run.stack.pixels.begin(), run.stack.pixels.end()));
    EXPECT_EQ(run.iMax, 64);
    EXPECT_EQ(run.jMax, 48);
    EXPECT_EQ(run.alignmentNote, QStringLiteral("Alignment could not proceed - returned code is:  %1").arg(rc));
    ASSERT_EQ(host_.logs.size(), 1u);
    EXPECT_EQ(host_.logs[0], run.alignmentNote.toStdString());
  }
}

TEST_F(MergeRunTest, ALeftoverFlipTurnsTheMergedImage) {
  MergeRun run = makeRun({}, 6, 4, 3, 8);
  run.flip = 6;
  std::vector<std::uint8_t> rgbe(6 * 4 * 4);
  for (std::size_t i = 0; i < rgbe.size(); ++i) rgbe[i] = static_cast<std::uint8_t>(i + 1);
  run.radianceMap = std::make_shared<DataBlock>(DataBlock::copy_of(rgbe.data(), rgbe.size()));
  run.imMin = 0.01f;
  run.imMax = 2.0f;
  run.postMergeSteps();
  EXPECT_EQ(run.iMax, 4);
  EXPECT_EQ(run.jMax, 6);
  std::vector<std::uint8_t> turned(rgbe.size());
  ASSERT_GT(vt_rotate(90, 6, 4, 3, 32, rgbe.data(), turned.data()), 0);
  EXPECT_EQ(std::memcmp(run.radianceMap->data(), turned.data(), turned.size()), 0);
  EXPECT_NE(turned, rgbe);
  // The merged image now stands upright: the document is told so (orientation 1).
  EXPECT_TRUE(run.mergedStoodUp);
  MergeRun plain = makeRun({}, 6, 4, 3, 8);
  plain.radianceMap = std::make_shared<DataBlock>(DataBlock::copy_of(rgbe.data(), rgbe.size()));
  plain.postMergeSteps();
  EXPECT_FALSE(plain.mergedStoodUp);
}

TEST_F(MergeRunTest, TheSourceDumpHoldsTheStackExactlyOrNothing) {
  std::vector<std::uint8_t> bytes(3 * 10 * 7 * 3 * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  const std::optional<QString> path = writeSourceDump(bytes);
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->endsWith(QStringLiteral(".source.temp")) || path->contains(QStringLiteral(".source.temp")));
  QFile f(*path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray back = f.readAll();
  EXPECT_EQ(back, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
  EXPECT_EQ(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
  // A second dump while the first exists gets a name of its own.
  const std::optional<QString> second = writeSourceDump(bytes);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *path);
  QFile::remove(*path);
  QFile::remove(*second);
  {
    vt::testing::WriteFailureScope full(100);
    std::string why;
    EXPECT_FALSE(writeSourceDump(bytes, &why));
    EXPECT_FALSE(why.empty());
  }
}

TEST_F(MergeRunTest, SourceCopiesAreMadeAfterTheMergeAndAnUntakenDumpGoesWithTheRun) {
  const QStringList paths = write(3, 40, 30, 3, 16);
  std::optional<QString> handedOver;
  for (const bool take : {false, true}) {
    SCOPED_TRACE(take ? "taken" : "left with the run");
    std::optional<QString> dump;
    {
      MergeRun run = makeRun(paths, 40, 30, 3, 16);
      ASSERT_EQ(run.loadImagesBufData(), 0);
      run.prepareSourceCopies();  // nothing before the merge
      EXPECT_FALSE(run.sourceDumpPath());
      EXPECT_FALSE(run.lowResSourceImages);
      ASSERT_TRUE(run.merge());
      run.postMergeSteps();
      run.prepareSourceCopies();
      ASSERT_TRUE(run.sourceDumpPath());
      ASSERT_TRUE(run.lowResSourceImages);
      EXPECT_FALSE(run.sourceDumpFailed);
      dump = run.sourceDumpPath();
      QFile f(*dump);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), QByteArray(reinterpret_cast<const char*>(run.stack.pixels.data()),
                                        static_cast<qsizetype>(run.stack.pixels.size())));
      if (take) handedOver = run.takeSourceDumpPath();
      EXPECT_FALSE(run.sourceDumpPath() && take);
    }
    // A run dropped before its document took the dump leaves no file behind.
    EXPECT_EQ(QFile::exists(*dump), take);
  }
  ASSERT_TRUE(handedOver);
  EXPECT_TRUE(QFile::remove(*handedOver));
}

// Windows cut from the still-life bracket at known whole-pixel moves, aligned by shifts with
// "crop" off and merged: the right and bottom edges, which some photo or every photo no longer
// covers, show the scene about as well as the merge does beside them, not a black strip and a
// white corner (a moved photo's white margin used to be merged as clipped).
TEST_F(MergeRunTest, ShiftAlignedAtFullSizeTheUncoveredEdgesShowTheScene) {
  constexpr int kX = 5, kY = 5, kW = 1230, kH = 836;
  const int dx[3] = {3, 0, -5}, dy[3] = {-2, 0, 4};  // photo k's pixel (x + dx, y + dy) shows ev-3's (x, y)
  const char* const frames[3] = {"ev+0", "ev-3", "ev-6"};
  vt::testing::RadianceImage gt;
  ASSERT_TRUE(vt::testing::load_radiance(vt::testing::data_path("bracket_stilllife/gt.hdr"), &gt));
  MergeRunOptions o;
  o.deltaT = {64, 8, 1};
  o.choices.alignmentType = 0;
  o.choices.crop = 0;
  for (int k = 0; k < 3; ++k) {
    vt::testing::LoadedTiff full;
    ASSERT_TRUE(vt::testing::load_tiff(vt::testing::data_path(std::string("bracket_stilllife/") + frames[k] + ".tif"), &full));
    vt::testing::TiffPage p = vt::testing::tiff_page(kW, kH, 3, 8);
    p.pixels.clear();
    for (int y = 0; y < kH; ++y) {
      const auto* row = full.bytes.data() + (static_cast<std::size_t>(kY - dy[k] + y) * full.width + kX - dx[k]) * 3;
      p.pixels.insert(p.pixels.end(), row, row + kW * 3);
    }
    o.filePaths << QString::fromStdString(dir_.file(std::string(frames[k]) + ".tif"));
    ASSERT_TRUE(vt::testing::write_tiff_fixture(o.filePaths.back().toStdString(), p));
  }
  MergeRun run(o, kW, kH, 3, 8, &host_);
  ASSERT_EQ(run.loadImagesBufData(), 0);
  ASSERT_EQ(run.doAlign(), 8 + 6);
  ASSERT_EQ(run.iMax, kW);
  ASSERT_EQ(run.jMax, kH);
  ASSERT_TRUE(run.merge());
  // The common area is 8 x 6 pixels smaller and stands at the top left: output pixel (x, y)
  // shows the scene at (kX + 5 + x, kY + 2 + y). Each block of the uncovered edges is no more
  // than a stop further off the scene than the block beside it inside the common area.
  const std::vector<std::uint8_t> hdr(run.radianceMap->data(), run.radianceMap->data() + run.radianceMap->size());
  const auto edges = vt::testing::full_size_edges(hdr, kW, kH, kW - 8, kH - 6, gt.rgbe, gt.width, kX + 5, kY + 2);
  EXPECT_FALSE(edges.cornerOff) << "the corner is " << edges.cornerStops << " stops off the scene, beside it "
                                << edges.besideStops;
  EXPECT_LE(edges.off, edges.blocks / 10) << "of " << edges.blocks << " edge blocks";
}

}  // namespace
}  // namespace vt::app
