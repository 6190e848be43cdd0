// One bracketed batch run over the real set steps: 5 sets of three 6000 × 4000 16-bit TIFFs
// (generated into a temporary folder at set-up), each merged, tone-mapped with the built-in
// "Default" and fused with Fusion/Natural, both saved as JPEG. Reports seconds per set.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QString>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "app/batch/batch_imaging_steps.h"
#include "app/batch/batch_processes.h"
#include "app/batch/batch_run.h"
#include "app/batch/batch_sources.h"
#include "files/image_records.h"
#include "files/tiff_writer.h"
#include "platform/preferences.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr int kSets = 5;

// Three exposures two stops apart of a smooth scene with a bright window and some texture.
bool writeBracket(const std::string& folder, int set) {
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(kW) * kH * 3);
  for (int k = 0; k < 3; ++k) {
    const double gain = std::pow(4.0, k - 1);
    for (int y = 0; y < kH; ++y) {
      std::uint16_t* row = pixels.data() + static_cast<std::size_t>(y) * kW * 3;
      for (int x = 0; x < kW; ++x) {
        const bool window = x > 4000 && x < 5200 && y > 600 && y < 1800;
        const double base = 0.01 + 0.25 * (x + y) / (kW + kH) + 0.02 * ((x / 37 + y / 23 + set) % 7);
        const double scene = window ? 4.0 : base;
        for (int c = 0; c < 3; ++c) {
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
    meta.denExposure = 240 >> (2 * k);  // 1/240, 1/60, 1/15 s
    meta.numAperture = 8;
    meta.denAperture = 1;
    meta.iso = 100;
    vt::GpsInfo gps{};
    const std::string path = folder + "/set" + std::to_string(set) + "_" + std::to_string(k) + ".tif";
    if (vt::buf2tif(pixels.data(), &spec, kW * 3 * 2, nullptr, &meta, &gps, 0, nullptr, 0, nullptr, 0, nullptr,
                    path.c_str()) < 0)
      return false;
  }
  return true;
}

void BM_BatchRunFiveSets(benchmark::State& state) {
  vt::testing::ScopedUserFolders users;
  vt::testing::TempDir dir;
  const std::string source = dir.file("source");
  QDir().mkpath(QString::fromStdString(source));
  for (int s = 0; s < kSets; ++s)
    if (!writeBracket(source, s)) {
      state.SkipWithError("could not write the brackets");
      return;
    }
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
  rereadSource(job, defaultSourceServices());
  const PresetCatalogue catalogue = generatePresetDicoArr(QString::fromStdString(users.dataHome()));
  const auto preset = getPresetDicoForPresetName(QStringLiteral("Default"), kSettingTypePreset, catalogue, job);
  QString natural;
  for (const QString& t : customMethodTitles())
    if (t.endsWith(QLatin1String("Natural"))) natural = t;
  const auto custom = getPresetDicoForPresetName(natural, kSettingTypeCustom, catalogue, job);
  if (!preset || !custom || job.bracketList.size() != kSets) {
    state.SkipWithError("job not set up");
    return;
  }
  job.processType = 1;
  job.listRequestedHdrProcesses = QList<PresetRecord>{*preset, *custom};
  double seconds = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dest = dir.file("dest" + std::to_string(runs));
    QDir().mkpath(QString::fromStdString(dest));
    BatchJob copy = job;
    copy.destinationType = 1;
    copy.destPath = QString::fromStdString(dest);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto steps = makeBatchImagingSteps(copy, {});
    BatchRun run(copy);
    const int written = run.run(*steps);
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
  state.counters["s_per_set"] = runs > 0 ? seconds / (runs * kSets) : 0;
}
BENCHMARK(BM_BatchRunFiveSets)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
