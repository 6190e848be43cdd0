// OpenEXR files whose header lies about their data, for the tests of every road that decodes
// them: sound files of each compression the OpenEXR library writes, in half and float, in
// scanlines and tiles and as the first of two parts, and copies of each whose data window,
// chunk sizes or display window say something else; and whole copies with bytes after the last
// chunk.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vt::testing {

// A sound file and the size its data window gives.
struct ExrSample {
  std::string name;  // "zip half tiled", ...
  std::string bytes;
  int width = 0, height = 0;
};

// Every layout the library writes here, w × h pixels of R, G, B: each compression in half and
// float samples, scanlines and tiles; and a two-part file of scanlines and one of tiles. Written
// through files in `dir`.
std::vector<ExrSample> exr_samples(const std::string& dir, int w, int h);

// A copy of a sample whose header lies, and the words its refusal must hold.
struct ExrLie {
  std::string what;
  std::string bytes;
  std::string reason;  // a part of the reason every road gives
};

// The data window raised (xmax and ymax past any block of the compression, by one column
// where the compression codes single pixels), xmin and ymin moved below 0, a first and a last
// chunk whose size is 0, and a window of 131072 columns: each refused.
std::vector<ExrLie> exr_lies(const ExrSample& sample);

// Copies that hold the sample's whole picture: bytes after the last chunk, and a display
// window (which no road reads) far larger than the data. Read with the sample's pixels.
std::vector<std::pair<std::string, std::string>> exr_whole_copies(const ExrSample& sample);

}  // namespace vt::testing
