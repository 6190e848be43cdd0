// One bracketed batch run over the real set steps: 5 sets of three 6000 × 4000 16-bit TIFFs
// (generated into a temporary folder at set-up), each merged, tone-mapped with the built-in
// "Default" and fused with Fusion/Natural, both saved as JPEG. Reports seconds per set and the
// seconds per set of each step of the run (loading, merging with the Radiance file, processing,
// saving with the EXIF copy). BM_EngineSameStepsFiveSets does the same steps on the same sets
// with the engine's own calls and nothing of the batch around them, so the two read side by side.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QString>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/batch/batch_imaging_steps.h"
#include "app/batch/batch_processes.h"
#include "app/batch/batch_run.h"
#include "app/batch/batch_sources.h"
#include "app/shell/FileUtils.h"
#include "files/image_records.h"
#include "files/jpeg.h"
#include "files/radiance.h"
#include "files/tiff_writer.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/records.h"
#include "foundation/threads.h"
#include "fusion/fusion_driver.h"
#include "merge/hdr_merge.h"
#include "platform/image_decoder.h"
#include "platform/preferences.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_sizing.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
// The batch benchmark expects exactly this many brackets after listing, and both benchmarks divide
// their times by it.
constexpr int kSets = 5;

// Three exposures two stops apart of a smooth scene with a bright window and some texture.
bool writeBracket(const std::string& folder, int set) {
  // One buffer of 72,000,000 samples (144 MB) serves all three exposures, since each pass over k
  // overwrites every sample before the file is written.
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(kW) * kH * 3);
  for (int k = 0; k < 3; ++k) {
    // The gain is 0.25, 1 and 4 for k = 0, 1 and 2, so photo 0 is the darkest. The engine
    // benchmark passes the same three ratios to the merge.
    const double gain = std::pow(4.0, k - 1);
    for (int y = 0; y < kH; ++y) {
      std::uint16_t* row = pixels.data() + static_cast<std::size_t>(y) * kW * 3;
      for (int x = 0; x < kW; ++x) {
        const bool window = x > 4000 && x < 5200 && y > 600 && y < 1800;
        // A slow diagonal ramp plus steps from 37 × 23 pixel blocks, with set shifting the pattern
        // so that the sets differ. For x = 74, y = 46, set = 1 the block term is (2 + 2 + 1) % 7 =
        // 5, giving 0.01 + 0.003 + 0.10 = 0.113.
        const double base = 0.01 + 0.25 * (x + y) / (kW + kH) + 0.02 * ((x / 37 + y / 23 + set) % 7);
        const double scene = window ? 4.0 : base;
        for (int c = 0; c < 3; ++c) {
          // The limit of 1.0 keeps the product below within 16 bits. The window clips even in the
          // darkest exposure: 4.0 × 0.25 is already 1.0 in the first channel, and the other two
          // channels are scaled up by 1.15 and 1.30.
          const double v = std::min(1.0, scene * (1.0 + 0.15 * c) * gain);
          row[x * 3 + c] = static_cast<std::uint16_t>(v * 65535.0);
        }
      }
    }
    vt::ImageWriteSpec spec{};
    spec[vt::kSpecWidth] = kW;
    spec[vt::kSpecHeight] = kH;
    spec[vt::kSpecSpp] = 3;
    spec[vt::kSpecBits] = 16;
    spec[vt::kSpecDpiX] = spec[vt::kSpecDpiY] = 300;
    spec[vt::kSpecOrientation] = 1;
    vt::MetadataBuf meta{};
    meta.numExposure = 1;
    // The shift by 2 * k divides the denominator by four each time, so the recorded exposure time
    // grows in step with the gain applied to the pixels.
    meta.denExposure = 240 >> (2 * k);  // 1/240, 1/60, 1/15 s
    meta.numAperture = 8;
    meta.denAperture = 1;
    meta.iso = 100;
    vt::GpsInfo gps{};
    // Sets::photo() builds the same name, for example set0_1.tif; change the two together.
    const std::string path = folder + "/set" + std::to_string(set) + "_" + std::to_string(k) + ".tif";
    if (vt::buf2tif(pixels.data(), &spec, kW * 3 * 2, nullptr, &meta, &gps, 0, nullptr, 0, nullptr, 0, nullptr,
                    path.c_str()) < 0)
      return false;
  }
  return true;
}

