// The full-size run without threads: the run record, the XMP history, the progress posts of
// every method, the checked source stack, the full size read from the file of a document
// opened downsized (equal to the same image opened whole), padded rows, portrait brackets,
// refused sizes, the chromatic-aberration step and the temporary files of the Ruridez
// Uvozozor's file mode.
#include "app/tonemap/full_size_run.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "files/radiance.h"
#include "files/xmp_reader.h"
#include "files/xmp_writer.h"
#include "foundation/alloc.h"
#include "foundation/records.h"
#include "foundation/resample.h"
#include "foundation/threads.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "testing/hdr_scene.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"

namespace vt::app::tonemap {
namespace {

using vt::platform::BitmapRep;
using vt::platform::Preferences;

// The test of the downsized document asserts that this image is 1240 × 846, so another scene here
// means changing that test's numbers too.
const std::string kStillLife = VT_DATA_DIR "/bracket_stilllife/gt.hdr";

// Keeps posts and log lines in the order they arrive and never clears them itself, so a test that
// counts the posts of one run must empty the list before it.
struct RecordingHost : ProcessRunHost {
  std::vector<std::pair<QString, double>> posts;
  std::vector<std::string> lines;
  void postProgress(const QString& text, double status) override { posts.emplace_back(text, status); }
  void log(const std::string& line) override { lines.push_back(line); }
};

// The defaults depend on the document kind as well as the method, so a snapshot's kind and its
// settings should be chosen together.
MethodSettings defaults(int method, int kind = kKindRgbe) {
  MethodSettings s{};
  tmparam_default(method, kind, &s);
  return s;
}

// The names come in whatever order readdir gives them, which is why the tests compare counts. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Opening for output truncates, so writing to an existing path replaces its content. The
// stack-length test relies on this to put a shorter file under the same name.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the whole buffer, so comparing two of these is byte for byte and also notices a
// difference in length.
std::vector<std::uint8_t> pixelsOf(const BitmapRep& r) { return {r.data(), r.data() + r.dataSize()}; }

// GoogleTest builds a new fixture for each test: the folder starts empty and the host has no
// posts, but several runs inside one test share both.
class FullSizeRunTest : public ::testing::Test {
 protected:
  // Declared first, so it is destroyed last, after the temporary folder and the host.
  vt::testing::ScopedUserFolders folders_;
  vt::testing::TempDir dir_;
  RecordingHost host_;

