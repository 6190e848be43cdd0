#include "tessaline/result_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "files/image_records.h"
#include "files/metadata.h"
#include "files/radiance.h"
#include "files/signal_cleanup.h"
#include "files/tiff_writer.h"
#include "foundation/records.h"
#include "foundation/orientation.h"
#include "foundation/rgbe.h"
#include "tessaline/exit_status.h"

namespace vt::tessaline {

namespace {

// The output's name with "_k" before its extension (k ≥ 1), or the name itself for k = 0.
std::string numbered_name(const std::string& path0, long k) {
  if (k == 0) return path0;
  const auto slash = path0.rfind('/');
  const auto dot = path0.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExt ? path0.substr(0, dot) : path0;
  const std::string ext = hasExt ? path0.substr(dot) : "";
  return stem + "_" + std::to_string(k) + ext;
}

void (*g_beforeNaming)(const std::string&) = nullptr;

// A private folder beside the output, where the result is written before it takes its name;
// removed with whatever it still holds when the object ends, or when a signal ends the process
// meanwhile.
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& output) {
    const auto slash = output.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : output.substr(0, slash == 0 ? 1 : slash);
    std::string tmpl = dir + "/.tessaline-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return;
    path_ = tmpl;
    onSignal_.watch(path_, files_detail::RemovedOnSignal::Kind::Folder);
  }
  ~WorkFolder() {
    if (path_.empty()) return;
    onSignal_.release();
    files_detail::remove_folder_now(path_.c_str());
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file() const { return path_ + "/result"; }

 private:
  std::string path_;
  files_detail::RemovedOnSignal onSignal_;
};

// Gives the written file `temp` the first free name of the output: the output path, else the
// path with "_1", "_2", ... before its extension. Each name is taken with an exclusive create
// (a hard link, or a rename that does not replace, where the file system has no hard links),
// so runs started at once never take the same name and no existing file (a dangling link
// included) is ever replaced. The name taken, or "" with errno set.
std::string commit_to_free_name(const std::string& temp, const std::string& path0) {
  for (long k = 0; k < 1000000; ++k) {
    const std::string name = numbered_name(path0, k);
    if (::link(temp.c_str(), name.c_str()) == 0) return name;
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return {};
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return {};
    // Neither: the name is claimed by an exclusive create, then the file is renamed over it.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    ::close(fd);
    if (std::rename(temp.c_str(), name.c_str()) == 0) return name;
    const int error = errno;
    ::unlink(name.c_str());
    errno = error;
    return {};
  }
  errno = EEXIST;
  return {};
}

// The merged pixels stand as the photos were stored; a Radiance file holds no orientation, so
// they are stood upright as a viewer shows the photos for their orientation (turned, mirrored
// or both). The upright RgbeImage and its size; empty when there is nothing to move or no
// memory for it (*failed set).
std::unique_ptr<std::uint8_t[]> stood_upright(const MergedImage& image, int orientation, int* w, int* h, bool* failed) {
  *failed = false;
  if (!orientation_moves_pixels(orientation)) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
  std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[bytes]);
  if (!out || image.rgbe.size() < bytes ||
      vt_orient_upright(orientation, image.width, image.height, 3, 32, image.rgbe.data(), 0, out.get(), 0) <= 0) {
    *failed = true;
    return nullptr;
  }
  if (orientation_exchanges_sides(orientation)) std::swap(*w, *h);
  return out;
}

void say_not_written(const std::string& path, int error) {
  std::fprintf(stderr, "Could not write %s: %s\n", path.c_str(), std::strerror(error ? error : EIO));
}

}  // namespace

bool read_linear_profile(const std::string& folder, int code, std::vector<std::uint8_t>* out) {
  const char* name = code == kIccNameSRGB          ? "sRGBLinear"
                     : code == kIccNameAdobeRGB    ? "AdobeRGBLinear"
                     : code == kIccNameProPhotoRGB ? "ProPhotoRGBLinear"
                                                   : nullptr;
  if (!name || folder.empty()) return false;
  const std::string path = folder + "/" + name + ".icc";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = false;
  std::vector<std::uint8_t> bytes;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 100 && size < (64L << 20) && std::fseek(f, 0, SEEK_SET) == 0) {
      bytes.resize(static_cast<std::size_t>(size));
      ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
  }
  std::fclose(f);
  // A file shorter than its size said gives no profile at all, never a partial one.
  if (ok) *out = std::move(bytes);
  return ok;
}

