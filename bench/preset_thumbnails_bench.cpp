// A preset thumbnail run of the 34 built-in presets: on a 6000 × 4000 HDR document with its
// three reduced photos (the tone-mapping and the fusion pass), and on a single 6000 × 4000
// 8-bit photo (tone mapping only). Reports the whole run and, as a counter, the time to the
// first thumbnail (milliseconds). Beside each, the engine alone making the same pictures: the
// same sources reduced the same way, then the dispatcher for every preset with its method and
// settings and the same worker count, one after another.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/presets/preset_catalogue.h"
#include "dispatch/hdr_process.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/resample.h"
#include "app/presets/preset_thumbnail_rendering.h"
#include "bench/bench_documents.h"

namespace {

using namespace vt::app;
using namespace vt::app::presets;

// Four benchmarks pair two routes over the same two documents. run() hands the snapshot and job
// list to calculateThumbImages and learns of finished pictures through a callback, while
// engineRun() reduces the sources itself and calls hdr_process job by job. Both start from
// builtInJobs() with the same flag, so a gap between their times is not due to a different preset
// list. Both also divide their picture count by the iterations, which makes the two "thumbnails"
// counters comparable. The benchmark argument is the worker count.
constexpr int kW = 6000, kH = 4000;

std::shared_ptr<DataBlock> block(const std::vector<std::uint8_t>& bytes) {
  return std::make_shared<DataBlock>(DataBlock::copy_of(bytes.data(), bytes.size()));
}

ThumbnailSnapshot hdrDocument() {
  ThumbnailSnapshot s;
  s.width = kW, s.height = kH, s.spp = 3, s.bps = 32, s.imagesCount = 3, s.estimatedDynamicRange = 5;
  s.imageDataHDR = block(vt::bench::hdrImage(kW, kH));
  // The 3 has to agree with imagesCount: engineRun() steps through that many photos lying one
  // after another in this block.
  s.lowResSourceImages = block(vt::bench::reducedPhotos(kW, kH, 3));
  return s;
}

ThumbnailSnapshot photoDocument() {
  vt::platform::BitmapFormat f;
  f.width = kW, f.height = kH, f.bitsPerSample = 8, f.samplesPerPixel = 3, f.bitsPerPixel = 24;
  // Rows are tightly packed, 3 * 6000 = 18000 bytes, exactly what the fill loop below writes per
  // row.
  f.bytesPerRow = 3 * kW, f.colorSpaceName = "NSCalibratedRGBColorSpace";
  auto bmp = std::make_shared<vt::platform::BitmapRep>();
  vt::platform::BitmapRep::create(f, bmp.get());
  // x counts bytes here, not pixels. The ramp is the same on each run and wraps at 256: in row 0,
  // byte 1279 gets 255 and byte 1280 starts again at 0.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < 3 * kW; ++x) bmp->row(y)[x] = static_cast<std::uint8_t>((x / 5 + y / 3) % 256);
  ThumbnailSnapshot s;
  // With one image and no reduced photos set, engineRun() has nothing to fuse for this document.
  s.width = kW, s.height = kH, s.spp = 3, s.bps = 8, s.imagesCount = 1;
  s.imageDataLDR = bmp;
  return s;
}

// A preset for which presetSettings() yields nothing is left out, so the list can be shorter than
// the catalogue; the order is kept.
std::vector<ThumbnailJob> builtInJobs(bool tmOnly) {
  std::vector<ThumbnailJob> jobs;
  for (const PresetRecord& r : builtInThumbnailPresets(tmOnly))
    if (auto s = presetSettings(r, true)) jobs.push_back({r.value(kPresetMethodKey).toInt(), *s});
  return jobs;
}

void run(benchmark::State& state, const ThumbnailSnapshot& doc, bool tmOnly) {
  const auto jobs = builtInJobs(tmOnly);
  ThumbnailRunOptions o;
  o.nbProc = static_cast<int>(state.range(0));
  o.isTmOnly = tmOnly;
  // Both totals run over all iterations and become averages after the loop: first pictures at 40,
  // 50 and 60 ms give 150 / 3 = 50.
  double firstMs = 0;
  std::size_t made = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Reset in each iteration, so that each contributes at most one first-picture time, measured
    // from its own start.
    bool first = true;
    ThumbnailRunCallbacks cb;
    cb.onImage = [&](std::size_t, PreviewImage) {
      ++made;
      if (first) {
        firstMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        first = false;
      }
    };
    // Made anew per iteration, so no run begins with a mask filled by the one before.
    ThumbGhostMask ghost;
    calculateThumbImages(doc, jobs, o, &ghost, cb);
  }
  state.counters["first_ms"] = firstMs / static_cast<double>(state.iterations());
  state.counters["thumbnails"] = static_cast<double>(made) / static_cast<double>(state.iterations());
}

void BM_HdrDocumentRun(benchmark::State& state) {
  // Static, because the library calls this function again for each argument and repetition; the
  // costly document is built once, before the timing loop.
  static const ThumbnailSnapshot doc = hdrDocument();
  run(state, doc, false);
}
void BM_SinglePhotoRun(benchmark::State& state) {
  static const ThumbnailSnapshot doc = photoDocument();
  run(state, doc, true);
}

