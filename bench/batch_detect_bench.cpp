// Choosing a source folder with automatic set detection: the folder is listed and every
// photo's metadata read while the user waits. 2000 small JPEGs with EXIF, in sets of 3.
#include <benchmark/benchmark.h>

#include "app/batch/batch_sources.h"
#include "app/batch/batch_test_fixture.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"

namespace {

void BM_ListAndDetect2000(benchmark::State& state) {
  vt::testing::ScopedUserFolders users;
  vt::testing::TempDir dir;
  for (int i = 0; i < 2000; ++i) {
    vt::app::batch::test::Exposure e;
    e.expDen = 15 << (i % 3);
    const int minute = (i / 3) % 60, hour = 8 + (i / 180) % 12;
    char date[24];
    std::snprintf(date, sizeof date, "2024:05:01 %02d:%02d:00", hour, minute);
    e.date = date;
    vt::app::batch::test::writePhoto(dir.file("IMG_" + std::to_string(i) + ".jpg"), e);
  }
  const vt::app::batch::SourceServices io = vt::app::batch::defaultSourceServices();
  for (auto _ : state) {
    vt::app::batch::BatchJob job;
    job.advancedBrackets = job.autoDetect = true;
    job.autoTimeDiff = 50;
    job.sourcePath = QString::fromStdString(dir.path());
    vt::app::batch::rereadSource(job, io);
    benchmark::DoNotOptimize(job.bracketList.size());
    if (job.bracketList.size() != 666) state.SkipWithError("unexpected sets");
  }
}
BENCHMARK(BM_ListAndDetect2000)->Unit(benchmark::kMillisecond);

}  // namespace
