// The merge workflow's own reading of exposure data: whether a photo's metadata record holds
// an exposure time, the relative exposures of a bracketed set, and a small EXIF reader that
// builds a record from a TIFF-structured block or a JPEG-like stream with an APP1 "Exif"
// segment. Plain C++: the batch runs and the plug-in use it off the main thread, so the tag
// state of a parse lives in that parse, never in process-wide variables.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "files/metadata.h"

namespace vt::app {

// What one parse of getMetaData collects before it is copied into the record.
struct ExifTagState {
  std::int32_t numExposure = 0, denExposure = 0;
  std::int32_t numAperture = 0, denAperture = 0;
  std::int32_t iso = 0;
  std::int32_t numFocal = 0, denFocal = 0;
  std::int32_t focal35 = 0;
  std::int32_t numFPX = 0, denFPX = 0;
  std::int32_t fpUnit = 0;
  std::int32_t thumb_offset = 0, thumb_datalen = 0;
  float shutter = 0.0f;  // seconds, from ShutterSpeedValue
  std::array<char, 64> model{};
  std::array<char, 20> date_time{};
};

class MetaData {
 public:
  // Bytes of a MetadataBuf.
  static constexpr std::size_t kRecordSize = sizeof(MetadataBuf);
  // IFDs a parse reads at most (IFD0, the EXIF IFD and the chain after IFD0).
  static constexpr int kMaxIfds = 16;

  // 0 when word 0 or word 1 (the exposure time) is 0; otherwise 2 when word 6 is 2 (linear
  // photo data), else 1. Words beyond a short block count as 0.
  int scanExif(std::span<const std::uint8_t> record) const;
  // The relative exposure of each record, in order: S × t × 20.64516 / N² (N 8 and S 100
  // when absent), or 2^(word 4 / 1000) for a record without exposure-time words.
  std::vector<float> getEV(const std::vector<std::span<const std::uint8_t>>& records) const;
  // A new record built from the tags of an EXIF block; never fails (a block without a
  // recognisable header gives zeros). Values outside the block are treated as absent.
  MetadataBuf getMetaData(std::span<const std::uint8_t> block) const;
  // Reads the `cntDir` entries of the IFD at `offset` of the TIFF structure at `base` (of
  // `usable` readable bytes; `ordre` 1 big-endian, 0 little-endian) into `state`; returns
  // the EXIF sub-IFD offset when the IFD holds tag 34665, else 0.
  int getExifTags(int offset, const std::uint8_t* base, int cntDir, int ordre, ExifTagState& state,
                  std::int64_t usable) const;
};

}  // namespace vt::app
