// Regions in the full-size run: on the still-life bracket the outlined area takes the chosen
// photo's pixels at full resolution while the rest stays the method's result; a portrait stack
// is blended in document orientation; a single 16-bit image with padded rows serves as its own
// photo; a stack that cannot be read leaves the result unblended and says so.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include "app/tonemap/full_size_run.h"
#include "foundation/resample.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"
#include "testing/tiff_loader.h"

namespace vt::app::tonemap {
namespace {

using vt::platform::BitmapRep;

struct Host : ProcessRunHost {
  std::vector<QString> alerts, posts;
  void postProgress(const QString& text, double) override { posts.push_back(text); }
  void alert(const QString& message) override { alerts.push_back(message); }
};

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint16_t sample(const BitmapRep& r, int x, int y, int c) {
  return reinterpret_cast<const std::uint16_t*>(r.row(y))[x * r.samplesPerPixel() + c];
}

// A region over `rect` (base-preview coordinates, origin bottom left) of a base preview of
// `base`, showing `photo`.
SelectedRegion regionOver(QRectF rect, QSizeF base, int photo) {
  QPainterPath p;
  p.addRect(rect);
  return {p, ProcessUtils().maskBitmapFromBezierPath(p, base), photo};
}

class RegionFullSize : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stack_ = new std::vector<std::uint8_t>;
    for (const char* name : {"ev-6.tif", "ev-3.tif", "ev+0.tif"}) {
      testing::LoadedTiff t;
      std::string error;
      ASSERT_TRUE(testing::load_tiff(testing::data_path(std::string("bracket_stilllife/") + name), &t, &error)) << error;
      ASSERT_EQ(t.bps, 8);
      w_ = t.width;
      h_ = t.height;
      spp_ = t.spp;
      stack_->insert(stack_->end(), t.bytes.begin(), t.bytes.end());
    }
  }
  static void TearDownTestSuite() {
    delete stack_;
    stack_ = nullptr;
  }

  // The average of a stack file of three photos of w × h as stored.
  ProcessSnapshot average(const std::vector<std::uint8_t>& stack, int w, int h, int flip = 0) {
    ProcessSnapshot s;
    s.method = kMethodAverage;
    tmparam_default(s.method, kKind8, &s.settings);
    s.docType = kKind16;
    const bool turned = flip >= 4 && flip <= 6;
    s.width = turned ? h : w;
    s.height = turned ? w : h;
    s.spp = 3;
    s.nbProc = 4;
    s.imagesCount = 3;
    s.bpsSourcePhotos = 8;
    s.flipOrig = flip;
    s.sourceImagesDumpPath = dir_.file("stack.source.temp");
    writeFile(s.sourceImagesDumpPath, stack);
    return s;
  }

  vt::testing::ScopedUserFolders folders_;
  vt::testing::TempDir dir_;
  Host host_;
  static std::vector<std::uint8_t>* stack_;
  static int w_, h_, spp_;
};
std::vector<std::uint8_t>* RegionFullSize::stack_ = nullptr;
int RegionFullSize::w_ = 0, RegionFullSize::h_ = 0, RegionFullSize::spp_ = 0;

TEST_F(RegionFullSize, TheOutlinedAreaTakesThePhotosPixelsOnTheBracket) {
  ASSERT_EQ(spp_, 3);
  ProcessSnapshot plain = average(*stack_, w_, h_);
  const ProcessOutcome a = hdrProcessedRep(plain, host_);
  ASSERT_GE(a.code, 0);
  ASSERT_TRUE(a.result);

  // A base preview of half the size; the region covers full-size columns 400..899 and rows
  // 146..545 (from the top) and shows photo 2 (EV 0).
  const QSizeF base(w_ / 2.0, h_ / 2.0);
  ProcessSnapshot s = average(*stack_, w_, h_);
  s.regionsBaseSize = base;
  s.selectedRegions = {regionOver(QRectF(200, base.height() - 273, 250, 200), base, 0)};
  const ProcessOutcome b = hdrProcessedRep(s, host_);
  ASSERT_GE(b.code, 0);
  ASSERT_TRUE(b.result);
  EXPECT_TRUE(host_.alerts.empty());
  EXPECT_EQ(host_.posts.back(), QStringLiteral("Replacing selected regions with source..."));

  const std::uint8_t* photo = stack_->data();
  // Inside (away from the blended seam) the result is close to the photo's samples at 16 bits,
  // and far from the average it replaced.
  double toPhoto = 0, averageToPhoto = 0;
  int inside = 0;
  for (int y = 220; y < 470; y += 5)
    for (int x = 480; x < 820; x += 5)
      for (int c = 0; c < 3; ++c) {
        const int want = photo[(static_cast<std::size_t>(y) * w_ + x) * 3 + c] * 256;
        toPhoto += std::abs(sample(*b.result, x, y, c) - want);
        averageToPhoto += std::abs(sample(*a.result, x, y, c) - want);
        ++inside;
      }
  toPhoto /= 256.0 * inside;
  averageToPhoto /= 256.0 * inside;
  EXPECT_LT(toPhoto, 8.0);
  EXPECT_GT(averageToPhoto, 4 * toPhoto);
  // Far outside it the result is the average as before.
  for (auto [x, y] : {std::pair{20, 20}, std::pair{1200, 800}, std::pair{100, 700}, std::pair{1150, 60}})
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(sample(*b.result, x, y, c), sample(*a.result, x, y, c), 2 * 256) << x << "," << y;
}

