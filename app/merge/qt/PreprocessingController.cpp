#include "app/merge/qt/PreprocessingController.h"

#include <QKeyEvent>
#include <QPointer>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/merge/qt/DeghostingController.h"
#include "app/merge/qt/dialog_placement.h"
#include "app/merge/qt/merge_file_kind.h"
#include "app/merge/qt/raw_conversion.h"
#include "app/merge/qt/white_balance_controls.h"
#include "app/merge/file_kinds.h"
#include "app/shell/MiscUtils.h"
#include "app/shell/MyDocument.h"
#include "app/shell/refusal_answer.h"
#include "platform/document.h"
#include "app/shell/ProgressController.h"
#include "app/shell/StringUtils.h"
#include "app/shell/VTSlider.h"
#include "foundation/records.h"
#include "platform/localized.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "platform/screen.h"
#include "ui_PreprocessingOptions.h"

namespace vt::app {

using vt::platform::Preferences;

namespace {

PreprocessingController::DeghostingDialog& deghostingDialog() {
  static PreprocessingController::DeghostingDialog dialog = runDeghostingDialog;
  return dialog;
}

const QString kSettingsKey = QStringLiteral("PreprocessingSettings");

// The relative exposure of a MetadataBuf record.
float relativeExposure(const QByteArray& record) {
  std::int32_t w[60] = {};
  std::memcpy(w, record.constData(), std::min<std::size_t>(sizeof w, static_cast<std::size_t>(record.size())));
  if (w[0] == 0 && w[1] == 0) return std::pow(2.0f, static_cast<float>(w[4]) * 0.001f);
  const float t = w[1] != 0 ? static_cast<float>(w[0]) / static_cast<float>(w[1]) : 0.0f;
  const float n = (w[2] < 1 || w[3] < 1) ? 8.0f : static_cast<float>(w[2]) / static_cast<float>(w[3]);
  const float iso = w[5] < 1 ? 100.0f : static_cast<float>(w[5]);
  return iso * t * 20.64516f / (n * n);
}

}  // namespace

void PreprocessingController::setDeghostingDialog(DeghostingDialog dialog) { deghostingDialog() = std::move(dialog); }

PreprocessingController::PreprocessingController(std::function<int()> automationWaitAction)
    : WindowController(QStringLiteral("PreprocessingOptions")), automationWaitAction_(std::move(automationWaitAction)) {
  nbProc_ = std::clamp(Preferences::standard().intForKey(QStringLiteral("MaxNumberOfCores"), 0), 1, 32);
  // A double-click puts a slider back to its default without its own signals: the texts
  // follow here, so that what is shown is what OK stores.
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      this, QString::fromLatin1(VTSlider::kNotificationName), nullptr,
      [this](const vt::platform::Notification&) { sliderDoubleClicked(); });
}

PreprocessingController::~PreprocessingController() {
  vt::platform::NotificationCenter::defaultCenter().removeObserver(this);
  waitForRun();
}

void PreprocessingController::sliderDoubleClicked() {
  if (!isWindowLoaded()) return;
  txtNR_->setText(QString::asprintf("%d%%", sldNR_->value()));
  txtAlignmentShift_->setText(QString::asprintf("%1.0f%%", static_cast<double>(std::max(1, sldAlignmentShift_->value()))));
}

void PreprocessingController::waitForRun() {
  if (worker_.joinable()) worker_.join();
}

void PreprocessingController::setImageDims(const ImageDims& dims) { dims_ = dims; }

void PreprocessingController::separateSrc(const SourcePathsAndMeta& s) {
  filePaths_.clear();
  deltaT_.clear();
  exifExpoArr_.clear();
  for (int i = 0; i + 1 < s.size(); i += 2) {
    filePaths_ << s[i].toString();
    exifExpoArr_.push_back(s[i + 1].toByteArray());
    deltaT_.push_back(relativeExposure(exifExpoArr_.back()));
  }
}

MyDocument* PreprocessingController::doc() const { return qobject_cast<MyDocument*>(document()); }

