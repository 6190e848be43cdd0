// The merge tool's settings as read from its command line, and the two option records that
// the merge run takes (merge options and output options), with a named, typed field for each
// key the run reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vt::tessaline {

// Settings read from the command line. Every integer is a signed 32-bit value; a flag is 0
// or 1. Texts are the byte strings given on the command line.
struct ToolOptions {
  int align = 0;
  int alignmentType = 0;
  int noCrop = 0;
  int perspective = 0;
  int outputDepth = 8;
  int noiseCode = 0;
  int reduceGhosts = 0;
  int ghostDetection = 0;
  int normalise = 0;
  std::optional<std::string> sourceFolder;
  std::vector<std::string> listedFiles;
  bool listOptionRead = false;  // an "-i" with a digit 2..9 was read
  std::optional<std::string> outputPath;
  int writeStack = 0;
  int halfTest = 0;
  int legacyTest = 0;
  int profileUpgrade = 0;
  std::optional<std::string> utilityFile;
};

// The merge options ("AlignmentSettings", "NoiseSettings", "GhostingSettings"). A value the
// command line does not give reads as 0.
struct AlignmentSettings {
  int NeedAlignment = 0;
  int AlignmentType = 0;  // 0 shift alignment, 1 feature alignment
  int Crop = 0;
  int WithPerspectiveCorrection = 0;
};

struct NoiseSettings {
  int NeedNoiseReduction = 0;
  int NoiseReductionWho = 0;  // which of the darker photos are denoised
};

struct GhostingSettings {
  int NeedGhostingReduction = 0;
  int GhostingDetection = 0;
};

struct SettingsDico {
  AlignmentSettings alignmentSettings;
  NoiseSettings noiseSettings;
  GhostingSettings ghostingSettings;
};

// The output options: "outputPath", "outputDepth", "needNormalise" (each may be absent).
struct AutomationDico {
  std::optional<std::string> outputPath;
  std::optional<int> outputDepth;
  std::optional<int> needNormalise;
};

SettingsDico settings_from_options(const ToolOptions& o);
AutomationDico automation_from_options(const ToolOptions& o);

}  // namespace vt::tessaline
