/*
 * Lists the files or the sub-folders of a folder in the order a person would expect. Both listings
 * share one directory walk and differ only in the test on an entry's mode; the names are sorted,
 * then joined to the folder and appended to the caller's list.
 */
#include "app/merge/folder_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace vt {

namespace {

// Names of the entries of `folder` whose stat (links followed) passes `keep`, sorted.
template <class Keep>
bool list_entries(const std::string& folder, std::vector<std::string>* out, Keep keep) {
  DIR* dir = ::opendir(folder.c_str());
  // On failure the caller's list is left as it was.
  if (!dir) return false;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == ".DS_Store") continue;
    struct stat st;
    // stat fails on a link whose target is gone, and such an entry is dropped without failing the
    // listing.
    if (::stat((folder + "/" + name).c_str(), &st) == 0 && keep(st)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), numeric_file_less);
  // Appends without clearing, so paths already in the list stay in front.
  for (const auto& n : names) out->push_back(folder + "/" + n);
  return true;
}

}  // namespace

bool numeric_file_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Unsigned, because isdigit is undefined for negative values and bytes above 127 must sort
    // after ASCII.
    const unsigned char ca = a[i], cb = b[j];
    if (std::isdigit(ca) && std::isdigit(cb)) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      // Compare the runs by value: strip leading zeros, then length, then digits.
      std::size_t ia = i, jb = j;
      while (ia + 1 < ie && a[ia] == '0') ++ia;
      while (jb + 1 < je && b[jb] == '0') ++jb;
      // Without leading zeros the longer run is the larger number: "img2" comes before "img10" as
      // 1 < 2 digits. No run is converted to an integer, so a long one cannot overflow.
      if (ie - ia != je - jb) return ie - ia < je - jb;
      const int c = a.compare(ia, ie - ia, b, jb, je - jb);
      if (c != 0) return c < 0;
      // "a1" comes before "a01", so names of equal value still have a fixed order.
      if (ie - i != je - j) return ie - i < je - j;  // fewer leading zeros first
      i = ie;
      j = je;
      continue;
    }
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  // One name is used up: the one with less left comes first, and equal names give false, as
  // std::sort requires.
  return a.size() - i < b.size() - j;
}

bool list_folder_files(const std::string& folder, std::vector<std::string>* files) {
  return list_entries(folder, files, [](const struct stat& st) { return S_ISREG(st.st_mode); });
}

bool list_subfolders(const std::string& folder, std::vector<std::string>* folders) {
  return list_entries(folder, folders, [](const struct stat& st) { return S_ISDIR(st.st_mode); });
}

}  // namespace vt
