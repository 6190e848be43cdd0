// The plug-in's two engine wrappers. One object per rendering: filled through its setters,
// run once, read back and dropped. ToneMap runs the Ruridez Uvozozor, the Vada Vororizara or
// the Zevadizu Zuruvavuz on an RgbeImage; Fusion runs Fusion/Natural on the stacked photos.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "app/merge/MergeToHDR.h"
#include "foundation/records.h"

namespace vt::plugin {

using vt::app::DataBlock;

// The tone-mapping progress callback of the plug-in: posts "progressReportUpdated" with the
// text "Tone mapping..." and the percentage; never asks the operator to stop.
void UpdateProgressToneMappingProc(int* stop, float fraction);

// The rendering description: width, height, samples per pixel, bits in, bits out and the row
// length in samples (the first six of its int32 values; the others are 0).
struct ImageDims {
  std::int32_t v[13] = {};
};
// The first six values of an ImageDims, as both wrappers keep them.
struct RenderDims {
  int iMax = 0, jMax = 0, spp = 3, bpsIn = 8, bpsOut = 16, rowOut = 0;
  void setFrom(const ImageDims& d) {
    iMax = d.v[0];
    jMax = d.v[1];
    spp = d.v[2];
    bpsIn = d.v[3];
    bpsOut = d.v[4];
    rowOut = d.v[5];
  }
};

class ToneMap {
 public:
  ToneMap();

  void setDocType(int docType) { docType_ = docType; }
  void setTMParam1(const QByteArray& block) { tmParam1_ = block; }
  void setTMParam2(const QByteArray& block) { tmParam2_ = block; }
  void setTMParam3(const QByteArray& block) { tmParam3_ = block; }
  void setTm3WorkPreview(std::optional<QByteArray> block) { tm3WorkPreview_ = std::move(block); }
  const std::optional<QByteArray>& tm3WorkPreview() const { return tm3WorkPreview_; }
  void setImageDimsFrom(const ImageDims& dims) { d_.setFrom(dims); }
  // The Vada Vororizara's settings all zero, the two others their factory values for HDR.
  void setParamToDefault();
  float getTm3DR() const { return tm3DR_; }
  // Why the last run gave nothing: kErrNoMemory (−4) when memory ran out (the wrapper's
  // buffers or the operator's own), −1 for any other reason; 0 after a result.
  int failure() const { return failure_; }

  // Each returns the rendering (jMax rows of R = max(rowOut, width × spp) samples of bpsOut
  // bits), or nothing for a missing source, a failed allocation or a result of 0 or less.
  std::optional<DataBlock> ruridezToneMap(bool fullSize, const DataBlock* source);
  std::optional<DataBlock> vadaToneMap(bool fullSize, const DataBlock* source);
  // `workData`: the ZevadizuCore kept from an earlier run of the same source (pyram_len2 floats),
  // or none. With `sameCore` the analysis is taken from it and only the mapping runs.
  std::optional<DataBlock> zevadizuToneMap(bool fullSize, bool sameCore, const DataBlock* source,
                                           QByteArray* workData);

  // Read by tests: the run options of the last Ruridez Uvozozor run.
  int lastStartMode() const { return lastStartMode_; }
  bool lastProgressPassed() const { return lastProgressPassed_; }
  int nbProc() const { return nbProc_; }
  void setNbProc(int n) { nbProc_ = n < 0 ? 0 : (n > 32 ? 32 : n); }
  int rowLength() const;

  // The fields, in the order of the record.
  int iMax() const { return d_.iMax; }
  int jMax() const { return d_.jMax; }
  int spp() const { return d_.spp; }
  int bpsIn() const { return d_.bpsIn; }
  int bpsOut() const { return d_.bpsOut; }
  int rowOut() const { return d_.rowOut; }
  int docType() const { return docType_; }
  const QByteArray& tmParam(int method) const { return method == 1 ? tmParam1_ : (method == 2 ? tmParam2_ : tmParam3_); }

 private:
  int kind() const;
  void dimsFor(int kind, void* dim) const;

  RenderDims d_;
  int docType_ = 0;
  QByteArray tmParam1_, tmParam2_, tmParam3_;
  std::optional<QByteArray> tm3WorkPreview_;
  float tm3DR_ = 0.0f;
  int failure_ = 0;
  int nbProc_ = 0;
  int lastStartMode_ = -1;
  bool lastProgressPassed_ = false;
};

class Fusion {
 public:
  // Shows an engine failure to the user ("Error" / the message / "OK").
  using AlertSink = std::function<void(const QString& message)>;
  Fusion();

  void setImageCount(int n) { imageCount_ = n; }
  void setParam(const QByteArray& block) { ebParam_ = block; }
  void setMetadataArr(std::vector<QByteArray> records) { metadataArr_ = std::move(records); }
  void setIndexFixedExpo(std::optional<QByteArray> block) { indexFixedExpo_ = std::move(block); }
  void setImageDimsFrom(const ImageDims& dims) { d_.setFrom(dims); }
  // All twenty values 0.
  void setParamToDefault();
  void setAlertSink(AlertSink sink) { alert_ = std::move(sink); }

  // Fuses the stack (imageCount photos of iMax × jMax × spp samples of bpsIn bits) with the
  // ghost mask, if any. Returns jMax × rowOut samples of bpsOut bits, or nothing (a negative
  // engine result is announced through the alert sink). With the settings for which
  // mayRewritePhotos() holds, the engine rewrites part of the stack: a caller that keeps its
  // photos passes a copy then.
  std::optional<DataBlock> processFusion(std::span<std::uint8_t> photos, const std::vector<std::uint8_t>* ghostMask);
  bool mayRewritePhotos() const;
  // Why the last fusion gave nothing: kErrNoMemory (−4) when memory ran out, −1 otherwise;
  // 0 after a result.
  int failure() const { return failure_; }

  // The base photo of each ghost plane for a rendering (-1 for unused entries).
  std::vector<int> baseIndices(bool withMask) const;
  const QByteArray& param() const { return ebParam_; }

 private:
  RenderDims d_;
  int imageCount_ = 0;
  QByteArray ebParam_;
  std::vector<QByteArray> metadataArr_;
  std::optional<QByteArray> indexFixedExpo_;
  AlertSink alert_;
  int failure_ = 0;
};

}  // namespace vt::plugin
