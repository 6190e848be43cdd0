// Where the programs find their bundled files and where the user's own data lives.
// Bundled files (ICC profiles, built-in presets) sit in a resources folder beside the
// programs' folder: build/bin/ holds the programs, build/resources/ the bundled files. The
// source tree is never used.
#pragma once

#include <string>

namespace vt::platform {

// The folder of the running executable (empty when it cannot be found).
std::string executable_directory();

// The folder of the shared library (or executable) that holds `address`; empty when none.
std::string library_directory(const void* address);

// The resources folder: $VT_RESOURCES_DIR when set and not empty, else
// "<folder of the executable>/../resources" (written without the "..").
std::string resources_directory();

// The same for code in a shared library (the plug-in): $VT_RESOURCES_DIR when set, else
// "../resources" beside the folder of the library that holds `addressInLibrary` (pass the
// address of any function of that library).
std::string resources_directory_for(const void* addressInLibrary);

// The folder of the suite's programs: $VT_BIN_DIR when set and not empty, else the folder of
// the executable.
std::string programs_directory();

// The user's data folder: $XDG_DATA_HOME/VantoralPro when XDG_DATA_HOME is an absolute path,
// else $HOME/.local/share/VantoralPro (the home folder from the password database when HOME
// is not set). Not created here.
std::string user_data_directory();

// The user's presets: user_data_directory() + "/Presets".
std::string user_presets_directory();

}  // namespace vt::platform
