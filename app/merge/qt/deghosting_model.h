// The deghosting dialog without its window: the photo list (snapped EVs, order, summaries,
// thumbnail sizes), the strength levels, the best photo of a region, the preview stack and
// the preview merges with their caches, the rendering of a merged preview, the zoom, the
// layout and the window's initial geometry, and the masks and choices handed to the merge.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/merge/MergeToHDR.h"
#include "app/merge/qt/selection_regions.h"
#include "app/tonemap/ProcessUtils.h"
#include "files/metadata.h"

namespace vt::app {

// ------------------------------------------------------------------ the photo list

// log2 of an exposure factor snapped to the nearer of the cut points 0, 1/3, 1/2, 2/3, 1 of
// its interval (a fraction exactly between two goes up), keeping the sign.
float snappedEV(float v);
// The entries in ascending snapped EV, without summaries or thumbnails.
std::vector<OrderedExposureEntry> orderedExposureEntries(const std::vector<float>& deltaT);
// "F/8, 100, 1/125s." from a record's f-number, ISO and exposure words; empty without them.
QString deghostingExposureSummary(const MetadataBuf& record);
// The text of the table's EV column for an entry.
QString evColumnText(const OrderedExposureEntry& entry);

struct ThumbnailLayout {
  int width = 0;
  int height = 0;
  int rowHeight = 0;
};
// Thumbnail sizes for a base preview of W × H and n rows in a table area `available` high.
ThumbnailLayout thumbnailLayout(int W, int H, int n, double available);

// "None ", "Very Mild", "Mild", "Medium", "Strong", "Very Strong".
QString strengthLevelName(int s);
// The label's left edge under the slider for strength s and slider value v.
double strengthLabelX(int s, int v, double sliderX, double sliderWidth, double labelWidth);

// The photo whose preview has the most pixels of mid luma (54 R + 183 G + 19 B in
// 3841..60159) inside the box (left, top, right, bottom; origin at the bottom left) of an
// n-photo stack of W × H RGB pixels; ties to the lowest index. Without a box: n / 2.
int bestPhotoForRegion(std::span<const std::uint8_t> previewStack, int W, int H, int n,
                       const std::optional<std::array<float, 4>>& box);

// ------------------------------------------------------------------ preview geometry

// The preview stack's size for photos of w × h in a box bw × bh (never enlarged).
QSize previewStackSize(int w, int h, int bw, int bh);

struct InitialZoom {
  float zoom = 1.0f;
  int slider = 0;
};
// The zoom for an area aw × ah available to a preview of bw × bh.
InitialZoom initialZoom(float aw, float ah, int bw, int bh);
// "90%" for slider value −10.
QString zoomText(int slider);
// The shown preview's size at `zoom`, never beyond the photos' full size.
QSize zoomedPreviewSize(int basePreviewW, int basePreviewH, int wOrig, int hOrig, float zoom);
// The largest zoom slider value whose preview stays within the photos' full size (at most
// `rangeMax`).
int maxZoomSlider(int basePreviewW, int basePreviewH, int wOrig, int hOrig, int rangeMax);

struct Margins {
  double left = 0, right = 0, top = 0, bottom = 0;
};
// The scroll view's frame (top-left coordinates) in a window of WW × WH for a preview of pw × ph.
QRectF scrollPreviewFrame(double pw, double ph, double WW, double WH, const Margins& m);
// The window's initial frame (top-left coordinates): its size from the preview and the
// screen's visible frame, at least `minimum`; its top-left at `stored` when that lies strictly
// inside the visible frame, else its bottom-left at the visible frame's bottom-left corner.
QRectF initialWindowFrame(int basePreviewW, int basePreviewH, const Margins& m, const QRectF& visible,
                          QSizeF minimum, const std::optional<QPointF>& stored);

// ------------------------------------------------------------------ rendering

// The brightness factor for scale e and brightness slider value v.
float brightnessFactor(float e, int v);
// 8-bit RGB rendering of an RgbeImage of W × H (rows of red, green and blue mantissas, then
// exponents) with factor f; rows of 3 × W bytes.
std::vector<std::uint8_t> renderRgbePreview(std::span<const std::uint8_t> rgbe, int W, int H, float f);
// The display scale of a merged preview of W × H from its log-luminance histogram (null: none,
// which `log` is told).
float displayScale(const std::vector<std::uint32_t>* histogram, int W, int H, float imMin, float imMax,
                   const std::function<void(const std::string&)>& log);

// ------------------------------------------------------------------ the dialog's state

class DeghostingModel {
 public:
  static constexpr const char* kGhostedResultKey = "GhostedResult";
  static constexpr const char* kAutomaticKey = "Automatic";
  static constexpr const char* kSelectiveKey = "Selective";

