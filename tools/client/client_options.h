// VantoralClient's command line: the request settings it reads before anything is sent, and
// the checks that end the program with status 1.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace vt::client {

// The trace switch: on in this system, never changed while running.
inline constexpr bool kDebug = true;

// The request settings. Flags are 0 or exactly 1.
struct ClientOptions {
  int align = 0;
  int alignmentType = 0;
  int noCrop = 0;
  int perspectiveCorrection = 0;
  int resultBits = 8;
  int reduceChromaticAberrations = 0;
  int noiseCode = 0;
  int reduceGhosts = 0;
  int ghostType = 1;
  int showHDRImage = 0;
  int showFinishingTouch = 0;
  std::optional<std::string> outputName;
  std::optional<std::string> folder;
  int wait = 0;
  std::string command;
  int inputFileCount = 0;
};

// Reads the command line into *options, writing the trace and the usage messages to `err`.
// Returns 0 when the hand-off may start, else the exit status (1).
int read_command_line(int argc, const char* const* argv, ClientOptions* options, std::FILE* err);

// "-bi"'s value: leading blanks skipped, an optional sign, digits up to the first other
// character; no digits give 0. Values beyond 32 bits are held at the nearest limit.
int decimal_value(const char* text);

}  // namespace vt::client
