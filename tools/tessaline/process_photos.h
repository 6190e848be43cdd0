// ProcessPhotos: the merge tool's one object. It reads the photos' metadata, loads them into
// one pixel stack, optionally reduces noise and aligns, then writes the stack or merges it
// into one RgbeImage and writes that as the result file. It also answers the three
// float-TIFF questions of the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/metadata.h"
#include "tessaline/options.h"

namespace vt::tessaline {

// A decoded 8/16-bit photo: height rows of width × spp samples, bytesPerRow bytes apart;
// 16-bit samples in machine byte order.
struct DecodedPhoto {
  int width = 0;
  int height = 0;
  int spp = 0;
  int bits = 0;
  std::int64_t bytesPerRow = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> icc;
};

// Decodes a TIFF, JPEG or PNG file; returns 0 or a negative code, with a one-line reason.
using PhotoDecoder = std::function<int(const std::string& path, DecodedPhoto* out, std::string* error)>;

// The platform decoder (TIFF, JPEG, PNG) adapted to DecodedPhoto.
PhotoDecoder platform_photo_decoder();

// What the metadata pass gathers for the result file.
struct SourceMetadata {
  int ProfileLength = 0;
  std::vector<std::uint8_t> ProfileData;
  int IptcLength = 0;
  std::vector<std::uint8_t> IptcData;
  int xmpLen = 0;
  std::vector<std::uint8_t> XmpData;  // xmpLen + 1 bytes, the last one zero
  int DPI = 0;
  int EvFound = 1;
  std::optional<std::vector<std::uint8_t>> ExifData;  // a MetadataBuf's bytes
  std::optional<std::vector<std::uint8_t>> GpsData;   // a GpsInfo's bytes
};

// Result of the merge front: an RgbeImage of width × height.
struct MergedImage {
  std::vector<std::uint8_t> rgbe;
};

// Relative exposure of each record: ISO × t × 20.64516 / N² (f-number 8 and ISO 100 for
// missing values), or 2^(EV field / 1000) when the exposure time is absent.
std::vector<float> getEV(const std::vector<MetadataBuf>& records);

class ProcessPhotos {
 public:
  ProcessPhotos();

  void setAutomationDico(std::optional<AutomationDico> d) { automationDico_ = std::move(d); }
  void setSettingsDico(std::optional<SettingsDico> d) { settingsDico_ = std::move(d); }
  void setDecoder(PhotoDecoder d) { decoder_ = std::move(d); }
  // Folder that holds the linear profile files (default: the executable's folder).
  void setProfileFolder(std::string folder) { profileFolder_ = std::move(folder); }
  void setThreadCount(int n);

  // The run: 1 stack written, 0 or a positive writer value merged file written, -1 no
  // output options, load failure or stack not written, -3 merge failed, -100 not written.
  int tessaline_LrPlugin(const std::vector<std::string>& paths, bool process);

  int determineTypeFichier(const std::string& path) const;
  SourceMetadata retrieveImageInfoAndMetadata(const std::vector<std::string>& paths);
  void retrieveExif(MetadataBuf* meta, GpsInfo* gps, int* orientation, const std::string& path, int type) const;
  // The stack, or nothing when a photo cannot be decoded or does not fit the set.
  std::optional<std::vector<std::uint8_t>> loadImagesBufData(const std::vector<std::string>& paths);
  void doNR(std::vector<std::uint8_t>& stack, int evFound);
  void doAlign(std::vector<std::uint8_t>& stack);
  // Plain merge (ghostMode 0) or merge with automatic ghost removal (ghostMode 2) of the
  // stack; nothing on failure.
  std::optional<MergedImage> mergeStack(const std::vector<std::uint8_t>& stack, int evFound, int ghostMode,
                                        int ghostDetection);
  int saveMergedHDR(const MergedImage& image, const SourceMetadata* metadata);

  int checkHalfFormat(const std::string& path) const;
  int checkLegacyFPFile(const std::string& path) const;
  int upgradeFPProfile(const std::string& path) const;

  // State, readable for tests.
  int iMax = 0, jMax = 0, spp = 0, bps = 0, flip = 0, kMax = 0, nbProc = 1;
  std::vector<MetadataBuf> arrDeltaT;
  bool haveArrDeltaT = false;
  std::vector<std::string> removedExportFolders;  // what the last load removed

 private:
  int decodeRaw(const std::string& path, DecodedPhoto* out);
  std::string linearProfilePath(int code) const;
  bool readLinearProfile(int code, std::vector<std::uint8_t>* out) const;

  std::optional<AutomationDico> automationDico_;
  std::optional<SettingsDico> settingsDico_;
  PhotoDecoder decoder_;
  std::string profileFolder_;
  // Gathered while loading: the first photo's profile and whether all profiles agree.
  std::vector<std::uint8_t> firstProfile_;
  int keptProfileLength_ = 0;
  int firstDpi_ = 0;
};

}  // namespace vt::tessaline
