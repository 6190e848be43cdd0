// The application's merge run and single-raw conversion: loading five 6000 × 4000 16-bit
// TIFF exposures into one stack and writing the source dump; the whole run from the files to
// the filled document's material (merge, histogram, reduced copies, dump) with alignment and
// noise reduction off; and the conversion thread's work on the sample CR2 with fusion,
// aberration and noise reduction on (the wait behind the raw dialog's progress display).
#include <benchmark/benchmark.h>

#include <QFile>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/merge/qt/merge_run.h"
#include "app/merge/qt/raw_conversion.h"
#include "app/tonemap/ProcessUtils.h"
#include "bench/bench_folders.h"
#include "platform/preferences.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"

namespace {

using namespace vt::app;

struct QuietHost : MergeRunHost {
  void alert(const std::string&, const std::string&, const std::string&) override {}
  void post(const std::string&, const void*, const std::string&, float) override {}
  void log(const std::string&) override {}
};

// Five 16-bit exposures of 6000 × 4000 pixels (120,000,000 pixels: the stack stays 16-bit),
// written once for all benchmarks.
struct Bracket {
  vt::testing::TempDir dir;
  QStringList paths;
  std::vector<float> deltaT;
  Bracket() {
    const int w = 6000, h = 4000;
    for (int k = 0; k < 5; ++k) {
      vt::testing::TiffPage p = vt::testing::tiff_page(w, h, 3, 16);
      p.pixels.resize(static_cast<std::size_t>(w) * h * 3 * 2);
      auto* s = reinterpret_cast<std::uint16_t*>(p.pixels.data());
      const double gain = 1.0 / (1 << (2 * k));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c) {
            const double v = (200.0 + 60.0 * x / w * 1000.0 + 9000.0 * y / h + 300.0 * c) * gain;
            s[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint16_t>(std::min(65535.0, v));
          }
      const std::string path = dir.file("ev" + std::to_string(k) + ".tif");
      vt::testing::write_tiff_fixture(path, p);
      paths << QString::fromStdString(path);
      deltaT.push_back(static_cast<float>(gain));
    }
  }
  MergeRunOptions options() const {
    MergeRunOptions o;
    o.filePaths = paths;
    o.deltaT = deltaT;
    o.nbProc = vt::platform::engineThreadCount();
    o.choices.needAlignment = 0;
    o.choices.needNoiseReduction = 0;
    return o;
  }
};

using vt::bench::privateFolders;

Bracket& bracket() {
  static Bracket b;
  return b;
}

void BM_LoadAndDump(benchmark::State& state) {
  privateFolders();
  Bracket& b = bracket();
  QuietHost host;
  for (auto _ : state) {
    MergeRun run(b.options(), 6000, 4000, 3, 16, &host);
    if (run.loadImagesBufData() < 0) state.SkipWithError("load failed");
    auto dump = writeSourceDump({run.stack.pixels.data(), run.stack.pixels.size()});
    if (!dump) state.SkipWithError("dump failed");
    else QFile::remove(*dump);
  }
}
BENCHMARK(BM_LoadAndDump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

void BM_WholeRun(benchmark::State& state) {
  privateFolders();
  Bracket& b = bracket();
  QuietHost host;
  for (auto _ : state) {
    MergeRun run(b.options(), 6000, 4000, 3, 16, &host);
    if (run.loadImagesBufData() < 0 || !run.merge()) state.SkipWithError("run failed");
    run.postMergeSteps();
    const QVariantMap info{{"wImage", run.iMax}, {"hImage", run.jMax}, {"sppImage", run.spp},
                           {"bpsImage", run.bps}, {"imagesCount", run.kMax}, {"Flip", run.flip}};
    const std::span<const std::uint8_t> stack(run.stack.pixels.data(), run.stack.pixels.size());
    benchmark::DoNotOptimize(ProcessUtils().createLowResSourceImagesFrom(stack, info));
    auto dump = writeSourceDump(stack);
    if (dump) QFile::remove(*dump);
  }
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

void BM_SingleRawConversion(benchmark::State& state) {
  privateFolders();
  SingleRawJob job;
  job.path = QString::fromStdString(vt::testing::data_path("raw/IMG_5952.CR2"));
  job.fusion = true;
  job.caReduction = true;
  job.noiseReduction = true;
  job.temperature = 5500;
  job.nbProc = vt::platform::engineThreadCount();
  for (auto _ : state) {
    SingleRawResult r = convertSingleRaw(job, [](const QString&) {});
    if (!r.bitmap || r.exposureCount != 4) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(r.bitmap->data());
  }
}
BENCHMARK(BM_SingleRawConversion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace
