#include "VantoralPlugIn/PlugInWindow.h"

#include <QCheckBox>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QBoxLayout>
#include <QLabel>
#include <QWindow>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <cstring>

#include "app/shell/HistoLumView.h"

#include "VantoralPlugIn/MergeOptionsDialog.h"
#include "VantoralPlugIn/plugin_presets.h"
#include "platform/localized.h"
#include "platform/prompts.h"
#include "platform/resources.h"
#include "platform/workspace.h"
#include "ui_VantoralEditPlugIn.h"
#include "ui_panelPref.h"
#include "ui_panelProgress.h"
#include "ui_panelSavePreset.h"

#include <QEvent>
#include <QKeyEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include <cmath>

#include "app/shell/dark_window.h"
#include "app/shell/picture_above_title_style.h"
#include "app/shell/stepper.h"
#include "VantoralPlugIn/plugin_layout.h"
#include "app/tonemap/qt/setting_control_widgets.h"
#include "app/tonemap/qt/zoom_button_icon.h"
#include "platform/screen.h"

// The plug-in's pictures live in its library; a static library's resources are registered
// by hand (outside any namespace).
static void initPlugInImages() { Q_INIT_RESOURCE(plugin_images); }

namespace vt::plugin {

using vt::platform::localized;

// ---------------------------------------------------------------- preferences sheet

PrefSheet::PrefSheet(VantoralEditPlugIn* session) : WindowController("panelPref"), session_(session) {}
PrefSheet::~PrefSheet() = default;

QWidget* PrefSheet::makeWindow() {
  auto* w = new QWidget(nullptr, Qt::Dialog);
  ui_ = std::make_unique<Ui::panelPref>();
  ui_->setupUi(w);
  QObject::connect(ui_->btnPrefDefaults, &QPushButton::clicked, [this] { setPrefToDefaults(); });
  QObject::connect(ui_->cmbPrefSaveFormat, &QComboBox::activated, [this] { changeFileFormat(); });
  QObject::connect(ui_->chkPrefReimport, &QCheckBox::clicked, [this] { changeSavedImageHandling(); });
  vt::app::showAsStepper(ui_->stpPrefQuality);
  QObject::connect(ui_->stpPrefQuality, &QSpinBox::valueChanged,
                   [this](int v) { ui_->txtQuality->setText(QString::number(v)); });
  QObject::connect(ui_->btnPrefClose, &QPushButton::clicked, [] { vt::platform::Prompts::current().stopModal(1); });
  return w;
}

void PrefSheet::show(const PrefSheetValues& v) {
  window();
  (v.settingsRow == 0 ? ui_->radPrefPrevious : ui_->radPrefDefault)->setChecked(true);
  ui_->cmbPrefNeedNR->setCurrentIndex(v.needNR);
  ui_->cmbPrefReduceCA->setCurrentIndex(v.reduceCA);
  (v.refreshRow == 0 ? ui_->radPrefRefreshReleased : ui_->radPrefRefreshContinuously)->setChecked(true);
  ui_->cmbPrefSaveFormat->setCurrentIndex(v.saveFormat);
  ui_->stpPrefQuality->setValue(v.quality);
  ui_->txtQuality->setText(QString::number(v.quality));
  ui_->chkPrefReimport->setChecked(v.reimport != 0);
  ui_->chkPrefStackWithSource->setChecked(v.stackWithSource != 0);
  ui_->txtKeyword->setText(v.keyword);
  ui_->txtFileSuffix->setText(v.fileSuffix);
  changeSavedImageHandling();
}

PrefSheetValues PrefSheet::values() const {
  PrefSheetValues v;
  v.settingsRow = ui_->radPrefDefault->isChecked() ? 1 : 0;
  v.needNR = ui_->cmbPrefNeedNR->currentIndex();
  v.reduceCA = ui_->cmbPrefReduceCA->currentIndex();
  v.refreshRow = ui_->radPrefRefreshContinuously->isChecked() ? 1 : 0;
  v.saveFormat = ui_->cmbPrefSaveFormat->currentIndex();
  v.quality = ui_->stpPrefQuality->value();
  v.reimport = ui_->chkPrefReimport->isChecked() ? 1 : 0;
  v.stackWithSource = ui_->chkPrefStackWithSource->isChecked() ? 1 : 0;
  v.keyword = ui_->txtKeyword->text();
  v.fileSuffix = ui_->txtFileSuffix->text();
  return v;
}

void PrefSheet::setPrefToDefaults() {
  window();
  PrefSheetValues v = prefSheetDefaults();
  show(v);
}

void PrefSheet::changeFileFormat() {
  const PrefSheetEnabling e = prefSheetEnabling(values());
  ui_->stpPrefQuality->setEnabled(e.quality);
  ui_->txtQuality->setEnabled(e.quality);
  adjustTextColorForState(ui_->lblQuality, e.quality);
  adjustTextColorForState(ui_->txtQuality, e.quality);
}

void PrefSheet::changeSavedImageHandling() {
  const PrefSheetEnabling e = prefSheetEnabling(values());
  ui_->chkPrefStackWithSource->setEnabled(e.stacking);
  ui_->cmbPrefSaveFormat->setEnabled(e.format);
  ui_->txtFileSuffix->setEnabled(e.suffix);
  adjustTextColorForState(ui_->lblSaveFormat, e.format);
  adjustTextColorForState(ui_->lblFileSuffix, e.suffix);
  changeFileFormat();
}

void PrefSheet::setPref() {
  window();
  show(prefSheetShown(session_->userDefault("Preferences"), session_->keyword(), session_->fileSuffix()));
  vt::platform::Prompts::current().runModal(*this);
  close();
  // There is no way to leave the sheet without storing.
  const PrefSheetValues v = values();
  session_->setKeyword(v.keyword);
  session_->setFileSuffix(v.fileSuffix);
  session_->setUserDefault("Preferences", prefSheetStored(v));
}

// ---------------------------------------------------------------- save-preset sheet

SavePresetSheet::SavePresetSheet() : WindowController("panelSavePreset") {}
SavePresetSheet::~SavePresetSheet() = default;

QWidget* SavePresetSheet::makeWindow() {
  auto* w = new QWidget(nullptr, Qt::Dialog);
  ui_ = std::make_unique<Ui::panelSavePreset>();
  ui_->setupUi(w);
  QObject::connect(ui_->btnOkSavePreset, &QPushButton::clicked, [] { vt::platform::Prompts::current().stopModal(1); });
  QObject::connect(ui_->btnCancelSavePreset, &QPushButton::clicked,
                   [] { vt::platform::Prompts::current().stopModal(0); });
  return w;
}

std::optional<QString> SavePresetSheet::run(const QString& defaultName) {
  window();
  ui_->txtPresetSaveName->setText(defaultName);
  const int code = vt::platform::Prompts::current().runModal(*this);
  close();
  if (code != 1) return std::nullopt;
  return ui_->txtPresetSaveName->text();
}

// ---------------------------------------------------------------- window

namespace {

// The window manager's close (the title bar's button, or its key) of the plug-in window or of
// its progress panel is Cancel: the session is cancelled as Cancel cancels it (at once, or
// once the running work has handed over, or not while Done's result is being handed on) and
// the window stays for the host, which takes it down when the session has ended; the panel
// goes when the work ends. Once the session has ended they close as any window does.
class CloseIsCancel : public QObject {
 public:
  CloseIsCancel(VantoralEditPlugIn* session, QObject* parent) : QObject(parent), session_(session) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::Close || session_->sessionEnded()) return false;
    e->ignore();
    session_->cancelEditing();
    return true;
  }

 private:
  VantoralEditPlugIn* session_;
};

}  // namespace

PlugInWindow::PlugInWindow(VantoralEditPlugIn* session) : session_(session), prefSheet_(session), settings_(session) {}
PlugInWindow::~PlugInWindow() = default;

bool PlugInWindow::windowLoaded() const { return window_ != nullptr; }

QWidget* PlugInWindow::loadWindow() {
  if (window_) return window_.get();
  window_ = std::make_unique<QWidget>();
  ui_ = std::make_unique<Ui::VantoralEditPlugIn>();
  ui_->setupUi(window_.get());
  window_->setWindowTitle(QStringLiteral("Vantoral HDR Plug-In - Version 2.3.0"));
  // The progress panel is a child window of the plug-in window: it stays over it, goes with
  // it, has no minimise or maximise button and wears its dark look. It does not block the
  // window: Cancel stays at hand while the work runs (the session closes once it ends). The
  // window manager is told which buttons it has (close alone: without one named it offers
  // them all); its close is the plug-in window's Cancel, and the panel goes when the work
  // ends. Its size is
  // fixed: a window manager that ignores the buttons asked for (some give every dialog
  // window minimise and maximise) still allows no maximise of a window that cannot be resized.
  progress_ = std::make_unique<QWidget>(window_.get(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                           Qt::WindowCloseButtonHint);
  progressUi_ = std::make_unique<Ui::panelProgress>();
  progressUi_->setupUi(progress_.get());
  progress_->setFixedSize(progress_->size().expandedTo(progress_->sizeHint()));
  progress_->installEventFilter(new CloseIsCancel(session_, progress_.get()));
  vt::app::applyDarkProgressLook(progress_.get());
  applyDarkLook();
  // The tab view only holds the methods' settings: the method matrix is the one control that
  // chooses the method, so the tabs have no bar to click and no keys that switch them. Each
  // page keeps its identifier for the code that looks it up.
  ui_->tabMethod->tabBar()->hide();
  class NoTabKeys : public QObject {
   public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() != QEvent::KeyPress) return false;
      const auto* k = static_cast<QKeyEvent*>(e);
      const bool ctrl = k->modifiers() & Qt::ControlModifier;
      return ctrl && (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab || k->key() == Qt::Key_PageUp ||
                      k->key() == Qt::Key_PageDown);
    }
  };
  ui_->tabMethod->installEventFilter(new NoTabKeys(ui_->tabMethod));
  // The settings scroller comes and goes with the tab's height; the column's follows its box.
  ui_->scrollSettings->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui_->scrollThumbnails->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui_->scrollThumbnails->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The preview area takes the image's size exactly: no frame around it. Until the first
  // picture is shown it has nothing to scroll: no scrollers around the empty area.
  ui_->scrollPreview->setFrameShape(QFrame::NoFrame);
  ui_->scrollPreview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui_->scrollPreview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A German translation has no help.
  if (localized(QStringLiteral("LanguageVersion")) == QLatin1String("Deutsch")) {
    delete ui_->btnHelp;
    ui_->btnHelp = nullptr;
  }
  QObject::connect(ui_->btnCancel, &QPushButton::clicked, [this] { session_->cancelEditing(); });
  window_->installEventFilter(new CloseIsCancel(session_, window_.get()));
  QObject::connect(ui_->btnPreferences, &QPushButton::clicked, [this] { prefSheet_.setPref(); });
  if (ui_->btnHelp) {
    ui_->btnHelp->setEnabled(QFileInfo(manualPath()).isFile());
    QObject::connect(ui_->btnHelp, &QPushButton::clicked, [this] { showHelp(); });
  }
  QObject::connect(ui_->btnDone, &QPushButton::clicked, [this] { session_->continueDoneEditing(); });
  QObject::connect(ui_->chkPreview, &QCheckBox::toggled, [this](bool on) { session_->setPreviewState(on); });
  for (QPushButton* b : {ui_->btnZoomMinus, ui_->btnZoomPlus}) b->setIconSize(QSize(20, 20));
  // The lighting-effect buttons draw their picture above their title, as the row has no room
  // for a picture beside each title; the style outlives them (made after them, parented to
  // their window).
  auto* pictureAbove = new vt::app::PictureAboveTitleStyle;
  pictureAbove->setParent(window_.get());
  for (QPushButton* b : {ui_->btnSmoothingVH, ui_->btnSmoothingH, ui_->btnSmoothingM, ui_->btnSmoothingL,
                         ui_->btnSmoothingVL}) {
    b->setStyle(pictureAbove);
    b->setProperty(vt::app::PictureAboveTitleStyle::kMarker, true);
  }
  QObject::connect(ui_->btnZoomMinus, &QPushButton::clicked, [this] { clickZoomMinus(); });
  QObject::connect(ui_->btnZoomPlus, &QPushButton::clicked, [this] { clickZoomPlus(); });
  // The four histogram views share their row, one shown at a time, each over the whole row.
  // A view is drawn at its own size and drawn again whenever that size changes.
  class HistogramSizes : public QObject {
   public:
    HistogramSizes(QWidget* row, const std::map<int, vt::app::HistoLumView*>* views)
        : QObject(row), row_(row), views_(views) {}
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() != QEvent::Resize) return false;
      if (o == row_) {
        for (const auto& [m, v] : *views_) v->setGeometry(row_->rect());
      } else {
        static_cast<vt::app::HistoLumView*>(o)->setDrawHisto(true);
      }
      return false;
    }

   private:
    QWidget* row_;
    const std::map<int, vt::app::HistoLumView*>* views_;
  };
  auto* histSizes = new HistogramSizes(ui_->histViews, &histViews_);
  ui_->histViews->installEventFilter(histSizes);
  for (int method : {1, 2, 3, 10}) {
    auto* view = new vt::app::HistoLumView(ui_->histViews);
    view->setObjectName(QString("histView%1").arg(method));
    view->setHistoSource([this, method]() -> std::span<const std::int64_t> {
      const auto it = histBins_.find(method);
      return it == histBins_.end() ? std::span<const std::int64_t>() : std::span<const std::int64_t>(it->second);
    });
    view->setVisible(method == 1);
    view->setGeometry(ui_->histViews->rect());
    view->installEventFilter(histSizes);
    histViews_[method] = view;
  }
  for (QWidget* line : {ui_->vertLineThumbs1, ui_->vertLineThumbs2}) line->hide();
  recordLayout();
  settings_.setLayoutHooks({[this](bool scroller) { adjustWidthForScroller(scroller); },
                            [this] { adjustTitleAndWidthButtonsSection(); }});
  settings_.bind(window_.get());
  for (QToolButton* b : {ui_->btnAdditional, ui_->btnAdvanced}) {
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  restoreBoxStates();
  thumbColumn_ = std::make_unique<PluginThumbColumn>(session_, window_.get());
  // A column stored as hidden: the window is narrower by its width.
  if (ui_->scrollThumbnails->isHidden() && window_->width() == initWinSize_.width()) {
    fitMinimumToColumn();
    window_->resize(window_->width() - ui_->scrollThumbnails->width(), window_->height());
  }
  restoreWindowFrame();
  placeProgressPanel(progressPanelOrigin(windowFrame(), progressPanelSize()));
  // The layout follows every later resize of the window and every change of the column.
  class LayoutWatcher : public QObject {
   public:
    explicit LayoutWatcher(PlugInWindow* w) : w_(w) {}
    bool eventFilter(QObject* o, QEvent* e) override {
      if (o == w_->window_.get() && e->type() == QEvent::Resize) w_->userResizedWindow();
      else if (o == w_->ui_->scrollThumbnails && (e->type() == QEvent::HideToParent || e->type() == QEvent::ShowToParent))
        w_->fitMinimumToColumn();
      return false;
    }

   private:
    PlugInWindow* w_;
  };
  layoutWatcher_ = std::make_unique<LayoutWatcher>(this);
  window_->installEventFilter(layoutWatcher_.get());
  ui_->scrollThumbnails->installEventFilter(layoutWatcher_.get());
  userResizedWindow();
  // The panel is disabled until the source is ready for previews.
  settings_.enableSettings(false);
  return window_.get();
}

