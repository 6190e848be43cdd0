// The plug-in window's preset column: one VTPresetThumbView and one name label per thumbnail
// record in the box "boxThumbnails" of the scroll view "scrollThumbnails", the category pop-up
// "cmbPresetCategory", the check box "chkShowThumbnails" that shows or hides the column, and
// the observer of "PresetThumbSelected" that hands a click to the session.
#pragma once

#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

#include "VantoralPlugIn/plugin_thumbnails.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;
class QWidget;

namespace vt::app::presets {
class VTPresetThumbView;
}

namespace vt::plugin {

class VantoralEditPlugIn;

class PluginThumbColumn : public ThumbColumnUi {
 public:
  // Binds to the column's widgets of `window` and registers with the session; a stored
  // "ShowPresetThumbnails" of 0 turns the check box off and hides the column.
  PluginThumbColumn(VantoralEditPlugIn* session, QWidget* window);
  ~PluginThumbColumn() override;
  PluginThumbColumn(const PluginThumbColumn&) = delete;
  PluginThumbColumn& operator=(const PluginThumbColumn&) = delete;

  void createThumbnailViews(const std::vector<ThumbnailRecord>& records) override;
  void setThumbnailImages(const std::vector<ThumbnailRecord>& records) override;
  void releaseThumbnailViews() override;
  void removeCurrentList() override;
  void showPresetList(const std::vector<int>& shown, const ThumbFrame& frame, int spacing) override;
  void highlightPresetThumbFor(const QString& name) override;
  void showPresetCategories(const QStringList& items, const QString& selected) override;

  // Shows or hides the column, resizes the window and stores "ShowPresetThumbnails".
  void showThumbnails(bool shown);

  // The views and labels in record order (null once released), and the box.
  std::vector<vt::app::presets::VTPresetThumbView*> views() const;
  std::vector<QLabel*> labels() const;
  QWidget* box() const { return box_; }
  int yFirstThumb() const { return yFirst_; }

 private:
  VantoralEditPlugIn* session_;
  std::shared_ptr<const bool> sessionAlive_;
  QPointer<QWidget> window_;
  QPointer<QWidget> box_;
  QPointer<QScrollArea> scroll_;
  QPointer<QComboBox> category_;
  QPointer<QCheckBox> show_;
  QPointer<QLabel> template_;
  std::vector<QPointer<vt::app::presets::VTPresetThumbView>> views_;
  std::vector<QPointer<QLabel>> labels_;
  int yFirst_ = kThumbFirstRow;
};

}  // namespace vt::plugin
