// The tone-mapping windows as the program builds them (its wiring, the main menu in every
// window), on a desktop with a title bar and a top panel, on a large and on a small screen:
// opening the settings sections and switching methods keep the command row and the help
// box clear of the settings, every control within reach and the window on the screen.
#include "app/shell/app_windows_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QAbstractSlider>
#include <QComboBox>
#include <QMenuBar>
#include <QTabBar>
#include <QTextEdit>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdint>
#include <map>
#include <vector>
#include <string>

#include "app/shell/HistoSettings.h"
#include "platform/screen.h"

namespace vt::app {
namespace {

using vt::platform::WindowController;

struct ScreenCase {
  const char* name;
  QRect screen, available;
};
// A desktop's top panel of 27 points over a large and a small screen.
const ScreenCase kScreens[] = {{"1920x1200", {0, 0, 1920, 1200}, {0, 27, 1920, 1173}},
                               {"1366x768", {0, 0, 1366, 768}, {0, 27, 1366, 741}}};
// The window manager's title bar and borders (borders of 2: the offscreen platform keeps a
// window's inner area 2 points inside the screen's edge).
const QMargins kTitleBar(2, 28, 2, 2);

struct FlavourCase {
  const char* name;
  int interfaceMode;
};
const FlavourCase kFlavours[] = {{"classic", 1}, {"single", 0}};

class ToneMappingLayoutRoadTest : public test::AppWindowsTest {
 protected:
  void SetUp() override {
    AppWindowsTest::SetUp();
    vt::platform::setFrameMarginsForTesting(kTitleBar);
    // No finishing touch after a run, no preset panel beside the classic windows: the
    // cases look at the settings window.
    store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
  }
  void TearDown() override {
    vt::platform::setFrameMarginsForTesting(std::nullopt);
    AppWindowsTest::TearDown();
  }

  MyDocument* openedRadianceImage() {
    if (!frame_->delegate().openFile(QStringLiteral(VT_DATA_DIR "/hdr/Tigers.hdr"))) return nullptr;
    const auto docs = test::openAppDocuments();
    return docs.size() == 1 ? docs[0] : nullptr;
  }

  static void useScreen(const ScreenCase& s) { vt::platform::setScreenOverrideForTesting(std::pair{s.screen, s.available}); }

  // The tone-mapping windows opened afresh: no stored place, size or section state.
  tonemap::SettingsPanelController* openWorkspace(MyDocument* doc, const FlavourCase& f) {
    for (const char* key : {"TMSettingsDialogBoxes", "TMSettingsDialogTopLeft", "TMSettingsDialogHeight",
                            "PreviewAndAdjustDialogTopLeft", "PreviewAndAdjustDialogHeight",
                            "PreviewAndAdjustDialogWidth", "TopLeftTMPreviewWindow"})
      prefs().remove(QLatin1String(key));
    store(QStringLiteral("InterfaceMode"), f.interfaceMode);
    tonemap::SettingsPanelController* panel = toneMapping(doc);
    if (!panel) return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(panel->window()));
    settle();
    return panel;
  }

  // The window closed; the tone-mapping windows go with it (once a thumbnail run has ended).
  static void closeWorkspace(tonemap::SettingsPanelController* panel) {
    QPointer<QWidget> w = panel->window();
    w->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w || !w->isVisible(); }, 60000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The events of the moment (placements queued by the screen guard) run.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  // A control's rectangle in its window's coordinates.
  static QRect inWindow(const QWidget* c) { return QRect(c->mapTo(c->window(), QPoint(0, 0)), c->size()); }

  // Brings a control into view in every scroll area around it, then checks that the window
  // shows that very control at its centre (nothing lies over it) and clicks it there.
  // Check boxes and radio buttons are clicked on their indicator.
  static void clickReachable(QWidget* control) {
    ASSERT_NE(control, nullptr);
    const bool indicator = control->inherits("QRadioButton") || control->inherits("QCheckBox");
    const QPoint local = indicator ? QPoint(8, control->height() / 2) : control->rect().center();
    for (QWidget* p = control->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(control, 0, 0);
    QWidget* w = control->window();
    const QPoint at = control->mapTo(w, local);
    ASSERT_TRUE(w->rect().contains(at)) << control->objectName().toStdString() << " lies outside its window";
    QWidget* shown = w->childAt(at);
    ASSERT_TRUE(shown == control || control->isAncestorOf(shown))
        << control->objectName().toStdString() << " lies under "
        << (shown ? shown->objectName().toStdString() : std::string("nothing"));
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, at);
    settle();
  }

