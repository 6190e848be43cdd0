// What the two preset thumbnail panels do with their controls alike: the thumbnail views of
// both lists and their runs, the category pop-up and the tabs, showing, framing and choosing
// a preset, the notifications and the saved options. The panel window beside the preview
// (PresetThumbnails) and the list inside the single window (VTPresetsController) add their
// layout and their close.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QRect>

#include <functional>
#include <vector>

#include "app/presets/preset_catalogue.h"
#include "app/presets/preset_panel_layout.h"
#include "app/presets/preset_thumbnail_panel.h"
#include "app/presets/preset_thumbnail_rendering.h"
#include "platform/notification_center.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QWidget;

namespace vt::app {
class MyDocument;
}

namespace vt::app::presets {

class VTPresetThumbView;

// A bottom-left rectangle inside a parent of height parentHeight as a widget geometry.
QRect widgetRect(const LayoutRect& r, float parentHeight);

class PresetPanelDriver {
 public:
  // `context` receives the runs' queued results and the controls' connections; `doc` is the
  // document whose image the thumbnails show.
  PresetPanelDriver(QObject* context, MyDocument& doc);
  virtual ~PresetPanelDriver();
  PresetPanelDriver(const PresetPanelDriver&) = delete;
  PresetPanelDriver& operator=(const PresetPanelDriver&) = delete;

  struct Outlets {
    QComboBox* cmbPresetCategory = nullptr;
    QPushButton* btnZoomThumbs = nullptr;
    QPushButton* btnTwoColumns = nullptr;
    QTabWidget* tabPresetType = nullptr;
    QScrollArea* scrollPreset = nullptr;
    QWidget* boxMain = nullptr;
    QLabel* lblTmDef = nullptr;
    QLabel* txtNoPreset = nullptr;
    QWidget* accessoryImportView = nullptr;
  };
  // Takes the controls (all but the accessory must exist) and observes the two selection
  // notifications. False, with nothing connected, when a control is missing.
  bool setOutlets(const Outlets& outlets);

  void setNbProc(int n) { nbProc_ = n < 1 ? 1 : (n > 32 ? 32 : n); }
  void setBpr(int bpr) { bpr_ = bpr; }
  void setColorSyncProfileData(const QByteArray& profile) { colorSyncProfileData_ = profile; }
  // The document's ICC profile the thumbnails are converted from (empty: none).
  const QByteArray& colorSyncProfileData() const { return colorSyncProfileData_; }
  // Which senders of "PresetItemSelected" are this document's settings panel (none: any).
  void setSettingsPanelFilter(std::function<bool(const void*)> filter) { settingsPanelFilter_ = std::move(filter); }
  void setNeedToClose(bool on) { runs_.setNeedToClose(on); }
  int isThumbRefreshingInProgress() const { return runs_.thumbRefreshingInProgress(); }

  // The tab of ThumbListType, the category menu, and the category of ThumbListCategory.
  void restoreTabAndCategory();
  void populatePresetCategoryMenu();
  // The first item of the category pop-up chosen (the list's "All" when the pop-up has only
  // its import command).
  void selectFirstCategory();
  void refreshPresetList();
  void showPresetList();
  void removeCurrentList();
  void highlightThumbForPreset(const QString& label);
  bool listNeedsUpdate() const { return model_.listNeedsUpdate(); }
  void saveThumbPanelSettings();
  void clickPresetCategory();
  // The document's image changed: running thumbnails are dropped and the lists made anew.
  void imageChanged();
  // An arrow key choosing the previous (backwards) or next preset on show; false when the
  // list on show is empty or the target has no thumbnail.
  bool choosePresetByArrow(bool backwards);

  // Whether a "PresetThumbSelected" sender is this panel or one of its thumbnails.
  bool isOwnSender(const void* sender) const;

  const PresetPanelModel& model() const { return model_; }
  std::vector<VTPresetThumbView*> shownThumbnails() const;
  VTPresetThumbView* thumbnailNamed(const QString& label) const;
  const PanelMeasures& measures() const { return measures_; }
  // Tests hold a run at a thumbnail here (called on the run's thread).
  static void setBeforeThumbnailHook(std::function<void(int list, std::size_t index)> hook);

 protected:
  // The panel's own parts: the containers' sizes, the close a waiting run carries out, and
  // what a tab change adds after the containers.
  virtual void adjustContainerSizes() = 0;
  virtual void closePanel() = 0;
  virtual void afterTabChange() {}
  // The object notifications of this panel carry.
  virtual const void* notificationObject() const = 0;

  void repositionThumbnails();
  void checkNeedScroller();
  // The number of user presets the layout counts (refreshing the user lists when none).
  int userPresetCount();
  bool isStartUp_ = false;
  bool verticalMode_ = true;
  MyDocument& doc_;
  PresetPanelModel model_;
  UserPresetLists lists_;
  ThumbnailRuns runs_;
  Outlets o_;
  PanelMeasures measures_;
  float xFirstThumb_ = 8, yFirstThumb_ = 8, lenPresetCategoryDefault_ = 87, spacing_ = 17;
  int nbProc_ = 1;

 private:
  struct ListViews {
    std::vector<VTPresetThumbView*> thumbs;
    std::vector<QLabel*> labels;
  };
  void generatePresetViewsArr(int list);
  void endCalculateThumbs(int list);
  void thumbSelected(const vt::platform::Notification& n);
  void presetItemSelected(const vt::platform::Notification& n);
  void tabChanged();
  void applyFrames();
  ListViews& viewsOf(int list) { return list == 0 ? factoryViews_ : customViews_; }
  const ListViews& viewsOf(int list) const { return list == 0 ? factoryViews_ : customViews_; }
  int shownList() const;
  void clearViews(int list);

  QObject* context_;
  ListViews factoryViews_, customViews_;
  int bpr_ = 0;
  QByteArray colorSyncProfileData_;
  std::function<bool(const void*)> settingsPanelFilter_;
};

}  // namespace vt::app::presets
