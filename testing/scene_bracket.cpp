/*
 * Simulates exposure brackets from linear scenes and measures how well stacks of them line up. A
 * loaded scene is photographed into 8-bit sRGB frames with repeatable noise, one frame may then
 * have a rectangle copied elsewhere, and windows are cut at a separate offset per photo. The
 * traced windows carry each pixel's source position beside its colour, and the misregistration
 * measure reads those positions back, so both must agree on the five-sample layout and the scale
 * of 32 per pixel.
 */
#include "testing/scene_bracket.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "testing/exr_loader.h"
#include "testing/radiance_loader.h"
#include "testing/support.h"
#include "testing/tiff_loader.h"

namespace vt::testing {

namespace {

// Scrambles a key so that neighbouring keys give unrelated bits. Each step can be undone, so
// different keys never give the same result; the multiplications rely on unsigned wraparound.
std::uint64_t mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A standard normal deviate drawn from the key alone: the sum of twelve uniform values less 6
// (no library distribution, the same numbers everywhere).
double normal_from(std::uint64_t key) {
  // A uniform value has mean 1/2 and variance 1/12, so twelve of them sum to mean 6 and variance
  // 1. The top 53 bits of each key fill a double's precision, giving values from 0 to just below
  // 1.
  double sum = 0.0;
  for (int i = 0; i < 12; ++i) {
    key = mix(key + static_cast<std::uint64_t>(i));
    sum += static_cast<double>(key >> 11) * 0x1.0p-53;
  }
  return sum - 6.0;
}

// Clamping first turns noise below zero into 0 and overexposure into 255. Linear 0.5 encodes to
// about 0.735 and is stored as 188.
std::uint8_t srgb8(double v) {
  v = std::clamp(v, 0.0, 1.0);
  const double c = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(255.0 * c));
}

}  // namespace

bool load_linear_scene(const std::string& path, LinearScene* out, double scale) {
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".exr") == 0) {
    ExrImage img;
    if (!load_exr(path, &img)) return false;
    out->width = img.width;
    out->height = img.height;
    out->rgb = std::move(img.rgb);
  } else {
    RadianceImage img;
    if (!load_radiance(path, &img)) return false;
    const int w = img.width;
    out->width = w;
    out->height = img.height;
    out->rgb.assign(static_cast<std::size_t>(w) * img.height * 3, 0.0f);
    for (int y = 0; y < img.height; ++y) {
      // Per row the R, G, B mantissa runs, then the exponents.
      const std::uint8_t* row = img.rgbe.data() + static_cast<std::size_t>(y) * w * 4;
      for (int x = 0; x < w; ++x) {
        // The exponent has a bias of 128, and 8 more turns the mantissa byte into a fraction,
        // hence 136. The added 0.5 takes the middle of the mantissa step: 128 with exponent 129
        // gives 128.5 / 128, about 1.004. Exponent 0 means black.
        const int e = row[3 * w + x];
        for (int c = 0; c < 3; ++c)
          out->at(x, y)[c] = e == 0 ? 0.0f : static_cast<float>(std::ldexp(row[c * w + x] + 0.5, e - 136));
      }
    }
  }
  // NaN, infinite and negative samples become 0, so with a positive scale photograph() never takes
  // the square root of a negative signal.
  for (float& v : out->rgb) v = std::isfinite(v) && v > 0.0f ? static_cast<float>(v * scale) : 0.0f;
  return true;
}

// A scene value of 1.0 at EV 0 collects 20000 electrons and is stored as 255 before noise; at EV
// -3 it collects 2500.
Bracket photograph(const LinearScene& scene, const std::vector<double>& evs, unsigned seed) {
  constexpr double kFullWell = 20000.0, kReadNoise = 4.0;
  Bracket b;
  b.width = scene.width;
  b.height = scene.height;
  for (std::size_t k = 0; k < evs.size(); ++k) {
    const double gain = std::exp2(evs[k]) * kFullWell;
    std::vector<std::uint8_t> photo(scene.rgb.size());
    for (int y = 0; y < scene.height; ++y)
      for (int x = 0; x < scene.width; ++x)
        for (int c = 0; c < 3; ++c) {
          const std::size_t i = (static_cast<std::size_t>(y) * scene.width + x) * 3 + c;
          const double electrons = scene.rgb[i] * gain;
          // Seed, photo and sample index sit in separate bit ranges, the photo's being four bits
          // wide, so up to 16 photos stay apart from the seed. The noise depends on the sample's
          // place, not on the loop order.
          const std::uint64_t key = mix((static_cast<std::uint64_t>(seed) << 40) ^ (static_cast<std::uint64_t>(k) << 36) ^
                                        (static_cast<std::uint64_t>(i) << 2));
          // Shot noise grows with the square root of the signal, held at four full wells, so its
          // deviation is at most about 283 electrons. The altered key gives the read noise a draw
          // of its own.
          const double noisy = electrons + std::sqrt(std::min(electrons, 4.0 * kFullWell)) * normal_from(key) +
                               kReadNoise * normal_from(key ^ 0x5555555555555555ull);
          photo[i] = srgb8(noisy / kFullWell);
        }
    b.photos.push_back(std::move(photo));
  }
  return b;
}

