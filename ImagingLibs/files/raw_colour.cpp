/*
 * Takes a decoded raw image through its colour stages, all working in place on one RawColourState.
 * raw_adjust_black gathers the black levels, and scale_colors then subtracts them, applies white
 * balance and stretches the samples to 16 bits. ppg_interpolate fills in the missing colours of a
 * Bayer mosaic, highlight_recovery fades near-white pixels towards neutral, and the convert
 * functions apply the rgb_cam matrix. Order matters: cam_xyz_coeff reads the xyz_rgb matrix that
 * set_working_space stores, and highlight_recovery reads the multipliers that scale_colors has
 * normalised. Large images can be split into row bands, with workers sharing the state but writing
 * separate rows.
 */
#include "files/raw_colour.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "foundation/threads.h"

namespace vt {

namespace {

// D50-adapted RGB-to-XYZ matrices of the output spaces.
constexpr double kSRGB[3][3] = {{0.4361, 0.3851, 0.1431}, {0.2225, 0.7169, 0.0606}, {0.0139, 0.0971, 0.7141}};
constexpr double kAdobeRGB[3][3] = {{0.6097, 0.2053, 0.1492}, {0.311, 0.6257, 0.0632}, {0.0195, 0.0609, 0.7446}};
constexpr double kProPhotoRGB[3][3] = {
    {0.797675, 0.135192, 0.0313534}, {0.28804, 0.711874, 0.000086}, {0, 0, 0.82521}};

// A float sample value truncated toward zero and clamped to 0..65535 (NaN gives 0).
inline std::uint16_t clip16(float v) {
  // Written as a negated test because NaN fails every ordered comparison. Both range checks must
  // come before the cast, since converting an out-of-range float to an integer is undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(v);
}

inline int clip_int(int v) { return v < 0 ? 0 : (v > 65535 ? 65535 : v); }

// Widens before multiplying so that large images do not overflow int. The stride is width, not
// iwidth, so this suits a full-size image and not one stored shrunk.
inline std::size_t pixel_index(const RawColourState& s, int row, int col) {
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(col);
}

// cblack[4] and cblack[5] hold the pattern's rows and columns, and its cells start at cblack[6].
// The product is taken in 64 bits so that huge sizes cannot wrap round and pass the limit. A true
// result also means that both sizes can be used as divisors.
bool has_black_pattern(const RawColourState& s) {
  return s.cblack[4] && s.cblack[5] &&
         static_cast<std::uint64_t>(s.cblack[4]) * s.cblack[5] <= static_cast<std::uint64_t>(kRawCblackPatternMax);
}

// Pseudo-inverse of an n x 3 matrix (n = 3 or 4): out = in × (inᵀ in)⁻¹, n x 3.
void pseudoinverse(const double in[4][3], double out[4][3], int n) {
  // The left half receives inᵀ × in and the right half the identity. Gauss-Jordan elimination
  // turns the left half into the identity, which leaves the inverse in columns 3 to 5.
  double work[3][6];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 6; ++j) work[i][j] = (j == i + 3) ? 1.0 : 0.0;
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < n; ++k) work[i][j] += in[k][i] * in[k][j];
  }
  for (int i = 0; i < 3; ++i) {
    double num = work[i][i];
    for (int j = 0; j < 6; ++j) work[i][j] /= num;
    for (int k = 0; k < 3; ++k) {
      if (k == i) continue;
      // The factor is saved first because the loop below overwrites work[k][i] at j = i.
      num = work[k][i];
      for (int j = 0; j < 6; ++j) work[k][j] -= work[i][j] * num;
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 3; ++j) {
      out[i][j] = 0;
      for (int k = 0; k < 3; ++k) out[i][j] += work[j][k + 3] * in[i][k];
    }
}

