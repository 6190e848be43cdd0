// Radiance RGBE files: the program's own 32-bit image file, with the photo metadata in its
// header. Every function opens, reads or writes and closes the file within one call.
#pragma once

#include <string>

#include <cstdint>

#include "files/metadata.h"

namespace vt {

// Three 32-bit integers read from a Radiance header: [0] width (+X), [1] height (-Y),
// [2] length of the file in bytes (saturated at INT32_MAX).
struct RadianceSize {
  std::int32_t v[3];
  std::int32_t& operator[](int i) { return v[i]; }
  std::int32_t operator[](int i) const { return v[i]; }
};
static_assert(sizeof(RadianceSize) == 12, "RadianceSize is three 32-bit integers");

// Largest image a Radiance header may declare (pixels); larger sizes are refused.
constexpr std::int64_t kRadianceMaxPixels = std::int64_t{1} << 30;

// Writes `image` (an RgbeImage of width × height) with the metadata header. Rows of width
// 8 to 32,767 are run-length encoded, other widths are written as flat R, G, B, E quads.
// `profileName` (at most 32 characters used, may be empty or null) becomes the
// ICC_PROFILE line. Returns the height, or -1 (also: cannot create, a header or run-length
// write failed), -2 (a flat row write failed), -4.
int vt_io_rgbe_write(const char* path, int width, int height, const MetadataBuf* meta,
                     const char* profileName, const std::uint8_t* image);

// Reads the whole file into `image` (4 × width × height bytes) after checking that its size
// line is the expected one. Returns the height, or -1 (also: truncated), -4 (also: a row
// width differs), -200 (size mismatch), -201, -202 (corrupt run-length data, or bytes after
// the last scanline of flat data, which do not mark their end: flat data must end the file;
// bytes after run-length data are not read). A truncated or damaged file also gives a line
// naming the file and the reason on the standard error; flat data are checked against the
// file's length before any row is read.
int vt_io_read_rgbe(int width, int height, const char* path, std::uint8_t* image);

// vt_io_read_rgbe with the width and height of a RadianceSize filled by rgbe_dim.
int decomp_rle(const char* path, const RadianceSize* size, std::uint8_t* image);

// Reads a reduced image of previewWidth × previewHeight (4 × pw × ph bytes): preview row k
// is file row floor(k × height / ph), column j file column floor(j × width / pw).
// Returns the file's height, or -1, -2, -4, -5, -200, -201, -202. Truncated or damaged data
// are refused as by vt_io_read_rgbe (-2 for flat data shorter than the image), though the
// preview reads only the rows it needs of a flat file.
int vt_io_read_preview_rgbe(int width, int height, int previewWidth, int previewHeight, const char* path,
                            std::uint8_t* preview);

// Fills `size` from the header. Returns the number of header lines before the size line,
// -1 (cannot open or size the file), -2 (no size line), -3 (a width or height that is not
// positive, larger than kRadianceMaxPixels, or more than the file can hold).
int rgbe_dim(const char* path, RadianceSize* size);

// The size line of a Radiance file that states another orientation than rows top first, left
// to right ("+Y 2 +X 8": bottom first, mirrored or by columns), which no reader takes; empty
// for any other file.
std::string radiance_other_orientation(const char* path);

// Fills the metadata fields of a Radiance header into `meta` (rationals of scale 100000,
// iso, model, date_time, profileCode). Returns the number of header lines before the size
// line, or -1 (cannot open, no size line).
int extract_rgbe_exif(const char* path, MetadataBuf* meta);

// True when `line` ends a Radiance header: empty, a lone line feed, or a blank or tab
// followed only by blanks, tabs and line feeds (at most maxLength bytes examined).
bool rgbe_end_of_header(const char* line, int maxLength);

}  // namespace vt
