// The HDR viewer: scale table, block bounds, automatic exposure, read-outs, and the panel fed
// by "coordChange" from a document window over Tigers.hdr.
#include "app/shell/HDRViewerController.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <cmath>
#include <vector>

#include "app/shell/MyDocument.h"
#include "app/shell/shell_test_fixture.h"
#include "platform/notification_center.h"
#include "testing/test_window_controller.h"

namespace vt::app {
namespace {

// An RgbeImage of w × h pixels, every pixel (r, g, b, e).
std::vector<std::uint8_t> uniformRgbe(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t e) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(4 * w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A row takes 4w bytes, one colour plane after another, so the four bytes of a pixel lie w
      // apart rather than side by side.
      std::uint8_t* row = px.data() + 4 * w * y;
      row[x] = r;
      row[w + x] = g;
      row[2 * w + x] = b;
      row[3 * w + x] = e;
    }
  return px;
}

TEST(HDRViewerModel, ScaleTable) {
  const auto& t = rgbeScaleTable();
  EXPECT_EQ(t[136], 1.0f);
  EXPECT_EQ(t[128], 1.0f / 256.0f);
  // 2^-136 lies below the smallest normal float, 2^-126, so this entry survives only as a
  // subnormal. Powers of two are exact, which is why plain equality works in this test.
  EXPECT_EQ(t[0], static_cast<float>(std::pow(2.0, -136)));
}

TEST(HDRViewerModel, BlockBoundsAtEdges) {
  // Only the x range varies; y stays at 50 of 500. In the second case 990 ± 100 would end at 1090,
  // so the block slides back to 800–1000 and keeps its width. In the last case the image is
  // narrower than the view, and the block is cut at 150 instead of being shifted.
  const struct { int x, iMax, hdrW, x0, x1; } cases[] = {
      {500, 1000, 200, 400, 600},  // inside
      {990, 1000, 200, 800, 1000},  // flush right
      {10, 1000, 200, 0, 200},      // flush left
      {120, 150, 200, 20, 150},     // narrower than the view: from c − hdrW/2 to the edge
  };
  for (const auto& c : cases) {
    const BlockBounds b = blockBounds(c.x, 50, c.hdrW, 100, c.iMax, 500);
    EXPECT_EQ(b.x0, c.x0) << c.x;
    EXPECT_EQ(b.x1, c.x1) << c.x;
  }
}

TEST(HDRViewerModel, PointerToPixel) {
  // 10.2 × 2 = 20.4 rounds to column 20; 20 × 2 = 40 up from the bottom gives row 100 − 40 = 60.
  auto p = viewerPixel(10.2f, 20.0f, 2.0f, 100, 100);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 20);
  EXPECT_EQ(p->row, 60);
  EXPECT_FALSE(viewerPixel(0.2f, 20.0f, 1.0f, 100, 100));   // column 0
  EXPECT_FALSE(viewerPixel(10.0f, 100.0f, 1.0f, 100, 100));  // row 0
  EXPECT_FALSE(viewerPixel(10.0f, 0.3f, 1.0f, 100, 100));    // y rounds to 0: row = height
  // The product, 1e40, is beyond the range of float and int alike, so it has to be refused rather
  // than converted to a pixel number.
  EXPECT_FALSE(viewerPixel(1e30f, 10.0f, 1e10f, 100, 100));
}

TEST(HDRViewerModel, UniformBlockExposureAndReadouts) {
  // Mantissa 128 with exponent 128 decodes to 128 / 256 = 0.5, and the read-outs are that value
  // times 255, hence 127.5.
  const auto px = uniformRgbe(64, 48, 128, 128, 128, 128);
  const auto b = hdrBlock(px, 64, 48, 30, 20, 32, 24);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->contrast, 1.0f);
  EXPECT_EQ(b->flatness, 0.0f);
  EXPECT_EQ(b->target, 68.0f);
  EXPECT_EQ(b->readout.r, "127.5");
  EXPECT_EQ(b->readout.g, "127.5");
  EXPECT_EQ(b->readout.val, "127.5");
  // Each channel (c × table[E])^0.6 × k.
  const float lin = 128.0f * rgbeScaleTable()[128];
  // The power is taken in double with 0.6f widened, then narrowed to float and truncated to a
  // byte. Another order of rounding could move the result by one level.
  const float v = static_cast<float>(std::pow(static_cast<double>(lin), static_cast<double>(0.6f)) * b->gain);
  EXPECT_EQ(b->rgb[0], static_cast<std::uint8_t>(v));
  EXPECT_EQ(b->width, 32);
  EXPECT_EQ(b->height, 24);
}

TEST(HDRViewerModel, BlackPixelsAndTinyImages) {
  auto px = uniformRgbe(8, 8, 0, 0, 0, 0);
  auto b = hdrBlock(px, 8, 8, 3, 3, 200, 150);  // no statistics area: black, values still read
  ASSERT_TRUE(b);
  EXPECT_EQ(b->readout.val, "0");
  EXPECT_EQ(b->width, 8);
  for (std::uint8_t v : b->rgb) EXPECT_EQ(v, 0);
  // Bright pixels in the same tiny image: the block stays black because of its size, not its
  // values, while the read-outs are still decoded.
  px = uniformRgbe(8, 8, 200, 100, 50, 140);
  b = hdrBlock(px, 8, 8, 3, 3, 200, 150);
  ASSERT_TRUE(b);
  for (std::uint8_t v : b->rgb) EXPECT_EQ(v, 0);
  // Exponent 140 gives 2^4 = 16, so red is 200 × 16 × 255 = 816000, printed with four digits as
  // 8.16e+05.
  EXPECT_EQ(b->readout.r, QString::asprintf("%.4g", 200.0 * 16 * 255));
  // The image needs 8 × 8 × 4 = 256 bytes, so a span of 100 is refused.
  EXPECT_FALSE(hdrBlock(std::span(px).first(100), 8, 8, 3, 3, 200, 150));
}