  // A single-image snapshot over `pixels` (kept alive by the snapshot).
  static ProcessSnapshot single(int method, int kind, int w, int h, int spp, std::vector<std::uint8_t> pixels,
                                int rowStride = 0) {
    ProcessSnapshot s;
    s.method = method;
    s.settings = defaults(method, kind);
    s.docType = kind;
    s.width = w;
    s.height = h;
    s.spp = spp;
    // Counted in samples, not bytes: the 16-bit callers pass W * 3 for rows of W * 6 bytes. Zero
    // is what callers with packed rows pass.
    s.rowStride = rowStride;
    s.nbProc = 4;
    // The pointer is taken only after the vector has moved to the heap, and keepAlive shares its
    // ownership. Copies of the snapshot therefore stay valid after this function returns.
    auto keep = std::make_shared<std::vector<std::uint8_t>>(std::move(pixels));
    s.image = keep->data();
    s.imageBytes = keep->size();
    s.keepAlive = keep;
    return s;
  }
  // A fusion snapshot over a stack file of n photos of w × h (stored size), 8-bit.
  ProcessSnapshot fusion(int method, int n, int w, int h, int spp, const std::vector<std::uint8_t>& stack,
                         int flip = 0) {
    // The document is declared 16-bit while bpsSourcePhotos describes the samples in the stack
    // file, so the two depths differ on purpose.
    ProcessSnapshot s;
    s.method = method;
    s.settings = defaults(method, kKind8);
    s.docType = kKind16;
    // Flips 4 to 6 are quarter turns: the document swaps its sides while the file keeps w × h. A
    // stack of 48 × 32 with flip 6 belongs to a document of 32 × 48.
    const bool turned = flip >= 4 && flip <= 6;
    s.width = turned ? h : w;
    s.height = turned ? w : h;
    s.spp = spp;
    s.nbProc = 2;
    s.imagesCount = n;
    s.bpsSourcePhotos = 8;
    s.flipOrig = flip;
    // The name is the same for each call, so a later call in one test replaces the stack that an
    // earlier snapshot points at.
    s.sourceImagesDumpPath = dir_.file("stack.source.temp");
    writeFile(s.sourceImagesDumpPath, stack);
    return s;
  }
  // Three exposures of a left-to-right ramp with a bright patch in the top-left corner.
  static std::vector<std::uint8_t> bracket(int w, int h, int spp) {
    // The cast comes first so that the whole product is computed in size_t rather than int.
    std::vector<std::uint8_t> stack(static_cast<std::size_t>(3) * w * h * spp);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < spp; ++c) {
            // The patch triples the ramp but ends at a quarter of the width, so base never passes
            // 1. In the last photo the brightest pixel gives 60 * 1 * 4 = 240, plus 14 for the
            // third sample: 254, just below the cap. A fourth sample would reach 261 and is held
            // at 255.
            const double base = (x + 1.0) / w * (x < w / 4 && y < h / 4 ? 3.0 : 1.0);
            const double v = std::min(255.0, 60.0 * base * std::pow(2.0, k) + 7 * c);
            // Photos lie one after another, each as packed rows of interleaved samples, so row y
            // of photo k is row k * h + y of the file.
            stack[((static_cast<std::size_t>(k) * h + y) * w + x) * spp + c] = static_cast<std::uint8_t>(v);
          }
    return stack;
  }
};

TEST_F(FullSizeRunTest, RecordsTheRunBeforeWorkingAndKeepsItAfterAFailure) {
  ProcessSnapshot s;
  s.method = kMethodFusionIntensive;
  s.settings = defaults(kMethodFusionIntensive);
  // One value is set by hand so that the stored bytes are compared with the settings of this run.
  s.settings[3] = 0.25f;
  s.spp = 3;
  s.width = s.height = 8;
  s.imagesCount = 3;
  const ProcessOutcome o = hdrProcessedRep(s, host_);  // no stack path
  EXPECT_EQ(o.code, kRunNoSourceStack);
  EXPECT_FALSE(o.result);
  auto& prefs = Preferences::standard();
  EXPECT_EQ(prefs.intForKey(QStringLiteral("PreviousProcessingMethod"), 0), kMethodFusionIntensive);
  const QByteArray data = prefs.dataForKey(QStringLiteral("PreviousSettingsMethod11"));
  // The block is twenty 4-byte floats. The size must be asserted first because the comparison
  // below reads 80 bytes.
  ASSERT_EQ(data.size(), 80);
  EXPECT_EQ(std::memcmp(data.constData(), &s.settings, 80), 0);
  // The fallback "x" would come back if the key were absent, so an empty answer means that an
  // empty name was stored. A run without a preset thus overwrites the name left by an earlier one.
  EXPECT_EQ(prefs.stringForKey(QStringLiteral("PreviousProcessingPreset"), QStringLiteral("x")), QString());
  ASSERT_TRUE(prefs.exists(QStringLiteral("PreviousProcessingPreset")));

  s.presetName = QStringLiteral("Painterly");
  hdrProcessedRep(s, host_);
  EXPECT_EQ(prefs.stringForKey(QStringLiteral("PreviousProcessingPreset"), {}), QStringLiteral("Painterly"));
  // The XMP history is made even though the run then failed.
  EXPECT_TRUE(o.xmpFinalData);
  EXPECT_EQ(o.processingMethod, kMethodFusionIntensive);
}

// A packet holding `blocks` settings blocks of method 2, with its trailing nul.
std::vector<std::uint8_t> packetWith(int blocks) {
  const MethodSettings s = defaults(kMethodVada);
  std::vector<std::uint8_t> p;
  // embed_xmp would add a settings block, so the case of a source packet without one is written
  // out by hand.
  if (blocks == 0) {
    const std::string plain =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta>";
    p.assign(plain.begin(), plain.end());
    p.push_back(0);
    return p;
  }
  // The first call only measures, and its size leaves out the trailing nul. The extra zeroed byte
  // supplies it.
  const int size = embed_xmp(kXmpMeasure, kMethodVada, &s, 0, nullptr, nullptr);
  p.assign(static_cast<std::size_t>(size) + 1, 0);
  embed_xmp(kXmpWrite, kMethodVada, &s, 0, nullptr, reinterpret_cast<char*>(p.data()));
  // Counting starts at 2 because embed_xmp has already written the first block. Each round
  // measures the new block, grows the buffer by that much and then inserts, passing the length
  // from before the growth together with the room added.
  for (int i = 2; i <= blocks; ++i) {
    const int len = static_cast<int>(p.size());
    const int block = insert_xmp(0, kMethodVada, &s, len, 0, nullptr);
    p.resize(p.size() + static_cast<std::size_t>(block), 0);
    EXPECT_GE(insert_xmp(i, kMethodVada, &s, len, block, reinterpret_cast<char*>(p.data())), 0);
  }
  return p;
}

// The number is padded to two digits, so index 4 is looked up as "vantoral_settings04" and cannot
// match inside 14 or 40. The string is built from a range, so a nul inside the packet does not cut
// the search short.
bool holdsIndex(const std::vector<std::uint8_t>& p, int index) {
  char tag[32];
  std::snprintf(tag, sizeof tag, "vantoral_settings%02d", index);
  return std::string(p.begin(), p.end()).find(tag) != std::string::npos;
}

TEST_F(FullSizeRunTest, TheXmpHistoryNumbersTheNewBlockAfterTheOnesThere) {
  MethodSettings s = defaults(kMethodZevadizu);
  s[4] = 0.375f;
  // The new block takes the next number: 3 blocks give 4 and 19 give 20. With 20 already there the
  // numbering returns to 1, yet the old blocks remain and the count still rises to 21.
  struct Case {
    int blocks;
    int index;
  } cases[] = {{0, 1}, {1, 2}, {3, 4}, {19, 20}, {20, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    const auto orig = packetWith(c.blocks);
    const auto packet = xmpHistoryPacket(kMethodZevadizu, s, orig);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->back(), 0);
    EXPECT_EQ(vtsettings_occurences_in_xmp(static_cast<int>(packet->size()), reinterpret_cast<const char*>(packet->data())),
              c.blocks + 1);
    EXPECT_TRUE(holdsIndex(*packet, c.index));
    // The older blocks all carry kMethodVada, so getting kMethodZevadizu back shows that the block
    // just added is the one read by default.
    EXPECT_EQ(get_settings_from_xmp(-1, static_cast<int>(packet->size()), reinterpret_cast<const char*>(packet->data()),
                                    nullptr, nullptr),
              kMethodZevadizu);
  }
  // Without a source packet: embed_xmp's packet and a trailing nul, read back whole.
  const auto fresh = xmpHistoryPacket(kMethodZevadizu, s, {});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(static_cast<int>(fresh->size()), embed_xmp(kXmpMeasure, kMethodZevadizu, &s, 0, nullptr, nullptr) + 1);
  EXPECT_EQ(fresh->back(), 0);
  MethodSettings back{};
  ASSERT_GE(get_settings_from_xmp(3, static_cast<int>(fresh->size()), reinterpret_cast<const char*>(fresh->data()),
                                  nullptr, &back),
            0);
  // The tolerance is 0.001 for values up to 1 and grows with larger ones, so a setting of 100 may
  // differ by 0.1.
  for (int i = 0; i < 20; ++i) EXPECT_NEAR(back[i], s[i], 1e-3f * std::max(1.0f, std::fabs(s[i]))) << i;  // as written
  // Methods without settings record themselves too: a fresh packet whose settings block holds
  // the Version line alone, never the source packet with an older block's Method line, and
  // the run's method, even when the engine run fails.
  for (int m : {kMethodFusionAuto, kMethodFusion2Images, kMethodAverage}) {
    SCOPED_TRACE(m);
    // The expected packet is built with the same measure-then-write pair as a fresh one, and the
    // history must equal it whether the source held 0, 1 or 3 blocks.
    const int size = embed_xmp(kXmpMeasure, m, &s, 0, nullptr, nullptr);
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(size) + 1, 0);
    ASSERT_EQ(embed_xmp(kXmpWrite, m, &s, 0, nullptr, reinterpret_cast<char*>(expected.data())), size);
    const std::string text(expected.begin(), expected.end());
    EXPECT_NE(text.find("<vttm:Version>5.0</vttm:Version>"), std::string::npos);
    EXPECT_EQ(text.find("<vttm:Method>"), std::string::npos);
    for (int blocks : {0, 1, 3}) EXPECT_EQ(xmpHistoryPacket(m, s, packetWith(blocks)), expected) << blocks;
    // No stack path and no pixels are given, so the packet and the method must come from steps
    // that do not depend on the engine.
    ProcessSnapshot snap;
    snap.method = m;
    snap.spp = 3;
    snap.xmpOrigData = packetWith(1);
    const ProcessOutcome o = hdrProcessedRep(snap, host_);
    EXPECT_EQ(o.xmpFinalData, expected);
    EXPECT_EQ(o.processingMethod, m);
  }
}

