/*
 * Computes what a ghost removal dialog shows and keeps the state behind it. The free functions
 * work out list entries, sizes, zoom, labels and pixels from their arguments, and DeghostingModel
 * feeds them its stored stack and settings. downsizeSourcePhotosForPreview has to succeed first,
 * because merging, thumbnails and masks read the preview stack and sizes it sets.
 * calculatedPreviewImage then merges, derives a display scale and renders through tonemappedRep,
 * while updateTonemappedPreview renders a stored merge again without merging. currentKey decides
 * which stored result the present settings refer to.
 */
#include "app/merge/qt/deghosting_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/merge/qt/preprocessing_options.h"
#include "app/shell/Manip.h"
#include "foundation/alloc.h"
#include "foundation/records.h"
#include "foundation/resample.h"
#include "platform/localized.h"

namespace vt::app {

using vt::platform::localized;

// ------------------------------------------------------------------ the photo list

float snappedEV(float v) {
  // The sign is set aside and put back at the end, so negative values snap as mirror images of
  // positive ones. The fraction goes to the nearer end of its interval: for -1.4, k is 1 and f is
  // 0.4, which lies below the midpoint 0.4167 of 1/3 and 1/2, so the result is -1.333. A fraction
  // of 0.9 goes up to the next whole number.
  const float a = std::fabs(v);
  const float k = std::trunc(a);
  const float f = a - k;
  static constexpr float cuts[5] = {0.0f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 1.0f};
  float snapped = k;
  for (int i = 0; i < 4; ++i) {
    const float lo = cuts[i], hi = cuts[i + 1];
    if (f >= lo && (f < hi || i == 3)) {
      snapped = k + (f < (lo + hi) / 2.0f ? lo : hi);
      break;
    }
  }
  return v < 0 ? -snapped : snapped;
}

std::vector<OrderedExposureEntry> orderedExposureEntries(const std::vector<float>& deltaT) {
  const int n = static_cast<int>(deltaT.size());
  std::vector<OrderedExposureEntry> entries;
  // An empty list has to leave here, since the middle element is read below.
  if (n < 1) return entries;
  std::vector<float> snapped(deltaT.size());
  // The base-2 logarithm turns exposure factors into stops: a factor of 4 gives 2, a factor of 0.5
  // gives -1.
  for (int i = 0; i < n; ++i) snapped[i] = snappedEV(std::log2(deltaT[i]));
  std::vector<int> order(deltaT.size());
  fClassementCroissant(n, snapped.data(), order.data());
  // Displayed values are relative to the photo at position n / 2 of the order. With snapped values
  // 0, 2, 1 and the order 0, 2, 1, the middle is 1 and the entries show -1, 0 and 1. With four
  // photos, position 2 is the zero point.
  const float middle = snapped[static_cast<std::size_t>(order[static_cast<std::size_t>(n / 2)])];
  for (int p = 0; p < n; ++p) {
    OrderedExposureEntry e;
    e.indexOrderedEV = order[p];
    e.displayedEV = snapped[static_cast<std::size_t>(order[p])] - middle;
    entries.push_back(e);
  }
  return entries;
}

// A part is left out unless its numbers are positive, which also keeps zero denominators out of
// the divisions. Aperture 28/10, ISO 100 and exposure 10/1250 give "F/2.8, 100, 1/125" followed by
// the localized unit.
QString deghostingExposureSummary(const MetadataBuf& r) {
  QString text;
  if (r.numAperture > 0 && r.denAperture > 0) {
    const float N = static_cast<float>(r.numAperture) / static_cast<float>(r.denAperture);
    const float frac = N - std::floor(N);
    text += QStringLiteral("F/");
    // Values within a tenth of a whole number lose their decimal, so 7.95 reads 8 and not 8.0.
    text += frac > 0.1f && frac < 0.9f ? QString::number(static_cast<double>(N), 'f', 1)
                                       : QString::number(static_cast<double>(N), 'f', 0);
    text += QStringLiteral(", ");
  }
  if (r.iso > 0) text += QString::number(r.iso) + QStringLiteral(", ");
  if (r.numExposure > 0 && r.denExposure > 0) {
    if (r.numExposure < r.denExposure) {
      const float q = static_cast<float>(r.denExposure) / static_cast<float>(r.numExposure);
      text += QStringLiteral("1/") + QString::number(static_cast<double>(q), 'f', 0);
    } else {
      const float t = static_cast<float>(r.numExposure) / static_cast<float>(r.denExposure);
      QString v;
      if (t == std::floor(t)) {
        v = QString::number(static_cast<double>(t), 'f', 0);
      } else {
        v = QString::number(static_cast<double>(t), 'f', 2);
        // Two decimals are printed and one trailing zero is dropped: 2.5 goes through "2.50" to
        // "2.5", while 1.333 stays "1.33".
        if (v.endsWith(QLatin1Char('0'))) v.chop(1);
      }
      text += v;
    }
    text += localized(QStringLiteral("s."));
  }
  return text;
}

// A summary longer than two characters takes precedence. Otherwise the number is what remains of
// evFormatted's text after cutting the length of the localized word from its end, so that text has
// to end in the same word. A text too short to hold a number gives an empty string.
QString evColumnText(const OrderedExposureEntry& entry) {
  if (entry.sourcePhotoExposureInfo && entry.sourcePhotoExposureInfo->size() > 2) return *entry.sourcePhotoExposureInfo;
  const QString formatted = evFormatted(entry.displayedEV);
  const QString word = localized(QStringLiteral("EV photo"));
  if (formatted.size() <= word.size() + 1) return {};
  return formatted.chopped(word.size()) + QStringLiteral(" EV");
}

// Landscape photos start 120 wide, the others, squares included, 90 high. When n such rows exceed
// the available height, each row gets an equal share less a gap of 2. For 3000 x 2000, ten rows
// and 600 available, rows of 82 do not fit, so the thumbnail becomes 87 x 58 in rows of 60.
ThumbnailLayout thumbnailLayout(int W, int H, int n, double available) {
  ThumbnailLayout t;
  if (W < 1 || H < 1 || n < 1) return t;
  const float r = static_cast<float>(W) / static_cast<float>(H);
  const bool landscape = r > 1.0f;
  if (landscape) {
    t = {120, static_cast<int>(std::floor(120.0f / r)), 0};
    t.rowHeight = t.height + 2;
  } else {
    t = {static_cast<int>(std::floor(90.0f * r)), 90, 92};
  }
  if (static_cast<double>(t.rowHeight) * n > available) {
    const double h = available / n - 2.0;
    if (landscape) {
      if (r * h >= 60.0) {
        t.height = static_cast<int>(std::floor(h));
        t.width = static_cast<int>(std::floor(r * h));
      } else {
        // At the minimum size the rows may together be taller than the available height: the same
        // photo with twenty rows stays 60 x 40, and its rows of 42 need 840.
        const double hh = 60.0 / r;
        t.height = static_cast<int>(std::floor(hh));
        t.width = static_cast<int>(std::floor(r * hh));
      }
    } else if (h >= 50.0) {
      t.height = static_cast<int>(std::floor(h));
      t.width = static_cast<int>(std::floor(r * h));
    } else {
      t.height = 50;
      t.width = static_cast<int>(std::floor(50.0f * r));
    }
    t.rowHeight = t.height + 2;
  }
  return t;
}

QString strengthLevelName(int s) {
  // Zero and below form their own level; above that, each level spans 20 and starts at its lower
  // bound, so 20 is already "Mild".
  if (s <= 0) return localized(QStringLiteral("None "));
  if (s < 20) return localized(QStringLiteral("Very Mild"));
  if (s < 40) return localized(QStringLiteral("Mild"));
  if (s < 60) return localized(QStringLiteral("Medium"));
  if (s < 80) return localized(QStringLiteral("Strong"));
  return localized(QStringLiteral("Very Strong"));
}

// The slider is treated as five equal parts and the label is centred on the part holding v, while
// s alone decides whether it is aligned with an end. For s = v = 50, a slider at 10 of width 200
// and a label of 40, the centre is at 110 and the label starts at 90.
double strengthLabelX(int s, int v, double sliderX, double sliderWidth, double labelWidth) {
  if (s <= 0) return sliderX;
  if (s >= 80) return sliderX + sliderWidth - labelWidth;
  return sliderX + (std::floor(v / 20.0) + 0.5) * sliderWidth / 5.0 - labelWidth / 2.0;
}

int bestPhotoForRegion(std::span<const std::uint8_t> stack, int W, int H, int n,
                       const std::optional<std::array<float, 4>>& box) {
  // Without a box the middle photo of the stack is the answer, before the stack is looked at.
  if (!box) return n / 2;
  if (n <= 1 || W < 1 || H < 1) return 0;
  const std::int64_t plane = std::int64_t{3} * W * H;
  if (static_cast<std::int64_t>(stack.size()) < plane * n) return 0;
  auto clampTo = [](int v, int hi) { return std::clamp(v, 0, hi); };
  const int x0 = clampTo(static_cast<int>((*box)[0]), W - 1);
  // The box holds left, top, right, bottom with y counted from the bottom edge, while rows count
  // from the top. At H = 150, a top of 75 and a bottom of 25 become rows 75 up to, but not
  // including, 125. Clamping keeps the reads below inside the photo.
  const int y0 = clampTo(H - static_cast<int>((*box)[1]), H - 1);
  const int x1 = clampTo(static_cast<int>((*box)[2]), W - 1);
  const int y1 = clampTo(H - static_cast<int>((*box)[3]), H - 1);
  int best = 0;
  std::int64_t bestCount = -1;
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* photo = stack.data() + plane * i;
    std::int64_t count = 0;
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* row = photo + std::int64_t{3} * W * y;
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* p = row + 3 * x;
        // The weights add up to 256, so a grey pixel of value g gives 256 * g. The limits
        // therefore count greys from 16 to 234 and leave out nearly black and nearly white pixels.
        const int L = 54 * p[0] + 183 * p[1] + 19 * p[2];
        if (L >= 3841 && L <= 60159) ++count;
      }
    }
    // The strict comparison lets the earliest photo win a tie, and a region without a countable
    // pixel yields photo 0.
    if (count > bestCount) {
      bestCount = count;
      best = i;
    }
  }
  return best;
}

