#include "tessaline/command_line.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/input_file.h"
#include "tessaline/process_photos.h"
#include "tessaline/result_writer.h"

namespace vt::tessaline {

SettingsDico settings_from_options(const ToolOptions& o) {
  SettingsDico s;
  s.alignmentSettings.NeedAlignment = o.align;
  s.alignmentSettings.AlignmentType = o.alignmentType;
  s.alignmentSettings.Crop = 1 - o.noCrop;
  s.alignmentSettings.WithPerspectiveCorrection = o.perspective;
  // Noise code 100 denoises, 101 and 102 say which photos; 109 and others count as 100.
  s.noiseSettings.NeedNoiseReduction = o.noiseCode > 99 ? 1 : 0;
  s.noiseSettings.NoiseReductionWho = o.noiseCode == 101 ? 1 : o.noiseCode == 102 ? 2 : 0;
  s.ghostingSettings.NeedGhostingReduction = o.reduceGhosts;
  s.ghostingSettings.GhostingDetection = o.ghostDetection;
  return s;
}

AutomationDico automation_from_options(const ToolOptions& o) {
  AutomationDico a;
  a.outputPath = o.outputPath;
  a.outputDepth = o.outputDepth;
  a.needNormalise = o.normalise;
  return a;
}

namespace {

// Decimal integer as the C library reads it: leading blanks, an optional sign, digits up to
// the first other character; no digits give 0. Saturates instead of overflowing.
int read_decimal(const char* text) {
  long long v = std::strtoll(text, nullptr, 10);
  if (v > 2147483647LL) v = 2147483647LL;
  if (v < -2147483648LL) v = -2147483648LL;
  return static_cast<int>(v);
}

// Character at position i of a string, 0 past its end.
char at(const char* s, std::size_t i) {
  for (std::size_t k = 0; k < i; ++k)
    if (s[k] == 0) return 0;
  return s[i];
}

// Why the output may not be written beside: "" when it is missing, a regular file, a folder
// (refused before with its own line) or a link that leads nowhere (each gives a free name);
// else "<path> is a device, not a regular file" or, for a link, "<path> leads to <target>,
// which is a device, not a regular file".
std::string non_regular_output(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return non_regular_file_text(path);
}

// The line that names a file left out of the merge, and why.
std::string left_out(const std::string& file, const std::string& why) {
  return "Input file " + file + " is left out: " + why + ".\n";
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

ParseResult parse_options(int argc, const char* const* argv, ToolOptions* o) {
  ParseResult r;
  int a = 1;
  auto unknown = [&](const char* opt) {
    r.status = kExitUsage;
    r.message = std::string("Unknown option \"") + opt + "\".\n";
    return r;
  };
  // A value option standing last has nothing to take: a usage error, never a read past
  // the end of the argument list.
  auto missing_value = [&](const char* opt) {
    r.status = kExitUsage;
    r.message = std::string("Option ") + opt + " needs a value.\n";
    return r;
  };
  std::string lastList;  // the last "-i" option read
  while (a < argc && argv[a] != nullptr && argv[a][0] == '-') {
    const char* opt = argv[a];
    const char c2 = at(opt, 2);
    switch (at(opt, 1)) {
      case 'a':
        if (c2 != '1' && c2 != '2') return unknown(opt);
        o->align = 1;
        o->alignmentType = c2 == '1' ? 0 : 1;
        if (at(opt, 3) == 'n') o->noCrop = 1;
        if (at(opt, 3) != 0 && at(opt, 4) == 'p') o->perspective = 1;
        break;
      case 'b':
        if (c2 != 'i') return unknown(opt);
        if (a + 1 >= argc) return missing_value(opt);
        o->outputDepth = read_decimal(argv[++a]);
        break;
      case 'f':
        if (a + 1 >= argc) return missing_value(opt);
        o->sourceFolder = argv[++a];
        break;
      case 'g':
        if (c2 != '1' && c2 != '2') return unknown(opt);
        o->reduceGhosts = 1;
        if (c2 == '2' && at(opt, 3) == 'h') o->ghostDetection = 1;
        break;
      case 'h':
        if (c2 != 'n') return unknown(opt);
        o->normalise = 1;
        break;
      case 'i':
        for (const auto& f : o->listedFiles)
          r.leftOut.push_back(left_out(f, "a later \"" + std::string(opt) + "\" replaces the list"));
        o->listedFiles.clear();
        lastList = opt;
        if (c2 >= '2' && c2 <= '9') {
          o->listOptionRead = true;
          const int n = c2 - '0';
          for (int k = 0; k < n && a + 1 < argc; ++k) o->listedFiles.push_back(argv[++a]);
        }
        break;
      case 'n':
        if (c2 != 'o') return unknown(opt);
        o->noiseCode = 100;
        switch (at(opt, 3)) {
          case '1': o->noiseCode = 101; break;
          case '2': o->noiseCode = 102; break;
          case '9': o->noiseCode = 109; break;
          default: break;
        }
        break;
      case 'o':
        if (a + 1 >= argc) return missing_value(opt);
        o->outputPath = argv[++a];
        break;
      case 'p':
        o->writeStack = 1;
        break;
      case 't':
        if (c2 != 'f') return unknown(opt);
        o->halfTest = 1;
        if (a + 1 < argc) o->utilityFile = argv[++a];
        break;
      case 'u':
        if (c2 == 'c') o->legacyTest = 1;
        else if (c2 == 'u') o->profileUpgrade = 1;
        else return unknown(opt);
        if (a + 1 < argc) o->utilityFile = argv[++a];
        break;
      default:
        return unknown(opt);
    }
    ++a;
  }
  r.firstPositional = a;
  // After an "-i" list nothing more is read: the arguments left are not merged. Its count is
  // the one digit after "-i", so "-i20" lists two files.
  if (o->listOptionRead && a < argc) {
    const char c2 = at(lastList.c_str(), 2);
    const int n = c2 >= '2' && c2 <= '9' ? c2 - '0' : 0;
    std::string why = "\"" + lastList + "\" lists " + (n ? std::to_string(n) + " files" : std::string("no file"));
    if (n == 0 || lastList.size() > 3) why += " (its count is the one digit after \"-i\", 2 to 9)";
    for (int k = a; k < argc && argv[k] != nullptr; ++k) r.leftOut.push_back(left_out(argv[k], why));
  }
  return r;
}

int tessaline_main(int argc, const char* const* argv) {
  if (argc < 1) return kExitUsage;
  ToolOptions o;
  int first = 1;
  std::vector<std::string> leftOut;  // said once the command line has passed its checks
  if (argc > 1 && argv[1] != nullptr && argv[1][0] == '-') {
    ParseResult r = parse_options(argc, argv, &o);
    if (r.status != 0) {
      std::fputs(r.message.c_str(), stderr);
      return r.status;
    }
    first = r.firstPositional;
    leftOut = std::move(r.leftOut);
  }

  if (o.halfTest || o.legacyTest || o.profileUpgrade) {
    if (!o.utilityFile) return kExitLoadFailed;
    ProcessPhotos p;
    if (o.halfTest) return p.checkHalfFormat(*o.utilityFile);
    if (o.legacyTest) {
      const int v = p.checkLegacyFPFile(*o.utilityFile);
      return v > 0 ? 0 : v;  // 0: the file needs an upgrade
    }
    return p.upgradeFPProfile(*o.utilityFile);
  }

  if (!o.listOptionRead) {
    const int left = argc - first;
    if (left <= 0) {
      std::fputs("No command specified.\n", stderr);
      return kExitUsage;
    }
    if (left == 1) {
      std::fputs("At least one input file must be specified.\n", stderr);
      return kExitUsage;
    }
    if (!o.sourceFolder) {
      std::fputs("No source folder provided\n", stderr);
      return kExitUsage;
    }
  }
  // Without an output path there is nowhere to write the result.
  if (!o.outputPath) {
    std::fputs("No output path specified.\n", stderr);
    return kExitUsage;
  }
  if (o.outputPath->empty()) {
    std::fputs("The output name is empty.\n", stderr);
    return kExitUsage;
  }
  // The result is a file: a name ending in a separator, or naming a folder, would otherwise
  // turn into a hidden "_1" inside or beside that folder.
  if (o.outputPath->back() == '/') {
    std::fprintf(stderr, "The output path %s ends in a path separator: it must name a file.\n", o.outputPath->c_str());
    return kExitUsage;
  }
  if (struct stat st; ::stat(o.outputPath->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "The output path %s is a folder: it must name a file.\n", o.outputPath->c_str());
    return kExitUsage;
  }
  // The merged result takes a free name beside a file that is there: beside a device, a pipe or
  // a socket that would put an ordinary file among them (a "/dev/full_1"); the stack file ("-p")
  // would be written onto it. Refused on both roads, as a save refuses them.
  if (const std::string refusal = non_regular_output(*o.outputPath); !refusal.empty()) {
    std::fprintf(stderr, "Not saved: %s.\n", refusal.c_str());
    return kExitUsage;
  }
  if (!o.writeStack && o.outputDepth != kDepthRadiance && o.outputDepth != kDepthHalfFloat && o.outputDepth != 32)
    std::fprintf(stderr, "Output depth %d is not 8, 16 or 32: the result is a 32-bit float TIFF.\n", o.outputDepth);

  std::vector<std::string> inputs;
  if (o.sourceFolder) {
    const char* folder = o.sourceFolder->c_str();
    struct stat st;
    if (::stat(folder, &st) != 0) {
      if (errno == ENOENT) std::fprintf(stderr, "The source folder %s does not exist.\n", folder);
      else std::fprintf(stderr, "The source folder %s cannot be read: %s\n", folder, std::strerror(errno));
      return kExitNoInput;
    }
    if (!S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "The source folder %s is not a folder.\n", folder);
      return kExitNoInput;
    }
    errno = 0;
    if (!list_folder_files(*o.sourceFolder, &inputs)) {
      std::fprintf(stderr, "The source folder %s cannot be read: %s\n", folder, std::strerror(errno ? errno : EIO));
      return kExitNoInput;
    }
  }
  for (const auto& line : leftOut) std::fputs(line.c_str(), stderr);
  for (const auto& f : o.listedFiles) {
    if (exists(f)) {
      inputs.push_back(f);
      continue;
    }
    // A name that is there but leads nowhere (a dangling link, a link loop) ends the run; a
    // file that does not exist is left out of the merge, and named.
    const int error = errno;
    struct stat ls;
    if (::lstat(f.c_str(), &ls) == 0) {
      std::fprintf(stderr, "Input file %s does not resolve: %s\n", f.c_str(), std::strerror(error));
      return kExitNoInput;
    }
    std::fputs(left_out(f, std::strerror(error)).c_str(), stderr);
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "No input files received by VantoralClient - %d\n", 0);
    return kExitNoInput;
  }

  ProcessPhotos p;
  p.setAutomationDico(automation_from_options(o));
  p.setSettingsDico(settings_from_options(o));
  const int result = p.tessaline_LrPlugin(inputs, o.writeStack != 0);
  return result <= 0 ? result : kExitWritten;
}

}  // namespace vt::tessaline