TEST_F(FullSizeRunTest, LinearizingTables) {
  // Both ends are fixed, 0 to 0 and n - 1 to n - 1, with a power curve of 2.2 between them. For n
  // = 256 the entry 128 is (128 / 255)^2.2 * 255, about 56.
  for (int n : {65536, 256}) {
    const auto t = linearizingTable(n);
    ASSERT_EQ(static_cast<int>(t.size()), n);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_FLOAT_EQ(t[n - 1], static_cast<float>(n - 1));
    EXPECT_FLOAT_EQ(t[n / 2], static_cast<float>(std::pow(static_cast<double>(n / 2) / (n - 1), 2.2) * (n - 1)));
  }
  // With a single entry the divisor n - 1 is zero, so the formula would give 0 / 0; the table must
  // hold a plain 0 instead.
  const auto one = linearizingTable(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], 0.0f);
}

TEST_F(FullSizeRunTest, EveryMethodPostsItsProgressAndGivesAPackedSixteenBitResult) {
  const int w = 96, h = 64;
  const auto hdr = vt::testing::make_hdr_scene(w, h, 3);
  // The status belongs to the method: some post a small number and others -1, and the exact value
  // is part of what is checked.
  struct Case {
    int method;
    const char* text;
    double status;
  } tone[] = {{1, "Tone mapping with Ruridez Uvozozor...", 5},
              {2, "Tone mapping with Vada Vororizara...", -1},
              {3, "Tone mapping with Zevadizu Zuruvavuz...", 1}};
  for (const Case& c : tone) {
    SCOPED_TRACE(c.method);
    // The host outlives each run, so without this the count below would include the posts of
    // earlier methods.
    host_.posts.clear();
    const ProcessOutcome o = hdrProcessedRep(single(c.method, kKindRgbe, w, h, 3, hdr), host_);
    ASSERT_GE(o.code, 0);
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.result->width(), w);
    EXPECT_EQ(o.result->height(), h);
    EXPECT_EQ(o.result->bitsPerSample(), 16);
    // Packed rows of three 16-bit samples: 96 * 3 * 2 = 576 bytes.
    EXPECT_EQ(o.result->bytesPerRow(), w * 3 * 2);
    // Asserted rather than expected, because the next lines index the first post.
    ASSERT_EQ(host_.posts.size(), 1u);
    EXPECT_EQ(host_.posts[0].first, QString::fromLatin1(c.text));
    EXPECT_EQ(host_.posts[0].second, c.status);
    if (c.method == 1) {
      EXPECT_GT(o.percentileWhitePoint, 0.0f);
    }
  }
  // One stack serves all the fusion methods; fusion() writes it to disk again for each run.
  const auto stack = bracket(w, h, 3);
  Case fused[] = {{10, "Fusing images...", 2},  {11, "Fusing images...", -1}, {12, "Fusing images...", -1},
                  {13, "Fusing images...", -1}, {14, "Averaging images...", -1}, {15, "Fusing images...", 2}};
  for (const Case& c : fused) {
    SCOPED_TRACE(c.method);
    host_.posts.clear();
    const ProcessOutcome o = hdrProcessedRep(fusion(c.method, 3, w, h, 3, stack), host_);
    ASSERT_GE(o.code, 0);
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.result->width(), w);
    EXPECT_EQ(o.result->bitsPerSample(), 16);
    ASSERT_EQ(host_.posts.size(), 1u);
    EXPECT_EQ(host_.posts[0].first, QString::fromLatin1(c.text));
    EXPECT_EQ(host_.posts[0].second, c.status);
  }
}

