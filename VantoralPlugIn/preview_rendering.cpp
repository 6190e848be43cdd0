// The session's renderings: the preview sizes of a zoom level, the reduced copies of the
// full-size data, the rendering by method through the engine wrappers, the Preview box and
// the full-size processing thread.
#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "VantoralPlugIn/PluginMiscUtils.h"
#include "VantoralPlugIn/ToneMap.h"
#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "foundation/alloc.h"
#include "foundation/hdr_stats.h"
#include "foundation/orientation.h"
#include "foundation/pyramid.h"
#include "foundation/resample.h"
#include "noise/ca_correct.h"
#include "platform/image_decoder.h"
#include "platform/prompts.h"

namespace vt::plugin {

using vt::app::DataBlock;

// Runs fn at once when already on the main thread or when no application object exists, otherwise
// through handover_. hdrProcess passes a lambda that holds a local picture by reference, so the
// call must not return before fn has run.
void VantoralEditPlugIn::onMain(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    fn();
  } else {
    handover_.runAndWait(fn);
  }
}

namespace {

// A rendering as a viewer shows it for the base version's orientation (turned, mirrored or
// both); as it is for orientation 1 (or when a copy cannot be made).
RenderedBitmap shownAsOriented(const RenderedBitmap& b, int orientation) {
  if (!orientation_moves_pixels(orientation)) return b;
  // Bytes of one pixel: 3 samples of 16 bits make 6.
  const int pixelBytes = b.spp * (b.bits / 8);
  // The turning reads height rows of bytesPerRow bytes, so a picture whose rows or buffer are
  // shorter than its sizes say is given back as it is. A 400 × 300 RGB picture of 8 bits needs
  // rows of at least 1200 bytes and, with such rows, 360,000 bytes in all.
  if (b.width < 1 || b.height < 1 || pixelBytes < 1 || b.bytesPerRow < qsizetype(b.width) * pixelBytes ||
      b.samples.size() < b.bytesPerRow * b.height)
    return b;
  const bool exchange = orientation_exchanges_sides(orientation);
  // The copy carries over depth, sample count and colour profile; only the geometry and the
  // samples are replaced below.
  RenderedBitmap out = b;
  out.width = exchange ? b.height : b.width;
  out.height = exchange ? b.width : b.height;
  // The turned rows are packed, whatever padding the input rows had: 400 × 300 RGB at 8 bits with
  // its sides exchanged becomes 300 × 400 with rows of 900 bytes.
  out.bytesPerRow = qsizetype(out.width) * pixelBytes;
  out.samples = QByteArray(out.bytesPerRow * out.height, Qt::Uninitialized);
  if (out.samples.size() != out.bytesPerRow * out.height) return b;
  if (vt_orient_upright(orientation, b.width, b.height, b.spp, b.bits, b.samples.constData(), b.bytesPerRow,
                        out.samples.data(), out.bytesPerRow) <= 0)
    return b;
  return out;
}

}  // namespace

// Takes the preview sizes of a zoom level, stores the level as the user's default and, except at
// start-up, rebuilds the reduced sources and renders again through setSourceForPreview.
void VantoralEditPlugIn::changeBasePreviewSizeTo(int level, bool isStartUp) {
  const int previousW = basePreviewW_, previousH = basePreviewH_;
  // Two sizes come from one level: the base size for most renderings and a separate one for method
  // 3, which is rendered from its own reduced source.
  const PreviewSizes sizes = previewSizesForLevel(level, dims_.iMax, dims_.jMax);
  basePreviewW_ = sizes.baseWidth;
  basePreviewH_ = sizes.baseHeight;
  tm3BasePreviewW_ = sizes.tm3Width;
  tm3BasePreviewH_ = sizes.tm3Height;
  previewSizeLevel_ = level;
  setUserDefault("PreviewDefaultSize", level);
  if (!isStartUp) {
    // Mode 1, because the full-size HDR data already lies in originalHdrData_ and only has to be
    // reduced again.
    const int r = setSourceForPreview(1);
    if (r < 0) {
      errorAlert(previewErrorMessage(r, false, false));
      basePreviewW_ = previousW;
      basePreviewH_ = previousH;
    }
  }
  // The area holds the preview as it is shown (sides exchanged for orientations 5 to 8).
  const QSize shown = shownSize(basePreviewW_, basePreviewH_);
  if (ui_) ui_->setPreviewArea(shown.width(), shown.height(), level);
  adjustScrollPreview();
}

