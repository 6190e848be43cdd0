// The Lightroom plug-in exports the photos to open or merge into a temporary folder named
// "temp_lrexport2vantoral_" and ten more characters. The merge tool removes that folder
// after loading; the application removes the exported files of an automation request when
// the document made from them frees its contents. Both remove only what is certainly safe.
#pragma once

#include <string>
#include <vector>

namespace vt {

// True when the last component of `folder` is the export prefix followed by exactly ten
// characters.
bool is_export_folder_name(const std::string& folder);

// The folder part of a path ("." for a bare name).
std::string folder_of(const std::string& path);

// The last component of a path (the whole path when it has no "/").
std::string file_name_of(const std::string& path);

// Removes `folder` when it is a real folder (no symbolic link anywhere on its path) that
// holds nothing but regular files among `inputs`. Returns true when it was removed.
bool remove_export_folder(const std::string& folder, const std::vector<std::string>& inputs);

// Deletes the temporary export files among `files`: only regular files (never a symbolic
// link, never through one) directly inside a folder named like an export folder, then each
// such folder when it holds nothing more. Any other path is left alone. Returns the number
// of files deleted.
int remove_temporary_export_files(const std::vector<std::string>& files);

}  // namespace vt