// The engines' callbacks report to the run registered on their thread.
TEST_F(FullSizeRunTest, EngineProgressGoesToTheRunOfItsThread) {
  std::vector<vt::platform::Notification> seen;
  auto& centre = vt::platform::NotificationCenter::defaultCenter();
  // The lambda writes to a local vector by reference, so the observer has to be removed before the
  // test returns.
  centre.addObserver(this, QStringLiteral("progressReportUpdated"), nullptr,
                     [&](const vt::platform::Notification& n) { seen.push_back(n); });
  // Only the address matters: it stands for the run and must come back as the notification's
  // object.
  int run = 0;
  {
    // The callbacks get no run of their own, only a null pointer and a fraction. They find the run
    // through this registration, which ends with the block. The fraction is posted as a
    // percentage, 0.25 becoming 25.
    vt::ScopedRun scope(&run);
    UpdateProgressToneMappingProc(nullptr, 0.25f);
    UpdateProgressFusionProc(nullptr, 0.5f);
  }
  centre.removeObserver(this);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].object, &run);
  EXPECT_EQ(seen[0].userInfo.value(QStringLiteral("progressText")).toString(), QStringLiteral("Tone mapping..."));
  EXPECT_FLOAT_EQ(seen[0].userInfo.value(QStringLiteral("progressStatus")).toFloat(), 25.0f);
  EXPECT_EQ(seen[1].object, &run);
  EXPECT_EQ(seen[1].userInfo.value(QStringLiteral("progressText")).toString(), QStringLiteral("Fusing images..."));
  EXPECT_FLOAT_EQ(seen[1].userInfo.value(QStringLiteral("progressStatus")).toFloat(), 50.0f);
}

