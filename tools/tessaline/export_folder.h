// The Lightroom plug-in exports the photos to merge into a temporary folder named
// "temp_lrexport2vantoral_" and ten more characters; the merge tool removes it after
// loading, but only when that is certainly safe.
#pragma once

#include <string>
#include <vector>

namespace vt::tessaline {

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

}  // namespace vt::tessaline