// The batch's steps with the wall seconds of each kind of step added up.
class TimedSteps final : public vt::app::batch::BatchSetSteps {
 public:
  // The values index seconds and kStepNames, and the engine benchmark's laps use them too, so the
  // order has to stay the same in all of them. kSteps is the count, not a step.
  enum Step { kLoad, kMerge, kProcess, kSave, kSteps };
  explicit TimedSteps(vt::app::batch::BatchSetSteps& inner) : inner_(inner) {}
  // Starts at zero and only adds up, so one object covers one run, and its totals are read after
  // that run.
  double seconds[kSteps] = {};

  // Runs f, adds its wall time to the step and hands its result back. The result is held in a
  // variable while the clock is read, so f must return a value; a void call needs a dummy one.
  template <typename F>
  auto timed(Step step, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    auto r = f();
    seconds[step] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
  }

  // Calls that are forwarded without timing, such as this one, count in the run's total but in no
  // step, so the step counters can add up to less than s_per_set.
  int fileType(const QString& path) override { return inner_.fileType(path); }
  void listFolder(vt::app::batch::BatchJob& job, const QString& folder) override { inner_.listFolder(job, folder); }
  vt::app::batch::BatchSetLoad loadSet(vt::app::batch::BatchSetInfo& set, QString& report) override {
    return timed(kLoad, [&] { return inner_.loadSet(set, report); });
  }
  // Noise reduction and alignment are booked as loading, so load_s covers all the work on the
  // photos before the merge. The 0 is there because timed() needs a value to return.
  void reduceNoise(vt::app::batch::BatchSetInfo& set) override {
    timed(kLoad, [&] { inner_.reduceNoise(set); return 0; });
  }
  bool align(vt::app::batch::BatchSetInfo& set) override {
    return timed(kLoad, [&] { return inner_.align(set); });
  }
  vt::app::batch::BatchMergeResult mergeAndWriteHdr(vt::app::batch::BatchSetInfo& set, const QString& ext) override {
    return timed(kMerge, [&] { return inner_.mergeAndWriteHdr(set, ext); });
  }
  QString resultName(const vt::app::batch::BatchSetInfo& set, const vt::app::batch::PresetRecord& entry,
                     const QString& ext) override {
    return inner_.resultName(set, entry, ext);
  }
  vt::app::batch::BatchProcessResult process(vt::app::batch::BatchSetInfo& set,
                                             const vt::app::batch::PresetRecord& entry, float evInfo) override {
    return timed(kProcess, [&] { return inner_.process(set, entry, evInfo); });
  }
  bool saveResult(vt::app::batch::BatchSetInfo& set, const vt::app::batch::PresetRecord& entry, const QString& path,
                  int depth) override {
    return timed(kSave, [&] { return inner_.saveResult(set, entry, path, depth); });
  }
  bool saveCustomSettings(vt::app::batch::BatchSetInfo& set, const vt::app::batch::PresetRecord& entry) override {
    return inner_.saveCustomSettings(set, entry);
  }
  bool removeFile(const QString& path) override { return inner_.removeFile(path); }
  void alert(const QString& title, const QString& message) override { inner_.alert(title, message); }
  void reportUpdated() override { inner_.reportUpdated(); }
  QString takeReportLines() override { return inner_.takeReportLines(); }

 private:
  // Borrowed, not owned: the wrapped steps must outlive this object.
  vt::app::batch::BatchSetSteps& inner_;
};

const char* const kStepNames[] = {"load_s", "merge_s", "process_s", "save_s"};

// The generated sets, shared by the benchmarks of the program and removed at its end.
struct Sets {
  // Must stay declared before source, whose initialiser calls dir.file().
  vt::testing::TempDir dir;
  std::string source = dir.file("source");
  bool ok = false;
  Sets() {
    QDir().mkpath(QString::fromStdString(source));
    ok = true;
    // Stops at the first set that fails; ok then stays false and setsOrSkip() turns the failure
    // into a skipped benchmark.
    for (int s = 0; s < kSets && ok; ++s) ok = writeBracket(source, s);
  }
  std::string photo(int set, int k) const {
    return source + "/set" + std::to_string(set) + "_" + std::to_string(k) + ".tif";
  }
};
const Sets* setsOrSkip(benchmark::State& state) {
  // Built on the first call and kept until the program ends, so the fifteen large files are
  // written once, before the caller's timed loop. A failed build is not retried: each later caller
  // is skipped as well.
  static const Sets sets;
  if (sets.ok) return &sets;
  state.SkipWithError("could not write the brackets");
  return nullptr;
}

// The run's two processes as the batch window lists them: the built-in "Default" preset and
// the custom Fusion/Natural settings; nothing when either is missing.
std::optional<std::pair<vt::app::batch::PresetRecord, vt::app::batch::PresetRecord>> runProcesses(
    const vt::testing::ScopedUserFolders& users, vt::app::batch::BatchJob& job) {
  using namespace vt::app::batch;
  const PresetCatalogue catalogue = generatePresetDicoArr(QString::fromStdString(users.dataHome()));
  const auto preset = getPresetDicoForPresetName(QStringLiteral("Default"), kSettingTypePreset, catalogue, job);
  QString natural;
  // The title is found by its ending, and if several match, the last one is used.
  for (const QString& t : customMethodTitles())
    if (t.endsWith(QLatin1String("Natural"))) natural = t;
  const auto custom = getPresetDicoForPresetName(natural, kSettingTypeCustom, catalogue, job);
  if (!preset || !custom) return std::nullopt;
  return std::make_pair(*preset, *custom);
}

void BM_BatchRunFiveSets(benchmark::State& state) {
  vt::testing::ScopedUserFolders users;
  const Sets* sets = setsOrSkip(state);
  if (!sets) return;
  vt::testing::TempDir dir;
  const std::string source = sets->source;
  using namespace vt::app::batch;
  BatchJob job = defaultBatchJob();
  // Every processor, as the application's first start stores in MaxNumberOfCores.
  job.nbProc = vt::platform::processorCount();
  job.sourcePath = QString::fromStdString(source);
  job.frameCount = 2;  // 3 photos per set
  job.generateHDR = false;
  job.align = false;
  job.saveFormatLDR = kJpegIndex;
  job.namingOption = 1;
  // Has to follow the source folder and the grouping fields above: the check below relies on
  // bracketList holding the five sets by then.
  rereadSource(job, defaultSourceServices());
  const auto processes = runProcesses(users, job);
  if (!processes || job.bracketList.size() != kSets) {
    state.SkipWithError("job not set up");
    return;
  }
  job.processType = 1;
  // Two processes per set mean two saved results per set, hence the 2 * kSets = 10 files expected
  // from a run.
  job.listRequestedHdrProcesses = QList<PresetRecord>{processes->first, processes->second};
  double seconds = 0;
  double stepSeconds[TimedSteps::kSteps] = {};
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dest = dir.file("dest" + std::to_string(runs));
    QDir().mkpath(QString::fromStdString(dest));
    // Each iteration works on its own copy with its own destination folder, so the prepared job
    // stays unchanged for the next one.
    BatchJob copy = job;
    copy.destinationType = 1;
    copy.destPath = QString::fromStdString(dest);
    state.ResumeTiming();
    // The clock starts before the steps are built, so their construction counts in s_per_set
    // though it belongs to no step.
    const auto start = std::chrono::steady_clock::now();
    auto inner = makeBatchImagingSteps(copy, {});
    // Declared after inner and so destroyed before it, which keeps the borrowed reference valid.
    TimedSteps steps(*inner);
    BatchRun run(copy);
    const int written = run.run(steps);
    for (int k = 0; k < TimedSteps::kSteps; ++k) stepSeconds[k] += steps.seconds[k];
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    if (written < 2 * kSets || run.errors() != 0) {
      std::fprintf(stderr, "%s\n", run.report().toStdString().c_str());
      state.SkipWithError("the run did not write every result");
      break;
    }
    state.PauseTiming();
    QDir(QString::fromStdString(dest)).removeRecursively();
    state.ResumeTiming();
  }
  // With one run of 60 s this gives 60 / (1 * 5) = 12 s per set. The test on runs avoids a
  // division by zero when no iteration was completed.
  state.counters["s_per_set"] = runs > 0 ? seconds / (runs * kSets) : 0;
  for (int k = 0; k < TimedSteps::kSteps; ++k)
    state.counters[kStepNames[k]] = runs > 0 ? stepSeconds[k] / (runs * kSets) : 0;
}
// The fixed count makes the library do a single pass over the five sets instead of repeating the
// run until its minimum time is reached.
BENCHMARK(BM_BatchRunFiveSets)->Unit(benchmark::kSecond)->Iterations(1);

// The rows of a decoded photo copied into its frame of the stack.
class FrameSink final : public vt::platform::RowSink {
 public:
  // The frame is borrowed and must have room for kW * kH * 3 * 2 = 144,000,000 bytes.
  explicit FrameSink(std::uint8_t* frame) : frame_(frame) {}
  int begin(const vt::platform::ImageHeader& h) override {
    // rows() copies a fixed row length into a buffer of fixed size, so a photo of another size or
    // depth has to be refused here, before any row arrives.
    if (h.width != kW || h.height != kH || h.spp != 3 || h.bits != 16) return vt::platform::kDecodeUnreadable;
    return vt::platform::kDecodeOk;
  }
  bool rows(int y0, int count, const std::uint8_t* data, std::int64_t stride) override {
    const std::size_t row = static_cast<std::size_t>(kW) * 3 * 2;
    // The target depends only on the row number, so blocks may come in any order: y0 = 16 and r =
    // 2 land at byte 18 * 36,000 = 648,000. The source advances by its own stride, which may be
    // longer than the 36,000 bytes copied.
    for (int r = 0; r < count; ++r)
      std::memcpy(frame_ + static_cast<std::size_t>(y0 + r) * row, data + r * stride, row);
    return true;
  }

 private:
  std::uint8_t* frame_;
};