// ------------------------------------------------------------------ preview geometry

QSize previewStackSize(int w, int h, int bw, int bh) {
  // The longer side takes the matching side of the limit and the other follows the photo's ratio;
  // the limit's other side is not consulted. The final minimum prevents enlarging: with bw = 1200,
  // 4000 x 3000 becomes 1200 x 900, but 800 x 600 stays as it is.
  int width, height;
  if (h < w) {
    width = bw;
    height = static_cast<int>(static_cast<float>(h) / static_cast<float>(w) * static_cast<float>(bw));
  } else {
    height = bh;
    width = static_cast<int>(static_cast<float>(w) / static_cast<float>(h) * static_cast<float>(bh));
  }
  return {std::min(width, w), std::min(height, h)};
}

InitialZoom initialZoom(float aw, float ah, int bw, int bh) {
  float ratio = 1.0f;
  if (bw > bh) {
    if (static_cast<float>(bw) > aw) ratio = aw / static_cast<float>(bw);
  } else if (static_cast<float>(bh) > ah) {
    ratio = ah / static_cast<float>(bh);
  }
  // The zoom does not start below 75 %, even if the preview then exceeds the area. The second
  // value is the slider's offset from 100 %, truncated toward zero: an area of 700 for a width of
  // 800 gives 0.875 and -12.
  if (ratio < 0.75f) return {0.75f, -25};
  return {ratio, static_cast<int>((ratio - 1.0f) * 100.0f)};
}

