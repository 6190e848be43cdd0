/*
 * Renders preset thumbnails from a snapshot of the document and runs that work on background
 * threads. calculateThumbImages does a tone-mapping pass over one decimated image, then a fusion
 * pass over reduced exposures, and hands each finished image to a callback. ThumbnailRuns allows
 * one counted run per list and posts images and the end signal through post_, where they are
 * dropped once the run is cancelled or the owner destroyed. start, cancel and reap change runs_
 * without a lock, so they belong on one thread; the counter, the stop flags and the ghost mask
 * cache are shared with the run threads.
 */
#include "app/presets/preset_thumbnail_rendering.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/shell/MyDocument.h"
#include "app/tonemap/ghost_planes.h"
#include "foundation/resample.h"
#include "foundation/threads.h"

namespace vt::app::presets {

namespace {

using tonemap::PreviewBuffer;
using tonemap::PreviewDocument;
using tonemap::PreviewRenderer;
using tonemap::PreviewTwin;

std::uint64_t u64(int v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

int docTypeOf(int bps) { return bps == 32 ? 0 : bps == 16 ? 1 : 2; }

// The image decimated to (w, h) at its own depth; empty when the image does not hold what its
// sizes promise, the size is no halving level, or memory runs out.
PreviewBuffer baseImage(const ThumbnailSnapshot& s, IntSize t) {
  const int W = s.width, H = s.height;
  if (s.bps == 32) {
    if (!s.imageDataHDR || s.imageDataHDR->size() < u64(W) * u64(H) * 4) return {};
    PreviewBuffer out = PreviewBuffer::zeroed(u64(t.w) * u64(t.h) * 4);
    if (!out) return {};
    if (extract_basepreview(32, W, H, s.spp, s.spp * W, t.w, t.h, 0, s.imageDataHDR->data(), nullptr, out.get()) <= 0)
      return {};
    return out;
  }
  const auto& bmp = s.imageDataLDR;
  const int bytes = s.bps / 8;
  if (!bmp || (bytes != 1 && bytes != 2) || bmp->bytesPerRow() <= 0) return {};
  const std::uint64_t bpr = static_cast<std::uint64_t>(bmp->bytesPerRow());
  // The last row may lack its padding: 10 pixels of 3 samples at 8 bits with 32 bytes per row need
  // 32 + 30 = 62 bytes for two rows, not 64.
  if (bpr < u64(W) * u64(s.spp) * u64(bytes) || bmp->dataSize() < (u64(H) - 1) * bpr + u64(W) * u64(s.spp) * u64(bytes))
    return {};
  PreviewBuffer out = PreviewBuffer::zeroed(u64(t.w) * u64(t.h) * u64(s.spp) * u64(bytes));
  if (!out) return {};
  // The stride counts samples, not bytes: a 16-bit row of 64 bytes gives 32.
  const int stride = static_cast<int>(bpr / static_cast<std::uint64_t>(bytes));
  if (extract_basepreview(s.bps, W, H, s.spp, stride, t.w, t.h, 0, bmp->data(), nullptr, out.get()) <= 0) return {};
  return out;
}

// Renders one job through a renderer whose document is the run's reduced input: a fresh
// copy of the input per thumbnail, the fusion result turned into document orientation.
bool renderOne(PreviewRenderer& r, IntSize docSize, int method, const vt::MethodSettings& settings, PreviewImage* out) {
  if (r.rebuildBaseInputs(docSize) < 0) return false;
  r.setCurrentSettings(method, settings);
  tonemap::RenderResult res = r.hdrProcessedRep();
  if (!res.image) return false;
  if (method >= 10) {
    PreviewImage turned = r.rotatedRepIfNeeded(res.image);
    if (turned) res.image = std::move(turned);
  }
  *out = std::move(res.image);
  return true;
}

bool stopped(const ThumbnailRunCallbacks& cb) { return cb.shouldStop && cb.shouldStop(); }

}  // namespace

// Halves the image until its sides add up to 400 or 401, and goes back one step if they fall below
// 400. For 3000 × 2000 the mean 2500 allows 11 halvings: 1500 × 1000, 750 × 500, 375 × 250, then
// 188 × 125 adds up to 313, so 375 × 250 is returned. An image already too small comes back
// unchanged.
IntSize thumbnailSize(int W, int H) {
  IntSize s{W, H};
  if (W < 1 || H < 1) return s;
  const int J = static_cast<int>(std::log((static_cast<float>(W) + static_cast<float>(H)) * 0.5f) / std::log(2.0f));
  for (int i = 0; i < J; ++i) {
    const IntSize prev = s;
    if (s.w >= 4 && s.h >= 4) s = {s.w % 2 + s.w / 2, s.h % 2 + s.h / 2};
    if (static_cast<std::int64_t>(s.w) + s.h <= 401) {
      if (static_cast<std::int64_t>(s.w) + s.h < 400) s = prev;
      break;
    }
  }
  return s;
}

// The longer side becomes 192 and the other is cut to a whole number: 3000 × 2000 gives 192 × 128,
// while 4000 × 20 gives 192 × 0, which leaves no box to render in.
IntSize fusionBoxSize(int W, int H) {
  if (W < 1 || H < 1) return {0, 0};
  if (W > H) return {192, static_cast<int>(static_cast<float>(H) * 192.0f / static_cast<float>(W))};
  return {static_cast<int>(static_cast<float>(W) * 192.0f / static_cast<float>(H)), 192};
}

ThumbnailSnapshot thumbnailSnapshotOf(const MyDocument& doc) {
  ThumbnailSnapshot s;
  s.width = doc.wImage();
  s.height = doc.hImage();
  s.spp = doc.spp();
  s.bps = doc.bps();
  s.imagesCount = doc.imagesCount();
  s.flipOrig = doc.flipOrig();
  s.estimatedDynamicRange = doc.estimatedDynamicRange();
  s.imageDataHDR = doc.imageDataHDR();
  s.imageDataLDR = doc.imageDataLDR();
  s.lowResSourceImages = doc.lowResSourceImages();
  s.ghostingMaskInfo = doc.ghostingMaskInfo();
  return s;
}

// size must be in stack orientation. Runs of both lists can share one object, so the lock covers
// lookup and rebuild; the caller gets shared ownership of the planes, which stay alive if another
// run replaces them here.
ThumbGhostMask::Planes ThumbGhostMask::forSize(const ThumbnailSnapshot& snap, IntSize size) {
  const auto& g = snap.ghostingMaskInfo;
  if (!g || g->ghostMask.empty() || g->indexFixedExpo.empty()) return {};
  std::lock_guard lock(mutex_);
  if (!built_ || !(size_ == size) || source_ != g) {
    // Set before the reduction, so a failed one is remembered and not tried again for the same
    // size and source.
    built_ = true;
    size_ = size;
    source_ = g;
    index_.clear();
    mask_.reset();
    const int n = snap.imagesCount;
    // The planes lie in stack orientation, as the merge made them.
    const int gw = snap.turnsQuarter() ? snap.height : snap.width;
    const int gh = snap.turnsQuarter() ? snap.width : snap.height;
    auto reduced = std::make_shared<PreviewBuffer>(
        tonemap::reduceGhostMask(g->ghostMask, g->indexFixedExpo, n, gw, gh, size.w, size.h));
    if (*reduced) {
      for (int k = 0; k < n && k < static_cast<int>(g->indexFixedExpo.size()); ++k) {
        // Stopping at the first absent plane keeps index_ a leading run, in which entry k belongs
        // to plane k.
        if (!tonemap::ghostPlanePresent(reduced->bytes(), k, size.w, size.h)) break;
        index_.push_back(g->indexFixedExpo[static_cast<std::size_t>(k)]);
      }
      mask_ = std::move(reduced);
    }
  }
  if (!mask_) return {};
  return {mask_, index_};
}

// Returns the size of the tone-mapped thumbnails even when it stops early. Images arrive in two
// sweeps, tone mapping then fusion, so not necessarily in job order; the index passed to the
// callbacks tells which job an image belongs to.
IntSize calculateThumbImages(const ThumbnailSnapshot& snap, std::span<const ThumbnailJob> jobs,
                             const ThumbnailRunOptions& options, ThumbGhostMask* ghost,
                             const ThumbnailRunCallbacks& cb) {
  const int W = snap.width, H = snap.height, spp = snap.spp;
  IntSize t = thumbnailSize(W, H);
  if (W < 1 || H < 1 || spp < 1) return t;
  // Every thumbnail renders with the whole worker count, one after another; the workers are
  // started once for the run instead of for every band launch of every thumbnail, which for
  // pictures this small cost more than the rendering.
  const vt::BandTeamScope team(std::clamp(options.nbProc, 1, 32));
  auto deliver = [&](std::size_t i, PreviewImage img) {
    if (cb.onImage) cb.onImage(i, std::move(img));
  };

  // Tone-mapping pass from the decimated image.
  {
    PreviewBuffer base = baseImage(snap, t);
    // Without a base image the whole run ends, the fusion pass included.
    if (!base) return t;
    PreviewDocument d;
    d.width = t.w, d.height = t.h, d.spp = spp, d.kMax = 1, d.docType = docTypeOf(snap.bps);
    d.rowStride = t.w * spp;
    (d.docType == 0 ? d.imageDataHDR : d.imageDataLDR) = base.bytes();
    PreviewRenderer r(PreviewTwin::Separate);
    r.setDocument(d);
    r.setNbProc(options.nbProc);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (stopped(cb)) return t;
      if (jobs[i].method > 9) continue;
      if (cb.beforeThumbnail) cb.beforeThumbnail(i);
      PreviewImage img;
      // A failed render delivers nothing although beforeThumbnail was called, so the two callbacks
      // need not come in pairs.
      if (renderOne(r, t, jobs[i].method, jobs[i].settings, &img)) deliver(i, std::move(img));
    }
  }

