// The colour decision for a Photoshop document (PSD or PSB), from its header alone. It lives
// here, below the file readers and the platform's decoder, so that every reader and every
// check of a document's colour asks the same question and gives the same refusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vt {

// From the first `size` bytes of the file (its 26-byte header): 1 when its composite is RGB
// with at least three channels, the only one read; -3 when it is not (a grey, CMYK, Lab,
// indexed ... document, or fewer than three channels), with `reason` (when given) "PSD file is
// not RGB: " and the mode and channels ("greyscale, 1 channel"); 0 when the bytes are too few
// to tell or are not a Photoshop document.
int psd_header_colour(const std::uint8_t* header, std::size_t size, std::string* reason = nullptr);

}  // namespace vt
