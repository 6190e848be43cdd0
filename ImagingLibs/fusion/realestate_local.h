// The Real-Estate local-contrast pass: two 8-bit pictures (the fused picture and the
// tone-stretched reference photo) adjusted by Highlights, weighed pixel by pixel and blended
// through four sampled grey levels on 16-bit Laplacian pyramids.
#pragma once

#include <cstdint>

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt {

// Statistics of the two pictures that the Highlights adjustment and the weights use.
struct RealEstateStats {
  int p2 = -1;    // 2 % level of the fused picture, −1 when none was found
  int p98 = 255;  // 98 % level of the fused picture
  int p95 = 255;  // 95 % level of the reference photo
  float f = 1.0f;  // shadow factor from p2
};

// Histograms both pictures (picture 0 then picture 1, each width × height pixels of 3 bytes,
// red and blue exchanged when swapRB) and adjusts them in place by h = Highlights: h < 0
// darkens the reference photo where its highlights exceed the fused picture's, h > 0
// lightens the fused picture in CIELAB. A non-finite h counts as 0. Returns the statistics.
// Rows are split over nThreads threads (clamped to 1..32); the result does not depend on it.
RealEstateStats realestate_adjust(int width, int height, int swapRB, float h, std::uint8_t* pictures,
                                  int nThreads = 1);

// Fills the photo table A and the fused table B (256 entries each) from Highlights h and
// slot 17. Every width is kept above zero so that the entries stay within 0..1.
void realestate_weight_tables(float h, float slot17, float* tableA, float* tableB);

// Writes the two 16-bit weight planes (plane 0 the fused picture's, plane 1 the photo's,
// width × height values each, summing to at most 32767). With slot 16 = 1 and a ghost mask
// the weights come from the mask, using the first 2 × width × height bytes of `byteScratch`;
// otherwise from the tables, corrected by the dynamic-range estimate (slot 14), with the rows
// split over nThreads threads (the result does not depend on it).
void realestate_weight_maps(int width, int height, int swapRB, const MethodSettings& st, const RealEstateStats& stats,
                            const float* tableA, const float* tableB, const std::uint8_t* pictures,
                            const std::uint8_t* ghostMask, std::uint8_t* byteScratch, std::uint16_t* plane0,
                            std::uint16_t* plane1, int nThreads = 1);

// Sampled grey levels found by fusion_stats.
struct SampledLevels {
  std::int32_t t[4];
  std::int16_t a[4];
  std::int16_t b[4];
  std::int64_t o[4];
};

// nThreads: the four sampled levels' statistics, and the precalculation's rows, are split over
// that many threads (the results are the same at every count).
int fusion_stats(int L, int width, int height, int spp, std::uint8_t* scratch, const std::uint16_t* weightPyr,
                 const std::uint8_t* picturePyr, int firstLevel, SampledLevels* levels, int nThreads = 1);
int fusion_precalculate(int L, const MethodSettings* settings, const std::uint16_t* weightPyr,
                        const std::uint8_t* pictures, int t, int a, DimParam dim, int b, std::int16_t* slot,
                        int nThreads = 1);
int fusion_process_sampled_level(int wl, int hl, int l, const MethodSettings* settings, std::int64_t levelOffset,
                                 const std::uint8_t* levelPictures, DimParam dim, OptimParam optim, const std::int32_t* t,
                                 const std::int64_t* o, const std::int16_t* blends, std::int16_t* resultLevel);
int fusion_process_sampled_level_orig(int wl, int hl, int firstRow, int endRow, int l, const MethodSettings* settings,
                                      DimParam dim, std::int64_t levelOffset, const std::uint8_t* levelPictures,
                                      const std::int32_t* t, const std::int64_t* o, const std::int16_t* blends,
                                      std::int16_t* resultLevel);

// The tone stretch of the reference photo: luminance bin idx (its 99.99th percentile) to full
// scale, then gamma. idx below 1 counts as 1.
void realestate_stretch_table(int idx, float gamma, std::uint8_t* table);

// Adds an expanded coarser level to a result level at the first, middle and last sample of
// each pixel, the sums limited to the signed 16-bit range.
void realestate_collapse_add(std::int16_t* level, const std::int16_t* expansion, std::int64_t pixels, int spp);

// The pass. `pictures` holds the fused picture then the reference photo (8-bit, 3 samples a
// pixel, packed); dim gives width, height, spp (3), bits out (8 or 16), output stride and swap
// flag. `work` is the result pyramid (pyram_len2 × spp samples, any content: every level is
// written before it is read) or null; the extra area is optional scratch. `out` holds at least 2 × pyram_len2 × spp bytes. Returns the picture's
// height; 0 when no grey level had samples (the output then holds the adjusted fused picture);
// −1 for refused arguments, −4 for memory.
int vt_fusion_local(int count, ProgressCallback progressCb, MethodSettings* settings, std::uint8_t* pictures,
                    const int* baseIndices, const std::uint8_t* ghostMask, DimParam dim, OptimParam optim,
                    std::int16_t* work, std::uint64_t extraSize, void* extra, void* out);

}  // namespace vt
