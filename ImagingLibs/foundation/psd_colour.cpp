/*
 * Classifies a Photoshop document by the signature, colour mode and channel count in its header,
 * and words the refusal when the mode or the count rules it out.
 */
#include "foundation/psd_colour.h"

#include <cstring>

namespace vt {

int psd_header_colour(const std::uint8_t* header, std::size_t size, std::string* reason) {
  if (!header || size < 26 || std::memcmp(header, "8BPS", 4) != 0) return 0;
  // Big-endian fields: the channel count at 12, the colour mode at 24.
  const int channels = (header[12] << 8) | header[13];
  const int mode = (header[24] << 8) | header[25];
  if (mode == 3 && channels >= 3) return 1;
  if (reason) {
    // Indexed by the mode number itself; a mode of 10 or more lies past the table and is reported
    // by its number.
    static const char* const kModes[] = {"bitmap",        "greyscale",     "indexed colour", "RGB",     "CMYK",
                                         "colour mode 5", "colour mode 6", "multichannel",   "duotone", "Lab"};
    const std::string model = mode < 10 ? kModes[mode] : "colour mode " + std::to_string(mode);
    *reason = "PSD file is not RGB: " + model + ", " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
  }
  return -3;
}

}  // namespace vt
