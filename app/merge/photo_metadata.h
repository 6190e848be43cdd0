// One photo's metadata records as the merge tool and the batch read them: the EXIF reader
// for TIFF, JPEG and PSD, the raw decoder's identification for camera raw files.
#pragma once

#include <string>

#include "files/metadata.h"

namespace vt {

// Fills the records of `path` of ImageFileType `type`: through the EXIF reader for types
// 1..3 (the orientation from the EXIF), from the raw identification for camera raw types
// (values as rationals over 100000, written only when positive; orientation 1). Other types,
// and raw files the decoder cannot identify, leave the records untouched.
void retrieve_photo_metadata(MetadataBuf* meta, GpsInfo* gps, int* orientation, const std::string& path, int type);

}  // namespace vt
