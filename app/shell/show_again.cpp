/*
 * Records a notice's tick box in the application's standard preferences.
 */
#include "app/shell/show_again.h"

#include "platform/preferences.h"

namespace vt::app {

void storeShowAgainPref(const QString& key, bool notAgain) {
  auto& prefs = vt::platform::Preferences::standard();
  // The sense is inverted, and the value is text, not a boolean.
  prefs.setString(key, notAgain ? QStringLiteral("NO") : QStringLiteral("YES"));
  prefs.synchronize();
}

}  // namespace vt::app
