/*
 * Drives the batch window: it keeps one job record in step with the window's controls and its four
 * option sheets, and hands that record to a run. windowDidLoad fills the pop-ups, restores the
 * remembered job, writes it to the controls and then connects the signals, an order the rest
 * relies on. From then on a user's change goes through readControls into job_, and applyRules
 * enables or disables controls from it. Handlers that change the source, the grouping or the
 * filter also rebuild the file list in job_ and reload the table. stuurOK checks and stores the
 * job and starts the run through host_, whose start and end signals switch the window between its
 * idle and running states.
 */
#include "app/batch/BatchController.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>
#include <QWindow>

#include <cstdio>

#include "app/batch/batch_naming.h"
#include "app/batch/batch_settings.h"
#include "app/batch/qt/BatchRawPreview.h"
#include "app/batch/qt/batch_previews.h"
#include "app/batch/qt/bracketed_run.h"
#include "app/batch/qt/full_names.h"
#include "app/shell/VTSlider.h"
#include "app/shell/stepper.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "ui_Batch.h"
#include "ui_adjustPanel.h"
#include "ui_advancedPanel.h"
#include "ui_hdrPanel.h"
#include "ui_namingPanel.h"

namespace vt::app::batch {

using vt::platform::localized;
using vt::platform::Preferences;
using vt::platform::Prompts;

namespace {

// Keeps the order of the texts, so an index in the pop-up means the same choice in every language;
// the job stores such indexes, not titles.
QStringList localizedAll(std::initializer_list<const char*> texts) {
  QStringList out;
  for (const char* t : texts) out << localized(QString::fromUtf8(t));
  return out;
}

// Replaces the items of a box. An empty string becomes a separator, and a separator takes up an
// index of its own: "None", "", "Mild Contrast" gives the indexes 0, 1 and 2, so a stored index
// counts separators too.
void fill(QComboBox* box, const QStringList& items) {
  box->clear();
  for (const QString& i : items) {
    if (i.isEmpty()) box->insertSeparator(box->count());
    else box->addItem(i);
  }
}

// The tag of a matrix: the index of its checked row.
int matrixTag(QWidget* matrix) {
  // Cells are found by name, the matrix's name followed by "Row0", "Row1" and so on, and the first
  // number without a cell ends the search. The result is 0 both when row 0 is checked and when no
  // row is, so a caller cannot tell the two apart.
  for (int i = 0;; ++i) {
    auto* cell = matrix->findChild<QAbstractButton*>(matrix->objectName() + "Row" + QString::number(i));
    if (!cell) return 0;
    if (cell->isChecked()) return i;
  }
}

// The counterpart of matrixTag. A row that has no cell changes nothing, so the row checked before
// stays checked.
void selectMatrixRow(QWidget* matrix, int row) {
  if (auto* cell = matrix->findChild<QAbstractButton*>(matrix->objectName() + "Row" + QString::number(row)))
    cell->setChecked(true);
}

// Reads the number a box shows rather than its index. An empty box or a text that is not a whole
// number gives the fallback.
int numberOf(const QComboBox* box, int fallback) {
  bool ok = false;
  const int v = box->currentText().toInt(&ok);
  return ok ? v : fallback;
}

// Title, message and buttons are passed in English and looked up here, so callers must not
// localize them first. The button pressed is dropped; a caller that needs the answer builds its
// own request, as okSettingsNaming does.
void alert(const QString& title, const QString& message, const QStringList& buttons = {QStringLiteral("OK")}) {
  vt::platform::AlertRequest r;
  r.title = localized(title);
  r.message = localized(message);
  for (const QString& b : buttons) r.buttons << localized(b);
  Prompts::current().alert(r);
}

// The notes of the Advanced grouping sheet under each of its two modes.
constexpr const char* kPartialFramesNote =
    "This option is useful, for instance, when your camera can bracket five frames but with a maximum EV spacing "
    "limited to 1 EV, and you wish to combine only the -2, 0 and +2 EV frames, discarding the -1 and +1 EV "
    "ones.\nHold down the Ctrl key to select the frames you want to include in the processed set.";
constexpr const char* kAutoDetectionNote =
    "This option is useful when some of the photos in the processed folder are not part of a bracketed set "
    "and/or when the number of frames per bracketed set varies.\n\nNote that the automatic detection is based "
    "on the metadata information of the image files and not on the image content. It can therefore only work "
    "with photos shot under different exposure settings -such as Auto Exposure Bracketed photos- with their EXIF "
    "data preserved.";

}  // namespace

// Finds a control by its form name in the window or one of the sheets, which lets the rules name
// controls as plain strings. The roots are tried in this order and the first match wins; null when
// nothing matches, so callers test the result.
template <class T>
T* BatchController::outlet(const char* name) const {
  const QString n = QString::fromLatin1(name);
  for (QWidget* w : {const_cast<BatchController*>(this)->window(), static_cast<QWidget*>(hdrSheet_),
                     static_cast<QWidget*>(advancedSheet_), static_cast<QWidget*>(adjustSheet_),
                     static_cast<QWidget*>(namingSheet_)}) {
    // A sheet pointer that is still null is passed over.
    if (!w) continue;
    if (w->objectName() == n) return qobject_cast<T*>(w);
    if (T* found = w->findChild<T*>(n)) return found;
  }
  return nullptr;
}

// Sets up data only; the widgets are created in makeWindow, so nothing here may touch ui_ or the
// sheets.
BatchController::BatchController(QObject* parent)
    : WindowController(QStringLiteral("Batch"), parent),
      job_(defaultBatchJob()),
      catalogue_(generatePresetDicoArr()),
      io_(defaultSourceServices()),
      runFactory_(makeImagingBracketedRun) {}

BatchController::~BatchController() = default;

// An empty factory puts the imaging run back. Without that, stuurOK would call an empty
// std::function, which throws.
void BatchController::setRunFactory(RunFactory factory) {
  runFactory_ = factory ? std::move(factory) : RunFactory(makeImagingBracketedRun);
}

// Opens a batch window that owns its own lifetime: closing the window deletes it, and its
// destruction then deletes the controller. The returned pointer is therefore good only until the
// window closes, and the caller must not delete it.
BatchController* BatchController::processBatch() {
  auto* c = new BatchController();
  c->window()->setAttribute(Qt::WA_DeleteOnClose);
  // deleteLater puts the controller's deletion off until the event loop runs again, because at
  // this moment the window is still in the middle of its own destruction.
  QObject::connect(c->window(), &QObject::destroyed, c, [c] { c->deleteLater(); });
  c->showWindow();
  return c;
}

// Builds the window and its four sheets without any content; windowDidLoad fills them. The sheets
// are children of the window and are deleted with it, while the form objects belong to the
// controller.
QWidget* BatchController::makeWindow() {
  auto* w = new QWidget();
  ui_ = std::make_unique<Ui::Batch>();
  ui_->setupUi(w);
  keepButtonPlaces({ui_->btnOK, ui_->btnCancel, ui_->btnStop});
  // Takes the dialog pointer by reference, so the new dialog lands in the controller's member.
  // Window modality blocks the batch window behind the sheet but leaves the application's other
  // windows usable.
  auto sheet = [w](auto& form, QDialog*& dialog) {
    dialog = new QDialog(w);
    form->setupUi(dialog);
    dialog->setWindowModality(Qt::WindowModal);
  };
  hdrUi_ = std::make_unique<Ui::hdrPanel>();
  advancedUi_ = std::make_unique<Ui::advancedPanel>();
  adjustUi_ = std::make_unique<Ui::adjustPanel>();
  namingUi_ = std::make_unique<Ui::namingPanel>();
  sheet(hdrUi_, hdrSheet_);
  sheet(advancedUi_, advancedSheet_);
  sheet(adjustUi_, adjustSheet_);
  sheet(namingUi_, namingSheet_);
  // Process names are read whole: the name column takes the room the kind leaves, and a name
  // still too long loses its middle, never the number that tells custom entries apart.
  QTableWidget* processes = adjustUi_->tblMultSettings;
  processes->setTextElideMode(Qt::ElideMiddle);
  processes->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  processes->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  return w;
}

// The steps depend on each other. The pop-ups are filled first, because the restored job is
// limited by their item counts and its indexes mean nothing in an empty box. The job is restored
// next and written to the controls, and the signals are connected after that, so this first
// filling does not run the handlers below.
void BatchController::windowDidLoad() {
  updating_ = true;
  auto& prefs = Preferences::standard();
  // 1. The run's controls.
  ui_->avancementIndicator->hide();
  ui_->btnStop->setEnabled(false);
  // Flat and disabled is the idle look of Stop, the same that showRunState(false) gives it after a
  // run.
  ui_->btnStop->setFlat(true);
  // 2. The folders.
  readDefaultFolders(job_, prefs);
  // 3. Presets and methods.
  fillPresetPopUp();
  fill(adjustUi_->cmbMultSettingsCustom, customMethodTitles());
  fill(ui_->cmbFilterPresetsByCategory1, categoryTitles(catalogue_));
  fill(adjustUi_->cmbFilterPresetsByCategory2, categoryTitles(catalogue_));
  // 4. The pop-ups' items.
  QStringList brackets{localized("All")};
  // Index 0 is "All" and index i above it stands for i + 1 frames: "2" is index 1 and "5" is index
  // 4. job_.frameCount holds this index, not the number of frames.
  for (int n = 2; n <= 19; ++n) brackets << QString::number(n);
  fill(ui_->cmbBrackets, brackets);
  fill(ui_->cmbFilter, localizedAll({"All", "TIFF", "JPEG", "PSD", "RAW"}));
  // Each whole step takes four items, so "1" is index 3, "2" is index 7 and "4" is index 15.
  // job_.ev stores the index, so inserting an item would shift the meaning of stored jobs.
  fill(hdrUi_->cmbEV, {"1/3", "1/2", "2/3", "1", "1 1/3", "1 1/2", "1 2/3", "2", "2 1/3", "2 1/2", "2 2/3", "3",
                       "3 1/3", "3 1/2", "3 2/3", "4"});
  // The order matters to later code: the handler of this box treats index 7, "Custom", apart from
  // those below it, and okSettingsHDR checks the typed temperature from index 2, "Daylight",
  // upwards.
  const QStringList wb = localizedAll({"As Shot", "Auto", "Daylight", "Cloudy", "Shade", "Tungsten", "Fluorescent", "Custom"});
  fill(hdrUi_->cmbWB, wb);
  fill(hdrUi_->cmbOutColor, localizedAll({"sRGB", "Adobe RGB", "ProPhoto RGB"}));
  // The source folder is handed over as a function, so the preview asks for it when needed and
  // sees a folder chosen after this point.
  rawPreview_ = new BatchRawPreview(window(), {hdrSheet_, hdrUi_->cmbWB, hdrUi_->txtTemperature, hdrUi_->cmbOutColor},
                                    job_.valTemperature, [this] { return job_.sourcePath; });
  rawPreview_->fillItems();
  // Every choose-box of the window and its sheets shows its names whole.
  showFullNamesIn(window());
  // The empty string is a separator at index 1, so "Mild Contrast" is index 2 and "Extreme
  // Contrast" is index 5 in job_.contrastPreset.
  fill(ui_->cmbContrastPreset,
       QStringList{localized("None"), QString()} +
           localizedAll({"Mild Contrast", "Medium Contrast", "Strong Contrast", "Extreme Contrast"}));
  // Laid out like the contrast pop-up: "None" is 0, the separator 1 and "Strong Sharpening" 4.
  fill(ui_->cmbSharpenPreset, QStringList{localized("None"), QString()} +
                                  localizedAll({"Mild Sharpening", "Medium Sharpening", "Strong Sharpening"}));
  // Index i stands for 2 * i + 3 frames; reloadFramesTable computes its rows from the index with
  // that formula, so the items and the formula must change together.
  fill(advancedUi_->cmbAdvancedFramesNumber, {"3", "5", "7", "9"});
  fill(advancedUi_->cmbAdvancedAutoFrom, autoFromItems(false));
  fill(advancedUi_->cmbAdvancedAutoTo, autoFromItems(false));
  hdrUi_->sldAlignmentShift->setValue(12);
  hdrUi_->sldDeghostingStrength->setValue(50);
  hdrUi_->sldNR->setValue(100);
  // 5. The remembered job.
  restoreBatchSettings(job_, prefs,
                       RestoreLimits{ui_->cmbPreset->count(), ui_->cmbFilterPresetsByCategory1->count()});
  // Naming options run from 1 to 5; a stored value outside that range falls back to 3.
  if (job_.namingOption < 1 || job_.namingOption > 5) job_.namingOption = 3;
  // White balance is not taken over from the remembered job: the window opens with index 0, "As
  // Shot", and no temperature.
  job_.wb = 0;
  job_.valTemperature = 0;
  writeControls();
  updating_ = false;
  // 6. The rules, the label, the strengths. 7. The naming sheet. 8. The temperature.
  ui_->lblStandardBrackets->setText(afficheTexte(ui_->cmbBrackets->currentIndex()));
  hdrUi_->txtAlignmentShift->setText(QString::asprintf("%1.0f%%", 12.0));
  hdrUi_->txtNR->setText(QString::asprintf("%d%%", job_.nrStrength));
  updateDeghostingStrength(job_.deghostingStrength);
  refreshNaming();
  // 9. The source.
  if (!job_.sourcePath.isEmpty() && job_.selectionType == 0) rereadSource(job_, io_);
  // The table is filled after the source has been read again, which happens just for a remembered
  // folder; with single files as the source, the list stays as the restored job has it.
  reloadFileTable();
  reloadProcessTable();
  // 10. The double-click values.
  hdrUi_->sldAlignmentShift->setDefaultValue(12);
  hdrUi_->sldDeghostingStrength->setDefaultValue(50);
  hdrUi_->sldNR->setDefaultValue(100);
  applyRules();

  // Wiring: every option control reads the job back and applies the rules.
  auto changed = [this] {
    // writeControls sets the controls one after another, and each toggle would otherwise read a
    // half-written window back into job_.
    if (updating_) return;
    readControls();
    applyRules();
  };
  // toggled also fires when code changes a button, so job_ follows a setChecked made by a handler
  // as well as a click.
  for (QAbstractButton* b : window()->findChildren<QAbstractButton*>()) connect(b, &QAbstractButton::toggled, this, changed);
  for (QDialog* d : {hdrSheet_, advancedSheet_, adjustSheet_, namingSheet_})
    for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) connect(b, &QAbstractButton::toggled, this, changed);
  // activated fires for a choice made by the user but not for setCurrentIndex. Code that sets an
  // index must therefore do the follow-up work itself, such as updating a label.
  for (QComboBox* c : window()->findChildren<QComboBox*>()) connect(c, &QComboBox::activated, this, changed);
  for (QComboBox* c : hdrSheet_->findChildren<QComboBox*>()) connect(c, &QComboBox::activated, this, changed);