// Grey-world multipliers from 8 x 8 blocks without near-saturated samples.
void auto_white_balance(RawColourState& s) {
  double dsum[8] = {};
  // Signed 64-bit, so a small maximum gives a negative limit instead of wrapping. The limit still
  // includes black, which is why samples are compared with it before their black level is
  // subtracted.
  const std::int64_t limit = static_cast<std::int64_t>(s.maximum) - 25;
  for (int row = 0; row < s.height; row += 8)
    for (int col = 0; col < s.width; col += 8) {
      // Entries 0 to 3 are per-colour totals and entries 4 to 7 the matching sample counts. They
      // are kept per block so that one bright sample can discard the whole block.
      double sum[8] = {};
      bool skip = false;
      for (int y = row; y < row + 8 && y < s.height && !skip; ++y)
        for (int x = col; x < col + 8 && x < s.width && !skip; ++x)
          for (int c = 0; c < 4; ++c) {
            std::int64_t val;
            int ch = c;
            if (s.filters) {
              ch = raw_fcol(s, y, x) & 3;
              // With shrink set, several sensor positions share one stored pixel, so both
              // coordinates are shifted and the stride is iwidth.
              std::size_t p = static_cast<std::size_t>(y >> s.shrink) * static_cast<std::size_t>(s.iwidth) +
                              static_cast<std::size_t>(x >> s.shrink);
              val = s.image[p][ch];
            } else {
              val = s.image[pixel_index(s, y, x)][c];
            }
            if (val > limit) {
              skip = true;
              break;
            }
            val -= s.cblack[ch];
            if (val < 0) val = 0;
            sum[ch] += static_cast<double>(val);
            sum[ch + 4] += 1;
            // A mosaic position has one recorded colour, so one turn of the channel loop is
            // enough.
            if (s.filters) break;
          }
      if (skip) continue;
      for (int c = 0; c < 8; ++c) dsum[c] += sum[c];
    }
  // The multiplier is count / total, the reciprocal of the channel mean: means of 500 and 1000
  // give 0.002 and 0.001, which brings both channels to the same level. A channel with a zero
  // total keeps its earlier multiplier.
  for (int c = 0; c < 4; ++c)
    if (dsum[c] != 0) s.pre_mul[c] = static_cast<float>(dsum[c + 4] / dsum[c]);
}

// Camera white balance: the decoder's white sample block, else the as-shot multipliers.
void camera_white_balance(RawColourState& s) {
  double sum[8] = {};
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) {
      int c = raw_fc(s.filters, row, col);
      std::int64_t val = static_cast<std::int64_t>(s.white[row][col]) - static_cast<std::int64_t>(s.cblack[c]);
      if (val > 0) sum[c] += static_cast<double>(val);
      sum[c + 4] += 1;
    }
  // The block is used when all four colour totals are non-zero. Failing that, cam_mul is copied if
  // its entries 0 and 2 are set, and otherwise pre_mul stays as it was.
  if (sum[0] != 0 && sum[1] != 0 && sum[2] != 0 && sum[3] != 0) {
    for (int c = 0; c < 4; ++c) s.pre_mul[c] = static_cast<float>(sum[c + 4] / sum[c]);
  } else if (s.cam_mul[0] != 0 && s.cam_mul[2] != 0) {
    std::memcpy(s.pre_mul, s.cam_mul, sizeof s.pre_mul);
  }
}

