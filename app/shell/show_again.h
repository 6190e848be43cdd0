// The "do not show again" box of the notices.
#pragma once

#include <QString>

namespace vt::app {

// Stores the notice's preference `key`: "NO" when the box is on (the notice is not shown
// again), else "YES"; written to disk at once.
void storeShowAgainPref(const QString& key, bool notAgain);

}  // namespace vt::app
