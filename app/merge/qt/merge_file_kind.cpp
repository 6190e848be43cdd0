/*
 * Classifies photos through the shared type detection and words the reason when one cannot be
 * read. Both callers' paths end in refusalSentence, so decoder reasons and fixed texts go through
 * the same table.
 */
#include "app/merge/qt/merge_file_kind.h"

#include <QFile>

#include <string>

#include "app/merge/file_kinds.h"
#include "files/raw_convert.h"
#include "foundation/refusals.h"
#include "platform/image_decoder.h"
#include "platform/preferences.h"

namespace vt::app {

int mergeFileType(const QString& path) {
  vt::FileKindOptions options;
  // Only the exact text NO turns this off.
  options.tifAsRaw = vt::platform::Preferences::standard().stringForKey(QStringLiteral("TifAsRaw"), QString()) !=
                     QLatin1String("NO");
  return vt::determineTypeFichier(path.toStdString(), vt::kMergeDialogFileKinds, options);
}

QString unreadablePhotoReason(const QString& path, int type) {
  const std::string local = QFile::encodeName(path).toStdString();
  std::string why;
  if (type > 9) {
    RawInfo info{};
    const int identified = vt::identifyRawFile(local, info);
    // A file that identifies well is still known to be unreadable here, so −3 stands in for the
    // missing error code.
    why = vt::rawFileProblem(local, identified < 0 ? identified : -3);
  } else if (type == 3) {
    why = "not a Photoshop document this program reads, or a damaged one";
  } else {
    // Decodes again just to obtain the reason; a success or an empty reason gets the general text.
    vt::platform::DecodedImage image;
    if (vt::platform::decode_image_file(local, &image, &why) == vt::platform::kDecodeOk || why.empty())
      why = "the file could not be read";
  }
  return refusalSentence(why);
}

QString refusalSentence(const std::string& reason) { return QString::fromStdString(vt::refusal_sentence(reason)); }

QStringList mergeFileExtensions() {
  QStringList list;
  for (const auto& group : vt::kMergeDialogFileKinds)
    for (const char* form : group.forms) list << QString::fromLatin1(form);
  return list;
}

}  // namespace vt::app