  connect(ui_->btnChooseSource, &QPushButton::clicked, this, &BatchController::chooseSource);
  connect(ui_->optSelectFolder, &QRadioButton::clicked, this, [this] { changeSelectionType(); });
  connect(ui_->optSelectFiles, &QRadioButton::clicked, this, [this] { changeSelectionType(); });
  connect(ui_->chkSubfolder, &QCheckBox::clicked, this, [this] { handleProcessSubfolders(); });
  connect(ui_->cmbSubfolderProcess, &QComboBox::activated, this, [this] { handleProcessSubfolders(); });
  // Beyond the general handler, a new filter needs the visible list built again. The job is read
  // first, since filterFileList works from job_ and not from the box.
  connect(ui_->cmbFilter, &QComboBox::activated, this, [this] {
    readControls();
    filterFileList(job_, io_);
    reloadFileTable();
  });
  connect(ui_->cmbBrackets, &QComboBox::activated, this, [this](int index) {
    ui_->lblStandardBrackets->setText(afficheTexte(index));
    readControls();
    // In this mode the table lists folders, so the folder list is taken as it stands and the file
    // filter is not applied.
    if (job_.subfoldersOneByOne()) job_.filteredPathList = job_.arrFolders;
    else filterFileList(job_, io_);
    reloadFileTable();
  });
  connect(ui_->btnStandardBrackets, &QRadioButton::clicked, this, [this] { changeGrouping(false); });
  connect(ui_->btnAdvancedBrackets, &QRadioButton::clicked, this, [this] { changeGrouping(true); });
  connect(ui_->btnAdvancedOptions, &QPushButton::clicked, this, &BatchController::setAdvancedOptions);
  connect(advancedUi_->btnAdvancedPartialSelect, &QRadioButton::clicked, this, [this] {
    // The two radio buttons are set against each other by hand, so exactly one is on whichever was
    // clicked.
    advancedUi_->btnAdvancedPartialSelect->setChecked(true);
    advancedUi_->btnAdvancedAutoDetect->setChecked(false);
    advancedUi_->lblAdvancedNote->setText(localized(kPartialFramesNote));
  });
  connect(advancedUi_->btnAdvancedAutoDetect, &QRadioButton::clicked, this, [this] {
    advancedUi_->btnAdvancedAutoDetect->setChecked(true);
    advancedUi_->btnAdvancedPartialSelect->setChecked(false);
    advancedUi_->lblAdvancedNote->setText(localized(kAutoDetectionNote));
  });
  connect(advancedUi_->cmbAdvancedFramesNumber, &QComboBox::activated, this, [this](int index) {
    std::fprintf(stderr, "setAdvancedFramesNumber  : %d\n", index);
    reloadFramesTable();
  });
  // Changing the even option refills both bounds; changing the lower bound, in the next
  // connection, keeps it and refills the upper one alone.
  connect(advancedUi_->chkAdvancedAutoEven, &QCheckBox::clicked, this, [this] { fillAutoBounds(false); });
  connect(advancedUi_->cmbAdvancedAutoFrom, &QComboBox::activated, this, [this] { fillAutoBounds(true); });
  connect(advancedUi_->sldAdvancedAutoTimeDiff, &QSlider::valueChanged, this,
          [this](int v) { advancedUi_->txtAdvancedAutoTimeDiff->setText(autoTimeGapText(v)); });
  // valueChanged is silent until the slider moves, so the text for the starting value is set once
  // here.
  advancedUi_->txtAdvancedAutoTimeDiff->setText(autoTimeGapText(advancedUi_->sldAdvancedAutoTimeDiff->value()));
  connect(advancedUi_->btnOKAdvanced, &QPushButton::clicked, this, &BatchController::okAdvancedSelection);
  fitAdvancedNote();
  reloadFramesTable();

