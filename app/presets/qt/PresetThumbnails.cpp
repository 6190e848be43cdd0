/*
 * Builds and lays out the window that lists preset thumbnails; the list, its rendering runs and
 * the selection belong to PresetPanelDriver. After setOutlets accepts the controls, windowDidLoad
 * measures them before anything is resized, then reaches the full layout through
 * setIsVerticalMode. Layout is computed as floats in bottom-left coordinates, and widgetRect turns
 * the rectangles into Qt geometry. measures_ holds the current dimensions and loaded_ the copy
 * taken at load. adjustContainerSizes reads position_, so positionAndFramePanelContent fills that
 * first, and adjustPanelMinAndMax follows because it reads the resulting widget sizes.
 */
#include "app/presets/qt/PresetThumbnails.h"
#include "app/shell/MiscUtils.h"

#include <QCheckBox>
#include <QColorSpace>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "app/presets/preset_import.h"
#include "app/presets/qt/ImportAccessory.h"
#include "app/presets/qt/VTPresetThumbView.h"
#include "app/shell/MyDocument.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/screen.h"
#include "ui_PresetThumbnails.h"

namespace vt::app::presets {

using vt::platform::localized;
using vt::platform::NotificationCenter;
using vt::platform::Preferences;

namespace {
QString loc(const char* text) { return localized(QString::fromUtf8(text)); }
}  // namespace

// ------------------------------------------------------------------ TMPresetThumbnailsWindow

TMPresetThumbnailsWindow::TMPresetThumbnailsWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName(QStringLiteral("TMPresetThumbnailsWindow"));
  // A plain QWidget accepts no focus by default; with this policy a click or Tab gives it the
  // focus, so arrow keys can reach keyPressEvent.
  setFocusPolicy(Qt::StrongFocus);
}

