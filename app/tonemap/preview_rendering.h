// The rendering core shared by the two live tone-mapping previews (the separate preview
// window and the preview pane of the single window): the reduced inputs and their rebuild at
// a base size, one render of any method through hdr_process, the turn of fusion results into
// the document's orientation, the unprocessed view, the histogram payload and the handling of
// a refresh request. Plain C++ without widgets; main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/tonemap/preview_buffer.h"
#include "app/tonemap/preview_levels.h"
#include "foundation/method_settings.h"
#include "foundation/orientation.h"

namespace vt::app::tonemap {

// Which twin renders: they differ in the Zevadizu Zuruvavuz size, the unprocessed view's
// factor and the alert texts.
enum class PreviewTwin { Separate, Embedded };

// What the preview reads of its document. The spans borrow the document's data, which
// outlives the preview.
struct PreviewDocument {
  int width = 0, height = 0;  // full size, document orientation
  int spp = 3;
  int kMax = 1;               // source photos, at least 1
  int docType = 0;            // 0 RgbeImage, 1 16-bit, 2 8-bit
  int rowStride = 0;          // samples per row of the 8/16-bit bitmap
  int flipOrig = 0;           // orientation code of the source photos
  bool largeFile = false;
  std::span<const std::uint8_t> imageDataHDR;  // RgbeImage, width × height × 4 bytes
  std::span<const std::uint8_t> imageDataLDR;  // 8/16-bit interleaved bitmap
  // kMax 8-bit photos reduced for a 1024 target, stored unrotated, one after another.
  std::span<const std::uint8_t> lowResSourceImages;
  std::span<const std::uint8_t> ghostMask;       // bit-contiguous planes (ghost_planes.h)
  std::span<const std::int32_t> indexFixedExpo;  // base photo of each plane
  std::vector<int> orderedPhotos;                // photo indices in ascending exposure
  float estimatedDynamicRange = 0;
  float pixMoy = 0;

  int bpsIn() const { return docType == 0 ? 32 : docType == 1 ? 16 : 8; }
  bool turnsQuarter() const { return vt::raw_flip_turns_quarter(flipOrig); }
};

// An 8-bit interleaved preview picture, rows of w × spp bytes.
struct PreviewImage {
  int w = 0, h = 0, spp = 0;
  PreviewBuffer pixels;
  explicit operator bool() const { return static_cast<bool>(pixels); }
  std::span<const std::uint8_t> bytes() const { return pixels.bytes(); }
};

// A failed render: what failed and the code the alert shows.
enum class RenderFailure { None, Bitmap, Buffer, Engine, NoSettings };
struct RenderResult {
  PreviewImage image;
  RenderFailure failure = RenderFailure::None;
  int code = 1;  // −3 bitmap, −4 buffer, else hdr_process's result
};
// The alert text of a failed render, or empty when the failure shows none.
std::string previewFailureText(PreviewTwin twin, const RenderResult& r);

// The reduced inputs of one base size.
struct PreviewInputs {
  IntSize base, tm3;
  PreviewBuffer hdrInput;     // RgbeImage, or 8/16-bit interleaved at bpsIn
  PreviewBuffer tm3HdrInput;  // the same at the Zevadizu Zuruvavuz size (single window)
  // Several photos: kMax 8-bit photos at the base size in stack orientation (h × w for
  // quarter turns). One image: its unprocessed view.
  PreviewBuffer sourcePhotos;
  // The photos turned into document orientation (only for quarter turns; else empty and
  // sourcePhotos serves): regions are blended and edges found in document orientation.
  PreviewBuffer sourcePhotosDocOriented;
  PreviewBuffer ghostMask;  // reduced planes, bit-contiguous
  int ghostPlanes = 0;
};

// A kept Zevadizu Zuruvavuz analysis: the core, the size and analysis slots it was made
// with, and the dynamic range the analysis computed.
struct KeptCore {
  PreviewBuffer core;
  int w = 0, h = 0;
  std::array<float, 5> analysisSlots{};  // settings slots 0, 1, 2, 6, 15
  float dynamicRange = 0;
  bool valid = false;
};

class PreviewRenderer {
 public:
  explicit PreviewRenderer(PreviewTwin twin) : twin_(twin) {}

  PreviewTwin twin() const { return twin_; }
  void setDocument(PreviewDocument doc) { doc_ = std::move(doc); }
  const PreviewDocument& document() const { return doc_; }
  void setNbProc(int n) { nbProc_ = n < 1 ? 1 : (n > 32 ? 32 : n); }
  int nbProc() const { return nbProc_; }

  // Settings of the method being previewed.
  int curMethod() const { return curMethod_; }
  // The method before any settings arrived (the panel's method at start).
  void setCurMethod(int method) { curMethod_ = method; }
  void setCurrentSettings(int method, const MethodSettings& settings);
  void clearSettings() { tmData_.reset(); }
  const std::optional<MethodSettings>& tmData() const { return tmData_; }
  void setSameCoreTm3Param(bool on) { isSameCoreTm3Param_ = on; }
  // The factory settings of the Ruridez Uvozozor for an HDR image; curMethod becomes 1.
  MethodSettings defSettingsData();

