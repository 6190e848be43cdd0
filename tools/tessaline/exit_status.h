// What a run of the merge tool ends with. main returns these values and the parent sees
// their low eight bits (0, 1, 255, 254, 253, 156). The utilities end with values of their own.
#pragma once

namespace vt::tessaline {

inline constexpr int kExitWritten = 0;       // the merged file or the preprocessed stack was written
inline constexpr int kExitUsage = 1;         // unknown option, missing command word, input or folder
inline constexpr int kExitLoadFailed = -1;   // photos that cannot be loaded together; also no output
                                             // options, no utility file, or the stack not written
inline constexpr int kExitNoInput = -2;      // no source folder, or no input file found
inline constexpr int kExitMergeFailed = -3;  // the merge failed
inline constexpr int kExitNotWritten = -100; // the result file was not written

// The run's own value for a written preprocessed stack; main ends with kExitWritten for it,
// as for a writer's positive value.
inline constexpr int kStackWritten = 1;

}  // namespace vt::tessaline
