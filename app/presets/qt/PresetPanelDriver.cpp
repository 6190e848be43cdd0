/*
 * Drives the preset panel: it loads the built-in and user presets, starts their thumbnail runs,
 * and filters, places and highlights the resulting views. List 0 is the built-in one and list 1
 * the user's; each has its entries in the model and its widgets here, matched by index. A tab or
 * category change ends in refreshPresetList, which either shows a list at once or starts a run
 * whose end handler shows it. Selections travel as notifications, so a click and an arrow key
 * reach the same highlighting code. setOutlets must succeed before methods that touch the widgets
 * are called.
 */
#include "app/presets/qt/PresetPanelDriver.h"

#include <QColorSpace>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "app/presets/preset_import.h"
#include "app/presets/qt/ImportAccessory.h"
#include "app/presets/qt/VTPresetThumbView.h"
#include "app/shell/MyDocument.h"
#include "platform/localized.h"
#include "platform/preferences.h"

namespace vt::app::presets {

using vt::platform::localized;
using vt::platform::NotificationCenter;

namespace {

// Guards the hook below, which is shared by all drivers in the process.
std::mutex hookMutex;
std::function<void(int, std::size_t)>& beforeThumbnailHook() {
  static std::function<void(int, std::size_t)> hook;
  return hook;
}

QString loc(const char* text) { return localized(QString::fromUtf8(text)); }

// Copies a preview into an image of its own and converts it to sRGB when a usable profile is
// given. Returns a null image for an empty preview or a sample count other than 1, 3 or 4.
QImage toQImage(const PreviewImage& img, const QByteArray& profile) {
  // A photo with alpha (4 samples) is drawn opaque, as its preview's colours and as the
  // result is saved: the fourth sample is not shown.
  const QImage::Format format = img.spp == 1   ? QImage::Format_Grayscale8
                                : img.spp == 3 ? QImage::Format_RGB888
                                : img.spp == 4 ? QImage::Format_RGBX8888
                                               : QImage::Format_Invalid;
  if (!img || img.w < 1 || img.h < 1 || format == QImage::Format_Invalid) return {};
  QImage out(img.w, img.h, format);
  if (out.isNull()) return {};
  const std::size_t row = static_cast<std::size_t>(img.w) * static_cast<std::size_t>(img.spp);
  for (int y = 0; y < img.h; ++y) {
    std::uint8_t* line = out.scanLine(y);
    // Copied row by row because QImage pads each line to a multiple of 4 bytes while the preview's
    // rows are packed: an RGB row 5 pixels wide takes 15 bytes in the source and 16 in the image.
    std::memcpy(line, img.pixels.get() + row * static_cast<std::size_t>(y), row);
    if (img.spp == 4)
      for (int x = 0; x < img.w; ++x) line[4 * x + 3] = 0xff;
  }
  // The pixels are in the document's colour space: with its profile they are shown in the
  // display's (sRGB) colours, as the document's own are.
  if (!profile.isEmpty()) {
    const QColorSpace cs = QColorSpace::fromIccProfile(profile);
    // An unreadable profile leaves the pixels as they are, and one that is already sRGB needs no
    // conversion.
    if (cs.isValid() && cs != QColorSpace(QColorSpace::SRgb)) {
      out.setColorSpace(cs);
      out.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    }
  }
  return out;
}

}  // namespace

// Converts a layout rectangle, whose y runs up from the bottom, to Qt's, whose y runs down from
// the top. In a parent 100 high, y = 10 and h = 20 give top 70 and bottom 90. For the rounding, x
// = 0.4 with w = 10.3 ends at 11, and a neighbour starting at 10.7 begins at 11 too.
QRect widgetRect(const LayoutRect& r, float parentHeight) {
  // Each edge is rounded on its own, so frames that touch in the layout's fractional
  // coordinates touch on the screen too, never sharing a row or column.
  const long left = std::lround(r.x), right = std::lround(r.x + r.w);
  const long top = std::lround(parentHeight - r.y - r.h), bottom = std::lround(parentHeight - r.y);
  return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
               static_cast<int>(bottom - top));
}

