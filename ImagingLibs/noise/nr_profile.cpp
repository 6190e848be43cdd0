/*
 * Estimates the noise level of an 8-bit RGB image from its quietest blocks and derives the
 * dependent filter settings. auto_profile rates each whole block with the sparse first_pass,
 * splits the usable ones at their median brightness and passes the quietest of both halves to
 * recalcDeviations for a denser measurement. The mean of the smallest results becomes the level.
 * params is first touched after the last failure exit.
 */
#include "noise/nr_profile.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "foundation/alloc.h"

namespace vt {

// Compares with < instead of subtracting, because the difference of two distant ints could
// overflow. The index decides ties since qsort is not stable.
int int_cmp(const void* a, const void* b) {
  const NrIntKey& x = *static_cast<const NrIntKey*>(a);
  const NrIntKey& y = *static_cast<const NrIntKey*>(b);
  if (x.value != y.value) return x.value < y.value ? -1 : 1;
  if (x.index != y.index) return x.index < y.index ? -1 : 1;
  return 0;
}

int float_cmp(const void* a, const void* b) {
  const NrFloatKey& x = *static_cast<const NrFloatKey*>(a);
  const NrFloatKey& y = *static_cast<const NrFloatKey*>(b);
  if (x.value != y.value) return x.value < y.value ? -1 : 1;
  if (x.index != y.index) return x.index < y.index ? -1 : 1;
  return 0;
}

// Compares adjacent samples across three column lines and three row lines and scales their mean
// absolute difference up to a block figure. n has to be at least 4: below that n / 4 is 0 and the
// first pair would reach outside the block.
float recalcDeviations(int width, int height, int rowSamples, int n, std::int64_t offset,
                       const std::uint8_t* image8) {
  (void)width;
  (void)height;
  const int q[3] = {n / 4, n / 2, 3 * n / 4};
  const std::int64_t rs = rowSamples;
  long long sum = 0;
  int excluded = 0;
  auto compare = [&](std::int64_t i, std::int64_t j) {
    const int a = image8[i], b = image8[j];
    if (a >= 2 && a <= 253 && b >= 2 && b <= 253)
      sum += a > b ? a - b : b - a;
    else
      ++excluded;
  };
  for (int r = 0; r < n; ++r)
    for (int k = 0; k < 3; ++k)
      for (int ch = 0; ch < 3; ++ch) {
        const std::int64_t i = offset + r * rs + 3LL * q[k] + ch;
        compare(i - 3, i);
      }
  for (int c = 0; c < n; ++c)
    for (int k = 0; k < 3; ++k)
      for (int ch = 0; ch < 3; ++ch) {
        const std::int64_t i = offset + q[k] * rs + 3LL * c + ch;
        compare(i - rs, i);
      }
  // Both loops make n × 3 × 3 comparisons, together 18n, or 576 for n = 32.
  const int T = 18 * n;
  if (excluded >= T) return -1.0f;
  const float t = static_cast<float>(T);
  // This is the mean difference × (6n − 6) × (n − 1). For n = 32 the factor is 186 × 31 = 5766,
  // which auto_profile divides out again.
  return t / static_cast<float>(T - excluded) * static_cast<float>(sum) / t *
         static_cast<float>(6 * n - 6) * static_cast<float>(n - 1);
}

namespace {
struct Block {
  float A;             // first-pass deviation
  int M;               // brightness
  std::int64_t offset;  // sample offset of the top-left pixel
};

// First-pass deviation and brightness of one 32 × 32 block from 16 grid points.
void first_pass(const std::uint8_t* img, std::int64_t rs, std::int64_t base, Block* b) {
  int sum[3] = {0, 0, 0};
  int D[3] = {0, 0, 0};
  int excluded = 0;
  for (int py = 0; py < 32; py += 8)
    for (int px = 0; px < 32; px += 8) {
      const std::int64_t p = base + py * rs + 3 * px;
      for (int ch = 0; ch < 3; ++ch) {
        const int v = img[p + ch];
        sum[ch] += v;
        // A clipped sample drops both of its pairs. excluded can thus reach at most 16 × 3 × 2 =
        // 96, and the divisor 288 − excluded stays at 192 or more.
        if (v == 0 || v == 255) {
          excluded += 2;
          continue;
        }
        const int nb[2] = {img[p + 3 + ch], img[p + rs + ch]};
        for (int u : nb) {
          if (u == 0 || u == 255)
            ++excluded;
          else
            D[ch] += v > u ? v - u : u - v;
        }
      }
    }
  float A = 0.0f;
  for (int ch = 0; ch < 3; ++ch)
    A += std::trunc(static_cast<float>(D[ch]) * 288.0f / static_cast<float>(288 - excluded));
  int M = (sum[0] / 16 + sum[1] / 16 + sum[2] / 16) / 3;
  // Brightness 0 marks a block without a measured difference, so that the M >= 4 test in
  // auto_profile drops it.
  if (A == 0.0f) M = 0;
  b->A = A;
  b->M = M;
  b->offset = base;
}

inline double brightness_gain(int M) { return 1.0 - 0.8 * M / 255.0; }
}  // namespace

int auto_profile(int width, int height, int rowSamples, float* params, void* scratch,
                 const std::uint8_t* image8) {
  (void)scratch;
  const int bx = width > 0 ? width / 32 : 0;
  const int by = height > 0 ? height / 32 : 0;
  const std::int64_t N = static_cast<std::int64_t>(bx) * by;
  if (N == 0) return -2;
  if (N > INT_MAX) return -4;
  const std::int64_t rs = rowSamples;

  auto blocks = try_alloc<Block>(static_cast<std::size_t>(N));
  auto keyM = try_alloc<NrIntKey>(static_cast<std::size_t>(N));
  auto dark = try_alloc<NrFloatKey>(static_cast<std::size_t>(N));
  auto bright = try_alloc<NrFloatKey>(static_cast<std::size_t>(N));
  if (!blocks || !keyM || !dark || !bright) return -4;

  for (int r = 0; r < by; ++r)
    for (int c = 0; c < bx; ++c) {
      Block* b = &blocks[static_cast<std::size_t>(r) * bx + c];
      first_pass(image8, rs, r * 32 * rs + 96LL * c, b);
      b->A = static_cast<float>(b->A / brightness_gain(b->M));
    }

  // Blocks neither too dark nor too bright, in block order.
  int kept = 0;
  for (int i = 0; i < static_cast<int>(N); ++i)
    if (blocks[i].M >= 4 && blocks[i].M <= 251) keyM[kept++] = {blocks[i].M, i};
  if (kept == 0) return -2;
  std::qsort(keyM.get(), static_cast<std::size_t>(kept), sizeof(NrIntKey), int_cmp);
  const int median = keyM[kept / 2].value;

  int nDark = 0, nBright = 0;
  for (int i = 0; i < static_cast<int>(N); ++i) {
    const Block& b = blocks[i];
    if (b.M < 4 || b.M > 251) continue;
    // Blocks at the median count as bright, so that group holds at least one block. The dark group
    // is empty when the lowest brightness is also the median, as with 50, 50, 50, 90.
    if (b.M < median)
      dark[nDark++] = {b.A, i};
    else
      bright[nBright++] = {b.A, i};
  }
  if (nDark == 0 || nBright == 0) return -3;
  int K = nDark < nBright ? nDark : nBright;
  // The limit of 32 per group keeps both groups together within values[64].
  if (K > 32) K = 32;
  std::qsort(dark.get(), static_cast<std::size_t>(nDark), sizeof(NrFloatKey), float_cmp);
  std::qsort(bright.get(), static_cast<std::size_t>(nBright), sizeof(NrFloatKey), float_cmp);

  // Full deviations of the K quietest blocks of each group, normalised to the mean
  // absolute difference; blocks without a valid comparison are left out.
  NrFloatKey values[64];
  int nValues = 0;
  for (const NrFloatKey* group : {dark.get(), bright.get()})
    for (int i = 0; i < K; ++i) {
      const Block& b = blocks[group[i].index];
      const float v = recalcDeviations(width, height, rowSamples, 32, b.offset, image8);
      if (v < 0.0f) continue;
      values[nValues] = {static_cast<float>(v / brightness_gain(b.M) / 5766.0), nValues};
      ++nValues;
    }
  if (nValues == 0) return -2;
  std::qsort(values, static_cast<std::size_t>(nValues), sizeof(NrFloatKey), float_cmp);
  // Dark and bright results compete here: the four smallest count, whichever group they come from.
  const int m = nValues >= 4 ? 4 : nValues;
  double total = 0.0;
  for (int i = 0; i < m; ++i) total += values[i].value;
  const double average = total / m;

  // An average of 1.19 gives about 26.7; averages up to 30 / 35 ≈ 0.857 end at the floor of 15.
  double noise = 35.0 * average - 15.0;
  if (noise <= 15.0) noise = 15.0;
  const float s = params[0];
  // Strength 0.5 halves the level and 1.5 doubles it; a value outside that range leaves it alone.
  if (s >= 0.5f && s <= 1.5f) noise *= std::pow(2.0, 2.0 * (static_cast<double>(s) - 1.0));

  // Reaches its limit of −0.5 at level 150, while the roll-off below reaches 155 at level 55.
  double chromaKeep = -(noise + 25.0) / 350.0;
  if (chromaKeep < -0.5) chromaKeep = -0.5;
  if (chromaKeep > 0.0) chromaKeep = 0.0;
  double rolloff = 2.0 * noise + 45.0;
  if (rolloff < 0.0) rolloff = 0.0;
  if (rolloff > 155.0) rolloff = 155.0;
  params[7] = static_cast<float>(chromaKeep);
  params[18] = static_cast<float>(rolloff);
  // Slot 0 held the strength on entry and holds the level from here on. The level is at least 7.5,
  // so a second call on the same record finds no strength in range and does not scale.
  params[0] = static_cast<float>(noise);
  params[17] = 100.0f;
  return static_cast<int>(noise);
}

}  // namespace vt