  // Fusion pass from the reduced sources.
  const int n = snap.imagesCount;
  if (stopped(cb) || options.isTmOnly || options.skipFusionPass || n < 2 || !snap.lowResSourceImages) return t;
  const IntSize box = fusionBoxSize(W, H);
  int wLow = 0, hLow = 0;
  levelForTargetDim(1024, W, H, &wLow, &hLow);
  // Sizes in stack orientation: the sources lie a quarter turn from the document for 4 to 6.
  IntSize ts = t, bs = box;
  if (snap.turnsQuarter()) {
    std::swap(wLow, hLow);
    ts = {t.h, t.w};
    bs = {box.h, box.w};
  }
  const std::uint64_t lowPhoto = u64(wLow) * u64(hLow) * u64(spp);
  // The sources must hold exactly n photos at the size levelForTargetDim gives; otherwise the
  // offsets lowPhoto · k below would cut across photos.
  if (lowPhoto == 0 || snap.lowResSourceImages->size() != lowPhoto * u64(n)) return t;
  const std::uint64_t tPhoto = u64(ts.w) * u64(ts.h) * u64(spp), bPhoto = u64(bs.w) * u64(bs.h) * u64(spp);
  PreviewBuffer thumbSources = PreviewBuffer::zeroed(tPhoto * u64(n));
  PreviewBuffer boxSources = PreviewBuffer::zeroed(bPhoto * u64(n));
  if (!thumbSources || !boxSources) return t;
  // Kept apart so that a failure in one set of sources still lets the methods of the other set
  // render.
  bool thumbOk = tPhoto > 0, boxOk = bPhoto > 0;
  for (int k = 0; k < n; ++k) {
    const std::uint8_t* src = snap.lowResSourceImages->data() + lowPhoto * static_cast<std::uint64_t>(k);
    if (thumbOk)
      thumbOk = extract_basepreview(8, wLow, hLow, spp, spp * wLow, ts.w, ts.h, 1, src, nullptr,
                                    thumbSources.get() + tPhoto * static_cast<std::uint64_t>(k)) > 0;
    if (boxOk) {
      std::uint8_t* dst = boxSources.get() + bPhoto * static_cast<std::uint64_t>(k);
      // A box larger than the reduced sources (a small image) is filled by nearest neighbour.
      boxOk = vt_downsample(wLow, hLow, spp * wLow, bs.w, bs.h, bs.w * spp, spp, 8, src, dst) >= 0 ||
              downsample_decimate(wLow, hLow, bs.w, bs.h, spp, spp, 8, 8, spp * wLow, bs.w * spp, src, dst) > 0;
    }
  }