QWidget* PreprocessingController::makeWindow() {
  auto* w = new QDialog;
  Ui::PreprocessingOptions ui;
  ui.setupUi(w);
  w->setWindowTitle(windowTitleForDocumentDisplayName({}));
  chkAlign_ = ui.chkAlign;
  chkCrop_ = ui.chkCrop;
  btnAlign1_ = ui.btnAlign1;
  btnAlign2_ = ui.btnAlign2;
  chkPerspective_ = ui.chkPerspective;
  sldAlignmentShift_ = ui.sldAlignmentShift;
  lblAlignmentShift_ = ui.lblAlignmentShift;
  txtAlignmentShift_ = ui.txtAlignmentShift;
  chkGhost_ = ui.chkGhost;
  chkNR_ = ui.chkNR;
  cmbWhoNR_ = ui.cmbWhoNR;
  sldNR_ = ui.sldNR;
  lblNR_ = ui.lblNR;
  txtNR_ = ui.txtNR;
  chkCA_ = ui.chkCA;
  boxRaw_ = ui.boxRaw;
  cmbWB_ = ui.cmbWB;
  txtTemperature_ = ui.txtTemperature;
  cmbOutColor_ = ui.cmbOutColor;
  btnPreviewWB_ = ui.btnPreviewWB;
  txtLoadRaw_ = ui.txtLoadRaw;
  txtLoadRaw_->hide();
  wb_ = new WhiteBalanceControls(w, cmbWB_, txtTemperature_, [this] { return cmbOutColor_->currentIndex(); });
  txtHelp_ = ui.txtHelp;
  btnOK_ = ui.btnOK;
  // The window's own size before windowDidLoad takes the raw box away.
  w->adjustSize();

  connect(chkAlign_, &QCheckBox::toggled, this, [this] { changeAlign(); });
  connect(btnAlign1_, &QRadioButton::toggled, this, [this] { changeAlign(); });
  connect(sldAlignmentShift_, &QSlider::valueChanged, this, [this] { changeAlign(); });
  connect(chkGhost_, &QCheckBox::toggled, this, [this] { adjustButtonTitle(); });
  connect(chkNR_, &QCheckBox::toggled, this, [this] { changeNR(); });
  connect(sldNR_, &QSlider::valueChanged, this, [this] { changeNR(); });
  connect(btnPreviewWB_, &QPushButton::clicked, this, [this] { setPreviewRaw(); });
  connect(btnOK_, &QPushButton::clicked, this, [this] { stuurOK(); });
  return w;
}

