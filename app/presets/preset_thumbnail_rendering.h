// The preset thumbnails: every preset of a list rendered from the current image through the
// previews' rendering core, on a background thread of the panel's own. A run works on a
// snapshot of the document (its image, reduced sources and ghost masks held with shared
// ownership) and on private copies of the presets' settings, so that nothing the main thread
// hands out is written by the run. Plain C++ without widgets.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "app/merge/MergeToHDR.h"
#include "app/tonemap/preview_buffer.h"
#include "app/tonemap/preview_levels.h"
#include "app/tonemap/preview_rendering.h"
#include "foundation/orientation.h"
#include "foundation/method_settings.h"
#include "platform/bitmap_rep.h"

namespace vt::app {
class MyDocument;
}

namespace vt::app::presets {

using tonemap::IntSize;
using tonemap::PreviewImage;

// The thumbnail size of a W × H image: halved (rounding up) while both sides are at least 4
// until width plus height is at most 401, keeping the previous size when the sum fell below
// 400; at most (int)log2((W + H) / 2) halvings.
IntSize thumbnailSize(int W, int H);
// The image's shape fitted in 192 × 192 (single-precision products, truncated).
IntSize fusionBoxSize(int W, int H);

// What a run reads of the document, held with shared ownership so that a document that
// replaces its image meanwhile does not pull the data from under the run.
struct ThumbnailSnapshot {
  int width = 0, height = 0;  // W, H
  int spp = 3;
  int bps = 32;          // 32 (RgbeImage), 16 or 8
  int imagesCount = 0;   // source exposures
  int flipOrig = 0;
  float estimatedDynamicRange = 0;
  std::shared_ptr<const DataBlock> imageDataHDR;
  std::shared_ptr<const vt::platform::BitmapRep> imageDataLDR;
  std::shared_ptr<const DataBlock> lowResSourceImages;
  std::shared_ptr<const GhostingMaskInfo> ghostingMaskInfo;

  bool turnsQuarter() const { return vt::raw_flip_turns_quarter(flipOrig); }
};
// The snapshot of a document (main thread).
ThumbnailSnapshot thumbnailSnapshotOf(const MyDocument& doc);

// One preset to render: its method and a private copy of its settings.
struct ThumbnailJob {
  int method = 0;
  vt::MethodSettings settings{};
};

// The document's deghosting planes reduced to a thumbnail size, built once per panel under a
// lock (a built-in and a user run may ask at the same time).
class ThumbGhostMask {
 public:
  // The reduced planes for (w, h) in stack orientation, with the photo index of each plane
  // it holds; empty when the snapshot has no mask or no plane could be reduced.
  struct Planes {
    std::shared_ptr<const tonemap::PreviewBuffer> mask;
    std::vector<std::int32_t> indexFixedExpo;
  };
  Planes forSize(const ThumbnailSnapshot& snap, IntSize size);

 private:
  std::mutex mutex_;
  bool built_ = false;
  IntSize size_;
  std::shared_ptr<const GhostingMaskInfo> source_;
  std::shared_ptr<const tonemap::PreviewBuffer> mask_;
  std::vector<std::int32_t> index_;
};

struct ThumbnailRunOptions {
  int nbProc = 1;
  bool isTmOnly = false;
  // A user list without fusion presets has no fusion pass.
  bool skipFusionPass = false;
};

struct ThumbnailRunCallbacks {
  // Asked before each thumbnail: true skips the rest of the run (a waiting close, or the
  // image or list changed).
  std::function<bool()> shouldStop;
  // Called before each thumbnail with the job's index (tests hold a run here).
  std::function<void(std::size_t index)> beforeThumbnail;
  // A finished image for the job at `index` (w × h × spp bytes, 8 bits, document
  // orientation). Jobs that fail get no call.
  std::function<void(std::size_t index, PreviewImage image)> onImage;
};

// The run's body: the tone-mapping pass (methods up to 9) from the image decimated to the
// thumbnail size, then, unless stopped, tone-mapping only or skipped, the fusion pass from
// the reduced sources (methods 10 and 15 at the thumbnail size, 11 to 14 in the 192 box).
// Returns the thumbnail size of the tone-mapping pass; a run whose base image or sources
// cannot be made ends without the thumbnails that need them.
IntSize calculateThumbImages(const ThumbnailSnapshot& snap, std::span<const ThumbnailJob> jobs,
                             const ThumbnailRunOptions& options, ThumbGhostMask* ghost,
                             const ThumbnailRunCallbacks& callbacks);

// The panel's thumbnail runs: one std::thread per run, at most one per list at a time.
// thumbRefreshingInProgress is 0, +10 while the built-in list (0) renders and +100 while the
// user list (1) does. Every finished image and the end of each run go to the main thread
// through `post` (queued, never waited for). Destroying the runs asks them to stop and joins
// them.
class ThumbnailRuns {
 public:
  using Post = std::function<void(std::function<void()>)>;
  explicit ThumbnailRuns(Post post);
  ~ThumbnailRuns();
  ThumbnailRuns(const ThumbnailRuns&) = delete;
  ThumbnailRuns& operator=(const ThumbnailRuns&) = delete;

  int thumbRefreshingInProgress() const { return thumbRefreshingInProgress_.load(); }
  bool needToClose() const { return needToClose_.load(); }
  void setNeedToClose(bool on) { needToClose_.store(on); }
  bool isRunning(int list) const;

  struct Handlers {
    std::function<void(std::size_t index, PreviewImage image)> onImage;  // main thread
    std::function<void()> onEnd;                                          // main thread
    std::function<void(std::size_t index)> beforeThumbnail;              // run thread (tests)
  };
  // Starts a run of `list`; false (nothing started) while one of the same list is running.
  bool start(int list, ThumbnailSnapshot snap, std::vector<ThumbnailJob> jobs, ThumbnailRunOptions options,
             Handlers handlers);
  // The image or the list changed: the list's running run stops at its next thumbnail,
  // nothing more of it is delivered (its end included) and the list may start again at once.
  void cancel(int list);
  // Waits for every run (used on destruction).
  void joinAll();
  ThumbGhostMask& ghostMask() { return ghost_; }

 private:
  struct Run;
  void reap(bool all);

  Post post_;
  std::atomic<int> thumbRefreshingInProgress_{0};
  std::atomic<bool> needToClose_{false};
  std::shared_ptr<std::atomic<bool>> alive_;
  std::vector<std::unique_ptr<Run>> runs_;
  ThumbGhostMask ghost_;
};

}  // namespace vt::app::presets
