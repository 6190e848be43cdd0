#include "app/merge/qt/merge_file_kind.h"

#include "app/merge/file_kinds.h"
#include "platform/preferences.h"

namespace vt::app {

int mergeFileType(const QString& path) {
  vt::FileKindOptions options;
  options.tifAsRaw = vt::platform::Preferences::standard().stringForKey(QStringLiteral("TifAsRaw"), QString()) !=
                     QLatin1String("NO");
  return vt::determineTypeFichier(path.toStdString(), vt::kMergeDialogFileKinds, options);
}

QStringList mergeFileExtensions() {
  QStringList list;
  for (const auto& group : vt::kMergeDialogFileKinds)
    for (const char* form : group.forms) list << QString::fromLatin1(form);
  return list;
}

}  // namespace vt::app
