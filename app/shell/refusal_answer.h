// A waiting client hears of a refusal of its request when the refusal's alert opens, not when
// someone closes it: the alert waits on the person, the client must not.
#pragma once

#include <QString>

#include <memory>

#include "platform/notification_center.h"
#include "platform/prompts.h"

namespace vt::app {

struct AutomationContext;
using AutomationContextRef = std::shared_ptr<AutomationContext>;

// Answers a waiting request's client "not saved" (a "userAction" "Cancel" posted as the
// request's own); nothing when the request is null or no longer waits. The reply handler
// answers once: later posts for the same request change nothing.
void answerClientNotSaved(const AutomationContextRef& request);

// The answer `actionTaken` ("Cancel": not saved; "Saved") posted as `sender`'s: an object a
// request owns (its document, a window controller of the document, its settings panel),
// whose request's reply handler takes it. (Inline: the settings panel, below the shell,
// answers through it too.)
inline void answerClient(const void* sender, const QString& actionTaken) {
  vt::platform::NotificationCenter::defaultCenter().post(QStringLiteral("userAction"), sender,
                                                         {{QStringLiteral("actionTaken"), actionTaken}});
}
inline void answerClientNotSaved(const void* sender) { answerClient(sender, QStringLiteral("Cancel")); }

// The answer of a waiting client by one object that serves its request (a settings panel and
// its run, a merge, the checks of the photos): posted as that object's, once. The one record
// of whether that object has answered its client: the object asks it, and the refusals
// raised under it (RefusalAnswersClient) answer through it.
class ClientAnswer {
 public:
  explicit ClientAnswer(const void* sender) : sender_(sender) {}
  bool answered() const { return answered_; }
  // The object serves a new request: nothing answered yet.
  void reset() { answered_ = false; }
  // "Cancel" (not saved), unless the client has been answered.
  void notSaved() { answerOnce(QStringLiteral("Cancel")); }
  // "Saved", unless the client has been answered.
  void saved() { answerOnce(QStringLiteral("Saved")); }

 private:
  void answerOnce(const QString& actionTaken) {
    if (answered_) return;
    answered_ = true;
    answerClient(sender_, actionTaken);
  }
  const void* sender_;
  bool answered_ = false;
};

// The prompts of a step of a waiting request that alerts only to refuse the request (the
// opening of its photo, the checks of its photos, their reading for the exposure question).
// Installed as the current prompts for the step's lifetime; an alert with a single button
// raised by the step answers the client before it is shown, then shows as usual. Questions
// (alerts of two buttons or more), panels and modal runs are the step's own business: they go
// to the prompts this one replaced, which are current again while they wait, so that nothing
// raised meanwhile by other work (another request, a merge ending) counts as this step's
// refusal. With no waiting request it changes nothing. Every refusal alert that ends a
// waiting client's request is raised under one.
class RefusalAnswersClient : public vt::platform::Prompts {
 public:
  explicit RefusalAnswersClient(AutomationContextRef request);
  // For a step that knows its request only through an object the request owns (`sender`, as
  // for answerClientNotSaved); with `clientWaits` false it changes nothing.
  RefusalAnswersClient(const void* sender, bool clientWaits);
  // The same for an object that keeps its answer: a refusal answers through `answer` (not
  // when it has answered already).
  RefusalAnswersClient(ClientAnswer& answer, bool clientWaits);
  ~RefusalAnswersClient() override;
  RefusalAnswersClient(const RefusalAnswersClient&) = delete;
  RefusalAnswersClient& operator=(const RefusalAnswersClient&) = delete;

  int alert(const vt::platform::AlertRequest& r) override;
  std::optional<QStringList> openPanel(const vt::platform::OpenPanelRequest& r) override;
  vt::platform::SavePanelAnswer savePanel(const vt::platform::SavePanelRequest& r) override;
  int runModal(vt::platform::WindowController& wc) override;
  void stopModal(int code) override;
  void abortModal() override;

  // Whether the client has been answered (by a refusal raised under this one, or before it
  // through the same answer).
  bool answered() const { return answer_->answered(); }

 private:
  void install(bool clientWaits);
  // Runs `ask` with the replaced prompts current.
  template <typename Ask>
  auto throughReplaced(Ask ask);

  AutomationContextRef request_;
  ClientAnswer own_;
  ClientAnswer* answer_ = &own_;
  vt::platform::Prompts* replaced_ = nullptr;
  bool installed_ = false;
};

}  // namespace vt::app
