/*
 * Runs the modal options dialog for one raw file and turns the accepted choices into a conversion
 * on a worker thread. loadSingleRawFile identifies the file, gives the controller its path and
 * info, and waits in runModal. clickOK stores the choices, starts the thread and makes the dialog
 * a progress display. The worker reaches the widgets through performOnMain, and its result takes
 * the same way to endRawConversion, which joins the thread, keeps the result and aborts the modal
 * run. The loader then copies the result out before the controller goes, and fills the document.
 */
#include "app/merge/qt/RawController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "app/merge/qt/dialog_placement.h"
#include "app/merge/qt/white_balance_controls.h"
#include "app/shell/DocumentOpening.h"
#include "app/shell/dark_window.h"
#include "app/shell/MiscUtils.h"
#include "app/shell/MyDocument.h"
#include "app/shell/VTSlider.h"
#include "platform/localized.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "platform/screen.h"
#include "ui_RawProcessing.h"

namespace vt::app {

using vt::platform::localized;
using vt::platform::Preferences;
using vt::platform::Prompts;

namespace {
const QString kSettingsKey = QStringLiteral("RawProcessingSettings");
}  // namespace

RawController::RawController() : WindowController(QStringLiteral("RawProcessing")) {
  nbProc_ = rawWorkerCount(Preferences::standard().intForKey(QStringLiteral("MaxNumberOfCores"), 0));
  // The noise slider's double-click puts it back to its default without its own signals: the
  // strength text follows here, so that it shows the strength the conversion will use.
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      this, QString::fromLatin1(VTSlider::kNotificationName), nullptr, [this](const vt::platform::Notification& n) {
        // The notification carries the slider's pointer: matching it with sldNR keeps another
        // VTSlider's double-click from acting here. ui_ is null until makeWindow has run.
        if (ui_ && n.userInfo.value(QString::fromLatin1(VTSlider::kSliderIdKey)).value<void*>() == ui_->sldNR)
          changeNR();
      });
}

RawController::~RawController() {
  // The observer's lambda captures this, so it has to be removed before the object is gone.
  vt::platform::NotificationCenter::defaultCenter().removeObserver(this);
  // The worker uses this, and destroying a std::thread that is still joinable ends the program.
  if (worker_.joinable()) worker_.join();
}

QString RawController::windowTitleForDocumentDisplayName(const QString& name) {
  return localized(QStringLiteral("RAW Processing Options - ")) + name;
}

int RawController::valTemperature() const { return wb_ ? wb_->valTemperature() : 0; }

QWidget* RawController::makeWindow() {
  auto* w = new QDialog;
  ui_ = std::make_unique<Ui::RawProcessing>();
  ui_->setupUi(w);
  // The colour space goes in as a function, so that each call reads the index cmbOutColor has at
  // that moment.
  wb_ = new WhiteBalanceControls(w, ui_->cmbWB, ui_->txtTemperature, [this] { return ui_->cmbOutColor->currentIndex(); });
  connect(ui_->chkNR, &QCheckBox::toggled, this, [this] { changeNR(); });
  connect(ui_->sldNR, &QSlider::valueChanged, this, [this] { changeNR(); });
  connect(ui_->btnPreviewWB, &QPushButton::clicked, this, [this] { setPreviewRaw(); });
  connect(ui_->btnOK, &QPushButton::clicked, this, [this] { clickOK(); });
  connect(ui_->btnCancel, &QPushButton::clicked, this, [this] { clickCancel(); });
  return w;
}

