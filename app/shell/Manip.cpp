/*
 * Turns, orients and crops images, counts a brightness histogram, and loads colour profiles and
 * PSD pixels. Images come in two forms: bitmaps, and RGBE bytes in which every row is four
 * consecutive planes of one byte per pixel. The bitmap operations share one path: makeLike()
 * allocates the result, then copyPixels() fills it by asking a mapping which source pixel each
 * output pixel takes. The RGBE operations walk the planes themselves. The methods are const and
 * keep no state between calls; failure shows as a null pointer, an empty vector, nullopt or a
 * negative code.
 */
#include "app/shell/Manip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "files/psd_reader.h"
#include "foundation/orientation.h"
#include "foundation/records.h"
#include "foundation/threads.h"
#include "platform/resources.h"

namespace vt::app {
namespace {

using platform::BitmapFormat;
using platform::BitmapRep;

// Samples a made bitmap keeps of each source pixel: alpha is dropped.
int keptSamples(int spp) { return spp == 4 ? 3 : spp == 2 ? 1 : spp; }

// A packed bitmap of the given size with the source's depth and its kept samples.
std::unique_ptr<BitmapRep> makeLike(const BitmapRep& src, int width, int height, const char* csName) {
  BitmapFormat f;
  f.width = width;
  f.height = height;
  f.bitsPerSample = src.bitsPerSample();
  f.floatingPoint = src.isFloat();
  f.samplesPerPixel = keptSamples(src.samplesPerPixel());
  f.hasAlpha = false;
  f.colorSpaceName = csName;
  auto out = std::make_unique<BitmapRep>();
  // Callers test for the null given here before they copy, and return it as their own failure.
  if (BitmapRep::create(f, out.get()) != platform::kDecodeOk) return nullptr;
  return out;
}

// Fills dst (packed) pixel by pixel: dst row r, column c takes the source pixel that `at`
// names. Only the kept samples of 8- and 16-bit pixels are copied; other depths stay zero.
template <typename SourceAt>
void copyPixels(const BitmapRep& src, BitmapRep* dst, SourceAt at) {
  const int bps = src.bitsPerSample();
  if (bps != 8 && bps != 16) return;
  const std::size_t sampleBytes = static_cast<std::size_t>(bps / 8);
  // The source's pixel step: its bits per pixel (which may leave spare bytes) when whole bytes.
  const std::size_t srcStep = src.bitsPerPixel() % 8 == 0 && src.bitsPerPixel() > 0
                                  ? static_cast<std::size_t>(src.bitsPerPixel() / 8)
                                  : static_cast<std::size_t>(src.samplesPerPixel()) * sampleBytes;
  // Sized by the destination, so the leading samples are copied and a dropped last one is stepped
  // over: 8-bit RGBA advances 4 bytes in the source but copies 3.
  const std::size_t pixelBytes = static_cast<std::size_t>(dst->samplesPerPixel()) * sampleBytes;
  for (int r = 0; r < dst->height(); ++r) {
    std::uint8_t* out = dst->row(r);
    for (int c = 0; c < dst->width(); ++c) {
      // The mapping is asked with (row, column) but answers (column, row); a new mapping must keep
      // that order.
      const auto [sx, sy] = at(r, c);
      std::memcpy(out + static_cast<std::size_t>(c) * pixelBytes, src.row(sy) + static_cast<std::size_t>(sx) * srcStep,
                  pixelBytes);
    }
  }
}

// Pixel positions of a quarter turn of a W × H image: output (row r, column c) takes source
// (column, row). Angle 90 turns clockwise, 270 counter-clockwise.
struct Turn {
  int w, h, angle;
  std::pair<int, int> operator()(int r, int c) const {
    // For a 3 × 2 source, output (0, 0) takes column 0, row 1 (the bottom left) at 90, and column
    // 2, row 0 (the top right) at 270. Anything but 90 is treated as 270, so callers check the
    // angle first.
    return angle == 90 ? std::pair{r, h - 1 - c} : std::pair{w - 1 - r, c};
  }
};

// Truncates one rectangle value toward zero, kept far inside the 64-bit range (NaN gives 0).
std::int64_t truncated(double v) {
  // Only NaN differs from itself. It has to be caught before the clamp, which would let it through
  // to an undefined integer conversion.
  if (!(v == v)) return 0;
  // With both terms held to this limit, the position plus size added in clipRect() cannot
  // overflow.
  const double limit = 1e15;
  return static_cast<std::int64_t>(std::trunc(std::clamp(v, -limit, limit)));
}

// The truncated rectangle intersected with [0, W) × [0, H); false when that is empty.
struct Clip {
  int x, y, w, h;
};
bool clipRect(const CropRect& rect, std::int64_t width, std::int64_t height, Clip* clip) {
  const std::int64_t x = truncated(rect.x), y = truncated(rect.y);
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min(x + truncated(rect.w), width), y1 = std::min(y + truncated(rect.h), height);
  if (x1 <= x0 || y1 <= y0) return false;
  *clip = Clip{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
  return true;
}

}  // namespace

std::unique_ptr<BitmapRep> Manip::ldrRotate(const BitmapRep& bitmap, int angle) const {
  if ((angle != 90 && angle != 270) || bitmap.width() <= 0 || bitmap.height() <= 0) return nullptr;
  // Width and height trade places for a quarter turn.
  auto out = makeLike(bitmap, bitmap.height(), bitmap.width(), csNameFromSpp(keptSamples(bitmap.samplesPerPixel())));
  if (out) copyPixels(bitmap, out.get(), Turn{bitmap.width(), bitmap.height(), angle});
  return out;
}

std::unique_ptr<BitmapRep> Manip::ldrOrient(const BitmapRep& bitmap, int orientation) const {
  // Null also means that the orientation moves no pixels, so a caller cannot take it as a sign of
  // failure alone.
  if (!orientation_moves_pixels(orientation) || bitmap.width() <= 0 || bitmap.height() <= 0) return nullptr;
  const bool exchange = orientation_exchanges_sides(orientation);
  const int w = bitmap.width(), h = bitmap.height();
  auto out = makeLike(bitmap, exchange ? h : w, exchange ? w : h, csNameFromSpp(keptSamples(bitmap.samplesPerPixel())));
  if (out) copyPixels(bitmap, out.get(), [&](int r, int c) {
    int x = 0, y = 0;
    // Takes the output position, column before row, and fills in the stored position it comes
    // from.
    orientation_stored_position(orientation, w, h, c, r, &x, &y);
    return std::pair{x, y};
  });
  return out;
}

std::vector<std::uint8_t> Manip::hdrRotate(std::span<const std::uint8_t> data, int largeur, int hauteur,
                                           int angle) const {
  if ((angle != 90 && angle != 270) || largeur <= 0 || hauteur <= 0) return {};
  const std::size_t size = rgbe_size(largeur, hauteur);
  // A longer buffer is accepted and its excess ignored.
  if (data.size() < size) return {};
  try {
    std::vector<std::uint8_t> out(size, 0);
    const std::size_t srcRow = 4 * static_cast<std::size_t>(largeur);
    const std::size_t dstRow = 4 * static_cast<std::size_t>(hauteur);
    const Turn turn{largeur, hauteur, angle};
    for (int r = 0; r < largeur; ++r) {
      std::uint8_t* dst = out.data() + static_cast<std::size_t>(r) * dstRow;
      for (int c = 0; c < hauteur; ++c) {
        const auto [sx, sy] = turn(r, c);
        // Points at the pixel's byte in the first plane; its other three bytes follow at steps of
        // one plane width.
        const std::uint8_t* src = data.data() + static_cast<std::size_t>(sy) * srcRow + static_cast<std::size_t>(sx);
        for (int plane = 0; plane < 4; ++plane) {
          // The plane width is hauteur in the output and largeur in the source, because a turned
          // row is hauteur pixels long. Turning 3 × 2 by 90, output pixel (0, 0) gets source bytes
          // 12, 15, 18 and 21, stored at 0, 2, 4 and 6.
          dst[static_cast<std::size_t>(plane) * static_cast<std::size_t>(hauteur) + static_cast<std::size_t>(c)] =
              src[static_cast<std::size_t>(plane) * static_cast<std::size_t>(largeur)];
        }
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::unique_ptr<BitmapRep> Manip::ldrCrop(const BitmapRep& bitmap, const CropRect& cropRect) const {
  Clip clip{};
  if (!clipRect(cropRect, bitmap.width(), bitmap.height(), &clip)) return nullptr;
  auto out = makeLike(bitmap, clip.w, clip.h, csNameFromSpp(keptSamples(bitmap.samplesPerPixel())));
  if (out) copyPixels(bitmap, out.get(), [&](int r, int c) { return std::pair{clip.x + c, clip.y + r}; });
  return out;
}

std::vector<std::uint8_t> Manip::hdrCrop(std::span<const std::uint8_t> data, int largeur, const CropRect& cropRect,
                                         int* outWidth, int* outHeight) const {
  // Cleared first and set only once the crop is complete, so every failure reports 0 × 0.
  if (outWidth) *outWidth = 0;
  if (outHeight) *outHeight = 0;
  if (largeur <= 0) return {};
  const std::size_t srcRow = 4 * static_cast<std::size_t>(largeur);
  // The height is not passed in but follows from the data length; an incomplete last row is not
  // counted.
  const std::int64_t height = static_cast<std::int64_t>(data.size() / srcRow);
  Clip clip{};
  if (!clipRect(cropRect, largeur, height, &clip)) return {};
  try {
    const std::size_t w = static_cast<std::size_t>(clip.w);
    std::vector<std::uint8_t> out(rgbe_size(clip.w, clip.h), 0);
    for (int r = 0; r < clip.h; ++r) {
      const std::uint8_t* src = data.data() + static_cast<std::size_t>(clip.y + r) * srcRow + clip.x;
      std::uint8_t* dst = out.data() + static_cast<std::size_t>(r) * 4 * w;
      for (std::size_t plane = 0; plane < 4; ++plane) {
        // Each plane is cut separately. Keeping 20 pixels from column 10 of a 100-pixel row copies
        // bytes 10–29, 110–129, 210–229 and 310–329 into one 80-byte row.
        std::memcpy(dst + plane * w, src + plane * static_cast<std::size_t>(largeur), w);
      }
    }
    if (outWidth) *outWidth = clip.w;
    if (outHeight) *outHeight = clip.h;
    return out;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::optional<std::vector<std::uint32_t>> Manip::getHisto32(std::span<const std::uint8_t> data, int largeur,
                                                            int hauteur, float min, float max,
                                                            int nThreads) const {
  const float lnMax = std::log(max);
  if (lnMax <= 0.0f) return std::nullopt;  // max ≤ 1 (a NaN goes on)
  const float lnMin = std::log(min);
  // Equal limits would make the scale below divide by zero.
  if (lnMin == lnMax) return std::nullopt;
  if (largeur <= 0 || hauteur <= 0 || data.size() < rgbe_size(largeur, hauteur)) return std::nullopt;
  const float scale = 65535.0f / (lnMax - lnMin);

  float table[256];
  // One power of two per exponent byte, computed once instead of for each pixel. Colour bytes
  // count as whole numbers, not as fractions of 256, so a byte of 128 with exponent 121 stands for
  // 1.0; min and max are in these units.
  for (int e = 0; e < 256; ++e) table[e] = std::ldexp(1.0f, e - 128);

  const int bands = clamp_band_threads(nThreads > 0 ? nThreads : hardware_threads(), hauteur);
  try {
    std::vector<std::uint32_t> counts(kHisto32Bins, 0);
    // Each band counts its rows into its own table; the tables are summed afterwards, so the
    // counts are the same for every number of bands.
    std::vector<std::vector<std::uint32_t>> bandCounts(static_cast<std::size_t>(bands));
    // All tables are allocated before the bands start, so running out of memory is caught below
    // and not raised inside a band.
    for (auto& b : bandCounts) b.assign(kHisto32Bins, 0);
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(largeur);
    run_bands(bands, [&](int band) {
      std::uint32_t* histo = bandCounts[static_cast<std::size_t>(band)].data();
      // Neighbouring bands share a boundary, so each row is counted once: 10 rows in 3 bands split
      // into 0–2, 3–5 and 6–9. The product is formed in 64 bits because rows times band could
      // exceed an int.
      const int y0 = static_cast<int>(static_cast<std::int64_t>(hauteur) * band / bands);
      const int y1 = static_cast<int>(static_cast<std::int64_t>(hauteur) * (band + 1) / bands);
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = data.data() + static_cast<std::size_t>(y) * rowBytes;
        const std::uint8_t* red = row;
        const std::uint8_t* green = row + largeur;
        const std::uint8_t* blue = green + largeur;
        const std::uint8_t* expo = blue + largeur;
        for (int x = 0; x < largeur; ++x) {
          // A zero exponent marks a pixel without a value. It is left out altogether, so the
          // counts may add up to less than the number of pixels.
          if (expo[x] == 0) continue;
          // The weights add up to 256, so the shift brings the result back to 0–255 and a grey of
          // 128 stays 128.
          const int l = (54 * red[x] + 183 * green[x] + 19 * blue[x]) >> 8;
          const float lum = static_cast<float>(l) * table[expo[x]];
          // Bins are evenly spaced in the logarithm. With min 0.01 and max 100 the scale is about
          // 7115, and a luminance of 1.0 falls at about 32767.5, thus in bin 32767.
          const double v = (std::log(static_cast<double>(lum)) - static_cast<double>(lnMin)) * static_cast<double>(scale);
          int bin = 0;
          // Compared as a double before the cast, since converting a value outside the int range
          // is undefined.
          if (v > 65535.0) {
            bin = 65535;
          } else if (v > 0.0) {  // below 0, minus infinity and NaN count in bin 0
            bin = static_cast<int>(v);
          }
          ++histo[bin];
        }
      }
    });
    for (const auto& b : bandCounts) {
      for (int k = 0; k < kHisto32Bins; ++k) counts[static_cast<std::size_t>(k)] += b[static_cast<std::size_t>(k)];
    }
    return counts;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Returns the profile's size in bytes, or a negative code that tells which step failed. The buffer
// is emptied first and holds data only on success.
int Manip::extract_profile(int id, std::vector<std::uint8_t>* profileBuf) const {
  static constexpr const char* kNames[3] = {"sRGB Profile.icc", "AdobeRGB1998.icc", "ProPhoto.icm"};
  if (profileBuf) profileBuf->clear();
  // An id past the table has a code of its own: 3 gives -13.
  if (id > 2) return -id - 10;
  if (id < 0 || !profileBuf) return -1;
  const std::string folder = platform::resources_directory();
  struct stat st{};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fputs("vtBundle is nil\n", stderr);
    return -1;
  }
  const std::string path = folder + "/" + kNames[id];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -2;
  // Closes the descriptor on each of the returns that follow.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  // Asks the open descriptor, not the path, so the type and size belong to the very file being
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -2;

  // Reads exactly n bytes at offset, retrying interrupted and partial reads.
  auto readAt = [fd](std::uint8_t* buf, std::size_t n, off_t offset) {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd, buf + done, n - done, offset + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      // End of file or a real error ends the loop; callers notice it by the short count.
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  };
  std::uint8_t head[4];
  if (readAt(head, 4, 0) < 4) return -3;
  // An ICC profile begins with its own size as a big-endian 32-bit number: 00 00 0C 48 is 3144.
  const std::int64_t declared = (std::int64_t{head[0]} << 24) | (std::int64_t{head[1]} << 16) |
                                (std::int64_t{head[2]} << 8) | std::int64_t{head[3]};
  const std::int64_t fileSize = static_cast<std::int64_t>(st.st_size);
  // The declared size must match the file exactly, which rejects truncated or padded profiles, and
  // the cap limits the allocation that follows.
  if (declared != fileSize || declared > kMaxBundleProfileBytes) return -6;
  try {
    profileBuf->resize(static_cast<std::size_t>(declared));
  } catch (const std::bad_alloc&) {
    return -4;
  }
  if (readAt(profileBuf->data(), profileBuf->size(), 0) != profileBuf->size()) {
    profileBuf->clear();
    return -5;
  }
  return static_cast<int>(declared);
}

// On entry dims must already hold width, height, depth and channel count in elements 0 to 3. The
// outcome goes to status: the loader's own result once it has run, otherwise the code of the check
// that stopped the read.
std::unique_ptr<BitmapRep> Manip::readPSD(const std::string& path, ImageFileInfo* dims, int* status) const {
  int ignored = 0;
  int& why = status ? *status : ignored;
  // Stands for every early return that sets no code of its own, a failed stat included.
  why = -1;
  if (!dims) return nullptr;
  const int depth = (*dims)[2];
  if (depth != 8 && depth != 16) return nullptr;
  BitmapFormat f;
  f.width = (*dims)[0];
  f.height = (*dims)[1];
  f.bitsPerSample = depth;
  f.samplesPerPixel = 3;
  f.colorSpaceName = platform::kCalibratedRGBColorSpace;
  auto out = std::make_unique<BitmapRep>();
  const std::size_t dot = path.rfind('.');
  // A dot followed by a slash belongs to a folder name, so "a.b/photo" has no extension.
  const std::string ext = dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : path.substr(dot + 1);
  (*dims)[10] = ext == "PSB" || ext == "psb" ? 64 : 32;
  if (f.width <= 0 || f.height <= 0) return nullptr;
  // The bitmap is allocated whole before the pixels are read, so a header claiming far more
  // pixels than the file can hold must not make it huge: the file has to be long enough for
  // the colour channels even in the best case of the run-length coding (a 2-byte count and
  // 2 bytes for every 128 samples of a row).
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  const std::int64_t w = f.width, h = f.height, sampleBytes = depth / 8;
  const std::int64_t channels = std::min(3, std::max(1, (*dims)[3]));
  // The smaller of the raw and the best packed row. At 4000 pixels of 8 bits that is min(4000, 2 +
  // 2 × 32) = 66 bytes, so three channels of 3000 rows need at least 594,000 bytes.
  const std::int64_t bestRow = std::min(w * sampleBytes, 2 + 2 * ((w + 127) / 128));
  if (static_cast<std::int64_t>(st.st_size) < channels * h * bestRow) {
    why = -3;
    return nullptr;
  }
  if (BitmapRep::create(f, out.get()) != platform::kDecodeOk) {
    why = -4;
    return nullptr;
  }
  // The loader writes straight into the bitmap's memory, so the bitmap must exist at its full size
  // first. A negative result discards it, partly filled or not.
  why = load_psd(1, path.c_str(), dims, 0, out->data());
  if (why < 0) return nullptr;
  return out;
}

const char* Manip::csNameFromSpp(int spp) const {
  // Callers pass the kept sample count, so grey with alpha arrives as 1 and gets the white space;
  // any other count is taken as RGB.
  return spp == 1 ? platform::kCalibratedWhiteColorSpace : platform::kCalibratedRGBColorSpace;
}

}  // namespace vt::app