PresetPanelDriver::PresetPanelDriver(QObject* context, MyDocument& doc)
    : doc_(doc),
      runs_([context](std::function<void()> fn) { QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection); }),
      nbProc_(vt::platform::engineThreadCount()),
      context_(context) {
  // Fusion presets need the reduced sources, the source stack and more than one photo.
  model_.isTmOnly = !(doc.lowResSourceImages() && !doc.sourceImagesDumpPath().isEmpty() && doc.imagesCount() > 1);
}

// The observers and run handlers capture this, so the observers go first and the runs are told to
// stop and joined before any member is destroyed.
PresetPanelDriver::~PresetPanelDriver() {
  NotificationCenter::defaultCenter().removeObserver(this);
  runs_.setNeedToClose(true);
  runs_.joinAll();
}

void PresetPanelDriver::setBeforeThumbnailHook(std::function<void(int, std::size_t)> hook) {
  // The lock covers only the exchange of the function; generatePresetViewsArr takes a copy under
  // the same lock, so a run never reads the hook while it is replaced.
  std::lock_guard l(hookMutex);
  beforeThumbnailHook() = std::move(hook);
}

// Checks the required outlets before storing or connecting anything, so a false return leaves the
// driver unchanged. The import accessory is not among them: without it, the import simply gets no
// group.
bool PresetPanelDriver::setOutlets(const Outlets& o) {
  if (!o.cmbPresetCategory || !o.btnZoomThumbs || !o.btnTwoColumns || !o.tabPresetType || !o.scrollPreset ||
      !o.boxMain || !o.lblTmDef || !o.txtNoPreset)
    return false;
  o_ = o;
  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(this, QString::fromLatin1(kPresetThumbSelected), nullptr,
                     vt::platform::deliverOnMainThread(context_, [this](const auto& n) { thumbSelected(n); }));
  center.addObserver(this, QString::fromLatin1(kPresetItemSelected), nullptr,
                     vt::platform::deliverOnMainThread(context_, [this](const auto& n) { presetItemSelected(n); }));
  // The activated signal comes only from a user's choice, so the setCurrentIndex calls in this
  // class do not re-enter clickPresetCategory. The tab widget's currentChanged also fires for
  // changes made in code, which is why tabChanged checks isStartUp_.
  QObject::connect(o_.cmbPresetCategory, &QComboBox::activated, context_, [this](int) { clickPresetCategory(); });
  QObject::connect(o_.tabPresetType, &QTabWidget::currentChanged, context_, [this](int) { tabChanged(); });
  return true;
}

// Any tab other than "My Presets" counts as the built-in list.
int PresetPanelDriver::shownList() const { return model_.tab == loc(kMyPresetsTab) ? 1 : 0; }

// Restores the tab first, because the category menu depends on it. Filling the menu picks the
// first category, and a stored one then replaces it if the menu still offers it. The import
// command is never restored, as it is an action and not a category.
void PresetPanelDriver::restoreTabAndCategory() {
  vt::platform::Preferences& prefs = vt::platform::Preferences::standard();
  model_.tab = restoredTab(prefs.exists(QStringLiteral("ThumbListType"))
                               ? QVariant(prefs.stringForKey(QStringLiteral("ThumbListType"), QString()))
                               : QVariant());
  o_.tabPresetType->setCurrentIndex(model_.tab == loc(kMyPresetsTab) ? 1 : 0);
  populatePresetCategoryMenu();
  if (prefs.exists(QStringLiteral("ThumbListCategory"))) {
    QStringList titles;
    for (int i = 0; i < o_.cmbPresetCategory->count(); ++i) titles << o_.cmbPresetCategory->itemText(i);
    const QString c = restoredCategory(titles, prefs.stringForKey(QStringLiteral("ThumbListCategory"), QString()));
    const int i = o_.cmbPresetCategory->findText(c);
    if (i >= 0 && c != loc(kImportPresetsItem)) {
      o_.cmbPresetCategory->setCurrentIndex(i);
      model_.category = o_.cmbPresetCategory->currentText();
    }
  }
}

// ---------------------------------------------------------------- lists and thumbnails

