#include "app/shell/refusal_answer.h"

#include "platform/notification_center.h"

namespace vt::app {

using vt::platform::Prompts;

void answerClientNotSaved(const void* sender) {
  vt::platform::NotificationCenter::defaultCenter().post(QStringLiteral("userAction"), sender,
                                                         {{QStringLiteral("actionTaken"), QStringLiteral("Cancel")}});
}

void answerClientNotSaved(const AutomationContextRef& request) {
  if (request && request->waiting()) answerClientNotSaved(static_cast<const void*>(request.get()));
}

RefusalAnswersClient::RefusalAnswersClient(AutomationContextRef request)
    : request_(std::move(request)), replaced_(&Prompts::current()) {
  if (!request_ || !request_->waiting()) return;
  Prompts::setCurrent(this);
  installed_ = true;
}

RefusalAnswersClient::RefusalAnswersClient(const void* sender, bool clientWaits)
    : sender_(sender), replaced_(&Prompts::current()) {
  if (!sender_ || !clientWaits) return;
  Prompts::setCurrent(this);
  installed_ = true;
}

RefusalAnswersClient::~RefusalAnswersClient() {
  if (installed_ && &Prompts::current() == this) Prompts::setCurrent(replaced_);
}

template <typename Ask>
auto RefusalAnswersClient::throughReplaced(Ask ask) {
  const bool wasCurrent = &Prompts::current() == this;
  if (wasCurrent) Prompts::setCurrent(replaced_);
  struct Back {
    RefusalAnswersClient* self;
    bool wasCurrent;
    ~Back() {
      if (wasCurrent && &Prompts::current() == self->replaced_) Prompts::setCurrent(self);
    }
  } back{this, wasCurrent};
  return ask(*replaced_);
}

int RefusalAnswersClient::alert(const vt::platform::AlertRequest& r) {
  // An alert that offers no choice is the step's refusal (an alert without buttons shows OK).
  if (r.buttons.size() <= 1 && installed_) {
    if (request_) answerClientNotSaved(request_);
    else if (!answered_) answerClientNotSaved(sender_);
    answered_ = true;
  }
  return throughReplaced([&r](Prompts& p) { return p.alert(r); });
}

std::optional<QStringList> RefusalAnswersClient::openPanel(const vt::platform::OpenPanelRequest& r) {
  return throughReplaced([&r](Prompts& p) { return p.openPanel(r); });
}

vt::platform::SavePanelAnswer RefusalAnswersClient::savePanel(const vt::platform::SavePanelRequest& r) {
  return throughReplaced([&r](Prompts& p) { return p.savePanel(r); });
}

int RefusalAnswersClient::runModal(vt::platform::WindowController& wc) {
  return throughReplaced([&wc](Prompts& p) { return p.runModal(wc); });
}

void RefusalAnswersClient::stopModal(int code) { replaced_->stopModal(code); }

void RefusalAnswersClient::abortModal() { replaced_->abortModal(); }

}  // namespace vt::app
