// An OpenEXR output stream over a stdio stream that the caller owns (for saves through a
// temporary file that replaces the target only once complete). OpenEXR swallows errors of
// the last writes it makes from its destructor, so the stream remembers its first failure:
// check failed() after the OutputFile is gone and before committing.
//
// write_rgb_bands writes an image's three channels band by band from a small buffer, the
// compression of each band spread over OpenEXR's thread pool: the file is the same as one
// written from a whole-image buffer on one thread (every chunk is compressed on its own and
// the chunks are stored in row order).
#pragma once

#include <ImfFrameBuffer.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vt::platform {

class ExrOutputStream : public Imf::OStream {
 public:
  // `file` may be null: every write then fails with `openError` (an errno value).
  ExrOutputStream(std::FILE* file, const std::string& path, int openError = 0)
      : Imf::OStream(path.c_str()), file_(file), path_(path) {
    if (!file_) fail(openError ? openError : EIO);
  }

  void write(const char c[], int n) override {
    if (failed_) throw std::runtime_error(reason_);
    errno = 0;
    if (n > 0 && std::fwrite(c, 1, static_cast<std::size_t>(n), file_) != static_cast<std::size_t>(n)) {
      fail(errno ? errno : EIO);
      throw std::runtime_error(reason_);
    }
  }
  std::uint64_t tellp() override {
    const off_t at = file_ ? ftello(file_) : -1;
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
  }
  void seekp(std::uint64_t pos) override {
    if (failed_) throw std::runtime_error(reason_);
    if (fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) {
      fail(errno ? errno : EIO);
      throw std::runtime_error(reason_);
    }
  }

  bool failed() const { return failed_; }
  int error() const { return error_; }  // the errno value of the first failure, 0 without one
  // "cannot write PATH: REASON" for the first failure.
  const std::string& reason() const { return reason_; }

 private:
  void fail(int error) {
    if (failed_) return;
    failed_ = true;
    error_ = error;
    reason_ = "cannot write " + path_ + ": " + std::strerror(error);
  }

  std::FILE* file_;
  std::string path_;
  bool failed_ = false;
  int error_ = 0;
  std::string reason_;
};

// While alive, OpenEXR's global thread pool has one thread per core (1..32), unless the
// program set a count of its own; the last of overlapping writes gives the threads back, so
// that none outlives the writing (a process forked later would find a pool without threads).
class ExrWriteThreads {
 public:
  ExrWriteThreads() {
    const std::lock_guard<std::mutex> lock(state().mutex);
    if (state().users++ == 0 && Imf::globalThreadCount() == 0) {
      Imf::setGlobalThreadCount(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 32u)));
      state().owned = true;
    }
  }
  ~ExrWriteThreads() {
    const std::lock_guard<std::mutex> lock(state().mutex);
    if (--state().users == 0 && state().owned) {
      Imf::setGlobalThreadCount(0);
      state().owned = false;
    }
  }
  ExrWriteThreads(const ExrWriteThreads&) = delete;
  ExrWriteThreads& operator=(const ExrWriteThreads&) = delete;

 private:
  struct State {
    std::mutex mutex;
    int users = 0;
    bool owned = false;
  };
  static State& state() {
    static State s;
    return s;
  }
};

// Writes the R, G and B channels (in that order in each pixel) of `file`'s whole data window,
// `width` × `height` from row 0, band by band: fill(y0, rows, band) puts rows y0 .. y0 + rows − 1
// into `band` (3 × width samples a row) and returns false to stop (the file is then
// incomplete and false is returned). Sample is float (Imf::FLOAT) or std::uint16_t
// (Imf::HALF). May throw what OpenEXR throws; std::bad_alloc when the band cannot be had.
template <class Sample, class Fill>
bool write_rgb_bands(Imf::OutputFile& file, int width, int height, Fill&& fill) {
  constexpr Imf::PixelType type = sizeof(Sample) == 4 ? Imf::FLOAT : Imf::HALF;
  // Enough rows for every thread to compress a few chunks of 16 or 32 rows at a time.
  const int bandRows = std::min(height, std::max(64, 32 * Imf::globalThreadCount()));
  std::vector<Sample> band(std::size_t{3} * static_cast<std::size_t>(width) * static_cast<std::size_t>(bandRows));
  const std::size_t xStride = 3 * sizeof(Sample), yStride = xStride * static_cast<std::size_t>(width);
  for (int y0 = 0; y0 < height; y0 += bandRows) {
    const int rows = std::min(bandRows, height - y0);
    if (!fill(y0, rows, band.data())) return false;
    Imf::FrameBuffer frame;
    const char* names[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c)
      frame.insert(names[c], Imf::Slice::Make(type, band.data() + c, Imath::V2i(0, y0), width, rows, xStride, yStride));
    file.setFrameBuffer(frame);
    file.writePixels(rows);
  }
  return true;
}

}  // namespace vt::platform
