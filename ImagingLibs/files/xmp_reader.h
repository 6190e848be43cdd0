// Reading the settings packet back: the method it holds, that method's settings, and the
// lens text of an XMP packet. Works on text in memory by byte comparison; accepts the
// element and the attribute forms and the packets of earlier versions.
#pragma once

#include "foundation/method_settings.h"

namespace vt {

// The modes of get_settings_from_xmp besides a method number.
enum XmpReadMode : int {
  kXmpReadMethod = -1,  // the packet's method
  kXmpReadLens = 100,   // the lens text
};

// text holds length bytes, the last a NUL (-3 in every mode when it is not).
// mode -1: the packet's method (0 for an unknown method text, or when the packet holds no
//   settings declaration; -5 when no method element follows a readable version).
// mode 1, 2, 3, 10, 11, 15: fill settings with the method's defaults and the packet's
//   values; returns the offset of the method element (>= 0), 0 without a settings
//   declaration, -5 for a packet without a method element or of another method (settings
//   untouched).
// mode 100: copy the lens text (XML entities decoded) into lensOut, a zeroed 64-byte field,
//   without adding a NUL; returns the number of bytes copied.
// A text of 35 bytes or less gives 0 (modes other than 100).
int get_settings_from_xmp(int mode, int length, const char* text, char* lensOut, MethodSettings* settings);

// Reads a preset file and parses it with get_settings_from_xmp(mode, ...). -1 when the file
// cannot be opened or sized, -2 when it cannot be read whole, -4.
int parse_xmp(const char* path, int mode, MethodSettings* settings);

// Reads length bytes at offset of an image file into buffer (length + 1 bytes, NUL-ended)
// and returns the method they hold (get_settings_from_xmp mode -1); 0 when the block does
// not lie inside the file (offset + length beyond its size; a block may end at the end of
// the file); -1 when the file cannot be opened, sized, or is empty.
int extract_xmp(const char* path, int length, int offset, char* buffer);

}  // namespace vt