// ---------------------------------------------------------------- layout

void PlugInWindow::applyDarkLook() {
  vt::app::tonemap::applyDarkBackground(window_.get(), ui_->tabMethod);
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(ui_->chkShowThumbnails), static_cast<QAbstractButton*>(ui_->chkCont)})
    vt::app::tonemap::styleLightTitle(b, 9);
  if (!ui_->chkPreview->text().isEmpty()) vt::app::tonemap::styleLightTitle(ui_->chkPreview, 11);
  // The panorama boxes are rows of the settings: titled in the font of the rows' labels.
  const int rowPoints = ui_->lbl_sldStrength->font().pointSize();
  for (QAbstractButton* b : {ui_->chkPano, ui_->chkTM3Pano360})
    if (!b->text().isEmpty()) vt::app::tonemap::styleLightTitle(b, rowPoints > 0 ? rowPoints : 9);
  // The style outlines an unchecked box in a shade of the window's own grey, barely apart from
  // it (1.2:1): every box of the window gets a light outline over the style's own drawing.
  class OutlinedBoxes : public QProxyStyle {
   public:
    void drawPrimitive(PrimitiveElement e, const QStyleOption* o, QPainter* p, const QWidget* w) const override {
      QProxyStyle::drawPrimitive(e, o, p, w);
      if (e != PE_IndicatorCheckBox || !(o->state & State_Enabled)) return;
      p->save();
      // Grey 0.65: 3.5:1 on the window's grey 0.3.
      p->setPen(QPen(QColor::fromRgbF(0.65f, 0.65f, 0.65f), 1));
      p->setBrush(Qt::NoBrush);
      p->drawRect(QRectF(o->rect).adjusted(0.5, 0.5, -0.5, -0.5));
      p->restore();
    }
  };
  auto* boxes = new OutlinedBoxes;
  boxes->setParent(window_.get());
  for (QCheckBox* box : window_->findChildren<QCheckBox*>()) box->setStyle(boxes);
  QPalette pal = ui_->txtRefresh->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgbF(0.7f, 0.9f, 0.7f, 1.0f));
  ui_->txtRefresh->setPalette(pal);
  // The scrollers of the preview, the settings and the column: a light handle on a dark track.
  // In the style's own look both are light grey, one barely lighter than the other, and the
  // part at the far end reads as the handle: a preview shown from its top-left corner looked
  // scrolled to its far end. The extent stays the style's, which the layout counts with.
  const int extent = ui_->scrollSettings->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                               ui_->scrollSettings->verticalScrollBar());
  const QColor track = vt::app::MiscUtils().backDarkColor().darker(130);
  const QString sheet = QStringLiteral(
                            "QScrollBar { background: %1; border: none; margin: 0; }"
                            "QScrollBar:vertical { width: %2px; } QScrollBar:horizontal { height: %2px; }"
                            "QScrollBar::handle { background: %3; border-radius: 3px; margin: 2px; }"
                            "QScrollBar::handle:vertical { min-height: 24px; }"
                            "QScrollBar::handle:horizontal { min-width: 24px; }"
                            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
                            "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                            .arg(track.name())
                            .arg(extent)
                            .arg(QColor(0xb4, 0xb4, 0xb4).name());
  for (QScrollArea* area : {ui_->scrollPreview, ui_->scrollSettings, ui_->scrollThumbnails}) {
    area->verticalScrollBar()->setStyleSheet(sheet);
    area->horizontalScrollBar()->setStyleSheet(sheet);
  }
}

