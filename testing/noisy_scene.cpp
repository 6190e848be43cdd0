/*
 * Makes a fixed RGB picture as floats, derives noisy integer images from it, and measures an 8-bit
 * image against it. Both bit depths go through noisy(), which draws one Gaussian value per sample
 * in row order from a fresh generator, so equal seeds and sizes give the same noise at 8 and 16
 * bits.
 */
#include "testing/noisy_scene.h"

#include <cmath>

#include "testing/image_compare.h"

namespace vt::testing {

namespace {
// splitmix64: a small generator with a fixed sequence for a given seed.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits plus a half step keep the result above 0, so the logarithm in gauss() stays
  // finite.
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0); }
  // Box–Muller, one value per call.
  double gauss() {
    // u is drawn before v, and each call uses up two numbers; swapping them would change every
    // seeded image.
    const double u = uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
};

template <class T>
std::vector<T> noisy(const std::vector<float>& scene, int w, int h, int rowSamples,
                     double sigma, std::uint64_t seed, double scale, double top) {
  // Samples past 3 × w in a row are never written and stay 0; rowSamples must be at least 3 × w.
  std::vector<T> img(static_cast<std::size_t>(rowSamples) * h, 0);
  Rng rng{seed};
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 3 * w; ++i) {
      // Noise is added before scaling: 100.25 becomes 100 at 8 bits and 25664 at 16 bits.
      double v = (scene[static_cast<std::size_t>(y) * 3 * w + i] + sigma * rng.gauss()) * scale;
      v = std::floor(v + 0.5);
      // Clamping must come before the cast, since converting an out-of-range double to an integer
      // type is undefined.
      if (v < 0) v = 0;
      if (v > top) v = top;
      img[static_cast<std::size_t>(y) * rowSamples + i] = static_cast<T>(v);
    }
  return img;
}
}  // namespace

std::vector<float> clean_scene(int w, int h) {
  std::vector<float> s(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float base = 40.0f + 60.0f * (static_cast<float>(x) / w) + 40.0f * (static_cast<float>(y) / h);
      if (x >= w / 2) base += 50.0f;
      float r = base, g = base * 0.9f + 5.0f, b = base * 0.8f + 10.0f;
      // In a 64 × 64 scene this covers columns 8 to 23 and rows 40 to 55.
      if (x >= w / 8 && x < 3 * w / 8 && y >= 5 * h / 8 && y < 7 * h / 8) {
        r = 180.0f;
        g = 90.0f;
        b = 60.0f;
      }
      float* p = &s[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
  return s;
}

std::vector<std::uint8_t> noisy_image8(const std::vector<float>& scene, int w, int h,
                                       int rowSamples, double sigma, std::uint64_t seed) {
  return noisy<std::uint8_t>(scene, w, h, rowSamples, sigma, seed, 1.0, 255.0);
}

std::vector<std::uint16_t> noisy_image16(const std::vector<float>& scene, int w, int h,
                                         int rowSamples, double sigma, std::uint64_t seed) {
  return noisy<std::uint16_t>(scene, w, h, rowSamples, sigma, seed, 256.0, 65535.0);
}

double psnr8(const std::vector<float>& scene, const std::uint8_t* image, int w, int h,
             int rowSamples) {
  // The scene is compared unrounded, so rounding alone already counts as error.
  return compare_images(image_ref(image, w, h, 3, rowSamples), image_ref(scene, w, h, 3)).psnr(255.0);
}

}  // namespace vt::testing
