/*
 * Ties a tone-mapping and fusion settings model to a window, an optional preview and an optional
 * presets panel. The constructor hooks the panel to its model, then windowDidLoad derives facts
 * from the document, picks a start method, sets up the embedded controllers and loads the settings
 * into the controls. Later choices arrive as a menu title or a row, become a method number and go
 * through applyMethodChoice into the model. Method numbers above 9 mean fusion, the others tone
 * mapping. Preferences carry the last method, its settings block and the preset name from release
 * to the next start.
 */
#include "app/tonemap/SettingsPanel.h"

#include <QLocale>

#include <cstdio>

#include "dispatch/hdr_process.h"
#include "platform/localized.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"

namespace vt::app::tonemap {

using vt::platform::localized;
using vt::platform::NotificationCenter;
using vt::platform::Preferences;

PanelView::~PanelView() = default;
EmbeddedPreview::~EmbeddedPreview() = default;
EmbeddedPresets::~EmbeddedPresets() = default;
PanelNeighbours::~PanelNeighbours() = default;

namespace {

void logLine(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

// Pairs an untranslated title with its method number. Titles go through localized before they are
// shown or compared.
struct MenuEntry {
  const char* title;
  int method;
};
// The order is the menu order, not the numeric one. The first entry is also what offeredMethod
// falls back to.
constexpr MenuEntry kToneMappingItems[] = {{"Ruridez Uvozozor", 1}, {"Zevadizu Zuruvavuz", 3}, {"Vada Vororizara", 2}};
// "Fusion/2 images" has to stay last, because methodMenuTitles drops the last title when that
// choice is not offered.
constexpr MenuEntry kFusionItems[] = {{"Fusion/Natural", 10}, {"Fusion/Real-Estate", 15}, {"Fusion/Intensive", 11},
                                      {"Average", 14},        {"Fusion/Auto", 12},        {"Fusion/2 images", 13}};
// The order in which a selected title is compared.
constexpr MenuEntry kTitleOrder[] = {{"Vada Vororizara", 2},   {"Zevadizu Zuruvavuz", 3}, {"Average", 14},
                                     {"Fusion/Auto", 12},      {"Fusion/Natural", 10},    {"Fusion/2 images", 13},
                                     {"Fusion/Intensive", 11}, {"Fusion/Real-Estate", 15}};

constexpr int kSliderDefaultMethods[] = {1, 2, 3, 10, 11, 15};

QString lastSettingsKey(int m) { return QStringLiteral("LastSettingsMethod%1").arg(m); }

}  // namespace

// Row 1 gives the fusion titles; any other value, including a negative one, gives the tone-mapping
// titles.
QStringList methodMenuTitles(int row, bool derivedFromSingleRaw) {
  QStringList titles;
  if (row == 1) {
    for (const auto& e : kFusionItems) titles << localized(QString::fromLatin1(e.title));
    if (derivedFromSingleRaw) titles.removeLast();
  } else {
    for (const auto& e : kToneMappingItems) titles << localized(QString::fromLatin1(e.title));
  }
  return titles;
}

// Keeps a method only if the menu would list it, otherwise takes the method of the first title.
// For example, 13 with derivedFromSingleRaw set finds no "Fusion/2 images" and becomes 10, while
// an unknown 7 is looked up among the tone-mapping titles and becomes 1.
int offeredMethod(int method, bool derivedFromSingleRaw) {
  const QStringList titles = methodMenuTitles(method > 9 ? 1 : 0, derivedFromSingleRaw);
  for (const QString& t : titles)
    if (methodForMenuTitle(t) == method) return method;
  return titles.isEmpty() ? method : methodForMenuTitle(titles.first());
}

// Compares translated text, so the title must come from the same translation as the menu. If two
// titles translate alike, the earlier entry in kTitleOrder wins; an empty or unknown title gives
// method 1.
int methodForMenuTitle(const QString& title) {
  for (const auto& e : kTitleOrder)
    if (title == localized(QString::fromLatin1(e.title))) return e.method;
  return 1;
}

// Field names are matched exactly, including case. A name that is not listed here gets one
// decimal.
NumberFormat numberFormatForField(const QString& name) {
  static const QStringList integers = {QStringLiteral("txtStrength"),        QStringLiteral("txtCS"),
                                       QStringLiteral("txtHL"),              QStringLiteral("txtShS"),
                                       QStringLiteral("txtShC"),             QStringLiteral("txtIntensiveRadius"),
                                       QStringLiteral("txtTM3Param0"),       QStringLiteral("txtTM3Param2")};
  if (integers.contains(name)) return {0, false, true};
  if (name == QLatin1String("txtWP") || name == QLatin1String("txtBP")) return {3, false, false};
  if (name == QLatin1String("txtGamma")) return {2, true, true};
  return {1, false, true};
}

QString formatNumber(const NumberFormat& format, double value) {
  // Only an exact zero is shortened: with one decimal, 0 gives "0" but 0.04 still gives a zero
  // with its decimal.
  if (format.zeroPlain && value == 0) return QStringLiteral("0");
  QLocale locale;
  // The default locale chooses the separators. In an English locale 1234.5 reads "1,234.5" with
  // grouping and "1234.5" without.
  locale.setNumberOptions(format.grouping ? QLocale::NumberOptions{} : QLocale::OmitGroupSeparator);
  return locale.toString(value, 'f', format.decimals);
}

SettingsPanel::SettingsPanel(int nibType, ClientWaitState clientWait) : clientWait_(std::move(clientWait)) {
  model_.setNibType(nibType);
  model_.setHooks(this);
  // Only the two windows that can answer a waiting client take its request: the batch
  // editor would hold it without ever posting a result or a "Cancel".
  if (model_.isMainAdjustmentWindow() && clientWait_.get && clientWait_.get() == 1) {
    // Moving the state from 1 to 2 marks the request as taken, so a panel that reads 2 later does
    // not take it again. clientWaitsForAction_ remembers that this panel owes the answer.
    if (clientWait_.set) clientWait_.set(2);
    clientWaitsForAction_ = 1;
  }
  Preferences& prefs = Preferences::standard();
  const QString cores = QStringLiteral("MaxNumberOfCores");
  // A missing preference is passed as no value, which keeps it distinct from a stored 0.
  nbProc_ = clampedWorkerCount(prefs.exists(cores) ? std::optional<int>(prefs.intForKey(cores, 0)) : std::nullopt);
  model_.setIsInit(true);
}

SettingsPanel::~SettingsPanel() {
  release();
  // The model is a member and outlives this body, so the hooks are cleared to keep it from calling
  // into a panel that is being destroyed.
  model_.setHooks(nullptr);
}

// Writes what chooseStartMethod and applyMethodChoice read back. It can run more than once, and
// each run overwrites the previous values, so the panel released last decides what is resumed.
void SettingsPanel::release() {
  Preferences& prefs = Preferences::standard();
  const int m = model_.tmMethod();
  prefs.setInt(QStringLiteral("LastUsedMethod"), m);
  const QByteArray block = model_.storedBlock(m);
  // An empty block is not written, so settings saved earlier for this method survive.
  if (!block.isEmpty()) prefs.setData(lastSettingsKey(m), block);
  prefs.setString(QStringLiteral("LastUsedPreset"), model_.currentPresetName());
  prefs.synchronize();
}

QString SettingsPanel::windowTitleForDocumentDisplayName(const QString& name) const {
  return localized(nibType() == 1 ? QStringLiteral("Adjust and Preview - ") : QStringLiteral("Adjustments - ")) +
         name;
}

// The order matters: document type and image counts feed the choice of method, the chosen method
// feeds the preview properties, and the preset list must be filled before a preset is selected in
// it.
void SettingsPanel::windowDidLoad() {
  const int flavour = nibType();
  const bool mainWindow = model_.isMainAdjustmentWindow();
  if (clientWaitsForAction_ > 0)
    view_->setProcessButtonForClient(
        localized(QStringLiteral("Save and Re-import")),
        localized(QStringLiteral(
            "Process entire image, and automatically save and re-import it into Lightroom library")));

  int docType = 0;
  if (mainWindow) {
    NotificationCenter::defaultCenter().post(QStringLiteral("RefreshStateShortcutButtons"), this,
                                             {{QStringLiteral("ActiveDocumentState"), QStringLiteral("IsBeingAdjusted")}});
    if (doc_) {
      const int iMax = doc_->width, jMax = doc_->height, spp = doc_->spp;
      // Type 0 is Radiance RGBE, 1 is 16-bit data and 2 is everything else. Without a document, or
      // in the batch editor, it stays 0.
      docType = doc_->fileType == QLatin1String("Radiance RGBE") ? 0 : doc_->bps == 16 ? 1 : 2;
      // The stride counts samples rather than bytes for 16-bit data: a bpr of 24000 gives 12000.
      // Type 0 is computed from width and spp alone.
      rowStride_ = docType == 0 ? iMax * spp : docType == 1 ? doc_->bpr / 2 : doc_->bpr;
      model_.setImageDimensions(iMax, jMax);
      if (iMax < jMax) view_->disable360Boxes();
    }
  }
  model_.setDocType(docType);

  const int imagesCount = doc_ ? doc_->imagesCount : 0;
  // No document counts as zero images, which also means tone mapping only.
  isToneMappingOnly_ = imagesCount < 2;
  // Needs at least two images, 16-bit data and 8-bit source photos: three images with bps 16 and
  // bpsSourcePhotos 8 qualify, a single image does not. The flag removes "Fusion/2 images" from
  // the menu.
  derivedFromSingleRaw_ = !isToneMappingOnly_ && doc_ && doc_->bps == 16 && doc_->bpsSourcePhotos == 8;

  chooseStartMethod();
  if (flavour == 1) setUpEmbeddedControllers();
  view_->layOutBoxes();

  view_->populatePresetMenuList();
  if (mainWindow) {
    refreshPresetSelections();
    populateMethodMenuList();
  } else {
    // The batch editor's pop-up reads like the other settings windows' from the start; it
    // posts no selection, so no preset panel of an open document changes its highlight.
    showPresetSelection();
  }

  model_.buildInitialSettingValuesDico();
  // The flag stays set through the first bulk load and is cleared right after it, so later loads
  // from applyMethodChoice run with it off.
  model_.setIsInit(true);
  model_.handleBulkSettingsUpdateForMethod(model_.tmMethod(), mainWindow);
  model_.setIsInit(false);
  // The buttons show the history as it starts: nothing to undo or redo yet.
  view_->setUndoEnabled(model_.undoEnabled());
  view_->setRedoEnabled(model_.redoEnabled());
  // The resumed name goes with the resumed settings only while they are that preset's.
  if (mainWindow && !model_.currentPresetName().isEmpty()) {
    const QString resumed = model_.currentPresetName();
    dropPresetNameUnlessItsSettings();
    // The selection was already announced above, so it is announced again only if the name was
    // dropped.
    if (model_.currentPresetName() != resumed) refreshPresetSelections();
  }

  if (mainWindow) {
    const int m = model_.tmMethod();
    view_->selectProcessRow(m > 9 ? 1 : 0);
    const bool sourcesAvailable =
        doc_ && doc_->hasLowResSourceImages && !doc_->sourceImagesDumpPath.isEmpty() && !isToneMappingOnly_;
    // Fusion works from the source images, so its row is enabled only when they exist, their dump
    // path is known and there are at least two. chooseStartMethod applies the same conditions to a
    // remembered fusion method.
    view_->setProcessRowEnabled(1, sourcesAvailable);
    if (imagesCount == 2)
      view_->hidePhotoLists();
    else if (!derivedFromSingleRaw_)
      neighbours_->createThumbnailsSourceImages();
    view_->restoreGeometry(flavour);
  }

  // Sets only the default value of each slider, not its current one. The defaults depend on the
  // document type, which is why this waits until docType is known.
  for (int m : kSliderDefaultMethods) {
    vt::MethodSettings s{};
    vt::tmparam_default(m, docType, &s);
    const auto it = model_.settingControlsDico().find(m);
    if (it == model_.settingControlsDico().end()) continue;
    // A binding may have no slider, and only slots 0 to 19 are read from the settings.
    for (const auto& [slot, binding] : it->second)
      if (binding.slider && slot >= 0 && slot < 20) binding.slider->setDefaultValue(s[slot]);
  }
}

void SettingsPanel::chooseStartMethod() {
  // Method 1 is set first so that each path below that chooses nothing still leaves a usable
  // method.
  model_.setCurMethod(1);
  if (model_.isBatchSettingsPanel()) {
    const auto& record = model_.currentCustomSettingsDico();
    if (record) {
      // A recorded method outside 0 to 19 is ignored and method 1 stays.
      if (record->presetMethod >= 0 && record->presetMethod <= 19) model_.setCurMethod(record->presetMethod);
      // In the batch editor the recorded method, not an image count, decides whether this is tone
      // mapping only.
      isToneMappingOnly_ = model_.tmMethod() < 10;
    }
    return;
  }
  Preferences& prefs = Preferences::standard();
  const QString initKey = QStringLiteral("ToneMappingInitSettings");
  int m = 1;
  QString preset;
  // A missing preference means resuming the last session; only a stored value other than 1 forces
  // method 1 with "Default".
  if (prefs.exists(initKey) && prefs.intForKey(initKey, 1) != 1) {
    preset = QStringLiteral("Default");
  } else {
    preset = prefs.stringForKey(QStringLiteral("LastUsedPreset"), QString());
    if (prefs.exists(QStringLiteral("LastUsedMethod"))) {
      m = prefs.intForKey(QStringLiteral("LastUsedMethod"), 1);
      const bool sources = doc_ && doc_->hasLowResSourceImages && !doc_->sourceImagesDumpPath.isEmpty();
      // A remembered fusion method cannot run without source images: a saved 11 opened on a single
      // image becomes method 1 with "Default".
      if (m > 9 && (!sources || isToneMappingOnly_)) {
        m = 1;
        preset = QStringLiteral("Default");
      }
      // This may change the method while the stored preset name stays; windowDidLoad later clears
      // a name whose settings do not match.
      m = offeredMethod(m, derivedFromSingleRaw_);
      model_.setCurMethod(m);
    }
  }
  model_.setCurrentPresetName(preset);
}

void SettingsPanel::setUpEmbeddedControllers() {
  if (preview_) {
    QVariantMap props = previewProperties_;
    // Works on a copy, so the stored map is unchanged. Keys inserted here replace entries of the
    // same name.
    props.insert(QStringLiteral("CurrentMethod"), model_.tmMethod());
    props.insert(QStringLiteral("nbProc"), nbProc_);
    props.insert(QStringLiteral("docType"), model_.docType());
    props.insert(QStringLiteral("rowStrideOrig"), rowStride_);
    if (doc_) {
      props.insert(QStringLiteral("sppImage"), doc_->spp);
      props.insert(QStringLiteral("wOrig"), doc_->width);
      props.insert(QStringLiteral("hOrig"), doc_->height);
      props.insert(QStringLiteral("bpsSourcePhotos"), doc_->bpsSourcePhotos);
      props.insert(QStringLiteral("imagesCount"), doc_->imagesCount);
      props.insert(QStringLiteral("estimatedDynamicRange"), doc_->estimatedDynamicRange);
      props.insert(QStringLiteral("hdrImageAverage"), doc_->hdrImageAverage);
      props.insert(QStringLiteral("flipOrig"), doc_->flipOrig);
    }
    preview_->setInitPreviewObjectProperties(props);
    preview_->setBpr(doc_ ? doc_->bpr : 0);
    preview_->setColorSyncProfileData(doc_ ? doc_->colorSyncProfileData : QByteArray());
    preview_->setIsLargeFileProc(doc_ ? doc_->isLargeFileProc : 0);
    // Comes last, once the properties, the colour profile and the other values have been handed
    // over.
    preview_->initialiseAndSetPreviewSize();
  }
  loupeClosed(true);
  if (presets_) {
    QVariantMap props = presetsProperties_;
    props.insert(QStringLiteral("nbProc"), nbProc_);
    presets_->setPresetsControllerObjectsAndProperties(props);
    presets_->setBpr(doc_ ? doc_->bpr : 0);
    presets_->setColorSyncProfileData(doc_ ? doc_->colorSyncProfileData : QByteArray());
    presets_->initialiseAndLoadPresetThumbnails();
  }
}

// Returning false postpones the close while thumbnails are refreshing. Nothing has been saved or
// answered at that point; that happens on a later call that gets past this check.
bool SettingsPanel::windowShouldClose() {
  if (presets_ && presets_->isThumbRefreshingInProgress() > 0) {
    presets_->setNeedToClose(true);
    return false;
  }
  view_->saveGeometry(nibType());
  // Only a panel that took the client's request answers it, and only while the wait state is not
  // 0.
  if (clientWait_.get && clientWait_.get() != 0 && clientWaitsForAction_ != 0) clientAnswer_.notSaved();
  neighbours_->gereClosePourFenetre();
  return true;
}

int SettingsPanel::okSettingsTM() {
  const int m = model_.tmMethod();
  const QByteArray block = model_.storedBlock(m);
  // Stores the record that chooseStartMethod reads in the batch editor. With an empty block the
  // previous record stays, and the result is 1 either way.
  if (!block.isEmpty()) model_.setCurrentCustomSettingsDico(CustomSettings{m, block});
  return 1;
}

// Prefers the settings saved for this method and falls back to its defaults, which also bring the
// default preset's name. The model's stored values are replaced before the bulk update, which
// works from them.
void SettingsPanel::applyMethodChoice(int m) {
  Preferences& prefs = Preferences::standard();
  if (prefs.exists(lastSettingsKey(m))) {
    model_.updateSettingValuesDicoMethod(m, prefs.dataForKey(lastSettingsKey(m)));
  } else {
    model_.setCurrentPresetName(presetNameForDefaultMethod(m));
    model_.updateSettingValuesDicoMethod(m, model_.getDefaultParam(m));
  }
  model_.handleBulkSettingsUpdateForMethod(m, true);
}

void SettingsPanel::setMethod() { applyMethodChoice(methodForMenuTitle(view_->selectedMethodTitle())); }

void SettingsPanel::setProcess() {
  Preferences& prefs = Preferences::standard();
  const int m = view_->selectedProcessRow() == 1 ? prefs.intForKey(QStringLiteral("LastFusionMethod"), 10)
                                                 : prefs.intForKey(QStringLiteral("LastTonemappingMethod"), 1);
  // The remembered number may not be on this document's menu: a stored 13 becomes 10 when
  // derivedFromSingleRaw_ is set.
  applyMethodChoice(offeredMethod(m, derivedFromSingleRaw_));
}

void SettingsPanel::typePreviewZoom(int typed) {
  // The preview's own zoom buttons and slider change its zoom without telling the panel: a
  // typed value is compared with the zoom shown.
  if (preview_ && preview_->shownPreviewZoom() >= 0) previewZoom_ = preview_->shownPreviewZoom();
  const auto zoom = typedPreviewZoom(typed, previewZoom_);
  // Without a result, neither the field nor the preview is changed.
  if (!zoom) return;
  if (zoom->rewriteField) view_->setZoomFieldText(QStringLiteral("%1%").arg(zoom->percent));
  // The field and the preview use whole percent, while the remembered zoom is a factor: 150
  // becomes 1.5.
  previewZoom_ = zoom->percent / 100.0;
  if (preview_) preview_->changePreviewZoomTo(zoom->percent);
}

// Arrow keys are reported as handled even when there is no presets panel to receive them.
bool SettingsPanel::keyDown(int key, bool isArrowKey) {
  if (!isArrowKey) return false;
  if (nibType() == 1 && presets_) presets_->receivedArrowKeyDown(key);
  return true;
}

void SettingsPanel::mouseEntered(const QString& settingName, const QString& helpText) {
  // An area without a setting name leaves the current help text in place.
  if (settingName.isEmpty()) return;
  view_->setHelpText(helpText);
}

void SettingsPanel::mouseExited() { view_->setHelpText(QString()); }

void SettingsPanel::loupeClosed(bool closed) { view_->setLoupeRefreshBox(view_->selectionModeOn(), !closed, !closed); }

bool SettingsPanel::shouldAdjustScrollerOnResize() const {
  return !(presets_ && presets_->needsResizeWindowForThumbnails() == 1);
}

void SettingsPanel::populateMethodMenuList() {
  view_->setMethodMenuItems(methodMenuTitles(view_->selectedProcessRow(), derivedFromSingleRaw_));
}

void SettingsPanel::prepareInterfaceForMethod(int m) {
  view_->prepareTab(m);
  // Numbers such as 4 to 9 have no tab. For them the view is not asked to show one; the problem is
  // only logged and the window keeps working.
  const bool known = (m >= 1 && m <= 3) || (m >= 10 && m <= 15);
  if (!known || !view_->showTabForMethod(m))
    logLine(QStringLiteral("Could not select tab view item with method: %1").arg(m));
  view_->setDefaultEnabled(vt::method_has_settings(m) != 0);
}

// Clears the preset name when the held settings are no longer that preset's. With no name or no
// held block there is nothing to compare, so the name stays.
void SettingsPanel::dropPresetNameUnlessItsSettings() {
  const QString name = model_.currentPresetName();
  const int m = model_.tmMethod();
  const QByteArray held = model_.storedBlock(m);
  if (name.isEmpty() || held.isEmpty()) return;
  // The method's default preset is what the Default button gives for this document; any other
  // name is the listed preset's. A name the pop-up does not list is kept.
  std::optional<std::pair<int, QByteArray>> preset;
  if (name == presetNameForDefaultMethod(m)) preset = std::pair{m, model_.getDefaultParam(m)};
  else preset = view_->presetSettingsNamed(name);
  if (!preset) return;
  // The preset's data is validated first so that both blocks are compared byte for byte in the
  // same form. A preset of another method never matches.
  if (preset->first != m || model_.validatedPresetData(preset->second, m) != held) model_.setCurrentPresetName(QString());
}

void SettingsPanel::showPresetSelection() {
  const QString name = model_.currentPresetName();
  // An empty name, or one the pop-up cannot select, shows as "Unlisted"; the model's name is not
  // changed.
  if (name.isEmpty() || !view_->selectPresetItem(name)) view_->selectPresetItem(localized(QStringLiteral("Unlisted")));
}

void SettingsPanel::refreshPresetSelections() {
  showPresetSelection();
  const QString name = model_.currentPresetName();
  // The name is sent even when empty, so listeners also learn that no preset applies.
  NotificationCenter::defaultCenter().post(QStringLiteral("PresetItemSelected"), this,
                                           {{QStringLiteral("presetLabel"), name}});
}

void SettingsPanel::updateTMPreview(const PreviewRefreshRequest& request) {
  if (preview_) preview_->updateTMPreview(request);
}

}  // namespace vt::app::tonemap
