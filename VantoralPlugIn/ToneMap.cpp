#include "VantoralPlugIn/ToneMap.h"

#include <QVariantMap>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "app/merge/MetaData.h"
#include "foundation/alloc.h"
#include "foundation/hdr_stats.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/threads.h"
#include "fusion/fusion_driver.h"
#include "platform/notification_center.h"
#include "platform/prompts.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/tm_simple.h"
#include "tonemap/zevadizu.h"

namespace vt::plugin {

void UpdateProgressToneMappingProc(int* /*stop*/, float fraction) {
  vt::platform::NotificationCenter::defaultCenter().post(
      "progressReportUpdated", nullptr,
      QVariantMap{{"progressText", QString("Tone mapping...")}, {"progressStatus", fraction * 100.0f}});
}

namespace {

// The system's processor count, 0 when it cannot be read, at most 32.
int systemProcessors() {
  const unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::min(n, 32u));
}

// A fresh settings record from a stored block (zeros where the block is short).
MethodSettings settingsFrom(const QByteArray& block) {
  MethodSettings s{};
  std::memcpy(&s, block.constData(), std::min<std::size_t>(sizeof s, static_cast<std::size_t>(block.size())));
  return s;
}

QByteArray blockOf(const MethodSettings& s) { return QByteArray(reinterpret_cast<const char*>(&s), sizeof s); }

// A result block of `length` bytes taken over from `buffer` without a copy.
DataBlock adopt(std::unique_ptr<std::uint8_t[]> buffer, std::size_t length) { return DataBlock(std::move(buffer), length); }

std::unique_ptr<std::uint8_t[]> zeroed(std::uint64_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
  return try_alloc_zeroed<std::uint8_t>(static_cast<std::size_t>(bytes));
}

}  // namespace

// ---------------------------------------------------------------- ToneMap

ToneMap::ToneMap() : nbProc_(systemProcessors()) {}

void ToneMap::setParamToDefault() {
  MethodSettings s{};
  tmParam2_ = blockOf(s);
  tmparam_default(kMethodRuridez, kKindRgbe, &s);
  tmParam1_ = blockOf(s);
  tmparam_default(kMethodZevadizu, kKindRgbe, &s);
  tmParam3_ = blockOf(s);
}

int ToneMap::rowLength() const { return std::max(d_.rowOut, d_.iMax * d_.spp); }

int ToneMap::kind() const { return docType_ == 0 ? kKindRgbe : (docType_ == 1 ? kKind16 : kKind8); }

void ToneMap::dimsFor(int k, void* out) const {
  DimParam& dim = *static_cast<DimParam*>(out);
  init_dim_param(&dim);
  dim[kDimWidth] = d_.iMax;
  dim[kDimHeight] = d_.jMax;
  dim[kDimSpp] = d_.spp;
  dim[kDimBitsIn] = k == kKindRgbe ? 32 : (k == kKind16 ? 16 : 8);
  dim[kDimBitsOut] = d_.bpsOut;
  dim[kDimStrideIn] = rowLength();
  dim[kDimStrideOut] = rowLength();
}

namespace {

// Whether `source` holds an RgbeImage of the wrapper's size: the operators read that much.
bool holdsRgbe(const DataBlock* source, int w, int h) {
  return source && source->data() && w > 0 && h > 0 && source->size() >= rgbe_size(w, h);
}

std::uint64_t outputBytes(int bpsOut, int rows, int rowLength) {
  return std::uint64_t(bpsOut / 8) * std::uint64_t(rows > 0 ? rows : 0) * std::uint64_t(rowLength > 0 ? rowLength : 0);
}

// A wrapper's failure from an operator's negative or zero result: memory, or no image.
int operatorFailure(int result) { return result == kErrNoMemory ? kErrNoMemory : -1; }

}  // namespace

