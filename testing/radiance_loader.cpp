/*
 * Decodes a picture held in memory with one cursor, `pos`, that moves through the signature, the
 * header lines, the resolution line and the scanlines. Lengths are compared with the bytes left
 * before pixel data is read. The output is sized once the header has passed, so an error in a
 * scanline returns false with the image partly filled.
 */
#include "testing/radiance_loader.h"

#include <cstdio>
#include <cstring>

#include "testing/support.h"

namespace vt::testing {

namespace {

// Returns false so that a caller can set the text and leave in one statement; a null `error` is
// accepted.
bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

}  // namespace

bool parse_radiance(const std::string& bytes, RadianceImage* out, std::string* error) {
  std::size_t pos = 0;
  // A last line without a newline counts as missing and leaves `pos` where it was.
  auto next_line = [&](std::string* line) {
    const std::size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) return false;
    *line = bytes.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  std::string line;
  if (!next_line(&line) || (line != "#?RADIANCE" && line != "#?RGBE"))
    return fail(error, "not a Radiance file");
  for (;;) {
    if (!next_line(&line)) return fail(error, "truncated header");
    if (line.empty()) break;
    if (line.rfind("FORMAT=", 0) == 0 && line != "FORMAT=32-bit_rle_rgbe")
      return fail(error, "unsupported pixel format");
  }
  if (!next_line(&line)) return fail(error, "missing resolution line");
  int w = 0, h = 0;
  char tail = 0;
  // The extra %c catches trailing text: "-Y 2 +X 3" converts two items and passes, "-Y 2 +X 3x"
  // converts three and is refused.
  if (std::sscanf(line.c_str(), "-Y %d +X %d%c", &h, &w, &tail) != 2)
    return fail(error, "unsupported resolution line");
  if (w < 1 || h < 1 || w > 32768 || h > 32768) return fail(error, "bad image size");
  // Every scanline takes at least 4 bytes (a run-length header or one flat pixel).
  if (static_cast<std::size_t>(h) * 4 > bytes.size() - pos) return fail(error, "truncated data");

  out->width = w;
  out->height = h;
  out->rgbe.assign(4 * static_cast<std::size_t>(w) * h, 0);
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = out->rgbe.data() + 4 * static_cast<std::size_t>(w) * y;
    // Decided row by row, so flat and run-length rows may mix. The marker is 2, 2 and the width
    // with its high byte first: 300 is stored as 1, 44.
    const bool rle = w >= 8 && w < 32768 && size - pos >= 4 && p[pos] == 2 && p[pos + 1] == 2 &&
                     ((p[pos + 2] << 8) | p[pos + 3]) == w;
    if (!rle) {
      if (size - pos < 4 * static_cast<std::size_t>(w)) return fail(error, "truncated data");
      // Flat pixels are interleaved in the file and spread over the four runs here: with w = 3,
      // the G of pixel 1 goes to row[4].
      for (int x = 0; x < w; ++x, pos += 4)
        for (int c = 0; c < 4; ++c) row[c * static_cast<std::size_t>(w) + x] = p[pos + c];
      continue;
    }
    pos += 4;
    for (int c = 0; c < 4; ++c) {
      std::uint8_t* run = row + c * static_cast<std::size_t>(w);
      int x = 0;
      while (x < w) {
        if (pos >= size) return fail(error, "truncated data");
        int count = p[pos++];
        // Above 128 the count means a repeat, so 131 writes the next byte three times; 1 to 128
        // means that many literal bytes. Zero is refused, since it would not advance x.
        if (count > 128) {
          count -= 128;
          if (count > w - x) return fail(error, "run overruns the scanline");
          if (pos >= size) return fail(error, "truncated data");
          std::memset(run + x, p[pos++], static_cast<std::size_t>(count));
        } else {
          if (count == 0 || count > w - x) return fail(error, "bad literal count");
          if (size - pos < static_cast<std::size_t>(count)) return fail(error, "truncated data");
          std::memcpy(run + x, p + pos, static_cast<std::size_t>(count));
          pos += static_cast<std::size_t>(count);
        }
        x += count;
      }
    }
  }
  return true;
}

bool load_radiance(const std::string& path, RadianceImage* out, std::string* error) {
  const std::string bytes = read_file(path);
  if (bytes.empty()) return fail(error, "cannot read file");
  return parse_radiance(bytes, out, error);
}

}  // namespace vt::testing