void PlugInWindow::recordLayout() {
  initWinSize_ = window_->size();
  initWinMinSize_ = window_->minimumSize();
  initScrollPreviewRect_ = ui_->scrollPreview->geometry();
  chkShowThumbsRightMargin_ =
      ui_->scrollThumbnails->x() - (ui_->chkShowThumbnails->x() + ui_->chkShowThumbnails->width());
  initSliderWidth_ = ui_->sldStrength->width();
  initTextboxX_ = ui_->txtStrength->x();
  initButtonSectionWidth_ = ui_->btnAdditional->width();
  initLightingAdjBoxWidth_ = ui_->boxLS->width();
  // How the other controls follow the window: the settings' scroll view grows downwards,
  // the rows under the settings and the preview stay at the lower edge, the column at the
  // right edge, Done and Cancel in the lower right corner.
  const std::pair<QWidget*, unsigned> table[] = {
      {ui_->scrollSettings, kGrowHeight},
      {ui_->btnUndo, kMoveDown},
      {ui_->btnRedo, kMoveDown},
      {ui_->btnDefault, kMoveDown},
      {ui_->cmbPreset, kMoveDown},
      {ui_->histViews, kMoveDown},
      {ui_->btnHelp, kMoveDown},
      {ui_->btnPreferences, kMoveDown},
      {ui_->chkPreview, kMoveDown},
      {ui_->txtRefresh, kMoveDown},
      {ui_->btnZoomMinus, kMoveDown},
      {ui_->btnZoomPlus, kMoveDown},
      {ui_->chkShowThumbnails, kMoveDown},
      {ui_->cmbPresetCategory, kMoveRight},
      {ui_->horizLineThumbs, kMoveRight},
      {ui_->vertLineThumbs1, kMoveRight | kGrowHeight},
      {ui_->vertLineThumbs2, kMoveRight | kGrowHeight},
      {ui_->scrollThumbnails, kMoveRight | kGrowHeight},
      {ui_->btnCancel, kMoveRight | kMoveDown},
      {ui_->btnDone, kMoveRight | kMoveDown},
  };
  for (const auto& [w, mask] : table)
    if (w) autoresized_.push_back({w, w->geometry(), mask});
  layoutRecorded_ = true;
}