TEST_F(FullSizeRunTest, TheSourceStackMustHaveItsExactLength) {
  const int w = 16, h = 12;
  const auto stack = bracket(w, h, 3);
  // Three photos of 16 × 12 with three samples take 3 * 576 = 1728 bytes, so the variants below
  // hold 1727 and 1729.
  ProcessSnapshot s = fusion(kMethodAverage, 3, w, h, 3, stack);
  // The right length must succeed first, otherwise the refusals that follow could have another
  // cause.
  ASSERT_GE(hdrProcessedRep(s, host_).code, 0);
  const std::vector<std::uint8_t> shorter(stack.begin(), stack.end() - 1);
  std::vector<std::uint8_t> longer(stack.size() + 1, 1);
  std::copy(stack.begin(), stack.end(), longer.begin());
  const std::vector<std::uint8_t>* variants[] = {&shorter, &longer};
  for (const auto* bytes : variants) {
    writeFile(s.sourceImagesDumpPath, *bytes);
    const ProcessOutcome o = hdrProcessedRep(s, host_);
    EXPECT_EQ(o.code, kRunBadSourceStack);
    EXPECT_FALSE(o.result);
  }
  ::unlink(s.sourceImagesDumpPath.c_str());
  // A file that is gone gets the same code as one of the wrong length; only an empty path has a
  // code of its own.
  EXPECT_EQ(hdrProcessedRep(s, host_).code, kRunBadSourceStack);
  s.sourceImagesDumpPath.clear();
  EXPECT_EQ(hdrProcessedRep(s, host_).code, kRunNoSourceStack);
  EXPECT_EQ(processFailureText(kRunBadSourceStack), QStringLiteral("Tone Mapping failed with error code -6"));
  // Code -4 has a message about memory, while the stack error above falls into the general text
  // with its number.
  EXPECT_EQ(processFailureText(-4), QStringLiteral("Not enough memory for Tone Mapping. \r\n\r\n"));
}

// A document opened downsized is processed from its file at the file's size: equal to the
// same file opened whole (the Ruridez Uvozozor's temporary-file mode within a mean of one
// 8-bit level, the tolerance of its own tests between the modes).
TEST_F(FullSizeRunTest, ADownsizedDocumentIsProcessedAtTheFilesSize) {
  RadianceSize size{};
  ASSERT_GE(rgbe_dim(kStillLife.c_str(), &size), 0);
  const int W = size[0], H = size[1];
  ASSERT_EQ(W, 1240);
  ASSERT_EQ(H, 846);
  std::vector<std::uint8_t> whole(rgbe_size(W, H));
  ASSERT_GE(decomp_rle(kStillLife.c_str(), &size, whole.data()), 0);

  // A 16-bit TIFF of the same size.
  std::vector<std::uint16_t> samples(static_cast<std::size_t>(W) * H * 3);
  // Scattered but repeatable values, so that a shifted row or swapped samples would change the
  // pixels.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 16);
  const std::string tif = dir_.file("big16.tif");
  auto page = vt::testing::tiff_page(W, H, 3, 16);
  page.pixels = vt::testing::sample_bytes(samples);
  ASSERT_TRUE(vt::testing::write_tiff_fixture(tif, page));

  for (int method : {1, 2, 3}) {
    SCOPED_TRACE(method);
    for (int kind : {kKindRgbe, kKind16}) {
      SCOPED_TRACE(kind);
      ProcessSnapshot open = kind == kKindRgbe ? single(method, kind, W, H, 3, whole)
                                               : single(method, kind, W, H, 3, page.pixels, W * 3);
      // The preview is about a quarter of the file: 1240 / 4 = 310, and 846 / 4 = 211.5 taken as
      // 212. Its pixels are all zero, so a run that used them in place of the file could not match
      // the other result.
      ProcessSnapshot downsized = single(method, kind, 310, 212, 3, std::vector<std::uint8_t>(310 * 212 * 4));
      downsized.rowStride = 310 * 3;
      downsized.isLargeFileProc = true;
      downsized.fileName = kind == kKindRgbe ? kStillLife : tif;
      downsized.tempFolder = QString::fromStdString(dir_.path());
      const ProcessOutcome a = hdrProcessedRep(open, host_);
      const ProcessOutcome b = hdrProcessedRep(downsized, host_);
      ASSERT_GE(a.code, 0);
      ASSERT_GE(b.code, 0);
      ASSERT_EQ(b.result->width(), W);
      ASSERT_EQ(b.result->height(), H);
      EXPECT_EQ(b.width, W);
      // Only this pair takes the tolerance; the other five combinations of method and kind must
      // match byte for byte.
      if (method == 1 && kind == kKindRgbe) {
        const auto pa = pixelsOf(*a.result), pb = pixelsOf(*b.result);
        double sum = 0;
        // Samples are two bytes wide, hence the step of 2 and the division by half the size below.
        // A 16-bit range is 257 times an 8-bit one (65535 / 255), which turns the mean difference
        // into 8-bit levels.
        for (std::size_t i = 0; i < pa.size(); i += 2) {
          std::uint16_t va, vb;
          std::memcpy(&va, &pa[i], 2);
          std::memcpy(&vb, &pb[i], 2);
          sum += std::fabs(static_cast<double>(va) - vb);
        }
        EXPECT_LT(sum / (pa.size() / 2) / 257.0, 1.0);
      } else {
        EXPECT_TRUE(pixelsOf(*a.result) == pixelsOf(*b.result));
      }
    }
  }
}

