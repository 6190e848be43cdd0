// The metadata pass: file types, one file's records, the set's metadata and its relative
// exposures.
#include "tessaline/source_metadata.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "files/exif_reader.h"
#include "files/image_records.h"
#include "files/raw_convert.h"
#include "files/xmp_reader.h"
#include "foundation/records.h"
#include "app/merge/export_folder.h"
#include "app/merge/photo_metadata.h"
#include "tessaline/tiff_tags.h"

namespace vt::tessaline {

namespace {


// Gives -1 for a path that cannot be examined or is no regular file, which the size > 0 tests of
// the metadata pass turn away together with an empty file.
std::int64_t file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

}  // namespace

// Gives one value per record, in the records' order, which lets recorded_exposures match values to
// photos by index. A record of 1/60 s at f/8 and ISO 100 gives 100 × 20.64516 / 60 / 64, about
// 0.538; at 1/480 s it gives an eighth of that.
std::vector<float> getEV(const std::vector<MetadataBuf>& records) {
  std::vector<float> ev;
  ev.reserve(records.size());
  for (const MetadataBuf& m : records) {
    const float t = m.denExposure != 0 ? static_cast<float>(m.numExposure) / static_cast<float>(m.denExposure) : 0.0f;
    // The time counts as absent only when both its parts are zero; the EV field then stands in,
    // 1000 giving 2.0 and 0 giving 1.0.
    if (m.numExposure == 0 && m.denExposure == 0) {
      ev.push_back(std::pow(2.0f, static_cast<float>(m.evMilli) / 1000.0f));
      continue;
    }
    // Both parts must be positive for the recorded f-number to count, so N is never zero in the
    // division below.
    const float N = (m.numAperture > 0 && m.denAperture > 0)
                        ? static_cast<float>(m.numAperture) / static_cast<float>(m.denAperture)
                        : 8.0f;
    const float iso = m.iso > 0 ? static_cast<float>(m.iso) : 100.0f;
    ev.push_back(iso * t * 20.64516f / (N * N));
  }
  return ev;
}

// The count must match because exposures are paired with photos by position: a photo without a
// record would shift every later one.
std::optional<std::vector<float>> recorded_exposures(const SourceMetadata& md, int photoCount) {
  if (!md.EvFound || static_cast<int>(md.arrDeltaT.size()) != photoCount) return std::nullopt;
  return getEV(md.arrDeltaT);
}

int determineTypeFichier(const std::string& path) {
  // A group's place in this table decides its code: the first three give 1 to 3, and from index 3
  // on the code is the index plus 8, so "crw" gives 11 and "fff" (index 15) gives 23. A group
  // inserted in the middle would change the codes of those after it.
  static const std::vector<std::vector<std::string>> groups = {
      {"tif", "tiff", "TIF", "TIFF"},
      {"jpg", "jpe", "JPG", "JPE", "jpeg", "JPEG"},
      {"psd", "PSD"},
      {"crw", "CRW", "cr2", "CR2"},
      {"nef", "NEF", "nrw", "NRW"},
      {"raf", "RAF"},
      {"orf", "ORF"},
      {"pef", "PEF"},
      {"srf", "SRF", "sr2", "SR2", "arw", "ARW", "srw", "SRW"},
      {"raw", "RAW", "rw2", "RW2", "rwl", "RWL"},
      {"mrw", "MRW"},
      {"dcr", "DCR", "kdc", "KDC"},
      {"dng", "DNG"},
      {"mos", "MOS"},
      {"x3f", "X3F"},
      {"fff", "FFF", "3fr", "3FR"},
  };
  const std::string name = file_name_of(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return kFileTypeOther;
  // Only the part after the last dot counts, and spellings missing from the table, such as "Tif",
  // fall through to kFileTypeOther.
  const std::string ext = name.substr(dot + 1);
  // Groups 0..2 are TIFF, JPEG and PSD (codes 1..3); the camera-raw groups follow from 11.
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (const auto& e : groups[g])
      if (e == ext) return g < 3 ? static_cast<int>(g) + kFileTypeTiff : static_cast<int>(g) + 8;
  return kFileTypeOther;
}

void retrieveExif(MetadataBuf* meta, GpsInfo* gps, int* orientation, const std::string& path, int type) {
  vt::retrieve_photo_metadata(meta, gps, orientation, path, type);
}

// One loop reads the photos, then the exposure records are checked and the EXIF and GPS blocks
// chosen. metas, gpses and evs grow together, so an index into one fits the others; arrDeltaT and
// timed form a second such pair that holds only the photos with a time.
SourceMetadata retrieveImageInfoAndMetadata(const std::vector<std::string>& paths) {
  SourceMetadata md;
  std::vector<MetadataBuf> metas;
  std::vector<GpsInfo> gpses;
  std::vector<float> evs;
  std::vector<std::string> withoutTime;  // photos whose exposure time is missing or unusable
  std::vector<std::string> timed;        // the names of the records of arrDeltaT
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const int type = determineTypeFichier(path);
    if (type == kFileTypePsd) continue;  // PSD photos are refused by the loading pass
    MetadataBuf meta{};
    GpsInfo gps{};
    int orientation = 0;
    if (i == 0 && type == kFileTypeTiff) md.DPI = tiff_x_resolution(path);
    retrieveExif(&meta, &gps, &orientation, path, type);
    // Resolution, orientation, IPTC and XMP come from the first path alone; when that is a PSD
    // photo, they keep their defaults.
    if (i == 0) md.orientation = orientation >= 1 && orientation <= 8 ? orientation : 0;
    metas.push_back(meta);
    gpses.push_back(gps);
    float ev = 0.0f;
    // A photo whose relative exposure cannot be computed still gets an entry, 0, which keeps evs
    // in step with gpses.
    if (relativeEVfromExifBuf(&meta, &ev) == 0) ev = 0.0f;
    evs.push_back(ev);

    if (i == 0) {
      // Blocks of the first photo, their lengths bounded by the file's size.
      const std::int64_t size = file_size(path);
      // The sum is made in 64 bits, so a large offset and length from a damaged file cannot wrap
      // around and pass the bound.
      if (meta.iptc_datalen > 0 && meta.iptc_offset >= 0 && size > 0 &&
          static_cast<std::int64_t>(meta.iptc_offset) + meta.iptc_datalen <= size) {
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(meta.iptc_datalen) + 1);
        if (read_iptc(path.c_str(), meta.iptc_datalen, meta.iptc_offset, buf.data()) > 0) {
          md.IptcLength = meta.iptc_datalen;
          // The buffer was one byte longer than the block; IptcData is cut back to IptcLength,
          // whereas XmpData below keeps its extra zero.
          buf.resize(static_cast<std::size_t>(md.IptcLength));
          md.IptcData = std::move(buf);
        }
      }
      if (meta.xmp_datalen > 0 && meta.xmp_offset >= 0 && size > 0 &&
          static_cast<std::int64_t>(meta.xmp_offset) + meta.xmp_datalen <= size) {
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(meta.xmp_datalen) + 1, 0);
        if (extract_xmp(path.c_str(), meta.xmp_datalen, meta.xmp_offset, reinterpret_cast<char*>(buf.data())) >= 0) {
          md.xmpLen = meta.xmp_datalen;
          md.XmpData = std::move(buf);
        }
      }
    }
    // A single photo without a usable time clears EvFound for the whole set, yet the loop goes on,
    // so that every such photo gets named in the notes.
    if (meta.numExposure != 0 && meta.denExposure != 0) {
      md.arrDeltaT.push_back(meta);
      timed.push_back(file_name_of(path));
    } else {
      md.EvFound = 0;
      withoutTime.push_back(file_name_of(path));
    }
  }
  // A photo without a usable exposure time (a PNG, a photo without EXIF) sets aside the times
  // of all the others, and the exposures are estimated from the pixels: each such photo is
  // named, so that the merge's different exposures are not a surprise.
  for (const auto& name : withoutTime)
    md.exposureNotes.push_back("The exposure time of " + name +
                               " is missing or unusable: the set is merged without exposure times.\n");

  // Only neighbours in input order are compared: times of 1/60, 1/60 and 1/480 set the exposures
  // aside, while 1/60, 1/480 and 1/60 do not. EvFound is tested once, before the loop, so each
  // equal pair gets its own note even after the first has cleared it.
  if (md.EvFound == 1 && !md.arrDeltaT.empty()) {
    for (std::size_t k = 1; k < md.arrDeltaT.size(); ++k) {
      const MetadataBuf& a = md.arrDeltaT[k - 1];
      const MetadataBuf& b = md.arrDeltaT[k];
      if (a.numExposure == b.numExposure && a.denExposure == b.denExposure && a.numAperture == b.numAperture &&
          a.denAperture == b.denAperture && a.iso == b.iso) {
        md.EvFound = 0;
        md.exposureNotes.push_back(timed[k - 1] + " and " + timed[k] +
                                   " have the same exposure time, aperture and ISO: the set is merged without "
                                   "exposure times.\n");
      }
    }
  }

  const std::size_t n = paths.size();
  // The EXIF block is that of the middle photo in input order, index 1 of three. The count n
  // includes skipped PSD photos, which have no entry in metas, hence the bound.
  if (n > 0 && n / 2 < metas.size()) {
    // The struct is copied byte for byte, so whoever reads ExifData must use the same MetadataBuf
    // layout.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&metas[n / 2]);
    md.ExifData = std::vector<std::uint8_t>(p, p + sizeof(MetadataBuf));
  }
  if (!evs.empty()) {
    std::vector<int> order(evs.size());
    // The GPS block is picked by exposure rather than by input order: order holds indices into
    // gpses, and the one at rank n / 2 is taken.
    fClassementCroissant(static_cast<int>(evs.size()), evs.data(), order.data());
    const std::size_t rank = n / 2;
    if (rank < order.size()) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(&gpses[static_cast<std::size_t>(order[rank])]);
      md.GpsData = std::vector<std::uint8_t>(p, p + sizeof(GpsInfo));
    }
  }
  return md;
}

}  // namespace vt::tessaline
