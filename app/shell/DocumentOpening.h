// Opening an image file into a MyDocument: the reader chosen by the document type name,
// the pixels (an RgbeImage for every 32-bit image, else an 8/16-bit bitmap), the size, the
// luminance statistics, the 32-bit histogram and the photo metadata; portrait photos stored
// landscape are turned upright, and very large Radiance and 16-bit TIFF files can be opened
// as a reduced preview after asking. The readers are members of MyDocument (readFromURL,
// loadRadianceFile, extractExifInfo) defined in DocumentOpening.cpp; this header holds what
// they share with the rest of the application.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/merge/MergeToHDR.h"

namespace vt::app {

class MyDocument;

// The large-image threshold in pixels: the preference `ResolutionThreshold` (megapixels)
// × 1,000,000 when present and above 0, else 40,000,000. An image is large when its width
// × height is strictly greater.
std::int64_t largeImageThreshold();

// The reduced size of a large image: the long side 1024, the short side its length × 1024 /
// the long side (single precision, truncated); a square image 1024 × 1024.
struct PreviewSize {
  int width = 0;
  int height = 0;
};
PreviewSize previewSizeFor(int width, int height);

// The document types the application reads, with their file extensions (compared without
// case), and their registration with the platform's document controller.
std::vector<std::pair<QString, QStringList>> documentTypes();
void registerDocumentTypes();
// Every extension of documentTypes(), for the open panel.
QStringList openableExtensions();

// The OpenEXR helper's load of a file of width × height pixels (the RgbeImage block of the
// file's first part), or null. The default is the file utilities' loadExr; tests may replace
// it (null restores the default).
using ExrLoader = std::function<std::shared_ptr<DataBlock>(const QString& path, int width, int height)>;
void setExrLoader(ExrLoader loader);

// The single-raw-file open (the raw options dialog and conversion): non-zero when the
// document holds an image. Without one, raw files are refused.
using SingleRawLoader = std::function<int(MyDocument& doc, const QString& path, const QString& type)>;
void setSingleRawLoader(SingleRawLoader loader);

}  // namespace vt::app
