// File > Save: a document that already has a file of its own, in a format the program writes,
// is written there again in that format with the options of its last save; any other
// document goes through Save As. Main thread only.
#pragma once

#include <optional>

#include "app/shell/MyDocument.h"

namespace vt::app {

// The file and format File > Save writes the document to, or nullopt when it has none of its
// own yet: its last save while the document still holds what was saved (same name, same
// kind), else the file it was opened from when that is a TIFF, JPEG, Radiance or OpenEXR
// file read whole as one ordinary image. A merge, a tone-mapped or fused result not saved
// yet, a camera raw, a PNG or PSD file and an image opened reduced have none.
std::optional<SavedFile> fileToSaveIn(const MyDocument& doc);

// Writes the document to fileToSaveIn without a panel, else runs Save As; true when written.
bool saveDocument(MyDocument& doc);

}  // namespace vt::app