void PreprocessingController::windowDidLoad() {
  const bool raw = isRaw_ && dims_[3] == 16;
  if (raw) {
    wb_->fill();
    cmbOutColor_->addItems({QStringLiteral("sRGB"), QStringLiteral("Adobe RGB"), QStringLiteral("ProPhoto RGB")});
    cmbOutColor_->setCurrentIndex(1);
  }
  Preferences& prefs = Preferences::standard();
  if (prefs.exists(kSettingsKey)) {
    PreprocessingChoices c = choices();
    restorePreprocessingSettings(prefs.dictionaryForKey(kSettingsKey), isRaw_ != 0,
                                 {sldAlignmentShift_->minimum(), sldAlignmentShift_->maximum(), cmbWhoNR_->count(),
                                  cmbOutColor_->count()},
                                 &c);
    chkAlign_->setChecked(c.needAlignment);
    (c.alignmentType == 1 ? btnAlign2_ : btnAlign1_)->setChecked(true);
    chkCrop_->setChecked(c.crop);
    chkPerspective_->setChecked(c.perspective);
    sldAlignmentShift_->setValue(c.maxShift);
    chkGhost_->setChecked(c.needGhostRemoval);
    chkCA_->setChecked(c.needCAReduction);
    chkNR_->setChecked(c.needNoiseReduction);
    cmbWhoNR_->setCurrentIndex(c.noiseReductionWho);
    sldNR_->setValue(c.noiseReductionStrength);
    if (raw) cmbOutColor_->setCurrentIndex(c.outputColorSpace);
  }
  changeAlign();
  changeNR();
  if (raw) {
    getTemperature();
  } else {
    // The raw box goes; the window loses the height from the aberration box's bottom edge
    // to the raw box's.
    QWidget* w = window();
    if (w->layout()) w->layout()->activate();
    const int delta = chkCA_->mapTo(w, QPoint(0, chkCA_->height())).y() - boxRaw_->mapTo(w, QPoint(0, boxRaw_->height())).y();
    boxRaw_->hide();
    if (w->layout()) w->layout()->activate();
    w->resize(w->width(), w->height() + delta);
  }
  // The stored top-left corner when it lies within the visible area, else the default.
  QWidget* w = window();
  moveWindowTopLeft(w, preprocessingWindowTopLeft(vt::platform::mainScreenVisibleFrame(),
                                                  QSizeF(vt::platform::frameOf(w).size()),
                                                  prefs.arrayForKey(QStringLiteral("TopLeftPreprocessingWindow"))));
  sldAlignmentShift_->setDefaultValue(12);
  sldNR_->setDefaultValue(100);
  // Resting the pointer on these controls shows their help text.
  arrControls_ = {{chkAlign_, QStringLiteral("AlignImages")},   {chkCrop_, QStringLiteral("AlignCrop")},
                  {btnAlign1_, QStringLiteral("AlignShift")},   {btnAlign2_, QStringLiteral("AlignMatch")},
                  {chkPerspective_, QStringLiteral("AlignPerspective")}, {chkGhost_, QStringLiteral("Deghost")},
                  {chkNR_, QStringLiteral("ReduceNoise")},      {chkCA_, QStringLiteral("RemoveCA")}};
  for (auto& [control, name] : arrControls_) control->installEventFilter(this);
}

bool PreprocessingController::eventFilter(QObject* watched, QEvent* event) {
  // Esc closes the window as its close button does (its place and LastKeyWindow are handled
  // by the closing step), instead of the dialog's own hiding.
  if (isWindowLoaded() && watched == window() && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
    performClose();
    return true;
  }
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    for (auto& [control, name] : arrControls_) {
      if (control != watched) continue;
      if (event->type() == QEvent::Leave) {
        txtHelp_->clear();
        txtHelp_->setMinimumHeight(0);
      } else {
        const QString text = StringUtils().contextualHelpFor(name);
        if (!text.isEmpty()) {
          txtHelp_->setText(text);
          // The whole text in the help box's scroll view, which keeps its own height.
          txtHelp_->setMinimumHeight(txtHelp_->heightForWidth(txtHelp_->width()));
        }
      }
      break;
    }
  }
  return WindowController::eventFilter(watched, event);
}

PreprocessingChoices PreprocessingController::choices() {
  window();
  PreprocessingChoices c;
  c.needAlignment = chkAlign_->isChecked();
  c.alignmentType = btnAlign2_->isChecked() ? 1 : 0;
  c.crop = chkCrop_->isChecked();
  c.perspective = chkPerspective_->isChecked();
  c.maxShift = std::max(1, sldAlignmentShift_->value());
  c.needGhostRemoval = chkGhost_->isChecked();
  c.needCAReduction = chkCA_->isChecked();
  c.needNoiseReduction = chkNR_->isChecked();
  c.noiseReductionWho = cmbWhoNR_->currentIndex();
  c.noiseReductionStrength = sldNR_->value();
  c.wb = cmbWB_->currentIndex();
  c.temperature = txtTemperature_->text().toInt();
  c.outputColorSpace = cmbOutColor_->currentIndex();
  return c;
}