  // A method chosen in the pop-up as a person does: a click opens it, the keys choose.
  static void chooseMethod(tonemap::SettingsPanelController* panel, int index) {
    auto* popUp = panel->outlet<QComboBox>("cmbMethod");
    ASSERT_NE(popUp, nullptr);
    clickReachable(popUp);
    ASSERT_TRUE(QTest::qWaitFor([popUp] { return popUp->view()->isVisible(); }));
    QWidget* keys = QApplication::focusWidget();
    ASSERT_NE(keys, nullptr);
    QTest::keyClick(keys, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(keys, Qt::Key_Down);
    QTest::keyClick(keys, Qt::Key_Return);
    settle();
    ASSERT_EQ(popUp->currentIndex(), index);
  }

  // The settings window as laid out: its frame on the available area, the command row and
  // the help box inside the window (or its scroll area) and clear of the settings column, the
  // settings column's controls reachable by its scroll bar.
  static void expectLaidOut(tonemap::SettingsPanelController* panel) {
    QWidget* w = panel->window();
    settle();
    const QRect frame = vt::platform::frameOf(w);
    EXPECT_TRUE(vt::platform::availableArea().contains(frame))
        << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    auto* column = panel->outlet<QScrollArea>("scrollView");
    auto* tabs = panel->outlet<QWidget>("tabMethod");
    ASSERT_TRUE(column && tabs);
    // The whole window's content scrolls when even its least size does not fit.
    auto* outer = w->findChild<QScrollArea*>(QStringLiteral("vtScrolledContent"));
    const QRect reach = outer ? inWindow(outer->widget()) : w->rect();
    const QRect columnRect = inWindow(column);
    EXPECT_TRUE(reach.contains(columnRect));
    for (const char* name : {"horizLine2", "boxSettings", "btnProcess", "disclHelp", "btnHelp", "scrollHelp"}) {
      QWidget* v = panel->outlet<QWidget>(name);
      if (!v || !v->isVisible()) continue;
      SCOPED_TRACE(name);
      const QRect r = inWindow(v);
      EXPECT_TRUE(reach.contains(r)) << r.y() << "-" << r.bottom() << " beyond " << reach.bottom();
      EXPECT_FALSE(columnRect.intersects(r)) << "column ends at " << columnRect.bottom() << ", row starts at " << r.y();
    }
    // The settings beyond the column's height scroll into view.
    const int viewport = column->viewport()->height();
    if (tabs->height() > viewport) {
      EXPECT_EQ(column->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
      EXPECT_GE(column->verticalScrollBar()->maximum(), tabs->height() - viewport - 1);
    }
    EXPECT_GT(viewport, 40);
  }
};

enum class Sections { Additional, Advanced, Both };

// Every flavour on both screens: the sections opened by their headers, one after the other.
TEST_F(ToneMappingLayoutRoadTest, OpeningSectionsKeepsCommandRowAndHelpClear) {
  MyDocument* doc = openedRadianceImage();
  ASSERT_NE(doc, nullptr);
  const struct {
    const char* name;
    Sections sections;
  } actions[] = {{"Additional", Sections::Additional}, {"Advanced", Sections::Advanced}, {"both", Sections::Both}};
  for (const ScreenCase& sc : kScreens)
    for (const FlavourCase& f : kFlavours)
      for (const auto& a : actions) {
        SCOPED_TRACE(std::string(sc.name) + " " + f.name + " " + a.name);
        useScreen(sc);
        tonemap::SettingsPanelController* panel = openWorkspace(doc, f);
        ASSERT_NE(panel, nullptr);
        expectLaidOut(panel);
        // The window grows and shrinks at its lower edge: its top stays.
        const int top = vt::platform::frameOf(panel->window()).top();
        if (a.sections != Sections::Advanced) {
          clickReachable(panel->outlet<QWidget>("btnAdditional"));
          EXPECT_TRUE(panel->additionalBoxOpened());
          expectLaidOut(panel);
          EXPECT_EQ(vt::platform::frameOf(panel->window()).top(), top);
        }
        if (a.sections != Sections::Additional) {
          clickReachable(panel->outlet<QWidget>("btnAdvanced"));
          EXPECT_TRUE(panel->advancedBoxOpened());
          expectLaidOut(panel);
          EXPECT_EQ(vt::platform::frameOf(panel->window()).top(), top);
        }
        // Closing the help and opening it again.
        clickReachable(panel->outlet<QWidget>("disclHelp"));
        EXPECT_FALSE(panel->helpBoxOpened());
        expectLaidOut(panel);
        clickReachable(panel->outlet<QWidget>("btnHelp"));
        EXPECT_TRUE(panel->helpBoxOpened());
        expectLaidOut(panel);
        EXPECT_EQ(vt::platform::frameOf(panel->window()).top(), top);
        closeWorkspace(panel);
      }
}

// Every method of both processes, chosen one after the other in the method pop-up.
TEST_F(ToneMappingLayoutRoadTest, SwitchingMethodsKeepsCommandRowAndHelpClear) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  const struct {
    int row, count;
  } processes[] = {{0, 3}, {1, 6}};
  for (const ScreenCase& sc : kScreens)
    for (const FlavourCase& f : kFlavours) {
      SCOPED_TRACE(std::string(sc.name) + " " + f.name);
      useScreen(sc);
      tonemap::SettingsPanelController* panel = openWorkspace(doc, f);
      ASSERT_NE(panel, nullptr);
      for (const auto& p : processes) {
        auto* row = panel->outlet<QAbstractButton>(p.row == 1 ? "mtrProcessRow1" : "mtrProcessRow0");
        ASSERT_NE(row, nullptr);
        if (!row->isChecked()) clickReachable(row);
        ASSERT_TRUE(row->isChecked());
        for (int i = 0; i < p.count; ++i) {
          SCOPED_TRACE(std::to_string(p.row) + "/" + std::to_string(i));
          chooseMethod(panel, i);
          expectLaidOut(panel);
        }
      }
      closeWorkspace(panel);
    }
}

// The single window's preset column: larger thumbnails and two columns widen the window and
// its least width by the same amount (within the screen), and switching them off gives the
// same widths back; the preview never lies under the column, which stays inside the window.
TEST_F(ToneMappingLayoutRoadTest, ZoomAndTwoColumnsWidenTheSingleWindowAndGiveItBack) {
  MyDocument* doc = openedRadianceImage();
  ASSERT_NE(doc, nullptr);
  for (const ScreenCase& sc : kScreens) {
    SCOPED_TRACE(sc.name);
    useScreen(sc);
    prefs().remove(QStringLiteral("ThumbListViewOptions"));
    tonemap::SettingsPanelController* panel = openWorkspace(doc, kFlavours[1]);
    ASSERT_NE(panel, nullptr);
    QWidget* w = panel->window();
    auto* zoom = panel->outlet<QAbstractButton>("btnZoomThumbs");
    auto* columns = panel->outlet<QAbstractButton>("btnTwoColumns");
    auto* thumbs = panel->outlet<QScrollArea>("scrollThumbnails");
    auto* preview = panel->outlet<QScrollArea>("scrollPreview");
    ASSERT_TRUE(zoom && columns && thumbs && preview);
    const int widest = vt::platform::availableArea().width() - kTitleBar.left() - kTitleBar.right();
    // The width first seen with each state of the two buttons.
    std::map<std::pair<bool, bool>, int> widths{{{false, false}, w->width()}};
    const int least0 = w->minimumWidth();
    // Zoom adds 72 to each column of this landscape image, two columns a column of 136 (208
    // with the zoom).
    auto growth = [](bool z, bool two) { return (z ? (two ? 144 : 72) : 0) + (two ? 136 : 0); };
    for (QAbstractButton* b : {zoom, zoom, columns, zoom, zoom, columns, zoom, columns, zoom, columns}) {
      clickReachable(b);
      const std::pair state{zoom->isChecked(), columns->isChecked()};
      SCOPED_TRACE(std::string("zoom ") + (state.first ? "on" : "off") + ", two columns " + (state.second ? "on" : "off"));
      const int expected = std::min(widths.at({false, false}) + growth(state.first, state.second), widest);
      EXPECT_EQ(w->width(), expected);
      EXPECT_EQ(w->minimumWidth(), std::min(least0 + growth(state.first, state.second), widest));
      if (const auto seen = widths.find(state); seen != widths.end()) EXPECT_EQ(w->width(), seen->second);
      widths.emplace(state, w->width());
      const QRect frame = vt::platform::frameOf(w);
      EXPECT_TRUE(vt::platform::availableArea().contains(frame))
          << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
      // The column, its scroll bar included, inside the window; the preview before it.
      EXPECT_LE(inWindow(thumbs).right(), w->width() - 1);
      EXPECT_LT(inWindow(preview).right(), inWindow(thumbs).left());
      EXPECT_EQ(w->findChild<QScrollArea*>(QStringLiteral("vtScrolledContent")), nullptr);
    }
    closeWorkspace(panel);
  }
}

// The single window's preset column on both screens, as opened and with the window made
// lower: the "Built-In" / "My Presets" tab bar lies whole inside the window below the
// thumbnails' list, which ends above it with its scroll bar in view; a click on "My
// Presets" shows that tab.
TEST_F(ToneMappingLayoutRoadTest, SingleWindowPresetTabsShowWholeBelowTheList) {
  MyDocument* doc = openedRadianceImage();
  ASSERT_NE(doc, nullptr);
  const struct {
    const char* name;
    bool lowered;
  } sizes[] = {{"as opened", false}, {"lowered", true}};
  for (const ScreenCase& sc : kScreens)
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(sc.name) + " " + size.name);
      useScreen(sc);
      prefs().remove(QStringLiteral("ThumbListViewOptions"));
      prefs().remove(QStringLiteral("ThumbListType"));
      tonemap::SettingsPanelController* panel = openWorkspace(doc, kFlavours[1]);
      ASSERT_NE(panel, nullptr);
      QWidget* w = panel->window();
      if (size.lowered) {
        w->resize(w->width(), w->minimumHeight() + 40);
        settle();
      }
      auto* tabs = panel->outlet<QTabWidget>("tabPresetType");
      auto* thumbs = panel->outlet<QScrollArea>("scrollThumbnails");
      ASSERT_TRUE(tabs && thumbs);
      QTabBar* bar = tabs->tabBar();
      const QRect barRect = inWindow(bar), list = inWindow(thumbs);
      EXPECT_TRUE(w->rect().contains(barRect)) << "bar " << barRect.y() << "-" << barRect.bottom() << " in "
                                               << w->height();
      EXPECT_LT(list.bottom(), barRect.top()) << "list ends at " << list.bottom();
      EXPECT_TRUE(w->rect().contains(list));
      // The list's scroll bar shows whole inside the list.
      QScrollBar* scroller = thumbs->verticalScrollBar();
      ASSERT_TRUE(scroller->isVisible());
      const QRect scrollerRect = inWindow(scroller);
      EXPECT_TRUE(list.contains(scrollerRect)) << scrollerRect.y() << "-" << scrollerRect.bottom();
      EXPECT_EQ(w->childAt(scrollerRect.center()), scroller);
      EXPECT_EQ(w->childAt(QPoint(scrollerRect.center().x(), scrollerRect.bottom() - 2)), scroller);
      // "My Presets" shows at its centre and takes a click there.
      ASSERT_EQ(tabs->count(), 2);
      ASSERT_EQ(tabs->currentIndex(), 0);
      const QPoint at = bar->mapTo(w, bar->tabRect(1).center());
      EXPECT_EQ(w->childAt(at), bar);
      QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, at);
      settle();
      EXPECT_EQ(tabs->currentIndex(), 1);
      closeWorkspace(panel);
    }
}