TEST_F(FullSizeRunTest, PaddedRowsGiveTheSameResultAsPackedOnes) {
  // A row has 61 * 3 = 183 bytes of pixels and 9 of padding filled with 0xEE. An engine that took
  // rows as packed would read the filler as pixels and skew every row after the first.
  const int w = 61, h = 40, stride = 64 * 3;  // rows padded to 192 bytes
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(w) * h * 3), padded(static_cast<std::size_t>(stride) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) {
      const auto v = static_cast<std::uint8_t>((x * 5 + y * 11) % 251);
      packed[static_cast<std::size_t>(y) * w * 3 + x] = v;
      padded[static_cast<std::size_t>(y) * stride + x] = v;
    }
  const std::string tif = dir_.file("eight.tif");
  auto page = vt::testing::tiff_page(w, h, 3, 8);
  page.pixels = packed;
  ASSERT_TRUE(vt::testing::write_tiff_fixture(tif, page));
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    const ProcessOutcome a = hdrProcessedRep(single(method, kKind8, w, h, 3, packed), host_);
    const ProcessOutcome b = hdrProcessedRep(single(method, kKind8, w, h, 3, padded, stride), host_);
    // The preview is 30 × 20 although the file is 61 × 40, and it borrows the padded buffer merely
    // as document pixels. The result must equal the packed run, so both the size and the pixels
    // have to come from the TIFF.
    ProcessSnapshot large = single(method, kKind8, 30, 20, 3, padded, 64 * 3);
    large.isLargeFileProc = true;
    large.fileName = tif;
    const ProcessOutcome c = hdrProcessedRep(large, host_);
    ASSERT_GE(a.code, 0);
    ASSERT_GE(b.code, 0);
    ASSERT_GE(c.code, 0);
    EXPECT_TRUE(pixelsOf(*a.result) == pixelsOf(*b.result));
    EXPECT_TRUE(pixelsOf(*a.result) == pixelsOf(*c.result));
    EXPECT_EQ(a.result->bytesPerRow(), w * 6);
  }
  // A document buffer shorter than its rows is refused rather than read past.
  EXPECT_EQ(hdrProcessedRep(single(2, kKind8, w, h, 3, std::vector<std::uint8_t>(stride * (h - 1)), stride), host_).code,
            -1);
}

// A downsized document of a 16-bit TIFF whose RGB samples carry two extra samples that are not
// alpha: processed from its file as its plain RGB twin opened whole.
TEST_F(FullSizeRunTest, ExtraSamplesOfTheFileAreLeftOutAtFullSize) {
  const int W = 64, H = 48;
  std::vector<std::uint16_t> five(static_cast<std::size_t>(W) * H * 5), three;
  for (std::size_t i = 0; i < five.size(); ++i) five[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 16);
  // Keeps the first three of each five samples, which makes the RGB twin that the file's result
  // has to equal.
  for (std::size_t i = 0; i < five.size(); ++i)
    if (i % 5 < 3) three.push_back(five[i]);
  auto page = vt::testing::tiff_page(W, H, 5, 16);
  page.pixels = vt::testing::sample_bytes(five);
  // The two samples beyond RGB are tagged as unspecified, so a reader has no reason to treat
  // either as alpha.
  page.extra_tags = [](TIFF* t) {
    const std::uint16_t kinds[2] = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 2, kinds);
  };
  const std::string tif = dir_.file("extras16.tif");
  ASSERT_TRUE(vt::testing::write_tiff_fixture(tif, page));
  const std::vector<std::uint8_t> rgb = vt::testing::sample_bytes(three);
  ProcessSnapshot open = single(2, kKind16, W, H, 3, rgb, W * 3);
  // The preview has plain RGB rows of 16 * 3 samples, while the file it names has five samples per
  // pixel.
  ProcessSnapshot downsized = single(2, kKind16, 16, 12, 3, std::vector<std::uint8_t>(16 * 12 * 6));
  downsized.rowStride = 16 * 3;
  downsized.isLargeFileProc = true;
  downsized.fileName = tif;
  downsized.tempFolder = QString::fromStdString(dir_.path());
  const ProcessOutcome a = hdrProcessedRep(open, host_);
  const ProcessOutcome b = hdrProcessedRep(downsized, host_);
  ASSERT_GE(a.code, 0);
  ASSERT_GE(b.code, 0) << b.code;
  ASSERT_EQ(b.result->width(), W);
  EXPECT_TRUE(pixelsOf(*a.result) == pixelsOf(*b.result));
}