QString zoomText(int slider) { return QStringLiteral("%1%").arg(slider + 100); }

QSize zoomedPreviewSize(int bw, int bh, int wOrig, int hOrig, float zoom) {
  if (wOrig < 1 || hOrig < 1) return {0, 0};
  int pw, ph;
  if (hOrig < wOrig) {
    // The longer side is scaled and capped at the original, then the other is derived from the
    // capped value, so the proportions survive the cap. The product is taken in 64 bits because
    // two large sides could overflow an int. A 6000 x 4000 photo with bw = 1200 at zoom 1.5 gives
    // 1800 x 1200.
    pw = std::min(static_cast<int>(std::floor(static_cast<float>(bw) * zoom)), wOrig);
    ph = static_cast<int>(static_cast<std::int64_t>(pw) * hOrig / wOrig);
  } else {
    ph = std::min(static_cast<int>(std::floor(static_cast<float>(bh) * zoom)), hOrig);
    pw = static_cast<int>(static_cast<std::int64_t>(ph) * wOrig / hOrig);
  }
  return {pw, ph};
}

int maxZoomSlider(int bw, int bh, int wOrig, int hOrig, int rangeMax) {
  if (bw < 1 || bh < 1) return rangeMax;
  // The largest z whose ⌊base × (z/100 + 1)⌋ does not pass the full size.
  const bool landscape = hOrig < wOrig;
  const int base = landscape ? bw : bh;
  const int full = landscape ? wOrig : hOrig;
  int z = rangeMax;
  // With a base of 1000, a full size of 1500 and a range up to 100, the search goes down from 100
  // and stops at 50. At -100 the scaled size is zero, which bounds the loop.
  while (z > -100 && static_cast<int>(std::floor(static_cast<float>(base) * (static_cast<float>(z) / 100.0f + 1.0f))) > full)
    --z;
  return z;
}