// The three PPG passes, each over its rows [r0, r1) clamped to the rows it may touch.
void ppg_pass_green(RawColourState& s, int r0, int r1) {
  const int width = s.width;
  // Steps in whole pixels: 1 moves along the row, width moves down a column.
  const int dir[2] = {1, width};
  // The gradients reach three pixels each way, so a three-pixel frame is left to
  // border_interpolate.
  if (r0 < 3) r0 = 3;
  if (r1 > s.height - 3) r1 = s.height - 3;
  for (int row = r0; row < r1; ++row) {
    // Green has an odd colour code, so adding the low bit moves the start from a green site to the
    // red or blue one beside it. Steps of two then stay on that colour.
    int col = 3 + (raw_fc(s.filters, row, 3) & 1);
    const int c = raw_fc(s.filters, row, col);
    for (; col < width - 3; col += 2) {
      std::uint16_t(*pix)[4] = s.image + pixel_index(s, row, col);
      int guess[2], diff[2];
      for (int i = 0; i < 2; ++i) {
        const int d = dir[i];
        // Four times the green estimate: twice the sum of both green neighbours and the centre,
        // less the two same-colour samples two steps away. On a flat area of 100 this is 600 - 200
        // = 400, and the later shift by 2 gives 100.
        guess[i] = (pix[-d][1] + pix[0][c] + pix[d][1]) * 2 - pix[-2 * d][c] - pix[2 * d][c];
        diff[i] = (std::abs(pix[-2 * d][c] - pix[0][c]) + std::abs(pix[2 * d][c] - pix[0][c]) +
                   std::abs(pix[-d][1] - pix[d][1])) * 3 +
                  (std::abs(pix[3 * d][1] - pix[d][1]) + std::abs(pix[-3 * d][1] - pix[-d][1])) * 2;
      }
      // The direction with the smaller gradient wins, so interpolation runs along an edge and not
      // across it. A tie goes to the horizontal.
      const int i = diff[0] > diff[1] ? 1 : 0;
      const int d = dir[i];
      const int lo = pix[d][1] < pix[-d][1] ? pix[d][1] : pix[-d][1];
      const int hi = pix[d][1] < pix[-d][1] ? pix[-d][1] : pix[d][1];
      int g = guess[i] >> 2;
      // Keeping the result between the two green neighbours prevents overshoot at edges, and also
      // keeps it within 16 bits.
      g = g < lo ? lo : (g > hi ? hi : g);
      pix[0][1] = static_cast<std::uint16_t>(g);
    }
  }
}

// Fills red and blue at the green sites. It needs green at the red and blue neighbours, so
// ppg_pass_green must already have run.
void ppg_pass_green_pixels(RawColourState& s, int r0, int r1) {
  const int width = s.width;
  const int dir[2] = {1, width};
  if (r0 < 1) r0 = 1;
  if (r1 > s.height - 1) r1 = s.height - 1;
  for (int row = r0; row < r1; ++row) {
    // Starts on the first green site at column 1 or 2. c0 is the colour found beside it in the
    // row, and the colour above and below is 2 - c0.
    int col = 1 + (raw_fc(s.filters, row, 2) & 1);
    const int c0 = raw_fc(s.filters, row, col + 1);
    for (; col < width - 1; col += 2) {
      std::uint16_t(*pix)[4] = s.image + pixel_index(s, row, col);
      int c = c0;
      for (int i = 0; i < 2; ++i, c = 2 - c) {
        const int d = dir[i];
        // The mean of the two neighbours, corrected by how far this green departs from theirs.
        // Neighbours 100 and 120 with greens 200 and 220, around a green of 230, give (220 + 460 -
        // 420) >> 1 = 130.
        pix[0][c] = static_cast<std::uint16_t>(
            clip_int((pix[-d][c] + pix[d][c] + 2 * pix[0][1] - pix[-d][1] - pix[d][1]) >> 1));
      }
    }
  }
}

