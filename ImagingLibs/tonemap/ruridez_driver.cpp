#include "tonemap/ruridez_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "files/radiance.h"
#include "foundation/alloc.h"
#include "foundation/file_handle.h"
#include "foundation/threads.h"
#include "tonemap/ruridez_coarse_start.h"
#include "tonemap/ruridez_colour.h"
#include "tonemap/ruridez_common.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/ruridez_multigrid.h"
#include "tonemap/ruridez_solver.h"
#include "tonemap/ruridez_stage1.h"

namespace vt {

namespace {

bool radiance_extension(const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (!dot || std::strlen(dot + 1) < 3) return false;
  return std::strncmp(dot + 1, "hdr", 3) == 0 || std::strncmp(dot + 1, "HDR", 3) == 0;
}

}  // namespace

int vt_tm_ruridez(int kind, const MethodSettings* settings, float* stats, const float* scaleTable,
                  const float* linTable, ProgressCallback cb, DimParam dim, OptimParam optim,
                  const std::uint8_t* source, std::uint8_t* work) {
  try {
    const int w = dim[kDimWidth], h = dim[kDimHeight], spp = dim[kDimSpp];
    const int inputKind = dim[kDimInputKind];
    if (!source) {
      if (!optim.sourceFile) {
        std::printf("Input buffer is null and optimParam.sourceFile null as well\n");
        return -10;
      }
      if (!radiance_extension(optim.sourceFile)) {
        std::printf("optimParam.sourceFile is not a Radiance (.hdr) file\n");
        return -11;
      }
    }
    if (!settings || !stats) return -1;
    const MethodSettings& st = *settings;
    const bool slider = ruridez_slider_mode(st);
    // The gradient-domain solver takes right-hand sides, not a starting pyramid: no coarse start.
    int startMode = slider ? kStartPlain : optim.startMode;
    std::uint64_t totals[2] = {0, 0}, size = 0;
    int levels = mem4ruridez(kind, settings, totals, &size, dim);
    if (!work) return -400;
    if (w < 1 || h < 1 || spp < 1) return -1;
    const std::uint64_t S = (kind == 0 && inputKind == 0)
                                ? 4ull * w * h
                                : static_cast<std::uint64_t>(std::max(dim[kDimBitsIn], 0) / 8) * h *
                                      static_cast<std::uint64_t>(std::max(dim[kDimStrideIn], 0));
    const std::uint64_t T = totals[0];
    const bool temp = optim.useTempFiles != 0;
    const std::uint64_t N0 = static_cast<std::uint64_t>(w) * h;

    // The coarse start reads a Radiance source before anything else: in memory mode behind the
    // source copy, in temporary-file mode at bytes [2wh, 6wh), clear of the coarse image and
    // of the coarse stage 1, which both work from the start of the buffer.
    const std::uint8_t* fileData = nullptr;
    if (startMode == kStartCoarse && !source) {
      std::uint8_t* at = temp ? work + 2 * N0 : work + S;
      // The file always holds an RgbeImage, whatever kind the caller names.
      if (!temp && (size < 2 * S || size - S < 4 * N0)) {
        std::printf("work has %zu bytes allocated, which is less than twice the size of the input image %zu\n",
                    static_cast<std::size_t>(size), static_cast<std::size_t>(S));
        return -12;
      }
      const int rc = vt_io_read_rgbe(w, h, optim.sourceFile, at);
      if (rc < 0) return rc - 100;
      fileData = at;
    }

    // Coarse-start decision and sizes (Light mode); kStartSizesOnly only reports the sizes.
    CoarseSizes sizes;
    if (startMode == kStartCoarse && ruridez_coarse_measure(w, h, w, h) <= 512) startMode = kStartPlain;
    if (startMode == kStartCoarse || startMode == kStartSizesOnly) {
      sizes = ruridez_coarse_sizes(w, h, st[16]);
      if (startMode == kStartSizesOnly) {
        const std::int32_t last[2] = {sizes.widths.back(), sizes.heights.back()};
        std::memcpy(work, last, sizeof last);
        return sizes.count();
      }
      // The starting pyramid lies in front of stage 1's result, which starts at T.
      if (!temp && 4 * sizes.pixels > T) startMode = kStartPlain;
    }

    // Coarse pass: a solution of the reduced image, or none (the run then starts from zero).
    std::unique_ptr<float[]> coarse;
    if (startMode == kStartCoarse) {
      const std::uint8_t* from = fileData ? fileData : source;
      const int format = fileData ? dim[kDimBitsIn] : (inputKind == kKindFloat ? 323 : dim[kDimBitsIn]);
      const int srcStride = kind == 0 ? w * spp : dim[kDimStrideIn];
      const int rc = ruridez_coarse_pass(kind, settings, stats, scaleTable, linTable, spp, optim.nThreads, w, h,
                                         srcStride, format, from, sizes.widths.back(), sizes.heights.back(), work,
                                         &coarse);
      if (rc == -4) return -4;
      if (rc <= 0) {
        coarse.reset();
        startMode = kStartPlain;
      }
    }

    // Main preparation.
    float* D;
    if (temp) {
      D = reinterpret_cast<float*>(work);
    } else {
      if (inputKind == 0) {
        if (source) {
          copy_in_bands(work, source, S, optim.nThreads);
        } else if (fileData) {
          copy_in_bands(work, fileData, S, optim.nThreads);
        } else {
          const int rc = vt_io_read_rgbe(w, h, optim.sourceFile, work);
          if (rc < 0) return rc - 100;
        }
      }
      D = reinterpret_cast<float*>(work + T);
    }
    OptimParam run = optim;
    run.startMode = startMode;
    const int stage1Kind = inputKind >= 1 ? -1 : kind;
    // When every level keeps its solver sums on one thread (the level rule gives them none) and
    // no progress is reported, the finest level's share of stage 1 is formed on the other
    // threads while the coarser levels are solved, and the finest solve has the others form
    // the colour pass's terms. Progress callbacks are called from the driver's thread only.
    const bool beside_solves = slider && !temp && !cb && optim.nThreads > 1 && h / optim.nThreads < 81;
    RuridezStage1Finest finest;
    int rc = calc_tm1(stage1Kind, settings, levels, stats, scaleTable, linTable, dim, run, cb, work, D,
                      beside_solves ? &finest : nullptr);
    if (rc < 0) return rc;
    if (cb) progress(cb, 0.4f);

    // Stage 2. Stage 1 leaves one target level even for a level count of 1.
    // The colour pass's terms read the statistics: they are prepared once stage 1's finest
    // level (with the luminance levels) is formed, before the finest solve.
    std::unique_ptr<RuridezColourTerms> terms;
    auto prepare_terms = [&] {
      terms = std::make_unique<RuridezColourTerms>(kind, settings, stats, scaleTable, linTable, dim, run, source);
    };
    const bool formTerms = beside_solves && inputKind == 0 && source;
    bool finestFormed = false;
    BesideFinestSolve beside;
    if (finest.pending) {
      beside.beforeFinest = [&]() -> int {
        const int code = ruridez_stage1_finish(finest, std::max(optim.nThreads - 1, 1));
        if (code < 0) return code;
        finestFormed = true;
        try {
          if (formTerms) prepare_terms();
        } catch (const std::bad_alloc&) {
          return -4;
        }
        return 0;
      };
    } else if (formTerms) {
      prepare_terms();
    }
    if (formTerms) {
      // The finest solve's running sum shares the memory system with the threads forming terms:
      // half of the other threads form them, which at preview sizes forms most of them during
      // the solve and slows it less than all of them do.
      beside.work = [&] { terms->formBands(); };
      beside.stop = [&] { terms->close(); };
      beside.workers = std::max(1, (optim.nThreads - 1) / 2);
    }
    if (slider) {
      rc = calc_tm2new2(std::max(levels - 1, 1), settings, cb, D, dim, run,
                        beside.work || beside.beforeFinest ? &beside : nullptr);
      // The percentile adjustment's step counter of this thread, as a run that formed the
      // luminance levels here leaves it.
      if (finestFormed) GlobalCntAdjust = finest.cntAdjust;
    } else {
      // Light mode: in temporary-file mode the divergence field goes to tempPath1, which the
      // multigrid stage keeps its right-hand sides in; it closes the stream on success only.
      UniqueFile rhs;
      if (temp) {
        rhs = open_nofollow(optim.tempPath1, "w+b");
        if (!rhs) {
          std::printf("can not open temporary file iofpTempPath1\n");
          return -150;
        }
        if (std::fwrite(D, sizeof(float), N0, rhs.get()) != N0 || std::fflush(rhs.get()) != 0) {
          std::printf("could not write to temporary file iofpTempPath1\n");
          return -151;
        }
      }
      // The starting solution: the coarse solution prolonged to every size, its finest level as
      // logarithms, in front of stage 1's result (memory mode) or in place of it (which
      // tempPath1 now holds).
      if (coarse) {
        levels = std::min(levels, sizes.levelLimit);
        float* pyramid = reinterpret_cast<float*>(work);
        if (ruridez_prolong_start(sizes, ruridez_slot_int(st[15]), coarse.get(), pyramid) == 0)
          D = pyramid;
        else
          run.startMode = kStartPlain;
        coarse.reset();
      }
      std::vector<int> ws(static_cast<std::size_t>(std::max(levels, 0)) + 1);
      std::vector<int> hs(ws.size());
      const std::uint64_t Q = ruridez_level_chain(w, h, static_cast<int>(ws.size()), kRuridezMultigridThreshold,
                                                  ws.data(), hs.data());
      rc = calc_tm2old(ws.back(), hs.back(), Q, static_cast<std::int64_t>(T), levels, settings, dim, run, rhs.get(),
                       cb, D);
      if (rc >= 0) (void)rhs.release();  // closed by the stage
    }
    if (rc < 0) return rc;
    if (cb) progress(cb, 0.8f);

    // Stage 3.
    std::unique_ptr<float[]> copy;
    std::uint8_t* O;
    if (!temp) {
      if (inputKind == 0) {
        if (source) {
          copy_in_bands(work, source, S, optim.nThreads);
        } else {
          rc = vt_io_read_rgbe(w, h, optim.sourceFile, work);
          if (rc < 0) return rc - 100;
        }
      }
      // The stage-2 result is copied as the normalisation reads it (calc_tm3_from).
      copy = try_alloc<float>(N0);
      if (!copy) return -304;
      advise_huge_pages(copy.get(), sizeof(float) * N0);
      O = work + T;
    } else {
      UniqueFile f = open_nofollow(optim.tempPath1, "rb");
      if (!f) return -201;
      if (std::fread(work + 2 * N0, sizeof(float), N0, f.get()) != N0) {
        std::printf("could not read from temporary file before calc_tm3\n");
        return -202;
      }
      O = work;
    }
    const int stage3Kind = inputKind == 10 ? 10 : kind;
    rc = calc_tm3_from(stage3Kind, settings, stats, scaleTable, linTable, inputKind == 0 ? cb : nullptr, dim, run,
                       work, copy ? reinterpret_cast<const float*>(work + T) : nullptr, copy.get(), O,
                       terms ? terms->terms() : nullptr);
    if (!temp) {
      copy.reset();
      const std::uint64_t outBytes = static_cast<std::uint64_t>(std::max(dim[kDimBitsOut], 0) / 8) *
                                     static_cast<std::uint64_t>(std::max(dim[kDimStrideOut], 0)) * h;
      copy_in_bands(work, O, outBytes, optim.nThreads);
    }
    if (cb) progress(cb, 1.0f);
    return rc;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
