#include "tools/vt_exr2/exr2.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#include "files/replacing_file.h"
#include "foundation/input_file.h"
#include "foundation/rgbe.h"
#include "platform/exr_decoder.h"
#include "platform/exr_output_stream.h"
#include "platform/image_decoder.h"

namespace vt::exr2 {

namespace {

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The save refused its target (a pipe, a device, ...) and said so on standard error.
bool refused(const files_detail::ReplacingFile& out, std::string* error, bool* shown) {
  if (shown) *shown = true;
  return fail(error, out.refusal());
}

std::string errno_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// An open file descriptor, closed when the object ends.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reads a whole regular file. Its length must be `expected` bytes when that is not negative,
// and at most `maxBytes` otherwise; both are checked before anything is allocated.
bool read_file(const std::string& path, std::int64_t expected, std::int64_t maxBytes, std::vector<std::uint8_t>* bytes,
               std::string* error) {
  // A FIFO, a device or a socket is refused at once, named for what it is, instead of blocking
  // the open.
  const auto not_regular = [&] {
    const std::string kind = non_regular_file_text(path);
    return fail(error, kind.empty() ? path + " is not a regular file" : kind);
  };
  Fd in(open_regular_file(path.c_str()));
  if (in.fd < 0 && (errno == EISDIR || errno == EINVAL)) return not_regular();
  if (in.fd < 0) return fail(error, errno_text("cannot open", path));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return fail(error, errno_text("cannot read", path));
  if (!S_ISREG(st.st_mode)) return not_regular();
  const std::int64_t size = st.st_size;
  if (expected >= 0 && size != expected)
    return fail(error, path + " holds " + std::to_string(size) + " bytes, expected " + std::to_string(expected));
  if (expected < 0 && size <= 0) return fail(error, path + " is empty");
  if (size > maxBytes) return fail(error, path + " is beyond the size limit");
  try {
    bytes->assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return fail(error, "not enough memory to read " + path);
  }
  std::size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t got = ::read(in.fd, bytes->data() + done, bytes->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(error, errno_text("cannot read", path));
    if (got == 0) return fail(error, path + " ended early");
    done += static_cast<std::size_t>(got);
  }
  // A file that grew meanwhile is not the block we were told about.
  std::uint8_t extra = 0;
  ssize_t more;
  do more = ::read(in.fd, &extra, 1);
  while (more < 0 && errno == EINTR);
  if (more != 0) return fail(error, path + " changed while it was read");
  return true;
}

// Writes `bytes` to `path` (created with mode 0600 when missing) through a new file beside it
// that replaces it only once complete, as a save does: a failed write leaves an existing file
// as it was, and what is not a regular file (a pipe, a device, itself or at the end of a link)
// is refused at once.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error, bool* shown) {
  errno = 0;
  files_detail::ReplacingFile out(path.c_str(), 0600);
  if (!out.file() && !out.refusal().empty()) return refused(out, error, shown);
  if (!out.file()) return fail(error, errno_text("cannot create", path));
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.file()) != bytes.size()) {
    if (errno == 0) errno = EIO;
    return fail(error, errno_text("cannot write", path));
  }
  errno = 0;
  if (!out.commit()) {
    if (errno == 0) errno = EIO;
    return fail(error, errno_text("cannot write", path));
  }
  return true;
}

// A positive decimal number of pixels, no sign, no other characters, within the side limit.
bool parse_side(const std::string& text, long long* value) {
  if (text.empty() || text.size() > 9) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1) return false;
  *value = v;
  return true;
}

std::string one_line(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  if (text.empty()) text = "failed";
  return text;
}

}  // namespace

bool load_to_rgbe(const std::string& input, const std::string& output, std::string* error, bool* shown) {
  if (shown) *shown = false;
  const platform::DecodeLimits limits;
  std::vector<std::uint8_t> file;
  if (!read_file(input, -1, limits.maxFileBytes, &file, error)) return false;

  platform::DecodedImage image;
  bool alpha = false;
  std::string reason;
  if (platform::decode_openexr_memory(file.data(), file.size(), &image, &alpha, &reason, limits) !=
      platform::kDecodeOk)
    return fail(error, input + ": " + (reason.empty() ? "not a readable OpenEXR image" : reason));
  std::vector<std::uint8_t>().swap(file);

  const std::int64_t w = image.width, h = image.height;
  const std::int64_t samples = w * h * image.spp;
  if (image.bits != 32 || image.spp < 1 || image.spp > 4 || w < 1 || h < 1 ||
      static_cast<std::int64_t>(image.pixels.size()) != samples * 4)
    return fail(error, input + ": unexpected decoded layout");

  std::vector<std::uint8_t> block;
  try {
    platform::assign_zeroed(&block, static_cast<std::size_t>(4 * w * h));
  } catch (const std::bad_alloc&) {
    return fail(error, "not enough memory for the converted image");
  }
  float minimum = 0, maximum = 0, mean = 0;
  if (fbuf2rgbe(image.width, image.height, image.spp, &minimum, &maximum, &mean,
                reinterpret_cast<const float*>(image.pixels.data()), block.data()) != image.height)
    return fail(error, input + ": conversion failed");
  return write_file(output, block, error, shown);
}

