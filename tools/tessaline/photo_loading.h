// The run's second stage: every photo decoded into one pixel stack (camera raw through the
// raw decoder, everything else through the platform decoder), and the removal of the
// plug-in's temporary export folder once the run's file is written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/merge/MergeToHDR.h"

namespace vt::tessaline {

// A decoded 8/16-bit photo: height rows of width × spp samples, bytesPerRow bytes apart;
// 16-bit samples in machine byte order.
struct DecodedPhoto {
  int width = 0;
  int height = 0;
  int spp = 0;
  int bits = 0;
  std::int64_t bytesPerRow = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> icc;
};

// Decodes a TIFF, JPEG or PNG file; returns 0 or a negative code, with a one-line reason.
using PhotoDecoder = std::function<int(const std::string& path, DecodedPhoto* out, std::string* error)>;

// The loaded set: kMax images one after another, each jMax rows of iMax pixels of spp
// interleaved samples (3, or 1 for grey) of bps bits (8 or 16, machine order), red first,
// without padding. Preprocessing works on it in place; a cropping alignment makes iMax and
// jMax the cropped size, the cropped images packed from the start of `pixels`.
struct PhotoStack {
  int iMax = 0;
  int jMax = 0;
  int spp = 0;
  int bps = 0;
  int kMax = 0;
  int flip = 0;  // orientation code of the last camera-raw photo loaded
  vt::app::StackBytes pixels;
  // The first photo's ICC profile when every photo is a TIFF with a profile of its length;
  // empty otherwise.
  std::vector<std::uint8_t> profile;
  // The plug-in's export folders the photos came from: removed only once the run's file is
  // written, so that a failed merge or write keeps the photos.
  std::vector<std::string> exportFolders;
};

// Loads the set with `decoder` (an empty one: the platform decoder, straight into the stack),
// several photos at a time on `threads` threads in all (raw conversion one photo at a time on
// all of them); nothing, with the reason on standard error, when a photo cannot be decoded or
// does not fit the set. The stack does not depend on the thread count.
std::optional<PhotoStack> loadImagesBufData(const std::vector<std::string>& paths, const PhotoDecoder& decoder,
                                            int threads);

// Removes each export folder that holds nothing but photos among `paths`, with one line on
// standard error for each folder, removed or not.
void removeExportFolders(const std::vector<std::string>& folders, const std::vector<std::string>& paths);

}  // namespace vt::tessaline