void PreprocessingController::changeAlign() {
  const AlignmentEnabling e = alignmentEnabling(chkAlign_->isChecked(), btnAlign2_->isChecked());
  btnAlign1_->setEnabled(e.method);
  btnAlign2_->setEnabled(e.method);
  chkCrop_->setEnabled(e.crop);
  sldAlignmentShift_->setEnabled(e.shift);
  txtAlignmentShift_->setEnabled(e.shift);
  lblAlignmentShift_->setEnabled(e.shift);
  chkPerspective_->setEnabled(e.perspective);
  if (e.forceCropOn) chkCrop_->setChecked(true);
  setTextBlackOrGrey(txtAlignmentShift_, e.shift);
  setTextBlackOrGrey(lblAlignmentShift_, e.shift);
  txtAlignmentShift_->setText(QString::asprintf("%1.0f%%", static_cast<double>(std::max(1, sldAlignmentShift_->value()))));
  adjustButtonTitle();
}

void PreprocessingController::adjustButtonTitle() {
  // A button takes "&" for a mnemonic mark: doubled, the title shows its ampersand.
  btnOK_->setText(okButtonTitle(chkAlign_->isChecked(), chkGhost_->isChecked()).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

void PreprocessingController::changeNR() {
  const bool on = chkNR_->isChecked();
  sldNR_->setEnabled(on);
  cmbWhoNR_->setEnabled(on);
  setTextBlackOrGrey(txtNR_, on);
  setTextBlackOrGrey(lblNR_, on);
  txtNR_->setText(QString::asprintf("%d%%", sldNR_->value()));
}

void PreprocessingController::getTemperature() {
  window();
  wb_->getTemperature();
}

int PreprocessingController::valTemperature() const { return wb_ ? wb_->valTemperature() : 0; }

void PreprocessingController::setPreviewRaw() {
  QStringList rawForms;
  for (const auto& group : vt::kMergeDialogFileKinds)
    if (group.code > 9)
      for (const char* form : group.forms) rawForms << QString::fromLatin1(form);
  vt::platform::OpenPanelRequest request;
  request.title = vt::platform::localized(QStringLiteral("Load RAW file for preview of White Balance setting"));
  request.prompt = vt::platform::localized(QStringLiteral("Load"));
  request.fileTypes = rawForms;
  if (!filePaths_.isEmpty()) request.directory = QFileInfo(filePaths_.first()).absolutePath();
  const std::optional<QStringList> chosen = vt::platform::Prompts::current().openPanel(request);
  if (!chosen || chosen->isEmpty()) return;
  RawInfo info{};
  // A file that is not raw, or has no size, opens nothing.
  if (identifyRaw(chosen->first(), &info) != kRawInfoKnown || info[kRawInfoWidth] < 1 || info[kRawInfoHeight] < 1)
    return;
  txtLoadRaw_->show();
  txtLoadRaw_->repaint();
  wb_->openSheet(chosen->first(), info);
  txtLoadRaw_->hide();
}

void PreprocessingController::storeTopLeft() {
  Preferences::standard().setArray(QStringLiteral("TopLeftPreprocessingWindow"), windowTopLeftArray(window()));
}

void PreprocessingController::stuurOK() {
  const PreprocessingChoices c = choices();
  // A temperature typed with Custom is the one the conversion uses, once checked.
  if (isRaw_ && c.wb == kWhiteBalanceCustom && !wb_->takeTypedTemperature()) return;
  Preferences& prefs = Preferences::standard();
  prefs.setDictionary(kSettingsKey, buildPreprocessingSettings(choices(), isRaw_ != 0));
  // The window's place is stored now and written with the run's own write of the preferences,
  // once its thread has started (a write waits for the disk); the file is complete when OK
  // returns, also when no run starts.
  storeTopLeft();
  computeRadiance();
  prefs.synchronize();
}

bool PreprocessingController::windowShouldClose() {
  Preferences& prefs = Preferences::standard();
  if (prefs.stringForKey(QStringLiteral("LastKeyWindow"), {}) == windowNibName())
    prefs.remove(QStringLiteral("LastKeyWindow"));
  storeTopLeft();
  prefs.synchronize();
  // Closed before its run: the untitled document made for the merge stays empty and hidden;
  // it goes with the dialog.
  if (!run_) {
    QPointer<MyDocument> d(doc());
    if (d && !d->hasImageData()) QMetaObject::invokeMethod(d, [d] { if (d) d->close(); }, Qt::QueuedConnection);
  }
  return true;
}

void PreprocessingController::openProgress() {
  MyDocument* d = doc();
  if (!d) return;
  auto* progress = new ProgressController;
  d->addWindowController(progress);
  progress->window()->setWindowTitle(QStringLiteral("HDR Merge - ") + QFileInfo(d->fileName()).fileName());
  progress->showWindow();
  progress->observeRun(run_.get());
}

void PreprocessingController::computeRadiance() {
  if (worker_.joinable()) return;  // one run per controller
  clientAnswer_.reset();
  MergeRunOptions options;
  options.choices = choices();  // the values shown now, read on this thread
  options.nbProc = nbProc_;
  options.orientation = doc() ? doc()->orientation() : 0;
  options.trc = trc_;
  options.isRaw = isRaw_;
  options.valTemperature = valTemperature();
  // The raw conversion is under way: the white-balance pop-up's tool tip goes.
  if (isRaw_ && cmbWB_) cmbWB_->setToolTip(QString());
  options.filePaths = filePaths_;
  for (const QString& path : filePaths_) options.fileTypes.push_back(mergeFileType(path));
  options.deltaT = deltaT_;
  options.exifExpoArr = exifExpoArr_;
  run_ = std::make_unique<MergeRun>(std::move(options), dims_[0], dims_[1], dims_[2], dims_[3], this);
  openProgress();
  if (isWindowLoaded()) window()->hide();
  Preferences& prefs = Preferences::standard();
  if (prefs.stringForKey(QStringLiteral("LastKeyWindow"), {}) == windowNibName())
    prefs.remove(QStringLiteral("LastKeyWindow"));
  prefs.setArray(QStringLiteral("TopLeftPreprocessingWindow"), windowTopLeftArray(window()));
  // The run starts before the preferences are written to disk: the write waits for two disk
  // flushes, and the run needs nothing from it (its file types were found above).
  if (run_->options().choices.needGhostRemoval) worker_ = std::thread([this] { runLoadAndAlign(); });
  else worker_ = std::thread([this] { runLoadAlignAndMerge(); });
  prefs.synchronize();
}

// ------------------------------------------------------------------ the background runs

int PreprocessingController::loadReduceAndAlign() {
  MergeRun& r = *run_;
  const int loaded = r.loadImagesBufData();
  if (loaded < 0) {
    log("RadCtrl loadImagesBufData failed with error code: " + std::to_string(loaded));
    QPointer<PreprocessingController> self(this);
    vt::platform::performOnMain([self] { if (self) self->abandon(); }, false);
    return loaded;
  }
  // The exposures are upright now.
  if (loaded == 1 || loaded == 2) r.flip = 0;
  if (r.options().choices.needNoiseReduction) r.doNR();
  if (r.options().choices.needAlignment) r.doAlign();
  return loaded;
}

void PreprocessingController::runLoadAlignAndMerge() {
  const int loaded = loadReduceAndAlign();
  if (loaded < 0) return;
  run_->merge();
  run_->postMergeSteps();
  run_->prepareSourceCopies();
  QPointer<PreprocessingController> self(this);
  vt::platform::performOnMain([self, loaded] {
    if (!self) return;
    if ((loaded == 2 || self->run_->mergedStoodUp) && self->doc()) self->doc()->setOrientation(1);
    self->endMerge();
  }, false);
}

void PreprocessingController::runLoadAndAlign() {
  const int loaded = loadReduceAndAlign();
  if (loaded < 0) return;
  QPointer<PreprocessingController> self(this);
  vt::platform::performOnMain([self, loaded] {
    if (!self) return;
    if (loaded == 2 && self->doc()) self->doc()->setOrientation(1);
    self->endLoadAndAlign();
  }, false);
}

void PreprocessingController::endLoadAndAlign() {
  waitForRun();
  if (MyDocument* d = doc()) d->removeProgress(1);
  DeghostingAnswer answer;
  if (deghostingDialog()) answer = deghostingDialog()(*run_);
  if (answer.code != 1) {
    abandon();
    return;
  }
  openProgress();
  if (isWindowLoaded()) window()->hide();
  worker_ = std::thread([this, a = std::move(answer)]() mutable { runMergeAfterGhostingSelection(std::move(a)); });
}

std::array<std::int32_t, 2> ghostParamsFor(const DeghostingAnswer& answer) {
  if (answer.deghostingMethod == 1)
    return answer.strength > 0 ? std::array<std::int32_t, 2>{2, deghostingDetectionLevel(answer.strength)}
                               : std::array<std::int32_t, 2>{0, 0};
  return {answer.ghostedMasks.empty() ? 0 : 1, 0};
}

void PreprocessingController::runMergeAfterGhostingSelection(DeghostingAnswer answer) {
  MergeRun& r = *run_;
  const int indexBase = answer.deghostingMethod == 1 ? answer.indexBasePhoto : -1;
  if (answer.deghostingMethod != 1) post("progressReportUpdated", &r, "Extracting ghosting information...", -1.0f);
  MergeToHDR front(this);
  r.prepareFront(front);
  std::array<std::int32_t, 2> ghost = ghostParamsFor(answer);
  if (ghost[0] == 1) {
    front.setGhostedMasks(std::move(answer.ghostedMasks));
    front.setPhotoAssignedGhostedRects(std::move(answer.photoAssignedGhostedRects));
  }
  if (ghost[0] == 2) front.setIndexBasePhoto(indexBase);
  r.merge(ghost.data(), &front);
  r.postMergeSteps();
  r.prepareSourceCopies();
  QPointer<PreprocessingController> self(this);
  vt::platform::performOnMain([self] {
    if (!self) return;
    if (self->run_->mergedStoodUp && self->doc()) self->doc()->setOrientation(1);
    self->endMerge();
  }, false);
}

// ------------------------------------------------------------------ the end of a run

void PreprocessingController::answerWaitingClient() {
  // Posted as this window's own: the request whose document it belongs to takes the answer,
  // not whichever other request happens to be carried out at the moment.
  if (clientWaits()) clientAnswer_.notSaved();
}

bool PreprocessingController::clientWaits() const {
  return !clientAnswer_.answered() && automationWaitAction_ && automationWaitAction_() > 0;
}

void PreprocessingController::abandon() {
  waitForRun();
  answerWaitingClient();
  MyDocument* d = doc();
  if (!d) return;
  d->removeProgress(1);
  // The placeholder holds no image: nothing in it can be shown or saved.
  if (!d->hasImageData()) QMetaObject::invokeMethod(d, [d] { d->close(); }, Qt::QueuedConnection);
}

void PreprocessingController::endMerge() {
  waitForRun();
  MergeRun& r = *run_;
  MyDocument* d = doc();
  if (!r.radianceMap || !d) {
    abandon();
    return;
  }
  d->setW(r.iMax);
  d->setH(r.jMax);
  d->setSpp(r.spp);
  d->setPixMin(r.imMin);
  d->setPixMax(r.imMax);
  d->setPixMoy(r.imMoy);
  d->setHisto32(r.histo32);
  if (r.dynamicRange) d->setEstimatedDynamicRange(*r.dynamicRange);
  d->setGhostingMaskInfo(r.ghostingMaskInfo);
  if (isRaw_ && !r.profileData.empty()) {
    d->setProfileData(std::make_shared<DataBlock>(DataBlock::copy_of(r.profileData.data(), r.profileData.size())));
    d->setIccLength(static_cast<int>(r.profileData.size()));
  }
  d->setImageDataHDR(r.radianceMap);

  sourceImagesInfo_ = r.sourceImagesInfo();
  d->setImagesCount(r.kMax);
  d->setBpsSourcePhotos(r.bps);
  d->setSourceFilePaths(filePaths_);
  d->setFlipOrig(r.flip);
  d->setDeltaT(std::make_shared<DataBlock>(DataBlock::copy_of(deltaT_.data(), deltaT_.size() * sizeof(float))));
  std::vector<std::int32_t> order(static_cast<std::size_t>(r.kMax));
  if (static_cast<int>(deltaT_.size()) >= r.kMax) fClassementCroissant(r.kMax, deltaT_.data(), order.data());
  d->setOrderedPhotosArr(std::make_shared<DataBlock>(DataBlock::copy_of(order.data(), order.size() * sizeof(std::int32_t))));

  // The reduced copies and the dump (with the raw tone curve for raw sources; the merge used
  // the images as converted) were made on the merge thread.
  if (r.lowResSourceImages) d->setLowResSourceImages(r.lowResSourceImages);
  if (std::optional<QString> dump = r.takeSourceDumpPath()) {
    d->setSourceImagesDumpPath(*dump);
  } else if (r.sourceDumpFailed) {
    notes_ << QStringLiteral("The source images could not be written to a temporary file: full-size fusion of this "
                             "image is not available.");
  }
  const bool ca = r.options().choices.needCAReduction;
  if (ca) {
    r.stack = LoadedStack();
    MergeToHDR front(this);
    const std::int32_t dims[13] = {r.iMax, r.jMax, r.spp, r.bps};
    front.setImageDims(dims);
    front.reduceCAorNoise({r.radianceMap->data(), r.radianceMap->size()}, false, 1, 0);
  }
  d->setPostProcessingFusedResult(ca ? 1 : 0);
  d->removeProgress(1);
  for (auto* other : vt::platform::DocumentController::shared().documents())
    if (auto* m = qobject_cast<MyDocument*>(other)) {
      const int viewer = m->hasHDRViewer();
      if (viewer >= 0) m->removeHDRViewer(viewer);
    }
  if (!d->vtController()) log("vtController1 is nil");
  // The options have done their work: the window closes and leaves the document's windows
  // for good (the document still owns the controller), so no later showWindows brings it
  // back and its button cannot start the merge again.
  close();
  d->removeWindowController(this);
  setParent(d);
  // The merged image exists only in memory: it counts as an unsaved change until saved.
  d->updateChangeCount(0);
  d->showWindows();
  if (!r.alignmentNote.isEmpty()) notes_ << r.alignmentNote;
  for (const QString& note : notes_)
    vt::platform::Prompts::current().alert({QStringLiteral("Note"), note, {}, {QStringLiteral("OK")}});
  notes_.clear();

  const QVariantMap load = Preferences::standard().dictionaryForKey(QStringLiteral("LoadSettings"));
  if (load.contains(QStringLiteral("ShowHDR")) && load.value(QStringLiteral("ShowHDR")).toInt() == 0) {
    if (d->vtController()) d->procToneMapping();
    else log("winCtrl is nil :(");
  }
}

// ------------------------------------------------------------------ MergeRunHost

void PreprocessingController::alert(const std::string& title, const std::string& message, const std::string& button) {
  vt::platform::performOnMain(
      [&] {
        // Every error the run reports ends it: a waiting client learns at once that no picture
        // comes, not only once the photographer has closed the alert.
        RefusalAnswersClient refusal(clientAnswer_, title == "Error" && clientWaits());
        vt::platform::Prompts::current().alert(
            {QString::fromStdString(title), QString::fromStdString(message), {}, {QString::fromStdString(button)}});
      },
      true);
}

void PreprocessingController::post(const std::string& name, const void* object, const std::string& text, float status) {
  // The engine's callbacks (alignment, merge, ghost detection) post without a sender: their
  // reports belong to this controller's run, whose progress window shows only that sender's.
  if (!object) object = run_.get();
  const QString n = QString::fromStdString(name);
  const QVariantMap info{{QStringLiteral("progressText"), QString::fromStdString(text)},
                         {QStringLiteral("progressStatus"), static_cast<double>(status)}};
  vt::platform::performOnMain([n, object, info] { vt::platform::NotificationCenter::defaultCenter().post(n, object, info); },
                              false);
}

void PreprocessingController::log(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace vt::app
