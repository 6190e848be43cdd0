// The preset list inside the single tone-mapping window: the same tabs, category filter,
// thumbnails and choices as the panel window beside the preview, always vertical, driving the
// controls the settings panel hands it in a dictionary. Larger thumbnails and two columns
// widen the single window itself. A close of that window during a thumbnail run waits for
// the run's end, which closes it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include "app/presets/qt/PresetPanelDriver.h"
#include "app/tonemap/SettingsPanel.h"

namespace vt::app::presets {

class VTPresetsController : public QObject, public tonemap::EmbeddedPresets, public PresetPanelDriver {
  Q_OBJECT
 public:
  // `doc` is the image the thumbnails show (docuForImage).
  explicit VTPresetsController(MyDocument& doc, QObject* parent = nullptr);
  ~VTPresetsController() override;

  // The settings panel's calls, in this order.
  void setPresetsControllerObjectsAndProperties(const QVariantMap& properties) override;
  void setBpr(int bpr) override { PresetPanelDriver::setBpr(bpr); }
  void setColorSyncProfileData(const QByteArray& profile) override {
    PresetPanelDriver::setColorSyncProfileData(profile);
  }
  void initialiseAndLoadPresetThumbnails() override;
  // Up and Down (Qt key codes) choose the previous or next preset; other keys are ignored.
  void receivedArrowKeyDown(int key) override;
  int isThumbRefreshingInProgress() const override { return PresetPanelDriver::isThumbRefreshingInProgress(); }
  void setNeedToClose(bool on) override { PresetPanelDriver::setNeedToClose(on); }
  int needsResizeWindowForThumbnails() const override { return needsResizeWindowForThumbnails_ ? 1 : 0; }
  QVariant thumbRefreshingInProgressNumber() const { return isThumbRefreshingInProgress(); }

  // The settings panel's zoom and two-columns actions (the buttons' states applied).
  void changeZoomThumbs();
  void changeTwoColumns();
  // Widens the single window and the list by delta.
  void changeSizeThumbs(float delta);

 protected:
  void adjustContainerSizes() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closePanel() override;
  const void* notificationObject() const override { return static_cast<const QObject*>(this); }

 private:
  void resizePresetCategoryMenu();
  DeltaContext deltaContext() const;

  QPointer<QWidget> adjustAndPreviewWindow_;
  bool needsResizeWindowForThumbnails_ = false;
  bool outletsSet_ = false;
  float rightMarginWindow_ = 0;
  float minorDimTab_ = 0;
  // What the list has grown across by (zoom and two columns), and how much of it the window's
  // width and least width were given (less at the screen's edge).
  int listGrowth_ = 0, grantedWidth_ = 0, grantedLeast_ = 0;
  // The list's distance from the lower edge of the view holding it, as laid out.
  int bottomMarginList_ = 0;
};

}  // namespace vt::app::presets
