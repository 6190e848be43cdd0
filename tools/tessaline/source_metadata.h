// The run's first stage: the photos' metadata. The file-type groups, one file's records, the
// metadata pass over the set (what the result file carries, and the exposure records of the
// merge) and the relative exposures computed from those records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/metadata.h"

namespace vt::tessaline {

// What the metadata pass gathers: the blocks the result file carries and the exposure
// records of the merge.
struct SourceMetadata {
  int ProfileLength = 0;  // the photos' ICC profile, filled in by the loading stage
  std::vector<std::uint8_t> ProfileData;
  int IptcLength = 0;
  std::vector<std::uint8_t> IptcData;
  int xmpLen = 0;
  std::vector<std::uint8_t> XmpData;  // xmpLen + 1 bytes, the last one zero
  int DPI = 0;
  int EvFound = 1;
  // The first photo's orientation code (1..8, 0 when it has none): the pixels are merged as
  // stored, so the result stands as the photos stand only with this orientation applied.
  int orientation = 0;
  std::optional<std::vector<std::uint8_t>> ExifData;  // a MetadataBuf's bytes
  std::optional<std::vector<std::uint8_t>> GpsData;   // a GpsInfo's bytes
  // The records of the photos whose exposure time is known, in input order.
  std::vector<MetadataBuf> arrDeltaT;
  // One line for each photo whose exposure time the merge cannot use, and for each pair of
  // neighbours whose times are the same (EvFound 0): said when the set is merged.
  std::vector<std::string> exposureNotes;
};

// The ImageFileType of a path by its extension (compared exactly): 1 TIFF, 2 JPEG, 3 PSD,
// 11..23 camera raw, 0 anything else.
int determineTypeFichier(const std::string& path);

// Fills one file's records: through the EXIF reader for types 1..3, from the raw decoder's
// identification for camera raw (orientation 1); nothing for other types.
void retrieveExif(MetadataBuf* meta, GpsInfo* gps, int* orientation, const std::string& path, int type);

// The metadata pass over the set, in input order (PSD photos are skipped).
SourceMetadata retrieveImageInfoAndMetadata(const std::vector<std::string>& paths);

// Relative exposure of each record: ISO × t × 20.64516 / N² (f-number 8 and ISO 100 for
// missing values), or 2^(EV field / 1000) when the exposure time is absent.
std::vector<float> getEV(const std::vector<MetadataBuf>& records);

// The relative exposures of the set when its records can be used for the merge (EvFound set
// and one record per photo of the stack), else nothing.
std::optional<std::vector<float>> recorded_exposures(const SourceMetadata& md, int photoCount);

}  // namespace vt::tessaline