  // Rebuilds every reduced input at `base` (and `tm3`, the Zevadizu Zuruvavuz size of the
  // single window) into new buffers and commits them, with the sizes, only when all were
  // made. Returns 0, −1 (no image data or no usable size) or −4 (no memory); a failure
  // leaves the sizes and inputs as they were.
  int rebuildBaseInputs(IntSize base, IntSize tm3 = {});
  // The rebuild of a size change: the inputs, the single image's unprocessed view (before the
  // render when it does not depend on it) and the base preview without histogram. Returns the
  // rebuild's status; on a failure nothing changed.
  int redimRebuild(IntSize base, IntSize tm3 = {});
  const PreviewInputs& inputs() const { return in_; }
  IntSize baseSize() const { return in_.base; }
  // The source photos in document orientation (for regions and edges); empty for one image.
  std::span<const std::uint8_t> sourcePhotosInDocumentOrientation() const;

  // Renders curMethod at the base size (loupe false) or over the loupe inputs.
  RenderResult hdrProcessedRep(bool loupe = false);
  // Renders and stores the base preview, turns fusion results, re-applies the regions
  // (through the hook, in document orientation) and, with quiet 0, sends the histogram.
  // Returns the render's result; the previous preview stays on a failure.
  RenderResult processBasePreview(int quiet);

  // The unprocessed view of a single image input at the base size (or at `size`, for a loupe's
  // crop); empty on failure.
  PreviewBuffer originalFromSingleImageInput(std::span<const std::uint8_t> input, IntSize size = {}) const;
  // Sets the unprocessed view of a single image as its source photos.
  void setSingleImageOriginal();
  // The picture shown with the preview off (sends its histogram); empty without sources.
  PreviewImage calculateOriginalImage();
  // A base-size picture turned into the document's orientation, or empty when no turn
  // applies (or it fails).
  PreviewImage rotatedRepIfNeeded(const PreviewImage& rep) const;

  // The 1,024 histogram bins of a picture (luminance, red, green, blue).
  static std::vector<int> histogramOf(const PreviewImage& rep);
  // Sends the histogram of the last preview; nothing without one.
  void displayHisto();

  // A refresh request from the settings panel. Requests for methods other than 1, 2, 3 and
  // 10 to 15, or without an 80-byte block, are ignored. With the preview off, or when only the
  // loupe refreshes, the method and settings are still taken and the render waits.
  struct Request {
    int tmMethod = 0;
    std::span<const std::uint8_t> tmData;
    std::optional<int> isSameCoreTm3Param;
  };
  enum class RequestOutcome { Ignored, Deferred, Rendered, Failed };
  RequestOutcome handleRefreshRequest(const Request& r, bool previewOn, bool loupeOnly, RenderResult* failure = nullptr);
  // The preview was turned on: a render that waited is made now.
  RenderResult previewTurnedOn();
  bool renderPending() const { return renderPending_; }

  const PreviewImage& calculatedBasePreviewRep() const { return calculated_; }
  // The shown base preview, for region replacement to blend into (savedTonemappedPreviewData
  // keeps the clean render).
  PreviewImage& calculatedBasePreviewRepForRegions() { return calculated_; }
  std::span<const std::uint8_t> savedTonemappedPreviewData() const { return savedPreview_.bytes(); }
  const KeptCore& tm3WorkPreview() const { return corePreview_; }
  const KeptCore& tm3WorkLoupe() const { return coreLoupe_; }
  float percentileWhitePoint() const { return percentileWhitePoint_; }
  std::array<float, 3> ruridezStats() const { return {Lwa_, Lwmax_, Lwmed_}; }

  // The loupe's inputs (built by the loupe): its size, its HDR or photo crop and ghost planes.
  void setLoupeInputs(IntSize size, PreviewBuffer hdrInput, PreviewBuffer ghostMask);

  // Hooks: the histogram payload (1,024 ints), the re-application of replaced regions over the
  // stored preview (document orientation), and the "Refreshing..." label around a render.
  std::function<void(std::span<const int>)> onHistogram;
  std::function<void(PreviewImage&)> replaceSelectedRegions;
  std::function<void(bool shown)> onRefreshing;

 private:
  struct Target {
    IntSize size;
    bool loupe = false;
  };
  RenderResult render(Target t);
  void storePreview(PreviewImage image);

  PreviewTwin twin_;
  PreviewDocument doc_;
  int nbProc_ = 1;
  int curMethod_ = 1;
  std::optional<MethodSettings> tmData_;
  bool isSameCoreTm3Param_ = false;
  bool renderPending_ = false;
  PreviewInputs in_;
  IntSize loupeSize_;
  PreviewBuffer loupeHdrInput_, loupeGhostMask_;
  PreviewImage calculated_;
  PreviewBuffer savedPreview_;
  KeptCore corePreview_, coreLoupe_;
  float Lwa_ = 0, Lwmax_ = 0, Lwmed_ = 0;
  float percentileWhitePoint_ = 0;
};

}  // namespace vt::app::tonemap