QRectF scrollPreviewFrame(double pw, double ph, double WW, double WH, const Margins& m) {
  QRectF r;
  // Each axis is handled separately: a preview that fits is centred between the margins, a larger
  // one gets all the room between them. For a width of 1000, margins of 20 and a preview of 800,
  // dx is 160 and the frame starts at 100.
  const double dx = WW - (m.left + pw + m.right);
  if (dx >= 0) {
    // QRectF::setX moves the left edge and keeps the right one, which alters the width, so
    // setWidth has to follow it. The same holds for setY and setHeight.
    r.setX(m.left + dx / 2);
    r.setWidth(pw);
  } else {
    r.setX(m.left);
    r.setWidth(WW - m.right - m.left);
  }
  const double dy = WH - (m.top + ph + m.bottom);
  if (dy >= 0) {
    r.setY(m.top + dy / 2);
    r.setHeight(ph);
  } else {
    r.setY(m.top);
    r.setHeight(WH - m.top - m.bottom);
  }
  return r;
}

QRectF initialWindowFrame(int bw, int bh, const Margins& m, const QRectF& visible, QSizeF minimum,
                          const std::optional<QPointF>& stored) {
  double width = bw + m.left + m.right;
  if (visible.width() <= width) width = visible.width();
  double height = bh + m.top + m.bottom;
  if (visible.height() <= height) height = visible.height();
  // The minimum is applied after the limit to the visible frame, so it wins when the two conflict.
  width = std::max(width, minimum.width());
  height = std::max(height, minimum.height());
  // A stored position counts only when strictly inside the visible frame, so one saved for an area
  // that is no longer visible does not place the window there.
  if (stored && visible.x() < stored->x() && stored->x() < visible.x() + visible.width() && visible.y() < stored->y() &&
      stored->y() < visible.y() + visible.height())
    return {stored->x(), stored->y(), width, height};
  // The bottom-left corner at the visible frame's bottom-left corner.
  return {visible.x(), visible.y() + visible.height() - height, width, height};
}

// ------------------------------------------------------------------ rendering

float brightnessFactor(float e, int v) {
  const float fv = static_cast<float>(v);
  // Both branches give e at v = 0, so the curve has no jump, but it rises faster than it falls: 30
  // doubles the factor and -55 halves it.
  return v <= 0 ? e * (1.0f + fv / 110.0f) : e * (1.0f + fv / 30.0f);
}