std::optional<DataBlock> ToneMap::ruridezToneMap(bool fullSize, const DataBlock* source) {
  failure_ = -1;
  if (!holdsRgbe(source, d_.iMax, d_.jMax)) return std::nullopt;
  MethodSettings settings = settingsFrom(tmParam1_);
  float scale[256];
  exp_lut(scale, -8);
  const int k = kind();
  const int linearEntries = k == kKindRgbe ? 1 : (k == kKind16 ? kLinearizingTable16 : kLinearizingTable8);
  std::vector<float> linear(static_cast<std::size_t>(linearEntries), 0.0f);
  if (k != kKindRgbe) camcurve(0, linearEntries, linear.data());
  OptimParam optim;
  init_optim_param(&optim);
  optim.nThreads = nbProc_;
  ProgressCallback callback = nullptr;
  if (fullSize) {
    if (std::max(d_.iMax, d_.jMax) >= 2001) optim.startMode = kStartCoarse;
    callback = UpdateProgressToneMappingProc;
  }
  lastStartMode_ = optim.startMode;
  lastProgressPassed_ = callback != nullptr;
  DimParam dim;
  dimsFor(k, &dim);
  std::uint64_t sizes[2] = {0, 0};
  std::uint64_t total = 0;
  mem4ruridez(k, &settings, sizes, &total, dim);
  const std::uint64_t resultBytes = outputBytes(d_.bpsOut, d_.jMax, rowLength());
  // The operator expects its work buffer zeroed: the fill, of many megabytes, is spread over
  // the run's workers as the engine's dispatcher does.
  const std::uint64_t workBytes = std::max(total, resultBytes);
  if (workBytes == 0) return std::nullopt;
  failure_ = kErrNoMemory;
  if (workBytes > SIZE_MAX) return std::nullopt;
  std::unique_ptr<std::uint8_t[]> work = try_alloc<std::uint8_t>(static_cast<std::size_t>(workBytes));
  if (!work) return std::nullopt;
  // One team of threads serves the run's many short band launches (the fill included), as in
  // the engine's dispatcher, instead of threads started for every launch.
  const BandTeamScope team(nbProc_);
  zero_in_bands(work.get(), workBytes, nbProc_);
  HdrStats stats = {};
  const int r = vt_tm_ruridez(k, &settings, stats, scale, linear.data(), callback, dim, optim, source->data(), work.get());
  if (r <= 0) {
    // −304: the operator's copy of its second stage could not be allocated.
    failure_ = r == -304 ? kErrNoMemory : operatorFailure(r);
    return std::nullopt;
  }
  DataBlock result = DataBlock::copy_of(work.get(), static_cast<std::size_t>(resultBytes));
  if (!result.data()) return std::nullopt;
  failure_ = 0;
  return result;
}

std::optional<DataBlock> ToneMap::vadaToneMap(bool /*fullSize*/, const DataBlock* source) {
  failure_ = -1;
  if (!holdsRgbe(source, d_.iMax, d_.jMax)) return std::nullopt;
  MethodSettings settings = settingsFrom(tmParam2_);
  HdrStats stats = {};
  float scale[256];
  exp_lut(scale, -8);
  logMinMaxMoy(d_.iMax, d_.jMax, scale, source->data(), stats);
  OptimParam optim;
  init_optim_param(&optim);
  optim.nThreads = nbProc_;
  DimParam dim;
  init_dim_param(&dim);
  dim[kDimWidth] = d_.iMax;
  dim[kDimHeight] = d_.jMax;
  dim[kDimSpp] = d_.spp;
  dim[kDimBitsOut] = d_.bpsOut;
  dim[kDimStrideOut] = rowLength();
  const std::uint64_t bytes = outputBytes(d_.bpsOut, d_.jMax, rowLength());
  std::unique_ptr<std::uint8_t[]> out = zeroed(bytes);
  if (!out) {
    failure_ = kErrNoMemory;
    return std::nullopt;
  }
  // One team of threads serves every band launch of the run, as in the engine's dispatcher.
  const BandTeamScope team(nbProc_);
  const int r = tm_simple(&settings, stats, scale, source->data(), out.get(), dim, optim);
  if (r <= 0) {
    failure_ = operatorFailure(r);
    return std::nullopt;
  }
  failure_ = 0;
  return adopt(std::move(out), static_cast<std::size_t>(bytes));
}

std::optional<DataBlock> ToneMap::zevadizuToneMap(bool fullSize, bool sameCore, const DataBlock* source,
                                                  QByteArray* workData) {
  failure_ = -1;
  if (!holdsRgbe(source, d_.iMax, d_.jMax)) return std::nullopt;
  MethodSettings settings = settingsFrom(tmParam3_);
  DimParam dim;
  dimsFor(kind(), &dim);
  // The operator writes jMax rows of the row length R: the output is sized for that (for the
  // minimum R it is width × height × spp samples).
  const std::uint64_t outBytes = outputBytes(d_.bpsOut, d_.jMax, rowLength());
  std::uint64_t extra = 0;
  if (fullSize && mem4zevadizu(nbProc_, &extra, dim) <= 0) extra = 0;
  const std::uint64_t image = std::max<std::uint64_t>(4ull * std::uint64_t(d_.iMax) * std::uint64_t(d_.jMax), outBytes);
  std::unique_ptr<std::uint8_t[]> buffer = zeroed(extra + image);
  if (!buffer) {
    failure_ = kErrNoMemory;
    return std::nullopt;
  }
  OptimParam optim;
  init_optim_param(&optim);
  optim.nThreads = nbProc_;
  // A work block of another size than the analysis needs is not handed to the operator.
  const std::uint64_t coreBytes = pyram_len2(d_.iMax, d_.jMax) * 4;
  const bool coreFits = workData && static_cast<std::uint64_t>(workData->size()) == coreBytes && coreBytes > 0;
  float* core = coreFits ? reinterpret_cast<float*>(workData->data()) : nullptr;
  const int reuse = sameCore && core ? 1 : 0;
  // One team of threads serves every band launch of the run, as in the engine's dispatcher.
  const BandTeamScope team(nbProc_);
  const int r = vt_tm_zevadizu(fullSize ? UpdateProgressToneMappingProc : nullptr, &settings, reuse, core,
                               source->data(), extra, dim, optim, buffer.get());
  if (workData) tm3WorkPreview_ = *workData;
  if (!reuse) tm3DR_ = settings[18];
  if (r <= 0) {
    failure_ = operatorFailure(r);
    return std::nullopt;
  }
  failure_ = 0;
  return adopt(std::move(buffer), static_cast<std::size_t>(outBytes));
}