  auto processKind = [this](bool multiple) {
    ui_->optProcessOnce->setChecked(!multiple);
    ui_->optProcessMultiple->setChecked(multiple);
    readControls();
    applyRules();
  };
  connect(ui_->optProcessOnce, &QRadioButton::clicked, this, [processKind] { processKind(false); });
  connect(ui_->optProcessMultiple, &QRadioButton::clicked, this, [processKind] { processKind(true); });
  // The preset is passed on by its shown title, not by its index, because the index depends on the
  // category that filters the pop-up.
  connect(ui_->cmbPreset, &QComboBox::activated, this, [this] {
    readControls();
    updateListRequestedHdrProcesses(job_, "Set", {{}, {}, ui_->cmbPreset->currentText()}, {}, catalogue_);
  });
  connect(ui_->cmbFilterPresetsByCategory1, &QComboBox::activated, this, [this] { fillPresetPopUp(); });
  connect(adjustUi_->cmbFilterPresetsByCategory2, &QComboBox::activated, this, [this] { refreshMultSettingsPresetList(); });
  connect(ui_->btnAddUpdateSettings, &QPushButton::clicked, this, &BatchController::setAddUpdateSettings);
  // Adding changes the job's process list, and the titles offered in the sheet are computed from
  // the job, so both the table and the pop-up are refreshed.
  connect(adjustUi_->btnMultSettingsAddPreset, &QPushButton::clicked, this, [this] {
    updateListRequestedHdrProcesses(job_, "AddPreset", {adjustUi_->cmbMultSettingsPreset->currentText(), {}, {}}, {},
                                    catalogue_);
    reloadProcessTable();
    refreshMultSettingsPresetList();
  });
  // The editor runs inside addCustomSettings; the table is reloaded only when that call reports a
  // change with true.
  connect(adjustUi_->btnMultSettingsSetCustom, &QPushButton::clicked, this, [this] {
    if (addCustomSettings(job_, adjustUi_->cmbMultSettingsCustom->currentText(), catalogue_, editor())) reloadProcessTable();
  });
  connect(adjustUi_->btnMultSettingsUpdate, &QPushButton::clicked, this, [this] {
    if (updateCustomSettings(job_, selectedRows("tblMultSettings"), editor())) reloadProcessTable();
  });
  connect(adjustUi_->btnMultSettingsRemove, &QPushButton::clicked, this, [this] {
    updateListRequestedHdrProcesses(job_, "Remove", {}, selectedRows("tblMultSettings"), catalogue_);
    reloadProcessTable();
    refreshMultSettingsPresetList();
  });
  connect(adjustUi_->btnMultSettingsAllRemove, &QPushButton::clicked, this, [this] {
    // An absent list counts as empty everywhere it is read here: the table shows no rows and
    // stuurOK sees no process.
    job_.listRequestedHdrProcesses.reset();
    reloadProcessTable();
    refreshMultSettingsPresetList();
  });
  connect(adjustUi_->tblMultSettings, &QTableWidget::itemSelectionChanged, this, [this] { refreshMultSettingsButtons(); });
  connect(adjustUi_->cmbMultSettingsPreset, &QComboBox::activated, this, [this] { refreshMultSettingsButtons(); });
  connect(adjustUi_->btnMultSettingsOK, &QPushButton::clicked, this, &BatchController::clickMultSettingsOK);

  showAsStepper(ui_->stpQuality);
  connect(ui_->stpQuality, &QSpinBox::valueChanged, this, [this](int v) { ui_->txtQuality->setText(QString::number(v)); });
  connect(hdrUi_->sldAlignmentShift, &QSlider::valueChanged, this,
          [this](int v) { hdrUi_->txtAlignmentShift->setText(QString::asprintf("%1.0f%%", double(v))); });
  connect(hdrUi_->sldDeghostingStrength, &QSlider::valueChanged, this, [this](int v) { updateDeghostingStrength(v); });
  // Runs when the field is left or Enter is pressed, not at each key. toInt gives 0 for text that
  // is no number, and the clamp is applied to that 0 like to any typed value.
  connect(hdrUi_->txtDeghostingStrength, &QLineEdit::editingFinished, this, [this] {
    updateDeghostingStrength(clampDeghostingStrength(hdrUi_->txtDeghostingStrength->text().toInt()));
  });
  connect(hdrUi_->sldNR, &QSlider::valueChanged, this, [this](int v) { hdrUi_->txtNR->setText(QString::asprintf("%d%%", v)); });
  connect(ui_->btnMorePreprocessingOptions, &QPushButton::clicked, this, &BatchController::setMorePreprocessingOptions);
  connect(hdrUi_->cmbWB, &QComboBox::activated, this, [this](int index) {
    // Below index 7 the temperature comes from the chosen entry, and a value of 0 or less empties
    // the field. "Custom" keeps the temperature already in the field, so a user can start from
    // "Daylight" and adjust it; with an empty field it starts at 6500.
    if (index < 7) {
      job_.valTemperature = temperatureForWBIndex(index);
      hdrUi_->txtTemperature->setText(job_.valTemperature > 0 ? QString::number(job_.valTemperature) : QString());
    } else if (hdrUi_->txtTemperature->text().isEmpty()) {
      hdrUi_->txtTemperature->setText("6500");
      job_.valTemperature = 6500;
    }
    applyRules();
  });
  connect(hdrUi_->btnOKSettingsHDR, &QPushButton::clicked, this, &BatchController::okSettingsHDR);