namespace {

// Gives nullopt for zero bytes, for a count that does not fit size_t, and when the memory cannot
// be had, so callers have a single failure to test.
std::optional<DataBlock> zeroedBlock(std::uint64_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX) return std::nullopt;
  std::unique_ptr<std::uint8_t[]> p = vt::try_alloc_zeroed<std::uint8_t>(static_cast<std::size_t>(bytes));
  if (!p) return std::nullopt;
  return DataBlock(std::move(p), static_cast<std::size_t>(bytes));
}

// Reads a whole file of at most `limit` bytes; false when it cannot be read.
bool readWholeFile(const QString& path, std::uint64_t limit, std::vector<std::uint8_t>* out) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const qint64 size = f.size();
  // The limit is tested before the buffer is sized, so a file larger than expected costs no
  // allocation.
  if (size < 0 || static_cast<std::uint64_t>(size) > limit) return false;
  try {
    out->resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // An empty file counts as read. A short read gives false although the vector already has its
  // full size, so its content is only meaningful after true.
  return size == 0 || f.read(reinterpret_cast<char*>(out->data()), size) == size;
}

}  // namespace

// Builds everything the previews read from the full-size data, then renders. Mode 0 first takes
// sourceImageData_ over as the full-size original; mode 1 reduces the kept original again. Gives 1
// when done, -4 when memory for an HDR reduction is missing and -1 when the full-size data is
// missing or too short. Trouble with the photos has no code of its own, since methods 1 to 3 need
// only the HDR source.
int VantoralEditPlugIn::setSourceForPreview(int mode) {
  // The source is an HDR image of the photos' colours, and the engine renders grey or RGB
  // pixels: a single photo with an alpha sample is shown, rendered and written with its
  // colour samples alone, as a merge's stack drops the alpha sample of its photos.
  if (n() == 1 && (dims_.spp == 2 || dims_.spp == 4)) {
    // 4 samples become 3 and 2 become 1. A later call finds 1 or 3 and changes nothing, so the
    // step may run at each size change. The row stride counts samples, not bytes, and has to
    // follow.
    dims_.spp -= 1;
    dims_.rowStride = dims_.iMax * dims_.spp;
  }
  const int W = basePreviewW_, H = basePreviewH_, TW = tm3BasePreviewW_, TH = tm3BasePreviewH_;
  const int W0 = dims_.iMax, H0 = dims_.jMax, spp = dims_.spp, bps = dims_.bps;
  const int count = n();
  // 1. The reduced source.
  std::optional<DataBlock> reduced = zeroedBlock(std::uint64_t(W) * std::uint64_t(H) * 4);
  // The new block is obtained before any member source is given up, so this failure leaves the
  // previous preview sources in place.
  if (!reduced) return -4;
  // From here on the two members differ: originalHdrData_ keeps the full size, sourceImageData_
  // the reduced copy that previews render.
  if (mode == 0 && sourceImageData_) originalHdrData_ = std::move(sourceImageData_);
  // The reset is needed after the move too: a moved-from optional still counts as holding a value.
  // If the next check fails, renderMethod then finds no source and renders nothing.
  sourceImageData_.reset();
  if (!originalHdrData_ || originalHdrData_->size() < rgbe_size(W0, H0)) return -1;
  const DataBlock& full = *originalHdrData_;
  // 2.
  int last = vt::vt_downsample(W0, H0, 0, W, H, 0, 3, kFormatRgbe, full.data(), reduced->data());
  sourceImageData_ = std::move(reduced);
  // 3. The Zevadizu Zuruvavuz's source, kept while its size holds.
  if (!basePreviewTm3HdrInput_ || basePreviewTm3HdrInput_->size() != rgbe_size(TW, TH)) {
    // The old block is freed before the new one is requested, so both are not held at once.
    basePreviewTm3HdrInput_.reset();
    std::optional<DataBlock> tm3 = zeroedBlock(std::uint64_t(TW) * std::uint64_t(TH) * 4);
    if (!tm3) return -4;
    last = vt::vt_downsample(W0, H0, 0, TW, TH, 0, 3, kFormatRgbe, full.data(), tm3->data());
    basePreviewTm3HdrInput_ = std::move(tm3);
    // A new build number makes renderMethod's comparison with the kept analysis fail, as that
    // analysis belongs to the former source.
    ++tm3SourceBuild_;
  }
  // 4. The photos at the base size, 8-bit samples.
  lowResSourceImages_.reset();
  // Computed in 64 bits so that large sizes do not overflow int. At 400 × 300 RGB a photo takes
  // 360,000 bytes, and photo k starts at k × 360,000.
  const std::uint64_t photoBytes = std::uint64_t(W) * std::uint64_t(H) * std::uint64_t(spp);
  std::unique_ptr<std::uint8_t[]> photos = vt::try_alloc_zeroed<std::uint8_t>(static_cast<std::size_t>(photoBytes * std::uint64_t(count)));
  if (photos && count > 0) {
    const bool fullSize = W == W0 && H == H0;
    if (count > 1) {
      // Bytes of one full-size photo in the dump, whose photos lie one after another without row
      // padding: 3000 × 2000 RGB at 16 bits gives 36,000,000.
      const std::uint64_t fullPhoto = std::uint64_t(W0) * std::uint64_t(H0) * std::uint64_t(spp) * std::uint64_t(bps / 8);
      std::vector<std::uint8_t> stack;
      if (!sourceImagesDumpPath_.isEmpty() && readWholeFile(sourceImagesDumpPath_, fullPhoto * std::uint64_t(count), &stack) &&
          stack.size() == fullPhoto * std::uint64_t(count)) {
        // At full size and 8 bits the dump already has the layout of the reduced photos, so one
        // copy serves them all.
        if (fullSize && bps == 8) {
          std::memcpy(photos.get(), stack.data(), stack.size());
        } else {
          for (int k = 0; k < count; ++k) {
            // The value below goes into the first byte of the destination, so it must be set for
            // each photo before its own call.
            std::uint8_t* dst = photos.get() + photoBytes * std::uint64_t(k);
            dst[0] = 168;  // 8-bit output from 16-bit photos
            last = vt::vt_downsample(W0, H0, spp * W0, W, H, spp * W, spp, bps, stack.data() + fullPhoto * std::uint64_t(k), dst);
            // The negative code stays in `last`, and the test after the branches then drops all
            // the photos, not just this one.
            if (last < 0) break;
          }
        }
      }
      if (options_.needDeghost && ghostMask_ && !ghostMask_->ghostMask.empty()) {
        // One bit per pixel, plus a byte that covers a last incomplete group of eight: 400 × 300
        // gives 120,000 / 8 + 1 = 15,001 bytes.
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(std::uint64_t(W) * std::uint64_t(H) / 8 + 1), 0);
        // The full-size mask must hold a bit for each full-size pixel before it is read.
        if (ghostMask_->ghostMask.size() * 8 >= std::uint64_t(W0) * std::uint64_t(H0) &&
            vt::downsample_decimate(W0, H0, W, H, 1, 1, kFormatMask1, 1, 0, 0, ghostMask_->ghostMask.data(), mask.data()) >= 0)
          downsizedGhostMaskBuf_ = std::move(mask);
      }
    } else if (const auto* record = baseRecord()) {
      vt::platform::DecodedImage im;
      const bool decoded = vt::platform::decode_image_file(record->first.toStdString(), &im) == vt::platform::kDecodeOk;
      // The decoder may still deliver the alpha sample that was taken off dims_.spp above; without
      // this step the sample counts would differ and the photo would be refused.
      if (decoded && im.spp == spp + 1) vt::platform::drop_alpha_sample(&im);
      if (decoded && im.width == W0 && im.height == H0 && im.spp == spp && (im.bits == 8 || im.bits == 16)) {
        if (fullSize && im.bits == 8) {
          // Copied row by row because decoded rows may be longer than W × spp bytes, while the
          // reduced photos are packed.
          for (int y = 0; y < H; ++y)
            std::memcpy(photos.get() + std::uint64_t(y) * std::uint64_t(W) * spp, im.pixels.data() + std::int64_t(y) * im.bytesPerRow,
                        static_cast<std::size_t>(W) * spp);
        } else {
          photos[0] = 168;
          // The source stride is passed in samples: rows of 2400 bytes at 16 bits count 1200.
          last = vt::vt_downsample(W0, H0, static_cast<int>(im.bytesPerRow / (im.bits / 8)), W, H, spp * W, spp, im.bits,
                                   im.pixels.data(), photos.get());
        }
      } else {
        // A photo that cannot be decoded or does not match the session's sizes leaves no reduced
        // photos, rather than a zeroed picture.
        photos.reset();
      }
    }
    if (photos && last >= 0) lowResSourceImages_ = std::vector<std::uint8_t>(photos.get(), photos.get() + photoBytes * std::uint64_t(count));
  }
  // 5-7.
  hdrProcess(0);
  // The preset views are requested in mode 0 only, after the sources they could need are in place;
  // a size change does not ask for them again.
  if (mode == 0) generatePresetViewsArr();
  return 1;
}

