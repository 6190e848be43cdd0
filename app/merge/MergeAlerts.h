// What the merge front needs from its host: alerts, progress notices, localised texts. The
// application shows them in windows, the batch and the merge tool log them, tests record them.
#pragma once

#include <string>

namespace vt::app {

class MergeAlerts {
 public:
  virtual ~MergeAlerts() = default;
  // A modal alert with one button; returns once it is dismissed (the application shows it on
  // the main thread while a background merge waits).
  virtual void alert(const std::string& title, const std::string& message, const std::string& button) = 0;
  // Posts the notification `name` from `object` (may be null) with the user info
  // {"progressText": text, "progressStatus": status}.
  virtual void post(const std::string& name, const void* object, const std::string& text, float status) = 0;
  // The localised text for an English key; the key itself when there is none.
  virtual std::string localized(const std::string& key) { return key; }
};

// A host without windows: alerts go to standard error as "title: message", notices are dropped.
class StderrMergeAlerts : public MergeAlerts {
 public:
  void alert(const std::string& title, const std::string& message, const std::string& button) override;
  void post(const std::string& name, const void* object, const std::string& text, float status) override;
};

}  // namespace vt::app
