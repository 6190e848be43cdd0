/*
 * Drives the single-photo batch window from loading to the end of a run. Loading fills the menus,
 * restores stored choices and only then connects the signals, so restoring does not set off the
 * handlers. After that, changes to the option controls rewrite a mutex-guarded copy that the run
 * reads through a callback instead of touching widgets. OK checks the suffix, freezes the rest of
 * the window into a job and hands a Run to the host. When the host reports the end, settings the
 * run changed are merged back into the window's own.
 */
#include "app/batch/qt/ConvertController.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>

#include <algorithm>

#include "app/batch/batch_naming.h"
#include "app/batch/qt/full_names.h"
#include "app/shell/VTSlider.h"
#include "app/shell/stepper.h"
#include "app/shell/preset_lists.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "platform/localized.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "ui_BatchConvert.h"

namespace vt::app::batch {

using vt::platform::localized;
using vt::platform::Preferences;
using vt::platform::Prompts;

namespace {

constexpr char kSettingsKey[] = "BatchSingleSettings";
constexpr char kFoldersKey[] = "BatchSingleDefaultFolders";

// An empty string in the list becomes a separator. Separators count as entries, so indexes into a
// menu filled this way include them.
void fill(QComboBox* box, const QStringList& items) {
  box->clear();
  for (const QString& i : items) {
    if (i.isEmpty()) box->insertSeparator(box->count());
    else box->addItem(i);
  }
}

// Clearing the style sheet returns the widget to its normal colour; grey marks a label whose
// control is disabled.
void setTextColour(QWidget* w, bool black) {
  w->setStyleSheet(black ? QString() : QStringLiteral("color: rgb(170, 170, 170);"));
}

// An index outside the menu, including -1 for no selection, leaves the current choice alone. A
// stored 5 against a menu of three entries therefore keeps the default.
void selectIndex(QComboBox* box, int index) {
  if (index >= 0 && index < box->count()) box->setCurrentIndex(index);
}

}  // namespace

// The single-photo run as the window's run host drives it.
class ConvertController::Run : public HostedRun {
 public:
  Run(ConvertJob job, ConvertMethodSettings settings, PresetList presets, int nbProc, ConvertRunHost host)
      : run_(std::move(job), settings, std::move(presets), nbProc, std::move(host)) {
    // The callback captures nothing and goes through a static function, so the report holds no
    // pointer to this window.
    run_.report().onUpdate = [] { BatchRunHost::postReportUpdated(); };
  }
  int run() override { return run_.run(); }
  void requestStop() override { run_.requestStop(); }
  QString report() const override { return run_.report().text(); }
  QString resPath() const override { return run_.resPath(); }
  // The run works on its own copy of the settings; runEnded reads this to find what it changed.
  const ConvertMethodSettings& settings() const { return run_.settings(); }