namespace {

QString progressTextFor(int method) {
  switch (method) {
    case 1: return "Tone mapping with Ruridez Uvozozor...";
    case 2: return "Tone mapping with Vada Vororizara...";
    case 3: return "Tone mapping with Zevadizu Zuruvavuz...";
    case 10: return "Fusing images...";
    default: return {};
  }
}

}  // namespace

// Renders one method into *out. Gives 0 with a result, 1 when there is no fitting HDR source, and
// a negative code on failure, -1 for an unknown method. Mode -1 reads the full-size data, other
// modes the reduced copies. `row` counts samples.
int VantoralEditPlugIn::renderMethod(int mode, int method, int w, int h, int bitsIn, int bitsOut, int row,
                                     std::optional<DataBlock>* out) {
  const bool full = mode == -1;
  const auto it = settingValuesDico_.find(methodKey(method));
  const QByteArray* settings = it == settingValuesDico_.end() ? nullptr : &it->second;
  ImageDims dims;
  dims.v[0] = w;
  dims.v[1] = h;
  dims.v[2] = dims_.spp;
  dims.v[3] = bitsIn;
  dims.v[4] = bitsOut;
  dims.v[5] = row;
  if (method == 1 || method == 2 || method == 3) {
    ToneMap tm;
    tm.setNbProc(nbProc_);
    if (settings) {
      // Worked on as a copy, so that the range put into slot 18 does not reach the stored
      // settings.
      QByteArray s = *settings;
      // With an unchanged core the analysis is not made again, so its kept range has to be
      // supplied: slot 18 is the float at byte 72 of the 80.
      if (method == 3 && isSameCoreTm3Param_ && s.size() >= 80) std::memcpy(s.data() + 18 * 4, &tm3DR_, 4);
      if (method == 1) {
        tm.setTMParam1(s);
      } else if (method == 2) {
        tm.setTMParam2(s);
      } else {
        tm.setTMParam3(s);
      }
    } else {
      tm.setParamToDefault();
    }
    tm.setImageDimsFrom(dims);
    tm.setDocType(0);
    const DataBlock* source = nullptr;
    // Method 3's previews have their own source. A full-size run and methods 1 and 2 read
    // sourceImageData_, which must therefore hold the full-size image again before mode -1 is
    // used.
    if (method == 3 && !full) {
      if (basePreviewTm3HdrInput_) source = &*basePreviewTm3HdrInput_;
    } else if (sourceImageData_) {
      source = &*sourceImageData_;
    }
    if (!source) return 1;  // nothing to render
    // The buffer must match the requested size exactly, 4 bytes a pixel: 480,000 for 400 × 300. A
    // mismatch counts as having no source, so hdrProcess ends without an alert.
    const std::size_t expected = rgbe_size(w, h);
    if (source->size() != expected) {
      std::printf("***  source HDR buffer is  %zu  but should be  %zu\n", source->size(), expected);
      std::fflush(stdout);
      return 1;
    }
    if (method == 1) {
      *out = tm.ruridezToneMap(full, source);
    } else if (method == 2) {
      *out = tm.vadaToneMap(full, source);
    } else {
      const std::uint64_t coreBytes = pyram_len2(w, h) * 4;
      // A kept block is of use only at the size of this rendering. When it does not fit, the
      // analysis is made anew even if isSameCoreTm3Param_ is set.
      const bool keptFits = tm3WorkPreview_ && static_cast<std::uint64_t>(tm3WorkPreview_->size()) == coreBytes;
      // The kept block is handed over, not shared: the operator writes in it without a copy,
      // and it comes back as the wrapper's block after the run.
      QByteArray work = keptFits ? std::move(*tm3WorkPreview_) : QByteArray();
      if (!keptFits) {
        try {
          work = QByteArray(static_cast<qsizetype>(coreBytes), '\0');
        } catch (const std::bad_alloc&) {
          return -4;
        }
      }
      // The analysis inputs of this rendering.
      KeptTm3Core now;
      // Only a preview with a complete stored block can be compared later; a full-size run or one
      // with default settings never becomes a match.
      now.valid = !full && settings && tm.tmParam(3).size() >= 80;
      now.source = tm3SourceBuild_;
      now.w = w;
      now.h = h;
      if (now.valid) std::memcpy(now.values, tm.tmParam(3).constData(), sizeof now.values);
      bool sameCore = keptFits && isSameCoreTm3Param_;
      // A preview also re-maps the kept analysis when it was made from the same source at the
      // same size with the same settings outside the mapping's (a NaN never matches): the
      // analysis would be made again exactly as it is kept.
      if (!sameCore && keptFits && now.valid && keptTm3Core_.valid && keptTm3Core_.source == now.source &&
          keptTm3Core_.w == w && keptTm3Core_.h == h) {
        bool same = true;
        // The listed slots are skipped because they change the mapping or, for 18, hold the range
        // itself. A change in slot 8 alone keeps the analysis; a change in slot 5 ends the loop
        // there and has it made again.
        for (int k = 0; same && k < 20; ++k)
          if (k != 3 && k != 4 && k != 8 && k != 12 && k != 13 && k != 18) same = keptTm3Core_.values[k] == now.values[k];
        if (same) {
          // Slot 18 takes the kept range, as it does when the stored core is unchanged.
          QByteArray again = tm.tmParam(3);
          std::memcpy(again.data() + 18 * 4, &tm3DR_, 4);
          tm.setTMParam3(again);
          sameCore = true;
        }
      }
      *out = tm.zevadizuToneMap(full, sameCore, source, &work);
      // After a fresh analysis its range and inputs are noted for the next preview. When the
      // analysis was reused, the earlier note still describes it and stays.
      if (!sameCore) {
        tm3DR_ = tm.getTm3DR();
        keptTm3Core_ = now;
        // A failed rendering must not be matched later, as its work block may be incomplete.
        keptTm3Core_.valid = now.valid && out->has_value();
      }
      tm3WorkPreview_ = tm.tm3WorkPreview();
    }
    return *out ? 0 : tm.failure();
  }
  if (method == 10) {
    Fusion f;
    // Fusion can run on the full-size processing thread, while alerts belong on the main thread.
    f.setAlertSink([this](const QString& m) { onMain([this, m] { errorAlert(m); }); });
    if (settings) {
      f.setParam(*settings);
    } else {
      f.setParamToDefault();
    }
    f.setImageDimsFrom(dims);
    f.setImageCount(n());
    f.setMetadataArr({});
    if (ghostMask_ && !ghostMask_->indexFixedExpo.empty())
      f.setIndexFixedExpo(QByteArray(reinterpret_cast<const char*>(ghostMask_->indexFixedExpo.data()),
                                     static_cast<qsizetype>(ghostMask_->indexFixedExpo.size() * 4)));
    if (full) {
      // The codes tell the causes apart: -5 no dump path, -6 a dump that cannot be opened or read,
      // -7 a dump that is too short.
      if (sourceImagesDumpPath_.isEmpty()) return -5;
      // Two 3000 × 2000 RGB photos of 16 bits need 72,000,000 bytes. A longer dump is accepted and
      // only this many bytes are read.
      const std::uint64_t needed =
          std::uint64_t(n()) * std::uint64_t(dims_.spp) * std::uint64_t(w) * std::uint64_t(h) * std::uint64_t(bitsIn / 8);
      QFile dump(sourceImagesDumpPath_);
      if (!dump.open(QIODevice::ReadOnly)) return -6;
      if (static_cast<std::uint64_t>(dump.size()) < needed) {
        std::printf("len data dumped is %d  but should be at least %zu  - %d images at %d x %d  spp: %d  bps: %d\n",
                    static_cast<int>(dump.size()), static_cast<std::size_t>(needed), n(), w, h, dims_.spp, bitsIn);
        std::fflush(stdout);
        return -7;
      }
      std::optional<DataBlock> stack = zeroedBlock(needed);
      if (!stack) return -4;
      if (dump.read(reinterpret_cast<char*>(stack->data()), static_cast<qint64>(needed)) != static_cast<qint64>(needed)) return -6;
      // The stack read from the dump serves this rendering alone: the engine may rewrite it.
      *out = f.processFusion({stack->data(), stack->size()}, ghostMask_ ? &ghostMask_->ghostMask : nullptr);
    } else {
      if (!lowResSourceImages_) return -6;
      // The reduced photos serve every preview: they are handed over as they are when the
      // engine only reads them, and copied for the settings with which it rewrites its stack.
      std::span<std::uint8_t> photos(*lowResSourceImages_);
      // Declared outside the branch because `photos` may point into it until processFusion has
      // returned.
      DataBlock copy;
      if (f.mayRewritePhotos()) {
        copy = DataBlock::copy_of(photos.data(), photos.size());
        if (!copy.data()) return kErrNoMemory;
        photos = {copy.data(), copy.size()};
      }
      *out = f.processFusion(photos, downsizedGhostMaskBuf_ ? &*downsizedGhostMaskBuf_ : nullptr);
    }
    return *out ? 0 : f.failure();
  }
  return -1;
}

