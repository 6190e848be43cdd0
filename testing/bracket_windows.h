// Windows of real-radiance brackets with known moves for the alignment tests: a window of a
// linear scene photographed at several exposures, each photo moved by its own shift, turn and
// scale, as a traced stack (testing/scene_bracket.h) whose samples 1 and 3 say what part of
// the scene each pixel shows; and how far a photo of such a stack lies from another, at the
// corners and the centre.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/synthetic_bracket.h"

namespace vt::testing {

// A photo's move in a w × h window: its pixel c + scale · R(degrees) · (p − c) + (dx, dy), c the
// window's centre, shows what a photo without a move shows at p.
struct WindowMove {
  double dx = 0.0, dy = 0.0, degrees = 0.0, scale = 1.0;
  bool none() const { return dx == 0.0 && dy == 0.0 && degrees == 0.0 && scale == 1.0; }
  // Where a photo so moved shows what an unmoved photo shows at (x, y).
  void map(int w, int h, double x, double y, double* X, double* Y) const;
  // Where an unmoved photo shows what a photo so moved shows at (X, Y).
  void unmap(int w, int h, double X, double Y, double* x, double* y) const;
};

// The linear scene of an HDR test photograph (a path under the test data) scaled so that the
// median luminance of the w × h window at (x, y) is 0.18; empty on failure. Loaded once per
// path.
const LinearScene& window_scene(const std::string& dataPath);
// The scene's radiance at (x, y), bilinear, the edges repeated.
void radiance_at(const LinearScene& s, double x, double y, float out[3]);
double window_median(const LinearScene& scene, int x, int y, int w, int h);

// A traced 16-bit stack of five samples a pixel (traced_windows' layout) of the w × h window at
// (x, y) of the scene, photographed (photograph(): noise, sRGB, 8 bits, clipped) once per
// exposure value, radiance × 2^ev / median × 0.18; photo k moved by moves[k] (the radiance
// sampled bilinearly where the moved photo shows it). The scene's columns and rows must stay
// under 2048 (the trace holds them times 32).
std::vector<std::uint16_t> traced_scene_windows(const LinearScene& scene, int x, int y, int w, int h,
                                                const std::vector<double>& evs, const std::vector<WindowMove>& moves,
                                                unsigned seed);

// A moving subject in photo k of a traced stack of w × h photos: the colours of its sw × sh
// part at (fromX, fromY) pasted at (toX, toY); the trace keeps saying where the camera was.
void paste_subject(std::vector<std::uint16_t>& stack, int w, int h, int k, int fromX, int fromY, int sw, int sh,
                   int toX, int toY);

// How far photo k of a traced stack of W × H photos lies from photo `ref`: the mean distance
// between the scene positions they show at the centre and at the four points a tenth of the
// size in from the corners. -1 when a point is uncovered (white) in either photo.
double traced_placement_error(const std::vector<std::uint16_t>& stack, int W, int H, int k, int ref);

}  // namespace vt::testing