 private:
  ConvertRun run_;
};

ConvertController::ConvertController(QObject* parent) : WindowController(QStringLiteral("BatchConvert"), parent) {
  // A missing preference reads as 0 and becomes 1, while 64 becomes 32, so the run gets between 1
  // and 32 processors.
  nbProc_ = std::clamp(Preferences::standard().intForKey(QStringLiteral("MaxNumberOfCores"), 0), 1, 32);
}

ConvertController::~ConvertController() {
  // The slider observer uses the widgets, so it is removed before any member is destroyed.
  vt::platform::NotificationCenter::defaultCenter().removeObserver(this);
  host_.reset();  // waits for a run before the window's state goes
}

// The controller has no parent, so its life is tied to the window: closing deletes the window, and
// destroyed then schedules the controller's deletion. deleteLater is used because that signal is
// sent from inside the window's destructor, which must finish first.
ConvertController* ConvertController::batchConvert() {
  auto* c = new ConvertController();
  c->window()->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(c->window(), &QObject::destroyed, c, [c] { c->deleteLater(); });
  c->showWindow();
  return c;
}

// Returns a copy, so the caller can use it without holding the lock.
ConvertOptions ConvertController::options() const {
  std::lock_guard<std::mutex> l(options_->lock);
  return options_->options;
}

QWidget* ConvertController::makeWindow() {
  auto* w = new QWidget();
  ui_ = std::make_unique<Ui::BatchConvert>();
  ui_->setupUi(w);
  keepButtonPlaces({ui_->btnOK, ui_->btnCancel, ui_->btnStop});
  showFullNamesIn(w);
  return w;
}

void ConvertController::windowDidLoad() {
  auto& prefs = Preferences::standard();
  // The source folder: the last run's, else a folder that exists (pictures, else home). With
  // none, OK waits for a chosen source.
  const QVariantList folders = prefs.arrayForKey(QString::fromLatin1(kFoldersKey));
  // The stored array holds source and then destination, as the run's saveSettings writes it. Only
  // the source is taken back; the destination starts empty.
  sourcePath_ = !folders.isEmpty() ? folders.first().toString() : firstStartSourceFolder();
  ui_->btnOK->setEnabled(!sourcePath_.isEmpty());
  ui_->txtSourcePath->setEnabled(false);
  ui_->txtSourcePath->setText(sourcePath_);
  ui_->txtDestPath->setEnabled(false);
  ui_->txtDestPath->clear();
  showFileList();
  // The run's controls.
  ui_->avancementIndicator->hide();
  ui_->btnStop->setEnabled(false);
  ui_->btnStop->setFlat(true);
  // The presets and the pop-ups.
  settings_ = ConvertMethodSettings{};
  // The menus are filled before the stored settings are read, because those hold menu indexes that
  // are checked against the entry counts.
  presetDicoArr_ = generateConvertPresetList();
  fillPresetPopUp(presetDicoArr_, true);
  fill(ui_->cmbCustomSettings, {localized(QStringLiteral("Ruridez Uvozozor")), localized(QStringLiteral("Zevadizu Zuruvavuz")),
                                localized(QStringLiteral("Vada Vororizara"))});
  fill(ui_->cmbSaveLDR, {QStringLiteral("TIFF 16-bit"), QStringLiteral("TIFF 8-bit"), QStringLiteral("JPEG")});
  // Index 2 is JPEG, the same index changeSaveLDR tests before enabling the quality controls.
  ui_->cmbSaveLDR->setCurrentIndex(2);
  QStringList wb;
  // The position in this list is what gets stored and passed on as wbIndex: As Shot is 0 and
  // Custom is 7. Reordering the names would change the meaning of settings already stored.
  for (const char* t : {"As Shot", "Auto", "Daylight", "Cloudy", "Shade", "Tungsten", "Fluorescent", "Custom"})
    wb << localized(QString::fromLatin1(t));
  fill(ui_->cmbWB, wb);
  fill(ui_->cmbOutColor, {QStringLiteral("sRGB"), QStringLiteral("Adobe RGB"), QStringLiteral("ProPhoto RGB")});
  ui_->cmbOutColor->setCurrentIndex(1);
  fill(ui_->cmbFilterPresetsByCategory, vt::app::categoriesInPresetList(presetDicoArr_));
  ui_->chkNR->setChecked(true);
  // The stored settings; the category filter does not refill the preset pop-up.
  if (prefs.stringForKey(QStringLiteral("BatchStickySettings"), QString()) != QLatin1String("NO") &&
      prefs.exists(QString::fromLatin1(kSettingsKey))) {
    // Starts from the widgets' present values, so whatever the restore leaves untouched keeps the
    // defaults set above.
    ConvertWindowState state = windowState();
    ConvertMenuCounts counts;
    counts.presets = ui_->cmbPreset->count();
    counts.categories = ui_->cmbFilterPresetsByCategory->count();
    counts.customSettings = ui_->cmbCustomSettings->count();
    counts.saveFormats = ui_->cmbSaveLDR->count();
    counts.outColors = ui_->cmbOutColor->count();
    restoreBatchSingleSettings(prefs.dictionaryForKey(QString::fromLatin1(kSettingsKey)), counts, state, settings_);
    applyWindowState(state);
  }
  // The signals are connected further down, so the restored values have triggered nothing yet. The
  // texts and enabled states that depend on them are brought into line by hand here.
  ui_->txtQuality->setText(QString::number(ui_->stpQuality->value()));
  changeNR();
  changeSaveLDR();
  changeProcessType();
  ui_->sldNR->setDefaultValue(100);

  // Every option control keeps the run's copy of the options up to date.
  connect(ui_->chkNR, &QCheckBox::toggled, this, [this] {
    // The enabled state follows the tick first, then the run's copy is refreshed; a run in
    // progress picks the change up at its next file.
    changeNR();
    updateOptions();
  });
  connect(ui_->sldNR, &QSlider::valueChanged, this, [this](int v) {
    ui_->txtNR->setText(QString::asprintf("%d%%", v));
    updateOptions();
  });
  // A double-click puts the strength back to its default without the slider's signals.
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      this, QString::fromLatin1(vt::app::VTSlider::kNotificationName), ui_->sldNR,
      vt::platform::deliverOnMainThread(this, [this](const vt::platform::Notification&) {
        if (!isWindowLoaded()) return;
        ui_->txtNR->setText(QString::asprintf("%d%%", ui_->sldNR->value()));
        updateOptions();
      }));
  connect(ui_->chkCA, &QCheckBox::toggled, this, [this] { updateOptions(); });
  connect(ui_->cmbWB, &QComboBox::currentIndexChanged, this, [this] { updateOptions(); });
  connect(ui_->cmbOutColor, &QComboBox::currentIndexChanged, this, [this] { updateOptions(); });
  connect(ui_->cmbSaveLDR, &QComboBox::currentIndexChanged, this, [this] {
    changeSaveLDR();
    updateOptions();
  });
  showAsStepper(ui_->stpQuality);
  connect(ui_->stpQuality, &QSpinBox::valueChanged, this, [this](int v) {
    ui_->txtQuality->setText(QString::number(v));
    updateOptions();
  });
  connect(ui_->txtSuffix, &QLineEdit::textChanged, this, [this] { updateOptions(); });
  // Gives the shared copy its first real contents. Without this call it would hold
  // default-constructed options until the user changed a control.
  updateOptions();

