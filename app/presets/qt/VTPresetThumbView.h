// One preset's thumbnail: the rendering of the current image with the preset, scaled to fill
// its frame on both axes, framed with a groove while it is the chosen preset. It carries the
// preset's name, settings (the 80-byte block) and method, and a press posts
// "PresetThumbSelected" with the view as object, and gives it the keyboard: its arrow keys go
// to its window, where the preset panel takes them. It depends on nothing of the workspace, so
// that every form that shows preset thumbnails can use it.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

namespace vt::app::presets {

class VTPresetThumbView : public QWidget {
  Q_OBJECT
 public:
  explicit VTPresetThumbView(QWidget* parent = nullptr);

  QString presetLabel() const { return presetLabel_; }
  void setPresetLabel(const QString& label) { presetLabel_ = label; }
  QByteArray presetParam() const { return presetParam_; }
  void setPresetParam(const QByteArray& param) { presetParam_ = param; }
  int presetMethod() const { return presetMethod_; }
  void setPresetMethod(int method) { presetMethod_ = method; }

  const QImage& image() const { return image_; }
  void setImage(QImage image);
  // The frame style: 3 groove (highlighted), 0 none.
  int imageFrameStyle() const { return frameStyle_; }
  void setImageFrameStyle(int style);
  bool isHighlighted() const { return frameStyle_ == 3; }

  // The user info of "PresetThumbSelected": presetLabel, presetParam, presetMethod.
  QVariantMap presetSelection() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString presetLabel_;
  QByteArray presetParam_;
  int presetMethod_ = 0;
  QImage image_;
  int frameStyle_ = 0;
};

}  // namespace vt::app::presets