std::vector<std::uint8_t> renderRgbePreview(std::span<const std::uint8_t> rgbe, int W, int H, float f) {
  const std::size_t pixels = static_cast<std::size_t>(std::max(W, 0)) * static_cast<std::size_t>(std::max(H, 0));
  std::vector<std::uint8_t> out(pixels * 3, 0);
  // Input too short for the dimensions gives a black picture of the expected size, so callers can
  // copy full rows from the result.
  if (rgbe.size() < pixels * 4) return out;
  // One table per exponent, filled when first met: the channel of every mantissa.
  std::vector<std::uint8_t> table(256 * 256);
  std::vector<char> filled(256, 0);
  const float gamma = 1.0f / 2.2f;
  // RgbeImage rows: the red, green and blue mantissas of the row, then its exponents.
  for (int y = 0; y < H; ++y) {
    const std::uint8_t* row = rgbe.data() + std::size_t{4} * static_cast<std::size_t>(W) * static_cast<std::size_t>(y);
    for (int x = 0; x < W; ++x) {
      const int E = row[3 * W + x];
      // Exponent zero stands for black in RGBE, and the output already holds zeros.
      if (E == 0) continue;
      std::uint8_t* t = table.data() + 256 * E;
      if (!filled[static_cast<std::size_t>(E)]) {
        // A mantissa m stands for m * 2^(E - 128), scaled by f. Filling the table costs 256 powers
        // per exponent met, in place of three for each pixel.
        const float u = f * std::ldexp(1.0f, E - 128);
        for (int m = 0; m < 256; ++m) {
          const float v = std::floor(256.0f * std::pow(static_cast<float>(m) * u, gamma));
          // The clamp is needed because a value of 1.0 gives 256, which does not fit a byte.
          t[m] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
        filled[static_cast<std::size_t>(E)] = 1;
      }
      std::uint8_t* o = out.data() + std::size_t{3} * (static_cast<std::size_t>(W) * static_cast<std::size_t>(y) + static_cast<std::size_t>(x));
      o[0] = t[row[x]];
      o[1] = t[row[W + x]];
      o[2] = t[row[2 * W + x]];
    }
  }
  return out;
}

float displayScale(const std::vector<std::uint32_t>* histogram, int W, int H, float imMin, float imMax,
                   const std::function<void(const std::string&)>& log) {
  // The scale aims at the level below which 99.5 % of the pixels lie, so a few extreme highlights
  // do not darken the whole preview. The search takes the first bin whose running sum passes T; if
  // none does, k stays at 65536 and the level is imMax.
  const std::int64_t T = std::int64_t{W} * H * 995 / 1000;
  std::int64_t k = 65536;
  if (!histogram || histogram->size() < 65536) {
    k = 62259;
    if (log) log("histo32Data nil");
  } else {
    std::int64_t sum = 0;
    for (std::int64_t b = 0; b < 65536; ++b) {
      sum += (*histogram)[static_cast<std::size_t>(b)];
      if (sum > T) {
        k = b;
        break;
      }
    }
  }
  const float lnMin = std::log(imMin), lnMax = std::log(imMax);
  // Bins are spaced evenly in the logarithm between imMin and imMax. For a range of 1 to 16, k =
  // 32768 gives a level of 4 and a scale of 1/3.
  const float L = std::exp(lnMin + static_cast<float>(k) * (lnMax - lnMin) / 65536.0f);
  // This avoids dividing by zero when the level equals imMin. The comparison also fails for NaN,
  // which an imMin of zero leads to, so the scale is then 1.
  return L > imMin ? 1.0f / (L - imMin) : 1.0f;
}

// ------------------------------------------------------------------ the dialog's state

int DeghostingModel::downsizeSourcePhotosForPreview(std::span<const std::uint8_t> stack,
                                                    std::span<const std::int32_t> sourceDims,
                                                    std::span<const std::int32_t> previewDims) {
  // Returns the number of photos, -1 for unusable input or -4 when memory runs out. The members
  // change only after the whole new stack has been computed, so a failure reported this way leaves
  // the former preview in place.
  const int n = kMax_;
  if (n <= 1) return -1;
  if (sourceDims.size() < 4 || previewDims.size() < 2) return -1;
  const int w = sourceDims[0], h = sourceDims[1], spp = sourceDims[2], bps = sourceDims[3];
  if (w < 1 || h < 1 || spp < 1 || spp > 4 || (bps != 8 && bps != 16) || previewDims[0] < 1 || previewDims[1] < 1)
    return -1;
  // Photos lie one after another without padding. The size is computed in 64 bits, since a large
  // 16-bit photo times the count can pass the int range.
  const std::int64_t photoBytes = std::int64_t{w} * h * spp * (bps / 8);
  if (static_cast<std::int64_t>(stack.size()) < photoBytes * n) return -1;
  const QSize size = previewStackSize(w, h, previewDims[0], previewDims[1]);
  if (size.width() < 1 || size.height() < 1) return -1;
  const std::size_t plane = std::size_t{3} * static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height());
  std::unique_ptr<std::uint8_t[]> buffer = vt::try_alloc_zeroed<std::uint8_t>(plane * static_cast<std::size_t>(n));
  if (!buffer) return -4;
  for (int i = 0; i < n; ++i)
    downsample_decimate(w, h, size.width(), size.height(), spp, 3, bps, 8, w * spp, 3 * size.width(),
                        stack.data() + photoBytes * i, buffer.get() + plane * static_cast<std::size_t>(i));
  previewSourceImages_.assign(buffer.get(), buffer.get() + plane * static_cast<std::size_t>(n));
  // mergePreview reuses its plain merge without looking at the stack, so results from an earlier
  // stack must not outlive it.
  forgetMerges();
  basePreviewW_ = size.width();
  basePreviewH_ = size.height();
  wOrig_ = w;
  hOrig_ = h;
  return n;
}

