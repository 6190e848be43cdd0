// Kinds of image files by extension (ImageFileType codes) and the shared detection rule.
// Two tables: the file utilities' one (with the Radiance and OpenEXR codes) and the one of
// the merge dialogs (no HDR codes; "rwl"/"RWL" under code 17). Qt-free: callers pass the
// `TifAsRaw` preference and may replace the raw identification (tests use a double).
#pragma once

#include <functional>
#include <span>
#include <string>

#include "files/image_records.h"
#include "files/raw_convert.h"

namespace vt {

// The ImageFileType codes are those of files/image_records.h: 1..99 photos that can be
// merged (11..23 camera raw families), 100 Radiance, 101 OpenEXR, 0 any other file.

// One group of extension forms (matched exactly, case-sensitive) and its code.
struct FileKindGroup {
  int code;
  std::span<const char* const> forms;
};
using FileKindTable = std::span<const FileKindGroup>;

// The file utilities' table: TIFF 1, JPEG 2, PSD 3, raw 11..23, Radiance 100, OpenEXR 101.
extern const FileKindTable kFileUtilsFileKinds;
// The merge dialogs' table: no HDR groups, "rwl"/"RWL" in the group of code 17.
extern const FileKindTable kMergeDialogFileKinds;

// Identifies a file with the raw decoder: returns get_raw_info's result and fills `info`.
using RawIdentification = std::function<int(const std::string& path, RawInfo& info)>;

// The decoder's own identification (get_raw_info with output space 1).
int identifyRawFile(const std::string& path, RawInfo& info);

struct FileKindOptions {
  bool tifAsRaw = true;  // false when the preference `TifAsRaw` is "NO"
  RawIdentification identify = identifyRawFile;
};

// Why the raw decoder could not read a camera raw file, for a refusal: `code` is the negative
// result of get_raw_info or raw_convert. A file that cannot be opened gives the system's
// reason; one the decoder does not take gives "the raw data is damaged" when it begins as a
// camera raw file does (a TIFF-based or another raw container), else "not a camera raw file";
// -4 gives "not enough memory".
std::string rawFileProblem(const std::string& path, int code);

// Whether the file at `path` begins as a Photoshop document does (PSD or PSB, "8BPS"),
// whatever its extension.
bool is_photoshop_document(const std::string& path);

// The extension of a path: what follows the last "." of its last component ("" for none).
std::string pathExtension(const std::string& path);

// The code of the first group of `table` holding the path's extension, else 0. A TIFF
// (code 1) is 19 when tifAsRaw is on and the identification answers 16 with maker code 45.
int determineTypeFichier(const std::string& path, FileKindTable table, const FileKindOptions& options = {});

}  // namespace vt
