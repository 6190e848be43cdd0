/*
 * Layers a forwarding object over the current prompts, so a refusal alert sends the waiting client
 * its "Cancel" before the alert can block. The constructors differ only in where the answer is
 * kept and how waiting is known; install() then decides whether the layer becomes current. Calls
 * that ask something swap the replaced prompts back in while they run, and the destructor undoes
 * the installation.
 */
#include "app/shell/refusal_answer.h"

#include "app/shell/automation_context.h"

namespace vt::app {

using vt::platform::Prompts;

void answerClientNotSaved(const AutomationContextRef& request) {
  if (request && request->waiting()) answerClientNotSaved(static_cast<const void*>(request.get()));
}

// request_ is declared before own_, so own_ must read the pointer from request_: the parameter has
// been moved from by then.
RefusalAnswersClient::RefusalAnswersClient(AutomationContextRef request)
    : request_(std::move(request)), own_(request_.get()), replaced_(&Prompts::current()) {
  install(request_ && request_->waiting());
}

RefusalAnswersClient::RefusalAnswersClient(const void* sender, bool clientWaits)
    : own_(sender), replaced_(&Prompts::current()) {
  install(sender && clientWaits);
}

// own_ stays unused here; answer_ points at the caller's object, which must outlive this one.
RefusalAnswersClient::RefusalAnswersClient(ClientAnswer& answer, bool clientWaits)
    : own_(nullptr), answer_(&answer), replaced_(&Prompts::current()) {
  install(clientWaits);
}

void RefusalAnswersClient::install(bool clientWaits) {
  if (!clientWaits) return;
  Prompts::setCurrent(this);
  installed_ = true;
}

// Restores only while this is still current, so prompts installed later are not overwritten.
RefusalAnswersClient::~RefusalAnswersClient() {
  if (installed_ && &Prompts::current() == this) Prompts::setCurrent(replaced_);
}

template <typename Ask>
auto RefusalAnswersClient::throughReplaced(Ask ask) {
  const bool wasCurrent = &Prompts::current() == this;
  if (wasCurrent) Prompts::setCurrent(replaced_);
  // A destructor does the switching back, so it runs after ask has returned or thrown, and only if
  // replaced_ is still current.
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
    // A request is answered while it waits (it may have been answered elsewhere meanwhile).
    if (!request_ || request_->waiting()) answer_->notSaved();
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

// Goes straight to replaced_, because runModal started the modal run there.
void RefusalAnswersClient::stopModal(int code) { replaced_->stopModal(code); }

void RefusalAnswersClient::abortModal() { replaced_->abortModal(); }

}  // namespace vt::app