  // Two renderers: one over the thumbnail-size sources (10, 15, with the ghost planes), one
  // over the box sources (11 to 14). Their documents have document-oriented sizes.
  auto fusionRenderer = [&](const PreviewBuffer& sources, IntSize docSize) {
    PreviewDocument d;
    d.width = docSize.w, d.height = docSize.h, d.spp = spp, d.kMax = n, d.docType = 2;
    d.rowStride = docSize.w * spp;
    d.flipOrig = snap.flipOrig;
    d.estimatedDynamicRange = snap.estimatedDynamicRange;
    d.imageDataLDR = sources.bytes();  // not read by the fusion methods; a photo stands in
    d.lowResSourceImages = sources.bytes();
    return d;
  };
  PreviewRenderer thumbR(PreviewTwin::Separate), boxR(PreviewTwin::Separate);
  PreviewDocument td = fusionRenderer(thumbSources, t);
  ThumbGhostMask::Planes planes;
  if (thumbOk && ghost) {
    planes = ghost->forSize(snap, ts);
    if (planes.mask) {
      td.ghostMask = planes.mask->bytes();
      td.indexFixedExpo = planes.indexFixedExpo;
    }
  }
  thumbR.setDocument(td);
  boxR.setDocument(fusionRenderer(boxSources, box));
  thumbR.setNbProc(options.nbProc);
  boxR.setNbProc(options.nbProc);

  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (stopped(cb)) break;
    const int m = jobs[i].method;
    if (m < 10) continue;
    const bool thumbSize = m == vt::kMethodFusionNatural || m == vt::kMethodFusionRealEstate;
    if (thumbSize ? !thumbOk : !boxOk) continue;
    if (cb.beforeThumbnail) cb.beforeThumbnail(i);
    // The run's own copy of the settings with the slots thumbnails fix.
    vt::MethodSettings s = jobs[i].settings;
    if (m == vt::kMethodFusionIntensive) s[2] = 2.0f, s[3] = 1.0f;
    if (m == vt::kMethodFusion2Images) s[1] = 1.0f;
    PreviewImage img;
    if (renderOne(thumbSize ? thumbR : boxR, thumbSize ? t : box, m, s, &img)) deliver(i, std::move(img));
  }
  return t;
}

