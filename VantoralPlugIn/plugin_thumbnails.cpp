#include "VantoralPlugIn/plugin_thumbnails.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <functional>

#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "app/presets/preset_catalogue.h"
#include "dispatch/hdr_process.h"
#include "foundation/alloc.h"
#include "foundation/method_settings.h"
#include "foundation/orientation.h"
#include "foundation/pyramid.h"
#include "foundation/threads.h"
#include "foundation/resample.h"
#include "platform/localized.h"

namespace vt::plugin {

using vt::platform::localized;

namespace {

std::uint64_t u64(int v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

bool offeredMethod(int m) { return m == 1 || m == 2 || m == 3 || m == 10; }

// A thumbnail as a viewer shows it for the base version's orientation (turned, mirrored or
// both); as it is for orientation 1, or when a copy cannot be made.
QImage shownAsOriented(QImage image, int orientation) {
  if (image.isNull() || !orientation_moves_pixels(orientation) || image.depth() % 8 != 0) return image;
  const bool exchange = orientation_exchanges_sides(orientation);
  QImage out(exchange ? image.height() : image.width(), exchange ? image.width() : image.height(), image.format());
  if (out.isNull()) return image;
  out.setColorSpace(image.colorSpace());
  if (vt_orient_upright(orientation, image.width(), image.height(), image.depth() / 8, 8, image.constBits(),
                        image.bytesPerLine(), out.bits(), out.bytesPerLine()) <= 0)
    return image;
  return out;
}

}  // namespace

ThumbFrame thumbnailFrame(int w, int h) {
  ThumbFrame f;
  if (w < 1 || h < 1) return f;
  if (w > h) {
    f.width = kThumbBoxSize;
    f.height = std::max(kMinThumbSide, static_cast<int>(std::lround(double(kThumbBoxSize) * h / w)));
    f.pitch = f.height + kThumbLabelGap;
  } else {
    f.height = kThumbBoxSize;
    f.width = std::max(kMinThumbSide, static_cast<int>(std::lround(1.2 * kThumbBoxSize * w / h)));
    f.pitch = 136;
  }
  f.x = (kThumbBoxSize - f.width) / 2 + kThumbOffsetX;
  return f;
}

QImage thumbnailInFrame(const QImage& image, const ThumbFrame& frame) {
  if (image.isNull() || frame.width < 1 || frame.height < 1) return image;
  const double picture = double(image.width()) / image.height(), shape = double(frame.width) / frame.height;
  // A portrait frame is 1.2 times wider than its picture: only a larger mismatch is a thin
  // photo's raised frame.
  constexpr double kMismatch = 1.25;
  if (picture > shape * kMismatch) {
    const int w = std::clamp(static_cast<int>(std::lround(image.height() * shape)), 1, image.width());
    return image.copy((image.width() - w) / 2, 0, w, image.height());
  }
  if (picture * kMismatch < shape) {
    const int h = std::clamp(static_cast<int>(std::lround(image.width() / shape)), 1, image.height());
    return image.copy(0, (image.height() - h) / 2, image.width(), h);
  }
  return image;
}

int neededThumbHeight(int views, int pitch, int spacing) { return std::max(0, views) / 2 * (pitch + spacing); }

ThumbPairRects thumbnailPairRects(int k, int boxHeight, const ThumbFrame& f, int spacing, int yFirst, int labelHeight) {
  (void)boxHeight;  // rows are measured from the box's top edge
  const int labelBottom = k * (f.pitch + spacing) + yFirst + f.pitch;
  ThumbPairRects r;
  // The label is as wide as its thumbnail; a narrow portrait's (a thin photo's, 10 wide) takes
  // the column's width, so that the preset's name can be read.
  const int labelWidth = f.width < kThumbBoxSize / 2 ? kThumbBoxSize : f.width;
  r.label = QRect(kThumbOffsetX, labelBottom - labelHeight, labelWidth, labelHeight);
  r.view = QRect(f.x, labelBottom - kThumbLabelGap - f.height, f.width, f.height);
  return r;
}

std::vector<ThumbnailRecord> pluginThumbnailRecords(bool singleVersion) {
  namespace presets = vt::app::presets;
  const QString fusion = localized(QStringLiteral("Fusion"));
  std::vector<ThumbnailRecord> out;
  for (const vt::app::PresetRecord& row : vt::app::factoryPresetsList()) {
    const QString name = row.value(QString::fromLatin1(vt::app::kPresetNameKey)).toString();
    if (name.isEmpty()) continue;
    QStringList categories;
    for (const QString& c : row.value(QString::fromLatin1(vt::app::kPresetCategoryKey)).toStringList())
      categories << localized(c);
    if (categories.isEmpty()) continue;
    if (singleVersion && categories.contains(fusion)) continue;
    bool ok = false;
    const int method = row.value(QString::fromLatin1(vt::app::kPresetMethodKey)).toInt(&ok);
    if (!ok || method < 1 || method >= 11) continue;
    const std::optional<vt::MethodSettings> s = presets::presetSettings(row, true);
    if (!s) continue;  // its bundled file is missing
    ThumbnailRecord r;
    r.label = localized(name);
    r.categories = categories;
    r.method = method;
    r.settings = QByteArray(reinterpret_cast<const char*>(s->v), sizeof(s->v));
    out.push_back(std::move(r));
  }
  return out;
}

QImage hdrProcessedImageForMethod(int method, const QByteArray& settings, const std::uint8_t* source, IntSize size,
                                  int spp, int imageCount, int nbProc) {
  const int w = size.w, h = size.h;
  if (!offeredMethod(method) || w < 1 || h < 1 || (spp != 1 && spp != 3) || imageCount < 1 || !source ||
      settings.size() != static_cast<qsizetype>(sizeof(vt::MethodSettings)))
    return {};
  const std::uint64_t wh = u64(w) * u64(h);
  const std::uint64_t pictureBytes = wh * u64(spp);
  const bool fusion = method == 10;
  // The dispatcher may work in its source: each thumbnail reads its own copy.
  const std::uint64_t sourceBytes = fusion ? pictureBytes * u64(imageCount) : wh * 4;
  std::unique_ptr<std::uint8_t[]> input = vt::try_alloc<std::uint8_t>(sourceBytes);
  std::unique_ptr<std::uint8_t[]> picture = vt::try_alloc_zeroed<std::uint8_t>(pictureBytes);
  if (!input || !picture) return {};
  std::memcpy(input.get(), source, sourceBytes);

  std::unique_ptr<std::uint8_t[]> work, separate;
  std::vector<int> baseIndices;
  std::uint8_t* dest = picture.get();
  if (method == 1) {
    work = vt::try_alloc_zeroed<std::uint8_t>(4 * ((3 * wh) / 2));
    if (!work) return {};
  } else if (method == 3) {
    separate = vt::try_alloc_zeroed<std::uint8_t>(4 * wh);
    work = vt::try_alloc_zeroed<std::uint8_t>(pyram_len2(w, h) * 4);
    if (!separate || !work) return {};
    dest = separate.get();
  } else if (fusion) {
    separate = vt::try_alloc_zeroed<std::uint8_t>(pyram_len2(w, h) * u64(spp) * 2);
    if (!separate) return {};
    dest = separate.get();
    baseIndices.assign(static_cast<std::size_t>(imageCount), -1);  // no fixed base exposure
  }
  vt::MethodSettings s{};
  std::memcpy(s.v, settings.constData(), std::min(sizeof(s.v), static_cast<std::size_t>(settings.size())));
  float stats[10] = {};
  const int code = vt::hdr_process(std::clamp(nbProc, 1, 32), imageCount, w, h, spp, w * spp, fusion ? 8 : 32, 8,
                                   method, s.v, stats, work.get(), fusion ? baseIndices.data() : nullptr, nullptr,
                                   input.get(), dest);
  if (code < 1) return {};
  if (dest != picture.get()) std::memcpy(picture.get(), dest, pictureBytes);
  const QImage shallow(picture.get(), w, h, w * spp, spp == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  return shallow.copy();
}

namespace {

// Renders jobs[i] for every i that `wanted` accepts into images[i], one after another, each
// with the whole worker count. The workers are started once for the whole run and serve
// every band launch of every thumbnail: a picture this small takes less time to render than
// starting its workers anew would.
template <class Wanted>
void renderJobs(const std::vector<ThumbnailJob>& jobs, Wanted wanted, const std::uint8_t* source, IntSize size, int spp,
                int imageCount, int nbProc, const std::function<bool()>& stopped, std::vector<QImage>* images) {
  const vt::BandTeamScope team(std::clamp(nbProc, 1, 32));
  for (std::size_t i = 0; i < jobs.size() && !stopped(); ++i)
    if (wanted(jobs[i].method))
      (*images)[i] = hdrProcessedImageForMethod(jobs[i].method, jobs[i].settings, source, size, spp, imageCount, nbProc);
}

}  // namespace

std::optional<std::vector<QImage>> calculatedThumbImages(const ThumbnailSources& src,
                                                         const std::vector<ThumbnailJob>& jobs, int nbProc,
                                                         const std::atomic<bool>* stop) {
  const std::function<bool()> stopped = [stop] { return stop && stop->load(); };
  const int W = src.width, H = src.height, spp = src.spp;
  if (W < 1 || H < 1 || (spp != 1 && spp != 3) || src.imageCount < 1 || src.hdr.size() < u64(W) * u64(H) * 4)
    return std::nullopt;
  const IntSize t = thumbnailBaseSize(W, H);
  std::vector<QImage> images(jobs.size());
  // The HDR source reduced to the base size.
  std::unique_ptr<std::uint8_t[]> base = vt::try_alloc_zeroed<std::uint8_t>(u64(t.w) * u64(t.h) * 4);
  if (!base || extract_basepreview(32, W, H, spp, W * spp, t.w, t.h, 0, src.hdr.data(), nullptr, base.get()) <= 0)
    return std::nullopt;
  renderJobs(jobs, [](int m) { return m <= 9; }, base.get(), t, spp, src.imageCount, nbProc, stopped, &images);
  base.reset();
  // The photos reduced to the base size, one after another, for the fusion thumbnails.
  if (src.imageCount == 1) return images;
  const std::uint64_t photo = u64(W) * u64(H) * u64(spp), small = u64(t.w) * u64(t.h) * u64(spp);
  std::unique_ptr<std::uint8_t[]> stack = vt::try_alloc_zeroed<std::uint8_t>(small * u64(src.imageCount));
  if (!stack) return std::nullopt;
  // Without the photos (they could not be read back) the fusion thumbnails stay empty.
  if (src.photos.size() < photo * u64(src.imageCount)) return images;
  for (int k = 0; k < src.imageCount; ++k)
    if (extract_basepreview(8, W, H, spp, W * spp, t.w, t.h, 1, src.photos.data() + photo * u64(k), nullptr,
                            stack.get() + small * u64(k)) <= 0)
      return images;
  renderJobs(jobs, [](int m) { return m == 10; }, stack.get(), t, spp, src.imageCount, nbProc, stopped, &images);
  return images;
}

bool thumbnailShownIn(const ThumbnailRecord& record, const QString& category) {
  return category == localized(QStringLiteral("All")) || record.categories.contains(category);
}

// ---------------------------------------------------------------- the session's column

void VantoralEditPlugIn::waitForThumbnails() {
  if (thumbThread_.joinable()) thumbThread_.join();
}

void VantoralEditPlugIn::stopThumbnails() {
  thumbStop_ = true;
  waitForThumbnails();
}

void VantoralEditPlugIn::generatePresetViewsArr() {
  if (thumbRefreshingInProgress_.load() == 10) return;
  // A finished run has handed over already; its thread only ends.
  waitForThumbnails();
  std::vector<ThumbnailRecord> records = pluginThumbnailRecords(isToneMappingOnly_);
  std::vector<ThumbnailJob> jobs;
  for (const ThumbnailRecord& r : records) jobs.push_back({r.method, r.settings});
  // The run reads its own copies: a zoom meanwhile replaces the session's sources.
  auto sources = std::make_shared<ThumbnailSources>();
  sources->width = basePreviewW_;
  sources->height = basePreviewH_;
  sources->spp = dims_.spp;
  sources->imageCount = std::max(1, n());
  bool copied = true;
  try {
    if (sourceImageData_) sources->hdr.assign(sourceImageData_->data(), sourceImageData_->data() + sourceImageData_->size());
    if (n() > 1 && lowResSourceImages_) sources->photos = *lowResSourceImages_;
  } catch (const std::bad_alloc&) {
    copied = false;
  }
  factoryViewArr_ = std::move(records);
  if (thumbColumn_) thumbColumn_->createThumbnailViews(*factoryViewArr_);
  thumbRefreshingInProgress_ += 10;
  thumbStop_ = false;
  const std::uint64_t run = ++thumbRun_;
  const int threads = nbProc_;
  std::shared_ptr<bool> alive = alive_;
  std::function<void()> before = beforeThumbnails_;
  thumbThread_ = std::thread([this, sources, jobs = std::move(jobs), copied, threads, run, alive, before] {
    if (before) before();
    std::optional<std::vector<QImage>> images;
    if (copied) images = calculatedThumbImages(*sources, jobs, threads, &thumbStop_);
    thumbRefreshingInProgress_ -= 10;
    // Handed over without waiting; dropped when the session object is gone by then.
    auto shared = std::make_shared<std::optional<std::vector<QImage>>>(std::move(images));
    QMetaObject::invokeMethod(QCoreApplication::instance(), [this, alive, run, shared] {
      if (*alive) endCalculateThumbs(run, std::move(*shared));
    }, Qt::QueuedConnection);
  });
}

void VantoralEditPlugIn::endCalculateThumbs(std::uint64_t run, std::optional<std::vector<QImage>> images) {
  // The end of a run of an ended session, or of one that was replaced, changes nothing.
  if (run != thumbRun_ || releasedMainObjects_) return;
  // A close waits for the full-size rendering too: that thread still reads the session's data,
  // and its own end handler honours the close.
  if (needToClose_.load() && !preprocessingInProgress_.load() && thumbRefreshingInProgress_.load() <= 0 &&
      !hdrProcessingInProgress_.load()) {
    releaseMainObjects();
    endSession(false);
    return;
  }
  if (!images || !factoryViewArr_ || images->size() != factoryViewArr_->size()) {
    // No memory for the base images: the column stays empty, and no other run starts from
    // here (the next category choice tries once more).
    factoryViewArr_.reset();
    if (thumbColumn_) {
      thumbColumn_->removeCurrentList();
      thumbColumn_->releaseThumbnailViews();
    }
    return;
  }
  // Shown as the preview is: stood upright by the base version's orientation, and as the
  // column's frames show it.
  const QSize shown = shownSize(dims_.iMax, dims_.jMax);
  const ThumbFrame frame = thumbnailFrame(shown.width(), shown.height());
  for (std::size_t i = 0; i < images->size(); ++i)
    (*factoryViewArr_)[i].image = thumbnailInFrame(shownAsOriented(std::move((*images)[i]), shownOrientation_), frame);
  if (thumbColumn_) thumbColumn_->setThumbnailImages(*factoryViewArr_);
  refreshPresetList();
  // Nothing is framed after a run, even when the settings came from a preset.
  if (thumbColumn_) thumbColumn_->highlightPresetThumbFor(QString());
}

void VantoralEditPlugIn::refreshPresetList() {
  if (thumbColumn_) thumbColumn_->removeCurrentList();
  if (factoryViewArr_) {
    showPresetList();
  } else {
    generatePresetViewsArr();
  }
}

void VantoralEditPlugIn::showPresetList() {
  if (!factoryViewArr_ || !thumbColumn_) return;
  std::vector<int> shown;
  for (std::size_t i = 0; i < factoryViewArr_->size(); ++i)
    if (thumbnailShownIn((*factoryViewArr_)[i], presetCategory_)) shown.push_back(static_cast<int>(i));
  const QSize image = shownSize(dims_.iMax, dims_.jMax);
  thumbColumn_->showPresetList(shown, thumbnailFrame(image.width(), image.height()), thumbnailSpacing_);
}

void VantoralEditPlugIn::highlightPresetThumbFor(const QString& name) {
  if (thumbColumn_) thumbColumn_->highlightPresetThumbFor(name);
}

void VantoralEditPlugIn::thumbSelected(const QVariantMap& info) {
  if (info.isEmpty() || !previewBoxOn_ || releasedMainObjects_) return;
  const int method = info.value(QStringLiteral("presetMethod")).toInt();
  if (!offeredMethod(method)) return;
  const std::optional<QString> label = info.contains(QStringLiteral("presetLabel"))
                                           ? std::optional<QString>(info.value(QStringLiteral("presetLabel")).toString())
                                           : std::nullopt;
  // The panel selects the method's row and applies the settings with a history entry.
  if (ui_) ui_->applyPresetSettings(method, info.value(QStringLiteral("presetParam")).toByteArray(), label);
  if (!label) return;
  currentPresetName_ = *label;
  refreshPresetSelections();
  highlightPresetThumbFor(*label);
}

}  // namespace vt::plugin
