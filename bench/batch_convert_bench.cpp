// The single-photo batch over 20 generated 6000 × 4000 8-bit JPEGs (written once into a
// private temporary folder, removed at the end): each tone-mapped with the Zevadizu Zuruvavuz
// and saved as JPEG by the plain run, with every processor as the application gives it.
// BM_ConvertRunTwentyJpegs reports seconds per photo; BM_ConvertPhotoSteps times the steps of
// one photo (decoding, tone mapping, encoding, EXIF copy), each as wall time and as CPU time
// of the calling thread. The argument turns the window's default noise reduction on (1) or off.
// BM_EngineConvertPhotoSteps does the same steps without noise reduction on the same photo with
// the engine's own calls and nothing of the batch around them, with the same counters.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app/batch/batch_convert_options.h"
#include "app/batch/batch_convert_photo.h"
#include "app/batch/batch_convert_run.h"
#include "app/shell/FileUtils.h"
#include "files/image_records.h"
#include "files/jpeg.h"
#include "foundation/method_settings.h"
#include "platform/image_decoder.h"
#include "platform/preferences.h"
#include "tonemap/zevadizu.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"

namespace {

using namespace vt::app::batch;

constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr int kPhotos = 20;

// A textured daylight scene with a bright window and a dark corner, a little different per photo.
bool writePhoto(const std::string& path, int k) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y) {
    std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * kW * 3;
    for (int x = 0; x < kW; ++x) {
      const bool window = x > 3800 + 20 * k && x < 5200 && y > 500 && y < 1900;
      const int base = window ? 250 : 12 + (x + y) * 150 / (kW + kH) + 9 * ((x / 29 + y / 17 + k) % 6);
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<std::uint8_t>(base > 255 - 8 * c ? 255 : base + 8 * c);
    }
  }
  vt::ImageWriteSpec spec{};
  spec[vt::kSpecWidth] = kW;
  spec[vt::kSpecHeight] = kH;
  spec[vt::kSpecSpp] = 3;
  spec[vt::kSpecBits] = 8;
  spec[vt::kSpecDpiX] = spec[vt::kSpecDpiY] = 240;
  spec[vt::kSpecOrientation] = 1;
  vt::MetadataBuf meta{};
  meta.numExposure = 1;
  meta.denExposure = 125;
  meta.numAperture = 8;
  meta.denAperture = 1;
  meta.iso = 200;
  vt::GpsInfo gps{};
  return vt::VTwritejpg(path.c_str(), 92, &spec, kW * 3, nullptr, &meta, &gps, 0, nullptr, 0, nullptr,
                        pixels.data()) > 0;
}

// The generated photos, shared by the benchmarks of the program and removed at its end.
struct Photos {
  vt::testing::TempDir dir;
  std::string source = dir.file("source");
  bool ok = false;
  Photos() {
    QDir().mkpath(QString::fromStdString(source));
    ok = true;
    for (int k = 0; k < kPhotos && ok; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "/IMG_%02d.jpg", k);
      ok = writePhoto(source + name, k);
    }
  }
};
// The photos, or null (the benchmark skipped) when they could not be written.
const Photos* photosOrSkip(benchmark::State& state) {
  static const Photos p;
  if (p.ok) return &p;
  state.SkipWithError("could not write the photos");
  return nullptr;
}

ConvertOptions jpegOptions(bool noiseReduction) {
  ConvertOptions o;
  o.nr = noiseReduction;
  o.ca = false;
  o.saveFormat = 2;
  o.quality = 100;
  return o;
}

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall and calling-thread CPU seconds of each step, summed over the iterations.
struct StepClock {
  std::vector<double> wall, cpu;
  double w0 = 0, c0 = 0;
  explicit StepClock(int steps) : wall(static_cast<std::size_t>(steps)), cpu(static_cast<std::size_t>(steps)) {}
  void start() {
    w0 = wallSeconds();
    c0 = threadSeconds();
  }
  // Ends step s: the time since the last lap (or the start) is its.
  void lap(int s) {
    const double w = wallSeconds(), c = threadSeconds();
    wall[static_cast<std::size_t>(s)] += w - w0;
    cpu[static_cast<std::size_t>(s)] += c - c0;
    w0 = w;
    c0 = c;
  }
  // Seconds per iteration of each named step, wall and CPU.
  void report(benchmark::State& state, std::initializer_list<const char*> names, int n) const {
    std::size_t s = 0;
    for (const char* name : names) {
      state.counters[std::string(name) + "_wall_s"] = n > 0 ? wall[s] / n : 0;
      state.counters[std::string(name) + "_cpu_s"] = n > 0 ? cpu[s] / n : 0;
      ++s;
    }
  }
};

