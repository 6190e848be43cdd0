// The merge front: merges a stack of bracketed 8/16-bit exposures into one RgbeImage through
// the engine (plain or with ghost removal, automatic or on user-marked regions) and corrects
// chromatic aberration and noise of a merged image in place. One object serves one merge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/merge/MergeAlerts.h"
#include "foundation/records.h"
#include "platform/bitmap_rep.h"
#include "platform/image_decoder.h"

namespace vt::app {

// A block of bytes that owns its storage; the storage may be larger than the length (the
// merge result takes over the engine's output buffer without copying it).
class DataBlock {
 public:
  DataBlock() = default;
  DataBlock(std::unique_ptr<std::uint8_t[]> storage, std::size_t length)
      : storage_(std::move(storage)), length_(length) {}
  static DataBlock copy_of(const void* bytes, std::size_t length);  // empty block without memory
  std::uint8_t* data() { return storage_.get(); }
  const std::uint8_t* data() const { return storage_.get(); }
  std::size_t size() const { return length_; }
  std::span<const std::uint8_t> bytes() const { return {storage_.get(), length_}; }

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t length_ = 0;
};

// What a merge with ghost removal leaves for the later steps.
struct GhostingMaskInfo {
  // k bit planes of width × height bits back to back, most significant bit first; bytes
  // ceil(k × w × h / 8). A set bit: the pixel comes from the plane's base exposure.
  std::vector<std::uint8_t> ghostMask;
  // kMax entries: entry j < k the stack index of plane j's base exposure, then -1.
  std::vector<std::int32_t> indexFixedExpo;
};

// ---------------------------------------------------------------- loading a SourceStack

// Asks the system to back the whole 2 MB pages inside a large buffer with huge pages, so that
// first touching it takes a fault per 2 MB instead of per 4 KB. Only advice: nothing changes
// when the system does not follow it.
void advise_huge_pages(void* buffer, std::size_t bytes);

// Touches every page of a fresh buffer on all processors, so that the system's clearing of new
// pages is done in parallel rather than by the first single-threaded writer. The bytes are
// left unspecified: the caller writes all of them afterwards.
void touch_pages(std::uint8_t* buffer, std::size_t bytes);

// An allocator that leaves new bytes as they are: a stack is written whole by the loader, so
// filling it with zeros first would only cost a pass over memory.
template <class T>
struct UninitAllocator {
  using value_type = T;
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) {}
  T* allocate(std::size_t n) {
    T* p = std::allocator<T>().allocate(n);
    advise_huge_pages(p, n * sizeof(T));
    return p;
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  friend bool operator==(const UninitAllocator&, const UninitAllocator&) { return true; }
};
using StackBytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

// A SourceStack: `count` images one after another, each height rows of width pixels of spp
// interleaved samples (3, or 1 for grey) of bps bits (8 or 16, machine byte order), red first.
struct LoadedStack {
  int width = 0;
  int height = 0;
  int spp = 0;
  int bps = 0;
  int count = 0;
  StackBytes pixels;
};

// Decodes photo `index` of a set into `sink` on up to `threads` threads; kDecodeOk or a
// negative code, with a one-line reason.
using StackPhotoDecoder =
    std::function<int(int index, vt::platform::RowSink* sink, int threads, std::string* error)>;

// Hands a whole decoded bitmap (a converted raw file, a PSD composite) to a stack photo's
// sink: kDecodeOk, the sink's refusal, or kDecodeStopped when it stops taking rows.
int deliver_bitmap(const vt::platform::BitmapRep& bitmap, vt::platform::RowSink* sink);

struct StackLoadOptions {
  int threads = 1;  // decoding threads in all, shared by the photos decoded at the same time
  // 16-bit photos whose pixels (all photos together) exceed this are stacked at 8 bits, the
  // high byte of each sample; 0: never.
  std::int64_t eightBitAbove = 0;
  // Above 0: the stack's width and height. Every photo must be at least this large and is cut
  // to it from its top-left corner (a set of different sizes cropped to the smallest). 0: the
  // first photo's size, which every later photo must have.
  int cropWidth = 0;
  int cropHeight = 0;
};

// Why a set did not load: the first photo, in input order, that could not be used.
struct StackLoadFailure {
  enum Kind { None, Decode, Mismatch, NoMemory };
  Kind kind = None;
  int index = -1;
  int code = 0;        // the decoder's code for Decode
  std::string reason;  // the decoder's reason for Decode
};

// Loads a set of `count` photos into one stack, several photos decoded at the same time and
// each straight into its frame. The first photo sets the layout: its width, height and bits,
// and its samples less alpha (4 → 3, 2 → 1); samples 0, (s − 1) / 2 and s − 1 of each pixel
// are kept. Every later photo must have the same width, height and bits (or, with a crop size,
// be at least that large), and be grey or colour like the first. The result does not depend on the thread count. On failure `out` is empty
// and `failure` names the photo that failed first in input order (the one a load of one photo
// after another would report). `headers` (may be null) receives each photo's header.
bool load_source_stack(int count, const StackPhotoDecoder& decode, const StackLoadOptions& options,
                       LoadedStack* out, StackLoadFailure* failure,
                       std::vector<vt::platform::ImageHeader>* headers = nullptr);

// Stands every photo of the stack upright as a viewer shows a photo of the EXIF orientation
// `orientation` (2 to 8; foundation/orientation.h); width and height are exchanged for 5 to 8.
// False, the stack as it was, when the orientation moves no pixel, the memory for one frame is
// missing, or a photo does not fit the stack's size.
bool orient_stack(LoadedStack& stack, int orientation);

// Pixels of an image pyramid over width × height (the deghosting output is sized by it).
std::int64_t merge_pyramid_size(int width, int height);

// The progress callback of the front: posts "Merging to HDR..." with fraction × 100 to the
// host of the merge running on this thread; never asks the merge to stop.
void UpdateProgressMergeToHDR(int* stop, float fraction);

// The automatic ghost detection of a merge: what it ran on and the planes it found. Detection
// depends on the stack, its exposures and the level alone (the base photo is chosen after it).
struct GhostDetection {
  std::int32_t width = 0, height = 0, count = 0, spp = 0, bps = 0;
  float level = 0;
  std::vector<float> factors;
  std::vector<std::uint8_t> planes;
};

class MergeToHDR {
 public:
  // init: no size, 3 samples, 8 bits, no exposures, indexBasePhoto -1. Alerts go to `alerts`
  // (not owned; null: standard error).
  explicit MergeToHDR(MergeAlerts* alerts = nullptr);