void RawController::windowDidLoad() {
  QWidget* w = window();
  // The path is read while the window loads: setFilePath has to come before the first call of
  // window().
  w->setWindowTitle(windowTitleForDocumentDisplayName(QFileInfo(filePath_).fileName()));
  // The merge options dialog keeps its corner there; this dialog opens at the same place.
  if (auto corner = storedTopLeft(Preferences::standard().arrayForKey(QStringLiteral("TopLeftPreprocessingWindow"))))
    moveWindowTopLeft(w, *corner);
  wb_->fill();
  ui_->cmbOutColor->clear();
  ui_->cmbOutColor->addItems({QStringLiteral("sRGB"), QStringLiteral("Adobe RGB"), QStringLiteral("ProPhoto RGB")});
  ui_->cmbOutColor->setCurrentIndex(1);
  Preferences& prefs = Preferences::standard();
  RawProcessingChoices c;
  // The colour list must be filled by now, because its count is passed along. With nothing stored,
  // noise reduction comes out on and the colour space at index 1.
  restoreRawProcessingSettings(prefs.dictionaryForKey(kSettingsKey), prefs.exists(kSettingsKey),
                               ui_->cmbOutColor->count(), &c);
  ui_->chkNR->setChecked(c.needNoiseReduction);
  ui_->chkCA->setChecked(c.needCAReduction);
  ui_->chkEnableFusion->setChecked(c.enableFusion);
  ui_->cmbOutColor->setCurrentIndex(c.outputColorSpace);
  ui_->sldNR->setDefaultValue(100);
  // setChecked emits toggled only when the state changes; without this call a box that already
  // matched would leave the slider and its text as the form made them.
  changeNR();
  wb_->getTemperature();
}

void RawController::changeNR() {
  const bool on = ui_->chkNR->isChecked();
  ui_->sldNR->setEnabled(on);
  setTextBlackOrGrey(ui_->txtNR, on);
  ui_->txtNR->setText(QString::asprintf("%d%%", ui_->sldNR->value()));
}

void RawController::setPreviewRaw() {
  ui_->txtLoadRaw->show();
  // repaint() draws at once. openSheet runs before control returns to the event loop, so a label
  // waiting for an ordinary update would be hidden again unseen.
  ui_->txtLoadRaw->repaint();
  wb_->openSheet(filePath_, rawInfoData_);
  ui_->txtLoadRaw->hide();
}

void RawController::clickCancel() {
  close();
  // 0 is the code that loadSingleRawFile takes for a cancelled dialog.
  Prompts::current().stopModal(0);
}

void RawController::clickOK() {
  // A second click must not get through: assigning to worker_ while it is joinable would end the
  // program.
  if (worker_.joinable() || ended_) return;
  // A temperature typed with "Custom" is the one converted with, once checked.
  if (!wb_->takeTypedTemperature()) return;
  RawProcessingChoices c;
  c.needNoiseReduction = ui_->chkNR->isChecked();
  c.needCAReduction = ui_->chkCA->isChecked();
  c.enableFusion = ui_->chkEnableFusion->isChecked();
  c.wb = ui_->cmbWB->currentIndex();
  c.temperature = ui_->txtTemperature->text().toInt();
  c.outputColorSpace = ui_->cmbOutColor->currentIndex();
  Preferences& prefs = Preferences::standard();
  // Stored before the conversion starts, so the choices are kept even when the file turns out not
  // to decode.
  prefs.setDictionary(kSettingsKey, buildRawProcessingSettings(c));
  prefs.synchronize();

  // The job holds its own copy of each choice and the thread captures it by value, so the worker
  // reads no widget and does not depend on this function's locals.
  SingleRawJob job;
  job.path = filePath_;
  job.fusion = c.enableFusion;
  job.caReduction = c.needCAReduction;
  job.noiseReduction = c.needNoiseReduction;
  job.noiseStrength = ui_->sldNR->value();
  job.temperature = wb_->valTemperature();
  job.outputColorSpace = c.outputColorSpace;
  job.nbProc = nbProc_;
  worker_ = std::thread([this, job] { runRawConversion(job); });

  // The dialog becomes a progress display.
  QWidget* w = window();
  // Taken before the resize, so that the small window can be put back at the same top left corner.
  const QRect before = vt::platform::frameOf(w);
  w->setWindowTitle(localized(c.enableFusion ? QStringLiteral("Converting RAW file & enabling Fusion")
                                             : QStringLiteral("Converting RAW file")));
  applyDarkProgressLook(w);
  for (QWidget* control : std::initializer_list<QWidget*>{
           ui_->chkNR, ui_->sldNR, ui_->txtNR, ui_->chkCA, ui_->btnOK, ui_->btnCancel, ui_->chkEnableFusion,
           ui_->lblWB, ui_->cmbWB, ui_->txtTemperature, ui_->lblKelvin, ui_->btnPreviewWB, ui_->lblOutColor,
           ui_->cmbOutColor})
    control->hide();
  ui_->progressBar->show();
  ui_->txtProgress->show();
  w->resize(325, 65);
  // The text takes the bar's width as the bar has it in the small window (the bar is laid out
  // only now: the width it had before is not the one shown).
  if (QLayout* layout = w->layout()) layout->activate();
  ui_->txtProgress->setMinimumWidth(ui_->progressBar->width());
  vt::platform::moveWindowFrame(w, before.topLeft());
}

