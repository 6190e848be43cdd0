// What the merge launcher asks of the three controllers of a merge's start: the photo
// selection (its dialog and source checks), the exposure-values dialog and the merge
// options. Their windows are the controllers' own; the launcher runs and closes them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <array>
#include <cstdint>
#include <memory>

#include "platform/window_controller.h"

namespace vt::app {

// A flat list alternating a photo's path (QString) and its 240-byte MetadataBuf (QByteArray).
using SourcePathsAndMeta = QVariantList;
// Width, height, samples per pixel, bits per sample, the rest 0.
using ImageDims = std::array<std::int32_t, 13>;

inline int photoCount(const SourcePathsAndMeta& s) { return static_cast<int>(s.size() / 2); }

// The photo-selection dialog and its checks.
class PhotoSelection {
 public:
  virtual ~PhotoSelection() = default;
  virtual vt::platform::WindowController& windowController() = 0;  // its dialog
  virtual void setDraggedFilesToApp(const QStringList& paths) = 0;  // the dialog starts with them
  virtual void ajouteFichiers(const QStringList& paths) = 0;        // added without the dialog
  virtual int checkSourceAndGetInfo() = 0;                          // 0 when the photos can be merged
  virtual SourcePathsAndMeta sourcePathsAndMeta() const = 0;
  virtual void setFilePathsAndMeta(const SourcePathsAndMeta& s) = 0;
  virtual int needEvInput() const = 0;  // NeedEvReason
  virtual int isRaw() const = 0;
  virtual int dpi() const = 0;
  virtual int orientation() const = 0;
  virtual int iccLength() const = 0;
  virtual QByteArray profileData() const = 0;
  virtual QByteArray exifInfo() const = 0;
  virtual QByteArray gpsData() const = 0;
  virtual int iptcLen() const = 0;
  virtual QByteArray iptcData() const = 0;
  virtual int xmpLen() const = 0;
  virtual QByteArray xmpData() const = 0;
  virtual QString composedFileName() const = 0;
  virtual ImageDims imageInfosData() const = 0;
};

// The exposure-values dialog. The document it is added to owns its window controller.
class ExposureValuesInput {
 public:
  virtual ~ExposureValuesInput() = default;
  virtual vt::platform::WindowController& windowController() = 0;
  virtual void setNeedEvReason(int reason) = 0;
  // Reads every photo for its row; false when one cannot be read (its alert has been shown).
  virtual bool separateSrc(const SourcePathsAndMeta& s) = 0;
  virtual SourcePathsAndMeta reconstructedSrc(int flag) = 0;
};

// The merge options. The document it is added to owns its window controller.
class MergeOptions {
 public:
  virtual ~MergeOptions() = default;
  virtual vt::platform::WindowController& windowController() = 0;
  virtual void setImageDims(const ImageDims& dims) = 0;
  virtual void setIsRaw(int isRaw) = 0;
  virtual void setTrc(float gamma) = 0;
  virtual void separateSrc(const SourcePathsAndMeta& s) = 0;
  virtual void computeRadiance() = 0;  // starts the merge with the stored options
};

// Makes the controllers. The exposure-values and options objects are handed over through
// their window controllers (the object and its window controller are one), which the
// document takes.
class MergeControllerFactory {
 public:
  virtual ~MergeControllerFactory() = default;
  virtual std::unique_ptr<PhotoSelection> makePhotoSelection() = 0;
  virtual ExposureValuesInput* makeExposureValuesInput() = 0;
  virtual MergeOptions* makeMergeOptions() = 0;
};

}  // namespace vt::app
