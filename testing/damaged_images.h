// Sound and damaged image files for the tests of the readers' refusals: every TIFF layout and
// colour model the platform decoder reads, PNG and JPEG, each with the span of its bytes that
// holds its samples, and the damage done to those bytes (cuts, bytes removed, bytes inserted);
// PNG, JPEG and TIFF files whose length fields claim more than they hold.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vt::testing {

// A small sound image file.
struct DamageSubject {
  std::string name;   // what the file is, e.g. "TIFF YCbCr 2x2, LZW, strips"
  std::string ext;    // "tif", "png" or "jpg"
  std::string bytes;
  // The bytes that hold the samples: [dataBegin, dataEnd). A TIFF's directory comes before
  // them, so that a cut leaves it whole.
  std::size_t dataBegin = 0;
  std::size_t dataEnd = 0;
  // Bytes inserted among the samples are always detected. Not so in uncompressed and
  // PackBits TIFF data: each strip still holds as many bytes as its rows need, only shifted,
  // and nothing in the file says what they should be; nor in JPEG data, which no checksum
  // covers: the decoder may read the garbled rest as just enough codes for the image.
  bool insertionShows = true;
  // Bytes removed from the middle of the samples are always detected (the file ends before
  // its data do, a checksum fails), but in JPEG data.
  bool removalShows = true;
};

// One subject of every layout: TIFF grey (min-is-black and min-is-white), grey + alpha, RGB,
// RGBA, 8 and 16 bits, palette (1, 4 and 8-bit indices) and YCbCr (no subsampling and 2 × 2),
// uncompressed, LZW, deflate, PackBits and JPEG, in strips, in one strip, in tiles and in
// separate planes (the JPEG ones as YCbCr and as RGB); PNG grey, RGB, RGBA, palette and
// interlaced, 8 and 16 bits; JPEG grey and
// colour, baseline and progressive, with restart markers.
std::vector<DamageSubject> damage_subjects();

// A damaged copy of a subject.
struct DamagedFile {
  std::string what;  // the damage, e.g. "cut at 1/2 of the samples"
  std::string bytes;
  // A sound reader always refuses it; otherwise it may instead decode a whole image from it
  // (see insertionShows and removalShows).
  bool detectable;
};

// The subject cut at 1/4, 1/2 and 3/4 of its samples, one byte before their end and (for PNG
// and JPEG) just after them, with 7 bytes removed from and inserted at the middle of its
// samples, and (PNG) with the compressed data's checksum wrong under a sound chunk checksum.
std::vector<DamagedFile> damaged_variants(const DamageSubject& subject);

// A file whose length fields claim more than the file can hold or more than a reader needs.
struct HostileFile {
  std::string name;
  std::string ext;
  std::string bytes;
  // The image is sound and the chunk is left out (a profile decompressing beyond the limits,
  // many text chunks): it decodes, without the chunk. Otherwise it is refused.
  bool decodes = false;
};

// PNG files of 4 × 4 pixels with a chunk claiming 2^31 − 1 bytes (each kind of chunk a reader
// keeps: tEXt (the file of 141 bytes), zTXt, iTXt, iCCP, eXIf, sPLT, PLTE, IDAT, an unknown
// one, and a tEXt after the image data), with a profile and a text that decompress to 256 MB,
// with 200000 text chunks, claiming 30000 × 30000 pixels over a few bytes of data; JPEG files
// with 5000 APP2 profile markers and with a marker running past the end; TIFF files whose
// profile, XMP and strip-offset tags claim 2^31 bytes.
std::vector<HostileFile> hostile_files();

}  // namespace vt::testing
