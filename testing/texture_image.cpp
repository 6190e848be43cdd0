/*
 * Generates a grey texture as a pure function of position and seed. Hashed values at integer
 * lattice points are blended into a smooth field, three such fields of different cell size are
 * summed, and the image builders sample the sum once per pixel. No state is carried between calls,
 * so two images with the same seed agree wherever their shifted coordinates coincide.
 */
#include "testing/texture_image.h"

#include <cmath>
#include <cstring>

namespace vt::testing {

namespace {

// Negative indices are fine: the casts and products wrap modulo 2^64. The octave fills the upper
// 32 bits and the seed the lower, so they cannot cancel each other.
double lattice(long long ix, long long iy, unsigned octave, unsigned seed) {
  std::uint64_t h = static_cast<std::uint64_t>(ix) * 0x9E3779B97F4A7C15ull ^
                    static_cast<std::uint64_t>(iy) * 0xC2B2AE3D27D4EB4Full ^
                    (static_cast<std::uint64_t>(octave) << 32) ^ seed;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  // The upper 53 bits divided by 2^53 convert exactly and stay below 1.
  return static_cast<double>(h >> 11) / 9007199254740992.0;  // [0, 1)
}

double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

}  // namespace

double texture_at(double x, double y, unsigned seed) {
  static const double kCell[3] = {5.0, 11.0, 23.0};
  static const double kWeight[3] = {0.3, 0.35, 0.35};
  double v = 0.0;
  for (unsigned o = 0; o < 3; ++o) {
    const double fx = x / kCell[o], fy = y / kCell[o];
    // Floor, not truncation, keeps fractions in 0..1 left of zero: x = -1 in a cell of 5 gives
    // -0.2, cell -1, fraction 0.8.
    const double x0 = std::floor(fx), y0 = std::floor(fy);
    const double tx = smooth(fx - x0), ty = smooth(fy - y0);
    const long long ix = static_cast<long long>(x0), iy = static_cast<long long>(y0);
    const double a = lattice(ix, iy, o, seed), b = lattice(ix + 1, iy, o, seed);
    const double c = lattice(ix, iy + 1, o, seed), d = lattice(ix + 1, iy + 1, o, seed);
    v += kWeight[o] * ((a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty);
  }
  // Stretch the contrast: sums of noise gather around the middle.
  const double s = (v - 0.5) * 2.2 + 0.5;
  // The stretch moves 0.6 to 0.72; sums below about 0.27 or above about 0.73 leave the range and
  // are clamped.
  return 255.0 * (s < 0 ? 0 : s > 1 ? 1 : s);
}

std::vector<std::uint8_t> texture_grey(int w, int h, double dx, double dy, unsigned seed) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[static_cast<std::size_t>(y) * w + x] =
          static_cast<std::uint8_t>(std::lround(texture_at(x + dx, y + dy, seed)));
  return out;
}

std::vector<std::uint8_t> texture_image(int w, int h, int spp, int bps, double dx, double dy,
                                        unsigned seed, double gain, int extra) {
  const std::size_t count = static_cast<std::size_t>(w) * h * spp;
  std::vector<std::uint8_t> out(count * (bps / 8));
  const int colours = spp >= 3 ? 3 : spp;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double g = texture_at(x + dx, y + dy, seed) * gain;
      const double top = bps == 16 ? 65535.0 : 255.0;
      // 257 is 65535 / 255, so full grey stays full scale at 16 bits.
      g = bps == 16 ? g * 257.0 : g;
      const double v = g > top ? top : g;
      for (int s = 0; s < spp; ++s) {
        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * spp + s;
        const unsigned sample = s < colours ? static_cast<unsigned>(std::lround(v))
                                            : static_cast<unsigned>(extra);
        if (bps == 16) {
          const std::uint16_t word = static_cast<std::uint16_t>(sample);
          std::memcpy(out.data() + 2 * i, &word, 2);
        } else {
          out[i] = static_cast<std::uint8_t>(sample);
        }
      }
    }
  }
  return out;
}

}  // namespace vt::testing