TEST_F(FullSizeRunTest, LoadUsingRepRefusesOtherSizesAndSamples) {
  const std::string tif = dir_.file("small.tif");
  ASSERT_TRUE(vt::testing::write_tiff_fixture(tif, vt::testing::tiff_page(8, 6, 3, 16)));
  ImageFileInfo info{};
  info[kInfoWidth] = 8;
  info[kInfoHeight] = 6;
  info[3] = 3;
  std::vector<std::uint8_t> buf;
  int stride = 0;
  // Success returns the number of rows copied, here 6. The stride comes back in samples, 8 * 3 =
  // 24, not as the 48 bytes of a row.
  EXPECT_EQ(loadUsingRep(tif, info, 16, &buf, &stride), 6);
  EXPECT_EQ(stride, 24);
  EXPECT_EQ(buf.size(), 8u * 6 * 3 * 2);
  info[3] = 4;
  EXPECT_EQ(loadUsingRep(tif, info, 16, &buf, &stride), -3);  // nothing copied: not "0 rows, fine"
  info[3] = 3;
  // The file holds 16-bit samples, so asking for 8 is refused with the same code as a wrong sample
  // count; nothing is converted.
  EXPECT_EQ(loadUsingRep(tif, info, 8, &buf, &stride), -3);
  info[kInfoWidth] = 9;
  EXPECT_EQ(loadUsingRep(tif, info, 16, &buf, &stride), -1);
  // The width asked for is still the wrong 9, so -4 shows that a missing file is reported ahead of
  // a size mismatch.
  EXPECT_EQ(loadUsingRep(dir_.file("missing.tif"), info, 16, &buf, &stride), -4);
}

TEST_F(FullSizeRunTest, AbsurdHeaderSizesAreRefusedBeforeAllocating) {
  // A Radiance header declaring 70000 × 70000 pixels in a file of a few bytes.
  const std::string hdr = dir_.file("absurd.hdr");
  const std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 70000 +X 70000\n";
  writeFile(hdr, std::vector<std::uint8_t>(text.begin(), text.end()));
  // A TIFF wider than the workspace takes.
  const std::string tif = dir_.file("wide.tif");
  ASSERT_TRUE(vt::testing::write_tiff_fixture(tif, vt::testing::tiff_page(70000, 1, 3, 16)));
  for (int method : {1, 2, 3}) {
    // The document itself is tiny and valid, so the refusal can only come from the size declared
    // in the file.
    ProcessSnapshot s = single(method, kKindRgbe, 4, 4, 3, std::vector<std::uint8_t>(64));
    s.isLargeFileProc = true;
    s.fileName = hdr;
    s.tempFolder = QString::fromStdString(dir_.path());
    EXPECT_EQ(hdrProcessedRep(s, host_).code, kRunSizeRefused) << method;
    // The same snapshot is now taken as a 16-bit document, which sends it to the TIFF instead of
    // the Radiance file.
    s.docType = kKind16;
    s.fileName = tif;
    EXPECT_EQ(hdrProcessedRep(s, host_).code, kRunSizeRefused) << method;
  }
  EXPECT_EQ(checkedImageBytes(30000, 20000, 4, 1), 2400000000ll);  // past 32 bits, computed in 64
  EXPECT_EQ(checkedImageBytes(40000, 30000, 1, 1), -1);               // more than 2^30 pixels
  // 32768 × 32768 is exactly 2^30 pixels and still accepted, so the pixel limit is inclusive.
  EXPECT_EQ(checkedImageBytes(32768, 32768, 3, 2), 32768ll * 32768 * 6);
  // Only 131072 pixels, yet refused: each side has a limit of its own besides the limit on the
  // area.
  EXPECT_EQ(checkedImageBytes(65536, 2, 3, 2), -1);
  EXPECT_EQ(checkedImageBytes(0, 2, 3, 2), -1);
}

// Portrait brackets (the stack stored a quarter turn from the document) are fused at the
// stack's size and turned into the document's orientation.
TEST_F(FullSizeRunTest, PortraitBracketsAreFusedAtTheStacksSizeAndTurned) {
  const int w = 48, h = 32;  // the stored photos; the document is 32 × 48
  const auto stack = bracket(w, h, 3);
  for (int method = 10; method <= 15; ++method) {
    SCOPED_TRACE(method);
    // The unturned run gives the reference; each turned run must equal it rotated by vt_rotate, so
    // the fusion itself may not depend on the orientation.
    const ProcessOutcome plain = hdrProcessedRep(fusion(method, 3, w, h, 3, stack, 0), host_);
    ASSERT_GE(plain.code, 0);
    for (const auto& [flip, angle] : {std::pair{6, 90}, std::pair{4, -90}, std::pair{5, 270}}) {
      const ProcessOutcome turned = hdrProcessedRep(fusion(method, 3, w, h, 3, stack, flip), host_);
      ASSERT_GE(turned.code, 0);
      ASSERT_EQ(turned.result->width(), h);
      ASSERT_EQ(turned.result->height(), w);
      std::vector<std::uint8_t> expect(plain.result->dataSize());
      // vt_rotate takes the size before the turn, w × h, although the asserted result is h × w.
      ASSERT_GE(vt_rotate(angle, w, h, 3, 16, plain.result->data(), expect.data()), 0);
      EXPECT_TRUE(pixelsOf(*turned.result) == expect) << flip;
    }
  }
  // Flip 6: the ramp that ran left to right now runs top to bottom.
  const ProcessOutcome six = hdrProcessedRep(fusion(kMethodAverage, 3, w, h, 3, stack, 6), host_);
  const auto* px = reinterpret_cast<const std::uint16_t*>(six.result->data());
  // The turned image is h = 32 pixels wide, so rows are h apart: this compares rows 2 and 45 at
  // column 16. That column comes from the middle rows of the photos, below the bright patch that
  // covers only the top quarter.
  EXPECT_LT(px[(2 * h + h / 2) * 3 + 1], px[((w - 3) * h + h / 2) * 3 + 1]);
}

