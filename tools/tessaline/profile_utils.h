// Reading the description text of an ICC profile and telling whether a float TIFF's
// profile is one of the three named colour spaces in a non-linear form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt::tessaline {

// Finds the text description (the engine's search from the profile's first byte: "desc",
// seven zero bytes and the one-byte length L) and sets *text and *length. The whole text must
// lie inside the profile. Returns false when the profile is 16 bytes or shorter, holds no
// such description, or the text runs past its end.
bool find_profile_description(const std::uint8_t* profile, std::size_t size, std::size_t* text, int* length);

// The colour space named first in a description of L bytes: 4 "sRGB", 9 "Adobe RGB",
// 12 "ProPhoto RGB"; -1 when none is named or when "Linear RGB Profile" follows the name.
int non_linear_space_code(const char* text, int L);

}  // namespace vt::tessaline
