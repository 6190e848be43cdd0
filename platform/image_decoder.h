// Decoding of TIFF, JPEG and PNG files into interleaved 8- or 16-bit samples, with the
// embedded ICC profile. Plain C++ (no windowing), shared by every program of the suite.
// The bitmap representations of bitmap_rep.h add 32-bit float images (float TIFF, OpenEXR)
// and every directory of a TIFF file on top of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt::platform {

enum class ImageKind { Unknown, Tiff, Jpeg, Png, OpenExr };

// A decoded image: height rows of width × spp samples, rows bytesPerRow bytes apart with no
// padding; bits 8 (one byte a sample) or 16 (one std::uint16_t a sample, machine byte order).
// The representation decoder also gives bits 32: one float a sample.
struct DecodedImage {
  ImageKind kind = ImageKind::Unknown;
  int width = 0;
  int height = 0;
  int spp = 0;          // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  int bits = 0;         // 8 or 16 (32: float samples, representations only)
  std::int64_t bytesPerRow = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> icc;  // the embedded ICC profile, empty without one
};

// Result codes of the decoder.
inline constexpr int kDecodeOk = 0;
inline constexpr int kDecodeUnreadable = -1;   // no such file, not readable, or empty input
inline constexpr int kDecodeUnsupported = -2;  // not TIFF/JPEG/PNG, or a layout not handled
inline constexpr int kDecodeCorrupt = -3;      // truncated or inconsistent data
inline constexpr int kDecodeNoMemory = -4;
inline constexpr int kDecodeTooLarge = -5;     // sizes beyond the limits below
// A colour model other than grey and RGB that is not converted (CMYK, Lab, LogLuv, ...), or
// samples no road reads (32-bit integers, signed integers, 64-bit floats, 1-bit grey, float
// YCbCr, ...): the reason names the model or the layout. Grey stored min-is-white, palette
// colour, YCbCr and extra samples that are not alpha are converted to grey or RGB (see
// decode_image_memory).
inline constexpr int kDecodeColourModel = -7;

struct DecodeLimits {
  std::int64_t maxSide = 1 << 17;                           // pixels per side
  std::int64_t maxPixelBytes = std::int64_t{4} << 30;       // the decoded pixel buffer
  std::int64_t maxFileBytes = std::int64_t{4} << 30;        // the encoded input
  int maxImages = 256;  // representations of one file (TIFF directories)
};

// Kind of an encoded image from its first bytes.
ImageKind sniff_image_kind(const std::uint8_t* data, std::size_t size);

// Decodes the first image of an encoded TIFF, JPEG or PNG held in memory (integer samples
// only: float TIFF and OpenEXR files are read as bitmap representations). On failure `out`
// is left empty and `error` (when given) holds a one-line reason. Returns a code above.
// Every image comes out as grey or RGB, with at most one alpha sample: a TIFF's grey stored
// min-is-white is inverted, its palette colours and YCbCr samples become 8-bit RGB, extra
// samples that are not alpha are left out; CMYK (TIFF, and JPEG in CMYK or YCCK), Lab and
// the other colour models, and TIFF samples no road reads, give kDecodeColourModel. Grey or
// RGB floats give kDecodeUnsupported ("TIFF with 16-bit floating point samples not supported").
int decode_image_memory(const std::uint8_t* data, std::size_t size, DecodedImage* out,
                        std::string* error = nullptr, const DecodeLimits& limits = {});

// Same, from a file.
int decode_image_file(const std::string& path, DecodedImage* out, std::string* error = nullptr,
                      const DecodeLimits& limits = {});