  // The first four values of an ImageDims record (13 int32): width, height, spp, bps.
  void setImageDims(std::span<const std::int32_t> imageDims);
  void setImageCount(int count) { kMax = count; }
  void setDeltaT(std::vector<float> deltaT) { deltaT_ = std::move(deltaT); }
  void setIndexBasePhoto(int index) { indexBasePhoto = index; }
  void setGhostedMasks(std::vector<std::vector<std::uint8_t>> masks) { ghostedMasks_ = std::move(masks); }
  void setPhotoAssignedGhostedRects(std::vector<int> indexes) { photoAssignedGhostedRects_ = std::move(indexes); }
  void setCamCurve(std::vector<float> curve) { camCurve_ = std::move(curve); }  // kept, never read
  const std::optional<GhostingMaskInfo>& finalGhostingMaskInfo() const { return finalGhostingMaskInfo_; }
  void setFinalGhostingMaskInfo(GhostingMaskInfo info) { finalGhostingMaskInfo_ = std::move(info); }

  // A detection an earlier merge made on the same stack (the caller's word: the same pixels).
  // An automatic merge with the exposures given (`exif` set) takes its planes instead of
  // detecting again when the size, count, layout, exposures and level agree; otherwise, or
  // without one, it detects and keeps what it found here.
  void setGhostDetection(std::shared_ptr<const GhostDetection> detection) { ghostDetection_ = std::move(detection); }
  const std::shared_ptr<const GhostDetection>& ghostDetection() const { return ghostDetection_; }

  float imMin() const { return imMin_; }
  float imMax() const { return imMax_; }
  float imMoy() const { return imMoy_; }

  // The linearising table of 2^bps entries: (i / n)^gamma, entry 0 = entry 1. The flag is not used.
  std::vector<float> makeCurve(float gamma, int batch) const;

  // Merges the SourceStack (kMax exposures of width × height × spp samples). ghost: null or
  // {mode, level}. Returns the RgbeImage (width × height × 4 bytes), or nothing on failure.
  std::optional<DataBlock> mergeImagesToHDR(int noProgress, std::span<const std::uint8_t> sourceImages, int exif,
                                            float ev, const std::int32_t* ghost);

  // Corrects chromatic aberration (reduceCA non-zero) and noise (level above 0) of an
  // RgbeImage of width × height in place.
  void reduceCAorNoise(std::span<std::uint8_t> rgbeData, bool isBatch, int reduceCA, int reduceNoiseAfter);

 private:
  MergeAlerts& host();
  void post(const void* object, const char* text);

  int iMax = 0;
  int jMax = 0;
  int spp = 3;
  int bps = 8;
  int kMax = 0;
  float imMin_ = 0, imMax_ = 0, imMoy_ = 0;
  std::optional<std::vector<float>> deltaT_;
  std::optional<std::vector<float>> camCurve_;
  std::optional<std::vector<std::vector<std::uint8_t>>> ghostedMasks_;
  std::optional<std::vector<int>> photoAssignedGhostedRects_;
  int indexBasePhoto = -1;
  std::optional<GhostingMaskInfo> finalGhostingMaskInfo_;
  std::shared_ptr<const GhostDetection> ghostDetection_;
  MergeAlerts* alerts_;
  StderrMergeAlerts fallback_;
};

}  // namespace vt::app