  connect(ui_->btnChooseSource, &QPushButton::clicked, this, &ConvertController::chooseSource);
  // Both destination buttons share one handler, which asks matrixTag which of them is checked.
  connect(ui_->mtrSelectDestRow0, &QRadioButton::clicked, this, &ConvertController::chooseDest);
  connect(ui_->mtrSelectDestRow1, &QRadioButton::clicked, this, &ConvertController::chooseDest);
  connect(ui_->btnChooseDest, &QPushButton::clicked, this, &ConvertController::chooseCustomizedDest);
  connect(ui_->optProcessPreset, &QRadioButton::clicked, this, &ConvertController::setProcessPreset);
  connect(ui_->optProcessCustomSettings, &QRadioButton::clicked, this, &ConvertController::setProcessCustomSettings);
  // activated comes only from the user's own choice, so setting this index from code leaves the
  // preset menu as it is. currentIndexChanged would refill it.
  connect(ui_->cmbFilterPresetsByCategory, &QComboBox::activated, this, &ConvertController::setFilterPresetsByCategory);
  connect(ui_->btnSetCustomSettings, &QPushButton::clicked, this, &ConvertController::clickSetCustomSettings);

  // The run.
  host_ = std::make_unique<BatchRunHost>(window(), ui_->tvwReport, QStringLiteral("Batch Single Photo VTP 2.3"));
  connect(host_.get(), &BatchRunHost::runStarted, this, [this] { showRunState(true); });
  connect(host_.get(), &BatchRunHost::runEnded, this, [this] { runEnded(); });
  connect(ui_->btnOK, &QPushButton::clicked, this, &ConvertController::stuurOK);
  connect(ui_->btnCancel, &QPushButton::clicked, this, &ConvertController::kiesCancel);
  connect(ui_->btnStop, &QPushButton::clicked, this, &ConvertController::stopBatch);
}

