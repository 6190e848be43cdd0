#include "app/shell/PrefController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabWidget>

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/shell/radio_matrix.h"
#include "app/shell/shell_text.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "ui_Preferences.h"

namespace vt::app {

using vt::platform::localized;
using vt::platform::Preferences;

namespace {

const QString kYes = QStringLiteral("YES");
const QString kNo = QStringLiteral("NO");

Preferences& prefs() { return Preferences::standard(); }

QString flag(const QCheckBox* box) { return box->isChecked() ? kYes : kNo; }

void storeInt(const QString& key, int value) {
  prefs().setInt(key, value);
  prefs().synchronize();
}

void storeFlag(const QString& key, const QCheckBox* box) {
  prefs().setString(key, flag(box));
  prefs().synchronize();
}

void storeString(const QString& key, const QString& value) {
  prefs().setString(key, value);
  prefs().synchronize();
}

// A check box shown on unless its key holds "NO" (on when absent).
bool onUnlessNo(const QString& key) { return prefs().stringForKey(key, QString()) != kNo; }

// The whole number a number field holds, read as a person typed it: leading blanks, an
// optional sign and the digits that follow; anything else ends the number, no digits give 0,
// and numbers past the int range stop at its ends.
int fieldInt(const QLineEdit* field) {
  const QString text = field->text().trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i) {
    value = value * 10 + (text[i].unicode() - u'0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Selects `index` in a pop-up when it names one of its items.
void selectItem(QComboBox* popUp, int index) {
  if (index >= 0 && index < popUp->count()) popUp->setCurrentIndex(index);
}

// The height of the page area of a tab view of the tab view's present size, as the style
// lays it out (the pages themselves are only laid out once the tab view is visible).
// initStyleOption is protected; a pointer to it taken through a subclass is the standard
// way to reach it without subclassing the widget the window definition makes.
struct TabViewStyleAccess : QTabWidget {
  using QTabWidget::initStyleOption;
};
double pageAreaHeight(const QTabWidget* tabView) {
  QStyleOptionTabWidgetFrame option;
  void (QTabWidget::*init)(QStyleOptionTabWidgetFrame*) const = &TabViewStyleAccess::initStyleOption;
  (tabView->*init)(&option);
  return tabView->style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, tabView).height();
}

}  // namespace

PrefController::PrefController(QObject* parent)
    : WindowController(QStringLiteral("Preferences"), parent) {
  setClosesOnEscape(true);  // settings apply as they change: Esc closes as Ctrl+W does
}

PrefController::~PrefController() {
  // The window is deleted by the base class, after this controller has stopped being one:
  // a field that loses the focus as it is deleted ends its editing, and its action must not
  // reach the controller any more.
  if (isWindowLoaded()) {
    for (QObject* control : window()->findChildren<QObject*>()) disconnect(control, nullptr, this, nullptr);
  }
}

QWidget* PrefController::makeWindow() {
  auto* window = new QWidget(nullptr, Qt::Window);
  ui_ = std::make_unique<Ui::PrefWindow>();
  ui_->setupUi(window);
  mtrInterfaceMode_ = attachRadioMatrix(ui_->mtrInterfaceMode);
  mtrRefreshWhenSliderStopped_ = attachRadioMatrix(ui_->mtrRefreshWhenSliderStopped);
  mtrTemporaryDir_ = attachRadioMatrix(ui_->mtrTemporaryDir);
  mtrStartSettings_ = attachRadioMatrix(ui_->mtrStartSettings);
  mtrDocumentNameRoot_ = attachRadioMatrix(ui_->mtrDocumentNameRoot);
  mtrDocumentNameSuffix_ = attachRadioMatrix(ui_->mtrDocumentNameSuffix);

  // Actions are sent by the user's changes only (clicked, activated, editingFinished), never
  // by the reload, which sets the controls programmatically.
  auto onClick = [this](QAbstractButton* control, void (PrefController::*action)()) {
    connect(control, &QAbstractButton::clicked, this, action);
  };
  auto onRow = [this](QButtonGroup* matrix, void (PrefController::*action)()) {
    connect(matrix, &QButtonGroup::idClicked, this, action);
  };
  auto onPick = [this](QComboBox* popUp, void (PrefController::*action)()) {
    connect(popUp, &QComboBox::activated, this, action);
  };
  auto onEntry = [this](QLineEdit* field, void (PrefController::*action)()) {
    connect(field, &QLineEdit::editingFinished, this, action);
  };
  onRow(mtrInterfaceMode_, &PrefController::modInterfaceMode);
  onClick(ui_->chkFirstScreen, &PrefController::modFirstScreen);
  onClick(ui_->chkShowPresetThumbnails, &PrefController::modShowPresetThumbnails);
  onPick(ui_->cmbPresetsPanelOrientation, &PrefController::modPresetsPanelOrientation);
  onEntry(ui_->txtGeneralQuality, &PrefController::modGeneralQuality);
  onClick(ui_->chkShowHDRViewer, &PrefController::modShowHDRViewer);
  onRow(mtrRefreshWhenSliderStopped_, &PrefController::modRefreshWhenSliderStopped);
  onClick(ui_->chkShowNRPrompt, &PrefController::modShowNRPrompt);
  onClick(ui_->chkShowPostProcess, &PrefController::modPopUpPostProcess);
  onEntry(ui_->txtSizeThreshold, &PrefController::modSizeThreshold);
  onClick(ui_->chkBypassDragDialog, &PrefController::modBypassDragDialog);
  onPick(ui_->cmbMultipleDragProcess, &PrefController::modMultipleDragProcess);
  onPick(ui_->cmbOpenDirectory, &PrefController::modOpenDirectory);
  onEntry(ui_->txtCoresMax, &PrefController::modCoresMax);
  onRow(mtrTemporaryDir_, &PrefController::modTemporaryDir);
  onClick(ui_->btnChooseTemporaryDir, &PrefController::clickChooseTemporaryDir);
  onPick(ui_->cmbDefSaveFileFormatHDR, &PrefController::modDefSaveFileFormatHDR);
  onClick(ui_->chkSaveExrWithMacAPI, &PrefController::modSaveExrViaMacAPI);
  onEntry(ui_->txtTagKeyword, &PrefController::modTagKeyword);
  onRow(mtrStartSettings_, &PrefController::modStartSettings);
  onRow(mtrDocumentNameRoot_, &PrefController::modDocumentNameRoot);
  onClick(ui_->chkDocumentNameSuffix, &PrefController::modSuffixNeed);
  onRow(mtrDocumentNameSuffix_, &PrefController::modSuffixType);
  onEntry(ui_->txtDocumentNameSuffix, &PrefController::modSuffixValue);
  return window;
}

void PrefController::windowDidLoad() {
  setValuesFromSavedPref();
  computeTabFrames();
  connect(ui_->tabPref, &QTabWidget::currentChanged, this, &PrefController::formatTabContentForItem);
  delegateConnected_ = true;
  {
    const QSignalBlocker quiet(ui_->tabPref);
    ui_->tabPref->setCurrentIndex(0);
  }
  formatTabContentForItem(0);
}

// Each tab's frame is the tab view's frame made shorter so that the tab's last control
// ends a fixed margin above the bottom of the tab's page: 17 below the orientation pop-up
// (tab 0) and the suffix field (tab 1), 40 below the threshold field (tab 2).
void PrefController::computeTabFrames() {
  QTabWidget* tabView = ui_->tabPref;
  const QRectF frame = tabView->geometry();
  const double pageHeight = pageAreaHeight(tabView);
  const struct {
    QWidget* last;
    double margin;
  } tabs[3] = {{ui_->cmbPresetsPanelOrientation, 17.0},
               {ui_->txtDocumentNameSuffix, 17.0},
               {ui_->txtSizeThreshold, 40.0}};
  for (std::size_t i = 0; i < 3; ++i) {
    QWidget* page = tabView->widget(static_cast<int>(i));
    const QRect box = tabs[i].last->geometry();
    const QPoint bottom = tabs[i].last->parentWidget()->mapTo(page, QPoint(box.x(), box.y() + box.height()));
    const double spaceBelow = pageHeight - bottom.y();
    QRectF tabFrame = frame;
    tabFrame.setHeight(static_cast<float>(frame.height() - (spaceBelow - tabs[i].margin)));
    tabFrames_[i] = tabFrame;
  }
}

void PrefController::formatTabContentForItem(int index) {
  if (!ui_) return;
  QTabWidget* tabView = ui_->tabPref;
  const float current = static_cast<float>(tabView->height());
  float d = 0.0f;
  if (index >= 0 && index < 3) d = static_cast<float>(tabFrames_[static_cast<std::size_t>(index)].height()) - current;
  const int dy = static_cast<int>(std::lround(d));
  if (dy == 0) return;
  // Qt's y axis points down: growing both by d keeps their top edges where they are.
  QWidget* w = window();
  tabView->resize(tabView->width(), tabView->height() + dy);
  w->resize(w->width(), w->height() + dy);
  w->update();
}

void PrefController::setValuesFromSavedPref() {
  window();
  Preferences& p = prefs();

  // 1. The orientation pop-up's items.
  ui_->cmbPresetsPanelOrientation->clear();
  ui_->cmbPresetsPanelOrientation->addItems({localized(QStringLiteral("always vertical")),
                                             localized(QStringLiteral("same as image orientation")),
                                             localized(QStringLiteral("always horizontal"))});

  // 2. Interface mode; the controls of the separate-windows interface only in advanced mode.
  const bool advanced = p.intForKey(QStringLiteral("InterfaceMode"), 0) == 1;
  selectRow(mtrInterfaceMode_, advanced ? 1 : 0);
  ui_->chkFirstScreen->setEnabled(advanced);
  ui_->chkShowPresetThumbnails->setEnabled(advanced);
  ui_->cmbPresetsPanelOrientation->setEnabled(advanced);
  if (advanced) {
    ui_->chkFirstScreen->setChecked(onUnlessNo(QStringLiteral("ShowMainTools")));
    ui_->chkShowPresetThumbnails->setChecked(onUnlessNo(QStringLiteral("ShowPresetThumbnails")));
    const int orientation = p.intForKey(QStringLiteral("PresetsPanelOrientation"), 0);
    ui_->cmbPresetsPanelOrientation->setCurrentIndex(orientation >= 0 && orientation <= 2 ? orientation : 0);
  }

  // 3. JPEG quality.
  const int quality = p.intForKey(QStringLiteral("GeneralQuality"), 100);
  ui_->txtGeneralQuality->setText(QString::number(quality >= 20 && quality <= 100 ? quality : 100));

  // 4. Viewer, refresh, notices.
  ui_->chkShowHDRViewer->setChecked(p.stringForKey(QStringLiteral("ShowHDRViewer"), QString()) == kYes);
  selectRow(mtrRefreshWhenSliderStopped_, p.intForKey(QStringLiteral("RefreshContinuously"), 0) == 1 ? 1 : 0);
  ui_->chkShowNRPrompt->setChecked(onUnlessNo(QStringLiteral("ShowSingleImageMessage")));
  ui_->chkShowPostProcess->setChecked(onUnlessNo(QStringLiteral("ShowPostProcessWindow")));

  // 5. Large-image threshold.
  const int threshold = p.intForKey(QStringLiteral("ResolutionThreshold"), 200);
  ui_->txtSizeThreshold->setText(QString::number(threshold >= 1 ? threshold : 200));

  // 6. Several dropped files: only when the bypass flag exists.
  if (p.exists(QStringLiteral("BypassDragDialog"))) {
    const bool bypass = p.stringForKey(QStringLiteral("BypassDragDialog"), QString()) == kYes;
    ui_->chkBypassDragDialog->setChecked(bypass);
    if (p.exists(QStringLiteral("MultipleDrag")))
      selectItem(ui_->cmbMultipleDragProcess, p.intForKey(QStringLiteral("MultipleDrag"), -1));
  }
  // The pop-up acts only while its box is on (without the flag, the box is off).
  ui_->cmbMultipleDragProcess->setEnabled(ui_->chkBypassDragDialog->isChecked());

  // 7. Where photo selection starts.
  const int openDirectory = p.intForKey(QStringLiteral("OpenDirectoryDefault"), -1);
  if (openDirectory == 0 || openDirectory == 1) selectItem(ui_->cmbOpenDirectory, openDirectory);

  // 8. Processor cores.
  const int processors = vt::platform::processorCount();
  ui_->lblCores->setText(localizedWithInt(QStringLiteral("CPUs  (from %d available)"), processors));
  ui_->txtCoresMax->setText(
      QString::number(std::clamp(p.intForKey(QStringLiteral("MaxNumberOfCores"), processors), 1, 32)));

  // 9. Temporary folder.
  selectRow(mtrTemporaryDir_, p.exists(QStringLiteral("FolderTemporaryFiles")) ? 1 : 0);
  changeTemporaryDir();

  // 10. 32-bit save format and the OpenEXR writer.
  ui_->cmbDefSaveFileFormatHDR->clear();
  ui_->cmbDefSaveFileFormatHDR->addItems({QStringLiteral("Radiance RGBE (.hdr)"), QStringLiteral("OpenEXR (.exr)"),
                                          QStringLiteral("Floating Point TIFF (.tif)")});
  const int format = p.intForKey(QStringLiteral("DefaultSaveFileFormatHDR"), 0);
  ui_->cmbDefSaveFileFormatHDR->setCurrentIndex(format >= 0 && format <= 2 ? format : 0);
  ui_->chkSaveExrWithMacAPI->setChecked(onUnlessNo(QStringLiteral("WriteExrViaMacAPI")));

  // 11. Keyword.
  if (p.exists(QStringLiteral("TagKeyword")))
    ui_->txtTagKeyword->setText(p.stringForKey(QStringLiteral("TagKeyword"), ui_->txtTagKeyword->text()));

  // 12. Start settings and name root: only row 1 is ever selected here.
  if (p.exists(QStringLiteral("ToneMappingInitSettings")) &&
      p.intForKey(QStringLiteral("ToneMappingInitSettings"), -1) == 0)
    selectRow(mtrStartSettings_, 1);
  if (p.exists(QStringLiteral("DocumentNameRoot")) && p.intForKey(QStringLiteral("DocumentNameRoot"), -1) == 1)
    selectRow(mtrDocumentNameRoot_, 1);

  // 13. Suffix of processed images.
  ui_->chkDocumentNameSuffix->setChecked(onUnlessNo(QStringLiteral("DocumentNameSuffixNeed")));
  changeNeedSuffix();
  if (p.exists(QStringLiteral("DocumentNameSuffixType")) &&
      p.intForKey(QStringLiteral("DocumentNameSuffixType"), -1) == 1)
    selectRow(mtrDocumentNameSuffix_, 1);
  if (p.exists(QStringLiteral("DocumentNameSuffixValue")))
    ui_->txtDocumentNameSuffix->setText(
        p.stringForKey(QStringLiteral("DocumentNameSuffixValue"), ui_->txtDocumentNameSuffix->text()));

  // 14. Tab 1, then tab 0: the window takes tab 0's size.
  ui_->tabPref->setCurrentIndex(1);
  ui_->tabPref->setCurrentIndex(0);
}

void PrefController::modInterfaceMode() { storeInt(QStringLiteral("InterfaceMode"), selectedRow(mtrInterfaceMode_)); }

void PrefController::modFirstScreen() { storeFlag(QStringLiteral("ShowMainTools"), ui_->chkFirstScreen); }

void PrefController::modShowPresetThumbnails() {
  storeFlag(QStringLiteral("ShowPresetThumbnails"), ui_->chkShowPresetThumbnails);
}

void PrefController::modPresetsPanelOrientation() {
  storeInt(QStringLiteral("PresetsPanelOrientation"), ui_->cmbPresetsPanelOrientation->currentIndex());
}

void PrefController::modGeneralQuality() {
  const int quality = std::clamp(fieldInt(ui_->txtGeneralQuality), 20, 100);
  ui_->txtGeneralQuality->setText(QString::number(quality));
  storeInt(QStringLiteral("GeneralQuality"), quality);
}

void PrefController::modShowHDRViewer() { storeFlag(QStringLiteral("ShowHDRViewer"), ui_->chkShowHDRViewer); }

void PrefController::modRefreshWhenSliderStopped() {
  storeInt(QStringLiteral("RefreshContinuously"), selectedRow(mtrRefreshWhenSliderStopped_));
}

void PrefController::modShowNRPrompt() { storeFlag(QStringLiteral("ShowSingleImageMessage"), ui_->chkShowNRPrompt); }

void PrefController::modPopUpPostProcess() {
  storeFlag(QStringLiteral("ShowPostProcessWindow"), ui_->chkShowPostProcess);
}

void PrefController::modSizeThreshold() {
  const int threshold = std::max(fieldInt(ui_->txtSizeThreshold), 1);
  ui_->txtSizeThreshold->setText(QString::number(threshold));
  storeInt(QStringLiteral("ResolutionThreshold"), threshold);
}

void PrefController::modBypassDragDialog() {
  const bool bypass = ui_->chkBypassDragDialog->isChecked();
  prefs().setString(QStringLiteral("BypassDragDialog"), bypass ? kYes : kNo);
  ui_->cmbMultipleDragProcess->setEnabled(bypass);
  if (bypass) prefs().setInt(QStringLiteral("MultipleDrag"), ui_->cmbMultipleDragProcess->currentIndex());
  prefs().synchronize();
}

void PrefController::modMultipleDragProcess() {
  storeInt(QStringLiteral("MultipleDrag"), ui_->cmbMultipleDragProcess->currentIndex());
}

void PrefController::modOpenDirectory() {
  storeInt(QStringLiteral("OpenDirectoryDefault"), ui_->cmbOpenDirectory->currentIndex());
}

void PrefController::modCoresMax() {
  const int cores = std::max(fieldInt(ui_->txtCoresMax), 1);
  ui_->txtCoresMax->setText(QString::number(cores));
  storeInt(QStringLiteral("MaxNumberOfCores"), cores);
}

void PrefController::changeTemporaryDir() {
  const bool ownFolder = selectedRow(mtrTemporaryDir_) == 1;
  ui_->btnChooseTemporaryDir->setEnabled(ownFolder);
  ui_->lblTemporaryDir->setEnabled(ownFolder);
  // A stored value that is not a text leaves the label as it is.
  if (prefs().exists(QStringLiteral("FolderTemporaryFiles")))
    ui_->lblTemporaryDir->setText(
        prefs().stringForKey(QStringLiteral("FolderTemporaryFiles"), ui_->lblTemporaryDir->text()));
}

void PrefController::modTemporaryDir() {
  changeTemporaryDir();
  if (selectedRow(mtrTemporaryDir_) == 0) {
    ui_->lblTemporaryDir->clear();
    prefs().remove(QStringLiteral("FolderTemporaryFiles"));
  }
  prefs().synchronize();
}

void PrefController::clickChooseTemporaryDir() {
  vt::platform::OpenPanelRequest request;
  request.title = localized(QStringLiteral("Select directory for writing temporary files when processing large files"));
  request.prompt = QStringLiteral("Select");
  request.canChooseFiles = false;
  request.canChooseDirectories = true;
  request.allowsMultipleSelection = false;
  const std::optional<QStringList> chosen = vt::platform::Prompts::current().openPanel(request);
  if (!chosen || chosen->isEmpty()) return;  // cancelled: nothing changes
  ui_->lblTemporaryDir->setText(chosen->first());
  // Written to disk at once like every other choice of this window, so that the folder is
  // not lost when the application ends before the next change.
  storeString(QStringLiteral("FolderTemporaryFiles"), chosen->first());
}

void PrefController::modDefSaveFileFormatHDR() {
  storeInt(QStringLiteral("DefaultSaveFileFormatHDR"), ui_->cmbDefSaveFileFormatHDR->currentIndex());
}

void PrefController::modSaveExrViaMacAPI() { storeFlag(QStringLiteral("WriteExrViaMacAPI"), ui_->chkSaveExrWithMacAPI); }

void PrefController::modTagKeyword() {
  const QString keyword = ui_->txtTagKeyword->text();
  if (keyword.isEmpty() || keyword == QStringLiteral(" ") || keyword == QStringLiteral("  ")) {
    prefs().remove(QStringLiteral("TagKeyword"));
    prefs().synchronize();
  } else {
    storeString(QStringLiteral("TagKeyword"), keyword);
  }
}

void PrefController::modStartSettings() {
  storeInt(QStringLiteral("ToneMappingInitSettings"), 1 - selectedRow(mtrStartSettings_));
}

void PrefController::modDocumentNameRoot() {
  storeInt(QStringLiteral("DocumentNameRoot"), selectedRow(mtrDocumentNameRoot_));
}

void PrefController::changeNeedSuffix() {
  const bool need = ui_->chkDocumentNameSuffix->isChecked();
  ui_->mtrDocumentNameSuffix->setEnabled(need);
  ui_->txtDocumentNameSuffix->setEnabled(need);
}

void PrefController::modSuffixNeed() {
  changeNeedSuffix();
  if (ui_->chkDocumentNameSuffix->isChecked()) {
    prefs().setInt(QStringLiteral("DocumentNameSuffixType"), selectedRow(mtrDocumentNameSuffix_));
    prefs().setString(QStringLiteral("DocumentNameSuffixValue"), ui_->txtDocumentNameSuffix->text());
  }
  storeFlag(QStringLiteral("DocumentNameSuffixNeed"), ui_->chkDocumentNameSuffix);
}

void PrefController::modSuffixType() {
  storeInt(QStringLiteral("DocumentNameSuffixType"), selectedRow(mtrDocumentNameSuffix_));
}

void PrefController::modSuffixValue() {
  storeString(QStringLiteral("DocumentNameSuffixValue"), ui_->txtDocumentNameSuffix->text());
}

void PrefController::windowWillClose() {
  if (!ui_) return;
  // Both fields are stored as they are, an empty keyword included; readers of TagKeyword
  // treat an empty or blank keyword as absent.
  storeString(QStringLiteral("TagKeyword"), ui_->txtTagKeyword->text());
  storeString(QStringLiteral("DocumentNameSuffixValue"), ui_->txtDocumentNameSuffix->text());
  // End any editing without sending the fields' actions again: the field's own action
  // would remove a blank keyword that was just stored as typed.
  const QSignalBlocker quietKeyword(ui_->txtTagKeyword);
  const QSignalBlocker quietSuffix(ui_->txtDocumentNameSuffix);
  if (QWidget* focused = window()->focusWidget()) focused->clearFocus();
  window()->setFocus();
}

}  // namespace vt::app