void DeghostingModel::buildPhotoList(int thumbWidth, int thumbHeight) {
  // Without an exposure factor for each photo there is no order to show, so the list is emptied.
  // Extra factors are ignored below.
  if (static_cast<int>(deltaT_.size()) < kMax_ || kMax_ < 1) {
    ordered_.clear();
    return;
  }
  std::vector<float> factors(deltaT_.begin(), deltaT_.begin() + kMax_);
  ordered_ = orderedExposureEntries(factors);
  // Records are matched to photos by index, so they are used only when there is exactly one per
  // photo.
  const bool summaries = static_cast<int>(exifExpoArr_.size()) == kMax_;
  const std::size_t plane = std::size_t{3} * static_cast<std::size_t>(basePreviewW_) * static_cast<std::size_t>(basePreviewH_);
  for (OrderedExposureEntry& e : ordered_) {
    const int i = e.indexOrderedEV;
    if (summaries && exifExpoArr_[static_cast<std::size_t>(i)].size() >= static_cast<int>(sizeof(MetadataBuf))) {
      MetadataBuf record{};
      std::memcpy(&record, exifExpoArr_[static_cast<std::size_t>(i)].constData(), sizeof record);
      e.sourcePhotoExposureInfo = deghostingExposureSummary(record);
    }
    if (thumbWidth > 0 && thumbHeight > 0 && previewSourceImages_.size() >= plane * static_cast<std::size_t>(kMax_)) {
      QImage thumb(thumbWidth, thumbHeight, QImage::Format_RGB888);
      std::vector<std::uint8_t> pixels(std::size_t{3} * static_cast<std::size_t>(thumbWidth) * static_cast<std::size_t>(thumbHeight));
      if (vt_downsample(basePreviewW_, basePreviewH_, 3 * basePreviewW_, thumbWidth, thumbHeight, 3 * thumbWidth, 3, 8,
                        previewSourceImages_.data() + plane * static_cast<std::size_t>(i), pixels.data()) > 0) {
        // QImage pads each scan line to a multiple of four bytes, so rows are copied singly: 50
        // pixels take 150 bytes here but 152 in the image.
        for (int y = 0; y < thumbHeight; ++y)
          std::memcpy(thumb.scanLine(y), pixels.data() + std::size_t{3} * thumbWidth * y, std::size_t{3} * thumbWidth);
        e.sourcePhotoThumbnail = thumb;
      }
    }
  }
}

// A row is a position in the sorted list, while indexBasePhoto counts in source order, hence the
// lookup. An invalid row leaves the current base photo as it is.
bool DeghostingModel::selectRow(int row) {
  if (row < 0 || row >= static_cast<int>(ordered_.size())) return false;
  const int photo = ordered_[static_cast<std::size_t>(row)].indexOrderedEV;
  if (photo < 0 || photo >= kMax_) return false;
  indexBasePhoto = photo;
  return true;
}

QString DeghostingModel::currentKey() const {
  // The ghosted result is current in selective mode while selectionOn is set, and in automatic
  // mode while previewDeghosting is off.
  if ((!automatic && selectionOn) || (automatic && !previewDeghosting)) return QString::fromLatin1(kGhostedResultKey);
  return QString::fromLatin1(automatic ? kAutomaticKey : kSelectiveKey);
}

