// The few TIFF tags the merge tool reads in a single file, through libtiff.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::tessaline {

// 1 big-endian TIFF, 2 little-endian TIFF, -1 cannot open, -2 not a TIFF, -3 wrong magic.
int tiff_byte_order(const std::string& path);

// X resolution of the first directory rounded down, 0 when absent or unreadable.
int tiff_x_resolution(const std::string& path);

// Bits per sample and sample format of the first directory; false when unreadable.
bool tiff_sample_layout(const std::string& path, int* bits, int* format);

// Software text and ICC profile of the first directory that holds them. False when the file
// cannot be read as a TIFF.
bool tiff_software_and_profile(const std::string& path, std::string* software, std::vector<std::uint8_t>* profile);

}  // namespace vt::tessaline
