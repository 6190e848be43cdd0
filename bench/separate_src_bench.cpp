// The wait before the exposure-values dialog appears: collecting seven 6000 × 4000 JPEG
// photos without embedded thumbnails (each is decoded whole).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdlib>
#include <vector>

#include "app/merge/qt/InputController.h"
#include "files/jpeg.h"
#include "testing/support.h"

namespace {

// Holds the seven JPEG files and the list that names them. The folder is declared first, so it is
// destroyed last and the paths in the list stay valid as long as the object lives.
struct Photos {
  vt::testing::TempDir dir;
  vt::app::SourcePathsAndMeta sources;
  Photos() {
    // The preferences read on the way live in this folder, never the user's.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const int w = 6000, h = 4000;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (int k = 0; k < 7; ++k) {
      // A row is 18000 bytes, so i / 18000 is the row number and shifts the pattern by one per
      // row; k * 30 makes the photos differ. Photo 1, row 2, first byte: (252000 + 2 + 30) & 255 =
      // 128.
      for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 7 + i / 18000 + k * 30) & 255);
      vt::ImageWriteSpec spec{};
      spec[vt::kSpecWidth] = w;
      spec[vt::kSpecHeight] = h;
      spec[vt::kSpecSpp] = 3;
      spec[vt::kSpecBits] = 8;
      const std::string path = dir.file("photo" + std::to_string(k) + ".jpg");
      vt::VTwritejpg(path.c_str(), 90, &spec, w * 3, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, px.data());
      // Two entries go in per photo, the path and then 240 zero bytes, so the seven photos give
      // fourteen.
      sources << QString::fromStdString(path) << QByteArray(240, '\0');
    }
  }
};

void BM_separateSrc_SevenLargeJpegs(benchmark::State& state) {
  // QCoreApplication keeps references to argc and argv, so these must outlive it. Being static,
  // they and the application are also made once, however often the library calls this function.
  static int argc = 1;
  static char name[] = "separate_src_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  // Built on the first call and before the timed loop, so writing the JPEGs is not measured.
  static Photos photos;
  for (auto _ : state) {
    vt::app::InputController input;
    input.setNeedEvReason(1);
    input.separateSrc(photos.sources);
    benchmark::DoNotOptimize(input.rowCount());
  }
}
BENCHMARK(BM_separateSrc_SevenLargeJpegs)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