// Fills blue at red sites and red at blue sites from the diagonal neighbours, where that colour
// was recorded. The green differences need the first pass's greens.
void ppg_pass_diagonal(RawColourState& s, int r0, int r1) {
  const int width = s.width;
  const int dirs[2] = {width + 1, width - 1};
  if (r0 < 1) r0 = 1;
  if (r1 > s.height - 1) r1 = s.height - 1;
  for (int row = r0; row < r1; ++row) {
    int col = 1 + (raw_fc(s.filters, row, 1) & 1);
    const int c = 2 - raw_fc(s.filters, row, col);
    for (; col < width - 1; col += 2) {
      std::uint16_t(*pix)[4] = s.image + pixel_index(s, row, col);
      int diff[2], guess[2];
      for (int i = 0; i < 2; ++i) {
        const int d = dirs[i];
        diff[i] = std::abs(pix[-d][c] - pix[d][c]) + std::abs(pix[-d][1] - pix[0][1]) +
                  std::abs(pix[d][1] - pix[0][1]);
        guess[i] = pix[-d][c] + pix[d][c] + 2 * pix[0][1] - pix[-d][1] - pix[d][1];
      }
      int v;
      // A guess is twice the estimate, so one direction is halved. When the gradients tie, both
      // guesses are added and the sum is divided by four.
      if (diff[0] != diff[1])
        v = guess[diff[0] > diff[1] ? 1 : 0] >> 1;
      else
        v = (guess[0] + guess[1]) >> 2;
      pix[0][c] = static_cast<std::uint16_t>(clip_int(v));
    }
  }
}

}  // namespace

// The callback takes precedence, then the 6 x 6 table when filters is 9, then the Bayer lookup.
// Adding 6 before the remainder keeps the index valid for coordinates down to -6.
int raw_fcol(const RawColourState& s, int row, int col) {
  if (s.fcol_fn) return s.fcol_fn(s.fcol_ctx, row, col);
  if (s.filters == 9) return s.xtrans[(row + 6) % 6][(col + 6) % 6];
  return raw_fc(s.filters, row, col);
}

const double (*working_space_matrix(int code))[3] {
  switch (code) {
    case kRawAdobeRGB:
      return kAdobeRGB;
    case kRawProPhotoRGB:
      return kProPhotoRGB;
    default:
      return kSRGB;
  }
}

// An out-of-range code leaves the current matrix alone, unlike working_space_matrix, which falls
// back to sRGB. The size comes from the destination because the source is just a pointer to rows.
void set_working_space(RawColourState& s, int code) {
  if (code < 0 || code > 2) return;
  std::memcpy(s.xyz_rgb, working_space_matrix(code), sizeof s.xyz_rgb);
}

// Approximates the daylight chromaticity (x, y) from the temperature and scales it to Y = 1. For
// 6500 K, x is about 0.313 and y about 0.329, giving X near 0.950 and Z near 1.088. If y is zero
// the outputs are not written, so callers should initialise them.
void dclib_kelvin2XYZ(int kelvin, float* X, float* Y, float* Z) {
  const float t = static_cast<float>(kelvin);
  const float t2 = t * t;
  const float t3 = t2 * t;
  float x;
  if (kelvin <= 7000)
    x = static_cast<float>(-4.607e9 / t3 + 2.9678e6 / t2 + 0.09911e3 / t + 0.244063);
  else
    x = static_cast<float>(-2.0064e9 / t3 + 1.9018e6 / t2 + 0.24748e3 / t + 0.23704);
  const float y = static_cast<float>(-3.0 * x * x + 2.87 * x - 0.275);
  if (y == 0.0f) return;
  *X = static_cast<float>(static_cast<double>(x) / y);
  *Y = 1.0f;
  *Z = static_cast<float>((1.0 - x - y) / y);
}

