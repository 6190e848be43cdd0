/*
 * Turns resource names into file paths under the platform's resources directory, with an empty
 * string as the one sign of failure. The picture and help-page lookups fix the type and folder and
 * go through bundleResourcePath, which checks the name and then the disk.
 */
#include "app/tonemap/bundle_resources.h"

#include <QFileInfo>

#include "platform/resources.h"

namespace vt::app::tonemap {

const QStringList& bundlePictureNames() {
  static const QStringList names = [] {
    QStringList n = {QStringLiteral("SmoothingWhite"), QStringLiteral("SmoothingGrey"), QStringLiteral("undo22"),
                     QStringLiteral("redo22"),         QStringLiteral("Zoom-on"),       QStringLiteral("Zoom-off"),
                     QStringLiteral("Zoom+on"),        QStringLiteral("Zoom+off"),      QStringLiteral("zoomin"),
                     QStringLiteral("ShowOptions"),    QStringLiteral("HideOptions")};
    // Each base adds its plain name and a _small one, so the list holds 11 + 4 × 2 = 19 names, the
    // count the test asserts.
    for (const char* base : {"ShowMore", "HideMore", "ShowAdvanced", "HideAdvanced"}) {
      n << QString::fromLatin1(base) << QString::fromLatin1(base) + QStringLiteral("_small");
    }
    return n;
  }();
  return names;
}

QString bundleResourcePath(const QString& name, const QString& type, const QString& folder) {
  // Names come from the code, never from outside; still, a name that could leave the
  // folder finds nothing.
  for (const QString& part : {name, type, folder})
    if (part.contains(QLatin1Char('/')) || part.contains(QLatin1String(".."))) return {};
  if (name.isEmpty()) return {};
  QString path = QString::fromStdString(vt::platform::resources_directory());
  if (!folder.isEmpty()) path += QLatin1Char('/') + folder;
  path += QLatin1Char('/') + name;
  if (!type.isEmpty()) path += QLatin1Char('.') + type;
  // For undo22, png and images the path ends in /images/undo22.png. A folder of that name fails
  // isFile and counts as missing.
  return QFileInfo(path).isFile() ? path : QString();
}

QString bundlePicturePath(const QString& name) {
  return bundleResourcePath(name, QStringLiteral("png"), QStringLiteral("images"));
}

QString selectionHelpPagePath() {
  return bundleResourcePath(QStringLiteral("step1"), QStringLiteral("html"), QStringLiteral("selection_mode_help"));
}

}  // namespace vt::app::tonemap