// The single window's preview and the band of controls below it (the Preview box, the zoom
// row, the region-selection box) on a portrait photo: opened, grown by both settings sections,
// its lower edge dragged down to the screen's and up to the window's least height, each at the
// first size level and one level up. Nothing of the window lies over the part of the picture
// the preview shows (the window's picture there is the preview's own), the band lies whole
// inside the window, and the picture shows whole once there is room for it.
TEST_F(ToneMappingLayoutRoadTest, SingleWindowPreviewKeepsClearOfItsControls) {
  ASSERT_TRUE(frame_->delegate().openFile(QStringLiteral(VT_DATA_DIR "/hdr/Desk.exr")));
  const auto docs = test::openAppDocuments();
  ASSERT_EQ(docs.size(), 1u);
  MyDocument* doc = docs[0];
  enum class Change { None, Sections, DragDown, DragUp };
  const struct {
    const char* name;
    Change change;
  } changes[] = {{"as opened", Change::None},
                 {"both sections", Change::Sections},
                 {"edge dragged down", Change::DragDown},
                 {"edge dragged up", Change::DragUp}};
  const char* const band[] = {"chkPreview",    "txtRefresh",   "chkRefresh",  "sldPreviewZoom",  "txtPreviewZoom",
                              "btnFitToScreen", "btnZoomMinus", "btnZoomPlus", "boxSelectionMode"};
  for (const ScreenCase& sc : kScreens)
    for (const auto& change : changes)
      for (const bool zoomedIn : {false, true}) {
        SCOPED_TRACE(std::string(sc.name) + " " + change.name + (zoomedIn ? " +" : ""));
        useScreen(sc);
        prefs().remove(QStringLiteral("VTPreviewSizeSettings"));
        tonemap::SettingsPanelController* panel = openWorkspace(doc, kFlavours[1]);
        ASSERT_NE(panel, nullptr);
        QWidget* w = panel->window();
        QRect frame = vt::platform::frameOf(w);
        switch (change.change) {
          case Change::None:
            break;
          case Change::Sections:
            clickReachable(panel->outlet<QWidget>("btnAdditional"));
            clickReachable(panel->outlet<QWidget>("btnAdvanced"));
            break;
          case Change::DragDown:
            frame.setBottom(vt::platform::availableArea().bottom());
            vt::platform::setWindowFrame(w, frame);
            break;
          case Change::DragUp:
            frame.setHeight(w->minimumHeight() + kTitleBar.top() + kTitleBar.bottom());
            vt::platform::setWindowFrame(w, frame);
            break;
        }
        settle();
        auto* preview = panel->outlet<QScrollArea>("scrollPreview");
        auto* view = panel->outlet<QWidget>("previewView");
        ASSERT_TRUE(preview && view);
        if (zoomedIn) {
          const QSize before = view->size();
          clickReachable(panel->outlet<QWidget>("btnZoomPlus"));
          ASSERT_GT(view->height(), before.height());
        }
        settle();
        // The part of the picture the preview shows.
        const QRect shown = inWindow(preview->viewport()).intersected(inWindow(view));
        ASSERT_FALSE(shown.isEmpty());
        for (QWidget* c : w->findChildren<QWidget*>()) {
          if (!c->isVisible() || c == preview || preview->isAncestorOf(c) || c->isAncestorOf(preview)) continue;
          const QRect r = inWindow(c);
          EXPECT_FALSE(r.intersects(shown)) << c->objectName().toStdString() << " " << r.x() << "," << r.y() << " "
                                            << r.width() << "x" << r.height() << " over the picture shown at "
                                            << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                                            << shown.height();
        }
        for (const char* name : band) {
          QWidget* c = panel->outlet<QWidget>(name);
          ASSERT_NE(c, nullptr) << name;
          if (!c->isVisible()) continue;
          EXPECT_TRUE(w->rect().contains(inWindow(c))) << name << " at " << inWindow(c).y() << " in " << w->height();
          EXPECT_FALSE(inWindow(c).intersects(inWindow(preview))) << name;
        }
        // The picture as the window draws it is the preview's own.
        const QImage window = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage own = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(window.width(), w->width()) << "no scaled pictures";
        const QPoint origin = inWindow(view).topLeft();
        int differing = 0;
        for (int y = shown.top(); y <= shown.bottom(); ++y)
          for (int x = shown.left(); x <= shown.right(); ++x)
            if (window.pixel(x, y) != own.pixel(x - origin.x(), y - origin.y())) ++differing;
        EXPECT_EQ(differing, 0);
        // Room for the whole picture shows it whole, without scroll bars.
        const int room = inWindow(panel->outlet<QWidget>("chkPreview")).top() - inWindow(preview).top();
        if (view->height() < room) EXPECT_EQ(shown.size(), view->size());
        closeWorkspace(panel);
      }
}