// Blocks until a running batch has stopped, so the run does not outlive the window it reports to.
void ConvertController::windowWillClose() {
  if (host_) host_->stopAndWait();
}

// Reads the widgets into plain values for storing. A processType of 1 means custom settings and 0
// means a preset.
ConvertWindowState ConvertController::windowState() const {
  ConvertWindowState s;
  s.processType = ui_->optProcessCustomSettings->isChecked() ? 1 : 0;
  s.lastSelectedPreset = ui_->cmbPreset->currentIndex();
  s.presetCategoryFilter = ui_->cmbFilterPresetsByCategory->currentIndex();
  s.customSettingsMethod = ui_->cmbCustomSettings->currentIndex();
  s.saveFormat = ui_->cmbSaveLDR->currentIndex();
  s.quality = ui_->stpQuality->value();
  s.nr = ui_->chkNR->isChecked();
  s.ca = ui_->chkCA->isChecked();
  s.wbIndex = ui_->cmbWB->currentIndex();
  s.outColorIndex = ui_->cmbOutColor->currentIndex();
  s.saveCustomSettingsXMP = ui_->chkSaveCustomSettings->isChecked();
  return s;
}

// The inverse of windowState, except that menu indexes out of range are dropped by selectIndex
// instead of clearing the menu.
void ConvertController::applyWindowState(const ConvertWindowState& s) {
  ui_->optProcessPreset->setChecked(s.processType == 0);
  ui_->optProcessCustomSettings->setChecked(s.processType == 1);
  selectIndex(ui_->cmbPreset, s.lastSelectedPreset);
  selectIndex(ui_->cmbFilterPresetsByCategory, s.presetCategoryFilter);
  selectIndex(ui_->cmbCustomSettings, s.customSettingsMethod);
  selectIndex(ui_->cmbSaveLDR, s.saveFormat);
  ui_->stpQuality->setValue(s.quality);
  ui_->chkNR->setChecked(s.nr);
  ui_->chkCA->setChecked(s.ca);
  selectIndex(ui_->cmbWB, s.wbIndex);
  selectIndex(ui_->cmbOutColor, s.outColorIndex);
  ui_->chkSaveCustomSettings->setChecked(s.saveCustomSettingsXMP);
}

// The set is built before the lock is taken, so widgets are read without holding it and the run
// sees either the complete old options or the complete new ones.
void ConvertController::updateOptions() {
  ConvertOptions o;
  o.nr = ui_->chkNR->isChecked();
  o.nrStrength = ui_->sldNR->value();
  o.ca = ui_->chkCA->isChecked();
  o.wbIndex = ui_->cmbWB->currentIndex();
  o.outColorIndex = ui_->cmbOutColor->currentIndex();
  o.saveFormat = ui_->cmbSaveLDR->currentIndex();
  o.quality = ui_->stpQuality->value();
  o.suffix = ui_->txtSuffix->text();
  std::lock_guard<std::mutex> l(options_->lock);
  options_->options = o;
}

// Row r of the table is entry r of fileList_, and the job relies on this when it passes row
// numbers beside the list. The table takes ownership of the items and deletes those it replaces.
void ConvertController::showFileList() {
  ui_->tblFileList->clearSelection();
  fileList_ = convertFileList(sourcePath_);
  QTableWidget* t = ui_->tblFileList;
  t->setRowCount(static_cast<int>(fileList_.size()));
  for (int r = 0; r < fileList_.size(); ++r) t->setItem(r, 0, new QTableWidgetItem(fileList_.at(r)));
}

// The full list uses presetMenuItems, whose empty entries become separators. A filtered list shows
// the bare preset names.
void ConvertController::fillPresetPopUp(const PresetList& list, bool separator) {
  QStringList items;
  if (separator) {
    items = presetMenuItems(list);
  } else {
    for (const PresetRecord& e : list) items << e.value(QString::fromLatin1(kPresetNameKey)).toString();
  }
  fill(ui_->cmbPreset, items);
}

