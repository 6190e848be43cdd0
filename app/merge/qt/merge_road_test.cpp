// The road from "Load Bracketed Photos" to the merged document's creation, through the real
// dialogs (offscreen, scripted panels) and the application's merge launcher.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QUrl>

#include <cstring>

#include "app/merge/qt/InputController.h"
#include "app/merge/qt/LoadPhotosController.h"
#include "app/merge/qt/MergeControllers.h"
#include "app/merge/qt/exposure_values.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MyDocument.h"
#include "app/shell/shell_test_fixture.h"
#include "platform/document.h"
#include "platform/image_decoder.h"
#include "testing/test_window_controller.h"
#include "testing/tiff_fixture.h"

namespace vt::app {
namespace {

using vt::platform::DocumentController;
using vt::platform::WindowController;

// The trailing slash matters, because frames() and the expected names below append a file name
// directly to the folder.
const QString kBracket = QStringLiteral(VT_DATA_DIR "/bracket_stilllife/");

// Stands in for the merge options window. It keeps the image size and the source list it is handed
// and ignores the rest, so a test can read what the launcher passed on and computeRadiance()
// starts no merge.
class OptionsDouble : public vt::testing::TestWindowController, public MergeOptions {
 public:
  OptionsDouble() : TestWindowController(QStringLiteral("Preprocessing")) {}
  WindowController& windowController() override { return *this; }
  void setImageDims(const ImageDims& d) override { dims = d; }
  void setIsRaw(int) override {}
  void setTrc(float) override {}
  void separateSrc(const SourcePathsAndMeta& s) override { given = s; }
  void computeRadiance() override {}
  ImageDims dims{};
  SourcePathsAndMeta given;
};

// Documents of other classes come back null from qobject_cast and are left out. The result is a
// separate list, so a caller may delete the documents while walking it.
std::vector<MyDocument*> openDocuments() {
  std::vector<MyDocument*> docs;
  for (auto* d : DocumentController::shared().documents())
    if (auto* m = qobject_cast<MyDocument*>(d)) docs.push_back(m);
  return docs;
}

// Copies the bytes into a real record instead of casting the array's pointer, which need not be
// aligned for it. A shorter array leaves the remaining fields zero, and a longer one is cut at the
// record's size.
MetadataBuf recordOf(const QByteArray& b) {
  MetadataBuf r{};
  std::memcpy(&r, b.constData(), std::min<std::size_t>(sizeof r, b.size()));
  return r;
}

class MergeRoadTest : public test::ShellTest {
 protected:
  // Documents go first, before the base class takes its fixture down. No event loop runs here, so
  // the deferred deletes are sent by hand to destroy objects waiting on deleteLater().
  void TearDown() override {
    for (MyDocument* doc : openDocuments()) delete doc;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ShellTest::TearDown();
  }
  static QStringList frames(const QString& folder) {
    return {folder + QStringLiteral("ev+0.tif"), folder + QStringLiteral("ev-3.tif"), folder + QStringLiteral("ev-6.tif")};
  }
  // The widget must accept the drag before the drop is sent. A failed ASSERT_TRUE returns from
  // this helper only, so the caller still goes on to its own checks.
  static void drop(QWidget* w, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &dropped);
  }
  OptionsDouble* options_ = nullptr;
  // The second callback notes each options double it makes in options_, through which the tests
  // read what arrived. The tests never delete it.
  MergeControllers controllers_{[] { return 0; }, [this] { return options_ = new OptionsDouble; }};
};

TEST_F(MergeRoadTest, BracketWithExposureDataReachesTheNewDocument) {
  for (const bool byDrop : {false, true}) {
    SCOPED_TRACE(byDrop ? "drop" : "open panel");
    AppDelegate delegate;
    delegate.services().mergeControllers = &controllers_;
    prompts_->expectModal([&](WindowController& wc) {
      QWidget* w = wc.window();
      if (byDrop) drop(w, frames(kBracket));
      else press(w->findChild<QPushButton*>(QStringLiteral("btnLoad")));
      ASSERT_EQ(w->findChild<QTableWidget*>(QStringLiteral("tblFileList"))->rowCount(), 3);
      press(w->findChild<QPushButton*>(QStringLiteral("btnOK")));
    });
    if (!byDrop) prompts_->expectOpenPanel(frames(kBracket));
    delegate.processLoadPhotos({}, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const auto docs = openDocuments();
    ASSERT_EQ(docs.size(), 1u);
    MyDocument* doc = docs[0];
    ASSERT_TRUE(options_);
    // Paths and records alternate: photo k has its path at 2k and its record at 2k + 1, so three
    // photos give six entries and the middle one sits at 2 and 3.
    ASSERT_EQ(options_->given.size(), 6);
    // The median record is that of ev-3.tif (1/480 s).
    const MetadataBuf median = recordOf(options_->given[3].toByteArray());
    EXPECT_EQ(options_->given[2].toString(), kBracket + QStringLiteral("ev-3.tif"));
    ASSERT_NE(doc->exifInfo(), nullptr);
    ASSERT_EQ(doc->exifInfo()->size(), 240u);
    EXPECT_EQ(std::memcmp(doc->exifInfo()->data(), &median, 240), 0);
    // The cast comes before the division, so 1/480 gives about 0.00208 and not an integer 0.
    EXPECT_NEAR(static_cast<double>(median.numExposure) / median.denExposure, 1.0 / 480, 1e-5);
    EXPECT_TRUE(doc->fileName().startsWith(kBracket + QStringLiteral("ev+0_-3_-6"))) << doc->fileName().toStdString();
    EXPECT_EQ(options_->dims[0], 1240);
    EXPECT_EQ(options_->dims[1], 846);
    // Both are cleared so that the second pass cannot meet its checks with the first pass's
    // document or options.
    delete doc;
    options_ = nullptr;
  }
}

TEST_F(MergeRoadTest, BracketWithoutExposureDataGoesThroughTheExposureValues) {
  // The same frames with their exposure data removed (pixels only).
  const QString folder = QString::fromStdString(dir_.path()) + QStringLiteral("/");
  for (const QString& source : frames(kBracket)) {
    vt::platform::DecodedImage image;
    ASSERT_EQ(vt::platform::decode_image_file(source.toStdString(), &image), vt::platform::kDecodeOk);
    vt::testing::TiffPage page = vt::testing::tiff_page(image.width, image.height, image.spp, image.bits);
    page.pixels = image.pixels;
    ASSERT_TRUE(vt::testing::write_tiff_fixture((folder + QFileInfo(source).fileName()).toStdString(), page));
  }
  // Given darkest first.
  QStringList given = frames(folder);
  // The reversed order gives the row checks below their meaning: ev+0.tif can only come first if
  // the order was worked out again, not kept as given.
  std::reverse(given.begin(), given.end());

  AppDelegate delegate;
  delegate.services().mergeControllers = &controllers_;
  prompts_->expectModal([&](WindowController& wc) {
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  prompts_->expectOpenPanel(given);
  std::vector<float> evs;
  prompts_->expectModal([&](WindowController& wc) {
    auto& input = dynamic_cast<InputController&>(wc);
    QTableWidget* table = wc.window()->findChild<QTableWidget*>(QStringLiteral("tblEV"));
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("ev+0.tif"));
    EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("ev-3.tif"));
    EXPECT_EQ(table->item(2, 1)->text(), QStringLiteral("ev-6.tif"));
    EXPECT_EQ(table->columnCount(), 3);  // reason 1: no "exif" column
    // Read before OK is pressed, while the dialog is still there to give its estimates.
    for (float e : input.estimates()) evs.push_back(snapEV(e));
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  delegate.processLoadPhotos({}, 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  ASSERT_TRUE(options_);
  ASSERT_EQ(options_->given.size(), 6);
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(options_->given[0].toString(), folder + QStringLiteral("ev+0.tif"));
  EXPECT_EQ(options_->given[4].toString(), folder + QStringLiteral("ev-6.tif"));
  // Each record carries the snapped estimate in thousandths, so 3.0 would be stored as 3000, and a
  // zero exposure fraction, because the files gave no exposure time.
  for (int k = 0; k < 3; ++k) {
    const MetadataBuf r = recordOf(options_->given[2 * k + 1].toByteArray());
    EXPECT_EQ(r.evMilli, static_cast<int>(std::nearbyint(evs[k] * 1000.0f))) << k;
    EXPECT_EQ(r.numExposure, 0);
    EXPECT_EQ(r.denExposure, 0);
  }
  // The values are relative to the middle photo: the brighter one lies above zero, the middle one
  // is exactly zero and the darker one lies below.
  EXPECT_GT(recordOf(options_->given[1].toByteArray()).evMilli, 0);
  EXPECT_EQ(recordOf(options_->given[3].toByteArray()).evMilli, 0);
  EXPECT_LT(recordOf(options_->given[5].toByteArray()).evMilli, 0);
}

}  // namespace
}  // namespace vt::app