  connect(ui_->btnNaming, &QPushButton::clicked, this, &BatchController::setNaming);
  // Choices in the naming sheet change its sample at once but reach the job's naming option and
  // suffix only through okSettingsNaming. The OK button is left out because it has its own
  // handler.
  for (QAbstractButton* b : namingSheet_->findChildren<QAbstractButton*>())
    if (b != namingUi_->btnNamingOK) connect(b, &QAbstractButton::toggled, this, [this] { refreshNaming(); });
  connect(namingUi_->txtSuffix, &QLineEdit::textChanged, this, [this] { refreshNaming(); });
  connect(namingUi_->btnNamingOK, &QPushButton::clicked, this, &BatchController::okSettingsNaming);
  connect(ui_->btnChooseDest, &QPushButton::clicked, this, &BatchController::chooseCustomizedDest);
  // With this row the results go to the source folder, so the field shows the source path;
  // job_.destPath is kept and comes back when the other row is chosen.
  connect(ui_->mtrSelectDestRow0, &QRadioButton::clicked, this, [this] {
    readControls();
    ui_->txtDestPath->setText(job_.sourcePath);
    applyRules();
  });
  // The field shows the folder the run will write into: the chosen one again.
  connect(ui_->mtrSelectDestRow1, &QRadioButton::clicked, this, [this] {
    readControls();
    ui_->txtDestPath->setText(job_.destPath);
    applyRules();
  });
  connect(ui_->btnRemove, &QPushButton::clicked, this, &BatchController::removeImages);
  connect(ui_->tblFileList, &QTableWidget::itemSelectionChanged, this, &BatchController::tableViewSelectionDidChange);
  connect(ui_->btnCancel, &QPushButton::clicked, this, &BatchController::cancel);

  // The raw white-balance preview.
  connect(hdrUi_->btnPreviewRaw, &QPushButton::clicked, rawPreview_, &BatchRawPreview::setPreviewRaw);
  connect(rawPreview_, &BatchRawPreview::previewEnded, this, [this] {
    readControls();
    applyRules();
  });

  // The run.
  host_ = std::make_unique<BatchRunHost>(window(), ui_->tvwReport, QStringLiteral("Batch"));
  // The window changes state on the host's signals rather than in the button handlers, so it
  // returns to idle however the run came to its end.
  connect(host_.get(), &BatchRunHost::runStarted, this, [this] { showRunState(true); });
  connect(host_.get(), &BatchRunHost::runEnded, this, [this] { showRunState(false); });
  connect(ui_->btnOK, &QPushButton::clicked, this, &BatchController::stuurOK);
  connect(ui_->btnStop, &QPushButton::clicked, this, &BatchController::stopBatch);
}

// Refuses to close while a run is going on. host_ is null until windowDidLoad reaches the run's
// set-up, and a window without it may close.
bool BatchController::windowShouldClose() { return !host_ || !host_->isRunning(); }

// The host was given this window's report view, so a run has to be over before the widgets go.
void BatchController::windowWillClose() {
  if (host_) host_->stopAndWait();
}

// Starts a run from the controls as they stand now. It returns without starting when a run is
// already going or when the job would produce nothing; the settings are stored only after that
// check has passed.
void BatchController::stuurOK() {
  if (host_->isRunning()) return;
  readControls();
  // With a single process the shown preset is taken again here. Refilling the pop-up for another
  // category changes the shown preset without an activated signal, so the handler of the pop-up
  // alone would miss it.
  if (job_.processOnce())
    updateListRequestedHdrProcesses(job_, "Set", {{}, {}, ui_->cmbPreset->currentText()}, {}, catalogue_);
  const bool anyProcess = job_.listRequestedHdrProcesses && !job_.listRequestedHdrProcesses->isEmpty();
  // A job that only writes HDR files (generate and skip on, no process) runs as well.
  if (!anyProcess && !(job_.generateHDR && job_.skipTonemapping)) {
    alert("Error", "There are no settings specified. Please set at least one preset or custom settings.");
    return;
  }
  // The job is stored here, on the main thread, rather than by the run's thread.
  saveBatchSettings(job_, Preferences::standard());
  // Cleared before the start, so the report holds the lines of the new run alone.
  ui_->tvwReport->clear();
  host_->start(runFactory_(job_, host_->stepsHost()));
}

// Only asks for the stop. The buttons stay in their running state until the host signals that the
// run has ended.
void BatchController::stopBatch() { host_->requestStop(); }

void BatchController::showRunState(bool running) {
  if (!isWindowLoaded()) return;  // the window closed before the run's end reached it
  ui_->avancementIndicator->setVisible(running);
  // Hidden in place: the row keeps its places, so Stop stays where it was.
  ui_->btnOK->setVisible(!running);
  // An ended run alone does not enable OK: a source must be set too, the same condition applyRules
  // uses.
  ui_->btnOK->setEnabled(!running && !job_.sourcePath.isEmpty());
  ui_->btnCancel->setVisible(!running);
  ui_->btnCancel->setEnabled(!running);
  ui_->btnStop->setVisible(true);
  ui_->btnStop->setEnabled(running);
  ui_->btnStop->setFlat(!running);
  ui_->btnStop->setToolTip(running ? localized("Stops the batch after completing current combination") : QString());
  showCloseButton(!running);
}

// Takes the close button off the title bar for the length of a run and puts it back afterwards.
// idleFlags_ holds the window's usual flags while the button is off and is empty otherwise, so it
// also records which state the window is in.
void BatchController::showCloseButton(bool shown) {
  QWidget* w = window();
  // Returns when the window is already in the wanted state. A second call with false finds
  // idleFlags_ filled, so false equals false and it stops here; without this test the reduced
  // flags would be saved over the usual ones and the button would be lost.
  if (shown == !idleFlags_) return;
  Qt::WindowFlags flags;
  if (shown) {
    flags = *idleFlags_;
    idleFlags_.reset();
  } else {
    idleFlags_ = w->windowFlags();
    // CustomizeWindowHint switches off the default title-bar hints, so the title, system menu and
    // minimize and maximize buttons have to be named again; the close button is then cleared in
    // case the usual flags carried it.
    flags = *idleFlags_ | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
            Qt::WindowMinMaxButtonsHint;
    flags &= ~Qt::WindowCloseButtonHint;
  }
  // The title bar changes on the window as it stands (setWindowFlags would hide the window and
  // show it anew, where the window manager may place it elsewhere). A window manager that
  // keeps the button whatever the window asks gets a close request, which the window refuses
  // while the run lasts.
  w->overrideWindowFlags(flags);
  // overrideWindowFlags changes the widget's own record without telling the window system, so the
  // native window is given the flags directly. There is no handle before the native window exists.
  if (QWindow* handle = w->windowHandle()) handle->setFlags(flags);
}

