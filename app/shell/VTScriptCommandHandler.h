// The automation request of the Lightroom client: the folder of exported photos and the
// photographer's options, read from the request event, answered at once (1 accepted, -1 a
// folder path of 3 characters or fewer, -2 no folder or no photo in it), then carried out:
// a single photo goes to tone mapping, several are merged with the request's options stored
// as the merge preferences.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <string>

#include "app/shell/automation_context.h"
#include "platform/local_channel.h"

namespace vt::app {

class AppDelegate;

// The request's arguments with their defaults. A parameter of the other kind counts as
// absent.
struct AutomationRequest {
  std::string folder;  // the direct parameter, as bytes
  QString processType = QStringLiteral("None");
  int needAlign = 0;
  int alignType = 0;
  int alignNoCrop = 0;
  int alignPerspective = 0;
  std::optional<int> reduceNoise;
  int reduceCA = 0;
  int reduceGhost = 0;
  std::optional<int> ghostType;  // read; no effect
  std::optional<std::string> outputPath;
  int ldrBits = 8;
  int viewHDR = 0;
  std::optional<int> showFinishingTouch;  // read; no effect
  int waitAction = 0;
  int psnHi = 0;
  int psnLo = 0;

  static AutomationRequest fromEvent(const vt::platform::channel::Event& event);
};

// The merge preferences a request of several photos stores.
QVariantMap automationLoadSettings(const AutomationRequest& r);
QVariantMap automationPreprocessingSettings(const AutomationRequest& r);

class VTScriptCommandHandler {
 public:
  VTScriptCommandHandler(AppDelegate& delegate, AutomationRequest request);

  // Steps 1 to 6: decides the answer and, for a waiting request, stores its own record with
  // the delegate and makes its own reply handler.
  int performDefaultImplementation();
  // Steps 7 and 8, run right after the answer has gone: opens the single photo for tone
  // mapping, or stores the merge preferences and starts the merge; the document made is
  // tied to this request. A waiting request that ends in no document is told "Cancel".
  // Nothing after a refusal.
  void completeRequest();

  const QStringList& files() const { return files_; }
  // The waiting request's record; null for a request that does not wait.
  const AutomationContextRef& context() const { return context_; }

 private:
  void openSinglePhoto();
  void mergePhotos();
  void cancelWaitingClient();

  AppDelegate& delegate_;
  AutomationRequest request_;
  QStringList files_;
  AutomationContextRef context_;
  bool accepted_ = false;
};

}  // namespace vt::app
