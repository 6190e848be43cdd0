/*
 * Cuts one window out of the still-life photos and keeps it twice, as 8-bit samples and as 16-bit
 * samples derived from them. still_life_twins fills both lists in step, one entry a photo, and the
 * other two methods rely on that equal length when they join the photos or write one out.
 */
#include "testing/twin_brackets.h"

#include <cstring>

#include "testing/scene_bracket.h"
#include "testing/tiff_fixture.h"

namespace vt::testing {

std::vector<std::uint8_t> TwinBracket::stack(int bits) const {
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k < eight.size(); ++k) {
    if (bits == 8) {
      out.insert(out.end(), eight[k].begin(), eight[k].end());
    } else {
      const std::size_t at = out.size();
      out.resize(at + sixteen[k].size() * 2);
      std::memcpy(out.data() + at, sixteen[k].data(), sixteen[k].size() * 2);
    }
  }
  return out;
}

bool TwinBracket::write_tiff(int k, int bits, const std::string& path) const {
  if (k < 0 || static_cast<std::size_t>(k) >= eight.size() || (bits != 8 && bits != 16)) return false;
  TiffPage page = tiff_page(width, height, 3, bits);
  // The index was checked against `eight` only; `sixteen` must have as many photos.
  page.pixels = bits == 8 ? eight[static_cast<std::size_t>(k)] : sample_bytes(sixteen[static_cast<std::size_t>(k)]);
  return write_tiff_fixture(path, page);
}

bool still_life_twins(int x, int y, int w, int h, TwinBracket* out) {
  Bracket b;
  // The load comes first because the window is checked against the size it fills in. On failure
  // *out is untouched.
  if (!load_still_life_bracket(&b) || x < 0 || y < 0 || w < 1 || h < 1 || x + w > b.width || y + h > b.height)
    return false;
  const int zero[3] = {0, 0, 0};
  // The slices below take photo k from sample k × photo on, so the windows must lie packed one
  // after another.
  const std::vector<std::uint8_t> windows = cut_windows(b, x, y, w, h, zero, zero);
  const std::size_t photo = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3;
  out->width = w;
  out->height = h;
  out->eight.clear();
  out->sixteen.clear();
  for (std::size_t k = 0; k < b.photos.size(); ++k) {
    out->eight.emplace_back(windows.begin() + static_cast<std::ptrdiff_t>(k * photo),
                            windows.begin() + static_cast<std::ptrdiff_t>((k + 1) * photo));
    std::vector<std::uint16_t> twin(photo);
    // The byte is repeated in both halves: 200 becomes 51400, or 0xC8C8.
    for (std::size_t i = 0; i < photo; ++i) twin[i] = static_cast<std::uint16_t>(out->eight.back()[i] * 257);
    out->sixteen.push_back(std::move(twin));
  }
  return true;
}

}  // namespace vt::testing