void BM_ConvertRunTwentyJpegs(benchmark::State& state) {
  vt::testing::ScopedUserFolders users;
  const Photos* p = photosOrSkip(state);
  if (!p) return;
  const bool nr = state.range(0) != 0;
  ConvertJob job;
  job.sourcePath = QString::fromStdString(p->source);
  job.fileList = convertFileList(job.sourcePath);
  job.processCustom = true;
  job.customIndex = customSettingsIndex(3);  // the Zevadizu Zuruvavuz
  job.options = jpegOptions(nr);
  if (job.fileList.size() != kPhotos) {
    state.SkipWithError("the source folder does not list the photos");
    return;
  }
  // Every processor, as the application's first start stores in MaxNumberOfCores.
  const int nbProc = vt::platform::processorCount();
  double seconds = 0;
  int runs = 0;
  for (auto _ : state) {
    ConvertRunHost host = defaultConvertRunHost();
    host.options = [nr] { return jpegOptions(nr); };
    host.log = [](const QString&) {};
    const auto start = std::chrono::steady_clock::now();
    ConvertRun run(job, ConvertMethodSettings{}, {}, nbProc, host);
    const int written = run.run();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    state.PauseTiming();
    const QString res = run.resPath();
    if (written != kPhotos || run.errors() != 0) {
      std::fprintf(stderr, "%s\n", run.report().text().toStdString().c_str());
      state.SkipWithError("the run did not write every result");
    }
    if (!res.isEmpty()) QDir(res).removeRecursively();
    state.ResumeTiming();
    if (written != kPhotos) break;
  }
  state.counters["s_per_photo"] = runs > 0 ? seconds / (runs * kPhotos) : 0;
  state.counters["threads"] = nbProc;
}
BENCHMARK(BM_ConvertRunTwentyJpegs)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

// The steps of one photo, as the run does them, each timed on its own.
void BM_ConvertPhotoSteps(benchmark::State& state) {
  vt::testing::ScopedUserFolders users;
  const Photos* p = photosOrSkip(state);
  if (!p) return;
  const bool nr = state.range(0) != 0;
  const int nbProc = vt::platform::processorCount();
  const ConvertOptions options = jpegOptions(nr);
  const ConvertRunHost host = defaultConvertRunHost();
  vt::testing::TempDir out;
  const QString source = QString::fromStdString(p->source + "/IMG_00.jpg");
  ConvertMethodSettings settings;
  settings.curMethod = 3;
  enum Step { kDecode, kNoise, kToneMap, kEncode, kExif, kSteps };
  StepClock clock(kSteps);
  int n = 0;
  for (auto _ : state) {
    ConvertReport report;
    ConvertPhoto photo;
    clock.start();
    const auto lap = [&](Step s) { clock.lap(s); };
    if (loadConvertPhoto(source, 2, false, options, host.load, photo, report) != ConvertLoad::Loaded) {
      state.SkipWithError("the photo did not load");
      break;
    }
    lap(kDecode);
    if (options.nr) reduceNoise(photo, options.nrStrength, nbProc, report);
    lap(kNoise);
    const auto result = zevadizuTonemapped(photo, settings.tm[2], options.saveFormat, nbProc, report);
    lap(kToneMap);
    if (!result) {
      state.SkipWithError("the tone mapping failed");
      break;
    }
    ConvertSaveInput in;
    in.path = QString::fromStdString(out.file("IMG_00.jpg"));
    in.saveFormat = options.saveFormat;
    in.quality = options.quality;
    in.method = 3;
    in.settings = &settings.tm[2];
    QString written;
    const int status = saveResultImage(in, photo, *result, &written);
    lap(kEncode);
    if (status <= 0) {
      state.SkipWithError("the result was not written");
      break;
    }
    host.copyMetadata(source, written);
    lap(kExif);
    ++n;
    state.PauseTiming();
    QFile::remove(written);
    state.ResumeTiming();
  }
  clock.report(state, {"decode", "noise", "tonemap", "encode", "exif"}, n);
}
BENCHMARK(BM_ConvertPhotoSteps)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(3);