void PresetPanelDriver::clearViews(int list) {
  // Widgets are hidden at once because deleteLater removes them only when control returns to the
  // event loop; until then they would still be drawn.
  ListViews& v = viewsOf(list);
  for (QWidget* t : v.thumbs) {
    t->hide();
    t->deleteLater();
  }
  for (QWidget* l : v.labels) {
    l->hide();
    l->deleteLater();
  }
  v = {};
}

// Rebuilds the views of one list and starts the run that fills in their images. A built-in run
// already under way is left to finish, as its presets do not change; a user run is cancelled and
// replaced.
void PresetPanelDriver::generatePresetViewsArr(int list) {
  if (runs_.isRunning(list)) {
    if (list == 0) return;
    runs_.cancel(list);  // the user list changed under its run
  }
  const bool builtIn = list == 0;
  const PresetList records = builtIn ? builtInThumbnailPresets(model_.isTmOnly) : userThumbnailPresets(lists_);
  PresetEntries entries = presetEntriesFor(records, builtIn, model_.isTmOnly);
  clearViews(list);
  ListViews& views = viewsOf(list);
  // Entries, thumbnails, labels and jobs are kept in the same order, so index i means the same
  // preset in all four. The image handler and the filtered list rely on this.
  std::vector<ThumbnailJob> jobs;
  for (const PresetEntry& e : entries) {
    auto* thumb = new VTPresetThumbView(o_.boxMain);
    thumb->setPresetLabel(e.label);
    thumb->setPresetParam(QByteArray(reinterpret_cast<const char*>(e.param.v), sizeof e.param.v));
    thumb->setPresetMethod(e.method);
    thumb->hide();
    auto* label = new QLabel(e.label, o_.boxMain);
    label->setFont(o_.lblTmDef->font());
    label->setPalette(o_.lblTmDef->palette());
    label->setAlignment(o_.lblTmDef->alignment());
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->hide();
    views.thumbs.push_back(thumb);
    views.labels.push_back(label);
    jobs.push_back({e.method, e.param});
  }
  (builtIn ? model_.factoryViewArr : model_.customViewArr) = std::move(entries);

  ThumbnailRunOptions options;
  options.nbProc = nbProc_;
  options.isTmOnly = model_.isTmOnly;
  // Without user fusion presets, the fusion pass would have nothing to render.
  options.skipFusionPass = !builtIn && lists_.fusionPresetList.isEmpty();
  ThumbnailRuns::Handlers h;
  // The index is checked against the current views, which clearViews may have emptied since the
  // run began.
  h.onImage = [this, list](std::size_t i, PreviewImage img) {
    ListViews& v = viewsOf(list);
    if (i < v.thumbs.size()) v.thumbs[i]->setImage(toQImage(img, colorSyncProfileData_));
  };
  h.onEnd = [this, list] { endCalculateThumbs(list); };
  {
    std::lock_guard l(hookMutex);
    if (auto hook = beforeThumbnailHook()) h.beforeThumbnail = [hook, list](std::size_t i) { hook(list, i); };
  }
  // Started last, so that the handlers find the views and entries already in place.
  runs_.start(list, thumbnailSnapshotOf(doc_), std::move(jobs), options, std::move(h));
}

void PresetPanelDriver::endCalculateThumbs(int list) {
  // A close requested during a run is completed here, once the last run has ended; nothing is
  // shown any more in that case.
  if (runs_.needToClose() && runs_.thumbRefreshingInProgress() == 0) {
    closePanel();
    return;
  }
  removeCurrentList();
  if (list == 1) {
    // User groups add categories; the category on show stays chosen while it still exists.
    const QString shown = model_.category;
    // Refilling the menu resets the category to the first one, so the shown category was copied
    // beforehand. The new user entries must already be in the model, since the menu is built from
    // them.
    populatePresetCategoryMenu();
    const int i = o_.cmbPresetCategory->findText(shown);
    if (i >= 0 && !shown.isEmpty() && shown != loc(kImportPresetsItem)) {
      o_.cmbPresetCategory->setCurrentIndex(i);
      model_.category = o_.cmbPresetCategory->currentText();
    }
  }
  // Sized before showing, because repositionThumbnails reads the height of boxMain to place the
  // frames.
  adjustContainerSizes();
  showPresetList();
}

