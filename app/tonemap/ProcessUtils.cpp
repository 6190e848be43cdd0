/*
 * Reduces a stack of equally sized photos to small 8-bit copies, and draws or enlarges one-bit
 * selection masks. The photo path takes the dimensions from a dictionary, checks them against the
 * stack's length and hands the photos one by one to extract_basepreview. The mask functions share
 * one packing, bit number row * width + column with no padding between rows, so a mask can be read
 * only with the width it was made for. A failed allocation comes back as an empty optional.
 */
#include "app/tonemap/ProcessUtils.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/alloc.h"
#include "foundation/orientation.h"
#include "foundation/resample.h"

namespace vt::app {

namespace {

// Bits count from the high end of a byte: i = 10 is byte 1, mask 0x80 >> 2 = 0x20. Past the end of
// a short mask the answer is clear, while setBit has no such check and relies on its callers'
// ranges.
bool bitAt(std::span<const std::uint8_t> m, std::int64_t i) {
  const std::int64_t byte = i / 8;
  return byte < static_cast<std::int64_t>(m.size()) && (m[static_cast<std::size_t>(byte)] & (0x80 >> (i % 8)));
}
void setBit(SelectionMask& m, std::int64_t i) { m[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(0x80 >> (i % 8)); }

std::optional<SelectionMask> zeroMask(std::int64_t w, std::int64_t h) {
  if (w < 0 || h < 0) return std::nullopt;
  try {
    // The extra byte takes the remainder of the division: 3 x 3 pixels need 9 bits, and 9 / 8 + 1
    // gives 2 bytes.
    return SelectionMask(static_cast<std::size_t>(w * h / 8 + 1), 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ProcessUtils::createLowResSourceImagesFrom(
    std::span<const std::uint8_t> stack, const QVariantMap& d) const {
  std::optional<LowResCopies> copies = createLowResSourceCopies(stack, d);
  if (!copies) return std::nullopt;
  try {
    return std::vector<std::uint8_t>(copies->bytes.get(), copies->bytes.get() + copies->size);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<ProcessUtils::LowResCopies> ProcessUtils::createLowResSourceCopies(std::span<const std::uint8_t> stack,
                                                                                const QVariantMap& d) const {
  for (const char* key : {"wImage", "hImage", "sppImage", "bpsImage", "imagesCount"})
    if (!d.contains(QLatin1String(key))) return std::nullopt;
  int w = d.value(QStringLiteral("wImage")).toInt();
  int h = d.value(QStringLiteral("hImage")).toInt();
  const int spp = d.value(QStringLiteral("sppImage")).toInt();
  const int bps = d.value(QStringLiteral("bpsImage")).toInt();
  const int n = d.value(QStringLiteral("imagesCount")).toInt();
  const int flip = d.value(QStringLiteral("Flip")).toInt();
  if (vt::raw_flip_turns_quarter(flip)) std::swap(w, h);
  if (w < 1 || h < 1 || spp < 1 || n < 1 || (bps != 8 && bps != 16)) return std::nullopt;
  const std::int64_t photoBytes = std::int64_t{w} * h * spp * (bps / 8);
  // Dividing the stack's length by n, instead of multiplying photoBytes by n, keeps the comparison
  // free of a product that could overflow.
  if (static_cast<std::int64_t>(stack.size()) / n < photoBytes) return std::nullopt;
  int tw = w, th = h;
  levelForTargetDim(1024, w, h, &tw, &th);
  LowResCopies out;
  out.size = static_cast<std::size_t>(std::int64_t{n} * tw * th * spp);
  // An empty result still asks for one byte, so a null pointer can only mean that memory ran out.
  out.bytes = try_alloc<std::uint8_t>(out.size == 0 ? 1 : out.size);
  if (!out.bytes) return std::nullopt;
  // Here source and result have the same layout, photos back to back without padding, so one copy
  // covers the whole stack.
  if (bps == 8 && tw == w && th == h) {
    std::memcpy(out.bytes.get(), stack.data(), out.size);
    return out;
  }
  // A photo the reduction refuses stays black.
  std::memset(out.bytes.get(), 0, out.size);
  // Steps in the result count samples of one byte, whereas photoBytes counts two bytes per sample
  // for 16-bit photos.
  const std::int64_t slot = std::int64_t{tw} * th * spp;
  for (int i = 0; i < n; ++i)
    extract_basepreview(bps, w, h, spp, w * spp, tw, th, 1, stack.data() + i * photoBytes, nullptr,
                        out.bytes.get() + i * slot);
  return out;
}

std::optional<SelectionMask> ProcessUtils::maskBitmapFromBezierPath(const QPainterPath& path, QSizeF size) const {
  const int W = static_cast<int>(size.width());
  const int H = static_cast<int>(size.height());
  std::optional<SelectionMask> mask = zeroMask(W, H);
  // A size with no area is not a failure: it yields the one clear byte that zeroMask made.
  if (!mask || W < 1 || H < 1) return mask;
  QImage drawing(W, H, QImage::Format_Grayscale8);
  if (drawing.isNull()) return std::nullopt;
  drawing.fill(0);
  {
    QPainter p(&drawing);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The outline's origin is the bottom left; the drawing's rows run from the top.
    p.translate(0, size.height());
    // Together with the shift this maps y to height - y: in an image 100 high, y = 10 lands at 90.
    p.scale(1, -1);
    p.fillPath(path, Qt::white);
  }
  for (int r = 0; r < H; ++r) {
    const uchar* row = drawing.constScanLine(r);
    for (int c = 0; c < W; ++c)
      if (row[c] != 0) setBit(*mask, std::int64_t{r} * W + c);
  }
  return mask;
}

std::optional<SelectionMask> ProcessUtils::upscalePreviewMask(std::span<const std::uint8_t> mask, QSizeF from, QSizeF to,
                                                              const QPainterPath& path) const {
  const int FW = static_cast<int>(from.width()), FH = static_cast<int>(from.height());
  const int TW = static_cast<int>(to.width()), TH = static_cast<int>(to.height());
  std::optional<SelectionMask> out = zeroMask(TW, TH);
  if (!out || FW < 1 || FH < 1 || TW < 1 || TH < 1) return out;
  // Source pixels per target pixel, from the widths alone but applied to rows too, so both sizes
  // must have the same proportions. From 100 to 400 wide it is 0.25, and source column 10 becomes
  // target column 40.
  const float s = static_cast<float>(from.width()) / static_cast<float>(to.width());
  const QRectF b = path.boundingRect();
  const int left0 = static_cast<int>(b.x());
  const int right0 = static_cast<int>(left0 + b.width());
  // The path's y grows upwards, so its lower edge gives the larger row: with FH = 100, y = 20 and
  // height 30, the rows run from 50 to 80.
  const int bottom0 = static_cast<int>(FH - b.y());
  const int top0 = static_cast<int>(bottom0 - b.height());
  const int left = std::clamp(left0, 0, FW - 1), right = std::clamp(right0, 0, FW - 1);
  const int bottom = std::clamp(bottom0, 0, FH - 1), top = std::clamp(top0, 0, FH - 1);
  const int c0 = std::min(static_cast<int>(left / s), TW - 1), c1 = std::min(static_cast<int>(right / s), TW - 1);
  const int r0 = std::min(static_cast<int>(top / s), TH - 1), r1 = std::min(static_cast<int>(bottom / s), TH - 1);
  for (int i = r0; i < r1; ++i) {
    const int sr = std::min(static_cast<int>(i * s), FH - 1);
    for (int j = c0; j < c1; ++j) {
      const int sc = std::min(static_cast<int>(j * s), FW - 1);
      if (bitAt(mask, std::int64_t{sr} * FW + sc)) setBit(*out, std::int64_t{i} * TW + j);
    }
  }
  return out;
}

}  // namespace vt::app