// Keeps the Remove button and the thumbnail in step with the selected rows. Folders cannot be
// removed from the list and have no thumbnail here, so both are skipped when the table lists
// folders.
void BatchController::tableViewSelectionDidChange() {
  const QList<int> rows = selectedRows("tblFileList");
  ui_->btnRemove->setEnabled(!job_.subfoldersOneByOne() && !rows.isEmpty());
  if (job_.subfoldersOneByOne()) return;  // the table lists folders
  const QStringList list = job_.filteredPathList.value_or(QStringList());
  const int current = ui_->tblFileList->currentRow();
  // Prefers the row last moved to, if it is still selected, and else the first selected one. With
  // rows 2 and 5 selected and 5 current the result is 5; after 5 is deselected with Ctrl it stays
  // current but is no longer in the selection, so the result is 2. No selection gives -1.
  const int row = rows.contains(current) ? current : (rows.isEmpty() ? -1 : rows.first());
  SourceThumbnail thumbnail;
  if (row >= 0 && row < list.size()) thumbnail = sourceThumbnail(list[row], io_.fileType(list[row]), io_);
  // Keep leaves the picture already shown, while Empty clears it.
  if (thumbnail.outcome == SourceThumbnail::Keep) return;
  if (thumbnail.outcome == SourceThumbnail::Empty) {
    ui_->thumbView->clear();
    return;
  }
  QPixmap picture = QPixmap::fromImage(thumbnail.image);
  const QSize room = ui_->thumbView->size();
  // Pictures are scaled down but never up. In a view of 200 by 200 one of 400 by 300 becomes 200
  // by 150, and one of 100 by 80 is shown as it is.
  if (picture.width() > room.width() || picture.height() > room.height())
    picture = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  ui_->thumbView->setPixmap(picture);
}

// The window is asked for first because readControls needs the forms that makeWindow creates.
BatchJob BatchController::currentJob() {
  window();
  readControls();
  return job_;
}

// Copies the option controls into job_. The source and destination paths, the naming option and
// suffix, and valTemperature are not read here; their own handlers set them. An empty pop-up has
// index -1, which std::max turns into 0 so that the job never holds a negative index.
void BatchController::readControls() {
  job_.selectionType = ui_->optSelectFiles->isChecked() ? 1 : 0;
  job_.processSubfolders = ui_->chkSubfolder->isChecked();
  job_.subfolderProcess = ui_->cmbSubfolderProcess->currentIndex() == 1 ? 1 : 0;
  job_.filter = std::max(0, ui_->cmbFilter->currentIndex());
  job_.advancedBrackets = ui_->btnAdvancedBrackets->isChecked();
  job_.frameCount = std::max(0, ui_->cmbBrackets->currentIndex());
  job_.autoDetect = advancedUi_->btnAdvancedAutoDetect->isChecked();
  job_.advancedFramesNumber = std::max(0, advancedUi_->cmbAdvancedFramesNumber->currentIndex());
  job_.selectedFrames = selectedRows("tblAdvancedFramesSelected");
  job_.autoEven = advancedUi_->chkAdvancedAutoEven->isChecked();
  job_.autoFrom = numberOf(advancedUi_->cmbAdvancedAutoFrom, 3);
  // Without a readable upper bound the range shrinks to the lower one, so 3 and an empty box mean
  // 3 to 3.
  job_.autoTo = numberOf(advancedUi_->cmbAdvancedAutoTo, job_.autoFrom);
  job_.autoTimeDiff = advancedUi_->sldAdvancedAutoTimeDiff->value();
  // 0 is one process, 1 several, and -1 means that neither button is on.
  job_.processType = ui_->optProcessOnce->isChecked() ? 0 : (ui_->optProcessMultiple->isChecked() ? 1 : -1);
  job_.lastSelectedPreset = std::max(0, ui_->cmbPreset->currentIndex());
  job_.presetCategoryFilter = std::max(0, ui_->cmbFilterPresetsByCategory1->currentIndex());
  job_.saveCustomSettings = adjustUi_->chkSaveCustomSettings->isChecked();
  job_.generateHDR = ui_->chkGenerateHDR->isChecked();
  job_.saveFormatHDR = std::max(0, ui_->selSaveHDR->currentIndex());
  job_.skipTonemapping = ui_->chkSkipTonemapping->isChecked();
  job_.align = hdrUi_->chkAlign->isChecked();
  job_.alignmentType = hdrUi_->btnAlign2->isChecked() ? 1 : 0;
  job_.crop = hdrUi_->chkCrop->isChecked();
  job_.perspective = hdrUi_->chkPerspective->isChecked();
  job_.alignmentShift = hdrUi_->sldAlignmentShift->value();
  job_.ca = hdrUi_->chkCA->isChecked();
  job_.ghost = hdrUi_->chkGhost->isChecked();
  job_.deghostingStrength = hdrUi_->sldDeghostingStrength->value();
  job_.nr = hdrUi_->chkNR->isChecked();
  job_.whoNR = std::max(0, hdrUi_->cmbWhoNR->currentIndex());
  job_.nrStrength = hdrUi_->sldNR->value();
  job_.forceEV = hdrUi_->chkForceEV->isChecked();
  job_.evMatrixTag = matrixTag(hdrUi_->mtrEV);
  job_.ev = std::max(0, hdrUi_->cmbEV->currentIndex());
  job_.wb = std::max(0, hdrUi_->cmbWB->currentIndex());
  job_.temperatureText = hdrUi_->txtTemperature->text();
  job_.outColor = std::max(0, hdrUi_->cmbOutColor->currentIndex());
  job_.contrastPreset = std::max(0, ui_->cmbContrastPreset->currentIndex());
  job_.sharpenPreset = std::max(0, ui_->cmbSharpenPreset->currentIndex());
  job_.saveFormatLDR = std::max(0, ui_->selSaveAs->currentIndex());
  job_.jpegQuality = ui_->stpQuality->value();
  job_.resize = ui_->chkResizeOutput->isChecked();
  // An empty field or one that is not a number reads as 0.
  job_.resizeWidth = ui_->txtResizeToWidth->text().toInt();
  job_.resizeHeight = ui_->txtResizeToHeight->text().toInt();
  job_.destinationType = matrixTag(ui_->mtrSelectDest);
  // The alignment rules may change the crop option in the job. They run last, after every value
  // they could depend on has been read.
  changeAlign(job_);
  // Writes a changed crop option back to its box, and only when the two differ, because setChecked
  // sends a toggle that leads into readControls again.
  if (job_.crop != hdrUi_->chkCrop->isChecked()) hdrUi_->chkCrop->setChecked(job_.crop);
}