// ------------------------------------------------------------------------- ThumbnailRuns

struct ThumbnailRuns::Run {
  int list = 0;
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<bool> counted{true};  // its share of thumbRefreshingInProgress not yet taken back
  // Shared because functions already posted to the main thread may outlive the Run and still ask
  // for it.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

ThumbnailRuns::ThumbnailRuns(Post post)
    : post_(std::move(post)), alive_(std::make_shared<std::atomic<bool>>(true)) {}

// alive_ is cleared first so that posted work still waiting does nothing. The join is needed
// because run threads use this object; it can last as long as the thumbnail being rendered, since
// the stop flags are looked at between thumbnails.
ThumbnailRuns::~ThumbnailRuns() {
  alive_->store(false);
  for (auto& r : runs_) r->cancelled->store(true);
  joinAll();
}

bool ThumbnailRuns::isRunning(int list) const {
  const int state = thumbRefreshingInProgress_.load();
  // List 0 adds 10 and the other list 100, so 110 means that both are running: 110 % 100 = 10, and
  // 110 >= 100.
  return list == 0 ? state % 100 == 10 : state >= 100;
}

void ThumbnailRuns::reap(bool all) {
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (all || (*it)->done.load()) {
      // Destroying a std::thread that is still joinable ends the program, so the join comes before
      // the erase.
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
}

void ThumbnailRuns::joinAll() { reap(true); }

void ThumbnailRuns::cancel(int list) {
  const int amount = list == 0 ? 10 : 100;
  for (auto& r : runs_) {
    if (r->list != list) continue;
    r->cancelled->store(true);
    // The exchange lets either this call or the ending thread subtract, not both. The list counts
    // as free at once, so a new run may start while the cancelled thread is finishing.
    if (r->counted.exchange(false)) thumbRefreshingInProgress_ -= amount;
  }
}

bool ThumbnailRuns::start(int list, ThumbnailSnapshot snap, std::vector<ThumbnailJob> jobs,
                          ThumbnailRunOptions options, Handlers handlers) {
  if (isRunning(list)) return false;
  reap(false);
  const int amount = list == 0 ? 10 : 100;
  // Added before the thread exists, so the thread's own subtraction at the end cannot come first.
  thumbRefreshingInProgress_ += amount;
  auto run = std::make_unique<Run>();
  run->list = list;
  Run* self = run.get();
  auto cancelled = run->cancelled;
  auto alive = alive_;
  Post post = post_;
  // The main thread's half: drops anything of a cancelled run or a destroyed panel.
  auto onMain = [post, cancelled, alive](std::function<void()> fn) {
    post([cancelled, alive, fn = std::move(fn)] {
      // Tested when the posted function runs, not when it is posted, so a cancel in between also
      // drops it.
      if (alive->load() && !cancelled->load()) fn();
    });
  };
  run->thread = std::thread([this, self, amount, onMain, cancelled, snap = std::move(snap), jobs = std::move(jobs),
                             options, handlers = std::move(handlers)]() mutable {
    ThumbnailRunCallbacks cb;
    cb.shouldStop = [this, cancelled] { return cancelled->load() || needToClose_.load(); };
    // Called directly on the run's thread, unlike onImage and onEnd.
    cb.beforeThumbnail = handlers.beforeThumbnail;
    auto onImage = handlers.onImage;
    cb.onImage = [onMain, onImage](std::size_t i, PreviewImage img) {
      if (!onImage) return;
      // std::function needs a copyable callable, so the image travels in a shared pointer and is
      // moved out in the one call.
      auto shared = std::make_shared<PreviewImage>(std::move(img));
      onMain([onImage, i, shared] { onImage(i, std::move(*shared)); });
    };
    calculateThumbImages(snap, jobs, options, &ghost_, cb);
    // Comes before onEnd is posted, so that handler already finds the list free to start again.
    if (self->counted.exchange(false)) thumbRefreshingInProgress_ -= amount;
    if (handlers.onEnd) onMain(handlers.onEnd);
    self->done.store(true);
  });
  runs_.push_back(std::move(run));
  return true;
}

}  // namespace vt::app::presets
