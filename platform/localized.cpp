#include "platform/localized.h"

#include <QCoreApplication>

namespace vt::platform {

// Translations, when installed, are looked up in the context "Localizable"; without one the
// English key stands for itself.
QString localized(const QString& key) {
  if (key.isEmpty()) return key;
  const QByteArray utf8 = key.toUtf8();
  return QCoreApplication::translate("Localizable", utf8.constData());
}

}  // namespace vt::platform
