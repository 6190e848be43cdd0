// Raw entries of a classic little-endian TIFF's first directory, to make a sound fixture lie:
// a size raised, a count or a type changed. For tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt::testing {

struct TiffRawEntry {
  std::size_t at;  // of the 12-byte entry in the file
  std::uint16_t tag, type;
  std::uint32_t count, field;
};

// The entries of the first directory ("II", version 42); empty for other bytes.
std::vector<TiffRawEntry> tiff_first_directory(const std::string& bytes);

// Sets a scalar entry's value (a SHORT becomes a LONG above 65535); false without the entry.
bool set_tiff_value(std::string& bytes, std::uint16_t tag, std::uint32_t value);

// Sets an entry's type and count as stored (-1 leaves one as it is); false without the entry.
bool set_tiff_type_count(std::string& bytes, std::uint16_t tag, int type, std::int64_t count);

// Every value of a SHORT or LONG entry (in the entry or where it points); empty without one.
std::vector<std::uint32_t> tiff_values(const std::string& bytes, std::uint16_t tag);

// Sets every value of a SHORT or LONG entry (BitsPerSample of each sample, every strip offset);
// false without the entry or for a value its type cannot hold.
bool set_tiff_values(std::string& bytes, std::uint16_t tag, std::uint32_t value);

// The frame header of every strip's JPEG (compression 7) or lossy WebP (50001) data restated as
// w x h pixels, so that it agrees with size tags raised as much; false where one holds none.
bool restate_tiff_frames(std::string& bytes, int compression, std::uint32_t w, std::uint32_t h);

}  // namespace vt::testing
