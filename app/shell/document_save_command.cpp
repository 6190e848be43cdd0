#include "app/shell/document_save_command.h"

#include <QFileInfo>

#include "app/shell/DocumentOpening.h"
#include "app/shell/DocumentSaving.h"

namespace vt::app {

namespace {

// The index of a file's format in the save panel's list of the image's kind and depth, -1
// for a format the program does not write.
int formatIndexOf(const QString& fileType, bool hdr, int bitsPerSample) {
  if (hdr) {
    if (fileType == DocumentTypeName::kRadianceRGBE) return 0;
    if (fileType == DocumentTypeName::kOpenEXR) return 1;
    if (fileType == DocumentTypeName::kTIFF) return 2;  // floating point
    return -1;
  }
  // 8-bit: ["JPEG", "TIFF"]; 16-bit: ["TIFF 16-bit", "TIFF 8-bit", "JPEG"].
  if (fileType == DocumentTypeName::kTIFF) return bitsPerSample == 16 ? 0 : 1;
  if (fileType == DocumentTypeName::kJPEG) return bitsPerSample == 16 ? 2 : 0;
  return -1;
}

}  // namespace

std::optional<SavedFile> fileToSaveIn(const MyDocument& doc) {
  const bool hdr = doc.isHdrType() != 0;
  const SavedFile& last = doc.lastSave_;
  if (!last.path.isEmpty() && last.hdr == hdr && last.documentName == doc.fileName()) return last;

  // The file the document was opened from, when the document is still that one image.
  if (doc.fileName().isEmpty() || doc.isResult() != DocumentOrigin::kOrdinary || doc.isRaw() != 0 ||
      doc.singleRawStatus_ != 0 || doc.openDownsized_ != 0 || doc.sourceFilePaths().size() > 1 ||
      !doc.sourceImagesDumpPath().isEmpty())
    return std::nullopt;
  // The type must be the one of the file's own extension: a merge carries the 32-bit type
  // under a name made from its photos.
  const QString suffix = QFileInfo(doc.fileName()).suffix();
  QString type;
  for (const auto& [name, extensions] : documentTypes())
    if (extensions.contains(suffix, Qt::CaseInsensitive)) type = name;
  if (type.isEmpty() || type != doc.fileType()) return std::nullopt;
  const int bits = hdr ? 32 : doc.imageDataLDR() ? doc.imageDataLDR()->bitsPerSample() : doc.bps();
  const int index = formatIndexOf(type, hdr, bits);
  if (index < 0) return std::nullopt;
  SavedFile file;
  file.path = doc.fileName();
  file.formatIndex = index;
  file.jpegQuality = jpegSaveQuality();
  file.hdr = hdr;
  file.documentName = doc.fileName();
  return file;
}

bool saveDocument(MyDocument& doc) {
  const std::optional<SavedFile> file = fileToSaveIn(doc);
  return file ? saveDocumentAs(doc, &*file) : saveDocumentAs(doc);
}

void MyDocument::saveDocument() { vt::app::saveDocument(*this); }

}  // namespace vt::app
