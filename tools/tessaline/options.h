// The merge tool's settings as read from its command line, and the two option records that
// the merge run takes (merge options and output options).
#pragma once

#include <map>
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

// A dictionary of integer numbers; a missing key reads as 0.
using IntDict = std::map<std::string, int>;
int dict_int(const std::optional<IntDict>& dict, const std::string& key, int fallback = 0);

// The merge options: "AlignmentSettings", "NoiseSettings", "GhostingSettings".
struct SettingsDico {
  std::optional<IntDict> alignmentSettings;
  std::optional<IntDict> noiseSettings;
  std::optional<IntDict> ghostingSettings;
};

// The output options: "outputPath", "outputDepth", "needNormalise".
struct AutomationDico {
  std::optional<std::string> outputPath;
  std::optional<int> outputDepth;
  std::optional<int> needNormalise;
};

SettingsDico settings_from_options(const ToolOptions& o);
AutomationDico automation_from_options(const ToolOptions& o);

}  // namespace vt::tessaline
