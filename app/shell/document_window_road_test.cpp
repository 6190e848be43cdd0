// The document window as the program shows it, menu bar included: after opening, merging
// and every zoom command it fits its menu bar and the image view (scroll bars only for an
// image larger than the screen); the menus open from the keyboard; Save As starts in the
// photos' folder; the title follows Save As and Undo.
#include "app/shell/app_windows_fixture.h"

#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cmath>

#include "app/shell/VTImageView.h"
#include "app/shell/VTWindowController.h"

namespace vt::app {
namespace {

using test::kBracket;

class DocumentWindowRoadTest : public test::AppWindowsTest {
 protected:
  static VTWindowController* imageController(MyDocument* doc) {
    return doc ? dynamic_cast<VTWindowController*>(doc->vtController()) : nullptr;
  }

  // The window's content is its menu bar and the view; scroll bars only when the view is
  // larger than the room the screen leaves.
  static void expectFitted(VTWindowController* wc, const char* after) {
    SCOPED_TRACE(after);
    ASSERT_NE(wc, nullptr);
    QWidget* w = wc->window();
    QCoreApplication::processEvents();
    auto* bar = w->findChild<QMenuBar*>(QStringLiteral("MainMenu"));
    ASSERT_NE(bar, nullptr);
    auto* scroll = w->findChild<QScrollArea*>(QStringLiteral("scrollView"));
    VTImageView* view = wc->retourneView();
    const int visibleHeight = static_cast<int>(vt::platform::mainScreenVisibleFrame().height());
    const int needed = bar->height() + view->height();
    EXPECT_EQ(scroll->y(), bar->height());
    if (needed <= visibleHeight && view->width() <= 1920) {
      EXPECT_EQ(w->height(), needed);
      EXPECT_EQ(w->width(), view->width());
      EXPECT_EQ(scroll->size(), view->size());
      EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
      EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    } else {
      // Cut to the screen: the view scrolls inside the content below the menu bar.
      EXPECT_LE(w->frameGeometry().height(), visibleHeight);
      EXPECT_LT(scroll->height(), view->height());
      scroll->viewport()->update();
      view->repaint();  // the scroll bars are decided as the view draws
      QCoreApplication::processEvents();
      EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    }
  }

  // The zoom the title shows ("name @ 120%").
  static int titleZoom(QWidget* w) {
    const auto m = QRegularExpression(QStringLiteral("@ *(\\d+)%$")).match(w->windowTitle());
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }
};

TEST_F(DocumentWindowRoadTest, MergedWindowFitsMenuBarAndViewAfterEveryZoom) {
  MyDocument* doc = mergeBracket();
  VTWindowController* wc = imageController(doc);
  ASSERT_NE(wc, nullptr);
  // 1240 × 846 fits a 1920 × 1200 screen: 100 %.
  EXPECT_FLOAT_EQ(wc->niveauZoom(), 1.0f);
  expectFitted(wc, "merge");
  const char* zooms[] = {"zoomIn", "zoomOut", "zoom100", "zoomNormal", "zoomIn", "zoomIn", "zoomOut", "zoomOut"};
  for (const char* selector : zooms) {
    command(selector, wc->window());
    expectFitted(wc, selector);
    EXPECT_EQ(titleZoom(wc->window()), static_cast<int>(std::lround(100.0 * wc->niveauZoom()))) << selector;
  }
}

// The merged image fits the screen: no drawing of its window draws a scroll bar. (Decided only
// as the view drew, the bars were drawn in the window's first drawing, then hidden, and the
// window laid out and drawn a second time.)
TEST_F(DocumentWindowRoadTest, MergedWindowDrawsNoScrollBar) {
  struct Paints : QObject {
    int bars = 0, views = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() != QEvent::Paint) return false;
      if (qobject_cast<VTImageView*>(o)) ++views;
      const QObject* area = qobject_cast<QScrollBar*>(o) && o->parent() ? o->parent()->parent() : nullptr;
      if (area && area->objectName() == QLatin1String("scrollView")) ++bars;
      return false;
    }
  } paints;
  qApp->installEventFilter(&paints);
  MyDocument* doc = mergeBracket();
  QTest::qWait(50);
  qApp->removeEventFilter(&paints);
  VTWindowController* wc = imageController(doc);
  ASSERT_NE(wc, nullptr);
  ASSERT_TRUE(wc->isWindowVisible());
  EXPECT_GE(paints.views, 1);
  EXPECT_EQ(paints.bars, 0);
  expectFitted(wc, "merge");
}