// The steps of the batch run above on the same sets with the engine's own calls: decoding
// the photos into one stack, the merge, the Radiance file, the Ruridez Uvozozor of "Default"
// from the merged pixels in memory, Fusion/Natural of the stack, both results written as
// JPEG with the EXIF copy from the median photo. Reports the same counters.
void BM_EngineSameStepsFiveSets(benchmark::State& state) {
  vt::testing::ScopedUserFolders users;
  const Sets* sets = setsOrSkip(state);
  if (!sets) return;
  using namespace vt;
  using namespace vt::app::batch;
  BatchJob job = defaultBatchJob();
  const auto processes = runProcesses(users, job);
  const PresetRecord* preset = processes ? &processes->first : nullptr;
  const PresetRecord* custom = processes ? &processes->second : nullptr;
  // The test of processes comes first because both pointers are null without it. The methods are
  // checked because the code below calls these two engines directly with the settings of the
  // presets.
  if (!processes || preset->value(QStringLiteral("PresetMethod")).toInt() != vt::kMethodRuridez ||
      custom->value(QStringLiteral("PresetMethod")).toInt() != vt::kMethodFusionNatural) {
    state.SkipWithError("the processes are not the expected ones");
    return;
  }
  const auto settingsOf = [](const PresetRecord& entry) {
    vt::MethodSettings m{};
    const QByteArray p = entry.value(QStringLiteral("PresetParam")).toByteArray();
    // A parameter block that is too short is not copied at all, and the settings stay zero.
    if (p.size() >= static_cast<qsizetype>(sizeof m.v)) std::memcpy(m.v, p.constData(), sizeof m.v);
    return m;
  };
  const vt::MethodSettings toneSettings = settingsOf(*preset);
  const vt::MethodSettings fusionSettings = settingsOf(*custom);
  const int threads = vt::clamp_threads(vt::platform::processorCount());
  const std::size_t frame = static_cast<std::size_t>(kW) * kH * 3 * 2;
  const std::size_t rgbeBytes = static_cast<std::size_t>(kW) * kH * 4;
  const auto dimOf = [](int bitsIn, int bitsOut) {
    DimParam d;
    init_dim_param(&d);
    d[kDimWidth] = kW;
    d[kDimHeight] = kH;
    d[kDimSpp] = 3;
    d[kDimBitsIn] = bitsIn;
    d[kDimBitsOut] = bitsOut;
    d[kDimStrideIn] = d[kDimStrideOut] = 3 * kW;
    return d;
  };
  const auto writeJpeg = [&](const std::string& path, const std::uint8_t* pixels, int bits, int method,
                             const vt::MethodSettings& settings, const vt::MetadataBuf& meta) {
    // The file is described as 8-bit for both results; kSpecFrom16 marks the fused pixels, which
    // are handed over with 16 bits.
    vt::ImageWriteSpec spec{};
    spec[vt::kSpecWidth] = kW;
    spec[vt::kSpecHeight] = kH;
    spec[vt::kSpecSpp] = 3;
    spec[vt::kSpecBits] = 8;
    spec[vt::kSpecDpiX] = spec[vt::kSpecDpiY] = 300;
    spec[vt::kSpecFrom16] = bits == 16 ? 1 : 0;
    spec[vt::kSpecOrientation] = 1;
    vt::GpsInfo gps{};
    return vt::VTwritejpg(path.c_str(), job.jpegQuality, &spec, kW * 3, nullptr, &meta, &gps, 0, nullptr, method,
                          &settings, pixels) > 0;
  };
  double stepSeconds[TimedSteps::kSteps] = {};
  double seconds = 0;
  int runs = 0;
  for (auto _ : state) {
    vt::testing::TempDir out;
    vt::app::FileUtils utils;
    auto lap = std::chrono::steady_clock::now();
    const auto start = lap;
    // Books the time since the previous call on step k and restarts the clock, so each call names
    // the work just finished and no time falls between two steps.
    const auto step = [&](int k) {
      const auto now = std::chrono::steady_clock::now();
      stepSeconds[k] += std::chrono::duration<double>(now - lap).count();
      lap = now;
    };
    // Once this is false, the engine calls guarded by it are skipped and no further set is begun.
    bool ok = true;
    for (int s = 0; s < kSets && ok; ++s) {
      // Holds the three frames one after another, darkest first, 432,000,000 bytes in all and not
      // cleared, since decoding fills them. It must live until the fusion, which reads the photos
      // and not the merged pixels.
      std::unique_ptr<std::uint8_t[]> stack(new std::uint8_t[3 * frame]);
      for (int k = 0; k < 3 && ok; ++k) {
        FrameSink sink(stack.get() + k * frame);
        ok = vt::platform::decode_image_file_rows(sets->photo(s, k), &sink, threads) == vt::platform::kDecodeOk;
      }
      vt::MetadataBuf meta{};
      meta.numExposure = 1;
      meta.denExposure = 60;
      step(TimedSteps::kLoad);
      std::unique_ptr<std::uint8_t[]> rgbe(new std::uint8_t[rgbeBytes]);
      std::vector<float> curve(65536), factors = {0.25f, 1.0f, 4.0f};
      float mergeStats[3];
      // Success here means a return value equal to the image height, not merely a positive one.
      ok = ok && vt::vt_hdr_merge(nullptr, 0, 3, kW, kH, 3, -1.0f, 16, 0, curve.data(), factors.data(), stack.get(),
                                  mergeStats, rgbe.get()) == kH;
      const std::string hdr = out.file("set" + std::to_string(s) + ".hdr");
      ok = ok && vt::vt_io_rgbe_write(hdr.c_str(), kW, kH, &meta, "", rgbe.get()) >= 1;
      step(TimedSteps::kMerge);

      OptimParam optim;
      init_optim_param(&optim);
      optim.nThreads = threads;
      optim.startMode = kStartCoarse;
      const DimParam toneDim = dimOf(32, 8);
      std::uint64_t sizes[2] = {0, 0}, total = 0;
      // Gives the size of the block for these settings and dimensions. The tone mapper uses that
      // one block, and the finished 8-bit pixels are read from its start.
      mem4ruridez(0, &toneSettings, sizes, &total, toneDim);
      std::unique_ptr<std::uint8_t[]> work(new std::uint8_t[total]);
      float scale[256];
      vt::exp_lut(scale, -8);
      HdrStats stats{};
      const float lin[1] = {0.f};
      ok = ok && vt::vt_tm_ruridez(0, &toneSettings, stats, scale, lin, nullptr, toneDim, optim, rgbe.get(),
                                   work.get()) > 0;
      // The merged pixels have been used for the last time, so their 96,000,000 bytes are freed
      // before saving.
      rgbe.reset();
      step(TimedSteps::kProcess);
      const std::string first = out.file("set" + std::to_string(s) + "_tone.jpg");
      ok = ok && writeJpeg(first, work.get(), 8, vt::kMethodRuridez, toneSettings, meta);
      utils.copyMetadataFrom(QString::fromStdString(sets->photo(s, 1)), QString::fromStdString(first));
      // Freed only after the JPEG is written from it, and before the fusion allocates its own
      // block.
      work.reset();
      step(TimedSteps::kSave);

      // The record is reused from the tone mapping, so the coarse start set there has to be
      // undone; the thread count stays.
      optim.startMode = 0;
      // The engine takes a pointer to settings it may change, so it gets a copy, and the JPEG is
      // written with the original.
      vt::MethodSettings fs = fusionSettings;
      std::unique_ptr<std::uint8_t[]> fused(new std::uint8_t[3 * 2 * vt::pyram_len2(kW, kH)]);
      std::vector<int> base(3, -1);
      ok = ok && vt::vt_fusion5(nullptr, &fs, 3, 16, 16, vt::slot_as_int(fs[7]), 0.0f, optim, dimOf(16, 16), 0,
                                nullptr, stack.get(), base.data(), nullptr, 0, fused.get()) > 0;
      step(TimedSteps::kProcess);
      const std::string second = out.file("set" + std::to_string(s) + "_fusion.jpg");
      ok = ok && writeJpeg(second, fused.get(), 16, vt::kMethodFusionNatural, fusionSettings, meta);
      utils.copyMetadataFrom(QString::fromStdString(sets->photo(s, 1)), QString::fromStdString(second));
      // The process and save steps are each booked twice per set, so process_s and save_s cover
      // the tone mapping and the fusion together, as in the batch run.
      step(TimedSteps::kSave);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    if (!ok) {
      state.SkipWithError("an engine step failed");
      break;
    }
  }
  state.counters["s_per_set"] = runs > 0 ? seconds / (runs * kSets) : 0;
  for (int k = 0; k < TimedSteps::kSteps; ++k)
    state.counters[kStepNames[k]] = runs > 0 ? stepSeconds[k] / (runs * kSets) : 0;
}
BENCHMARK(BM_EngineSameStepsFiveSets)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
