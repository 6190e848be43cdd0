// Region selection on a live preview's widgets: the selection-mode controls of a preview
// window or pane (chkSelective, cmbLasso, chkAutoMagnet, cmbMagnetRadius, cmbMagnetContrast,
// lblMagnusContrast, btnHelpSelective, and chkRefresh in the separate window), the lassos
// drawn with the mouse over the preview view, the contextual menu of source photos, the
// magnet map, and the blend of the assigned regions into the shown preview (after every render
// and after every region change). It also hands the regions to a full-size run of its document.
// Main thread only; it lives as long as the window it was attached to.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>

#include <vector>

#include "app/tonemap/loupe_rendering.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/region_selection.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QWidget;

namespace vt::platform {
struct Notification;
}
namespace vt::app {
class MyDocument;
}

namespace vt::app::tonemap {

class PreviewPane;
class RegionOverlay;

class RegionControls : public QObject {
  Q_OBJECT
 public:
  // `root` holds the controls (found by name); `document` is the previewed document (its
  // regions go to its full-size runs, its source stack to the loupe); `separateWindow` is the
  // separate preview window (it has chkRefresh).
  RegionControls(PreviewPane& pane, QWidget* root, const vt::app::MyDocument& document, bool separateWindow);
  ~RegionControls() override;

  RegionSelection& selection() { return sel_; }
  // The preview's loupe (it keeps the source stack once read).
  LoupeRenderer& loupe() { return loupe_; }
  int magnetContrast() const { return magnetContrast_; }

  // Selection-mode commands.
  void checkSelectionMode(bool on);
  void changeSelectionMode(bool on);
  void changeLassoType();
  void handleMagneticControls(bool hasRegion);
  // The "Contrast" label drawn on (light) or off (grey), as its pop-up is.
  void showContrastLabelAs(bool on);
  void calculateMagnetMask();
  void changeMagnetRadius();
  void changeMagnetContrast();
  void checkAutoMagnet(bool on);
  void changeAutoMagnet();
  // Region changes.
  void regionSelectedNotif(const vt::platform::Notification& n);
  void replaceRegionNotif(const vt::platform::Notification& n);
  // Blends the regions into the shown preview; 1 when a blend was attempted, 0 without regions.
  int replaceSelectedRegions();

  // The menu shown by the last right click (null once it closed).
  QMenu* contextMenu() const { return menu_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void syncGeometry();
  void blendInto(std::span<std::uint8_t> target);
  void restoreSavedPreview();
  void showPreview();
  void showMenu(QPointF previewPoint, QPoint globalPos);
  // The photos the regions blend from, in document orientation, and how many they are.
  std::span<const std::uint8_t> blendPhotos(int* count);

  PreviewPane& pane_;
  QPointer<VTPreview> view_;
  const void* document_;
  bool separate_;
  RegionSelection sel_;
  LoupeRenderer loupe_;
  RegionOverlay* overlay_ = nullptr;
  QPointer<QMenu> menu_;
  bool tracking_ = false;
  // Photos derived from a single raw file blend from the image itself (its unprocessed view,
  // kept here while a blend reads it), as the full-size run does.
  bool derivedFromSingleRaw_ = false;
  PreviewBuffer ownPhoto_;
  int magnetContrast_ = 15;
  QAbstractButton* chkSelective_ = nullptr;
  QComboBox* cmbLasso_ = nullptr;
  QAbstractButton* chkAutoMagnet_ = nullptr;
  QComboBox* cmbMagnetRadius_ = nullptr;
  QComboBox* cmbMagnetContrast_ = nullptr;
  QLabel* lblMagnusContrast_ = nullptr;
  QAbstractButton* btnHelpSelective_ = nullptr;
  QAbstractButton* chkRefresh_ = nullptr;
  QLabel* txtRefresh_ = nullptr;
};

// Attaches the region controls to a preview (its window or pane as `root`).
RegionControls* attachRegionControls(PreviewPane& pane, QWidget* root, const vt::app::MyDocument& document,
                                     bool separateWindow);

}  // namespace vt::app::tonemap