TEST_F(FullSizeRunTest, ChromaticAberrationsAreCorrectedOnlyForThreeSampleFusions) {
  const int w = 100, h = 90;
  for (int spp : {3, 4}) {
    SCOPED_TRACE(spp);
    ProcessSnapshot s = fusion(kMethodAverage, 3, w, h, spp, bracket(w, h, spp));
    s.postProcessingFusedResult = 1;
    host_.posts.clear();
    const ProcessOutcome o = hdrProcessedRep(s, host_);
    ASSERT_GE(o.code, 0);
    // The correction shows itself by a second post after the fusion's own. With four samples the
    // request is ignored and the run still succeeds.
    const bool corrected = host_.posts.size() == 2 && host_.posts[1].first == QStringLiteral("Reducing chromatic aberrations...") &&
                           host_.posts[1].second == -1;
    EXPECT_EQ(corrected, spp == 3);
  }
  // Other codes: not corrected.
  ProcessSnapshot s = fusion(kMethodAverage, 3, w, h, 3, bracket(w, h, 3));
  s.postProcessingFusedResult = 10;
  host_.posts.clear();
  hdrProcessedRep(s, host_);
  // Only the fusion's own post remains, so the setting is not read as a plain yes or no.
  EXPECT_EQ(host_.posts.size(), 1u);
}

// The Ruridez Uvozozor's file mode keeps its six files in a private folder and removes them
// on every path; a file or link planted under the plain name is neither followed nor written.
TEST_F(FullSizeRunTest, TemporaryFilesArePrivateAndRemovedOnEveryPath) {
  const int w = 200, h = 150;
  const std::string file = dir_.file("scene.hdr");
  const auto img = vt::testing::make_hdr_scene(w, h, 5);
  ASSERT_GE(vt_io_rgbe_write(file.c_str(), w, h, nullptr, nullptr, img.data()), 0);
  const std::string tmp = dir_.file("tmp");
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  // This name and the next are what the file mode would use if it put its files straight into the
  // folder, so they would collide with it.
  const std::string planted = tmp + "/" + kTempFilePrefix + ".tm10.temp";
  const std::string target = dir_.file("target");
  writeFile(target, {'k', 'e', 'e', 'p'});
  ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
  writeFile(tmp + "/" + kTempFilePrefix + ".tm11.temp", {'x'});
  // Holds the two planted entries. Equal counts later mean that neither the private folder nor a
  // file of it was left behind.
  const auto before = folderEntries(tmp);

  ProcessSnapshot s = single(1, kKindRgbe, 50, 37, 3, std::vector<std::uint8_t>(50 * 37 * 4));
  s.isLargeFileProc = true;
  s.fileName = file;
  s.tempFolder = QString::fromStdString(tmp);
  // The result must have the file's 200 × 150, not the preview's 50 × 37, which confirms that the
  // file was processed.
  const ProcessOutcome ok = hdrProcessedRep(s, host_);
  ASSERT_GE(ok.code, 0);
  EXPECT_EQ(ok.result->width(), w);
  EXPECT_EQ(host_.lines.front(), "SettingsAdjustments - readFromDisk: 1");
  EXPECT_EQ(folderEntries(tmp).size(), before.size());
  // Writing through the planted link would have changed this file, so its old word must still be
  // there.
  std::ifstream kept(target);
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "keep");

  // A failing engine (the file cut short) and a failed work buffer leave nothing either.
  const std::string cut = dir_.file("cut.hdr");
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // The header at the start survives the cut, so the size can still be read and the failure comes
  // when the pixel data runs out.
  bytes.resize(bytes.size() / 2);
  writeFile(cut, bytes);
  s.fileName = cut;
  EXPECT_LT(hdrProcessedRep(s, host_).code, 0);
  EXPECT_EQ(folderEntries(tmp).size(), before.size());
  // Back to the whole file, so that the failed allocation is the only thing wrong with the next
  // run.
  s.fileName = file;
  vt::hooks::set_alloc_failures(1);
  const ProcessOutcome noMemory = hdrProcessedRep(s, host_);
  // The hook is global, so it is reset before any check to keep it from failing allocations
  // elsewhere.
  vt::hooks::set_alloc_failures(0);
  EXPECT_EQ(noMemory.code, -4);
  EXPECT_FALSE(noMemory.result);
  EXPECT_EQ(folderEntries(tmp).size(), before.size());
}

}  // namespace
}  // namespace vt::app::tonemap
