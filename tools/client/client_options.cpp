/*
 * Reads the client's arguments in one pass: leading options, then the command, then a count of the
 * input files. Each option is told by the letter after its dash, and settings are stored as they
 * are met, so a failed parse can leave some of them changed. Missing parts are looked for only
 * after the options, in the order command, input file, folder.
 */
#include "client/client_options.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <string_view>

namespace vt::client {
namespace {

// The character at `i`, or 0 past the end.
char at(std::string_view s, std::size_t i) { return i < s.size() ? s[i] : '\0'; }

}  // namespace

int decimal_value(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  // Takes one sign at most, so "+-5" stops at the second sign and gives 0.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::int64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + (*p - '0');
    // Holding the value at 2^31 after each digit keeps the next multiplication far inside 64 bits,
    // however long the text is.
    if (value > static_cast<std::int64_t>(INT_MAX) + 1) value = static_cast<std::int64_t>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  // The held 2147483648 is valid once negated, as the lowest int, so only the positive side comes
  // down by one.
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

int read_command_line(int argc, const char* const* argv, ClientOptions* options, std::FILE* err) {
  ClientOptions& o = *options;
  if (kDebug) std::fprintf(err, "argc: %d\n", argc);
  // Too few arguments end the program without a usage message; only the trace line has been
  // written.
  if (argc <= 2) return 1;

  int i = 1;
  // The first argument without a dash ends the options, so a later "-a3" counts as an input file.
  while (i < argc && argv[i][0] == '-') {
    const std::string_view arg = argv[i];
    const char letter = at(arg, 1);
    // Stepping on before the switch lets value() take the following argument, and leaves the
    // option itself at i - 1 for the error message.
    ++i;
    if (kDebug) std::fprintf(err, "opt: %c\n", letter);
    bool known = true;
    // An option with a value takes the next argument, unchanged; standing last it is a
    // usage error, as in the merge tool.
    auto value = [&](const char* name) -> const char* {
      if (i >= argc) {
        std::fprintf(err, "Option %s needs a value.\n", name);
        return nullptr;
      }
      return argv[i++];
    };
    switch (letter) {
      case 'a': {
        const char type = at(arg, 2);
        if (type == '1' || type == '2') {
          o.align = 1;
          o.alignmentType = type == '1' ? 0 : 1;
          // The letters count by position: "-a1np" sets both flags, "-a1p" neither. Flags are
          // never cleared, so "-a1n -a2" still has noCrop set.
          if (at(arg, 3) == 'n') o.noCrop = 1;
          if (at(arg, 4) == 'p') o.perspectiveCorrection = 1;
        } else {
          known = false;
        }
        // Runs for an unknown type too, so "-a3" gives this trace before its error.
        if (kDebug) std::fprintf(err, "alignType: %d   crop: %d\n", o.alignmentType, 1 - o.noCrop);
        break;
      }
      case 'b':
        if (at(arg, 2) == 'i') {
          const char* v = value("-bi");
          if (!v) return 1;
          o.resultBits = decimal_value(v);
        } else {
          known = false;
        }
        break;
      case 'c':
        if (at(arg, 2) == 'a') o.reduceChromaticAberrations = 1;
        else known = false;
        break;
      case 'f':
        if (at(arg, 2) == 'o') {
          const char* v = value("-fo");
          if (!v) return 1;
          o.folder = v;
        } else if (at(arg, 2) == 'i') {
          o.showFinishingTouch = 1;
        }
        break;  // any other "-f" is accepted and ignored
      case 'g': {
        const char type = at(arg, 2);
        if (type == '1') {
          o.reduceGhosts = 1;
          o.ghostType = 1;
        } else if (type == '2') {
          o.reduceGhosts = 1;
          o.ghostType = at(arg, 3) == 'h' ? 3 : 2;
        } else {
          known = false;
        }
        break;
      }
      case 'n':
        if (at(arg, 2) == 'o') {
          const char level = at(arg, 3);
          // Other or missing levels give the base code: "-no5" and "-no" are both 100, "-no2" is
          // 102.
          o.noiseCode = 100 + (level == '1' ? 1 : level == '2' ? 2 : level == '9' ? 9 : 0);
        } else {
          known = false;
        }
        break;
      case 'o': {
        const char* v = value("-o");
        if (!v) return 1;
        o.outputName = v;
        break;
      }
      case 'v':
        if (at(arg, 2) == 'h') o.showHDRImage = 1;
        else known = false;
        break;
      case 'w':
        o.wait = 1;
        break;
      default:
        known = false;
    }
    if (!known) {
      std::fprintf(err, "Unknown option \"%s\".\n", argv[i - 1]);
      return 1;
    }
  }
  if (i >= argc) {
    std::fprintf(err, "No command specified.\n");
    return 1;
  }
  o.command = argv[i++];
  if (kDebug) std::fprintf(err, "command: %s\n", o.command.c_str());
  if (i >= argc) {
    std::fprintf(err, "At least one input file must be specified.\n");
    return 1;
  }
  if (!o.folder) {
    std::fprintf(err, "Please use version 2.0 of the Lightroom plugin to Vantoral.\n");
    return 1;
  }
  o.inputFileCount = argc - i;
  if (kDebug) std::fprintf(err, "inputFileCount: %d\n", o.inputFileCount);
  return 0;
}

}  // namespace vt::client