void BatchController::writeControls() {
  // The earlier value is put back at the end instead of plain false: windowDidLoad calls this with
  // the guard already on and needs it to stay on afterwards.
  const bool was = updating_;
  updating_ = true;
  ui_->optSelectFolder->setChecked(job_.selectionType == 0);
  ui_->optSelectFiles->setChecked(job_.selectionType == 1);
  ui_->btnChooseSource->setText(localized(job_.selectionType == 0 ? "Select Source Folder..." : "Select Files..."));
  ui_->chkSubfolder->setChecked(job_.processSubfolders);
  ui_->cmbSubfolderProcess->setCurrentIndex(job_.subfolderProcess);
  ui_->cmbFilter->setCurrentIndex(job_.filter);
  ui_->btnStandardBrackets->setChecked(!job_.advancedBrackets);
  ui_->btnAdvancedBrackets->setChecked(job_.advancedBrackets);
  ui_->cmbBrackets->setCurrentIndex(job_.frameCount);
  advancedUi_->btnAdvancedAutoDetect->setChecked(job_.autoDetect);
  advancedUi_->btnAdvancedPartialSelect->setChecked(!job_.autoDetect);
  advancedUi_->cmbAdvancedFramesNumber->setCurrentIndex(job_.advancedFramesNumber);
  advancedUi_->sldAdvancedAutoTimeDiff->setValue(job_.autoTimeDiff);
  ui_->optProcessOnce->setChecked(job_.processType == 0);
  ui_->optProcessMultiple->setChecked(job_.processType == 1);
  ui_->cmbPreset->setCurrentIndex(job_.lastSelectedPreset);
  ui_->cmbFilterPresetsByCategory1->setCurrentIndex(job_.presetCategoryFilter);
  adjustUi_->chkSaveCustomSettings->setChecked(job_.saveCustomSettings);
  ui_->chkGenerateHDR->setChecked(job_.generateHDR);
  ui_->selSaveHDR->setCurrentIndex(job_.saveFormatHDR);
  ui_->chkSkipTonemapping->setChecked(job_.skipTonemapping);
  hdrUi_->chkAlign->setChecked(job_.align);
  hdrUi_->btnAlign1->setChecked(job_.alignmentType == 0);
  hdrUi_->btnAlign2->setChecked(job_.alignmentType == 1);
  hdrUi_->chkCrop->setChecked(job_.crop);
  hdrUi_->chkPerspective->setChecked(job_.perspective);
  hdrUi_->sldAlignmentShift->setValue(job_.alignmentShift);
  hdrUi_->chkCA->setChecked(job_.ca);
  hdrUi_->chkGhost->setChecked(job_.ghost);
  hdrUi_->sldDeghostingStrength->setValue(job_.deghostingStrength);
  hdrUi_->chkNR->setChecked(job_.nr);
  hdrUi_->cmbWhoNR->setCurrentIndex(job_.whoNR);
  hdrUi_->sldNR->setValue(job_.nrStrength);
  hdrUi_->chkForceEV->setChecked(job_.forceEV);
  selectMatrixRow(hdrUi_->mtrEV, job_.evMatrixTag);
  hdrUi_->cmbEV->setCurrentIndex(job_.ev);
  hdrUi_->cmbWB->setCurrentIndex(job_.wb);
  hdrUi_->txtTemperature->setText(job_.temperatureText);
  hdrUi_->cmbOutColor->setCurrentIndex(job_.outColor);
  ui_->cmbContrastPreset->setCurrentIndex(job_.contrastPreset);
  ui_->cmbSharpenPreset->setCurrentIndex(job_.sharpenPreset);
  ui_->selSaveAs->setCurrentIndex(job_.saveFormatLDR);
  ui_->stpQuality->setValue(job_.jpegQuality);
  ui_->txtQuality->setText(QString::number(job_.jpegQuality));
  ui_->chkResizeOutput->setChecked(job_.resize);
  ui_->txtResizeToWidth->setText(QString::number(job_.resizeWidth));
  ui_->txtResizeToHeight->setText(QString::number(job_.resizeHeight));
  selectMatrixRow(ui_->mtrSelectDest, job_.destinationType);
  ui_->txtDestPath->setText(job_.destinationType == 1 ? job_.destPath : QString());
  updating_ = was;
}

// Enables or disables controls from job_, so readControls has to run first when a control has
// changed. The settings after the loop depend on the paths, the run and the table selection, and
// coming last they win over the map for the same control.
void BatchController::applyRules() {
  const QMap<QString, bool> on = enabledControls(job_);
  // The map names controls as strings; a name that matches no widget is skipped.
  for (auto it = on.begin(); it != on.end(); ++it)
    if (QWidget* w = outlet<QWidget>(it.key().toLatin1().constData())) w->setEnabled(it.value());
  ui_->txtDestPath->setEnabled(job_.destinationType == 1 && !job_.destPath.isEmpty());
  // Without a source (a first start where no folder exists) OK waits for one.
  ui_->btnOK->setEnabled(!job_.sourcePath.isEmpty() && !(host_ && host_->isRunning()));
  ui_->btnRemove->setEnabled(!job_.subfoldersOneByOne() && !selectedRows("tblFileList").isEmpty());
  const QString grey = QStringLiteral("color: rgb(170, 170, 170);");
  // value() gives false for a name the map lacks, so the label and the number turn grey then as
  // well.
  ui_->lblQuality->setStyleSheet(on.value("txtQuality") ? QString() : grey);
  ui_->txtQuality->setStyleSheet(on.value("txtQuality") ? QString() : grey);
  refreshMultSettingsButtons();
}

// Shows job_.filteredPathList, with an absent list shown as no rows. It drops the selection, the
// thumbnail and the Remove button's state, since they belonged to the earlier rows.
void BatchController::reloadFileTable() {
  QTableWidget* t = ui_->tblFileList;
  t->clearSelection();
  const QStringList list = job_.filteredPathList.value_or(QStringList());
  t->setRowCount(static_cast<int>(list.size()));
  // Row r must stay entry r of the list: the thumbnail and removeImages turn selected rows
  // straight into list positions, so the table must not be sorted on its own.
  for (int r = 0; r < list.size(); ++r) t->setItem(r, 0, new QTableWidgetItem(QFileInfo(list[r]).fileName()));
  ui_->thumbView->clear();
  ui_->btnRemove->setEnabled(false);
}

// Builds the rows from which the user picks frames. The selection is cleared, because a row may
// stand for another frame once the count changes.
void BatchController::reloadFramesTable() {
  static const char* kOrdinals[] = {"first frame", "second frame", "third frame",   "fourth frame",
                                    "fifth frame", "sixth frame",  "seventh frame", "eighth frame"};
  QTableWidget* t = advancedUi_->tblAdvancedFramesSelected;
  // Indexes 0 to 3 give 3, 5, 7 and 9 rows, and an empty pop-up gives 3. With index 1 the rows are
  // the first to the fourth frame and then the last one.
  const int rows = 2 * std::max(0, advancedUi_->cmbAdvancedFramesNumber->currentIndex()) + 3;
  t->clearSelection();
  t->setRowCount(rows);
  // The last row is always "last frame", so nine rows need just the eight ordinals; std::min keeps
  // the index inside the array.
  for (int r = 0; r < rows; ++r)
    t->setItem(r, 0, new QTableWidgetItem(localized(r == rows - 1 ? "last frame" : kOrdinals[std::min(r, 7)])));
}

// Row r is entry r of the process list, and the update and remove buttons pass selected rows on as
// positions in it.
void BatchController::reloadProcessTable() {
  QTableWidget* t = adjustUi_->tblMultSettings;
  t->clearSelection();
  const QList<PresetRecord> list = job_.listRequestedHdrProcesses.value_or(QList<PresetRecord>());
  t->setRowCount(static_cast<int>(list.size()));
  for (int r = 0; r < list.size(); ++r) {
    t->setItem(r, 0, new QTableWidgetItem(list[r].value("PresetName").toString()));
    t->setItem(r, 1, new QTableWidgetItem(settingTypeTitle(list[r])));
  }
  refreshMultSettingsButtons();
}

void BatchController::fillPresetPopUp() {
  // The first call in windowDidLoad comes before the category pop-up has items; "All" then stands
  // in for the missing choice.
  const QString category = ui_->cmbFilterPresetsByCategory1->count() ? ui_->cmbFilterPresetsByCategory1->currentText()
                                                                     : localized("All");
  ui_->cmbPreset->clear();
  for (const PopUpItem& item : singlePresetItems(filteredPresetDicoList(catalogue_, category))) {
    // Separators count as items, so job_.lastSelectedPreset includes them in its index.
    if (item.separator) ui_->cmbPreset->insertSeparator(ui_->cmbPreset->count());
    else ui_->cmbPreset->addItem(item.title);
  }
}

