// The EXIF data of saved files: a little-endian TIFF block with IFD0, the EXIF
// sub-directory and the GPS sub-directory, built from a MetadataBuf and a GpsInfo.
#pragma once

#include <cstdint>

#include "files/metadata.h"

namespace vt {

// Decides which entries exist and sizes them; derives the Make text (64 bytes) from the
// model. Text lengths include the NUL (model and lens at most 65: a full 64-byte field gets
// its NUL added). Returns the EXIF entry count plus the GPS entry count.
int get_exif_count(const MetadataBuf* meta, int* exifCount, int* exifDataLength, const GpsInfo* gps, int* gpsCount,
                   int* gpsDataLength, int* modelLength, int* makeLength, int* dateLength, int* gpsDateLength,
                   int* lensLength, char* make);

// The length of the block write_exif_buf lays out for these counts and lengths: 14 + 12 × (k + 1)
// + Make length + Model length (+ 6 + 12 × EXIF entries + EXIF data length) (+ 6 + 12 × GPS
// entries + GPS data length), each of the Make, Model and date texts padded to an even length.
// −1 when there is nothing but the orientation to write.
int exif_block_length(int exifCount, int exifDataLength, int gpsCount, int gpsDataLength, int modelLength,
                      int makeLength, int dateLength);

// Writes the block into out (zero-filled, at least the returned length). Every directory and
// every value stored outside its entry starts at an even offset. The counts and
// lengths are those get_exif_count gives for the same records. Returns the block length, or
// -1 when there is nothing but the orientation to write or the counts do not match the records.
int write_exif_buf(int exifCount, int exifDataLength, int gpsCount, int gpsDataLength, int modelLength,
                   int makeLength, int dateLength, int gpsDateLength, int orientation, const MetadataBuf* meta,
                   const GpsInfo* gps, const char* make, std::uint8_t* out);

}  // namespace vt