TEST(HDRViewerModel, BitmapBlockReadsItsOwnDepth) {
  // An 8-bit bitmap is read as bytes, never as 16-bit words past its rows.
  std::vector<std::uint8_t> px(4 * 4 * 3, 0);
  // The red sample of pixel n gets the value 3n, so a wrong position shows up: pixel (2, 2) is
  // number 10 and must read 30.
  for (int i = 0; i < 48; i += 3) px[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const auto b = bitmapBlock(px.data(), 8, 3, 12, 4, 4, 2, 2, 4, 4);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->readout.r, QString::number(px[(2 * 4 + 2) * 3]));
  // Four pixels of three bytes need 12 bytes a row, so 11 is refused.
  EXPECT_FALSE(bitmapBlock(px.data(), 8, 3, 11, 4, 4, 2, 2, 4, 4));
}

class HDRViewerWindow : public test::ShellTest {};

TEST_F(HDRViewerWindow, FollowsThePointerOverTigers) {
  MyDocument doc;
  QString error;
  ASSERT_TRUE(doc.readFromFile(QStringLiteral(VT_DATA_DIR "/hdr/Tigers.hdr"), QStringLiteral("Radiance RGBE"), &error))
      << error.toStdString();
  ASSERT_TRUE(doc.isHdrType());
  // A double of the document window: it posts "coordChange" as the real one does.
  auto* docWindow = new vt::testing::TestWindowController("MyDocument");
  doc.addWindowController(docWindow);
  docWindow->window()->resize(doc.wImage(), 100);
  auto* viewer = new HDRViewerController;
  doc.addWindowController(viewer);
  viewer->showWindow();
  EXPECT_TRUE(viewer->window()->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_EQ(viewer->field("txtX")->text(), "  ");
  // One image pixel per view point, so the coordinates posted below need no scaling.
  viewer->setAbsoluteEchelle(1.0f);
  const int x = doc.wImage() / 2, row = doc.hImage() / 2;
  // coordY counts up from the bottom of the view, so hImage − row is what lands on row.
  vt::platform::NotificationCenter::defaultCenter().post(
      QStringLiteral("coordChange"), docWindow,
      {{QStringLiteral("coordX"), static_cast<float>(x)}, {QStringLiteral("coordY"), static_cast<float>(doc.hImage() - row)}});
  EXPECT_EQ(viewer->field("txtX")->text(), QString::number(x));
  EXPECT_EQ(viewer->field("txtY")->text(), QString::number(row));
  const auto b = hdrBlock(doc.imageDataHDR()->bytes(), doc.wImage(), doc.hImage(), x, row, viewer->hdrW(), viewer->hdrH());
  ASSERT_TRUE(b);
  EXPECT_EQ(viewer->field("txtR")->text(), b->readout.r);
  EXPECT_EQ(viewer->field("txtVal")->text(), b->readout.val);
  EXPECT_FALSE(viewer->hdrView()->pixmap().isNull());
  // Zoom: the scale follows; outside the image the read-outs blank.
  viewer->setEchelle(2.0f);
  EXPECT_EQ(viewer->echelle(), 0.5f);
  vt::platform::NotificationCenter::defaultCenter().post(
      QStringLiteral("coordChange"), docWindow, {{QStringLiteral("coordX"), 0.0f}, {QStringLiteral("coordY"), 10.0f}});
  EXPECT_EQ(viewer->field("txtX")->text(), " ");
  EXPECT_EQ(viewer->field("txtVal")->text(), " ");
  // Leaving the image blanks the position and the value, but the red read-out keeps the figure of
  // the last pixel.
  EXPECT_EQ(viewer->field("txtR")->text(), b->readout.r);

  // Tone mapping starts through the hook; help shown is stored as "NO" at closing.
  int started = 0;
  // The hook is static and would outlast this test, and it captures a local counter by reference,
  // so it is cleared right after the click.
  HDRViewerController::setToneMappingHook([&](MyDocument&) { ++started; });
  QTest::mouseClick(viewer->btnTM(), Qt::LeftButton);
  HDRViewerController::setToneMappingHook({});
  EXPECT_EQ(started, 1);
  viewer->performClose();
  EXPECT_EQ(prefs().stringForKey(QStringLiteral("HideHDRHelp"), QString()), "NO");
}

TEST_F(HDRViewerWindow, StoredHiddenHelpStaysHidden) {
  // Stored before the viewer exists, so that the window finds it when it loads.
  store(QStringLiteral("HideHDRHelp"), QStringLiteral("YES"));
  MyDocument doc;
  doc.setIsHdrType(1);
  auto* viewer = new HDRViewerController;
  doc.addWindowController(viewer);
  viewer->showWindow();
  EXPECT_FALSE(viewer->btnHDRHelp()->isChecked());
  EXPECT_TRUE(viewer->btnTM()->isHidden());
  const int shortH = viewer->window()->height();
  // The first click shows the help and makes the window taller; the second hides it again, so
  // "YES" at closing is the result of toggling, not just the old entry.
  QTest::mouseClick(viewer->btnHDRHelp(), Qt::LeftButton);
  EXPECT_GT(viewer->window()->height(), shortH);
  QTest::mouseClick(viewer->btnHDRHelp(), Qt::LeftButton);
  viewer->performClose();
  EXPECT_EQ(prefs().stringForKey(QStringLiteral("HideHDRHelp"), QString()), "YES");
}

}  // namespace
}  // namespace vt::app