// Fills the category pop-up for the current tab; an empty string in the list stands for a
// separator. With no items at all, the pop-up is hidden and the category cleared, otherwise the
// first category is chosen. Callers that want to keep the old choice must save it first.
void PresetPanelDriver::populatePresetCategoryMenu() {
  const QStringList items =
      presetCategoryMenu(model_.tab, model_.isTmOnly, model_.customViewArr ? &*model_.customViewArr : nullptr);
  QComboBox* cmb = o_.cmbPresetCategory;
  cmb->clear();
  if (items.isEmpty()) {
    cmb->hide();
    cmb->setEnabled(false);
    model_.category.clear();
    return;
  }
  for (const QString& t : items) {
    if (t.isEmpty())
      cmb->insertSeparator(cmb->count());
    else
      cmb->addItem(t);
  }
  cmb->show();
  cmb->setEnabled(true);
  selectFirstCategory();
}

void PresetPanelDriver::selectFirstCategory() {
  QComboBox* cmb = o_.cmbPresetCategory;
  // A command is never shown as the choice: when the import command comes first (a "My
  // Presets" list without presets offers nothing else) no item is chosen and the pop-up
  // reads "All", which is what the list shows.
  if (cmb->count() > 0 && cmb->itemText(0) == loc(kImportPresetsItem)) {
    cmb->setPlaceholderText(loc(kAllCategory));
    cmb->setCurrentIndex(-1);
    model_.category = cmb->placeholderText();
    return;
  }
  cmb->setCurrentIndex(0);
  model_.category = cmb->currentText();
}

// Shows the current tab's list, generating it first where needed. After starting a run for a list
// with entries it returns without showing anything, because endCalculateThumbs shows the list when
// the run ends.
void PresetPanelDriver::refreshPresetList() {
  removeCurrentList();
  if (model_.tab == loc(kBuiltInTab)) {
    if (!model_.factoryViewArr) {
      generatePresetViewsArr(0);
      return;
    }
  } else if (model_.tab == loc(kMyPresetsTab)) {
    if (model_.listNeedsUpdate()) {
      if (listUserPresets(&lists_, model_.isTmOnly) > 0) {
        generatePresetViewsArr(1);
        // If the listing produced no entries, control falls through to showPresetList, which then
        // displays the "no preset" text.
        if (model_.customViewArr && !model_.customViewArr->empty()) return;
      } else if (model_.customViewArr) {
        // Every preset of the list is gone: the list empties instead of showing them still.
        runs_.cancel(1);
        clearViews(1);
        // Set to an empty list rather than reset, which keeps "loaded, but without presets" apart
        // from "not loaded yet".
        model_.customViewArr = PresetEntries{};
      }
    }
  }
  showPresetList();
}

// The model filters first, since the steps after it work on the filtered indices. Thumbnails are
// then shown, framed and placed, and the scroll bar is decided last.
void PresetPanelDriver::showPresetList() {
  model_.showPresetList();
  if (model_.tab == loc(kMyPresetsTab) && (!model_.customViewArr || model_.customViewArr->empty())) {
    o_.txtNoPreset->show();
    o_.txtNoPreset->raise();
    return;
  }
  ListViews& v = viewsOf(shownList());
  for (int i : model_.filteredPresetList()) {
    // The indices come from the model's entries, so they are checked against the widgets before
    // use.
    if (i < 0 || i >= static_cast<int>(v.thumbs.size())) continue;
    v.thumbs[static_cast<std::size_t>(i)]->show();
    v.labels[static_cast<std::size_t>(i)]->show();
  }
  applyFrames();
  repositionThumbnails();
  checkNeedScroller();
}

// Hides both lists and not just the current one: tabChanged has already switched the model's tab
// when it gets here, so the widgets to hide belong to the other list.
void PresetPanelDriver::removeCurrentList() {
  for (ListViews* v : {&factoryViews_, &customViews_}) {
    for (QWidget* t : v->thumbs) t->hide();
    for (QWidget* l : v->labels) l->hide();
  }
  o_.txtNoPreset->hide();
  model_.clearFiltered();
}