void PlugInWindow::restoreBoxStates() {
  const StoredBoxStates s = storedBoxStates(session_->userDefault(QStringLiteral("TMSettingsDialogBoxes")));
  helpBoxOpened_ = s.help.value_or(false);
  const bool additional = s.additional.value_or(true), advanced = s.advanced.value_or(true);
  if (!additional) settings_.changeTabAdditional(false);
  if (!advanced) settings_.changeTabAdvanced(false);
  if (additional && advanced) adjustTitleAndWidthButtonsSection();
  settings_.rememberMethodTabFrame();
}

namespace {
QRectF screenTopLeftFrame() { return QRectF(QPointF(0, 0), vt::platform::mainScreenFrame().size()); }
}  // namespace

void PlugInWindow::restoreWindowFrame() {
  const std::optional<QRectF> stored = storedWindowFrame(session_->userDefault(QStringLiteral("HDRToneMappingWindow")));
  if (!stored) return;
  const QRectF frame =
      restoredWindowFrame(*stored, QSizeF(window_->minimumSize()), vt::platform::mainScreenVisibleFrame());
  window_->setGeometry(vt::platform::toTopLeft(frame, screenTopLeftFrame()).toRect());
}

double PlugInWindow::hiddenColumnWidth() const {
  return ui_->scrollThumbnails->isHidden() ? ui_->scrollThumbnails->width() : 0.0;
}

void PlugInWindow::fitMinimumToColumn() {
  // Hidden, the column's width comes off the minimum before the window narrows; shown, the
  // minimum comes back with the next layout, once the window has widened.
  if (ui_->scrollThumbnails->isHidden())
    window_->setMinimumWidth(initWinMinSize_.width() - static_cast<int>(hiddenColumnWidth()));
}

int PlugInWindow::scrollerExtent() const {
  if (!ui_) return 0;
  return ui_->scrollSettings->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                   ui_->scrollSettings->verticalScrollBar());
}

void PlugInWindow::userResizedWindow() {
  if (!layoutRecorded_) return;
  const QSize size = window_->size();
  for (const Autoresized& a : autoresized_)
    a.widget->setGeometry(autoresizedFrame(a.initial, initWinSize_, size, a.mask));
  adjustWidthForScroller(ui_->tabMethod->height() > ui_->scrollSettings->height());
  adjustScrollPreview();
  repositionButtons();
}