// The separate preview and the Finishing Touch, moved by the person and closed, open again
// where they were, five times over: the place is stored from the frame and restored to it.
TEST_F(ToneMappingLayoutRoadTest, MovedPreviewAndFinishingTouchOpenWhereTheyWere) {
  MyDocument* doc = openedRadianceImage();
  ASSERT_NE(doc, nullptr);
  for (const ScreenCase& sc : kScreens) {
    SCOPED_TRACE(sc.name);
    useScreen(sc);
    const QPoint place = sc.screen.width() > 1500 ? QPoint(900, 250) : QPoint(300, 150);
    // The preview of the classic windows.
    QRect first;
    for (int opening = 0; opening < 5; ++opening) {
      SCOPED_TRACE(opening);
      store(QStringLiteral("InterfaceMode"), 1);
      tonemap::SettingsPanelController* panel = toneMapping(doc);
      ASSERT_NE(panel, nullptr);
      QWidget* preview = visibleWindow(QStringLiteral("ToneMappingPreview"));
      ASSERT_NE(preview, nullptr);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
      settle();
      const QRect frame = vt::platform::frameOf(preview);
      if (opening == 0) {
        vt::platform::setWindowFrame(preview, QRect(place, frame.size()));
        settle();
        first = vt::platform::frameOf(preview);
        EXPECT_EQ(first.topLeft(), place);
      } else {
        EXPECT_EQ(frame.topLeft(), first.topLeft());
      }
      closeWorkspace(panel);
      // The stored corner is the frame's: x and its top above the screen's lower edge.
      const QVariantList stored = prefs().arrayForKey(QStringLiteral("TopLeftTMPreviewWindow"), {});
      ASSERT_EQ(stored.size(), 2);
      EXPECT_EQ(stored[0].toDouble(), place.x());
      EXPECT_EQ(stored[1].toDouble(), sc.screen.height() - place.y());
    }
  }
  // The Finishing Touch on the processed result, changed at every opening (its place is
  // stored as the change is rendered at closing).
  store(QStringLiteral("InterfaceMode"), 0);
  ASSERT_EQ(processed(doc), doc);
  for (const ScreenCase& sc : kScreens) {
    SCOPED_TRACE(sc.name);
    useScreen(sc);
    const QPoint place = sc.screen.width() > 1500 ? QPoint(900, 250) : QPoint(300, 150);
    QVariantList firstStored;
    for (int opening = 0; opening < 5; ++opening) {
      SCOPED_TRACE(opening);
      command("postProcess", imageWindow(doc));
      QWidget* touch = visibleWindow(QStringLiteral("FinalTouch"));
      ASSERT_NE(touch, nullptr);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(touch));
      settle();
      if (opening == 0) {
        vt::platform::setWindowFrame(touch, QRect(place, vt::platform::frameOf(touch).size()));
        settle();
      }
      EXPECT_EQ(vt::platform::frameOf(touch).topLeft(), place);
      // A typed value changes the picture.
      auto* field = touch->findChild<QLineEdit*>(QStringLiteral("txtContrastShadows"));
      ASSERT_NE(field, nullptr);
      clickReachable(field);
      QWidget* keys = QApplication::focusWidget();
      ASSERT_EQ(keys, field);
      QTest::keyClick(keys, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(keys, QString::number(-10 - opening));
      QTest::keyClick(keys, Qt::Key_Return);
      settle();
      QPointer<QWidget> guarded(touch);
      touch->close();
      ASSERT_TRUE(QTest::qWaitFor([&] { return !guarded || !guarded->isVisible(); }));
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      const QVariantList stored = prefs().arrayForKey(QStringLiteral("PostProcessRelativePosit"), {});
      ASSERT_EQ(stored.size(), 2);
      if (opening == 0) firstStored = stored;
      EXPECT_EQ(stored, firstStored);
    }
  }
}