std::shared_ptr<DataBlock> DeghostingModel::mergePreview(int* modeUsed) {
  const std::size_t plane = std::size_t{3} * static_cast<std::size_t>(basePreviewW_) * static_cast<std::size_t>(basePreviewH_);
  if (kMax_ < 2 || plane == 0 || previewSourceImages_.size() < plane * static_cast<std::size_t>(kMax_)) return nullptr;
  std::int32_t ghost[2] = {0, 0};
  // Mode 2 carries a detection level; otherwise 0 is a plain merge and 1 applies the region masks.
  // Automatic mode at strength 0 detects nothing and falls back to the choice made by selectionOn.
  const bool automaticRemoval = automatic && strength > 0;
  if (automaticRemoval) {
    ghost[0] = 2;
    ghost[1] = deghostingDetectionLevel(static_cast<float>(strength));
  } else {
    ghost[0] = selectionOn ? 0 : 1;
  }
  *modeUsed = ghost[0];
  // Without ghost removal every preview merge has the same inputs (the preview stack, the
  // curve and the exposures never change): the first one's result serves again, unchanged.
  if (ghost[0] == 0 && plainMerge_) {
    // The range has to be restored along with the block, because the caller builds the histogram
    // and scale from lastMin_ and lastMax_, which another merge may have overwritten.
    lastMin_ = plainMin_;
    lastMax_ = plainMax_;
    return plainMerge_;
  }
  MergeToHDR front;
  const std::int32_t dims[13] = {basePreviewW_, basePreviewH_, 3, 8};
  front.setImageDims(dims);
  front.setImageCount(kMax_);
  front.setCamCurve(camCurve_);
  front.setDeltaT(deltaT_);
  if (automaticRemoval) {
    front.setIndexBasePhoto(indexBasePhoto);
    // A new base photo at the same strength finds the same ghosts: detected once.
    front.setGhostDetection(detection_);
  } else {
    front.setGhostedMasks(ghostedMasks);
    front.setPhotoAssignedGhostedRects(photoAssignedGhostedRects);
  }
  // Counts merges actually started; a reused plain merge returns before this point.
  ++mergeCount_;
  std::optional<DataBlock> merged = front.mergeImagesToHDR(1, previewSourceImages_, 1, 0.0f, ghost);
  if (!merged) return nullptr;
  lastMin_ = front.imMin();
  lastMax_ = front.imMax();
  // Kept so that the next automatic merge can be given it through setGhostDetection.
  if (automaticRemoval) detection_ = front.ghostDetection();
  auto block = std::make_shared<DataBlock>(std::move(*merged));
  if (ghost[0] == 0) {
    plainMerge_ = block;
    plainMin_ = lastMin_;
    plainMax_ = lastMax_;
  }
  return block;
}

