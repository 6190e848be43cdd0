// Fusion/2 images through the program's own windows (offscreen, scripted prompts answering):
// the still-life bracket merged, the single window's two photo lists filled with the photos'
// names, a photo chosen in the second list stored in the method's settings, shown beside the
// list and left out of the first list, and the preview and the full-size result fusing the
// chosen pair rather than photos 0 and 1.
#include "app/shell/app_windows_fixture.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QTableWidget>

#include "app/tonemap/qt/VTPreview.h"

namespace vt::app {
namespace {

using test::serveUntilDone;

QStringList rowsOf(QTableWidget* table) {
  QStringList rows;
  for (int r = 0; r < table->rowCount(); ++r) rows << (table->item(r, 0) ? table->item(r, 0)->text() : QString());
  return rows;
}

class FusionTwoImagesRoadTest : public test::AppWindowsTest {
 protected:
  void SetUp() override {
    AppWindowsTest::SetUp();
    store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
  }

  // The single window of the merged document on Fusion/2 images.
  tonemap::SettingsPanelController* openFusionTwoImages(MyDocument* doc) {
    tonemap::SettingsPanelController* panel = toneMapping(doc);
    if (!panel) return nullptr;
    panel->showWindow();
    press(panel->outlet<QAbstractButton>("mtrProcessRow1"));
    auto* methods = panel->outlet<QComboBox>("cmbMethod");
    const int item = methods->findText(QStringLiteral("Fusion/2 images"));
    EXPECT_GE(item, 0);
    methods->setCurrentIndex(item);
    emit methods->activated(item);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->panel().model().tmMethod(), 13);
    return panel;
  }

  // Process, and the fused 16-bit result that replaced the document's image.
  static QByteArray processedPixels(MyDocument* doc, tonemap::SettingsPanelController* panel) {
    process(doc, panel);
    const auto& ldr = doc->imageDataLDR();
    return ldr ? QByteArray(reinterpret_cast<const char*>(ldr->data()), static_cast<qsizetype>(ldr->dataSize()))
               : QByteArray();
  }
};

TEST_F(FusionTwoImagesRoadTest, ChoosingPhotoTwoStoresItAndFusesThatPair) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->imagesCount(), 3);
  QStringList names;
  for (const QString& path : doc->sourceFilePaths()) names << QFileInfo(path).completeBaseName();
  ASSERT_EQ(names.size(), 3);

  // Photos 0 and 1 at first: both lists filled, each without the other's photo.
  tonemap::SettingsPanelController* panel = openFusionTwoImages(doc);
  ASSERT_NE(panel, nullptr);
  auto* list1 = panel->outlet<QTableWidget>("tblFileList1");
  auto* list2 = panel->outlet<QTableWidget>("tblFileList2");
  ASSERT_TRUE(list1 && list2);
  EXPECT_TRUE(list1->isVisible());
  EXPECT_EQ(rowsOf(list1), (QStringList{names[0], names[2]}));
  EXPECT_EQ(rowsOf(list2), (QStringList{names[1], names[2]}));
  EXPECT_EQ(list1->currentRow(), 0);
  EXPECT_EQ(list2->currentRow(), 0);
  const auto& model = panel->panel().model();
  ASSERT_TRUE(model.settingsForMethod(13));
  EXPECT_FLOAT_EQ(model.settingsForMethod(13)->v[0], 0.0f);
  EXPECT_FLOAT_EQ(model.settingsForMethod(13)->v[1], 1.0f);
  auto* preview = panel->outlet<tonemap::VTPreview>("previewView");
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(serveUntilDone([&] { return !preview->image().isNull(); }));
  QCoreApplication::processEvents();
  const QImage previewZeroOne = preview->image();
  auto* view2 = panel->outlet<QLabel>("imageView2");
  ASSERT_NE(view2, nullptr);
  const QImage pictureOne = view2->pixmap().toImage();
  const QByteArray resultZeroOne = processedPixels(doc, panel);
  ASSERT_FALSE(resultZeroOne.isEmpty());

  // Back to the merged image, and photo 2 chosen in the second list.
  ASSERT_TRUE(doc->undoManager().canUndo());
  doc->undoManager().undo();
  ASSERT_EQ(doc->bps(), 32);
  panel = openFusionTwoImages(doc);
  ASSERT_NE(panel, nullptr);
  list1 = panel->outlet<QTableWidget>("tblFileList1");
  list2 = panel->outlet<QTableWidget>("tblFileList2");
  preview = panel->outlet<tonemap::VTPreview>("previewView");
  view2 = panel->outlet<QLabel>("imageView2");
  ASSERT_TRUE(serveUntilDone([&] { return !preview->image().isNull(); }));
  const QRect row = list2->visualItemRect(list2->item(1, 0));
  QTest::mouseClick(list2->viewport(), Qt::LeftButton, {}, row.center());
  QCoreApplication::processEvents();
  const auto& again = panel->panel().model();
  EXPECT_FLOAT_EQ(again.settingsForMethod(13)->v[0], 0.0f);
  EXPECT_FLOAT_EQ(again.settingsForMethod(13)->v[1], 2.0f);
  EXPECT_EQ(rowsOf(list1), (QStringList{names[0], names[1]}));  // photo 2 no longer offered
  EXPECT_EQ(list1->currentRow(), 0);
  EXPECT_FALSE(view2->pixmap().isNull());
  EXPECT_NE(view2->pixmap().toImage(), pictureOne);  // the picture of photo 2
  ASSERT_TRUE(serveUntilDone([&] { return preview->image() != previewZeroOne; }));
  const QByteArray resultZeroTwo = processedPixels(doc, panel);
  ASSERT_EQ(resultZeroTwo.size(), resultZeroOne.size());
  EXPECT_NE(resultZeroTwo, resultZeroOne);
}

}  // namespace
}  // namespace vt::app