void PlugInWindow::adjustWidthForScroller(bool scroller) {
  if (!ui_) return;
  const int S = scrollerExtent();
  ui_->scrollSettings->setVerticalScrollBarPolicy(scroller ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  QWidget* page = ui_->tabMethod->currentWidget();
  if (!page) return;
  std::vector<QWidget*> widgets;
  std::vector<ScrollerControl> controls;
  auto add = [&](QWidget* w, bool inBox) {
    ScrollerControlKind kind = ScrollerControlKind::Other;
    if (qobject_cast<QSlider*>(w)) kind = ScrollerControlKind::Slider;
    else if (qobject_cast<QLineEdit*>(w)) kind = ScrollerControlKind::TextField;
    widgets.push_back(w);
    controls.push_back({kind, w->geometry(), inBox});
  };
  for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    add(w, false);
    if (qobject_cast<QGroupBox*>(w))
      for (QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) add(c, true);
  }
  const ScrollerFit fit = fitControlsForScroller(scroller, S, initSliderWidth_, initTextboxX_, controls);
  for (std::size_t i = 0; i < widgets.size(); ++i)
    if (widgets[i]->geometry() != fit.frames[i]) widgets[i]->setGeometry(fit.frames[i]);
  if (fit.alreadyFitted) return;
  if (ui_->tabMethod->tabText(ui_->tabMethod->currentIndex()) == QLatin1String("RU")) {
    ui_->boxLS->resize(lightingBoxWidth(scroller, S, initLightingAdjBoxWidth_), ui_->boxLS->height());
    for (QPushButton* b : ui_->boxLS->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
      b->move(b->x() + lightingButtonShift(scroller, S), b->y());
  }
  adjustTitleAndWidthButtonsSection();
  ui_->scrollSettings->update();
}

void PlugInWindow::adjustTitleAndWidthButtonsSection() {
  if (!ui_) return;
  auto picture = [](QAbstractButton* b, const char* name) {
    b->setIcon(QIcon(plugInImagePath(QString::fromLatin1(name))));
    b->setProperty("pictureName", QString::fromLatin1(name));
  };
  picture(ui_->btnAdditional, settings_.additionalBoxOpened() ? "HideMore" : "ShowMore");
  picture(ui_->btnAdvanced, settings_.advancedBoxOpened() ? "HideAdvanced" : "ShowAdvanced");
  const bool scroller = ui_->scrollSettings->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
  const int width = buttonSectionWidth(scroller, scrollerExtent(), initButtonSectionWidth_);
  for (QWidget* b : {static_cast<QWidget*>(ui_->btnAdditional), static_cast<QWidget*>(ui_->btnAdvanced)})
    b->resize(width, b->height());
}

void PlugInWindow::adjustScrollPreview() {
  if (!layoutRecorded_) return;
  PreviewAreaInput in;
  in.initArea = QRectF(initScrollPreviewRect_);
  in.initWindow = QSizeF(initWinSize_);
  in.initMinSize = QSizeF(initWinMinSize_);
  in.window = QSizeF(window_->size());
  in.image = QSizeF(ui_->previewImage->size());
  in.hiddenColumn = hiddenColumnWidth();
  in.scrollBar = ui_->scrollPreview->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                          ui_->scrollPreview->horizontalScrollBar());
  const PreviewAreaLayout l = vt::plugin::adjustScrollPreview(in);
  ui_->scrollPreview->setGeometry(l.area.toRect());
  window_->setMinimumSize(QSize(static_cast<int>(std::ceil(l.minSize.width())), static_cast<int>(std::ceil(l.minSize.height()))));
}

void PlugInWindow::repositionButtons() {
  if (!layoutRecorded_) return;
  PreviewButtonsInput in;
  in.initArea = QRectF(initScrollPreviewRect_);
  in.initWindow = QSizeF(initWinSize_);
  in.window = QSizeF(window_->size());
  in.hiddenColumn = hiddenColumnWidth();
  in.chkPreviewWidth = ui_->chkPreview->width();
  in.txtRefreshWidth = ui_->txtRefresh->width();
  in.zoomPlusX = ui_->btnZoomPlus->x();
  in.zoomMinusX = ui_->btnZoomMinus->x();
  in.showThumbs = QRectF(ui_->chkShowThumbnails->geometry());
  in.showThumbsRightMargin = chkShowThumbsRightMargin_;
  in.rightReference = ui_->scrollThumbnails->isHidden() ? window_->width() : ui_->scrollThumbnails->x();
  const PreviewButtonsLayout l = vt::plugin::repositionButtons(in);
  auto moveX = [](QWidget* w, double x) { w->move(static_cast<int>(std::lround(x)), w->y()); };
  moveX(ui_->chkPreview, l.chkPreviewX);
  moveX(ui_->txtRefresh, l.txtRefreshX);
  moveX(ui_->btnZoomPlus, l.zoomPlusX);
  moveX(ui_->btnZoomMinus, l.zoomMinusX);
  if (l.showThumbsX) moveX(ui_->chkShowThumbnails, *l.showThumbsX);
}

void PlugInWindow::activationZoomButtons() {
  if (!ui_) return;
  const PreviewLevels levels = session_->previewLevels();
  const int level = session_->previewSizeLevel();
  auto set = [](QPushButton* b, bool on, const char* onName, const char* offName) {
    const QString name = QString::fromLatin1(on ? onName : offName);
    b->setIcon(vt::app::tonemap::zoomButtonIcon(plugInImagePath(name)));
    b->setProperty("pictureName", name);
    b->setEnabled(on);
  };
  set(ui_->btnZoomMinus, level > levels.minLevel, "Zoom-on", "Zoom-off");
  set(ui_->btnZoomPlus, level < levels.maxLevel, "Zoom+on", "Zoom+off");
}

void PlugInWindow::clickZoomMinus() {
  int level = session_->previewSizeLevel();
  if (level > session_->previewLevels().minLevel) --level;
  session_->changeBasePreviewSizeTo(level, false);
  activationZoomButtons();
}

void PlugInWindow::clickZoomPlus() {
  int level = session_->previewSizeLevel();
  if (level < session_->previewLevels().maxLevel) ++level;
  session_->changeBasePreviewSizeTo(level, false);
  activationZoomButtons();
}

vt::app::HistoLumView* PlugInWindow::histView(int method) const {
  auto it = histViews_.find(method);
  if (it == histViews_.end()) it = histViews_.find(1);
  return it == histViews_.end() ? nullptr : it->second;
}