// The engine's part of one run: each thumbnail from the document's picture reduced to the
// thumbnail size (methods up to 9), or from its reduced photos brought to the thumbnail size
// (10, 15) or to the fusion box (11 to 14), by the dispatcher with the run's worker count.
// Counts the pictures the dispatcher made.
void engineRun(benchmark::State& state, const ThumbnailSnapshot& doc, bool tmOnly) {
  const auto jobs = builtInJobs(tmOnly);
  const int threads = static_cast<int>(state.range(0)), spp = doc.spp;
  const IntSize t = thumbnailSize(doc.width, doc.height), box = fusionBoxSize(doc.width, doc.height);
  const int n = doc.imagesCount;
  int wLow = 0, hLow = 0;
  // Gives the size at which the reduced photos are read; the byte step between photos, low,
  // follows from it, so it must match the size they were made at.
  vt::levelForTargetDim(1024, doc.width, doc.height, &wLow, &hLow);
  std::size_t made = 0;
  // Renders one picture with buffers of its own. The input comes by value, so the dispatcher works
  // on a copy and the reduced sources stay intact for the next job; allocation and copy are part
  // of the measured time.
  auto render = [&](int method, const vt::MethodSettings& settings, IntSize size, int bitsIn, int images,
                    std::vector<std::uint8_t> input) {
    const std::uint64_t wh = static_cast<std::uint64_t>(size.w) * static_cast<std::uint64_t>(size.h);
    // The larger of two needs, in bytes. For 120 × 80 the first is 4 * (3 * 9600 / 2) = 57600; the
    // second is eight bytes per element of the pyramid length.
    std::vector<std::uint8_t> work(std::max<std::uint64_t>(4 * ((3 * wh) / 2), vt::pyram_len2(size.w, size.h) * 8), 0);
    std::vector<std::uint8_t> out(vt::pyram_len2(size.w, size.h) * static_cast<std::uint64_t>(spp) * 2 + wh * 4, 0);
    std::vector<int> bases(static_cast<std::size_t>(images), -1);
    float s[20], stats[10] = {};
    // The dispatcher gets a local copy of the 20 floats, so nothing it writes there can reach the
    // job list, which later iterations use again.
    std::memcpy(s, settings.v, sizeof s);
    // Only a positive result counts as a picture. The per-photo bases, preset to -1, are passed
    // for methods from 10 up; the others get null.
    if (vt::hdr_process(threads, images, size.w, size.h, spp, size.w * spp, bitsIn, 8, method, s, stats, work.data(),
                        method >= 10 ? bases.data() : nullptr, nullptr, input.data(), out.data()) > 0)
      ++made;
  };
  for (auto _ : state) {
    const std::uint64_t tPix = static_cast<std::uint64_t>(t.w) * static_cast<std::uint64_t>(t.h);
    // Four bytes per pixel for the HDR picture, one byte per sample for the 8-bit photo. The
    // reduction is repeated in each iteration and so is timed.
    std::vector<std::uint8_t> base(tPix * (doc.bps == 32 ? 4 : static_cast<std::uint64_t>(spp)));
    if (doc.bps == 32)
      vt::extract_basepreview(32, doc.width, doc.height, spp, spp * doc.width, t.w, t.h, 0, doc.imageDataHDR->data(),
                              nullptr, base.data());
    else
      vt::extract_basepreview(8, doc.width, doc.height, spp, doc.imageDataLDR->bytesPerRow(), t.w, t.h, 0,
                              doc.imageDataLDR->data(), nullptr, base.data());
    for (const ThumbnailJob& j : jobs)
      if (j.method <= 9) render(j.method, j.settings, t, doc.bps == 32 ? 32 : 8, 1, base);
    // Fusion needs at least two photos; without them the iteration ends after tone mapping.
    if (tmOnly || n < 2 || !doc.lowResSourceImages) continue;
    const std::uint64_t low = static_cast<std::uint64_t>(wLow) * static_cast<std::uint64_t>(hLow) * spp;
    const std::uint64_t tPhoto = tPix * spp, bPhoto = static_cast<std::uint64_t>(box.w) * box.h * spp;
    std::vector<std::uint8_t> thumbs(tPhoto * n), boxes(bPhoto * n);
    // Each photo is brought to both sizes, by two different reducers, and stored at k times its
    // size in bytes, giving the contiguous stacks that render() takes with n images.
    for (int k = 0; k < n; ++k) {
      const std::uint8_t* src = doc.lowResSourceImages->data() + low * k;
      vt::extract_basepreview(8, wLow, hLow, spp, spp * wLow, t.w, t.h, 1, src, nullptr, thumbs.data() + tPhoto * k);
      vt::vt_downsample(wLow, hLow, spp * wLow, box.w, box.h, box.w * spp, spp, 8, src, boxes.data() + bPhoto * k);
    }
    for (const ThumbnailJob& j : jobs) {
      if (j.method < 10) continue;
      const bool thumbSize = j.method == vt::kMethodFusionNatural || j.method == vt::kMethodFusionRealEstate;
      // A copy, since the overrides below must not change the shared job list.
      vt::MethodSettings s = j.settings;
      if (j.method == vt::kMethodFusionIntensive) s[2] = 2.0f, s[3] = 1.0f;
      if (j.method == vt::kMethodFusion2Images) s[1] = 1.0f;
      render(j.method, s, thumbSize ? t : box, 8, n, thumbSize ? thumbs : boxes);
    }
  }
  // A failed render shows up here: 34 jobs with one failing in each of 10 iterations give 330 / 10
  // = 33.
  state.counters["thumbnails"] = static_cast<double>(made) / static_cast<double>(state.iterations());
}

void BM_EngineHdrDocument(benchmark::State& state) {
  static const ThumbnailSnapshot doc = hdrDocument();
  engineRun(state, doc, false);
}
void BM_EngineSinglePhoto(benchmark::State& state) {
  static const ThumbnailSnapshot doc = photoDocument();
  engineRun(state, doc, true);
}

// Wall-clock time is used because work done on worker threads does not appear in the calling
// thread's CPU time.
BENCHMARK(BM_HdrDocumentRun)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_SinglePhotoRun)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_EngineHdrDocument)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_EngineSinglePhoto)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace
