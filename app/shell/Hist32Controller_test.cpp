// The brightness histogram of 32-bit and 16-bit documents: value formats, display counts,
// 16-bit counts, figures, stop marks, and the window over documents.
#include "app/shell/Hist32Controller.h"

#include <QLabel>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/shell/MyDocument.h"
#include "app/shell/shell_test_fixture.h"

namespace vt::app {
namespace {

TEST(Hist32Model, ValueFormats) {
  const struct { float v; const char* text; } cases[] = {
      {0.005f, "0.005"}, {3.14159f, "3.14"}, {1234.4f, "1234"}, {-2.5f, "-2.5"}, {10.0f, "10"}, {0.01f, "0.01"}};
  for (const auto& c : cases) EXPECT_EQ(fmtStr(c.v), c.text) << c.v;
}

TEST(Hist32Model, DisplayCountsSumRunsOf128) {
  std::vector<std::uint32_t> h(65536, 0);
  // The last run sums to 128 × 2^31 = 2^38, which a 32-bit total would wrap to 0.
  for (int i = 65536 - 128; i < 65536; ++i) h[static_cast<std::size_t>(i)] = 0x80000000u;  // sum past 2^32
  // Bins 127 and 128 end the first run and begin the second, so a run boundary off by one would
  // mix the 3 with the 4.
  h[127] = 3;
  h[128] = 4;
  const auto d = histo32ForDisplay(h);
  ASSERT_EQ(d.size(), 512u);
  EXPECT_EQ(d[0], 3);
  EXPECT_EQ(d[1], 4);
  EXPECT_EQ(d[511], 128LL * 0x80000000LL);
}

TEST(Hist32Model, SixteenBitCounts) {
  // s = 54 R + 183 G + 19 B; bin s >> 15, brightness s >> 8.
  const std::uint16_t px[6] = {65535, 65535, 65535, 1000, 2000, 3000};
  // Two pixels of three 16-bit samples fill a row of exactly 12 bytes.
  const auto h = getHisto16({reinterpret_cast<const std::uint8_t*>(px), 2, 1, 3, 16, 12});
  ASSERT_TRUE(h);
  // The sum is 477000, so the dark pixel falls in bin 14 with brightness 1863. The weights add up
  // to 256, so white gives 256 × 65535, which is bin 511 and brightness 65535.
  const int s2 = 54 * 1000 + 183 * 2000 + 19 * 3000;
  EXPECT_EQ(h->counts[511], 1);
  EXPECT_EQ(h->counts[static_cast<std::size_t>(s2 >> 15)], 1);
  EXPECT_EQ(h->bMin, s2 >> 8);
  EXPECT_EQ(h->bMax, (256 * 65535) >> 8);
  // Refused input: 8 bits per sample, then a row of 11 bytes, one short of the two pixels.
  EXPECT_FALSE(getHisto16({reinterpret_cast<const std::uint8_t*>(px), 2, 1, 3, 8, 12}));
  EXPECT_FALSE(getHisto16({reinterpret_cast<const std::uint8_t*>(px), 2, 1, 3, 16, 11}));
}

TEST(Hist32Model, FiguresOfA32BitHistogram) {
  std::vector<std::uint32_t> h(65536, 0);
  // 1001 of 2000 pixels lie in the lowest bin, just over half, so the median must be the minimum.
  h[0] = 1001;
  h[65535] = 999;
  const Hist32Figures f = hist32Figures(h, 1.0f, 4096.0f);
  EXPECT_EQ(f.minAbs, "1.00");
  EXPECT_EQ(f.maxAbs, "4096");
  EXPECT_EQ(f.minPerc, "1.00");
  EXPECT_EQ(f.median, "1.00");
  EXPECT_EQ(f.levels[1], "64");  // value(n / 2): the geometric mean
  // Only the leading digits are compared, which leaves room for rounding in a ratio near 4096.
  EXPECT_TRUE(f.dynamicRange.startsWith("4,09")) << f.dynamicRange.toStdString();
  // No histogram and no pixels counted: no figure that needs the counts.
  for (const auto& g : {hist32Figures({}, 1.0f, 4096.0f), hist32Figures(std::vector<std::uint32_t>(65536, 0), 1.0f, 4096.0f)}) {
    EXPECT_EQ(g.mean, "n/a");
    EXPECT_EQ(g.median, "n/a");
    EXPECT_EQ(g.dynamicRange, "n/a");
    // The top level comes from the given maximum alone, so it is still there without counts.
    EXPECT_EQ(g.levels[3], "4096");
  }
}

TEST(Hist32Model, SixteenBitFiguresUse128k) {
  std::vector<std::int64_t> c(512, 0);
  // A bin covers 128 values, so bin 200 starts at 200 × 128 = 25600, the expected mean and median.
  // The end of the scale is 512 × 128 = 65536.
  c[200] = 10;
  const Hist32Figures f = hist16Figures(c, 25600.0f, 25700.0f);
  EXPECT_EQ(f.mean, "25600");
  EXPECT_EQ(f.median, "25600");
  EXPECT_EQ(f.dynamicRange, "n/a");
  EXPECT_EQ(f.levels[3], "65536");
}

TEST(Hist32Model, StopMarksFor12Stops) {
  std::array<float, 9> widths;
  widths.fill(20.0f);
  // Mark 4 of the nine is the centre, and its x is moved left by half the label width (20 / 2).
  // Twelve stops reach 6 to either side, so with marks 2 stops apart the outer ones, at -8 and +8,
  // fall outside and are hidden.
  const auto m = stopMarks(12.0f, 100.0f, 480.0f, 60.0f, widths);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[4].text, "0");
  EXPECT_FLOAT_EQ((*m)[4].x, 100.0f + 240.0f - 10.0f);
  EXPECT_EQ((*m)[5].text, "+ 2");
  EXPECT_EQ((*m)[3].text, "-2");
  EXPECT_EQ((*m)[0].text, "-8");
  EXPECT_FALSE((*m)[0].shown);
  EXPECT_FALSE((*m)[8].shown);
  for (int i = 2; i < 7; ++i) EXPECT_TRUE((*m)[static_cast<std::size_t>(i)].shown) << i;
  EXPECT_FALSE(stopMarks(0.0f, 100.0f, 480.0f, 60.0f, widths));
  // A range of 20 stops widens the step between marks from 2 to 3.
  EXPECT_EQ((*stopMarks(20.0f, 100.0f, 480.0f, 60.0f, widths))[5].text, "+ 3");
}

TEST(Hist32Model, DisplayMaximumOfTheView) {
  std::vector<std::int64_t> c(10, 0);
  c[0] = 1;
  c[1] = 1000;
  c[2] = 19;
  c[3] = 20;  // 2 % of 1040 is 20.8, rounded 21
  c[4] = 20;
  // The 1000 exceeds the limit and is passed over, which leaves 20 as the largest count. With all
  // bins empty the result is 1, not 0.
  EXPECT_EQ(hist16DisplayMax(c), 20);
  EXPECT_EQ(hist16DisplayMax(std::vector<std::int64_t>(10, 0)), 1);
}

class Hist32Window : public test::ShellTest {
 protected:
  std::unique_ptr<Hist32Controller> open(MyDocument& doc) {
    auto* c = new Hist32Controller;
    doc.addWindowController(c);
    // The window is loaded while the controller is still attached, because the tests expect its
    // title and figures to come from the document. Detaching it afterwards leaves the returned
    // pointer as the owner.
    c->window();
    doc.removeWindowController(c);
    return std::unique_ptr<Hist32Controller>(c);
  }
};

TEST_F(Hist32Window, ThirtyTwoBitWithAndWithoutHistogram) {
  MyDocument doc;
  doc.setBps(32);
  doc.setIsHdrType(1);
  doc.setPixMin(1.0f);
  doc.setPixMax(4096.0f);
  std::vector<std::uint32_t> h(65536, 0);
  h[0] = 1000;
  h[65535] = 1000;
  doc.setHisto32(std::make_shared<DataBlock>(DataBlock::copy_of(h.data(), h.size() * 4)));
  auto c = open(doc);
  EXPECT_TRUE(c->field("txtDR")->text().startsWith("4,09"));
  EXPECT_EQ(c->field("lbl0")->text(), "0");
  EXPECT_FALSE(c->field("lbl0")->isHidden());
  // 4096 / 1 is 2^12, so the scale spans 12 stops and the mark at +8 lies beyond its end, as in
  // StopMarksFor12Stops.
  EXPECT_TRUE(c->field("lbl8")->isHidden());
  EXPECT_EQ(c->hist32View()->histo16Data().size(), 512u);
  EXPECT_EQ(c->window()->windowTitle(), "32-bit Brightness Histogram - Untitled");

  doc.setHisto32(nullptr);
  auto e = open(doc);
  EXPECT_EQ(e->field("txtDR")->text(), "n/a");
  EXPECT_EQ(e->field("txtMean")->text(), "n/a");
  EXPECT_TRUE(e->hist32View()->histo16Data().empty());
}

TEST_F(Hist32Window, SixteenBitDocument) {
  MyDocument doc;
  doc.setBps(16);
  vt::platform::BitmapFormat f;
  f.width = f.height = 2;
  f.bitsPerSample = 16;
  vt::platform::BitmapRep rep;
  ASSERT_EQ(vt::platform::BitmapRep::create(f, &rep), 0);
  for (int i = 0; i < 12; ++i) {
    const std::uint16_t v = 25600;
    // The bitmap is addressed in bytes, so each 16-bit sample is copied in at twice its index.
    std::memcpy(rep.data() + 2 * i, &v, 2);
  }
  doc.setImageDataLDR(std::make_shared<vt::platform::BitmapRep>(std::move(rep)));
  auto c = open(doc);
  // The test never sets these two, so opening the window must have measured them from the pixels
  // and stored them in the document.
  EXPECT_EQ(doc.pixMin(), 25600.0f);
  EXPECT_EQ(doc.pixMax(), 25600.0f);
  EXPECT_EQ(c->field("txtDR")->text(), "n/a");
  EXPECT_EQ(c->field("txtMedian")->text(), "25600");
  // The stop marks and the 32-bit labels have no meaning for a 16-bit document and must be hidden.
  for (const char* m : {"lbl_8", "lbl0", "lbl8", "lbl32bit", "lblLog2"}) EXPECT_TRUE(c->field(m)->isHidden()) << m;
  EXPECT_EQ(c->window()->windowTitle(), "16-bit Brightness Histogram - Untitled");
}

}  // namespace
}  // namespace vt::app