// Filters the complete list each time, so a second category replaces the first instead of
// narrowing it further.
void ConvertController::setFilterPresetsByCategory() {
  fillPresetPopUp(filteredConvertPresetList(presetDicoArr_, ui_->cmbFilterPresetsByCategory->currentText()), false);
  if (ui_->cmbPreset->count() > 0) ui_->cmbPreset->setCurrentIndex(0);
}

// Also called while loading, when no slider signal has been handled, so it writes the percentage
// text as well as the enabled state.
void ConvertController::changeNR() {
  const bool on = ui_->chkNR->isChecked();
  ui_->sldNR->setEnabled(on);
  setTextColour(ui_->txtNR, on);
  ui_->txtNR->setText(QString::asprintf("%d%%", ui_->sldNR->value()));
}

void ConvertController::changeSaveLDR() {
  const bool jpeg = ui_->cmbSaveLDR->currentIndex() == 2;
  ui_->stpQuality->setEnabled(jpeg);
  ui_->txtQuality->setEnabled(jpeg);
  setTextColour(ui_->lblQuality, jpeg);
  setTextColour(ui_->txtQuality, jpeg);
}

// Sets both buttons explicitly because changeProcessType reads each one separately to decide which
// group to enable.
void ConvertController::setProcessPreset() {
  ui_->optProcessPreset->setChecked(true);
  ui_->optProcessCustomSettings->setChecked(false);
  changeProcessType();
}

void ConvertController::setProcessCustomSettings() {
  ui_->optProcessCustomSettings->setChecked(true);
  ui_->optProcessPreset->setChecked(false);
  changeProcessType();
}

void ConvertController::changeProcessType() {
  const bool preset = ui_->optProcessPreset->isChecked();
  const bool custom = ui_->optProcessCustomSettings->isChecked();
  ui_->cmbPreset->setEnabled(preset);
  ui_->cmbFilterPresetsByCategory->setEnabled(preset);
  ui_->cmbCustomSettings->setEnabled(custom);
  ui_->btnSetCustomSettings->setEnabled(custom);
  ui_->chkSaveCustomSettings->setEnabled(custom);
  // Saving custom settings applies only to custom processing, so the tick is removed here and the
  // job cannot carry it with a preset. Going back to custom settings does not restore it.
  if (preset) ui_->chkSaveCustomSettings->setChecked(false);
}

// Only the first button is examined; when it is not checked, the answer is the chosen folder.
int ConvertController::matrixTag() const { return ui_->mtrSelectDestRow0->isChecked() ? 0 : 1; }

// The selection model promises no order, so the rows are sorted: clicking row 4 and then row 1
// gives 1, 4.
QList<int> ConvertController::selectedRows() const {
  QList<int> rows;
  for (const QModelIndex& i : ui_->tblFileList->selectionModel()->selectedRows()) rows << i.row();
  std::sort(rows.begin(), rows.end());
  return rows;
}

void ConvertController::chooseSource() {
  const std::optional<QString> folder = chooseFolder("Select folder containing source images");
  // A cancelled panel leaves the previous folder, its file list and the OK button as they were.
  if (!folder) return;
  sourcePath_ = *folder;
  ui_->btnOK->setEnabled(true);
  ui_->txtSourcePath->setEnabled(true);
  ui_->txtSourcePath->setText(sourcePath_);
  showFileList();
}

// destPath_ is kept while the source folder is in use, so switching back shows the folder chosen
// earlier.
void ConvertController::chooseDest() {
  const bool chosenFolder = matrixTag() != 0;
  ui_->btnChooseDest->setEnabled(chosenFolder);
  ui_->txtDestPath->setEnabled(chosenFolder);
  // The field shows the folder the run will write into.
  ui_->txtDestPath->setText(chosenFolder ? destPath_ : sourcePath_);
}