void PresetPanelDriver::applyFrames() {
  // Both lists are updated, so the frames are also right on the tab that is not showing. A list
  // not yet generated has no entries and is skipped.
  for (int list : {0, 1}) {
    const auto& entries = list == 0 ? model_.factoryViewArr : model_.customViewArr;
    ListViews& v = viewsOf(list);
    if (!entries) continue;
    for (std::size_t i = 0; i < v.thumbs.size() && i < entries->size(); ++i)
      v.thumbs[i]->setImageFrameStyle((*entries)[i].framed ? 3 : 0);
  }
}

void PresetPanelDriver::highlightThumbForPreset(const QString& label) {
  model_.highlightThumbForPreset(label);
  applyFrames();
}

// Thumbnails show the document's own image, so a new image makes both lists stale. The runs are
// cancelled before their views are cleared, and resetting the built-in entries makes
// refreshPresetList generate them again.
void PresetPanelDriver::imageChanged() {
  runs_.cancel(0);
  runs_.cancel(1);
  clearViews(0);
  clearViews(1);
  model_.factoryViewArr.reset();
  model_.customViewArr.reset();
  refreshPresetList();
}

std::vector<VTPresetThumbView*> PresetPanelDriver::shownThumbnails() const {
  std::vector<VTPresetThumbView*> out;
  const ListViews& v = viewsOf(shownList());
  for (int i : model_.filteredPresetList())
    if (i >= 0 && i < static_cast<int>(v.thumbs.size())) out.push_back(v.thumbs[static_cast<std::size_t>(i)]);
  return out;
}

// Searches the built-in list first, so a user preset with the same label is found only if no
// built-in one has it. Hidden thumbnails count too; null means that neither list has the label.
VTPresetThumbView* PresetPanelDriver::thumbnailNamed(const QString& label) const {
  for (const ListViews* v : {&factoryViews_, &customViews_})
    for (VTPresetThumbView* t : v->thumbs)
      if (t->presetLabel() == label) return t;
  return nullptr;
}

// Fusion presets count only when the document can use them: 2 tone mapping and 3 fusion presets
// give 5, or 2 when isTmOnly is set. A count of 0 may just mean the lists were not read yet, so
// they are read then, and a negative result counts as 0.
int PresetPanelDriver::userPresetCount() {
  int nU = static_cast<int>(lists_.tmPresetList.size() + (model_.isTmOnly ? 0 : lists_.fusionPresetList.size()));
  if (nU == 0) nU = std::max(0, listUserPresets(&lists_, model_.isTmOnly));
  return nU;
}

// ---------------------------------------------------------------- selection

bool PresetPanelDriver::isOwnSender(const void* sender) const {
  // The sender is only compared by address and never dereferenced. This keeps out selections made
  // in other panels, which arrive through the same notification center.
  if (!sender) return false;
  if (sender == notificationObject()) return true;
  for (const ListViews* v : {&factoryViews_, &customViews_})
    for (VTPresetThumbView* t : v->thumbs)
      if (sender == static_cast<const void*>(t)) return true;
  return false;
}

void PresetPanelDriver::thumbSelected(const vt::platform::Notification& n) {
  if (!isOwnSender(n.object)) return;
  const QVariant label = n.userInfo.value(QStringLiteral("presetLabel"));
  if (!label.isValid()) return;
  highlightThumbForPreset(label.toString());
}

void PresetPanelDriver::presetItemSelected(const vt::platform::Notification& n) {
  // Without a filter, a selection from any sender is accepted.
  if (settingsPanelFilter_ && !settingsPanelFilter_(n.object)) return;
  const QVariant label = n.userInfo.value(QStringLiteral("presetLabel"));
  if (!label.isValid()) return;
  highlightThumbForPreset(label.toString());
}

// Selects the next or previous preset on show by posting the same notification as a thumbnail. The
// highlight follows through thumbSelected, which accepts notificationObject() as its own sender.
bool PresetPanelDriver::choosePresetByArrow(bool backwards) {
  const std::optional<int> target = model_.arrowTarget(backwards);
  if (!target) return false;  // nothing on show: the key goes on
  const ListViews& v = viewsOf(shownList());
  // The target is a position in the filtered list, not an entry index: with filtered indices 2, 5,
  // 7, target 1 means entry 5.
  const int i = model_.filteredPresetList()[static_cast<std::size_t>(*target)];
  if (i < 0 || i >= static_cast<int>(v.thumbs.size())) return false;
  NotificationCenter::defaultCenter().post(QString::fromLatin1(kPresetThumbSelected), notificationObject(),
                                           v.thumbs[static_cast<std::size_t>(i)]->presetSelection());
  return true;
}

