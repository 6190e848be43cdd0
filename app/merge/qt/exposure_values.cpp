/*
 * Computes the values, texts and small bitmaps behind the exposure dialog, keeping no state
 * between calls. Spacing travels as an item index: evSpacingItemFor picks it from the estimates,
 * evSpacingOfItem turns it into an EV step and uniformEVs lays that step out over the photos, so
 * the label list and both index formulas must keep the same order. The bitmap functions return new
 * bitmaps owned by the caller, and reconstructedSources packs EVs back into metadata records.
 */
#include "app/merge/qt/exposure_values.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/shell/Manip.h"
#include "foundation/photo_luma.h"

namespace vt::app {

using vt::platform::BitmapFormat;
using vt::platform::BitmapRep;

namespace {

constexpr float kThird = 0.33333334f;
constexpr float kTwoThirds = 0.6666667f;

// The byte of a sample (8 bits) or its high byte (16 bits).
int sampleByte(const std::uint8_t* row, std::int64_t index, int bits) {
  // The index counts samples, not bytes, so 16-bit data doubles it; memcpy allows the read at an
  // odd address.
  if (bits == 8) return row[index];
  std::uint16_t v;
  std::memcpy(&v, row + 2 * index, 2);
  return vt::high_byte(v);
}

int keptSamples(int spp) { return spp == 4 ? 3 : (spp == 2 ? 1 : spp); }

}  // namespace

// Rounds the magnitude and puts the sign back last, so negative values mirror positive ones. For
// -1.7 the whole part is -1 and the fraction 0.7, under 0.8333333, which gives -1 2/3. A fraction
// such as 0.84 becomes 1 and carries into the next whole stop.
float snapEV(float v) {
  const float i = std::trunc(v);
  const float f = std::fabs(v - i);
  float frac = 0.0f;
  if (f < 1.0f / 6.0f) frac = 0.0f;
  else if (f < 0.4f) frac = kThird;
  else if (f < 0.6f) frac = 0.5f;
  else if (f < 0.8333333f) frac = kTwoThirds;
  else frac = 1.0f;
  const float magnitude = std::fabs(i) + frac;
  return v < 0.0f ? -magnitude : magnitude;
}

QStringList evSpacingItems() {
  return {QStringLiteral("  1/3"), QStringLiteral("  1/2"), QStringLiteral("  2/3"), QStringLiteral("1"),
          QStringLiteral("1 1/3"), QStringLiteral("1 1/2"), QStringLiteral("1 2/3"), QStringLiteral("2"),
          QStringLiteral("2 1/3"), QStringLiteral("2 1/2"), QStringLiteral("2 2/3"), QStringLiteral("3"),
          QStringLiteral("3 1/3"), QStringLiteral("3 1/2"), QStringLiteral("3 2/3"), QStringLiteral("4")};
}

// From item 3 on there are four items to a stop, so c + 1 splits into whole stops and a fraction:
// item 6 gives 7 = 1 × 4 + 3, that is 1 2/3. The first test also catches negative indexes, whose
// remainder could be negative and fall outside kFrac.
float evSpacingOfItem(int c) {
  if (c <= 0) return kThird;
  if (c == 1) return 0.5f;
  if (c == 2) return kTwoThirds;
  const int q = (c + 1) / 4, r = (c + 1) % 4;
  static constexpr float kFrac[4] = {0.0f, kThird, 0.5f, kTwoThirds};
  return static_cast<float>(q) + kFrac[r];
}

int evSpacingItemFor(const std::vector<float>& v) {
  const std::size_t n = v.size();
  // A single estimate has no step to measure, so the item for 1 EV is chosen.
  if (n < 2) return 3;
  float sum = 0.0f;
  for (std::size_t k = 0; k + 1 < n; ++k) sum += std::fabs(v[k + 1] - v[k]);
  const float d = sum / static_cast<float>(n - 1);
  const int i = static_cast<int>(d);
  const float f = d - static_cast<float>(i);
  // A fraction of 0.8 or more is class 4 and lands on the next whole item: a mean of 1.9 gives 4 ×
  // 1 − 1 + 4 = 7, the item "2". A mean under 0.2 gives −1, which the clamp lifts to item 0.
  const int cls = f < 0.2f ? 0 : f < 0.4f ? 1 : f < 0.6f ? 2 : f < 0.8f ? 3 : 4;
  return std::clamp(4 * i - 1 + cls, 0, 15);
}

// Integer division puts the zero at index n / 2, so an even count reaches one step further up than
// down.
std::vector<float> uniformEVs(int n, float spacing) {
  std::vector<float> evs;
  for (int k = 0; k < n; ++k) evs.push_back(static_cast<float>(n / 2 - k) * spacing);
  return evs;
}

QString exposureSummary(const MetadataBuf& r) {
  QString exposure;
  if (r.numExposure >= 1 && r.denExposure >= 1) {
    if (r.numExposure < r.denExposure) {
      exposure = QStringLiteral("1/") + QString::asprintf("%1.0f", static_cast<double>(r.denExposure) / r.numExposure);
    } else {
      const double q = static_cast<double>(r.numExposure) / r.denExposure;
      if (q != std::floor(q)) {
        exposure = QString::asprintf("%1.2f", q);
        // The second decimal is dropped when it is a zero: 1.25 stays, 2.50 becomes 2.5.
        if (exposure.endsWith(QLatin1Char('0'))) exposure = QString::asprintf("%1.1f", q);
      } else {
        exposure = QString::asprintf("%1.0f", q);
      }
    }
  }
  QString fnumber;
  if (r.numAperture >= 1 && r.denAperture >= 1) {
    const double q = static_cast<double>(r.numAperture) / r.denAperture;
    const double frac = q - std::floor(q);
    // Within 0.1 of a whole number the decimal is left out, so 7.95 reads 8 while 5.6 stays.
    fnumber = (frac > 0.1 && frac < 0.9) ? QString::asprintf("%1.1f", q) : QString::asprintf("%1.0f", std::round(q));
  }
  const QString iso = r.iso > 0 ? QString::number(r.iso) : QString();
  return QStringLiteral("%1 %2 - f/%3 - %4").arg(exposure, QStringLiteral("sec"), fnumber, iso);
}

QString evIntroText(int reason) {
  static const char* const kWords[] = {"Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine"};
  const QString number =
      reason >= 2 && reason <= 9 ? QString::fromLatin1(kWords[reason - 2]) : QString::number(reason);
  return QStringLiteral("%1 of your images have the same exposure information according to their EXIF metadata.")
      .arg(number);
}

std::vector<int> brightnessCodes(const std::vector<const BitmapRep*>& bitmaps) {
  std::vector<int> codes;
  for (const BitmapRep* b : bitmaps) {
    const int bits = b ? b->bitsPerSample() : 0;
    if (!b || (bits != 8 && bits != 16) || b->width() < 1 || b->height() < 1) {
      // The zero holds the photo's place, so that codes and bitmaps share the same indexes.
      codes.push_back(0);
      continue;
    }
    const int s = b->samplesPerPixel();
    const vt::ColourSamples c = vt::colour_samples(s);
    std::int64_t sum = 0;
    for (int y = 0; y < b->height(); ++y) {
      const std::uint8_t* row = b->row(y);
      for (int x = 0; x < b->width(); ++x) {
        const std::int64_t p = std::int64_t{x} * s;
        sum += vt::luma8(sampleByte(row, p + c.r, bits), sampleByte(row, p + c.g, bits), sampleByte(row, p + c.b, bits));
      }
    }
    const double mean = static_cast<double>(sum) / (static_cast<double>(b->width()) * b->height());
    codes.push_back(static_cast<int>(std::lround(mean * 256.0)));
  }
  return codes;
}

BitmapFormat packed8BitFormat(int width, int height, int samples) {
  BitmapFormat format;
  format.width = width;
  format.height = height;
  format.bitsPerSample = 8;
  format.samplesPerPixel = samples;
  format.bitsPerPixel = 8 * samples;
  format.bytesPerRow = std::int64_t{width} * samples;
  return format;
}

std::unique_ptr<BitmapRep> thumbnail60(const BitmapRep& b) {
  const int w = b.width(), h = b.height();
  const int bits = b.bitsPerSample();
  if (w < 1 || h < 1) return nullptr;
  const int longer = std::max(w, h), shorter = std::min(w, h);
  // Truncated, 20 × 70 giving 17, but at least 1 so that a very narrow photo still yields a
  // bitmap.
  const int small = std::max(1, static_cast<int>(static_cast<float>(shorter) * 60.0f / static_cast<float>(longer)));
  const int tw = w >= h ? 60 : small, th = w >= h ? small : 60;
  const int s = b.samplesPerPixel(), sk = keptSamples(s);
  BitmapFormat format = packed8BitFormat(tw, th, sk);
  // packed8BitFormat names no colour space, so it must be set before the bitmap is created.
  format.colorSpaceName = Manip().csNameFromSpp(sk);
  auto out = std::make_unique<BitmapRep>();
  if (BitmapRep::create(format, out.get()) != vt::platform::kDecodeOk) return nullptr;
  if (bits != 8 && bits != 16) return out;
  const int idx[3] = {0, (sk - 1) / 2, sk - 1};
  for (int r = 0; r < th; ++r) {
    // Multiplying before dividing keeps the scale exact, 200 rows cut to 40 being read at every
    // fifth, and 64 bits keep the product from overflowing.
    const int sy = std::min(static_cast<int>(std::int64_t{r} * h / th), h - 1);
    const std::uint8_t* src = b.row(sy);
    std::uint8_t* dst = out->row(r);
    for (int c = 0; c < tw; ++c) {
      const int sx = std::min(static_cast<int>(std::int64_t{c} * w / tw), w - 1);
      for (int k = 0; k < sk; ++k) dst[c * sk + k] = static_cast<std::uint8_t>(sampleByte(src, std::int64_t{sx} * s + idx[sk == 1 ? 0 : k], bits));
    }
  }
  return out;
}

std::pair<int, int> rawPreviewSize(int w, int h) {
  if (h < w) return {60, static_cast<int>(static_cast<float>(h) * 60.0f / static_cast<float>(w))};
  return {static_cast<int>(static_cast<float>(w) * 60.0f / static_cast<float>(h)), 60};
}

std::unique_ptr<BitmapRep> withoutAlpha(const BitmapRep& b) {
  const int s = b.samplesPerPixel();
  const int bits = b.bitsPerSample();
  if ((s != 4 && s != 2) || (bits != 8 && bits != 16)) return nullptr;
  const int bytes = bits / 8;
  // Starts from the source's format so that fields not set below carry over; those that depend on
  // the sample count are recomputed for packed rows.
  BitmapFormat format = b.format();
  format.samplesPerPixel = s - 1;
  format.bitsPerPixel = bits * (s - 1);
  format.bytesPerRow = std::int64_t{b.width()} * (s - 1) * bytes;
  format.hasAlpha = false;
  format.colorSpaceName = Manip().csNameFromSpp(s - 1);
  auto out = std::make_unique<BitmapRep>();
  if (BitmapRep::create(format, out.get()) != vt::platform::kDecodeOk) return nullptr;
  for (int y = 0; y < b.height(); ++y) {
    const std::uint8_t* src = b.row(y);
    std::uint8_t* dst = out->row(y);
    for (int x = 0; x < b.width(); ++x)
      std::memcpy(dst + std::int64_t{x} * (s - 1) * bytes, src + std::int64_t{x} * s * bytes, (s - 1) * bytes);
  }
  return out;
}

SourcePathsAndMeta reconstructedSources(const QStringList& paths, const std::vector<float>& evs) {
  SourcePathsAndMeta out;
  // Stops at the shorter list. Row k fills entries 2k (path) and 2k + 1 (record bytes, copied out
  // of the local record).
  for (int k = 0; k < paths.size() && k < static_cast<int>(evs.size()); ++k) {
    MetadataBuf r{};
    const float v = evs[k] * 1000.0f;
    const double rounded = std::nearbyint(static_cast<double>(v));
    // Clamping before the cast keeps the value within 32 bits; infinities and NaN are stored as 0.
    r.evMilli = std::isfinite(rounded) ? static_cast<std::int32_t>(std::clamp(rounded, -2.0e9, 2.0e9)) : 0;
    out << paths[k] << QByteArray(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return out;
}

}  // namespace vt::app
