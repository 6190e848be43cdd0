/*
 * Looks up the translation first, then puts the number into the translated text.
 */
#include "app/shell/shell_text.h"

#include "platform/localized.h"

namespace vt::app {

QString localizedWithInt(const QString& format, int value) {
  QString text = vt::platform::localized(format);
  const qsizetype at = text.indexOf(QStringLiteral("%d"));
  // A translation without "%d" is returned unchanged, and the value is dropped.
  if (at >= 0) text.replace(at, 2, QString::number(value));
  return text;
}

}  // namespace vt::app
