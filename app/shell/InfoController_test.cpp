// The Image Properties window: capture texts, depth, dynamic range and the window over
// documents (a JPEG frame of the still-life bracket, 32-bit documents with and without a
// histogram).
#include "app/shell/InfoController.h"

#include <QLabel>

#include <cstring>
#include <vector>

#include "app/shell/MyDocument.h"
#include "app/shell/shell_test_fixture.h"

namespace vt::app {
namespace {

TEST(InfoModel, ExposureApertureIsoTexts) {
  const struct { int n, m; const char* text; } exposures[] = {
      {1, 250, "1/250 sec."}, {13, 10, "1.30 sec."}, {10, 13, "1/1 sec."}, {2, 1, "2 sec."}, {0, 5, "-"}, {5, 0, "-"}};
  for (const auto& e : exposures) EXPECT_EQ(exposureText(e.n, e.m), e.text) << e.n << "/" << e.m;
  EXPECT_EQ(apertureText(56, 10), "f/5.6");
  EXPECT_EQ(apertureText(8, 1), "f/8");
  EXPECT_EQ(apertureText(0, 1), "-");
  EXPECT_EQ(isoText(0), "-");
  EXPECT_EQ(isoText(100), "100");
  EXPECT_EQ(depthText(32), "32 bits");
  EXPECT_EQ(depthText(0), "-");
}

TEST(InfoModel, DynamicRangeGrouping) {
  const struct { std::int64_t d; const char* text; } cases[] = {
      {345, "345:1"}, {1000, "1000:1"}, {1001, "1,001:1"}, {12345, "12,345:1"}, {1234567, "1,234,567:1"}};
  for (const auto& c : cases) EXPECT_EQ(dynamicRangeText(c.d), c.text);
}

TEST(InfoModel, CaptureRecordTexts) {
  std::vector<std::uint8_t> buf(240, 0);
  const std::int32_t words[6] = {1, 60, 8, 1, 0, 100};
  std::memcpy(buf.data(), words, sizeof words);
  std::memset(buf.data() + 92, 'M', 64);  // a model filling all 64 bytes, no zero byte
  std::memcpy(buf.data() + 156, "2024:05:06 07:08:09", 20);
  const CaptureTexts t = captureTexts(buf);
  EXPECT_EQ(t.exposure, "1/60 sec.");
  EXPECT_EQ(t.aperture, "f/8");
  EXPECT_EQ(t.iso, "100");
  EXPECT_EQ(t.model, QString(64, 'M'));
  EXPECT_EQ(t.date, "2024:05:06 07:08:09");
  EXPECT_EQ(captureTexts(std::span(buf).first(100)).exposure, "-");
}

std::vector<std::uint32_t> twoBinHisto(int lowBin, int highBin, std::uint32_t count) {
  std::vector<std::uint32_t> h(65536, 0);
  h[static_cast<std::size_t>(lowBin)] = count;
  h[static_cast<std::size_t>(highBin)] = count;
  return h;
}

TEST(InfoModel, GetDRFromThePercentilePoints) {
  // Half the pixels at bin 0, half at the top bin of ln 1 … ln 4096: 0.2 % point at bin 0,
  // 99.95 % point at bin 65535.
  const auto h = twoBinHisto(0, 65535, 1000);
  const std::int64_t d = getDR(h, 1.0f, 4096.0f);
  EXPECT_NEAR(static_cast<double>(d), 4096.0, 1.0);
  // Counts whose sum passes 2^32 still find their points.
  const auto big = twoBinHisto(0, 65535, 0xF0000000u);
  EXPECT_NEAR(static_cast<double>(getDR(big, 1.0f, 4096.0f)), 4096.0, 1.0);
  // No histogram, no pixels, pixMin 0: no range.
  EXPECT_EQ(getDR({}, 1.0f, 4096.0f), 0);
  EXPECT_EQ(getDR(std::vector<std::uint32_t>(65536, 0), 1.0f, 4096.0f), 0);
  EXPECT_EQ(getDR(h, 0.0f, 4096.0f), 0);
}

class InfoWindow : public test::ShellTest {
 protected:
  std::unique_ptr<InfoController> open(MyDocument& doc) {
    auto* c = new InfoController;
    doc.addWindowController(c);
    c->window();
    doc.removeWindowController(c);
    return std::unique_ptr<InfoController>(c);
  }
};

TEST_F(InfoWindow, JpegFrameShowsItsCaptureData) {
  MyDocument doc;
  QString error;
  ASSERT_TRUE(doc.readFromFile(QStringLiteral(VT_DATA_DIR "/bracket_stilllife/ev+0.jpg"), QStringLiteral("JPEG"), &error))
      << error.toStdString();
  auto c = open(doc);
  EXPECT_EQ(c->field("txtExposure")->text(), "1/60 sec.");
  EXPECT_EQ(c->field("txtAperture")->text(), "f/8");
  EXPECT_EQ(c->field("txtISO")->text(), "100");
  EXPECT_EQ(c->field("txtDepth")->text(), "24 bits");
  EXPECT_EQ(c->field("txtWidth")->text(), QString::number(doc.wImage()));
  // A tone-mapped result shows no capture data although its record holds some.
  doc.setIsResult(DocumentOrigin::kToneMapped);
  auto r = open(doc);
  for (const char* f : {"txtExposure", "txtAperture", "txtISO", "txtDate", "txtModel"})
    EXPECT_EQ(r->field(f)->text(), "-") << f;
}

TEST_F(InfoWindow, ThirtyTwoBitDocumentsShowTheirRangeOrNothing) {
  MyDocument doc;
  doc.setIsHdrType(1);
  doc.setBps(32);
  doc.setPixMin(1.0f);
  doc.setPixMax(4096.0f);
  const auto h = twoBinHisto(0, 65535, 1000);
  doc.setHisto32(std::make_shared<DataBlock>(DataBlock::copy_of(h.data(), h.size() * 4)));
  auto c = open(doc);
  EXPECT_EQ(c->field("txtDepth")->text(), "96 bits");
  EXPECT_TRUE(c->field("txtDR")->text().startsWith("4,09")) << c->field("txtDR")->text().toStdString();
  EXPECT_EQ(c->field("lblDR")->palette().color(QPalette::WindowText), QColor(Qt::black));
  // No histogram (the merge kept none) and pixMin 0: an empty range, the caption's own colour.
  for (int variant = 0; variant < 2; ++variant) {
    if (variant == 0) doc.setHisto32(nullptr);
    else doc.setPixMin(0.0f);
    auto e = open(doc);
    EXPECT_TRUE(e->field("txtDR")->text().isEmpty());
    EXPECT_NE(e->field("lblDR")->palette().color(QPalette::WindowText), QColor(Qt::black));
  }
}

TEST_F(InfoWindow, BitsPerPixelOfBitmaps) {
  for (auto [spp, bps, text] : {std::tuple{4, 8, "32 bits"}, {3, 16, "48 bits"}}) {
    MyDocument doc;
    vt::platform::BitmapFormat f;
    f.width = f.height = 2;
    f.samplesPerPixel = spp;
    f.hasAlpha = spp == 4;
    f.bitsPerSample = bps;
    vt::platform::BitmapRep rep;
    ASSERT_EQ(vt::platform::BitmapRep::create(f, &rep), 0);
    doc.setImageDataLDR(std::make_shared<vt::platform::BitmapRep>(std::move(rep)));
    doc.setBps(bps);
    EXPECT_EQ(open(doc)->field("txtDepth")->text(), text);
  }
}

}  // namespace
}  // namespace vt::app