void ConvertController::chooseCustomizedDest() {
  const std::optional<QString> folder = chooseFolder("Select destination folder for batch results");
  if (!folder) return;
  destPath_ = *folder;
  ui_->txtDestPath->setEnabled(true);
  ui_->txtDestPath->setText(destPath_);
}

// Cancelling and an empty answer both give nullopt, so callers have one case to check. The panel
// starts in the source folder even when a destination is being chosen.
std::optional<QString> ConvertController::chooseFolder(const char* title) const {
  vt::platform::OpenPanelRequest r;
  r.title = localized(QString::fromLatin1(title));
  r.prompt = localized(QStringLiteral("Select"));
  r.directory = sourcePath_;
  r.canChooseFiles = false;
  r.canChooseDirectories = true;
  const std::optional<QStringList> chosen = Prompts::current().openPanel(r);
  if (!chosen || chosen->isEmpty()) return std::nullopt;
  return chosen->first();
}

void ConvertController::clickSetCustomSettings() {
  const int method = customSettingsMethod(ui_->cmbCustomSettings->currentIndex());
  // Settings are held for methods 1 to 3 only, so an index that maps to anything else opens no
  // editor.
  if (method < 1 || method > 3) return;
  // The editor works on this record and not on settings_, which changes only in
  // adjustmentPanelDidEnd.
  vt::app::tonemap::CustomSettings record{method, settings_.data(method)};
  const int code = vt::app::tonemap::SettingsPanelController::runBatchEditor(record, window());
  adjustmentPanelDidEnd(code, record);
}

void ConvertController::adjustmentPanelDidEnd(int returnCode, const vt::app::tonemap::CustomSettings& record) {
  // On OK the record holds the editor's method and settings; on Cancel the method it opened with.
  const int method = record.presetMethod;
  if (method < 1 || method > 19) return;
  // The method is taken over whatever the return code; the settings follow only when the code is 1
  // and the record carries some.
  settings_.curMethod = method;
  if (returnCode == 1 && record.presetParam) settings_.setFromData(method, *record.presetParam);
}

// Stores the window's choices and method settings but not the folders, which are written by the
// callback given to the run.
void ConvertController::saveBatchSettings() {
  auto& prefs = Preferences::standard();
  prefs.setDictionary(QString::fromLatin1(kSettingsKey), encodeBatchSingleSettings(windowState(), settings_));
  prefs.synchronize();
}