// Builds the camera-to-output matrix and the matching daylight multipliers in pre_mul. With a user
// temperature set, it also derives the red and blue multipliers that scale_colors picks up.
void cam_xyz_coeff(RawColourState& s, float rgb_cam[3][4], const double cam_xyz[4][3]) {
  const int n = s.colors < 1 ? 1 : (s.colors > 4 ? 4 : s.colors);
  s.has_camera_cm = 1;
  double cam_rgb[4][3] = {};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) cam_rgb[i][j] += cam_xyz[i][k] * s.xyz_rgb[k][j];
  for (int i = 0; i < n; ++i) {
    double num = cam_rgb[i][0] + cam_rgb[i][1] + cam_rgb[i][2];
    if (num > 0.00001) {
      // Scaling a row to sum to 1 makes output white (1, 1, 1) give 1 in that camera colour. The
      // removed factor becomes the multiplier: a row sum of 0.8 gives 1.25.
      for (int j = 0; j < 3; ++j) cam_rgb[i][j] /= num;
      s.pre_mul[i] = static_cast<float>(1.0 / num);
    } else {
      // A camera colour with no response to white: no matrix row, neutral multiplier.
      for (int j = 0; j < 3; ++j) cam_rgb[i][j] = 0;
      s.pre_mul[i] = 1.0f;
    }
  }
  double inverse[4][3] = {};
  pseudoinverse(cam_rgb, inverse, n);
  // The pseudo-inverse comes back as n x 3, so it is transposed here into three output rows.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < n; ++j) rgb_cam[i][j] = static_cast<float>(inverse[j][i]);

  if (s.user_temperature > 0) {
    // Temperatures above the supported range are clamped so that a very high request
    // still gets a (bluish) balance instead of none at all.
    const int kelvin = s.user_temperature > kRawMaxTemperature ? kRawMaxTemperature : s.user_temperature;
    float xyz[3] = {0, 0, 0};
    dclib_kelvin2XYZ(kelvin, &xyz[0], &xyz[1], &xyz[2]);
    float resp[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) resp[i] += cam_xyz[i][k] * xyz[k];
    // The multipliers are relative to green: responses of 0.5, 1 and 0.8 give 2 for red and 1.25
    // for blue. A response that is not positive leaves the matching multiplier unchanged.
    if (resp[1] > 0) {
      if (resp[0] > 0) s.user_mul[0] = resp[1] / resp[0];
      if (resp[2] > 0) s.user_mul[1] = resp[1] / resp[2];
    }
  }
}

// Moves the part common to the channels, and then the pattern's minimum, into black, and finally
// adds black back so that cblack[0..3] hold full offsets. Levels {64, 66, 65, 64} with black 0 and
// no pattern give black 64 and the same four levels. Call it once per image, because a second call
// would count the common part again.
void raw_adjust_black(RawColourState& s) {
  unsigned i = s.cblack[3];
  for (int c = 0; c < 3; ++c)
    if (i > s.cblack[c]) i = s.cblack[c];
  for (int c = 0; c < 4; ++c) s.cblack[c] -= i;
  s.black += i;
  if (has_black_pattern(s)) {
    const unsigned n = s.cblack[4] * s.cblack[5];
    i = s.cblack[6];
    for (unsigned c = 0; c < n; ++c)
      if (i > s.cblack[6 + c]) i = s.cblack[6 + c];
    for (unsigned c = 0; c < n; ++c) s.cblack[6 + c] -= i;
    s.black += i;
  } else {
    // Zero sizes tell the later stages that there is no pattern.
    s.cblack[4] = s.cblack[5] = 0;
  }
  for (int c = 0; c < 4; ++c) s.cblack[c] += s.black;
}

