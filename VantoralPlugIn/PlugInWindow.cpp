#include "VantoralPlugIn/PlugInWindow.h"

#include <QCheckBox>
#include <QColorSpace>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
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

#include <QMenu>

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

PlugInWindow::PlugInWindow(VantoralEditPlugIn* session) : session_(session), prefSheet_(session), settings_(session) {}
PlugInWindow::~PlugInWindow() = default;

bool PlugInWindow::windowLoaded() const { return window_ != nullptr; }

QWidget* PlugInWindow::loadWindow() {
  if (window_) return window_.get();
  window_ = std::make_unique<QWidget>();
  ui_ = std::make_unique<Ui::VantoralEditPlugIn>();
  ui_->setupUi(window_.get());
  progress_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
  progressUi_ = std::make_unique<Ui::panelProgress>();
  progressUi_->setupUi(progress_.get());
  QObject::connect(ui_->btnCancel, &QPushButton::clicked, [this] { session_->cancelEditing(); });
  QObject::connect(ui_->btnPreferences, &QPushButton::clicked, [this] { prefSheet_.setPref(); });
  QObject::connect(ui_->btnHelp, &QPushButton::clicked, [this] { showHelp(); });
  QObject::connect(ui_->btnDone, &QPushButton::clicked, [this] { session_->continueDoneEditing(); });
  QObject::connect(ui_->chkPreview, &QCheckBox::toggled, [this](bool on) { session_->setPreviewState(on); });
  auto* histLayout = new QHBoxLayout(ui_->histViews);
  histLayout->setContentsMargins(0, 0, 0, 0);
  for (int method : {1, 2, 3, 10}) {
    auto* view = new vt::app::HistoLumView(ui_->histViews);
    view->setObjectName(QString("histView%1").arg(method));
    view->setHistoSource([this, method]() -> std::span<const std::int64_t> {
      const auto it = histBins_.find(method);
      return it == histBins_.end() ? std::span<const std::int64_t>() : std::span<const std::int64_t>(it->second);
    });
    view->setVisible(method == 1);
    histLayout->addWidget(view);
    histViews_[method] = view;
  }
  settings_.bind(window_.get());
  // The panel is disabled until the source is ready for previews.
  settings_.enableSettings(false);
  return window_.get();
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
}

void PlugInWindow::setHistogram(int method, const std::vector<std::int64_t>& bins, int histMax) {
  vt::app::HistoLumView* view = histView(method);
  if (!view) return;
  const int key = histViews_.count(method) ? method : 1;
  histBins_[key] = bins;
  for (auto& [m, v] : histViews_) v->setVisible(v == view);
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
  // A preview taller than the visible area starts at its top.
  if (QScrollBar* bar = ui_->scrollPreview->verticalScrollBar()) bar->setValue(0);
}

void PlugInWindow::showSessionSettings() { settings_.startSession(); }

void PlugInWindow::enableSettings(bool enable) { settings_.enableSettings(enable); }

void PlugInWindow::disablePanoramaOptions() {
  if (!ui_) return;
  for (QCheckBox* box : {ui_->chkPano, ui_->chkTM3Pano360}) {
    box->setChecked(false);
    box->setEnabled(false);
  }
}

void PlugInWindow::boxStates(bool* help, bool* additional, bool* advanced) const {
  *help = false;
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

void PlugInWindow::runMergeOptionsDialog(MergeOptions* options) {
  MergeOptionsDialog dialog(options);
  dialog.run();
}

QRectF PlugInWindow::windowFrame() const { return window_ ? QRectF(window_->frameGeometry()) : QRectF(); }
QSizeF PlugInWindow::progressPanelSize() const { return progress_ ? QSizeF(progress_->size()) : QSizeF(); }

void PlugInWindow::placeProgressPanel(QPointF p) {
  if (progress_) progress_->move(p.toPoint());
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

void PlugInWindow::showHelp() {
  // The bundled files beside the plug-in's library (or VT_RESOURCES_DIR).
  const std::string manual = vt::platform::resources_directory_for(reinterpret_cast<const void*>(&anchorInThisLibrary)) +
                             "/VantoralAperturePluginManual.pdf";
  if (!QFile::exists(QString::fromStdString(manual))) return;
  vt::platform::open_with_default_application(manual);
}

}  // namespace vt::plugin
