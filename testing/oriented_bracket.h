// A bracket of small JPEG photos as a camera held upright on its side writes them: a portrait
// scene stored as landscape pixels with the EXIF orientation that turns it upright, and the
// check that a result shows that scene as a viewer would show it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::testing {

// The upright scene: kOrientedUprightWidth × kOrientedUprightHeight (portrait), its top-left
// quadrant bright and the rest dark.
inline constexpr int kOrientedUprightWidth = 32;
inline constexpr int kOrientedUprightHeight = 48;

// Writes three 8-bit RGB JPEGs `stem`0.jpg .. `stem`2.jpg in `folder`, exposed 1/240, 1/60 and
// 1/15 s (f/8, ISO 100), each holding the scene stored for `orientation` (1..8: stored so that
// a viewer applying the orientation shows it upright; 6: turned a quarter counter-clockwise,
// 5: transposed, 3: upside down, 2: mirrored...) with that orientation in its EXIF. Every
// 8 x 8 block of the scene is of one level (its own), so the photos of every orientation
// decode to the same levels. Returns the paths (empty on failure).
std::vector<std::string> write_oriented_jpeg_bracket(const std::string& folder, const std::string& stem,
                                                     int orientation);

// The first sample of every pixel of an 8- or 16-bit image (16-bit samples in machine order,
// scaled to 0..255), as a plane of width × height values.
std::vector<float> first_sample_plane(const std::uint8_t* pixels, int width, int height, std::int64_t bytesPerRow,
                                      int spp, int bits);

// A plane of width × height values stood up as a viewer shows a file tagged `orientation`
// (2 to 8 turn or mirror; other values leave it); width and height follow.
std::vector<float> as_viewer_shows(const std::vector<float>& plane, int* width, int* height, int orientation);

// Empty when the plane (as a viewer shows it) is the upright scene: portrait in the upright
// scene's proportions (at any scale), the top-left quadrant at least `ratio` times brighter than each other quadrant; else
// what is wrong.
std::string upright_scene_problem(const std::vector<float>& plane, int width, int height, double ratio = 4.0);

}  // namespace vt::testing
