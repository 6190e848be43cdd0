// Metadata records of a photo: the float record the EXIF reader fills, its rational form
// that documents keep and files embed (MetadataBuf, a 240-byte block), the GPS block
// (GpsInfo, 96 bytes), and the small functions that convert and interpret them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace vt {

// What the EXIF reader fills from a TIFF, JPEG or PSD file. Measured quantities are floats
// (0 = absent); positions are byte offsets from the start of the file read; texts are the
// bytes found in the file.
struct ExifInfo {
  float exposureTime;   // seconds
  float fNumber;
  std::int32_t iso;
  float focalLength;    // mm
  std::int32_t focal35; // mm in 35 mm film
  float fpXResolution;  // focal-plane X resolution
  std::int32_t fpUnit;  // EXIF resolution unit code (2 inches, 3 centimetres)
  char model[64];       // NUL-terminated
  char date_time[20];   // YYYY:MM:DD HH:MM:SS
  char lens[64];
  std::int32_t thumb_datalen;
  std::int32_t thumb_offset;
  std::int32_t orientation;  // 1..8, 0 absent
  std::int32_t iptc_datalen;
  std::int32_t iptc_offset;
  std::int32_t xmp_datalen;
  std::int32_t xmp_offset;
  char latitudeRef;  // 'N' / 'S', 0 absent
  std::int32_t latitude[6];  // degrees, minutes, seconds as numerator/denominator pairs
  char longitudeRef;  // 'E' / 'W', 0 absent
  std::int32_t longitude[6];
  char altitudeRef;  // 1 below sea level
  std::int32_t altitude[2];
  std::int32_t timeStamp[6];  // UTC hours, minutes, seconds as pairs
  char dateStamp[11];         // YYYY:MM:DD
};

// The photo metadata in rational form: 60 signed 32-bit words. A quantity is present only
// when its numerator and denominator are both > 0; the denominator's scale depends on the
// producer, so readers always divide.
struct MetadataBuf {
  std::int32_t numExposure;  // exposure time in seconds
  std::int32_t denExposure;  // 0 when absent
  std::int32_t numAperture;
  std::int32_t denAperture;
  std::int32_t evMilli;      // user-entered EV × 1000 (used only when words 0 and 1 are 0)
  std::int32_t iso;
  std::int32_t camera;       // always 0
  std::int32_t profileCode;  // ColorSpaceCode from a Radiance header, -1 none
  std::int32_t reserved[2];
  std::int32_t numFocal;
  std::int32_t denFocal;
  std::int32_t focal35;
  std::int32_t numFPX;
  std::int32_t denFPX;
  std::int32_t fpUnit;
  std::int32_t thumb_offset;
  std::int32_t thumb_datalen;
  std::int32_t iptc_offset;
  std::int32_t iptc_datalen;
  std::int32_t orientation;
  std::int32_t xmp_offset;
  std::int32_t xmp_datalen;
  char model[64];      // words 23-38
  char date_time[20];  // words 39-43
  char lens[64];       // words 44-59
};
static_assert(sizeof(MetadataBuf) == 240, "MetadataBuf is 60 words");
static_assert(offsetof(MetadataBuf, evMilli) == 4 * 4);
static_assert(offsetof(MetadataBuf, iso) == 5 * 4);
static_assert(offsetof(MetadataBuf, profileCode) == 7 * 4);
static_assert(offsetof(MetadataBuf, numFocal) == 10 * 4);
static_assert(offsetof(MetadataBuf, fpUnit) == 15 * 4);
static_assert(offsetof(MetadataBuf, thumb_offset) == 16 * 4);
static_assert(offsetof(MetadataBuf, xmp_datalen) == 22 * 4);
static_assert(offsetof(MetadataBuf, model) == 23 * 4, "model starts at word 23");
static_assert(offsetof(MetadataBuf, date_time) == 39 * 4, "date_time starts at word 39");
static_assert(offsetof(MetadataBuf, lens) == 44 * 4, "lens starts at word 44");

// The GPS block that accompanies a MetadataBuf: 24 words.
struct GpsInfo {
  std::int32_t latitude[6];   // degrees, minutes, seconds as numerator/denominator pairs
  std::int32_t longitude[6];
  std::int32_t altitude[2];   // metres
  std::int32_t timeStamp[6];  // UTC hours, minutes, seconds
  char latitudeRef;           // byte 80
  char longitudeRef;          // byte 81
  char altitudeRef;           // byte 82: 1 below sea level
  char reserved1;
  char dateStamp[11];         // bytes 84-94
  char reserved2;
};
static_assert(sizeof(GpsInfo) == 96, "GpsInfo is 24 words");
static_assert(offsetof(GpsInfo, altitude) == 48);
static_assert(offsetof(GpsInfo, timeStamp) == 56);
static_assert(offsetof(GpsInfo, latitudeRef) == 80);
static_assert(offsetof(GpsInfo, altitudeRef) == 82);
static_assert(offsetof(GpsInfo, dateStamp) == 84);

// A GPS rational group (latitude, longitude, altitude, time stamp) is present when its first
// denominator is > 0: 0/1 degrees, 0 m and 00:00 UTC are valid values.
inline bool gps_group_present(const std::int32_t* group) { return group[1] > 0; }

// Converts an ExifInfo into the rational record (scale 100) and the GPS block; callers pass
// zero-filled records. Returns the exposure numerator (0 when no exposure time was converted).
int metadataBufFromExifInfo(const ExifInfo* exif, MetadataBuf* meta, GpsInfo* gps);

// Writes t × iso / N² (or t alone when the f-number or ISO is missing) into *ev; returns 1
// when the value is > 0, else 0. No exposure time gives 0.
int relativeEVfromExifBuf(const MetadataBuf* meta, float* ev);

// Seconds between `reference` and the local time written in `text` ("YYYY:MM:DD HH:MM:SS",
// at most the 20 bytes of a date field are read). Returns 1, -1 when the text does not hold
// six numbers, -2 when the date does not convert to a positive calendar time.
int time_from_datetime(const char* text, std::time_t reference, double* result);

// Where a byte search finds the text description of an ICC profile: the first position at
// or after `from`, and at least 17 bytes before the end, where "desc" and seven zero bytes
// begin (the element's type, its reserved bytes and the three high bytes of its big-endian
// count). The byte after them is the text length (0..255) and the text follows it; the text
// may claim more bytes than the profile holds, so callers bound their reads by `size`.
struct IccDescription {
  std::size_t text = 0;  // offset of the text in the profile
  int length = 0;        // the length byte
};
bool find_icc_description(const std::uint8_t* profile, std::size_t size, std::size_t from, IccDescription* found);

// The colour-space name that begins first at a position of [begin, end): "sRGB", "Adobe RGB"
// or "ProPhoto RGB", tried in that order at each position, each only where it ends at or
// before `limit`. Returns the name's length (4, 9 or 12) and its position in *at, or -1.
int find_icc_space_name(const std::uint8_t* bytes, std::size_t begin, std::size_t end, std::size_t limit,
                        std::size_t* at);

// Names the colour space of an ICC profile; returns the IccProfileName: 4 "sRGB", 9 "Adobe RGB",
// 12 "ProPhoto RGB", 32 the first (up to) 32 bytes of the description text, -1 no description. `name` is a
// zero-filled buffer of 33 bytes; its last byte is never written.
int get_profile_name(int length, const std::uint8_t* profile, char* name);

}  // namespace vt
