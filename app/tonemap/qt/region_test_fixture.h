// Shared by the region tests of both previews: a document merged from a synthetic bracket of
// three flat photos (kept reduced and in a stack file), and mouse events on a preview view.
#pragma once

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/MyDocument.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/qt/region_controls.h"

namespace vt::app::tonemap::region_test {

inline constexpr int kW = 800, kH = 600;
inline constexpr std::uint8_t kColours[3][3] = {{20, 40, 60}, {100, 120, 140}, {220, 200, 180}};

// A merged document: a 32-bit image, three flat 8-bit photos (exposure times 1/4, 1, 4: photo 0
// is the darkest) kept reduced and in a stack file. With `edge`, the middle photo is dark on the
// left half and bright on the right.
inline std::unique_ptr<MyDocument> mergedDocument(const std::string& stackPath, bool edge = false) {
  auto doc = std::make_unique<MyDocument>();
  doc->setW(kW);
  doc->setH(kH);
  doc->setSpp(3);
  doc->setBps(32);
  doc->setImagesCount(3);
  doc->setBpsSourcePhotos(8);
  std::vector<std::uint8_t> hdr(4ull * kW * kH);
  for (int y = 0; y < kH; ++y) {
    std::uint8_t* row = hdr.data() + 4ull * kW * y;
    for (int x = 0; x < kW; ++x) {
      row[x] = static_cast<std::uint8_t>(128 + (x * 127) / kW);
      row[kW + x] = static_cast<std::uint8_t>(128 + (y * 127) / kH);
      row[2 * kW + x] = 160;
      row[3 * kW + x] = 128;
    }
  }
  doc->setImageDataHDR(std::make_shared<DataBlock>(DataBlock::copy_of(hdr.data(), hdr.size())));
  std::vector<std::uint8_t> photos(3ull * kW * kH * 3);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < kW * kH; ++i)
      for (int c = 0; c < 3; ++c) {
        std::uint8_t v = kColours[k][c];
        if (edge && k == 1) v = (i % kW) < kW / 2 ? 30 : 230;
        photos[(static_cast<std::size_t>(k) * kW * kH + i) * 3 + c] = v;
      }
  doc->setLowResSourceImages(std::make_shared<DataBlock>(DataBlock::copy_of(photos.data(), photos.size())));
  std::ofstream(stackPath, std::ios::binary).write(reinterpret_cast<const char*>(photos.data()),
                                                   static_cast<std::streamsize>(photos.size()));
  doc->setSourceImagesDumpPath(QString::fromStdString(stackPath));
  const std::int32_t order[3] = {0, 1, 2};
  doc->setOrderedPhotosArr(std::make_shared<DataBlock>(DataBlock::copy_of(reinterpret_cast<const std::uint8_t*>(order), sizeof order)));
  const float deltaT[3] = {0.25f, 1.0f, 4.0f};
  doc->setDeltaT(std::make_shared<DataBlock>(DataBlock::copy_of(reinterpret_cast<const std::uint8_t*>(deltaT), sizeof deltaT)));
  return doc;
}

// Mouse events in the view's own (top-left) coordinates.
inline void send(VTPreview* v, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, pos, v->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(v, &e);
}
inline void dragSquare(VTPreview* v, QRectF r) {
  const QPointF corners[5] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft(), r.topLeft()};
  send(v, QEvent::MouseButtonPress, corners[0], Qt::LeftButton, Qt::LeftButton);
  for (int side = 0; side < 4; ++side)
    for (int i = 0; i <= 20; ++i)
      send(v, QEvent::MouseMove, corners[side] + (corners[side + 1] - corners[side]) * (i / 20.0), Qt::NoButton,
           Qt::LeftButton);
  send(v, QEvent::MouseButtonRelease, corners[4], Qt::LeftButton, Qt::NoButton);
}
// A click outside selection mode (the pointer first moves there, as a real click does).
inline void click(VTPreview* v, QPointF pos) {
  send(v, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
  send(v, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
  send(v, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}
inline QMenu* rightClick(VTPreview* v, RegionControls* c, QPointF pos) {
  QContextMenuEvent e(QContextMenuEvent::Mouse, pos.toPoint(), v->mapToGlobal(pos.toPoint()));
  QApplication::sendEvent(v, &e);
  return c->contextMenu();
}
inline QAction* item(QMenu* m, const QString& title) {
  for (QAction* a : m->actions())
    if (a->text() == title) return a;
  return nullptr;
}
// Chooses a menu entry of the region under `pos`; false when there is no menu or no such entry.
inline bool choose(VTPreview* v, RegionControls* c, QPointF pos, const QString& title) {
  QMenu* menu = rightClick(v, c, pos);
  QAction* a = menu ? item(menu, title) : nullptr;
  if (a) a->trigger();
  if (menu) menu->close();
  return a != nullptr;
}
// A pixel of the shown picture at a view position (the picture fills the view).
inline QColor shownAt(VTPreview* v, QPointF pos) {
  const QImage& img = v->image();
  return img.pixelColor(static_cast<int>(pos.x() * img.width() / v->width()),
                        static_cast<int>(pos.y() * img.height() / v->height()));
}

}  // namespace vt::app::tonemap::region_test
