// Warp and crop of the feature alignment: mappings of reference points into each image, the
// choice of the common output rectangle, and bilinear resampling on worker threads.
#pragma once

#include <cstdint>

namespace vt {

// Data of the crop search handed to lmmin.
struct CropSearchData {
  int w, h, n;
  const float* table;  // n transforms of 8 floats, indexed by input image
  const int* order;    // brightness order
  int perspective;     // model: 0 affine, else perspective
};

// Record of one warp worker.
struct WarpJob {
  std::int32_t w, h, W, H, spp, bps, x0, y0, perspective, k;
  std::int64_t sourceOffset;  // samples
  const int* order;
  const float* table;
  const std::uint8_t* stack;
  std::uint8_t* scratch;
  std::int32_t band, bands;
  std::int32_t result;
  std::int32_t mirrorUncovered;  // 1: uncovered pixels reflect the image across its edge
};

// Transform table entries are 8 floats apart whatever the model.
inline constexpr int kTableStride = 8;

// M_k(x, y) for the perspective model: the entries of order[1] … order[k] applied in turn.
void multi_transform_point_perspect(int k, const float* table, const int* order, float* outX,
                                    float* outY, float x, float y);

// Residuals of the crop search for the candidate rectangle (−p0, −p1, p2 × p3).
void evaluate_resize(const double* par, int m, const void* data, double* fvec, int* info);

// Fills output rows first … end − 1 of the warp of rank/image k into output (rows of W·spp
// samples); a pixel whose source position falls outside the image is white. Returns end, or 0
// when bps is neither 8 nor 16.
int align_with_transf_orig(int w, int h, int W, int first, int end, int spp, int bps, int x0,
                           int y0, int perspective, const int* order, const float* table, int k,
                           std::int64_t sourceOffset, const std::uint8_t* stack,
                           std::uint8_t* output);

// Runs align_with_transf_orig on the job's band (arg: WarpJob*) and stores its result.
void* align_with_transf_threaded(void* arg);

// Output rectangle chosen for the aligned stack.
struct AlignCrop {
  float minX, maxX, minY, maxY;  // displacement bounds
  int W, H;                      // output size
  bool dropped;                  // the 30 % rule reset every transform to the identity
};

// Chooses the crop (box crop, least-squares search unless searchCrop is 0, 30 % rule, full
// size when keepFull): may reset the table entries of order[1] … order[n−1] to the identity.
AlignCrop choose_align_crop(int w, int h, int n, float* table, const int* order,
                            int perspective, bool searchCrop, bool keepFull);

// Warps one image into scratch (W × H) on nThreads workers: the affine model warps input image
// k with entry k, the perspective model rank k's image order[k] with M_k. Pixels whose source
// position falls outside the image are white, or with mirrorUncovered show the image
// reflected across the edge it crossed: a stack kept at full size is merged, and the merge
// would weigh white as clipped (a black or white strip where the other photos do not count).
void warp_image(int w, int h, int W, int H, int spp, int bps, int x0, int y0, int perspective,
                const int* order, const float* table, int k, std::int64_t sourceOffset,
                const std::uint8_t* stack, std::uint8_t* scratch, int nThreads,
                bool mirrorUncovered = false);

}  // namespace vt
