#include "VantoralPlugIn/PlugInWindow.h"

#include <QFile>
#include <QPushButton>

#include "VantoralPlugIn/MergeOptionsDialog.h"
#include "platform/localized.h"
#include "platform/prompts.h"
#include "platform/resources.h"
#include "platform/workspace.h"
#include "ui_VantoralEditPlugIn.h"
#include "ui_panelPref.h"
#include "ui_panelProgress.h"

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

// ---------------------------------------------------------------- window

PlugInWindow::PlugInWindow(VantoralEditPlugIn* session) : session_(session), prefSheet_(session) {}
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
  return window_.get();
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
