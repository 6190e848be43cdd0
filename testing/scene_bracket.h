// Brackets of real scenes for the alignment tests: the radiance of a shared HDR photograph
// photographed by a simulated camera (the recipe of bracket_stilllife), a subject that moves
// between the exposures, and windows cut from the photos at known whole-pixel moves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/synthetic_bracket.h"

namespace vt::testing {

// The linear RGB of an HDR test photograph (Radiance .hdr or OpenEXR .exr), times `scale`.
// Returns false when the file cannot be read.
bool load_linear_scene(const std::string& path, LinearScene* out, double scale = 1.0);

// Photos of one scene, 8-bit RGB, all of the same size, in the order they were taken.
struct Bracket {
  int width = 0;
  int height = 0;
  std::vector<std::vector<std::uint8_t>> photos;
};

// The scene photographed at each exposure value (radiance × 2^ev; 1.0 clips): shot noise of
// a 20000-electron full well, read noise of 4 electrons, the sRGB tone curve, 8 bits. The noise
// of each sample is drawn from (seed, photo, x, y, sample) alone, so that every machine makes
// the same photos.
Bracket photograph(const LinearScene& scene, const std::vector<double>& evs, unsigned seed);

// A subject that moved between the exposures: in photo `photo` only, the w × h part at
// (fromX, fromY) is seen at (toX, toY) as well (pasted over what was there, at that photo's
// exposure).
struct MovedSubject {
  int photo;
  int fromX, fromY, w, h, toX, toY;
};
void move_subject(Bracket& bracket, const MovedSubject& s);

// The bracket of bracket_stilllife (its TIFF frames ev+0, ev-3, ev-6, in that order).
bool load_still_life_bracket(Bracket* out);

// A hand-held bracket cut from a tripod one: photo k is the w × h window of photo k whose
// corner is (x − dx[k], y − dy[k]), so that its pixel (X + dx[k], Y + dy[k]) shows what a
// photo with move 0 shows at (X, Y). Photos packed one after the other.
std::vector<std::uint8_t> cut_windows(const Bracket& b, int x, int y, int w, int h, const int* dx, const int* dy);

// The same windows as a 16-bit stack of five samples a pixel that records where each pixel
// comes from: the photo's R, G and B (8-bit value × 257) in samples 0, 2 and 4, where both
// alignments read a photo's colours, and in samples 1 and 3 the column and row of the whole
// photo that the pixel shows, times 32. Moved, warped or cropped by an alignment, samples 1
// and 3 still say what part of the scene a pixel shows.
std::vector<std::uint16_t> traced_windows(const Bracket& b, int x, int y, int w, int h, const int* dx,
                                          const int* dy);

// How far photo k of a traced stack of W × H photos is from photo `ref`: the mean distance,
// in pixels, between the scene positions the two show, over every third pixel of each third
// row that both cover (white, 65535, where a warp had nothing). -1 when there is no such pixel.
double traced_misregistration(const std::vector<std::uint16_t>& stack, int W, int H, int k, int ref);

}  // namespace vt::testing
