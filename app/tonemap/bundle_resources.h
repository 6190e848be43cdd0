// Pictures and pages of the tone-mapping workspace, looked up by name in the resources
// folder: pictures in its "images" folder as PNG files, pages in their own folders.
#pragma once

#include <QString>
#include <QStringList>

namespace vt::app::tonemap {

// Every picture name the workspace asks for.
const QStringList& bundlePictureNames();
// The path of a picture, empty when the resources hold no such picture.
QString bundlePicturePath(const QString& name);
// The path of resource `name`.`type` in `folder`, empty when missing.
QString bundleResourcePath(const QString& name, const QString& type, const QString& folder);
// The region-selection tutorial page, empty when missing.
QString selectionHelpPagePath();

}  // namespace vt::app::tonemap
