// The finishing-touch window's own widgets: the view of the contrast curve, and the preset
// pop-up that says when it is about to open.
#pragma once

#include <QComboBox>
#include <QPainterPath>
#include <QTabWidget>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace vt::app::tonemap {

// Draws a grey square with its middle lines, the dashed diagonal and the curve of a 65,536-
// entry table, both axes scaled to the view's width from its bottom-left corner.
class CurveView : public QWidget {
  Q_OBJECT
 public:
  explicit CurveView(QWidget* parent = nullptr);
  // Rebuilds the path from the table (nothing without one, or without width) and redraws.
  void redrawCurve(const std::vector<std::uint16_t>* table);
  // The curve in the view's own units, y upwards from the bottom; empty before a curve.
  const QPainterPath& curCurvePath() const { return path_; }
  bool drawCurve() const { return drawCurve_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPainterPath path_;
  bool drawCurve_ = false;
};

// A pop-up that announces its list before it opens (the "Custom" item goes then).
class PresetPopUp : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override;
 signals:
  void aboutToPopUp();
};

// The tab view, which tells where its pages lie before it is first shown.
class FinishingTabs : public QTabWidget {
  Q_OBJECT
 public:
  using QTabWidget::QTabWidget;
  // The rectangle the pages take at the current size.
  QRect pageRect() const;
};

}  // namespace vt::app::tonemap