// The titles depend on the job as well as on the category, so this has to follow each change to
// the process list. Refilling the box changes its current item, and the buttons are refreshed for
// that reason.
void BatchController::refreshMultSettingsPresetList() {
  const QString category = adjustUi_->cmbFilterPresetsByCategory2->currentText();
  fill(adjustUi_->cmbMultSettingsPreset, sheetPresetTitles(filteredPresetDicoList(catalogue_, category), job_));
  refreshMultSettingsButtons();
}

// The rules look at the offered titles, the two current choices and the selected rows, so this
// runs after a change to one of them.
void BatchController::refreshMultSettingsButtons() {
  QStringList titles;
  for (int i = 0; i < adjustUi_->cmbMultSettingsPreset->count(); ++i) titles << adjustUi_->cmbMultSettingsPreset->itemText(i);
  const QMap<QString, bool> on =
      multSettingsEnabled(job_, titles, adjustUi_->cmbMultSettingsPreset->currentText(),
                          adjustUi_->cmbMultSettingsCustom->currentText(), selectedRows("tblMultSettings"));
  for (auto it = on.begin(); it != on.end(); ++it)
    if (QWidget* w = outlet<QWidget>(it.key().toLatin1().constData())) w->setEnabled(it.value());
}

// Computes the sample from the sheet's controls as they are, without touching job_, so the user
// can try names before pressing OK. The short-name option goes with row 0 and the concatenate
// option with row 1.
void BatchController::refreshNaming() {
  const int t = matrixTag(namingUi_->mtrNamingOption);
  namingUi_->chkShortName->setEnabled(t == 0);
  namingUi_->chkNamingNumberEnds->setEnabled(namingUi_->chkShortName->isChecked());
  namingUi_->chkConcatenate->setEnabled(t == 1);
  namingUi_->lblNamingSample->setText(namingSample(
      namingOptionFromControls({t, namingUi_->chkShortName->isChecked(), namingUi_->chkNamingNumberEnds->isChecked(),
                                namingUi_->chkConcatenate->isChecked(), true}),
      namingUi_->txtSuffix->text()));
}

void BatchController::updateDeghostingStrength(int v) {
  QSlider* s = hdrUi_->sldDeghostingStrength;
  // Slider and field lead to each other through this method. Setting the slider just when it
  // differs ends the circle: its signal calls back with the same value, which then finds nothing
  // to set.
  if (s->value() != v) s->setValue(v);
  hdrUi_->txtDeghostingStrength->setText(QString::number(v));
  QLabel* l = hdrUi_->lblDeghostingStrength;
  l->setText(localized(deghostingBandName(v)));
  const LabelPlacement p = deghostingLabelPlacement(v, s->x(), s->width());
  const int w = l->width();
  // p.x is the label's left edge, right edge or centre, depending on the alignment. For a width of
  // 60 and p.x at 200 the label starts at 200, 140 or 170.
  const int x = p.align == LabelPlacement::Left ? int(p.x) : p.align == LabelPlacement::Right ? int(p.x) - w : int(p.x - w / 2.0);
  l->move(x, l->y());
  l->setAlignment(p.align == LabelPlacement::Left ? Qt::AlignLeft : p.align == LabelPlacement::Right ? Qt::AlignRight : Qt::AlignHCenter);
}

void BatchController::changeSelectionType() {
  readControls();
  ui_->btnChooseSource->setText(localized(job_.selectionType == 0 ? "Select Source Folder..." : "Select Files..."));
  // Changing to single files empties the list, so the folder's images do not mix with files picked
  // later. filterFileList then carries the empty list over to the one the table shows.
  if (job_.selectionType == 1) {
    job_.pathList.clear();
    filterFileList(job_, io_);
    reloadFileTable();
  }
  applyRules();
}

// The way sub-folders are treated decides what the list holds, so the source is read again after
// each change.
void BatchController::handleProcessSubfolders() {
  readControls();
  if (job_.processSubfolders && job_.subfolderProcess == 1) {
    // Sets across sub-folders are always formed by count.
    job_.advancedBrackets = false;
    ui_->btnAdvancedBrackets->setChecked(false);
    ui_->btnStandardBrackets->setChecked(true);
  }
  rereadSource(job_, io_);
  // Reading the source can change the frame count. setCurrentIndex does not send activated, so the
  // label is set by hand on the next line.
  ui_->cmbBrackets->setCurrentIndex(job_.frameCount);
  ui_->lblStandardBrackets->setText(afficheTexte(job_.frameCount));
  reloadFileTable();
  applyRules();
}

// Standard grouping is applied to the source at once. Advanced grouping waits for
// okAdvancedSelection, because its options are still to be chosen in the sheet.
void BatchController::changeGrouping(bool advanced) {
  ui_->btnAdvancedBrackets->setChecked(advanced);
  ui_->btnStandardBrackets->setChecked(!advanced);
  readControls();
  if (!advanced && !job_.sourcePath.isEmpty()) {
    rereadSource(job_, io_);
    reloadFileTable();
  }
  applyRules();
}

// The upper bound's items depend on the lower bound, so the upper box is always refilled after the
// lower one is settled.
void BatchController::fillAutoBounds(bool keepSelection) {
  const bool even = advancedUi_->chkAdvancedAutoEven->isChecked();
  if (!keepSelection) {
    fill(advancedUi_->cmbAdvancedAutoFrom, autoFromItems(even));
    // If the items hold no "3", findText gives -1 and the box shows nothing; numberOf below then
    // uses 3 all the same.
    advancedUi_->cmbAdvancedAutoFrom->setCurrentIndex(advancedUi_->cmbAdvancedAutoFrom->findText("3"));
  }
  fill(advancedUi_->cmbAdvancedAutoTo, autoToItems(numberOf(advancedUi_->cmbAdvancedAutoFrom, 3), even));
}

// Returns the selected rows in ascending order, whereas the selection model gives no such promise;
// an unknown table name gives an empty list. okAdvancedSelection relies on the count and the
// thumbnail code on the first entry being the topmost row.
QList<int> BatchController::selectedRows(const char* table) const {
  QList<int> rows;
  if (auto* t = outlet<QTableWidget>(table)) {
    for (const QModelIndex& i : t->selectionModel()->selectedRows()) rows << i.row();
    std::sort(rows.begin(), rows.end());
  }
  return rows;
}

// Wraps the settings panel as a function that the custom-settings helpers can call without knowing
// the window. It captures the controller, so it must not outlive it.
SettingsEditor BatchController::editor() {
  return [this](int method, std::optional<QByteArray>& param) {
    vt::app::tonemap::CustomSettings record{method, param};
    const int code = vt::app::tonemap::SettingsPanelController::runBatchEditor(record, adjustSheet_);
    // The parameters are copied back whatever the code is, so the code returned is what tells an
    // accepted edit from another outcome.
    param = record.presetParam;
    return code;
  };
}

// Lets the user pick a folder or single files, depending on the selection type read from the
// controls just before. Files are added to the list; a folder replaces the source and is read at
// once.
void BatchController::chooseSource() {
  readControls();
  vt::platform::OpenPanelRequest r;
  const bool files = job_.selectionType == 1;
  r.title = localized(files ? "Select files" : "Select folder containing source images");
  r.prompt = localized("Select");
  r.directory = job_.sourcePath;
  r.canChooseFiles = files;
  r.canChooseDirectories = !files;
  r.allowsMultipleSelection = files;
  const std::optional<QStringList> chosen = Prompts::current().openPanel(r);
  // A cancelled panel or an empty choice leaves the job as it was.
  if (!chosen || chosen->isEmpty()) return;
  if (files) {
    addChosenFiles(job_, *chosen, io_);
  } else {
    job_.sourcePath = chosen->first();
    getAndSetPathListFromFolder(job_, job_.sourcePath, io_);
    if (job_.subfoldersOneByOne()) job_.filteredPathList = job_.arrFolders;
    else filterFileList(job_, io_);
    // Reading the folder may set another frame count, so the pop-up and its label follow the job
    // here.
    ui_->cmbBrackets->setCurrentIndex(job_.frameCount);
    ui_->lblStandardBrackets->setText(afficheTexte(job_.frameCount));
  }
  if (job_.destinationType == 0) ui_->txtDestPath->setText(job_.sourcePath);
  reloadFileTable();
  applyRules();
}

