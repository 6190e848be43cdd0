/*
 * Turns a document's reduced source photos into small pictures and puts the first two into labels
 * of a panel window. showSourceVignettes gathers the document's sizes and counts, passes them with
 * the first label's width to createThumbnailsSourceImages, and keeps each result that pictureOf
 * can convert.
 */
#include "app/presets/qt/SourceVignettes.h"

#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <cstring>

#include "app/presets/preset_thumbnail_vignettes.h"
#include "app/shell/MyDocument.h"

namespace vt::app::presets {

namespace {

// A vignette as a picture of its own; null for a sample count it cannot show.
QImage pictureOf(const tonemap::PreviewImage& v) {
  const QImage::Format format = v.spp == 1 ? QImage::Format_Grayscale8
                                : v.spp == 3 ? QImage::Format_RGB888
                                : v.spp == 4 ? QImage::Format_RGBX8888
                                             : QImage::Format_Invalid;
  const std::size_t row = static_cast<std::size_t>(v.w) * static_cast<std::size_t>(v.spp);
  // The source rows are packed, so a buffer under row * h bytes yields a null image instead of a
  // read past its end.
  if (format == QImage::Format_Invalid || v.bytes().size() < row * static_cast<std::size_t>(v.h)) return {};
  QImage image(v.w, v.h, format);
  // QImage aligns scan lines to 4 bytes, so rows are copied singly: 5 pixels of 3 samples take 15
  // bytes here but 16 there.
  for (int y = 0; y < v.h; ++y) std::memcpy(image.scanLine(y), v.bytes().data() + row * static_cast<std::size_t>(y), row);
  return image;
}

}  // namespace

std::vector<QImage> showSourceVignettes(QWidget* panelWindow, const MyDocument& doc) {
  std::vector<QImage> vignettes;
  auto* view1 = panelWindow ? panelWindow->findChild<QLabel*>(QStringLiteral("imageView1")) : nullptr;
  const MyDocument::DataBlockRef low = doc.lowResSourceImages();
  if (!view1 || !low) return vignettes;
  VignetteSources s;
  s.width = doc.wImage();
  s.height = doc.hImage();
  s.spp = doc.spp();
  s.imagesCount = doc.imagesCount();
  s.flipOrig = doc.flipOrig();
  s.lowResSourceImages = {low->data(), low->size()};
  for (const tonemap::PreviewImage& v : createThumbnailsSourceImages(s, view1->width())) {
    const QImage image = pictureOf(v);
    if (!image.isNull()) vignettes.push_back(image);
  }
  // The photos chosen at first: 0 in the first list, 1 in the second.
  const char* views[2] = {"imageView1", "imageView2"};
  // A single vignette fills only imageView1, and an absent imageView2 is passed over.
  for (std::size_t i = 0; i < 2 && i < vignettes.size(); ++i)
    if (auto* view = panelWindow->findChild<QLabel*>(QString::fromLatin1(views[i])))
      view->setPixmap(QPixmap::fromImage(vignettes[i]));
  return vignettes;
}

}  // namespace vt::app::presets