// Renders the current method and shows the picture. Mode 0 is the preview, 1 the median photo
// without rendering, -1 the full size for saving. It returns nothing: a failed preview raises an
// alert, a failed full-size run is recorded in fullSizeFailure_.
void VantoralEditPlugIn::hdrProcess(int mode) {
  const bool full = mode == -1;
  const int method = curMethod_;
  const int spp = dims_.spp;
  int w, h, bitsIn = dims_.bps, bitsOut = 8, row;
  if (full) {
    w = dims_.iMax;
    h = dims_.jMax;
    // The host's store is read on the main thread only; Done reads it for the thread.
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
      saveFileFormat_ = userDefault("Preferences").toMap().value("SaveFileFormat", 0).toInt();
    bitsOut = saveFileFormat_ == 2 ? 16 : 8;
    // A full-size row is never shorter than its packed samples and takes the session's stride when
    // that is longer.
    row = std::max(spp * w, dims_.rowStride);
  } else {
    const bool tm3 = method == 3 && mode == 0;
    w = tm3 ? tm3BasePreviewW_ : basePreviewW_;
    h = tm3 ? tm3BasePreviewH_ : basePreviewH_;
    // The reduced photos have 8-bit samples whatever the depth of the originals.
    if (method == 10) bitsIn = 8;
    row = spp * w;
  }
  // `row` counts samples: 9000 samples of 16 bits make 18,000 bytes.
  const qsizetype rowBytes = qsizetype(row) * (bitsOut / 8);
  RenderedBitmap bitmap;
  bitmap.width = w;
  bitmap.height = h;
  bitmap.bits = bitsOut;
  bitmap.spp = spp;
  bitmap.bytesPerRow = rowBytes;
  bitmap.icc = colorSyncProfileData_;
  // Stays 1 for the median photo, which renders nothing, and so passes the failure test below.
  int code = 1;
  RenderFailure failedStage = RenderFailure::None;
  if (mode == 1) {
    // 2. The median photo instead of a rendering.
    bitmap.width = basePreviewW_;
    bitmap.height = basePreviewH_;
    bitmap.bits = 8;
    bitmap.bytesPerRow = qsizetype(spp) * basePreviewW_;
    const qsizetype bytes = bitmap.bytesPerRow * basePreviewH_;
    // Zeroed, so the picture is black when there is no median photo to copy.
    bitmap.samples = QByteArray(bytes, '\0');
    // The whole photo must lie inside the buffer: index 2 with 360,000 bytes a photo needs at
    // least 1,080,000.
    if (lowResSourceImages_ && indexPhotoMediane_ >= 0 &&
        std::uint64_t(indexPhotoMediane_ + 1) * std::uint64_t(bytes) <= lowResSourceImages_->size())
      std::memcpy(bitmap.samples.data(), lowResSourceImages_->data() + std::uint64_t(indexPhotoMediane_) * std::uint64_t(bytes),
                  static_cast<std::size_t>(bytes));
  } else {
    // 3-6. Render.
    if (full) fullSizeFailure_ = {RenderFailure::NoSource, 0};
    // Returning here or at code 1 leaves a full-size run with the NoSource failure set just above,
    // so its end handler does not take it for a success.
    if (settingValuesDico_.empty()) return;
    if (full) progressText(progressTextFor(method));
    std::optional<DataBlock> result;
    failedStage = RenderFailure::Method;
    code = renderMethod(mode, method, w, h, bitsIn, bitsOut, row, &result);
    if (code == 1) return;  // no source: nothing rendered, nothing said
    if (code == 0) {
      const std::size_t bytes = static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(h);
      // A result shorter than the picture becomes a failure, since the copy below reads `bytes`
      // bytes from it; a longer one is cut.
      if (!result || result->size() < bytes) {
        code = -1;
      } else {
        try {
          bitmap.samples = QByteArray(reinterpret_cast<const char*>(result->data()), static_cast<qsizetype>(bytes));
        } catch (const std::bad_alloc&) {
          code = -4;
        }
      }
    }
    if (code == 0 && full && method == 10 && options_.needReduceCA) {
      failedStage = RenderFailure::AberrationReduction;
      progressText("Reducing Chromatic Aberrations...");
      // Room for the picture or for 4 bytes a pixel, whichever is larger: 3000 × 2000 RGB at 8
      // bits has 18,000,000 bytes, so 24,000,000 are taken.
      const std::uint64_t size = std::max<std::uint64_t>(std::uint64_t(h) * std::uint64_t(rowBytes), std::uint64_t(w) * std::uint64_t(h) * 4);
      std::unique_ptr<std::uint8_t[]> buffer = vt::try_alloc<std::uint8_t>(static_cast<std::size_t>(size));
      if (buffer) {
        const int r = vt::ca_correct(w, h, static_cast<int>(rowBytes), bitsOut, nullptr, bitmap.samples.constData(), 0, buffer.get());
        if (r >= 0) {
          // The corrected picture arrives in the separate buffer and replaces the samples only on
          // success.
          std::memcpy(bitmap.samples.data(), buffer.get(), static_cast<std::size_t>(bitmap.samples.size()));
        } else {
          code = r;
        }
      }
    }
  }
  // 7.
  if (releasedMainObjects_) return;
  // 8.
  if (code < 0) {
    if (full) {
      // Done's end handler says why the result could not be made, once the progress panel
      // is gone, and gives the window back.
      fullSizeFailure_ = {failedStage, code};
      return;
    }
    const QString message = QString::asprintf(
        "Unexpected error for Preview %d x %d  - from original image %d x %d  (%d samples, %d-bit) - Error Code: %d\r\n", w, h,
        dims_.iMax, dims_.jMax, dims_.spp, dims_.bps, code);
    onMain([this, message] { errorAlert(message); });
    return;
  }
  // 9. The histogram of the preview.
  if (mode == 0) {
    std::vector<int> histo(1024, 0);
    if (vt::histo4preview(w, h, spp, reinterpret_cast<const std::uint8_t*>(bitmap.samples.constData()), histo.data()) >= 0) {
      const int histMax = vt::histo_max4display(w * h, histo.data());
      // Only the first 256 of the 1024 counters are handed to the view, widened to 64 bits.
      std::vector<std::int64_t> bins(histo.begin(), histo.begin() + 256);
      if (ui_) ui_->setHistogram(method, bins, histMax);
    }
  }
  // 10.
  if (ui_) {
    PlugInUi* ui = ui_;
    // The area follows the base size even for method 3, whose picture may have another size.
    const QSize area = shownSize(basePreviewW_, basePreviewH_);
    const int bw = area.width(), bh = area.height();
    // The orientation is applied to the shown copy alone; `bitmap` stays unturned, and its samples
    // are what is kept below.
    const RenderedBitmap shown = shownAsOriented(bitmap, shownOrientation_);
    onMain([ui, &shown, bw, bh] { ui->showRendering(shown, bw, bh); });
  }
  // 11-12.
  if (full || (mode == 0 && previewBoxOn_)) tonemappedImageData_ = bitmap.samples;
  if (full) {
    // From now on refreshPreview does nothing, so a late control change cannot replace the
    // full-size samples with a preview's.
    isProcessedForSaving_ = 1;
    fullSizeFailure_ = {};
  }
}