QImage DeghostingModel::calculatedPreviewImage() {
  int mode = 0;
  const std::shared_ptr<DataBlock> block = mergePreview(&mode);
  if (!block) return {};
  const QString key = currentKey();
  // The ghosted result is stored only while isInit is set. Later merges that fall under its key
  // are rendered but leave the stored block alone.
  if (isInit) mergedHdrPreviewDataDico_[QString::fromLatin1(kGhostedResultKey)] = block;
  else if (key != QLatin1String(kGhostedResultKey)) mergedHdrPreviewDataDico_[key] = block;

  const std::optional<std::vector<std::uint32_t>> histogram =
      Manip().getHisto32(block->bytes(), basePreviewW_, basePreviewH_, lastMin_, lastMax_);
  const float scale = displayScale(histogram ? &*histogram : nullptr, basePreviewW_, basePreviewH_, lastMin_, lastMax_,
                                   log ? log : [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  // Two scales are kept so that switching between the ghosted and the selective result can render
  // each with its own, without a new histogram.
  if (selectionOn || mode == 2) baseHdrScalingOrig_ = scale;
  else baseHdrScalingDeghosted_ = scale;
  return tonemappedRep(*block);
}

QImage DeghostingModel::tonemappedRep(const DataBlock& merged) {
  // The selective result without selectionOn uses its own scale, all other states the original
  // one. The bitmap is stored under currentKey, so the settings must still be those the merged
  // block belongs to.
  const float e = !automatic && !selectionOn ? baseHdrScalingDeghosted_ : baseHdrScalingOrig_;
  const std::vector<std::uint8_t> pixels =
      renderRgbePreview(merged.bytes(), basePreviewW_, basePreviewH_, brightnessFactor(e, brightness));
  QImage image(basePreviewW_, basePreviewH_, QImage::Format_RGB888);
  if (image.isNull()) return {};
  for (int y = 0; y < basePreviewH_; ++y)
    std::memcpy(image.scanLine(y), pixels.data() + std::size_t{3} * basePreviewW_ * y, std::size_t{3} * basePreviewW_);
  tonemappedPreviewBitmapDico_[currentKey()] = image;
  return image;
}

std::shared_ptr<DataBlock> DeghostingModel::currentMergedHdrPreviewData() const {
  const auto it = mergedHdrPreviewDataDico_.find(currentKey());
  return it == mergedHdrPreviewDataDico_.end() ? nullptr : it->second;
}

QImage DeghostingModel::currentTonemappedPreviewBitmap() const {
  const auto it = tonemappedPreviewBitmapDico_.find(currentKey());
  return it == tonemappedPreviewBitmapDico_.end() ? QImage() : it->second;
}

// Serves changes such as brightness, which affect rendering but not the merge. It returns a null
// image when no merge is stored for the current settings.
QImage DeghostingModel::updateTonemappedPreview() {
  const std::shared_ptr<DataBlock> merged = currentMergedHdrPreviewData();
  if (!merged) return {};
  return tonemappedRep(*merged);
}

int DeghostingModel::masksFromRegions(const SelectionRegions& regions) {
  const auto& paths = regions.selectedBezierPaths();
  const auto& photos = regions.photoAssignedSelectedRects();
  // Returns -1 for no regions or arrays that disagree, 0 when no region has a photo, and 1 once
  // the masks are replaced. With -1 and 0 the previous masks stay.
  if (paths.empty() || !regions.arraysAgree()) return -1;
  if (std::none_of(photos.begin(), photos.end(), [](int p) { return p >= 0; })) return 0;
  std::vector<SelectionMask> masks;
  std::vector<int> assigned;
  const QSizeF base(basePreviewW_, basePreviewH_);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A region that is unmarked, names a photo outside the stack or yields no mask is dropped from
    // both lists together, so entry i of one still belongs to entry i of the other.
    if (photos[i] < 0 || photos[i] >= kMax_) continue;
    std::optional<SelectionMask> mask = ProcessUtils().maskBitmapFromBezierPath(paths[i], base);
    if (!mask) continue;
    masks.push_back(std::move(*mask));
    assigned.push_back(photos[i]);
  }
  ghostedMasks = std::move(masks);
  photoAssignedGhostedRects = std::move(assigned);
  return 1;
}

// Works like masksFromRegions but scales each mask up to the original photo's size. Both write the
// same members, so masksFromRegions has to run again before another preview merge with masks.
void DeghostingModel::extractGhostingMask(const SelectionRegions& regions) {
  const auto& paths = regions.selectedBezierPaths();
  const auto& photos = regions.photoAssignedSelectedRects();
  if (paths.empty() || !regions.arraysAgree()) return;
  std::vector<SelectionMask> masks;
  std::vector<int> assigned;
  const QSizeF base(basePreviewW_, basePreviewH_), full(wOrig_, hOrig_);
  const ProcessUtils utils;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (photos[i] < 0 || photos[i] >= kMax_) continue;
    std::optional<SelectionMask> mask = utils.maskBitmapFromBezierPath(paths[i], base);
    if (!mask) continue;
    std::optional<SelectionMask> large = utils.upscalePreviewMask(*mask, base, full, paths[i]);
    if (!large) continue;
    masks.push_back(std::move(*large));
    assigned.push_back(photos[i]);
  }
  ghostedMasks = std::move(masks);
  photoAssignedGhostedRects = std::move(assigned);
}

int DeghostingModel::bestPhotoFor(const QVariantMap& userInfo) const {
  std::optional<std::array<float, 4>> box;
  const QByteArray coords = userInfo.value(QStringLiteral("coordData")).toByteArray();
  // The bytes hold four floats, copied out because a byte array need not be aligned for them. With
  // fewer than 16 bytes the box stays empty and the middle photo is returned.
  if (coords.size() >= 16) {
    std::array<float, 4> b{};
    std::memcpy(b.data(), coords.constData(), sizeof b);
    box = b;
  }
  return bestPhotoForRegion(previewSourceImages_, basePreviewW_, basePreviewH_, kMax_, box);
}

}  // namespace vt::app