// Chooses the multipliers, then subtracts black and scales the samples to 16 bits. It also lowers
// maximum and may fold the pattern into cblack, so it must run once per image, after
// raw_adjust_black.
void scale_colors(RawColourState& s) {
  if (s.has_camera_cm && s.user_temperature > 0) {
    s.pre_mul[0] = s.user_mul[0];
    s.pre_mul[1] = 1.0f;
    s.pre_mul[2] = s.user_mul[1];
  }
  // Runs after the temperature step, so a camera or automatic balance replaces its multipliers. A
  // cam_mul[0] of -1 selects the automatic one. Both must precede the change to maximum below, as
  // auto_white_balance compares unadjusted samples with it.
  if (s.use_camera_wb && s.cam_mul[0] == -1)
    auto_white_balance(s);
  else if (s.use_camera_wb)
    camera_white_balance(s);

  if (s.pre_mul[1] == 0) s.pre_mul[1] = 1;
  if (s.pre_mul[3] == 0) s.pre_mul[3] = s.colors < 4 ? s.pre_mul[1] : 1;

  // A saturation level at or below black (a damaged file) would divide by zero.
  s.maximum = s.maximum > s.black ? s.maximum - s.black : 1;
  double dmin = DBL_MAX, dmax = 0;
  for (int c = 0; c < 4; ++c) {
    if (dmin > s.pre_mul[c]) dmin = s.pre_mul[c];
    if (dmax < s.pre_mul[c]) dmax = s.pre_mul[c];
  }
  // Dividing by the smallest multiplier lets saturated channels reach full scale and clip together
  // to white. Dividing by the largest keeps highlight detail but darkens the image: {2, 1, 1.5, 1}
  // becomes {1, 0.5, 0.75, 0.5}.
  double d = s.highlight ? dmax : dmin;
  if (!(d > 0) || !std::isfinite(d)) d = 1;
  float scale_mul[4];
  for (int c = 0; c < 4; ++c) {
    s.pre_mul[c] = static_cast<float>(s.pre_mul[c] / d);
    scale_mul[c] = static_cast<float>(s.pre_mul[c] * 65535.0 / s.maximum);
  }

  // The two size tests hold for 1 or 2. Such a small pattern lines up with the 2 x 2 Bayer cell,
  // so it is added to the channel levels, and the sizes are cleared so that it is not subtracted
  // again per pixel.
  if (s.filters > 1000 && (s.cblack[4] + 1) / 2 == 1 && (s.cblack[5] + 1) / 2 == 1) {
    for (int c = 0; c < 4; ++c)
      s.cblack[raw_fc(s.filters, c / 2, c % 2)] +=
          s.cblack[6 + (c / 2) % s.cblack[4] * s.cblack[5] + (c % 2) % s.cblack[5]];
    s.cblack[4] = s.cblack[5] = 0;
  }
  const bool pattern = has_black_pattern(s);
  for (int row = 0; row < s.iheight; ++row)
    for (int col = 0; col < s.iwidth; ++col) {
      std::uint16_t* px = s.image[static_cast<std::size_t>(row) * s.iwidth + col];
      for (int c = 0; c < 4; ++c) {
        if (!px[c]) continue;
        std::int64_t val = px[c];
        if (pattern) val -= s.cblack[6 + (row % s.cblack[4]) * s.cblack[5] + col % s.cblack[5]];
        val -= s.cblack[c];
        px[c] = clip16(static_cast<float>(val) * scale_mul[c]);
      }
    }
}

// Fades bright pixels towards the channel with the largest multiplier and returns how many were
// partly blended. Pixels left unchanged or fully replaced are not counted.
int highlight_recovery(RawColourState& s) {
  const int n = s.colors < 1 ? 1 : (s.colors > 4 ? 4 : s.colors);
  int lo = 0, hi = 0;
  for (int c = 1; c < n; ++c) {
    if (s.pre_mul[c] < s.pre_mul[lo]) lo = c;
    if (s.pre_mul[c] > s.pre_mul[hi]) hi = c;
  }
  const float scale = s.pre_mul[lo] > 0 ? 1.0f / s.pre_mul[lo] : 1.0f;
  int blended = 0;
  const std::size_t size = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
  for (std::size_t p = 0; p < size; ++p) {
    std::uint16_t* px = s.image[p];
    const float r = px[0], g = px[1], b = px[2];
    // v is the smallest of the three channels after undoing the lowest multiplier, so a pixel
    // qualifies when all three are bright.
    float v = scale * r;
    if (scale * g < v) v = scale * g;
    if (scale * b < v) v = scale * b;
    if (v < 33535.0f) continue;
    float a = px[hi];
    float t = 0.0f;
    if (65535.0f - v > 0.0f) {
      // t falls from 1 at v = 33535 to 0 at 65535. At v = 49535 it is 0.5, so each channel becomes
      // half its own value plus half of the reference channel. From 65535 upwards the pixel turns
      // fully neutral.
      t = (65535.0f - v) / 32000.0f;
      a = (1.0f - t) * a;
      if (t > 0.0f && t < 1.0f) ++blended;
    }
    px[0] = clip16(r * t + a);
    px[1] = clip16(g * t + a);
    px[2] = clip16(b * t + a);
  }
  return blended;
}