void RawController::showProgress(const QString& text) {
  QPointer<RawController> self(this);
  vt::platform::performOnMain(
      [self, text] {
        if (self && self->ui_) self->ui_->txtProgress->setText(localized(text));
      },
      false);
}

// Runs on the worker thread. Handing over the result is its last act, and the QPointer turns the
// posted block into nothing if the controller is gone by then.
void RawController::runRawConversion(SingleRawJob job) {
  SingleRawResult result = convertSingleRaw(job, [this](const QString& text) { showProgress(text); });
  QPointer<RawController> self(this);
  vt::platform::performOnMain(
      [self, r = std::move(result)]() mutable {
        if (self) self->endRawConversion(std::move(r));
      },
      false);
}

void RawController::endRawConversion(SingleRawResult result) {
  // The worker posted this call as its last step, so the join waits only for the thread to return.
  if (worker_.joinable()) worker_.join();
  result_ = std::move(result);
  // Set before the modal run is aborted: loadSingleRawFile checks it once runModal returns, and
  // would otherwise take the end for a cancel.
  ended_ = true;
  Prompts::current().abortModal();
}

// ------------------------------------------------------------------ the document's raw reader

int loadSingleRawFile(MyDocument& doc, const QString& path, const QString&) {
  const QString name = QFileInfo(path).fileName();
  // The alert says why; it is the open's only notice.
  auto couldNotLoad = [&](const QString& reason) {
    Prompts::current().alert({localized(QStringLiteral("Error")), localized(QStringLiteral("Could not load file: ")) + name,
                              reason, {localized(QStringLiteral("OK"))}});
    doc.singleRawStatus_ = -1;
    doc.setOpenFailureTold(true);
    return 0;
  };
  RawInfo info{};
  // A file the raw decoder does not know cannot be converted: no dialog for it.
  if (identifyRaw(path, &info) != kRawInfoKnown)
    return couldNotLoad(localized(QStringLiteral("It is not a raw photo that can be read.")));

  auto controller = std::make_unique<RawController>();
  controller->setFilePath(path);
  controller->setRawInfoData(info);
  const int code = Prompts::current().runModal(*controller);
  // Whatever the code, a run that ended without a finished conversion counts as cancelled.
  if (code == 0 || !controller->conversionEnded()) {
    controller->close();
    doc.singleRawStatus_ = -1;
    // The photographer cancelled: the open ends without a message.
    doc.setOpenCancelled(true);
    return 0;
  }
  // A copy, because result() refers to a member of the controller, which is destroyed below.
  SingleRawResult result = controller->result();
  controller->close();
  controller.reset();
  if (doc.hasWinCtrl(QStringLiteral("Progress")) >= 0) doc.removeProgress(1);
  // No bitmap: the open fails, so that no document without image or window remains.
  if (!result.bitmap)
    return couldNotLoad(localized(QStringLiteral("Its raw data could not be decoded: the file is truncated or damaged.")));
  fillDocumentWithRaw(doc, result, info);
  return 1;
}

void installSingleRawLoader() { setSingleRawLoader(loadSingleRawFile); }

}  // namespace vt::app