// ---------------------------------------------------------------- actions

void PresetPanelDriver::tabChanged() {
  if (isStartUp_) return;
  model_.tab = o_.tabPresetType->tabText(o_.tabPresetType->currentIndex());
  // Done before the refresh, because it sets the category of the new tab by which the list is then
  // filtered.
  populatePresetCategoryMenu();
  refreshPresetList();
  adjustContainerSizes();
  afterTabChange();
  o_.scrollPreset->setHorizontalScrollBarPolicy(o_.boxMain->width() > o_.scrollPreset->width()
                                                    ? Qt::ScrollBarAlwaysOn
                                                    : Qt::ScrollBarAlwaysOff);
  saveThumbPanelSettings();
}

void PresetPanelDriver::clickPresetCategory() {
  model_.category = o_.cmbPresetCategory->currentText();
  if (model_.category == loc(kImportPresetsItem)) {
    const int imported = importPresets([this] { return importGroupChoiceFrom(o_.accessoryImportView); },
                                       o_.accessoryImportView, o_.cmbPresetCategory->window());
    // The import command was only a trigger, so the pop-up goes back to a real category whether or
    // not anything was imported.
    selectFirstCategory();
    if (imported < 1) return;
  }
  refreshPresetList();
  saveThumbPanelSettings();
}

void PresetPanelDriver::saveThumbPanelSettings() {
  model_.saveThumbPanelSettings(vt::platform::Preferences::standard(), o_.btnZoomThumbs->isChecked(),
                                o_.btnTwoColumns->isChecked());
}

// ---------------------------------------------------------------- layout shared by both

void PresetPanelDriver::repositionThumbnails() {
  // The thumbnail size follows the document's proportions, so it is worked out again from the
  // current image on each call.
  const LayoutSize thumb = thumbnailExtent(measures_.dimThumb, doc_.wImage(), doc_.hImage());
  EntryLayout l;
  l.vertical = verticalMode_;
  l.zoom = measures_.zoom;
  l.twoColumns = measures_.twoColumns;
  l.d = measures_.dimThumb;
  l.span = entrySpan(thumb, l.d, verticalMode_);
  // The pitch is the step from one entry to the next: a span of 120 with a spacing of 10 gives
  // 130.
  l.pitch = l.span + spacing_;
  l.xFirstThumb = xFirstThumb_;
  l.yFirstThumb = yFirstThumb_;
  // The same height serves the layout and widgetRect's flip from bottom-up to top-down; two
  // different values would shift every frame vertically.
  l.boxH = static_cast<float>(o_.boxMain->height());
  l.labelW = measures_.labelWidth;
  l.labelH = static_cast<float>(o_.lblTmDef->height());
  l.imageW = doc_.wImage();
  l.imageH = doc_.hImage();
  const ListViews& v = viewsOf(shownList());
  int n = 0;
  for (int i : model_.filteredPresetList()) {
    if (i < 0 || i >= static_cast<int>(v.thumbs.size())) continue;
    // The counter n advances only for entries that are placed, so filtered-out or skipped ones
    // leave no gap.
    const EntryFrames f = entryFrames(n++, l);
    v.labels[static_cast<std::size_t>(i)]->setGeometry(widgetRect(f.label, l.boxH));
    v.thumbs[static_cast<std::size_t>(i)]->setGeometry(widgetRect(f.thumb, l.boxH));
  }
}

// Sets the scroll bar only along the direction in which the list runs. Content exactly as large as
// the view already turns the bar on.
void PresetPanelDriver::checkNeedScroller() {
  if (verticalMode_) {
    const bool on = o_.boxMain->height() >= o_.scrollPreset->height();
    o_.scrollPreset->setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  } else {
    const bool on = o_.boxMain->width() >= o_.scrollPreset->width();
    o_.scrollPreset->setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  }
}

}  // namespace vt::app::presets