void TMPresetThumbnailsWindow::keyPressEvent(QKeyEvent* event) {
  if (keyHandler_ && keyHandler_(event->key())) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// -------------------------------------------------------------------------- PresetThumbnails

PresetThumbnails::PresetThumbnails(MyDocument& doc, QObject* parent)
    : WindowController(QStringLiteral("PresetThumbnails"), parent), PresetPanelDriver(this, doc) {}

PresetThumbnails::~PresetThumbnails() = default;

// The document name is ignored, so every document's panel has the same title.
QString PresetThumbnails::windowTitleForDocumentDisplayName(const QString&) { return loc("Presets"); }

QWidget* PresetThumbnails::makeWindow() {
  auto* w = new TMPresetThumbnailsWindow;
  // The form object is local and its pointers are dropped on return; the widgets live on as
  // children of w. windowDidLoad finds them again by object name, so a name changed in the form
  // must be changed there too.
  Ui::PresetThumbnails ui;
  ui.setupUi(w);
  w->setWindowTitle(windowTitleForDocumentDisplayName(doc_.displayName()));
  // The handler holds a bare pointer to this panel, so the window must not deliver keys after the
  // panel is gone.
  w->setKeyHandler([this](int key) { return keyDown(key); });
  return w;
}

void PresetThumbnails::windowDidLoad() {
  isStartUp_ = true;
  QWidget* w = window();
  // The window's background is the dark one of the tone-mapping windows.
  vt::app::applyDarkPalette(w);
  Outlets o;
  // findChild gives null for a wrong name or a wrong widget type; setOutlets decides below whether
  // the set is complete.
  o.cmbPresetCategory = w->findChild<QComboBox*>(QStringLiteral("cmbPresetCategory"));
  o.btnZoomThumbs = w->findChild<QPushButton*>(QStringLiteral("btnZoomThumbs"));
  o.btnTwoColumns = w->findChild<QPushButton*>(QStringLiteral("btnTwoColumns"));
  o.tabPresetType = w->findChild<QTabWidget*>(QStringLiteral("tabPresetType"));
  o.scrollPreset = w->findChild<QScrollArea*>(QStringLiteral("scrollPreset"));
  o.boxMain = w->findChild<QWidget*>(QStringLiteral("boxMain"));
  o.lblTmDef = w->findChild<QLabel*>(QStringLiteral("lblTmDef"));
  o.txtNoPreset = w->findChild<QLabel*>(QStringLiteral("txtNoPreset"));
  o.accessoryImportView = w->findChild<QWidget*>(QStringLiteral("accessoryImportView"));
  // The code below uses the o_ pointers without checking them, so a missing control has to end the
  // load here.
  if (!setOutlets(o)) return;
  connect(o_.btnZoomThumbs, &QPushButton::clicked, this, [this] { clickZoomThumbs(); });
  connect(o_.btnTwoColumns, &QPushButton::clicked, this, [this] { clickTwoColumns(); });
  if (auto* chk = w->findChild<QCheckBox*>(QStringLiteral("chkImportGroup")))
    connect(chk, &QCheckBox::toggled, this, [this] { checkImportInGroup(); });

  // Must come before the orientation, zoom and column steps: it also fills loaded_, which has to
  // hold the untouched dimensions.
  takeMeasures();
  distScrollToWinEnd_ = 26;
  distScrollToWinStart_ = 84;
  // The template thumbnail is not shown; the template label only lends its looks and size.
  if (auto* imv = w->findChild<QLabel*>(QStringLiteral("imvTmDef"))) {
    // deleteLater acts only once control is back in the event loop, so the label is hidden now to
    // keep it from showing until then.
    imv->hide();
    imv->deleteLater();
  }
  o_.lblTmDef->hide();
  o_.txtNoPreset->hide();

  restoreTabAndCategory();
  Preferences& prefs = Preferences::standard();
  // An absent preference becomes an invalid QVariant, which keeps "never chosen" distinct from a
  // stored 0.
  const QVariant orientation = prefs.exists(QStringLiteral("PresetsPanelOrientation"))
                                   ? QVariant(prefs.intForKey(QStringLiteral("PresetsPanelOrientation"), 0))
                                   : QVariant();
  verticalMode_ = verticalFromOrientationPreference(orientation, doc_.wImage(), doc_.hImage());
  setOrientationValues();

  const ThumbViewOptions options = thumbViewOptionsFrom(prefs.intForKey(QStringLiteral("ThumbListViewOptions"), 1));
  if (options.zoom) {
    // setChecked sends no clicked signal, so clickZoomThumbs does not run and the measures are
    // changed by hand; this also avoids saving the options while they are being restored.
    o_.btnZoomThumbs->setChecked(true);
    changeZoomThumbs(measures_, true, deltaContext());
    resizePresetCategoryMenu();
  }
  if (options.twoColumns) {
    o_.btnTwoColumns->setChecked(true);
    changeTwoColumns(measures_, true, deltaContext());
  }
  // On the first pass cntOrientationChanged_ is 0, so the zoom and columns restored above are not
  // reset.
  setIsVerticalMode(verticalMode_ ? 1 : 0);
  // Comes last because the layout pass has just resized the window and would overwrite a width
  // restored earlier.
  restoreSavedSize();
  isStartUp_ = false;
}

bool PresetThumbnails::senderBelongsTo(const void* sender, const MyDocument& doc) {
  // Controllers of other classes fail the cast and are skipped.
  for (vt::platform::WindowController* wc : doc.windowControllers())
    if (auto* p = dynamic_cast<PresetThumbnails*>(wc); p && p->isOwnSender(sender)) return true;
  return false;
}

bool PresetThumbnails::keyDown(int key) {
  // Only the arrows along the list count. In vertical layout Key_Left sets neither flag, so the
  // key is passed on, as it is when choosePresetByArrow finds no target.
  const bool backwards = verticalMode_ ? key == Qt::Key_Up : key == Qt::Key_Left;
  const bool forwards = verticalMode_ ? key == Qt::Key_Down : key == Qt::Key_Right;
  if (!backwards && !forwards) return false;
  return choosePresetByArrow(backwards);
}

// ---------------------------------------------------------------- actions

void PresetThumbnails::checkImportInGroup() {
  // The accessory lives in the open panel while the person fills it: look inside it.
  QWidget* accessory = o_.accessoryImportView ? o_.accessoryImportView : window();
  // The group name can be typed only while the box is checked; if either control is not found,
  // nothing changes.
  auto* chk = accessory->findChild<QCheckBox*>(QStringLiteral("chkImportGroup"));
  auto* txt = accessory->findChild<QLineEdit*>(QStringLiteral("txtImportGroup"));
  if (chk && txt) txt->setEnabled(chk->isChecked());
}

void PresetThumbnails::clickZoomThumbs() {
  // clicked arrives after the button has toggled, so isChecked is already the new state. The
  // measures change first because the steps below read them.
  changeZoomThumbs(measures_, o_.btnZoomThumbs->isChecked(), deltaContext());
  resizePresetCategoryMenu();
  adjustContainerSizes();
  // Follows adjustContainerSizes, which lifts the old limits and gives the box and scroller the
  // sizes these limits are worked out from.
  adjustPanelMinAndMax();
  refreshPresetList();
  saveThumbPanelSettings();
}

void PresetThumbnails::clickTwoColumns() {
  // The same order as in clickZoomThumbs applies. This button is disabled and hidden in horizontal
  // layout.
  changeTwoColumns(measures_, o_.btnTwoColumns->isChecked(), deltaContext());
  resizePresetCategoryMenu();
  adjustContainerSizes();
  adjustPanelMinAndMax();
  refreshPresetList();
  saveThumbPanelSettings();
}

bool PresetThumbnails::windowShouldClose() {
  // A close during a run is put off: false keeps the window open, and the flag has the run carry
  // out closePanel when it ends.
  if (runs_.thumbRefreshingInProgress() > 0) {
    runs_.setNeedToClose(true);
    return false;
  }
  // Only the vertical layout is remembered; closing a horizontal panel leaves the stored values as
  // they were.
  if (!verticalMode_) return true;
  QWidget* w = window();
  Preferences& prefs = Preferences::standard();
  prefs.setArray(QStringLiteral("SizePresetThumbnailsWindow"), {double(w->width()), double(w->height())});
  const QRectF frame = vt::platform::toBottomLeft(QRectF(w->frameGeometry()), vt::platform::mainScreenFrame());
  // With y pointing up, the top edge is y plus height. On a screen 1000 high, a frame 300 high
  // whose top is 100 below the screen's has y 600 and is stored as 900.
  prefs.setArray(QStringLiteral("TopLeftPresetThumbnailsWindow"), {frame.x(), frame.y() + frame.height()});
  prefs.synchronize();
  return true;
}

// ---------------------------------------------------------------- layout

void PresetThumbnails::takeMeasures() {
  QWidget* w = window();
  const QRect frame = w->frameGeometry();
  // The form is measured as a horizontal strip, so its heights are the minor dimensions. The
  // vertical layout uses the same numbers as widths: a content height of 160 gives a vertical
  // panel 160 wide.
  measures_.minorDimPanel = static_cast<float>(frame.height());
  measures_.minorDimContentWin = static_cast<float>(w->height());
  measures_.minorDimScroll = static_cast<float>(o_.scrollPreset->height());
  measures_.minorDimMainBox = static_cast<float>(o_.boxMain->height());
  measures_.majorDimTab = static_cast<float>(o_.tabPresetType->height());
  measures_.labelWidth = static_cast<float>(o_.lblTmDef->width());
  measures_.dimThumb = kThumbDim;
  minorDimTab_ = static_cast<float>(o_.tabPresetType->width());
  winTitleH_ = static_cast<float>(frame.height() - w->height());
  minorDimThumbDefault_ = minorDimThumbDefault(doc_.wImage(), doc_.hImage());
  lenPresetCategoryDefault_ = static_cast<float>(o_.cmbPresetCategory->width());
  // Copied only after all fields are filled; deltaContext and later orientation changes rely on it
  // staying unzoomed.
  loaded_ = measures_;
}

void PresetThumbnails::setOrientationValues() {
  // Depends on verticalMode_, so the mode must be set first. It replaces the pop-up width that
  // takeMeasures read from the form.
  const OrientationValues o = orientationValues(verticalMode_, doc_.wImage(), doc_.hImage());
  distScrollToWinStart_ = o.distScrollToWinStart;
  xFirstThumb_ = o.xFirstThumb;
  yFirstThumb_ = o.yFirstThumb;
  lenPresetCategoryDefault_ = o.lenPresetCategoryDefault;
  spacing_ = o.spacingThumb;
}

DeltaContext PresetThumbnails::deltaContext() const {
  DeltaContext c;
  c.xFirstThumb = xFirstThumb_;
  // Taken from loaded_ and not measures_, so switching zoom or columns does not alter its own
  // basis. A content height of 160 with a default thumbnail of 100 gives K = 60; with yFirstThumb_
  // 8 the landscape correction is 52.
  c.K = loaded_.minorDimContentWin - minorDimThumbDefault_;
  c.vertical = verticalMode_;
  c.singleWindow = false;
  c.horizontalLandscapeCorrection = loaded_.minorDimContentWin - yFirstThumb_ - minorDimThumbDefault_;
  c.imageW = doc_.wImage();
  c.imageH = doc_.hImage();
  return c;
}

void PresetThumbnails::setIsVerticalMode(int mode) {
  verticalMode_ = mode != 0;
  // Without a window only the mode is stored, and the change is not counted.
  if (!window()) return;
  if (cntOrientationChanged_ > 0) {
    // Every change after the first starts from the layout as loaded.
    o_.btnZoomThumbs->setChecked(false);
    o_.btnTwoColumns->setChecked(false);
    // Unchecking the buttons in code does not run their click handlers, so the measures have to be
    // put back here as well.
    measures_ = loaded_;
  }
  setOrientationValues();
  // These policies last only until adjustContainerSizes, reached through
  // positionAndFramePanelContent, chooses them again from the actual sizes.
  o_.scrollPreset->setHorizontalScrollBarPolicy(verticalMode_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
  o_.scrollPreset->setVerticalScrollBarPolicy(verticalMode_ ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  o_.txtNoPreset->setText(noPresetText(verticalMode_));
  resizePresetCategoryMenu();
  refreshPresetList();
  positionAndFramePanelContent();
  adjustPanelMinAndMax();
  ++cntOrientationChanged_;
}

float PresetThumbnails::categoryMenuWidth() const {
  const float extra =
      verticalMode_ ? categoryMenuExtra(measures_.zoom, measures_.twoColumns, doc_.wImage(), doc_.hImage()) : 0;
  return lenPresetCategoryDefault_ + extra;
}

void PresetThumbnails::resizePresetCategoryMenu() {
  // In vertical layout this width is provisional: placeTopRow may narrow it to end before the
  // buttons.
  o_.cmbPresetCategory->resize(static_cast<int>(categoryMenuWidth()), o_.cmbPresetCategory->height());
  if (verticalMode_ && window()) placeTopRow();
}

void PresetThumbnails::placeTopRow() {
  QWidget* w = window();
  const float ch = static_cast<float>(w->height()), fw = static_cast<float>(w->width());
  const float ph = static_cast<float>(o_.cmbPresetCategory->height());
  const float zw = static_cast<float>(o_.btnZoomThumbs->width()), zh = static_cast<float>(o_.btnZoomThumbs->height());
  const float tw = static_cast<float>(o_.btnTwoColumns->width());
  const float t = ch - 28;
  // In a window 200 wide with two buttons of 24, the zoom button starts at 146 and ends at 170,
  // the other starts at 172, and 4 points remain at the right. The pop-up, starting at 5, may then
  // be at most 139 wide.
  const float zoomX = fw - tw - zw - 6;
  o_.btnZoomThumbs->setGeometry(widgetRect({zoomX, t, zw, zh}, ch));
  o_.btnTwoColumns->setGeometry(widgetRect({fw - tw - 4, t, tw, zh}, ch));
  // The pop-up's top edge stays inside the window (level with the buttons' top at most) and
  // its right edge keeps 2 points from the zoom button.
  const float popY = std::min(t + 5, t + zh - ph);
  // The lower bound keeps the width from going negative in a very narrow window.
  const float popW = std::max(0.0f, std::min(categoryMenuWidth(), zoomX - 2 - 5));
  o_.cmbPresetCategory->setGeometry(widgetRect({5, popY, popW, ph}, ch));
}

void PresetThumbnails::adjustContainerSizes() {
  const LayoutSize thumb = thumbnailExtent(measures_.dimThumb, doc_.wImage(), doc_.hImage());
  const float span = entrySpan(thumb, measures_.dimThumb, verticalMode_);
  const float pitch = span + spacing_;
  const int nF = model_.factoryViewArr ? static_cast<int>(model_.factoryViewArr->size()) : 0;
  int nU = static_cast<int>(lists_.tmPresetList.size() + (model_.isTmOnly ? 0 : lists_.fusionPresetList.size()));
  // A count of zero may mean the user lists have not been read yet, so they are asked for before
  // the panel is treated as empty; a negative result counts as zero.
  if (nU == 0) nU = std::max(0, listUserPresets(&lists_, model_.isTmOnly));
  const float len = boxLength(nF, nU, pitch, spacing_);
  const LayoutSize box = verticalMode_ ? LayoutSize{measures_.minorDimMainBox, len} : LayoutSize{len, measures_.minorDimMainBox};
  o_.boxMain->resize(static_cast<int>(box.w), static_cast<int>(box.h));

  QWidget* w = window();
  const QRectF V = vt::platform::mainScreenVisibleFrame();
  LayoutSize content;
  if (verticalMode_) {
    // Room from the panel's top down to the bottom of the visible screen; any excess is cut from
    // the content. With room 700, title 20, box 900 and margins 84 and 26, the need is 1030, so
    // the content becomes 1010 - 330 = 680, which with the title fills 700.
    const float room = position_.initTop - static_cast<float>(V.y());
    const float need = winTitleH_ + box.h + distScrollToWinStart_ + distScrollToWinEnd_;
    content = {measures_.minorDimContentWin,
               distScrollToWinStart_ + box.h + distScrollToWinEnd_ - std::max(0.0f, need - room)};
  } else {
    const float room = position_.isWinSettingsLeft ? static_cast<float>(V.x() + V.width()) - position_.initLeft
                                                   : position_.winSettingsX;
    float width = distScrollToWinStart_ + box.w + distScrollToWinEnd_;
    // A room of zero or less sets no limit, so the width stays as computed.
    if (room > 0 && width > room) width = room;
    content = {width, measures_.minorDimContentWin};
  }
  content.w = std::max(content.w, measures_.minorDimContentWin);
  // A vertical panel is never made shorter than its minor dimension, even with a nearly empty
  // list.
  content.h = std::max(content.h, verticalMode_ ? measures_.minorDimContentWin : content.h);
  // Limits from an earlier layout would clamp the resize below, so they are lifted first.
  w->setMinimumSize(0, 0);
  w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  w->resize(static_cast<int>(content.w), static_cast<int>(content.h));

  LayoutRect scroll;
  if (verticalMode_)
    scroll = {4, distScrollToWinEnd_, measures_.minorDimScroll, content.h - distScrollToWinEnd_ - distScrollToWinStart_};
  else
    scroll = {4 + static_cast<float>(o_.cmbPresetCategory->width()) + 2, 8,
              content.w - distScrollToWinStart_ - distScrollToWinEnd_, measures_.minorDimScroll};
  o_.scrollPreset->setGeometry(widgetRect(scroll, content.h));
  o_.scrollPreset->setHorizontalScrollBarPolicy(scroll.w >= box.w ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
  o_.scrollPreset->setVerticalScrollBarPolicy(scroll.h >= box.h ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
  if (o_.scrollPreset->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) o_.scrollPreset->verticalScrollBar()->setValue(0);

  LayoutRect tabs;
  if (verticalMode_) {
    o_.tabPresetType->setTabPosition(QTabWidget::South);
    // The tab row fills the band below the list, from the window's bottom edge to the list.
    const float tabsY = std::max(0.0f, scroll.y - minorDimTab_);
    // The row is limited to the band: a tab strip 30 thick over a band of 26 gets y 0 and height
    // 26, while one 20 thick gets y 6 and height 20.
    tabs = {0, tabsY, measures_.majorDimTab, scroll.y - tabsY};
  } else {
    o_.tabPresetType->setTabPosition(QTabWidget::East);
    tabs = {scroll.x + scroll.w - 12, -2, minorDimTab_, measures_.majorDimTab};
  }
  o_.tabPresetType->setGeometry(widgetRect(tabs, content.h));
  // In horizontal layout the tabs overlap the scroller by 12 points; lowering them keeps them from
  // covering the list.
  o_.tabPresetType->lower();
  vt::app::fitTabTitles(o_.tabPresetType);

  if (nU == 0) {
    const int scroller = o_.scrollPreset->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn
                             ? w->style()->pixelMetric(QStyle::PM_ScrollBarExtent)
                             : 0;
    // Placed in the box's coordinates. In vertical layout the text starts 50 points below the
    // box's top (350 - 300), and its width leaves out the scroll bar.
    const LayoutRect text = verticalMode_ ? LayoutRect{4, box.h - 350, box.w - 8 - static_cast<float>(scroller), 300}
                                          : LayoutRect{measures_.dimThumb + 8, 44, 500, 80};
    o_.txtNoPreset->setGeometry(widgetRect(text, box.h));
  }
  // The top row hangs from the window's right and top edges, which the resize above may have
  // moved.
  if (verticalMode_) placeTopRow();
  repositionThumbnails();
}

void PresetThumbnails::positionAndFramePanelContent() {
  QWidget* w = window();
  const QRectF V = vt::platform::mainScreenVisibleFrame();
  // This default place serves when the preview or the settings window is not loaded: 30 points in
  // from the left, with the loaded frame height standing on the bottom of the visible screen.
  position_.initLeft = static_cast<float>(V.x()) + 30;
  position_.initTop = static_cast<float>(V.y()) + measures_.minorDimPanel;
  const auto frameOf = [&](const QString& name) -> std::optional<QRectF> {
    vt::platform::WindowController* wc = doc_.windowControllerNamed(name);
    // Asked before window() is used, so a controller without a loaded window counts as absent.
    if (!wc || !wc->isWindowLoaded()) return std::nullopt;
    // The frame the manager draws, also while it has not framed the window yet (opened a
    // moment before this one): its inner area alone would put this window over its title bar.
    return vt::platform::toBottomLeft(QRectF(vt::platform::frameOf(wc->window())), vt::platform::mainScreenFrame());
  };
  const auto P = frameOf(QStringLiteral("ToneMappingPreview"));
  const auto S = frameOf(QStringLiteral("SettingsAdjustments"));
  if (P && S) {
    const auto r = [](const QRectF& q) {
      return LayoutRect{static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.width()),
                        static_cast<float>(q.height())};
    };
    position_ = calculatePanelPosition(r(V), r(*P), r(*S), verticalMode_, measures_.minorDimPanel);
  }
  // Needs position_ for the available room, and must finish before the frame is measured below
  // because it resizes the window.
  adjustContainerSizes();
  // Placed by its frame as the manager will draw it: a bare move() of a window not framed yet
  // leaves Qt to correct the place once the frame arrives, which races with the manager.
  const QSizeF own(vt::platform::frameOf(w).size());
  // initTop is the top edge with y pointing up, so the height is subtracted to get the bottom.
  // With initTop 900, height 300 and a screen 1000 high, the bottom is 600 and Qt's top is 100.
  const QRectF frame = vt::platform::toTopLeft(
      QRectF(position_.initLeft, position_.initTop - own.height(), own.width(), own.height()),
      vt::platform::mainScreenFrame());
  vt::platform::moveWindowFrame(w, frame.topLeft().toPoint());

  const float ch = static_cast<float>(w->height());
  const float pw = static_cast<float>(o_.cmbPresetCategory->width()), ph = static_cast<float>(o_.cmbPresetCategory->height());
  const float zw = static_cast<float>(o_.btnZoomThumbs->width()), zh = static_cast<float>(o_.btnZoomThumbs->height());
  if (verticalMode_) {
    placeTopRow();
    o_.btnTwoColumns->setEnabled(true);
    o_.btnTwoColumns->show();
  } else {
    // Horizontal layout stacks the pop-up and the zoom button to the left of the scroller, which
    // starts 2 points after the pop-up's width.
    o_.cmbPresetCategory->setGeometry(widgetRect({4, 126, pw, ph}, ch));
    o_.btnZoomThumbs->setGeometry(widgetRect({4, 82, zw, zh}, ch));
    o_.btnTwoColumns->setEnabled(false);
    o_.btnTwoColumns->hide();
  }
}

void PresetThumbnails::adjustPanelMinAndMax() {
  QWidget* w = window();
  const QRectF V = vt::platform::mainScreenVisibleFrame();
  const WindowLimits l = panelMinAndMax(
      verticalMode_, measures_.minorDimContentWin, winTitleH_,
      {static_cast<float>(o_.boxMain->width()), static_cast<float>(o_.boxMain->height())},
      {static_cast<float>(o_.scrollPreset->width()), static_cast<float>(o_.scrollPreset->height())},
      {static_cast<float>(w->width()), static_cast<float>(w->height())}, distScrollToWinStart_, distScrollToWinEnd_,
      {static_cast<float>(V.width()), static_cast<float>(V.height())});
  w->setMinimumSize(static_cast<int>(l.min.w), static_cast<int>(l.min.h));
  // The maximum is raised to the minimum where it would be smaller: a minimum height of 200 with a
  // maximum of 150 gives 200 for both.
  w->setMaximumSize(std::max(static_cast<int>(l.max.w), static_cast<int>(l.min.w)),
                    std::max(static_cast<int>(l.max.h), static_cast<int>(l.min.h)));
}

void PresetThumbnails::restoreSavedSize() {
  Preferences& prefs = Preferences::standard();
  if (!prefs.exists(QStringLiteral("SizePresetThumbnailsWindow"))) return;
  const QVariantList saved = prefs.arrayForKey(QStringLiteral("SizePresetThumbnailsWindow"));
  QWidget* w = window();
  // Only the width is restored; the height stays as the layout made it. An empty result leaves the
  // window unchanged, and the limits already set still bound the new width.
  if (const std::optional<float> width = savedPanelWidth(QVariant(saved), verticalMode_, static_cast<float>(w->width())))
    w->resize(static_cast<int>(*width), w->height());
}

}  // namespace vt::app::presets
