// Why a batch cannot use a file or a folder, in the words its report shows: a destination
// folder that cannot take results, a photo that cannot be loaded, a result that could not be
// written; and the folder a batch window offers as its source on a first start.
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

// Why the photo decoders (TIFF, JPEG and PNG, floating-point samples included) cannot load
// the photo at `path`: the decoder's own reason for a colour model or a layout it does not
// read (the samples' kind and size), else as fileLoadProblem.
QString photoDecodeProblem(const QString& path);

// The reason for a decoder's result code (platform/image_decoder.h) whose own reason is
// `fallback`: unreadable files as fileLoadProblem, "truncated" for damaged data, else
// `fallback` ("not a supported image" for an unsupported layout without a reason).
QString decodeProblem(const QString& path, int code, const QString& fallback);

// Why writing the file at `path` failed, in the system's words: the errno value the writer
// left (`error`) when there is one; else what the file's folder shows ("No such folder",
// "Permission denied", "No space left on device"); else "the file could not be written".
QString writeFailureReason(const QString& path, int error);

// Makes the folder `folder` with default attributes: empty when it was made, else why not in
// the system's words ("File exists" when a file or folder of that name is in the way).
QString folderCreationProblem(const QString& folder);

// A failed write as the report names it: the file and the system's reason.
struct WriteFailure {
  QString path;
  QString reason;
  QString text() const;  // "Could not save <path> - <reason>"
};

// The source a batch window offers when no source was remembered: the desktop's pictures
// folder when it exists, else the home folder when it exists, else empty (the window then
// waits for a chosen source).
QString firstStartSourceFolder();

}  // namespace vt::app::batch