// Fills a table of 65536 entries, either linear or with the BT.709 curve: a straight segment near
// black, then a 0.45 power. An input of 32768 maps to about 46,200.
void srgb_curve(const RawColourState& s, std::uint16_t* curve, int type) {
  const bool linear = type == 1 || s.use_gamma == 0;
  const float white = std::strcmp(s.model, "D2X") == 0 ? 64000.0f : 65535.0f;
  for (int i = 0; i < 0x10000; ++i) {
    const float x = static_cast<float>(i) / white;
    double y;
    if (linear)
      y = x;
    else if (x <= 0.018)
      y = 4.5 * x;
    else
      y = 1.099 * std::pow(static_cast<double>(x), 0.45) - 0.099;
    const double e = y * 65536.0;
    // Inputs at or above the white point would reach 65536 or more, so they saturate at 65535.
    curve[i] = e >= 65536.0 ? 65535 : (e <= 0 ? 0 : static_cast<std::uint16_t>(e));
  }
}

// Converts rows [first, end), clamped to the image, and returns the number of rows handled. It
// changes only pixels in those rows, so separate bands can run at the same time.
int convert_orig(RawColourState& s, int first, int end) {
  if (first < 0) first = 0;
  if (end > s.height) end = s.height;
  if (end <= first) return 0;
  const bool raw = s.raw_color || s.colors == 1 || s.output_color < 1 || s.output_color > 5;
  const int n = s.colors < 1 ? 1 : (s.colors > 4 ? 4 : s.colors);
  for (int row = first; row < end; ++row) {
    std::uint16_t(*img)[4] = s.image + pixel_index(s, row, 0);
    for (int col = 0; col < s.width; ++col) {
      std::uint16_t* px = img[col];
      if (!raw) {
        // The sums are collected separately because the three outputs read the same input channels
        // that are then overwritten.
        float out[3] = {0, 0, 0};
        for (int k = 0; k < n; ++k) {
          out[0] += s.rgb_cam[0][k] * px[k];
          out[1] += s.rgb_cam[1][k] * px[k];
          out[2] += s.rgb_cam[2][k] * px[k];
        }
        for (int j = 0; j < 3; ++j) px[j] = clip16(out[j]);
      } else if (s.mix_green) {
        px[1] = static_cast<std::uint16_t>((px[1] + px[3]) >> 1);
      }
    }
  }
  return end - first;
}

// The last band takes the remainder: 10 rows in 3 bands give 0-3, 3-6 and 6-10, with the end row
// excluded.
void convert_band(int i, int n, int height, int* first, int* end) {
  const int b = height / n;
  *first = b * i;
  *end = i == n - 1 ? height : b * (i + 1);
}

namespace {
// Must wait until the rows are converted, since convert_orig and the histogram read colors to
// decide how many channels to use.
void convert_finish(RawColourState& s) {
  if (s.colors == 4 && (s.output_color || s.mix_green)) s.colors = 3;
}
void convert_prepare(RawColourState& s) {
  if (s.colors == 1 || s.output_color < 1 || s.output_color > 5) s.raw_color = 1;
}
}  // namespace

void convert_to_rgb(RawColourState& s, int workers) {
  convert_prepare(s);
  const int n = clamp_band_threads(workers, s.height);
  if (n < 2) {
    convert_orig(s, 0, s.height);
  } else {
    run_bands(n, [&](int i) {
      int first, end;
      convert_band(i, n, s.height, &first, &end);
      convert_orig(s, first, end);
    });
  }
  convert_finish(s);
}