// The histogram panel beside the tone-mapping windows: it shows the preview's histogram as
// soon as it opens, lies on the screen and covers none of the workspace's controls (the
// preset thumbnails of the classic windows open).
TEST_F(ToneMappingLayoutRoadTest, HistogramOpensFilledAndCoversNoControl) {
  MyDocument* doc = openedRadianceImage();
  ASSERT_NE(doc, nullptr);
  for (const ScreenCase& sc : kScreens)
    for (const FlavourCase& f : kFlavours) {
      SCOPED_TRACE(std::string(sc.name) + " " + f.name);
      useScreen(sc);
      tonemap::SettingsPanelController* panel = openWorkspace(doc, f);
      ASSERT_NE(panel, nullptr);
      // The histogram opens by itself with the workspace.
      HistoSettings* histo = nullptr;
      ASSERT_TRUE(QTest::qWaitFor([&histo] {
        histo = dynamic_cast<HistoSettings*>(WindowController::visibleControllerNamed(QStringLiteral("HistoSettings")));
        return histo != nullptr;
      }));
      std::vector<QWidget*> workspace{panel->window()};
      for (const char* nib : {"ToneMappingPreview", "PresetThumbnails"})
        if (WindowController* other = WindowController::visibleControllerNamed(QLatin1String(nib)))
          workspace.push_back(other->window());
      EXPECT_EQ(workspace.size(), f.interfaceMode == 1 ? 3u : 1u);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(histo->window()));
      const auto filled = [histo] {
        std::int64_t sum = 0;
        for (std::int64_t c : histo->histoData()) sum += c;
        return sum > 0;
      };
      EXPECT_TRUE(QTest::qWaitFor(filled, 10000));
      settle();
      const QRect place = vt::platform::frameOf(histo->window());
      EXPECT_TRUE(vt::platform::availableArea().contains(place))
          << place.x() << "," << place.y() << " " << place.width() << "x" << place.height();
      for (QWidget* w : workspace)
        for (QWidget* c : w->findChildren<QWidget*>()) {
          const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QAbstractSlider*>(c) ||
                               qobject_cast<QComboBox*>(c) || qobject_cast<QLineEdit*>(c) ||
                               qobject_cast<QTextEdit*>(c) || qobject_cast<QTabBar*>(c) || qobject_cast<QMenuBar*>(c) ||
                               c->inherits("vt::app::presets::VTPresetThumbView");
          if (!control || !c->isVisible() || c->visibleRegion().isEmpty()) continue;
          const QRect r(c->mapTo(w, QPoint(0, 0)) + w->geometry().topLeft(), c->size());
          EXPECT_FALSE(place.intersects(r)) << "over " << c->objectName().toStdString() << " of "
                                            << w->objectName().toStdString();
        }
      closeWorkspace(panel);
    }
}

