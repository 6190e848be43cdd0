// Why a batch cannot use a file or a folder, in the words its report shows: a destination
// folder that cannot take results, a photo that cannot be loaded.
#pragma once

#include <QString>

namespace vt::app::batch {

// Why `folder` cannot take new files ("No such folder", "Permission denied", "Read-only
// file system", or the system's text); empty when it can.
QString folderWriteProblem(const QString& folder);

// Why the photo at `path` cannot be loaded: "No such file", "Permission denied" (or the
// system's text) when it cannot be opened; "truncated" for a TIFF, JPEG or PNG file whose
// data ends early; "not a supported image" when it is no image this program reads (or a
// layout of one it does not); else "damaged or not a supported image".
QString fileLoadProblem(const QString& path);

// The reason for a decoder's result code (platform/image_decoder.h): unreadable files as
// fileLoadProblem, "not a supported image", "truncated", else `fallback`.
QString decodeProblem(const QString& path, int code, const QString& fallback);

}  // namespace vt::app::batch
