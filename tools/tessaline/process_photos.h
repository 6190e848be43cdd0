// ProcessPhotos: the merge tool's one object. It runs the stages of a merge (metadata,
// loading, preprocessing, then the stack file, or the merge and the result file), each of
// which owns its data (source_metadata.h, photo_loading.h, preprocessing.h, stack_merge.h,
// result_writer.h), and it answers the three float-TIFF questions of the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tessaline/options.h"
#include "tessaline/photo_loading.h"
#include "tessaline/source_metadata.h"

namespace vt::tessaline {

class ProcessPhotos {
 public:
  ProcessPhotos();

  void setAutomationDico(std::optional<AutomationDico> d) { automationDico_ = std::move(d); }
  void setSettingsDico(std::optional<SettingsDico> d) { settingsDico_ = std::move(d); }
  // Decoder of TIFF, JPEG and PNG photos (default, or empty: the platform decoder).
  void setDecoder(PhotoDecoder d) { decoder_ = std::move(d); }
  // Folder that holds the linear profile files (default: the resources folder).
  void setProfileFolder(std::string folder) { profileFolder_ = std::move(folder); }
  void setThreadCount(int n);
  int threadCount() const { return nbProc_; }

  // The run: kStackWritten, a merged file written (0 or a positive writer value), or
  // kExitLoadFailed (no output options, load failure, stack not written), kExitMergeFailed,
  // kExitNotWritten.
  int tessaline_LrPlugin(const std::vector<std::string>& paths, bool process) const;

  // The loading stage with this object's decoder and thread count.
  std::optional<PhotoStack> loadImagesBufData(const std::vector<std::string>& paths) const;

  // The float-TIFF questions.
  // 0 for 16-bit floating-point samples, else the TIFF's byte order (1 big-, 2 little-endian),
  // -1 cannot open, -2 not a TIFF, -3 wrong magic number.
  int checkHalfFormat(const std::string& path) const;
  // 4, 9 or 12 for a float TIFF of this tool whose profile names sRGB, Adobe RGB or ProPhoto
  // RGB and is not linear; -1 otherwise.
  int checkLegacyFPFile(const std::string& path) const;
  // Replaces such a profile by the linear one of its colour space: 0, or a negative value.
  int upgradeFPProfile(const std::string& path) const;

 private:
  std::optional<AutomationDico> automationDico_;
  std::optional<SettingsDico> settingsDico_;
  PhotoDecoder decoder_;
  std::string profileFolder_;
  int nbProc_ = 1;
};

}  // namespace vt::tessaline
