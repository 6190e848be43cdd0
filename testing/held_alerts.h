// The person in front of an alert who does not press its button at once: installed over a
// test's scripted prompts while alive, it hands every question to them (each alert is
// recorded and answered with the planned button), but returns an alert's answer only after
// `hold` has returned. The test serves the event loop in `hold` and looks at what happens
// while the alert is up; the alert "closes" when `hold` returns.
#pragma once

#include <functional>
#include <utility>

#include "platform/prompts.h"
#include "testing/scripted_prompts.h"

namespace vt::testing {

class HeldAlerts : public vt::platform::Prompts {
 public:
  using Hold = std::function<void(const vt::platform::AlertRequest&)>;
  HeldAlerts(ScriptedPrompts& scripted, Hold hold) : scripted_(scripted), hold_(std::move(hold)) {
    vt::platform::Prompts::setCurrent(this);
  }
  ~HeldAlerts() override {
    if (&vt::platform::Prompts::current() == this) vt::platform::Prompts::setCurrent(&scripted_);
  }
  HeldAlerts(const HeldAlerts&) = delete;
  HeldAlerts& operator=(const HeldAlerts&) = delete;

  int alert(const vt::platform::AlertRequest& r) override {
    const int button = scripted_.alert(r);
    if (hold_) hold_(r);
    return button;
  }
  std::optional<QStringList> openPanel(const vt::platform::OpenPanelRequest& r) override {
    return scripted_.openPanel(r);
  }
  vt::platform::SavePanelAnswer savePanel(const vt::platform::SavePanelRequest& r) override {
    return scripted_.savePanel(r);
  }
  int runModal(vt::platform::WindowController& wc) override { return scripted_.runModal(wc); }
  void stopModal(int code) override { scripted_.stopModal(code); }
  void abortModal() override { scripted_.abortModal(); }

 private:
  ScriptedPrompts& scripted_;
  Hold hold_;
};

}  // namespace vt::testing