void convert_to_rgb_with_histo(RawColourState& s, int (*histogram)[0x2000]) {
  convert_prepare(s);
  convert_orig(s, 0, s.height);
  if (histogram) {
    const std::size_t size = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
    const int n = s.colors < 1 ? 1 : (s.colors > 4 ? 4 : s.colors);
    // Dropping three bits maps 0..65535 onto the 8192 bins. Counts are added to what the caller's
    // array already holds.
    for (std::size_t p = 0; p < size; ++p)
      for (int c = 0; c < n; ++c) histogram[c][s.image[p][c] >> 3]++;
  }
  convert_finish(s);
}

void border_interpolate(RawColourState& s, int border) {
  const int n = s.colors < 1 ? 1 : (s.colors > 4 ? 4 : s.colors);
  for (int row = 0; row < s.height; ++row)
    for (int col = 0; col < s.width; ++col) {
      // Jumps over the interior to the right-hand border. The last condition allows only forward
      // jumps; without it a narrow image would send col backwards and loop for ever.
      if (col == border && row >= border && row < s.height - border && s.width - border > col)
        col = s.width - border;
      unsigned sum[8] = {};
      for (int y = row - 1; y <= row + 1; ++y)
        for (int x = col - 1; x <= col + 1; ++x)
          if (y >= 0 && x >= 0 && y < s.height && x < s.width) {
            // Only the recorded colour of each neighbour is added, so values filled in earlier do
            // not affect later averages.
            const int f = raw_fcol(s, y, x) & 3;
            sum[f] += s.image[pixel_index(s, y, x)][f];
            sum[f + 4]++;
          }
      const int f = raw_fcol(s, row, col) & 3;
      // The recorded sample is kept, and a colour absent from the 3 x 3 neighbourhood is left
      // unchanged.
      for (int c = 0; c < n; ++c)
        if (c != f && sum[c + 4]) s.image[pixel_index(s, row, col)][c] = static_cast<std::uint16_t>(sum[c] / sum[c + 4]);
    }
}

void ppg_band(int i, int n, int height, int* first, int* end) {
  if (n < 2) {
    *first = 1;
    *end = height - 1;
    return;
  }
  // Inner bands overlap by two rows at each side. With 100 rows in 4 bands, band 1 is 23 to 52,
  // and trimming two rows for the green pass gives exactly 25 to 50.
  const int b = height / n;
  *first = i == 0 ? 1 : b * i - 2;
  *end = i == n - 1 ? height - 1 : b * (i + 1) + 2;
}

void ppg_orig(RawColourState& s, int first, int end) {
  ppg_pass_green(s, first + 2, end - 2);
  ppg_pass_green_pixels(s, first, end);
  ppg_pass_diagonal(s, first, end);
}

void ppg_interpolate(RawColourState& s, int workers) {
  // Fills the frame that the green pass cannot reach. The later passes start one pixel in and read
  // those greens, so this must come first.
  border_interpolate(s, 3);
  const int n = clamp_band_threads(workers, s.height);
  if (n < 2) {
    ppg_orig(s, 1, s.height - 1);
    return;
  }
  // Each pass reads what the previous pass wrote in the neighbouring bands, so every
  // pass is finished over the whole image before the next begins. Within a pass each
  // worker writes only its own rows: the first pass reads only recorded samples, the
  // later ones only recorded samples and the first pass's greens.
  const int b = s.height / n;
  // The red and blue passes use bands that meet without overlap, so no two workers write the same
  // row.
  auto own_rows = [&](int i, int* r0, int* r1) {
    *r0 = i == 0 ? 1 : b * i;
    *r1 = i == n - 1 ? s.height - 1 : b * (i + 1);
  };
  run_bands(n, [&](int i) {
    int first, end;
    ppg_band(i, n, s.height, &first, &end);
    ppg_pass_green(s, first + 2, end - 2);
  });
  run_bands(n, [&](int i) {
    int r0, r1;
    own_rows(i, &r0, &r1);
    ppg_pass_green_pixels(s, r0, r1);
  });
  run_bands(n, [&](int i) {
    int r0, r1;
    own_rows(i, &r0, &r1);
    ppg_pass_diagonal(s, r0, r1);
  });
}

}  // namespace vt
