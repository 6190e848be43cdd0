#include "app/shell/document_reduction.h"

#include <algorithm>
#include <cstring>

#include "foundation/alloc.h"
#include "noise/ca_correct.h"
#include "noise/denoise1.h"
#include "noise/denoise2.h"
#include "noise/nr_params.h"

namespace vt::app {
namespace {

std::function<void()>& startHook() {
  static std::function<void()> hook;
  return hook;
}

// The 32-bit noise reduction's fixed strength.
constexpr int kHdrNoiseStrength = 140;

std::size_t hdrBytes(const ReductionInput& in) {
  return std::size_t{4} * static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height);
}

bool hdrFits(const ReductionInput& in) {
  return in.hdr && in.width > 0 && in.height > 0 && in.hdr->size() >= hdrBytes(in);
}

bool ldrFits(const ReductionInput& in) {
  const auto& b = in.ldr;
  return b && in.width > 0 && in.height > 0 && b->width() == in.width && b->height() == in.height &&
         (b->bitsPerSample() == 8 || b->bitsPerSample() == 16) && b->bytesPerRow() <= 0x7fffffff &&
         b->dataSize() >= static_cast<std::size_t>(b->bytesPerRow()) * static_cast<std::size_t>(in.height);
}

// A new bitmap of the source's size, depth and row length with `spp` samples and no alpha,
// holding the output bytes and the source's ICC profile; nullptr when it cannot be made.
MyDocument::BitmapRef bitmapFrom(const vt::platform::BitmapRep& source, int spp, const std::uint8_t* samples) {
  vt::platform::BitmapFormat format;
  format.width = source.width();
  format.height = source.height();
  format.bitsPerSample = source.bitsPerSample();
  format.samplesPerPixel = spp;
  format.hasAlpha = false;
  format.colorSpaceName = vt::platform::kCalibratedRGBColorSpace;
  format.bytesPerRow = source.bytesPerRow();
  format.bitsPerPixel = spp * source.bitsPerSample();
  auto out = std::make_shared<vt::platform::BitmapRep>();
  if (vt::platform::BitmapRep::create(format, out.get()) != vt::platform::kDecodeOk) return nullptr;
  std::memcpy(out->data(), samples, static_cast<std::size_t>(source.bytesPerRow()) * static_cast<std::size_t>(source.height()));
  out->setIccProfile(source.iccProfile());
  return out;
}

// Noise reduction of a photo the engine does not take as it is (grey, grey and alpha, colour
// and alpha): its colour is reduced as an RGB picture (a grey sample spread over three equal
// channels), and the results are written back into the photo's own layout (a grey sample as
// the mean of the three), its alpha sample copied. Returns the engine's result, or -4 when
// the RGB copies cannot be allocated.
template <class T>
int denoiseThroughRgb(const ReductionInput& in, const vt::platform::BitmapRep& b, int rowSamples, int threads,
                      NoiseReductionParams& params, std::uint8_t* outBytes) {
  const int spp = b.samplesPerPixel();
  const bool grey = spp < 3;
  const std::size_t w = static_cast<std::size_t>(in.width), h = static_cast<std::size_t>(in.height);
  auto rgb = try_alloc<T>(3 * w * h);
  auto reduced = try_alloc_zeroed<T>(3 * w * h);
  if (!rgb || !reduced) return -4;
  const T* src = reinterpret_cast<const T*>(b.data());
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const T* s = src + y * static_cast<std::size_t>(rowSamples) + x * spp;
      T* p = rgb.get() + 3 * (y * w + x);
      p[0] = s[0];
      p[1] = grey ? s[0] : s[1];
      p[2] = grey ? s[0] : s[2];
    }
  const int r = denoise2(in.width, in.height, 3, 3 * in.width, b.bitsPerSample(), noiseTileSize(threads), threads,
                         params, nullptr, rgb.get(), reduced.get());
  if (r < 0) return r;
  T* dst = reinterpret_cast<T*>(outBytes);
  const int colours = grey ? 1 : 3;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const T* p = reduced.get() + 3 * (y * w + x);
      const std::size_t at = y * static_cast<std::size_t>(rowSamples) + x * spp;
      if (grey) dst[at] = static_cast<T>((static_cast<std::uint32_t>(p[0]) + p[1] + p[2] + 1) / 3);
      else std::copy(p, p + 3, dst + at);
      for (int c = colours; c < spp; ++c) dst[at + c] = src[at + c];
    }
  return r;
}

// A new bitmap of the source's format (size, samples, alpha, colour space) holding the
// output bytes and the source's ICC profile; nullptr when it cannot be made.
MyDocument::BitmapRef sameLayoutBitmap(const vt::platform::BitmapRep& source, const std::uint8_t* samples) {
  auto out = std::make_shared<vt::platform::BitmapRep>();
  if (vt::platform::BitmapRep::create(source.format(), out.get()) != vt::platform::kDecodeOk) return nullptr;
  std::memcpy(out->data(), samples, static_cast<std::size_t>(source.bytesPerRow()) * static_cast<std::size_t>(source.height()));
  out->setIccProfile(source.iccProfile());
  return out;
}

