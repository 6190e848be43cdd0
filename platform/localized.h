// Localised user-visible text: English texts are the keys.
#pragma once

#include <QString>

namespace vt::platform {

QString localized(const QString& key);     // the translation, or the key itself

}  // namespace vt::platform