bool save_from_rgbe(const std::string& input, const std::string& output, long long width, long long height,
                    std::string* error, bool* shown) {
  if (shown) *shown = false;
  const platform::DecodeLimits limits;
  if (width < 1 || height < 1 || width > limits.maxSide || height > limits.maxSide)
    return fail(error, "image size " + std::to_string(width) + " x " + std::to_string(height) + " is out of range");
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  // Sizes are limited as for a half-float image (6 bytes a pixel).
  if (pixels > limits.maxPixelBytes / 6) return fail(error, "image size is beyond the size limit");

  std::vector<std::uint8_t> block;
  if (!read_file(input, 4 * pixels, limits.maxPixelBytes, &block, error)) return false;

  const int w = static_cast<int>(width), h = static_cast<int>(height);
  // Written to a new file beside the output, which replaces the output only once complete:
  // a failed save leaves an existing file as it was.
  errno = 0;
  files_detail::ReplacingFile out(output.c_str());
  if (!out.file() && !out.refusal().empty()) return refused(out, error, shown);  // a pipe, a device, ...
  platform::ExrOutputStream stream(out.file(), output, errno);
  const platform::ExrWriteThreads threads;
  try {
    Imf::Header header(w, h);
    header.compression() = Imf::ZIP_COMPRESSION;
    for (const char* name : {"R", "G", "B"}) header.channels().insert(name, Imf::Channel(Imf::HALF));
    Imf::OutputFile file(stream, header);
    // A band at a time through float radiance: values beyond the largest half become that
    // value rather than infinity.
    const float halfMax = static_cast<float>(HALF_MAX);
    std::vector<float> floats;
    const bool converted = platform::write_rgb_bands<std::uint16_t>(file, w, h, [&](int y0, int rows, std::uint16_t* band) {
      const std::size_t count = std::size_t{3} * static_cast<std::size_t>(w) * static_cast<std::size_t>(rows);
      if (floats.size() < count) floats.resize(count);
      if (rgbe2fp(w, rows, 3 * w, 0, 0, block.data() + 4 * static_cast<std::size_t>(y0) * static_cast<std::size_t>(w),
                  floats.data()) != rows)
        return false;
      for (std::size_t i = 0; i < count; ++i) band[i] = Imath::half(std::min(floats[i], halfMax)).bits();
      return true;
    });
    if (!converted) return fail(error, "conversion failed");
  } catch (const std::bad_alloc&) {
    return fail(error, "not enough memory for the image");
  } catch (const std::exception& e) {
    return fail(error, stream.failed() ? stream.reason() : "cannot write " + output + ": " + e.what());
  }
  if (stream.failed()) return fail(error, stream.reason());
  errno = 0;
  if (!out.commit()) {
    if (errno == 0) errno = EIO;
    return fail(error, errno_text("cannot write", output));
  }
  return true;
}

int run(const std::vector<std::string>& arguments, std::string* error) {
  std::string input, output, widthText, heightText, command;
  bool haveInput = false, haveOutput = false, haveWidth = false, haveHeight = false;
  std::string reason;
  auto usage = [&](const std::string& why) {
    if (error) *error = one_line(why + " (usage: -i IN -o TMP load | -i TMP -o OUT -w W -h H save)");
    return 1;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    std::string* value = nullptr;
    bool* seen = nullptr;
    if (a == "-i") value = &input, seen = &haveInput;
    else if (a == "-o") value = &output, seen = &haveOutput;
    else if (a == "-w") value = &widthText, seen = &haveWidth;
    else if (a == "-h") value = &heightText, seen = &haveHeight;
    if (value) {
      if (*seen) return usage("option " + a + " given twice");
      if (i + 1 >= arguments.size()) return usage("option " + a + " needs a value");
      *value = arguments[++i];
      *seen = true;
    } else if (command.empty() && (a == "load" || a == "save")) {
      command = a;
    } else {
      return usage("unexpected argument \"" + a + "\"");
    }
  }
  if (command.empty()) return usage("no command");
  if (!haveInput || input.empty()) return usage("no input file");
  if (!haveOutput || output.empty()) return usage("no output file");

  bool ok = false, shown = false;
  if (command == "load") {
    if (haveWidth || haveHeight) return usage("load takes no size");
    ok = load_to_rgbe(input, output, &reason, &shown);
  } else {
    long long w = 0, h = 0;
    if (!haveWidth || !haveHeight) return usage("save needs -w and -h");
    if (!parse_side(widthText, &w) || !parse_side(heightText, &h))
      return usage("width and height must be positive decimal numbers");
    ok = save_from_rgbe(input, output, w, h, &reason, &shown);
  }
  if (ok) return 0;
  if (error) *error = shown ? std::string() : one_line(reason);
  return 1;
}

}  // namespace vt::exr2