// What the decoder makes of the first image of a TIFF file, decided from its tags alone.
struct ImageLayout {
  ImageKind kind = ImageKind::Unknown;
  int width = 0;
  int height = 0;
  int storedSamples = 0;  // samples of each stored pixel, extra samples included
  int bits = 0;           // bits of each stored sample
  // Grey or RGB in 32-bit floats or 16-bit halves: read by the bitmap representations only.
  bool floatingPoint = false;
  int colour = 0;      // colour samples handed out: 1 grey, 3 RGB
  bool alpha = false;  // an alpha sample follows them
  // How a float TIFF is read, decided here for every reader: true for 32-bit float grey or
  // RGB in one uncompressed strip of interleaved samples whose colour samples lead each pixel
  // with at most one sample after them, which the plain float reader (fp2rgbe: 1 or 2 samples
  // as grey, 3 or 4 as RGB) reads right; every other float layout (compressed, in several
  // strips or tiles, planar, ...) is read through the bitmap representations.
  bool plainFloat = false;
};

// The colour-model and sample decision of the decoder for the first image of a TIFF file:
// kDecodeOk with `layout` filled when a decoding road reads it (8/16-bit integers through
// every road, floats through the representations), kDecodeColourModel with a reason naming
// the colour model or the sample layout when none does, kDecodeUnsupported for a file that is
// not a TIFF or a layout not handled, other codes when the file cannot be read. For the
// readers of float TIFFs that do not go through this decoder.
int check_tiff_layout(const std::string& path, ImageLayout* layout, std::string* error = nullptr);

// kDecodeOk when the first image of the file at `path` has a colour model and samples the
// decoder reads (as stored or converted) or is not a TIFF, JPEG or Photoshop document;
// kDecodeColourModel, with a reason that names the model or the sample layout, when it has
// another (a Photoshop document: when its composite is not RGB, "PSD file is not RGB: " with
// its mode and channels); other codes when the file cannot be read. Reads the headers only,
// not the samples: for the checks that run before a decoding (the photo selection of a merge).
int check_image_colour_model(const std::string& path, std::string* error = nullptr);

// A decoded grey or RGB image with an alpha sample (2 or 4 samples per pixel) keeps its
// colour samples alone, in place, in packed rows (width × (samples − 1) samples); other
// images are left as they are. The engine's operators read grey or RGB pixels.
void drop_alpha_sample(DecodedImage* image);

// ---------------------------------------------------------------- decoding row by row

// What a row-by-row decoding is about to deliver.
struct ImageHeader {
  ImageKind kind = ImageKind::Unknown;
  int width = 0;
  int height = 0;
  int spp = 0;
  int bits = 0;  // 8 or 16
  std::vector<std::uint8_t> icc;  // the embedded ICC profile, empty without one
};

// Receives a decoded image in bands of rows, so that no buffer of the whole image is needed.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Called once, before any row. A value other than kDecodeOk ends the decoding with it.
  virtual int begin(const ImageHeader& header) = 0;
  // Rows y0 .. y0 + count - 1, each width × spp samples (machine byte order), `stride` bytes
  // apart. When decoding on several threads, calls for different rows come at the same time.
  // false ends the decoding with kDecodeStopped.
  virtual bool rows(int y0, int count, const std::uint8_t* data, std::int64_t stride) = 0;
};

inline constexpr int kDecodeStopped = -6;  // the sink asked to stop

// Decodes the first image of a TIFF, JPEG or PNG file into `sink`, with the same samples that
// decode_image_file gives. The strips of a TIFF are read and decoded on up to `threads`
// threads at once, each reading its own part of the file. When the result is kDecodeOk every
// row was delivered exactly once.
int decode_image_file_rows(const std::string& path, RowSink* sink, int threads = 1, std::string* error = nullptr,
                           const DecodeLimits& limits = {});

// What decode_image_file_rows would deliver for the file (size, samples, bits, profile),
// without decoding any row: kDecodeOk with `header` filled, or the code and reason why the
// file cannot be decoded (its headers and, for layouts decoded whole, its data are read).
int decode_image_header(const std::string& path, ImageHeader* header, std::string* error = nullptr);

}  // namespace vt::platform
