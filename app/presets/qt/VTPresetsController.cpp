#include "app/presets/qt/VTPresetsController.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>

#include "app/shell/MyDocument.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/screen.h"

namespace vt::app::presets {

using vt::platform::localized;

namespace {

constexpr int minimumListHeight = 100;

template <class T>
T* outlet(const QVariantMap& p, const char* key) {
  return qobject_cast<T*>(p.value(QString::fromLatin1(key)).value<QObject*>());
}

}  // namespace

VTPresetsController::VTPresetsController(MyDocument& doc, QObject* parent)
    : QObject(parent), PresetPanelDriver(this, doc) {
  measures_.dimThumb = kThumbDim;
}

VTPresetsController::~VTPresetsController() = default;

void VTPresetsController::setPresetsControllerObjectsAndProperties(const QVariantMap& p) {
  if (p.contains(QStringLiteral("nbProc"))) setNbProc(p.value(QStringLiteral("nbProc")).toInt());
  if (auto* w = outlet<QWidget>(p, "adjustAndPreviewWindow")) adjustAndPreviewWindow_ = w;
  Outlets o;
  o.cmbPresetCategory = outlet<QComboBox>(p, "cmbPresetCategory");
  o.btnZoomThumbs = outlet<QPushButton>(p, "btnZoomThumbs");
  o.btnTwoColumns = outlet<QPushButton>(p, "btnTwoColumns");
  o.tabPresetType = outlet<QTabWidget>(p, "tabPresetType");
  o.scrollPreset = outlet<QScrollArea>(p, "scrollPreset");
  o.boxMain = outlet<QWidget>(p, "boxPresetMain");
  o.lblTmDef = outlet<QLabel>(p, "lblTmDef");
  o.txtNoPreset = outlet<QLabel>(p, "txtNoPreset");
  o.accessoryImportView = outlet<QWidget>(p, "accessoryImportView");
  if (outletsSet_ || !setOutlets(o)) return;
  outletsSet_ = true;
  // The box is the scroll view's document.
  if (o_.scrollPreset->widget() != o_.boxMain) o_.scrollPreset->setWidget(o_.boxMain);
  // The empty-list text is shown in the box, in place of the thumbnails.
  if (o_.txtNoPreset->parentWidget() != o_.boxMain) o_.txtNoPreset->setParent(o_.boxMain);
  o_.btnZoomThumbs->setCheckable(true);
  o_.btnTwoColumns->setCheckable(true);
  connect(o_.btnZoomThumbs, &QPushButton::clicked, this, [this] { changeZoomThumbs(); });
  connect(o_.btnTwoColumns, &QPushButton::clicked, this, [this] { changeTwoColumns(); });
}

void VTPresetsController::initialiseAndLoadPresetThumbnails() {
  if (!outletsSet_) return;
  isStartUp_ = true;
  verticalMode_ = true;
  if (o_.tabPresetType->count() == 2) {
    o_.tabPresetType->setTabText(0, localized(QString::fromLatin1(kBuiltInTab)));
    o_.tabPresetType->setTabText(1, localized(QString::fromLatin1(kMyPresetsTab)));
  }
  // Measures across the strip are widths here: the window is drawn vertically.
  QWidget* parent = o_.scrollPreset->parentWidget();
  const QRect scroll = o_.scrollPreset->geometry();
  rightMarginWindow_ = static_cast<float>(parent->width() - (scroll.x() + scroll.width()));
  measures_.minorDimScroll = static_cast<float>(scroll.width());
  measures_.minorDimMainBox = static_cast<float>(o_.boxMain->width());
  measures_.majorDimTab = static_cast<float>(o_.tabPresetType->width());
  measures_.labelWidth = static_cast<float>(o_.lblTmDef->width());
  minorDimTab_ = static_cast<float>(o_.tabPresetType->height());
  bottomMarginList_ = parent->height() - (scroll.y() + scroll.height());
  // The list's height follows the window's.
  if (adjustAndPreviewWindow_) adjustAndPreviewWindow_->installEventFilter(this);
  restoreTabAndCategory();

  o_.btnZoomThumbs->setChecked(false);
  o_.btnTwoColumns->setChecked(false);
  measures_.zoom = measures_.twoColumns = false;
  measures_.dimThumb = kThumbDim;
  xFirstThumb_ = 8;
  yFirstThumb_ = 8;
  lenPresetCategoryDefault_ = 87;
  spacing_ = doc_.wImage() < doc_.hImage() ? 13 : 17;
  o_.lblTmDef->hide();
  if (QWidget* imv = o_.boxMain->window()->findChild<QWidget*>(QStringLiteral("imvTmDef"))) imv->hide();

  const ThumbViewOptions options =
      thumbViewOptionsFrom(vt::platform::Preferences::standard().intForKey(QStringLiteral("ThumbListViewOptions"), 1));
  if (options.zoom) {
    o_.btnZoomThumbs->setChecked(true);
    changeZoomThumbs();
  }
  if (options.twoColumns) {
    o_.btnTwoColumns->setChecked(true);
    changeTwoColumns();
  }
  o_.scrollPreset->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  o_.scrollPreset->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  o_.txtNoPreset->setText(noPresetText(true));
  o_.txtNoPreset->setWordWrap(true);
  resizePresetCategoryMenu();
  refreshPresetList();
  adjustContainerSizes();
  isStartUp_ = false;
}

void VTPresetsController::receivedArrowKeyDown(int key) {
  if (key != Qt::Key_Up && key != Qt::Key_Down) return;
  choosePresetByArrow(key == Qt::Key_Up);
}

DeltaContext VTPresetsController::deltaContext() const {
  DeltaContext c;
  c.xFirstThumb = xFirstThumb_;
  c.K = 50;
  c.vertical = true;
  c.singleWindow = true;
  c.imageW = doc_.wImage();
  c.imageH = doc_.hImage();
  return c;
}

void VTPresetsController::changeZoomThumbs() {
  const float delta = presets::changeZoomThumbs(measures_, o_.btnZoomThumbs->isChecked(), deltaContext());
  changeSizeThumbs(delta);
}

void VTPresetsController::changeTwoColumns() {
  const float delta = presets::changeTwoColumns(measures_, o_.btnTwoColumns->isChecked(), deltaContext());
  changeSizeThumbs(delta);
}

void VTPresetsController::changeSizeThumbs(float delta) {
  // The measures took delta already; the window and its minimum follow. The window is as
  // wide as it would be without the larger list plus all the list has grown by, within the
  // screen's available area: a change and its opposite give the same width back, and a
  // window held by the screen's edge lets its preview give up the room.
  if (adjustAndPreviewWindow_ && delta != 0) {
    needsResizeWindowForThumbnails_ = true;
    QWidget* w = adjustAndPreviewWindow_;
    const int d = static_cast<int>(delta);
    const QMargins m = vt::platform::frameMargins(w);
    const QRect area = vt::platform::availableArea();
    // A window already wider than the screen (none there to keep it on) is not held back.
    const bool held = !area.isEmpty() && vt::platform::frameOf(w).width() <= area.width();
    const int widest = held ? area.width() - m.left() - m.right() : QWIDGETSIZE_MAX;
    const int base = w->width() - grantedWidth_, leastBase = w->minimumWidth() - grantedLeast_;
    listGrowth_ += d;
    const int width = std::max(1, std::min(base + listGrowth_, widest));
    const int least = std::max(0, std::min(leastBase + listGrowth_, widest));
    grantedWidth_ = width - base;
    grantedLeast_ = least - leastBase;
    w->setMinimumWidth(std::min(least, w->minimumWidth()));
    w->resize(width, w->height());
    w->setMinimumWidth(least);
    const QRect frame = vt::platform::frameOf(w);
    if (held && frame.right() > area.right()) vt::platform::setWindowFrame(w, vt::platform::frameWithin(frame, area));
    needsResizeWindowForThumbnails_ = false;
  }
  if (isStartUp_) return;  // the set-up lays everything out once at its end
  adjustContainerSizes();
  resizePresetCategoryMenu();
  refreshPresetList();
  saveThumbPanelSettings();
}

void VTPresetsController::resizePresetCategoryMenu() {
  const float extra = categoryMenuExtra(measures_.zoom, measures_.twoColumns, doc_.wImage(), doc_.hImage());
  QRect g = o_.cmbPresetCategory->geometry();
  g.setWidth(static_cast<int>(lenPresetCategoryDefault_ + extra));
  g.moveLeft(o_.scrollPreset->x());
  o_.cmbPresetCategory->setGeometry(g);
}

void VTPresetsController::adjustContainerSizes() {
  const LayoutSize thumb = thumbnailExtent(measures_.dimThumb, doc_.wImage(), doc_.hImage());
  const float pitch = entrySpan(thumb, measures_.dimThumb, true) + spacing_;
  const int nF = model_.factoryViewArr ? static_cast<int>(model_.factoryViewArr->size()) : 0;
  const int nU = userPresetCount();
  const float len = boxLength(nF, nU, pitch, spacing_);
  o_.boxMain->resize(static_cast<int>(measures_.minorDimMainBox), static_cast<int>(len));

  QWidget* parent = o_.scrollPreset->parentWidget();
  QRect scroll = o_.scrollPreset->geometry();
  // The tab strip is as high as its bar needs (the style's bar can be higher than the strip
  // of the window's definition). The list runs down to its distance from the window's lower
  // edge, and at least to the strip's height above it: the tabs below it lie whole inside
  // the window, none of them under the list.
  o_.tabPresetType->setTabPosition(QTabWidget::South);
  const int strip = std::max(static_cast<int>(minorDimTab_), o_.tabPresetType->tabBar()->sizeHint().height());
  const int below = std::max(bottomMarginList_, strip);
  scroll.setHeight(std::max(minimumListHeight, parent->height() - below - scroll.y()));
  scroll.setX(static_cast<int>(static_cast<float>(parent->width()) - rightMarginWindow_ - measures_.minorDimScroll));
  scroll.setWidth(static_cast<int>(measures_.minorDimScroll));
  o_.scrollPreset->setGeometry(scroll);
  // The zoom and column buttons stay over the list when it moves.
  const int buttonsDx = scroll.x() - o_.btnZoomThumbs->x();
  o_.btnZoomThumbs->move(o_.btnZoomThumbs->x() + buttonsDx, o_.btnZoomThumbs->y());
  o_.btnTwoColumns->move(o_.btnTwoColumns->x() + buttonsDx, o_.btnTwoColumns->y());
  const bool vertical = o_.boxMain->height() > o_.scrollPreset->height();
  o_.scrollPreset->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  o_.scrollPreset->setHorizontalScrollBarPolicy(o_.scrollPreset->width() >= o_.boxMain->width() ? Qt::ScrollBarAlwaysOff
                                                                                                 : Qt::ScrollBarAlwaysOn);
  if (vertical) o_.scrollPreset->verticalScrollBar()->setValue(0);

  // Bottom tabs right under the list (bottom-left coordinates of the parent), their whole
  // height below it.
  const float ph = static_cast<float>(parent->height());
  const float scrollY = ph - static_cast<float>(scroll.y() + scroll.height());
  const float stripH = static_cast<float>(strip);
  o_.tabPresetType->setGeometry(
      widgetRect({static_cast<float>(scroll.x()), scrollY - stripH, measures_.majorDimTab, stripH}, ph));
  o_.tabPresetType->lower();

  if (nU == 0) {
    const float boxH = static_cast<float>(o_.boxMain->height()), boxW = static_cast<float>(o_.boxMain->width());
    const int scroller = vertical ? o_.scrollPreset->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    o_.txtNoPreset->setGeometry(widgetRect({4, boxH - 350, boxW - 8 - static_cast<float>(scroller), 300}, boxH));
  }
  repositionThumbnails();
}

bool VTPresetsController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == adjustAndPreviewWindow_ && event->type() == QEvent::Resize && outletsSet_ && !isStartUp_) {
    // The layout below the window's menu bar sizes the content first.
    if (QLayout* layout = adjustAndPreviewWindow_->layout()) {
      layout->invalidate();
      layout->activate();
    }
    adjustContainerSizes();
  }
  return QObject::eventFilter(watched, event);
}

void VTPresetsController::closePanel() {
  if (adjustAndPreviewWindow_) adjustAndPreviewWindow_->close();
}

}  // namespace vt::app::presets
