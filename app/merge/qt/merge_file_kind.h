// The kind of a photo for the merge dialogs: the shared detection over the merge dialogs'
// table, with the `TifAsRaw` preference read from the program's preferences.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace vt::app {

// ImageFileType of a path by the merge dialogs' table; the `TifAsRaw` preference decides
// whether a TIFF may count as camera raw.
int mergeFileType(const QString& path);
// Every extension form of the merge dialogs' table, group after group (the open panel's
// file types and the drop filter).
QStringList mergeFileExtensions();
// Why a photo of `type` (its ImageFileType) cannot be read, as a sentence for an alert: the
// raw decoder's reason for camera raw, that a Photoshop document is not one this program
// reads, else the platform decoder's reason.
QString unreadablePhotoReason(const QString& path, int type);
// A reason of the shared refusal table (foundation/refusals.h) as the sentence below an
// alert's message.
QString refusalSentence(const std::string& reason);

}  // namespace vt::app
