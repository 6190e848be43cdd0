// Texts of the application's windows built from localised formats.
#pragma once

#include <QString>

namespace vt::app {

// The localised text of `format` with its first "%d" replaced by `value`. The translation is
// never handed to a printf-style formatter: only that one directive is filled.
QString localizedWithInt(const QString& format, int value);

}  // namespace vt::app