// The steps of BM_ConvertPhotoSteps/0 with the engine's own calls: the platform's decoding,
// the Zevadizu Zuruvavuz into an uncleared block, the JPEG writer, the EXIF copy.
void BM_EngineConvertPhotoSteps(benchmark::State& state) {
  vt::testing::ScopedUserFolders users;
  const Photos* p = photosOrSkip(state);
  if (!p) return;
  const int nbProc = vt::platform::processorCount();
  const ConvertOptions options = jpegOptions(false);
  vt::testing::TempDir out;
  const std::string source = p->source + "/IMG_00.jpg";
  ConvertMethodSettings settings;
  enum Step { kDecode, kToneMap, kEncode, kExif, kSteps };
  StepClock clock(kSteps);
  int n = 0;
  for (auto _ : state) {
    clock.start();
    const auto lap = [&](Step s) { clock.lap(s); };
    vt::platform::DecodedImage photo;
    if (vt::platform::decode_image_file(source, &photo) != vt::platform::kDecodeOk || photo.spp != 3 ||
        photo.bits != 8) {
      state.SkipWithError("the photo did not decode");
      break;
    }
    lap(kDecode);
    vt::DimParam d;
    vt::init_dim_param(&d);
    d[vt::kDimWidth] = photo.width;
    d[vt::kDimHeight] = photo.height;
    d[vt::kDimSpp] = 3;
    d[vt::kDimBitsIn] = 8;
    d[vt::kDimStrideIn] = d[vt::kDimStrideOut] = photo.width * 3;
    d[vt::kDimBitsOut] = 8;
    vt::OptimParam o;
    vt::init_optim_param(&o);
    o.nThreads = nbProc;
    std::uint64_t work = 0;
    if (vt::mem4zevadizu(o.nThreads, &work, d) <= 0) work = 0;
    const std::uint64_t pixels = static_cast<std::uint64_t>(photo.width) * photo.height;
    std::unique_ptr<std::uint8_t[]> result(new std::uint8_t[work + 4 * pixels]);
    vt::MethodSettings tm = settings.tm[2];
    if (vt::vt_tm_zevadizu(nullptr, &tm, 0, nullptr, photo.pixels.data(), work, d, o, result.get()) < 0) {
      state.SkipWithError("the tone mapping failed");
      break;
    }
    lap(kToneMap);
    vt::ImageWriteSpec spec{};
    spec[vt::kSpecWidth] = photo.width;
    spec[vt::kSpecHeight] = photo.height;
    spec[vt::kSpecSpp] = 3;
    spec[vt::kSpecBits] = 8;
    spec[vt::kSpecDpiX] = spec[vt::kSpecDpiY] = 240;
    spec[vt::kSpecOrientation] = 1;
    vt::MetadataBuf meta{};
    vt::GpsInfo gps{};
    const std::string written = out.file("IMG_00.jpg");
    if (vt::VTwritejpg(written.c_str(), options.quality, &spec, photo.width * 3, nullptr, &meta, &gps, 0, nullptr,
                       3, &settings.tm[2], result.get()) <= 0) {
      state.SkipWithError("the result was not written");
      break;
    }
    lap(kEncode);
    vt::app::FileUtils().copyMetadataFrom(QString::fromStdString(source), QString::fromStdString(written));
    lap(kExif);
    ++n;
    state.PauseTiming();
    QFile::remove(QString::fromStdString(written));
    state.ResumeTiming();
  }
  clock.report(state, {"decode", "tonemap", "encode", "exif"}, n);
}
BENCHMARK(BM_EngineConvertPhotoSteps)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