// The Finishing Touch sized to the tab shown: after any tab, its controls follow the tab
// without an empty band, and the window stays on the screen.
TEST_F(ToneMappingLayoutRoadTest, FinishingTouchFollowsTheTabShown) {
  MyDocument* doc = openedRadianceImage();
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(processed(doc), doc);
  for (const ScreenCase& sc : kScreens) {
    SCOPED_TRACE(sc.name);
    useScreen(sc);
    prefs().remove(QStringLiteral("PostProcessDialogLayout"));
    command("postProcess", imageWindow(doc));
    QWidget* touch = visibleWindow(QStringLiteral("FinalTouch"));
    ASSERT_NE(touch, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(touch));
    settle();
    auto* tabs = touch->findChild<QTabWidget*>(QStringLiteral("tabFinalTouch"));
    auto* below = touch->findChild<QWidget*>(QStringLiteral("chkDoShow"));
    ASSERT_TRUE(tabs && below);
    const auto gap = [&] { return inWindow(below).top() - inWindow(tabs).bottom() - 1; };
    // The layout's spacing between the tabs and the row under them.
    const int gap0 = 10;
    EXPECT_EQ(gap(), gap0);
    for (int index : {2, 1, 0, 2, 0, 1}) {
      SCOPED_TRACE(index);
      QTabBar* bar = tabs->tabBar();
      const QPoint at = bar->mapTo(touch, bar->tabRect(index).center());
      QTest::mouseClick(touch->windowHandle(), Qt::LeftButton, {}, at);
      settle();
      ASSERT_EQ(tabs->currentIndex(), index);
      EXPECT_EQ(gap(), gap0);
      EXPECT_LE(inWindow(below).bottom(), touch->height() - 1);
      EXPECT_TRUE(vt::platform::availableArea().contains(vt::platform::frameOf(touch)));
    }
    QPointer<QWidget> guarded(touch);
    touch->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guarded || !guarded->isVisible(); }));
  }
}

}  // namespace
}  // namespace vt::app