  // Inputs, in the order the merge run gives them.
  void setImageCount(int n) { kMax_ = n; }
  void setDeltaT(std::vector<float> deltaT) {
    deltaT_ = std::move(deltaT);
    forgetMerges();
  }
  void setExifExpoArr(std::vector<QByteArray> records) { exifExpoArr_ = std::move(records); }
  void setCamCurve(std::vector<float> curve) {
    camCurve_ = std::move(curve);
    forgetMerges();
  }
  // Builds the preview stack from a SourceStack; n, −1 for fewer than two photos or a
  // stack shorter than its dimensions say, −4 without memory (nothing changes then).
  int downsizeSourcePhotosForPreview(std::span<const std::uint8_t> stack, std::span<const std::int32_t> sourceDims,
                                     std::span<const std::int32_t> previewDims);

  int kMax() const { return kMax_; }
  int basePreviewW() const { return basePreviewW_; }
  int basePreviewH() const { return basePreviewH_; }
  int wOrig() const { return wOrig_; }
  int hOrig() const { return hOrig_; }
  const std::vector<std::uint8_t>& previewSourceImages() const { return previewSourceImages_; }
  const std::vector<float>& deltaT() const { return deltaT_; }

  // The ordered photo list with summaries (when there are exactly n records) and thumbnails.
  void buildPhotoList(int thumbWidth, int thumbHeight);
  const std::vector<OrderedExposureEntry>& orderedThumbnailsArr() const { return ordered_; }
  // Selecting a table row: true when its photo became the base photo.
  bool selectRow(int row);

  // The controls' states the previews depend on.
  bool automatic = false;          // optDeghostAutomatic
  bool previewDeghosting = true;   // chkPreviewDeghosting
  bool selectionOn = true;         // btnPreview on: selection
  int strength = 0;                // sldDeghostingStrength
  int brightness = 0;              // sldExpoPreview
  int indexBasePhoto = -1;
  bool isInit = true;
  std::vector<SelectionMask> ghostedMasks;
  std::vector<int> photoAssignedGhostedRects;

  QString currentKey() const;
  // Merges the preview stack with the current ghost choice, caches it, sets the display
  // scale and renders it; null when the merge fails or there is no preview stack.
  QImage calculatedPreviewImage();
  // Renders a merged preview with the current scale and brightness and caches the bitmap
  // under the current key.
  QImage tonemappedRep(const DataBlock& merged);
  std::shared_ptr<DataBlock> currentMergedHdrPreviewData() const;
  QImage currentTonemappedPreviewBitmap() const;
  // Brightness: the current merged preview rendered again (null when there is none).
  QImage updateTonemappedPreview();
  // Preview merges run (a preview without ghost removal reuses the first one's result).
  int mergeCount() const { return mergeCount_; }
  float baseHdrScalingOrig() const { return baseHdrScalingOrig_; }
  float baseHdrScalingDeghosted() const { return baseHdrScalingDeghosted_; }

  // The selective preview's masks from the marked regions at base-preview size: 1 made;
  // 0 no region is marked; −1 no regions or the lists disagree (0 and −1 keep the masks).
  int masksFromRegions(const SelectionRegions& regions);
  // The full-size masks handed to the merge (extractGhostingMask).
  void extractGhostingMask(const SelectionRegions& regions);

  // The best photo for a "selectionMarked" user info.
  int bestPhotoFor(const QVariantMap& userInfo) const;

  std::function<void(const std::string&)> log;  // the system log (stderr when unset)

 private:
  std::shared_ptr<DataBlock> mergePreview(int* modeUsed);
  // New inputs: the plain merge and the ghost detection kept for later previews no longer hold.
  void forgetMerges() {
    plainMerge_.reset();
    detection_.reset();
  }

  int kMax_ = 0;
  std::vector<float> deltaT_;
  std::vector<QByteArray> exifExpoArr_;
  std::vector<float> camCurve_;
  std::vector<std::uint8_t> previewSourceImages_;
  int basePreviewW_ = 0, basePreviewH_ = 0, wOrig_ = 0, hOrig_ = 0;
  std::vector<OrderedExposureEntry> ordered_;
  std::map<QString, std::shared_ptr<DataBlock>> mergedHdrPreviewDataDico_;
  std::map<QString, QImage> tonemappedPreviewBitmapDico_;
  float baseHdrScalingOrig_ = 1.0f, baseHdrScalingDeghosted_ = 1.0f;
  float lastMin_ = 0, lastMax_ = 0;  // imMin and imMax of the last preview merge
  int mergeCount_ = 0;
  std::shared_ptr<DataBlock> plainMerge_;  // the preview merged without ghost removal
  float plainMin_ = 0, plainMax_ = 0;
  std::shared_ptr<const GhostDetection> detection_;  // of the last automatic preview
};

}  // namespace vt::app