void BatchController::chooseCustomizedDest() {
  vt::platform::OpenPanelRequest r;
  r.title = localized("Select destination folder for batch results");
  r.prompt = localized("Select");
  r.directory = job_.sourcePath;
  r.canChooseFiles = false;
  r.canChooseDirectories = true;
  const std::optional<QStringList> chosen = Prompts::current().openPanel(r);
  if (!chosen || chosen->isEmpty()) return;
  job_.destPath = chosen->first();
  ui_->txtDestPath->setText(job_.destPath);
  // applyRules is not called here, so the field that was disabled for want of a destination is
  // enabled directly.
  ui_->txtDestPath->setEnabled(true);
}

// Both lists are brought up to date before the sheet appears, since the job may have changed since
// it was last open. open() returns at once; the sheet's result is handled in clickMultSettingsOK.
void BatchController::setAddUpdateSettings() {
  refreshMultSettingsPresetList();
  reloadProcessTable();
  adjustSheet_->open();
}

// The process list was already changed by each button in the sheet, so OK has only the remaining
// controls to read before it closes.
void BatchController::clickMultSettingsOK() {
  readControls();
  adjustSheet_->done(1);
}

void BatchController::setAdvancedOptions() {
  // The sheet opens with the note of the grouping option that is chosen (the radio buttons
  // set it only when clicked).
  advancedUi_->lblAdvancedNote->setText(
      localized(advancedUi_->btnAdvancedAutoDetect->isChecked() ? kAutoDetectionNote : kPartialFramesNote));
  advancedSheet_->open();
}

void BatchController::fitAdvancedNote() {
  // The note label takes the height of the longer of its two notes at the sheet's font, so
  // that every line of either shows; the OK button and the sheet move down by what it gains.
  QLabel* note = advancedUi_->lblAdvancedNote;
  const QString shown = note->text();
  int needed = note->height();
  for (const char* text : {kPartialFramesNote, kAutoDetectionNote}) {
    note->setText(localized(text));
    // A label that cannot tell its height for a width gives -1, and std::max then keeps the
    // present height.
    needed = std::max(needed, note->heightForWidth(note->width()));
  }
  note->setText(shown);
  const int grow = needed - note->height();
  // The label only grows. If it is 80 high and the longer note needs 110, the label gains 30 and
  // the button and the sheet's height move by the same 30.
  if (grow <= 0) return;
  note->resize(note->width(), needed);
  QPushButton* ok = advancedUi_->btnOKAdvanced;
  ok->move(ok->x(), ok->y() + grow);
  advancedSheet_->resize(advancedSheet_->width(), advancedSheet_->height() + grow);
}

void BatchController::setMorePreprocessingOptions() { hdrSheet_->open(); }

// Sets the option row, the short-name and concatenate boxes and the suffix from the job before
// opening, so edits to them that were left without OK do not come back.
void BatchController::setNaming() {
  const NamingControls c = namingControlsForOption(job_.namingOption, namingUi_->chkNamingNumberEnds->isChecked());
  selectMatrixRow(namingUi_->mtrNamingOption, c.row);
  namingUi_->chkShortName->setChecked(c.shortName);
  namingUi_->chkConcatenate->setChecked(c.concatenate);
  namingUi_->txtSuffix->setText(job_.namingSuffix);
  refreshNaming();
  namingSheet_->open();
}

void BatchController::okSettingsNaming() {
  QString suffix = namingUi_->txtSuffix->text();
  // A refused suffix is reported before its length is looked at, and nothing has been stored in
  // the job yet.
  if (const auto refusal = suffixRefusal(suffix)) {
    alert("Error", *refusal);
    return;  // the sheet stays open
  }
  if (suffix.size() > kMaxSuffixLength) {
    vt::platform::AlertRequest r;
    r.title = localized("Note");
    r.message = localized("Suffix will be shortened to first 32 characters\r\n");
    r.buttons = QStringList{localized("OK"), localized("Cancel")};
    // Button 0 is OK and keeps the first kMaxSuffixLength characters; another answer gives an
    // empty suffix. Either way the method goes on, stores the result and closes the sheet.
    suffix = Prompts::current().alert(r) == 0 ? suffix.left(kMaxSuffixLength) : QString();
  }
  job_.namingSuffix = suffix;
  job_.namingOption = namingOptionFromControls({matrixTag(namingUi_->mtrNamingOption), namingUi_->chkShortName->isChecked(),
                                                namingUi_->chkNamingNumberEnds->isChecked(),
                                                namingUi_->chkConcatenate->isChecked(), true});
  namingSheet_->done(1);
}

void BatchController::okAdvancedSelection() {
  readControls();
  // Picking frames by hand needs at least two of them, as one frame cannot be combined. Automatic
  // detection ignores the table, so the check does not apply to it.
  if (!job_.autoDetect && job_.selectedFrames.size() < 2) {
    alert("Error", job_.selectedFrames.isEmpty()
                       ? "No frame selected.  Please select the frames you would like to process.  To do this, hold "
                         "down the Ctrl key while clicking on items in the table."
                       : "Only one frame is selected.  Please select at least a second frame.  To do this, hold down "
                         "the Ctrl key while clicking on another item in the table.");
    return;
  }
  if (!job_.sourcePath.isEmpty()) {
    // A folder is read again as a whole. Single files have no folder to read, so the list already
    // held is regrouped, by the picked frames or by detection.
    if (job_.selectionType == 0) getAndSetPathListFromFolder(job_, job_.sourcePath, io_);
    else if (job_.advancedBrackets && !job_.autoDetect) updateFileListPartialSelect(job_, io_);
    else if (job_.advancedBrackets) updateFileListAutoDetect(job_, io_);
    if (!job_.processSubfolders) filterFileList(job_, io_);
    reloadFileTable();
  }
  advancedSheet_->done(1);
}

void BatchController::okSettingsHDR() {
  readControls();
  // Indexes 0 and 1, "As Shot" and "Auto", use no typed temperature, so the field is checked only
  // from "Daylight" on.
  if (job_.wb >= 2) {
    const int t = hdrUi_->txtTemperature->text().toInt();
    const TemperatureCheck check = checkTypedTemperature(t);
    // The check may return a corrected value; the field shows it before the alert appears, so the
    // user sees both together.
    if (check.value != t) hdrUi_->txtTemperature->setText(QString::number(check.value));
    showTemperatureAlert(check, t);
    if (!check.valid) return;  // the sheet stays open
    job_.valTemperature = check.value;
    // readControls stored the text as typed; it is read again here because the field may have been
    // corrected since.
    job_.temperatureText = hdrUi_->txtTemperature->text();
  }
  hdrSheet_->done(1);
}

void BatchController::removeImages() {
  readControls();
  // The member function of the same name hides the free one, so the namespace has to be written
  // out; without it the call would not compile.
  vt::app::batch::removeImages(job_, selectedRows("tblFileList"), io_);
  reloadFileTable();
}

// Leaving through Cancel still stores the options, so the next window opens with them; what it
// gives up is the run, not the settings.
void BatchController::cancel() {
  readControls();
  saveBatchSettings(job_, Preferences::standard());
  performClose();
}

}  // namespace vt::app::batch