int saveMergedHDR(const MergedImage& image, const SourceMetadata* md, const AutomationDico& output,
                  const std::string& profileFolder) {
  bool cancelled = false;
  const std::string path0 = output.outputPath ? *output.outputPath : "";
  if (path0.empty()) return kExitNotWritten;
  const int normalise = output.needNormalise.value_or(1);
  const int depth = output.outputDepth.value_or(32);

  std::vector<std::uint8_t> profile;
  MetadataBuf meta{};
  GpsInfo gps{};
  std::vector<std::uint8_t> iptc, xmp;
  int dpi = 300;
  if (md) {
    if (depth != kDepthRadiance && md->ProfileLength > 0 &&
        static_cast<int>(md->ProfileData.size()) >= md->ProfileLength) {
      char name[33] = {};
      const int code = get_profile_name(md->ProfileLength, md->ProfileData.data(), name);
      read_linear_profile(profileFolder, code, &profile);
    }
    if (md->IptcLength > 0 && static_cast<int>(md->IptcData.size()) >= md->IptcLength)
      iptc.assign(md->IptcData.begin(), md->IptcData.begin() + md->IptcLength);
    if (md->ExifData && md->ExifData->size() >= sizeof meta) std::memcpy(&meta, md->ExifData->data(), sizeof meta);
    if (md->GpsData && md->GpsData->size() >= sizeof gps) std::memcpy(&gps, md->GpsData->data(), sizeof gps);
    if (md->xmpLen > 0 && static_cast<int>(md->XmpData.size()) >= md->xmpLen) {
      xmp.assign(md->XmpData.begin(), md->XmpData.begin() + md->xmpLen);
      xmp.push_back(0);
    }
    dpi = md->DPI >= 72 ? md->DPI : 300;
  }

  // Written under a private name first; the free name is taken once the file is complete.
  WorkFolder work(path0);
  if (!work.ok()) {
    say_not_written(path0, errno);
    return kExitNotWritten;
  }
  const std::string path = work.file();

  int result = 0;
  errno = 0;
  int w = image.width, h = image.height;
  const int orientation = md ? md->orientation : 0;
  if (depth == kDepthRadiance) {
    bool noMemory = false;
    const std::unique_ptr<std::uint8_t[]> upright = stood_upright(image, orientation, &w, &h, &noMemory);
    if (noMemory) {
      std::fprintf(stderr, "Not enough memory to create HDR\n");
      return kExitNotWritten;
    }
    result = vt_io_rgbe_write(path.c_str(), w, h, &meta, "", upright ? upright.get() : image.rgbe.data());
    if (result < 0) {
      const int error = errno;
      std::fprintf(stderr, "Error when writing Radiance file - error code is: %d\n", result);
      say_not_written(path0, error);
      cancelled = true;
    }
  } else {
    // Half floats for depth 16, else 32-bit floats; three samples a pixel.
    const bool half = depth == kDepthHalfFloat;
    const std::size_t sampleBytes = half ? 2 : 4;
    std::unique_ptr<std::uint8_t[]> floats(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(w) *
                                                                           static_cast<std::size_t>(h) * 3 * sampleBytes]);
    if (!floats) {
      std::fprintf(stderr, "Not enough memory to create HDR\n");
      cancelled = true;
    } else {
      rgbe2fp(w, h, 3 * w, normalise != 0 ? 1 : 0, half ? 1 : 0, image.rgbe.data(), floats.get());
      ImageWriteSpec spec{};
      spec[kSpecWidth] = w;
      spec[kSpecHeight] = h;
      spec[kSpecSpp] = 3;
      spec[kSpecBits] = half ? kFormatHalfOut : 32;  // 32: 32-bit floats
      spec[kSpecDpiX] = dpi;
      spec[kSpecDpiY] = dpi;
      spec[kSpecIccLength] = static_cast<std::int32_t>(profile.size());
      // The pixels stand as the photos were stored: the photos' orientation goes with them.
      spec[kSpecOrientation] = orientation;
      std::vector<std::uint8_t> iptcBlock = iptc.empty() ? std::vector<std::uint8_t>(1, 0) : iptc;
      std::vector<std::uint8_t> xmpBlock = xmp.empty() ? std::vector<std::uint8_t>(1, 0) : xmp;
      result = buf2tif(floats.get(), &spec, static_cast<int>(3 * sampleBytes) * w,
                       profile.empty() ? nullptr : profile.data(), &meta, &gps, static_cast<int>(iptc.size()),
                       iptcBlock.data(), 0, nullptr, xmp.empty() ? 0 : static_cast<int>(xmp.size()) - 1,
                       reinterpret_cast<const char*>(xmpBlock.data()), path.c_str());
      if (result < 0) {
        const int error = errno;
        std::fprintf(stderr, "Error when writing %s HDR TIFF file - error code is: %d\n",
                     half ? "16-bit half-float" : "32-bit", result);
        say_not_written(path0, error);
        cancelled = true;
      }
    }
  }
  // Nothing half-written ever appears under the output's names.
  if (cancelled) return kExitNotWritten;
  if (g_beforeNaming) g_beforeNaming(work.path());
  const std::string taken = commit_to_free_name(path, path0);
  if (taken.empty()) {
    say_not_written(path0, errno);
    return kExitNotWritten;
  }
  if (taken != path0) std::fprintf(stderr, "%s is taken: the result was written to %s\n", path0.c_str(), taken.c_str());
  return result;
}

namespace hooks {
void set_before_naming(void (*hook)(const std::string& folder)) { g_beforeNaming = hook; }
}  // namespace hooks

}  // namespace vt::tessaline