ReductionResult failure() {
  ReductionResult r;
  r.failed = true;
  return r;
}

}  // namespace

void setReductionStartHookForTesting(std::function<void()> hook) { startHook() = std::move(hook); }

void reductionStartHook() {
  if (startHook()) startHook()();
}

int noiseTileSize(int threads) {
  const int n = std::clamp(threads, 1, 32);
  if (n < 4) return 2048;
  if (n < 8) return 1024;
  return 512;
}

ReductionResult runReduceCA(const ReductionInput& in) {
  reductionStartHook();
  if (in.bps == 32) {
    if (!hdrFits(in)) return failure();
    const std::size_t bytes = hdrBytes(in);
    const std::size_t workBytes = mem4ca(in.width, in.height);
    auto out = try_alloc_zeroed<std::uint8_t>(bytes);
    auto work = workBytes ? try_alloc_zeroed<float>(workBytes / sizeof(float) + 1) : nullptr;
    if (!out || !work) return failure();
    if (ca_correct(in.width, in.height, 4 * in.width, 32, work.get(), in.hdr->data(), 0, out.get()) < 0)
      return failure();
    ReductionResult r;
    r.hdr = std::make_shared<DataBlock>(std::move(out), bytes);
    return r;
  }
  if (!ldrFits(in)) return failure();
  const auto& b = *in.ldr;
  const std::size_t bytes = static_cast<std::size_t>(b.bytesPerRow()) * static_cast<std::size_t>(in.height);
  const std::size_t workBytes = mem4ca(in.width, in.height);
  auto out = try_alloc_zeroed<std::uint8_t>(bytes);
  auto work = workBytes ? try_alloc_zeroed<float>(workBytes / sizeof(float) + 1) : nullptr;
  if (!out || !work) return failure();
  if (ca_correct(in.width, in.height, static_cast<int>(b.bytesPerRow()), b.bitsPerSample(), work.get(), b.data(), 0,
                 out.get()) < 0)
    return failure();
  ReductionResult r;
  r.ldr = bitmapFrom(b, 3, out.get());
  if (!r.ldr) return failure();
  return r;
}

ReductionResult runReduceNoise(const ReductionInput& in) {
  reductionStartHook();
  if (in.bps == 32) {
    if (!hdrFits(in)) return failure();
    const std::size_t bytes = hdrBytes(in);
    auto out = try_alloc_zeroed<std::uint8_t>(bytes);
    if (!out) return failure();
    // The engine is given a copy: the document's block is never an engine's scratch.
    auto copy = try_alloc<std::uint8_t>(bytes);
    if (!copy) return failure();
    std::memcpy(copy.get(), in.hdr->data(), bytes);
    ReductionResult r;
    if (denoise1(kHdrNoiseStrength, in.width, in.height, 0, 3, 32, copy.get(), out.get()) > 0)
      r.hdr = std::make_shared<DataBlock>(std::move(out), bytes);
    return r;  // a failed HDR noise reduction leaves the image as it is, without a message
  }
  if (!ldrFits(in)) return failure();
  const auto& b = *in.ldr;
  const std::size_t bytes = static_cast<std::size_t>(b.bytesPerRow()) * static_cast<std::size_t>(in.height);
  auto out = try_alloc_zeroed<std::uint8_t>(bytes);
  if (!out) return failure();
  NoiseReductionParams params;
  nr_def(params);
  const int threads = std::clamp(in.threads, 1, 32);
  const int rowSamples = static_cast<int>(b.bitsPerSample() == 16 ? b.bytesPerRow() / 2 : b.bytesPerRow());
  const int spp = b.samplesPerPixel();
  if (spp == 1 || spp == 2 || spp == 4) {
    // A grey photo or one with alpha: its colour is reduced as an RGB picture, its alpha kept.
    const int r = b.bitsPerSample() == 16
                      ? denoiseThroughRgb<std::uint16_t>(in, b, rowSamples, threads, params, out.get())
                      : denoiseThroughRgb<std::uint8_t>(in, b, rowSamples, threads, params, out.get());
    if (r < 0) return failure();
  } else if (denoise2(in.width, in.height, spp, rowSamples, b.bitsPerSample(), noiseTileSize(threads), threads, params,
                      nullptr, b.data(), out.get()) < 0) {
    return failure();
  }
  ReductionResult r;
  // A grey photo stays grey, a photo with alpha keeps it: its own layout and colour space.
  r.ldr = spp == 3 ? bitmapFrom(b, spp, out.get()) : sameLayoutBitmap(b, out.get());
  if (!r.ldr) return failure();
  return r;
}

}  // namespace vt::app
