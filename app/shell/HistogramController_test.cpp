// The Brightness & Colors window: counts, display maximum, mean and median, and the window
// run modally over a document's picture.
#include "app/shell/HistogramController.h"

#include <QLabel>
#include <QPushButton>

#include <cstring>
#include <vector>

#include "app/shell/MyDocument.h"
#include "app/shell/shell_test_fixture.h"

namespace vt::app {
namespace {

// Builds rows without padding, so bytesPerRow is w × spp: 30 for ten RGB pixels.
std::vector<std::uint8_t> uniform8(int w, int h, int spp, std::uint8_t v) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * spp), v);
}

TEST(HistogramModel, UniformPictureMeanAndMedian) {
  auto px = uniform8(10, 10, 3, 100);
  const auto c = histoBrightnessColors({px.data(), 10, 10, 3, 8, 30});
  EXPECT_EQ(c.lum[100], 100);
  EXPECT_EQ(c.red[100], 100);
  EXPECT_EQ(getMoyenne(c.lum), 100);
  EXPECT_EQ(getMedian(c.lum), 100);  // the bin reaching half, not one past it
  HistoCounts zero{};
  zero[0] = 5;
  EXPECT_EQ(getMedian(zero), 0);
}

TEST(HistogramModel, LuminanceWeightsAndHighBytes) {
  // 16-bit samples count by their high byte; luminance rint(0.3 R + 0.6 G + 0.1 B).
  std::uint16_t px[3] = {static_cast<std::uint16_t>(200 << 8 | 0xff), static_cast<std::uint16_t>(100 << 8), 0};
  // The shift drops the low byte, so 200 << 8 | 0xff counts as 200 and not 201; the luminance is
  // 60 + 60 + 0 = 120.
  const auto c = histoBrightnessColors({reinterpret_cast<std::uint8_t*>(px), 1, 1, 3, 16, 6});
  EXPECT_EQ(c.lum[120], 1);
  EXPECT_EQ(c.red[200], 1);
  EXPECT_EQ(c.green[100], 1);
  EXPECT_EQ(c.blue[0], 1);
}

TEST(HistogramModel, GreyAndTwoSamplePictures) {
  // Grey + alpha: the grey sample is the luminance and every colour; the alpha is not read.
  std::uint8_t px[4] = {77, 255, 77, 0};
  for (int spp : {1, 2}) {
    // The same four bytes serve as one grey pixel or as two grey + alpha pixels. The alphas 255
    // and 0 would land outside bin 77 if they were read.
    const auto c = histoBrightnessColors({px, spp == 1 ? 1 : 2, 1, spp, 8, 4});
    EXPECT_EQ(c.lum[77], spp == 1 ? 1 : 2) << spp;
    EXPECT_EQ(c.red[77], c.lum[77]);
    EXPECT_EQ(c.blue[77], c.lum[77]);
  }
}

TEST(HistogramModel, RefusedLayoutsGiveEmptyCountsWithoutDivision) {
  std::uint8_t px[12] = {};
  // In turn: an unsupported sample size, a row of 5 bytes where two RGB pixels need 6, and no
  // data.
  for (SampleLayout l : {SampleLayout{px, 2, 2, 3, 32, 24}, SampleLayout{px, 2, 2, 3, 8, 5}, SampleLayout{nullptr, 2, 2, 3, 8, 6}}) {
    const auto c = histoBrightnessColors(l);
    EXPECT_EQ(histoTotal(c.lum), 0);
  }
  EXPECT_FALSE(getMoyenne(HistoCounts{}));
  EXPECT_FALSE(getMedian(HistoCounts{}));
  EXPECT_EQ(histoColorDisplayMax(HistoCounts{}), 1);
}

TEST(HistogramModel, DisplayMaxBelowTwoPercentAndLargeSums) {
  HistoCounts c{};
  c[0] = 980;
  c[1] = 19;  // 1.9 %
  c[2] = 1;
  EXPECT_EQ(histoColorDisplayMax(c), 19);
  HistoCounts big{};
  big[255] = 3000000000LL;  // Σ i × count far past 2^31
  big[0] = 3000000000LL;
  // The weighted sum is 255 × 3,000,000,000 and the total 6,000,000,000; the quotient 127.5 is
  // truncated to 127.
  EXPECT_EQ(getMoyenne(big), 127);
}

class HistogramWindowTest : public test::ShellTest {};

TEST_F(HistogramWindowTest, SixteenBitPictureScalesMeanAndMedian) {
  auto* doc = new MyDocument;
  vt::platform::BitmapRep rep;
  vt::platform::BitmapFormat f;
  f.width = 4;
  f.height = 4;
  f.bitsPerSample = 16;
  ASSERT_EQ(vt::platform::BitmapRep::create(f, &rep), 0);
  // The 48 samples are 4 × 4 pixels of three samples. Each has the high byte 100, so the pixels
  // fall in bin 100, shown as 100 × 256 = 25600.
  for (int i = 0; i < 48; ++i) {
    const std::uint16_t v = 100 << 8;
    std::memcpy(rep.data() + 2 * i, &v, 2);
  }
  doc->setImageDataLDR(std::make_shared<vt::platform::BitmapRep>(std::move(rep)));
  doc->setBps(16);
  auto* ctrl = new HistogramController;
  doc->addWindowController(ctrl);
  // The checks run inside the modal run started below, once the window has loaded. The final click
  // goes through envoiClose, whose stopModal(1) supplies the code that runModal returns.
  prompts_->expectModal([](vt::platform::WindowController& wc) {
    auto& c = static_cast<HistogramController&>(wc);
    EXPECT_EQ(c.txtGrad256()->text(), "65,536");
    EXPECT_EQ(c.histMean()->text(), "25600");
    EXPECT_EQ(c.histMedian()->text(), "25600");
    EXPECT_EQ(c.histView()->histMax(), 1);  // one bin holding everything: above 2 %
    EXPECT_EQ(c.rHisto()->clr(), 1);
    QTest::mouseClick(c.histOK(), Qt::LeftButton);
  });
  EXPECT_EQ(vt::platform::Prompts::current().runModal(*ctrl), 1);
  delete doc;
}

TEST_F(HistogramWindowTest, ScreenImageOfA32BitDocument) {
  auto* doc = new MyDocument;
  doc->setIsHdrType(1);
  QImage img(8, 8, QImage::Format_RGB888);
  // Equal channels of 100 give a luminance of 30 + 60 + 10 = 100, and the 8-bit read-outs are
  // shown without scaling.
  img.fill(QColor(100, 100, 100));
  doc->setScreenRepImage(img);
  auto* ctrl = new HistogramController;
  doc->addWindowController(ctrl);
  // Asking for the window loads it, so the labels are filled without a modal run.
  ctrl->window();
  EXPECT_EQ(ctrl->bps(), 8);
  EXPECT_EQ(ctrl->histMean()->text(), "100");
  EXPECT_EQ(ctrl->histMedian()->text(), "100");
  EXPECT_EQ(ctrl->txtGrad256()->text(), "256");
  delete doc;
}

}  // namespace
}  // namespace vt::app
