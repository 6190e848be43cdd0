// The merge run: the stages one after another on the calling thread.
#include "tessaline/process_photos.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/replacing_file.h"

#include "foundation/threads.h"
#include "platform/resources.h"
#include "tessaline/exit_status.h"
#include "tessaline/photo_loading.h"
#include "tessaline/preprocessing.h"
#include "tessaline/result_writer.h"
#include "tessaline/stack_merge.h"

namespace vt::tessaline {

namespace {

// Writes all bytes to a file created or replaced at path, through a new file beside it that
// replaces it only once complete: a failed write keeps an existing file as it was. A failure
// is said in one line on standard error.
bool write_whole_file(const std::string& path, const std::uint8_t* head, std::size_t headSize,
                      const std::uint8_t* data, std::size_t size) {
  errno = 0;
  files_detail::ReplacingFile out(path.c_str());
  std::FILE* f = out.file();
  const bool ok = f && std::fwrite(head, 1, headSize, f) == headSize && std::fwrite(data, 1, size, f) == size;
  int error = errno;
  if (ok) {
    errno = 0;
    if (out.commit()) return true;
    error = errno;
  }
  // A target that is not a regular file was refused with its own line already.
  if (out.refusal().empty())
    std::fprintf(stderr, "Could not write %s: %s\n", path.c_str(), std::strerror(error ? error : EIO));
  return false;
}

// The PreprocessedStack file: width and height (little-endian 32-bit), then the kMax images
// of that size. A cropping alignment packs the cropped images at the start of the stack's
// buffer, which keeps its loaded length: only the images the header describes are written.
bool write_stack_file(const std::string& path, const PhotoStack& stack) {
  const std::int64_t bytes =
      static_cast<std::int64_t>(stack.iMax) * stack.jMax * stack.spp * (stack.bps / 8) * stack.kMax;
  if (bytes <= 0 || bytes > static_cast<std::int64_t>(stack.pixels.size())) {
    std::fprintf(stderr, "Could not write %s: the stack does not hold %d images of %d x %d\n", path.c_str(), stack.kMax,
                 stack.iMax, stack.jMax);
    return false;
  }
  std::uint8_t head[8];
  const std::uint32_t w = static_cast<std::uint32_t>(stack.iMax), h = static_cast<std::uint32_t>(stack.jMax);
  for (int b = 0; b < 4; ++b) {
    head[b] = static_cast<std::uint8_t>(w >> (8 * b));
    head[4 + b] = static_cast<std::uint8_t>(h >> (8 * b));
  }
  return write_whole_file(path, head, 8, stack.pixels.data(), static_cast<std::size_t>(bytes));
}

}  // namespace

ProcessPhotos::ProcessPhotos()
    : profileFolder_(vt::platform::resources_directory()), nbProc_(hardware_threads()) {}

void ProcessPhotos::setThreadCount(int n) { nbProc_ = clamp_threads(n); }

std::optional<PhotoStack> ProcessPhotos::loadImagesBufData(const std::vector<std::string>& paths) const {
  return vt::tessaline::loadImagesBufData(paths, decoder_, nbProc_);
}

int ProcessPhotos::tessaline_LrPlugin(const std::vector<std::string>& paths, bool process) const {
  if (!automationDico_) return kExitLoadFailed;
  // The photos are loaded before their metadata is read: a set refused for a photo that cannot
  // be loaded says only that, never what its merge would have done with exposure times.
  std::optional<PhotoStack> stack = loadImagesBufData(paths);
  if (!stack) {
    std::fputs("tessaline - loadImagesBufData failed\n", stderr);
    return kExitLoadFailed;
  }
  SourceMetadata metadata = retrieveImageInfoAndMetadata(paths);
  // The profile is known once every photo has been decoded.
  metadata.ProfileLength = static_cast<int>(stack->profile.size());
  metadata.ProfileData = stack->profile;

  if (!settingsDico_) std::fputs("settingsDico is nil\n", stderr);
  const SettingsDico settings = settingsDico_.value_or(SettingsDico{});
  if (settings.noiseSettings.NeedNoiseReduction == 1) doNR(*stack, metadata, settings.noiseSettings, nbProc_);
  if (settings.alignmentSettings.NeedAlignment == 1) doAlign(*stack, settings.alignmentSettings, nbProc_);

  // The photos stay until the run's file is written: a failed run can be run again.
  const std::vector<std::string> exportFolders = std::move(stack->exportFolders);
  if (process) {
    if (!automationDico_->outputPath) return kExitLoadFailed;
    if (!write_stack_file(*automationDico_->outputPath, *stack)) return kExitLoadFailed;
    removeExportFolders(exportFolders, paths);
    return kStackWritten;
  }

  for (const auto& line : metadata.exposureNotes) std::fputs(line.c_str(), stderr);
  const GhostingSettings& g = settings.ghostingSettings;
  const GhostParams ghost{g.NeedGhostingReduction == 1 ? kGhostAutomatic : kGhostPlain,
                          g.GhostingDetection == 1 ? 1 : 0};
  std::optional<MergedImage> merged = mergeStack(*stack, metadata, ghost);
  if (!merged) return kExitMergeFailed;
  stack.reset();
  const int written = saveMergedHDR(*merged, &metadata, *automationDico_, profileFolder_);
  if (written >= 0) removeExportFolders(exportFolders, paths);
  return written;
}

}  // namespace vt::tessaline
