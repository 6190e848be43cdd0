// The contextual help texts that the dialogs show in their help field when the mouse enters
// a control, by the name of the setting or control; and strFromChar, a byte string as text.
// No widgets and no shared state: usable from any thread.
#pragma once

#include <QString>

#include <optional>

namespace vt::app {

class StringUtils {
 public:
  // The localised help text of `name`, never null: "" for a null name, an unknown name or
  // one without a text. "SelectiveTool1" and "SelectiveTool2" give two sentences joined by a
  // blank line; the other texts are looked up with one space after each full stop.
  QString contextualHelpFor(const QString& name) const;
  // The stored English text: "" for a null name, nullopt for a name not in the table.
  std::optional<QString> contextualHelpEnglish(const QString& name) const;
};

// A NUL-terminated byte string in the system's encoding as text; "" for null.
QString strFromChar(const char* bytes);

}  // namespace vt::app
