/*
 * Fills one photo's metadata records from the reader that suits its type code: the EXIF reader for
 * ordinary photos, the raw decoder for camera raw files. Both paths write into the same
 * caller-owned records.
 */
#include "app/merge/photo_metadata.h"

#include <cstdint>
#include <cstring>

#include "files/exif_reader.h"
#include "files/image_records.h"
#include "files/raw_convert.h"

namespace vt {

void retrieve_photo_metadata(MetadataBuf* meta, GpsInfo* gps, int* orientation, const std::string& path, int type) {
  if (type >= kFileTypeTiff && type <= kFileTypePsd) {
    // The EXIF reader's kinds: 0 TIFF, 1 JPEG, 2 PSD.
    ExifInfo info{};
    // The type codes start at 1 and the reader's kinds at 0: JPEG is 2 - 1 = 1.
    getExifData(path.c_str(), type - kFileTypeTiff, &info);
    metadataBufFromExifInfo(&info, meta, gps);
    *orientation = info.orientation;
  } else if (type >= kFileTypeRawFirst) {
    float primaries[12] = {1.0f};
    RawInfo ri{};
    // Returns before the first write, so the caller's values stand when the decoder refuses the
    // file.
    if (get_raw_info(path.c_str(), primaries, &ri) < 0) return;
    // A value of 400 becomes 400/100000, that is 0.004; zero or a negative value keeps the pair
    // the caller had.
    auto rational = [](std::int32_t v, std::int32_t* num, std::int32_t* den) {
      if (v > 0) {
        *num = v;
        *den = 100000;
      }
    };
    rational(ri[kRawInfoExposure], &meta->numExposure, &meta->denExposure);
    rational(ri[kRawInfoFNumber], &meta->numAperture, &meta->denAperture);
    rational(ri[kRawInfoFocal], &meta->numFocal, &meta->denFocal);
    rational(ri[kRawInfoFocalPlaneX], &meta->numFPX, &meta->denFPX);
    // Unlike the rationals, these fields are overwritten even when the decoder reports 0.
    meta->iso = ri[kRawInfoIso];
    meta->focal35 = ri[kRawInfoFocal35];
    meta->fpUnit = ri[kRawInfoFocalPlaneUnit];
    meta->thumb_offset = ri[kRawInfoThumbOffset];
    meta->thumb_datalen = ri[kRawInfoThumbLength];
    // The size of the destination sets the length of each copy, so the source must hold at least
    // that many bytes.
    std::memcpy(meta->model, ri.make_model(), sizeof meta->model);
    std::memcpy(meta->date_time, ri.date(), sizeof meta->date_time);
    std::memcpy(meta->lens, ri.lens(), sizeof meta->lens);
    *orientation = 1;
  }
}

}  // namespace vt
