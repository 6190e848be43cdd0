// Listing a folder the way every front end orders photos: regular files (symbolic links
// followed) without ".DS_Store", and sub-folders, each sorted by name with digit runs
// compared by value. The file system gives entries in no useful order, and the order decides
// which photos form a set and which photo supplies a result's metadata.
#pragma once

#include <string>
#include <vector>

namespace vt {

// Orders two names as a person would: digit runs by value, everything else bytewise.
bool numeric_file_less(const std::string& a, const std::string& b);

// Regular files of a folder (links followed, ".DS_Store" left out) joined to the folder
// path, sorted with numeric_file_less. Returns false when the folder cannot be listed.
bool list_folder_files(const std::string& folder, std::vector<std::string>* files);

// Sub-folders of a folder (links followed) joined to the folder path, sorted the same way.
// Returns false when the folder cannot be listed.
bool list_subfolders(const std::string& folder, std::vector<std::string>* folders);

}  // namespace vt