// Checks come first and may leave the window unchanged; after them the job and the callbacks are
// built, and ownership of the run passes to the host.
void ConvertController::stuurOK() {
  // Only one run at a time: run_ and runStartSettings_ describe a single run and would be
  // overwritten by a second.
  if (!host_ || host_->isRunning()) return;
  const QString suffix = ui_->txtSuffix->text();
  if (const auto refusal = suffixRefusal(suffix)) {
    vt::platform::AlertRequest r;
    r.title = localized(QStringLiteral("Error"));
    r.message = *refusal;
    r.buttons << QStringLiteral("OK");
    Prompts::current().alert(r);
    return;
  }
  if (suffix.size() > kMaxSuffixLength) {
    vt::platform::AlertRequest r;
    r.title = localized(QStringLiteral("Note"));
    r.message = localized(QStringLiteral(
                              "The suffix you entered is %d characters long.  It will be shortened to the first 32 "
                              "characters.\r\n"))
                    .replace(QStringLiteral("%d"), QString::number(suffix.size()));
    r.buttons = QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")};
    // The first button, OK, answers 0. Any other answer abandons the start and leaves the long
    // suffix in the field for editing.
    if (Prompts::current().alert(r) != 0) return;
    // Changing the text sends textChanged, which runs updateOptions at once. The shared copy
    // therefore holds the shortened suffix before options() is read for the job below.
    ui_->txtSuffix->setText(suffix.left(kMaxSuffixLength));
  }

  // The run's job: what OK fixes; the options are read again before each file.
  ConvertJob job;
  job.sourcePath = sourcePath_;
  job.destPath = destPath_;
  job.destSameAsSource = matrixTag() == 0;
  job.fileList = fileList_;
  job.selectedRows = selectedRows();
  job.processCustom = ui_->optProcessCustomSettings->isChecked();
  // The title is passed rather than the index because the menu may be filtered, and its positions
  // then do not match presetDicoArr_.
  job.presetTitle = ui_->cmbPreset->currentText();
  job.customIndex = ui_->cmbCustomSettings->currentIndex();
  job.saveCustomSettings = ui_->chkSaveCustomSettings->isChecked();
  job.options = options();

  ConvertRunHost h = defaultConvertRunHost();
  // The callback holds a plain pointer to the host. The destructor waits for a run before the host
  // goes, so the pointer stays valid while the run can use it.
  BatchRunHost* runHost = host_.get();
  h.alert = [runHost](const QString& title, const QString& message) { runHost->alert(title, message); };
  // Captures the shared pointer and not this, so the options and their lock live as long as the
  // callback does.
  h.options = [shared = options_] {
    std::lock_guard<std::mutex> l(shared->lock);
    return shared->options;
  };
  // The window's settings as OK found them, stored by the run once its checks passed.
  h.saveSettings = [settings = encodeBatchSingleSettings(windowState(), settings_)](const QString& source,
                                                                                    const QString& dest) {
    auto& prefs = Preferences::standard();
    // Source comes first, because windowDidLoad takes the first entry as the source folder.
    prefs.setArray(QString::fromLatin1(kFoldersKey), QVariantList{source, dest});
    prefs.setDictionary(QString::fromLatin1(kSettingsKey), settings);
    prefs.synchronize();
  };
  h.badge = nullptr;       // the run host marks the window's title for the whole run
  h.logTiming = false;     // and writes the timing line
  // Called after every default is in place and before the job and callbacks are handed over, so
  // what the hook changes is what the run uses.
  if (runHook_) runHook_(job, h);

  auto run = std::make_unique<Run>(job, settings_, presetDicoArr_, nbProc_, std::move(h));
  // Kept before the move below empties the unique_ptr. It owns nothing and serves only to read the
  // settings back in runEnded.
  run_ = run.get();
  // The baseline for runEnded: a method whose settings differ from this afterwards was changed by
  // the run.
  runStartSettings_ = settings_;
  ui_->tvwReport->clear();
  host_->start(std::move(run));
}

// Only asks for the stop and returns; the buttons change back when the host sends runEnded.
void ConvertController::stopBatch() {
  if (host_) host_->requestStop();
}

void ConvertController::kiesCancel() { performClose(); }

void ConvertController::showRunState(bool running) {
  if (!isWindowLoaded()) return;
  ui_->avancementIndicator->setVisible(running);
  // OK comes back only if there is a source folder, the same condition as when the window was
  // loaded.
  ui_->btnOK->setEnabled(!running && !sourcePath_.isEmpty());
  ui_->btnOK->setVisible(!running);
  ui_->btnCancel->setEnabled(!running);
  ui_->btnCancel->setVisible(!running);
  // Stop stays in view when idle, but flat and disabled, while OK and Cancel are hidden during the
  // run.
  ui_->btnStop->setVisible(true);
  ui_->btnStop->setEnabled(running);
  ui_->btnStop->setFlat(!running);
}

// Compares with the settings the run started from, method by method. If the run changed method 2
// while the user edited method 1, both changes survive; if both touched method 2, the run's
// version replaces the user's.
void ConvertController::runEnded() {
  // What the run chose (a preset's method and settings) stays in force for the next run;
  // settings edited while it ran are kept.
  if (run_) {
    const ConvertMethodSettings& after = run_->settings();
    for (int m = 1; m <= 3; ++m)
      if (after.data(m) != runStartSettings_.data(m)) settings_.setFromData(m, after.data(m));
    // The current method follows the same rule: if the run ended on the method it began with, a
    // method picked in the window meanwhile stays.
    if (after.curMethod != runStartSettings_.curMethod) settings_.curMethod = after.curMethod;
  }
  showRunState(false);
}

}  // namespace vt::app::batch