TEST_F(DocumentWindowRoadTest, OpenedPhotoWindowFitsMenuBarAndView) {
  ASSERT_TRUE(frame_->delegate().openFile(kBracket + QStringLiteral("ev-3.jpg")));
  const auto docs = test::openAppDocuments();
  ASSERT_EQ(docs.size(), 1u);
  VTWindowController* wc = imageController(docs[0]);
  ASSERT_NE(wc, nullptr);
  ASSERT_TRUE(test::serveUntilDone([&] { return wc->isWindowVisible(); }));
  expectFitted(wc, "open");
  command("zoomIn", wc->window());
  expectFitted(wc, "zoomIn");
}

TEST_F(DocumentWindowRoadTest, MenusOpenFromTheKeyboard) {
  MyDocument* doc = mergeBracket();
  VTWindowController* wc = imageController(doc);
  ASSERT_NE(wc, nullptr);
  QWidget* w = wc->window();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  auto* bar = w->findChild<QMenuBar*>(QStringLiteral("MainMenu"));
  ASSERT_NE(bar, nullptr);
  QMenu* file = bar->actions().at(0)->menu();
  QMenu* view = bar->actions().at(2)->menu();
  ASSERT_TRUE(file && view);
  EXPECT_EQ(bar->actions().at(0)->text(), QStringLiteral("&File"));

  QTest::keyClick(w, Qt::Key_F10);
  EXPECT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, 2000)) << "F10 opens File";
  file->close();
  QTest::keyClick(w, Qt::Key_V, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 2000)) << "Alt+V opens View";
  view->close();
}

TEST_F(DocumentWindowRoadTest, SaveAsStartsInThePhotosFolderAndTheTitleFollowsSaveAsAndUndo) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  const QString photos = QFileInfo(kBracket + QStringLiteral("ev-3.tif")).absolutePath();
  // The 32-bit document: the panel starts in the photos' folder (answered with Cancel).
  prompts_->expectSavePanel({false, {}, 0});
  command("saveDocumentAs", imageController(doc)->window());
  ASSERT_FALSE(prompts_->records().empty());
  EXPECT_EQ(prompts_->records().back().savePanel.directory, photos);

  // The tone-mapped result's first save: the photos' folder too.
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
  press(panel->outlet<QAbstractButton>("btnProcess"));
  ASSERT_TRUE(test::serveUntilDone([&] {
    return doc->bps() == 16 && doc->hasWinCtrl(QStringLiteral("Progress")) < 0 &&
           doc->fenetreModaleEnCours() == MenuAccessState::kFree;
  }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  VTWindowController* wc = imageController(doc);
  ASSERT_NE(wc, nullptr);
  EXPECT_TRUE(wc->window()->windowTitle().contains(QStringLiteral("_tonemapped")));
  const QString out = QString::fromStdString(dir_.path());
  prompts_->expectSavePanel({true, out + QStringLiteral("/result"), 0});
  command("saveDocumentAs", wc->window());
  EXPECT_EQ(prompts_->records().back().savePanel.directory, photos);
  EXPECT_TRUE(wc->window()->windowTitle().startsWith(QStringLiteral("result.tif @"))) << wc->window()->windowTitle().toStdString();
  // The next save starts where the last one went.
  prompts_->expectSavePanel({false, {}, 0});
  command("saveDocumentAs", wc->window());
  EXPECT_EQ(prompts_->records().back().savePanel.directory, QFileInfo(out + QStringLiteral("/result.tif")).absolutePath());

  // A quarter turn and its undo: the title's zoom is the one the window shows.
  command("rotate90", wc->window());
  command("undo", wc->window());
  EXPECT_EQ(titleZoom(wc->window()), static_cast<int>(std::lround(100.0 * wc->retourneView()->width() / doc->wImage())));
  EXPECT_EQ(titleZoom(wc->window()), static_cast<int>(std::lround(100.0 * wc->niveauZoom())));
}

TEST_F(DocumentWindowRoadTest, UndoOfProcessTakesTheTonemappedNameOutOfTheTitle) {
  MyDocument* doc = processedResult();
  ASSERT_NE(doc, nullptr);
  VTWindowController* wc = imageController(doc);
  ASSERT_NE(wc, nullptr);
  ASSERT_TRUE(wc->window()->windowTitle().contains(QStringLiteral("_tonemapped")));
  command("undo", wc->window());
  EXPECT_EQ(doc->bps(), 32);
  wc = imageController(doc);
  ASSERT_NE(wc, nullptr);
  EXPECT_FALSE(wc->window()->windowTitle().contains(QStringLiteral("_tonemapped"))) << wc->window()->windowTitle().toStdString();
}

}  // namespace
}  // namespace vt::app