QImage previewImageOf(const RenderedBitmap& b, int baseWidth, int baseHeight) {
  if (b.width < 1 || b.height < 1 || (b.spp != 1 && b.spp != 3) || (b.bits != 8 && b.bits != 16) ||
      b.samples.size() < b.bytesPerRow * b.height)
    return {};
  QImage image(b.width, b.height, b.spp == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  if (image.isNull()) return {};
  const qsizetype rowSamples = qsizetype(b.width) * b.spp;
  for (int y = 0; y < b.height; ++y) {
    const char* row = b.samples.constData() + qsizetype(y) * b.bytesPerRow;
    uchar* out = image.scanLine(y);
    if (b.bits == 8) {
      std::memcpy(out, row, static_cast<std::size_t>(rowSamples));
    } else {
      for (qsizetype i = 0; i < rowSamples; ++i) {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        out[i] = static_cast<uchar>(v >> 8);
      }
    }
  }
  if (!b.icc.isEmpty()) {
    const QColorSpace space = QColorSpace::fromIccProfile(b.icc);
    if (space.isValid()) image.setColorSpace(space);
  }
  if (image.width() != baseWidth || image.height() != baseHeight)
    image = image.scaled(std::max(1, baseWidth), std::max(1, baseHeight), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

void PlugInWindow::showRendering(const RenderedBitmap& bitmap, int baseWidth, int baseHeight) {
  if (!ui_) return;
  preview_ = previewImageOf(bitmap, baseWidth, baseHeight);
  ui_->previewImage->setPixmap(QPixmap::fromImage(preview_));
  ui_->previewImage->resize(baseWidth, baseHeight);
  if (!preview_.isNull()) {
    ui_->scrollPreview->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui_->scrollPreview->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }
}

void PlugInWindow::setHistogram(int method, const std::vector<std::int64_t>& bins, int histMax) {
  vt::app::HistoLumView* view = histView(method);
  if (!view) return;
  const int key = histViews_.count(method) ? method : 1;
  histBins_[key] = bins;
  for (auto& [m, v] : histViews_)
    if (v != view) v->hide();
  view->setGeometry(ui_->histViews->rect());
  view->show();
  view->setHistMax(histMax);
  view->setDrawHisto(true);
  view->display();
}

void PlugInWindow::showRefreshIndicator(bool shown) {
  if (!ui_) return;
  ui_->txtRefresh->setVisible(shown);
  if (shown) ui_->txtRefresh->repaint();
}

void PlugInWindow::setPreviewArea(int baseWidth, int baseHeight, int /*level*/) {
  if (!ui_) return;
  ui_->previewImage->resize(baseWidth, baseHeight);
  adjustScrollPreview();
  activationZoomButtons();
  // A preview taller than the visible area starts at its top.
  if (QScrollBar* bar = ui_->scrollPreview->verticalScrollBar()) bar->setValue(0);
}

void PlugInWindow::showSessionSettings() { settings_.startSession(); }

void PlugInWindow::enableSettings(bool enable) { settings_.enableSettings(enable); }

void PlugInWindow::enableCancel(bool enable) {
  if (ui_) ui_->btnCancel->setEnabled(enable);
}

void PlugInWindow::disablePanoramaOptions() { settings_.disablePanoramaOptions(); }

void PlugInWindow::boxStates(bool* help, bool* additional, bool* advanced) const {
  *help = helpBoxOpened_;
  *additional = settings_.additionalBoxOpened();
  *advanced = settings_.advancedBoxOpened();
}

void PlugInWindow::showPresetMenu(const QStringList& items) {
  if (!ui_) return;
  auto* menu = new QMenu(ui_->cmbPreset);
  for (const QString& item : items) {
    if (item == QLatin1String(kPresetMenuSeparator)) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(item);
    if (item == localized("Unlisted")) action->setEnabled(false);
    QObject::connect(action, &QAction::triggered, ui_->cmbPreset, [this, item] { session_->setPreset(item); });
  }
  QMenu* old = ui_->cmbPreset->menu();
  ui_->cmbPreset->setMenu(menu);
  // The menu may be the one whose action runs now: it goes once control returns to the loop.
  if (old) old->deleteLater();
}

void PlugInWindow::selectPresetTitle(const QString& title) {
  if (ui_) ui_->cmbPreset->setText(title);
}

void PlugInWindow::applyPresetSettings(int method, const QByteArray& block, const std::optional<QString>& name) {
  settings_.applySettings(method, block, name);
}

std::optional<QString> PlugInWindow::runSavePresetSheet(const QString& defaultName) {
  SavePresetSheet sheet;
  return sheet.run(defaultName);
}

bool PlugInWindow::runMergeOptionsDialog(MergeOptions* options) {
  MergeOptionsDialog dialog(options);
  return runBesideWindow(dialog, [&dialog] { return dialog.run() ? 1 : 0; }) == 1;
}

namespace {

// A question of the session's start: its message, "Yes" (the default button) and "No". Its
// close (the title bar's button, its key, or Esc) is its Cancel: the run ends aborted.
class StartQuestion : public vt::platform::WindowController {
 public:
  StartQuestion(QString title, QString message)
      : WindowController(QStringLiteral("PlugInQuestion")), title_(std::move(title)), message_(std::move(message)) {
    setClosesOnEscape(true);
  }

 protected:
  QWidget* makeWindow() override {
    auto* w = new QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    w->setObjectName("PlugInQuestion");
    w->setWindowTitle(localized(title_));
    auto* layout = new QVBoxLayout(w);
    auto* heading = new QLabel(localized(title_), w);
    heading->setObjectName("lblQuestionTitle");
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* text = new QLabel(localized(message_), w);
    text->setObjectName("lblQuestionMessage");
    text->setWordWrap(true);
    text->setMinimumWidth(420);
    layout->addWidget(heading);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* no = new QPushButton(localized("No"), w);
    no->setObjectName("btnNo");
    auto* yes = new QPushButton(localized("Yes"), w);
    yes->setObjectName("btnYes");
    yes->setDefault(true);
    buttons->addWidget(no);
    buttons->addWidget(yes);
    layout->addLayout(buttons);
    QObject::connect(yes, &QPushButton::clicked, [] { vt::platform::Prompts::current().stopModal(1); });
    QObject::connect(no, &QPushButton::clicked, [] { vt::platform::Prompts::current().stopModal(0); });
    return w;
  }
  bool windowShouldClose() override {
    vt::platform::Prompts::current().abortModal();
    return true;
  }

 private:
  QString title_, message_;
};

}  // namespace

int PlugInWindow::runBesideWindow(vt::platform::WindowController& wc, const std::function<int()>& run) {
  QWidget* question = wc.window();
  // Shown before the run: the run leaves a shown window's modality as it is.
  question->setWindowModality(Qt::NonModal);
  const bool enabled = window_ && window_->isEnabled();
  if (window_) window_->setEnabled(false);
  wc.showWindow();
  if (window_ && window_->windowHandle() && question->windowHandle())
    question->windowHandle()->setTransientParent(window_->windowHandle());
  startQuestionUp_ = true;
  const int code = run();
  startQuestionUp_ = false;
  if (window_) window_->setEnabled(enabled || window_->isEnabled());
  return code;
}

std::optional<bool> PlugInWindow::askYesNo(const QString& title, const QString& message) {
  StartQuestion question(title, message);
  const int code = runBesideWindow(question, [&question] { return vt::platform::Prompts::current().runModal(question); });
  question.close();
  if (code == 1) return true;
  if (code == 0) return false;
  return std::nullopt;
}

void PlugInWindow::cancelStartQuestion() {
  if (startQuestionUp_) vt::platform::Prompts::current().abortModal();
}

void PlugInWindow::showWritingResult() {
  if (!progress_) return;
  progressUi_->txtProgress->setText(localized("Saving the result: it can no longer be cancelled."));
  progress_->show();
  progress_->raise();
  // Painted now: the writing keeps this thread busy.
  progress_->repaint();
}

void PlugInWindow::showCancelRefused() {
  showWritingResult();
  if (progress_) progress_->activateWindow();
}

// The frame in screen coordinates with y upwards, as the host's store keeps it.
QRectF PlugInWindow::windowFrame() const {
  return window_ ? vt::platform::toBottomLeft(QRectF(window_->geometry()), screenTopLeftFrame()) : QRectF();
}
QSizeF PlugInWindow::progressPanelSize() const { return progress_ ? QSizeF(progress_->size()) : QSizeF(); }

void PlugInWindow::placeProgressPanel(QPointF p) {
  // `p` is the panel's upper left corner in screen coordinates with y upwards.
  if (!progress_) return;
  const QSizeF size(progress_->size());
  const QRectF panel(p.x(), p.y() - size.height(), size.width(), size.height());
  progress_->move(vt::platform::toTopLeft(panel, screenTopLeftFrame()).topLeft().toPoint());
}

void PlugInWindow::showProgress(const QString& title) {
  if (!progress_) return;
  progress_->setWindowTitle(localized(title));
  progressUi_->txtProgress->clear();
  progress_->show();
  progress_->raise();
}

void PlugInWindow::setProgressText(const QString& text) {
  if (progressUi_) progressUi_->txtProgress->setText(localized(text));
}

void PlugInWindow::hideProgress() {
  if (progress_) progress_->hide();
}

namespace {
void anchorInThisLibrary() {}
}  // namespace

QString plugInImagePath(const QString& name) {
  static const bool registered = [] {
    initPlugInImages();
    return true;
  }();
  (void)registered;
  return QStringLiteral(":/VantoralPlugIn/%1.png").arg(name);
}

QString PlugInWindow::manualPath() {
  // The bundled files beside the plug-in's library (or VT_RESOURCES_DIR).
  return QString::fromStdString(vt::platform::resources_directory_for(reinterpret_cast<const void*>(&anchorInThisLibrary))) +
         QStringLiteral("/VantoralAperturePluginManual.pdf");
}

void PlugInWindow::showHelp() {
  const QString manual = manualPath();
  if (!QFileInfo(manual).isFile()) return;
  vt::platform::open_with_default_application(manual.toStdString());
}

}  // namespace vt::plugin