// Rows are read from a copy because the two rectangles may overlap: moved down by one row in
// place, each row would copy the one just written. Nothing is clipped, so both rectangles must lie
// inside the photo.
void move_subject(Bracket& bracket, const MovedSubject& s) {
  std::vector<std::uint8_t>& p = bracket.photos[static_cast<std::size_t>(s.photo)];
  const std::vector<std::uint8_t> before = p;
  for (int y = 0; y < s.h; ++y) {
    const std::size_t from = (static_cast<std::size_t>(s.fromY + y) * bracket.width + s.fromX) * 3;
    const std::size_t to = (static_cast<std::size_t>(s.toY + y) * bracket.width + s.toX) * 3;
    std::memcpy(p.data() + to, before.data() + from, static_cast<std::size_t>(s.w) * 3);
  }
}

// Width and height are overwritten by each file, so the three must be of one size. A failure part
// way leaves the photos loaded so far.
bool load_still_life_bracket(Bracket* out) {
  out->photos.clear();
  for (const char* name : {"ev+0", "ev-3", "ev-6"}) {
    LoadedTiff t;
    if (!load_tiff(data_path(std::string("bracket_stilllife/") + name + ".tif"), &t) || t.bps != 8 || t.spp != 3)
      return false;
    out->width = t.width;
    out->height = t.height;
    out->photos.push_back(std::move(t.bytes));
  }
  return true;
}

// Windows follow one another photo by photo. Photo k is read from (x - dx[k], y - dy[k]): with x =
// 100 and dx = 3 it starts at column 97, which shows its content 3 pixels further right. There is
// no bounds check, so the caller must keep every shifted window inside the photo.
std::vector<std::uint8_t> cut_windows(const Bracket& b, int x, int y, int w, int h, const int* dx, const int* dy) {
  std::vector<std::uint8_t> out;
  out.reserve(b.photos.size() * static_cast<std::size_t>(w) * h * 3);
  for (std::size_t k = 0; k < b.photos.size(); ++k)
    for (int r = 0; r < h; ++r) {
      const auto row = b.photos[k].begin() +
                       (static_cast<std::ptrdiff_t>(y - dy[k] + r) * b.width + (x - dx[k])) * 3;
      out.insert(out.end(), row, row + static_cast<std::ptrdiff_t>(w) * 3);
    }
  return out;
}

std::vector<std::uint16_t> traced_windows(const Bracket& b, int x, int y, int w, int h, const int* dx,
                                          const int* dy) {
  std::vector<std::uint16_t> out(b.photos.size() * static_cast<std::size_t>(w) * h * 5);
  std::uint16_t* o = out.data();
  for (std::size_t k = 0; k < b.photos.size(); ++k) {
    const int cx = x - dx[k], cy = y - dy[k];
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c, o += 5) {
        // Colours are widened by 257, so 255 becomes 65535. Positions are those in the whole
        // photo, in 1/32 pixel; column 2047 gives 65504, and 2048 would wrap to 0.
        const std::uint8_t* p = b.photos[k].data() + (static_cast<std::size_t>(cy + r) * b.width + cx + c) * 3;
        o[0] = static_cast<std::uint16_t>(p[0] * 257);
        o[1] = static_cast<std::uint16_t>((cx + c) * 32);
        o[2] = static_cast<std::uint16_t>(p[1] * 257);
        o[3] = static_cast<std::uint16_t>((cy + r) * 32);
        o[4] = static_cast<std::uint16_t>(p[2] * 257);
      }
  }
  return out;
}

// Averages the distance in pixels between the source positions that images `k` and `ref` hold at
// the same place: differences of 96 and 128 are 3 and 4 pixels, so 5 apart. It samples every third
// pixel each way, starting at 1.
double traced_misregistration(const std::vector<std::uint16_t>& stack, int W, int H, int k, int ref) {
  double sum = 0.0;
  long count = 0;
  const std::size_t image = static_cast<std::size_t>(W) * H * 5;
  for (int y = 1; y < H; y += 3)
    for (int x = 1; x < W; x += 3) {
      const std::size_t at = (static_cast<std::size_t>(y) * W + x) * 5;
      const std::uint16_t* a = stack.data() + static_cast<std::size_t>(k) * image + at;
      const std::uint16_t* r = stack.data() + static_cast<std::size_t>(ref) * image + at;
      // A position of 65535 is left out of the mean; traced_windows writes multiples of 32, so it
      // never produces that value itself.
      if (a[1] == 65535 || a[3] == 65535 || r[1] == 65535 || r[3] == 65535) continue;
      sum += std::hypot((a[1] - r[1]) / 32.0, (a[3] - r[3]) / 32.0);
      ++count;
    }
  // With no pixel counted the result is -1, which no real mean can be.
  return count > 0 ? sum / static_cast<double>(count) : -1.0;
}

}  // namespace vt::testing