// ---------------------------------------------------------------- Fusion

Fusion::Fusion() = default;

void Fusion::setParamToDefault() { ebParam_ = QByteArray(80, '\0'); }

std::vector<int> Fusion::baseIndices(bool withMask) const {
  const int n = std::max(imageCount_, 0);
  std::vector<int> base(static_cast<std::size_t>(n), -1);
  if (!withMask || n == 0) return base;
  if (!metadataArr_.empty()) {
    std::vector<std::span<const std::uint8_t>> records;
    for (const QByteArray& r : metadataArr_)
      records.emplace_back(reinterpret_cast<const std::uint8_t*>(r.constData()), static_cast<std::size_t>(r.size()));
    records.resize(static_cast<std::size_t>(n));  // a short array reads as empty records
    const std::vector<float> ev = vt::app::MetaData().getEV(records);
    std::vector<int> order(static_cast<std::size_t>(n));
    fClassementCroissant(n, ev.data(), order.data());
    base[0] = order[static_cast<std::size_t>(n / 2)];
  } else if (indexFixedExpo_ && indexFixedExpo_->size() == 4 * n) {
    std::memcpy(base.data(), indexFixedExpo_->constData(), static_cast<std::size_t>(4 * n));
  } else {
    base[0] = 0;
  }
  return base;
}

bool Fusion::mayRewritePhotos() const {
  OptimParam optim;
  init_optim_param(&optim);
  return fusion5_may_rewrite_source(settingsFrom(ebParam_), optim);
}

std::optional<DataBlock> Fusion::processFusion(std::span<std::uint8_t> photos, const std::vector<std::uint8_t>* ghostMask) {
  failure_ = -1;
  if (!photos.data() || imageCount_ < 1 || d_.iMax < 1 || d_.jMax < 1 || d_.spp < 1 || d_.rowOut < 0 ||
      (d_.bpsIn != 8 && d_.bpsIn != 16))
    return std::nullopt;
  // The stack must hold every photo the engine will read.
  const std::uint64_t stackBytes =
      std::uint64_t(imageCount_) * std::uint64_t(d_.iMax) * std::uint64_t(d_.jMax) * std::uint64_t(d_.spp) * std::uint64_t(d_.bpsIn / 8);
  if (photos.size() < stackBytes) return std::nullopt;
  OptimParam optim;
  init_optim_param(&optim);
  const int processors = systemProcessors();
  if (processors > 0) optim.nThreads = processors;
  MethodSettings settings = settingsFrom(ebParam_);
  const std::vector<int> base = baseIndices(ghostMask != nullptr);
  DimParam dim;
  init_dim_param(&dim);
  dim[kDimWidth] = d_.iMax;
  dim[kDimHeight] = d_.jMax;
  dim[kDimSpp] = d_.spp;
  dim[kDimBitsIn] = d_.bpsIn;
  dim[kDimBitsOut] = d_.bpsOut;
  dim[kDimStrideOut] = d_.rowOut;
  const std::uint64_t outBytes = std::uint64_t(d_.spp) * 2 * pyram_len2(d_.iMax, d_.jMax);
  const std::uint64_t resultBytes = outputBytes(d_.bpsOut, d_.jMax, d_.rowOut);
  std::unique_ptr<std::uint8_t[]> out = zeroed(std::max(outBytes, resultBytes));
  if (!out) {
    failure_ = kErrNoMemory;
    return std::nullopt;
  }
  // One team of threads serves every band launch of the run, as in the engine's dispatcher.
  const BandTeamScope team(optim.nThreads);
  const int r = vt_fusion5(nullptr, &settings, imageCount_, 16, 16, 0, 0.0f, optim, dim, 0, nullptr,
                           photos.data(), base.data(),
                           ghostMask && !ghostMask->empty() ? ghostMask->data() : nullptr, 0, out.get());
  if (r < 0) {
    const QString message = r == kErrNoMemory ? "Insufficient memory to fuse images" : "Error with exposure fusion";
    if (alert_) {
      alert_(message);
    } else {
      vt::platform::Prompts::current().alert({"Error", message, {}, {"OK"}});
    }
    failure_ = operatorFailure(r);
    return std::nullopt;
  }
  failure_ = 0;
  // The result is the start of the output: the block takes the buffer over instead of a copy.
  return adopt(std::move(out), static_cast<std::size_t>(resultBytes));
}

}  // namespace vt::plugin