TEST_F(RegionFullSize, APortraitStackIsBlendedInDocumentOrientation) {
  // Three flat photos of 64 × 48 stored turned (flip 6): a document of 48 × 64. Photo 1 has a
  // horizontal ramp so that its orientation shows.
  const int sw = 64, sh = 48;
  std::vector<std::uint8_t> stack(3 * sw * sh * 3, 60);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x)
      for (int c = 0; c < 3; ++c) stack[static_cast<std::size_t>(((sh + y) * sw + x) * 3 + c)] = static_cast<std::uint8_t>(40 + 3 * x);
  std::vector<std::uint8_t> turned(sw * sh * 3);
  ASSERT_GT(vt::vt_rotate(90, sw, sh, 3, 8, stack.data() + sw * sh * 3, turned.data()), 0);
  ProcessSnapshot s = average(stack, sw, sh, 6);
  s.regionsBaseSize = QSizeF(48, 64);
  s.selectedRegions = {regionOver(QRectF(0, 0, 48, 64), s.regionsBaseSize, 1)};
  const ProcessOutcome b = hdrProcessedRep(s, host_);
  ASSERT_GE(b.code, 0);
  ASSERT_EQ(b.result->width(), 48);
  ASSERT_EQ(b.result->height(), 64);
  for (auto [x, y] : {std::pair{10, 10}, std::pair{24, 32}, std::pair{40, 50}})
    EXPECT_NEAR(sample(*b.result, x, y, 0), turned[(static_cast<std::size_t>(y) * 48 + x) * 3] * 256, 3 * 256) << x << "," << y;
}

TEST_F(RegionFullSize, ASingleImageWithPaddedRowsIsItsOwnPhoto) {
  // A flat 16-bit picture of 64 × 48 with rows padded by 5 samples.
  const int w = 64, h = 48, stride = w * 3 + 5;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(stride) * h * 2, 0);
  auto* words = reinterpret_cast<std::uint16_t*>(pixels->data());
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i) words[y * stride + i] = 12000;
  ProcessSnapshot s;
  s.method = kMethodVada;
  tmparam_default(s.method, kKind16, &s.settings);
  s.docType = kKind16;
  s.width = w;
  s.height = h;
  s.spp = 3;
  s.rowStride = stride;
  s.nbProc = 2;
  s.imagesCount = 1;
  s.image = pixels->data();
  s.imageBytes = pixels->size();
  s.keepAlive = pixels;
  const ProcessOutcome a = hdrProcessedRep(s, host_);
  ASSERT_GE(a.code, 0);
  s.regionsBaseSize = QSizeF(w, h);
  s.selectedRegions = {regionOver(QRectF(0, 0, w, h), s.regionsBaseSize, 0)};
  const ProcessOutcome b = hdrProcessedRep(s, host_);
  ASSERT_GE(b.code, 0);
  EXPECT_NE(sample(*a.result, 30, 20, 0), sample(*b.result, 30, 20, 0));
  EXPECT_NEAR(sample(*b.result, 30, 20, 0), 12000, 64);
  EXPECT_NEAR(sample(*b.result, 5, 5, 2), 12000, 64);
}

TEST_F(RegionFullSize, AnUnreadableStackIsReportedAndLeavesTheResultUnblended) {
  // A 32-bit image of a merge whose stack file is one byte short.
  const int w = 64, h = 48;
  auto rgbe = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* row = rgbe->data() + static_cast<std::size_t>(y) * 4 * w;
      row[x] = row[w + x] = row[2 * w + x] = static_cast<std::uint8_t>(128 + x);
      row[3 * w + x] = 128;
    }
  ProcessSnapshot s;
  s.method = kMethodVada;
  tmparam_default(s.method, kKindRgbe, &s.settings);
  s.docType = kKindRgbe;
  s.width = w;
  s.height = h;
  s.spp = 3;
  s.nbProc = 2;
  s.image = rgbe->data();
  s.imageBytes = rgbe->size();
  s.keepAlive = rgbe;
  s.imagesCount = 3;
  s.bpsSourcePhotos = 8;
  s.sourceImagesDumpPath = dir_.file("short.source.temp");
  writeFile(s.sourceImagesDumpPath, std::vector<std::uint8_t>(3 * w * h * 3 - 1, 50));
  const ProcessOutcome a = hdrProcessedRep(s, host_);
  ASSERT_GE(a.code, 0);
  s.regionsBaseSize = QSizeF(w, h);
  s.selectedRegions = {regionOver(QRectF(8, 8, 30, 30), s.regionsBaseSize, 1)};
  const ProcessOutcome b = hdrProcessedRep(s, host_);
  ASSERT_GE(b.code, 0);
  ASSERT_EQ(host_.alerts.size(), 1u);
  EXPECT_EQ(host_.alerts[0], QStringLiteral("Error when merging to HDR with deghosting - error code is: -6"));
  EXPECT_EQ(std::vector<std::uint8_t>(b.result->data(), b.result->data() + b.result->dataSize()),
            std::vector<std::uint8_t>(a.result->data(), a.result->data() + a.result->dataSize()));

  // The same image without a stack serves as its own photo, rendered to 8 bits.
  s.imagesCount = 1;
  s.selectedRegions = {regionOver(QRectF(8, 8, 30, 30), s.regionsBaseSize, 0)};
  host_.alerts.clear();
  const ProcessOutcome c = hdrProcessedRep(s, host_);
  ASSERT_GE(c.code, 0);
  EXPECT_TRUE(host_.alerts.empty());
  EXPECT_NE(std::vector<std::uint8_t>(c.result->data(), c.result->data() + c.result->dataSize()),
            std::vector<std::uint8_t>(a.result->data(), a.result->data() + a.result->dataSize()));
}

}  // namespace
}  // namespace vt::app::tonemap