// Switches between the rendering and the median photo. Switching off leaves tonemappedImageData_
// untouched, so switching on can show the last rendering again without computing it.
void VantoralEditPlugIn::setPreviewState(bool on) {
  previewBoxOn_ = on;
  enableSettings(on);
  if (!on) {
    hdrProcess(1);
    return;
  }
  const bool tm3 = curMethod_ == 3;
  const int w = tm3 ? tm3BasePreviewW_ : basePreviewW_, h = tm3 ? tm3BasePreviewH_ : basePreviewH_;
  // The kept samples carry no sizes of their own. They are shown only when their count fits the
  // current method's preview at one byte a sample; otherwise nothing is drawn.
  if (!tonemappedImageData_ || tonemappedImageData_->size() != qsizetype(w) * h * dims_.spp) return;
  RenderedBitmap bitmap;
  bitmap.width = w;
  bitmap.height = h;
  bitmap.spp = dims_.spp;
  bitmap.bytesPerRow = qsizetype(w) * dims_.spp;
  bitmap.samples = *tonemappedImageData_;
  bitmap.icc = colorSyncProfileData_;
  const QSize area = shownSize(basePreviewW_, basePreviewH_);
  if (ui_) ui_->showRendering(shownAsOriented(bitmap, shownOrientation_), area.width(), area.height());
}

// Renders the preview again unless the session is released, the preview is off, the full-size
// result is made or there are no settings. The preset selections are refreshed last, after the new
// rendering.
void VantoralEditPlugIn::refreshPreview() {
  if (releasedMainObjects_ || !previewBoxOn_ || isProcessedForSaving_ || settingValuesDico_.empty()) return;
  if (ui_) ui_->showRefreshIndicator(true);
  hdrProcess(0);
  if (ui_) ui_->showRefreshIndicator(false);
  refreshPresetSelections();
}

void VantoralEditPlugIn::refreshFromControlChange() {
  // Cleared before the refresh, because settings changed by hand no longer stand for a preset and
  // refreshPreview ends by updating the preset selections.
  currentPresetName_.reset();
  refreshPreview();
}

}  // namespace vt::plugin
