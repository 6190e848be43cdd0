/*
 * Answers alerts, panels and modal runs in a test with nobody at the screen. The test queues plans
 * with the expect calls; each question is first logged in records_, then takes the front plan
 * through next(), whose answer goes back to the caller. Questions must come in the planned order,
 * and one without a fitting plan fails the test and gets a fallback answer. Modal runs can nest:
 * runs_ holds a slot for each run in progress, which stopModal fills while that run's script is
 * still executing.
 */
#include "testing/scripted_prompts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWidget>

namespace vt::testing {

using vt::platform::Prompts;

const char* kindName(PromptRecord::Kind kind) {
  switch (kind) {
    case PromptRecord::Kind::Alert: return "alert";
    case PromptRecord::Kind::OpenPanel: return "open panel";
    case PromptRecord::Kind::SavePanel: return "save panel";
    case PromptRecord::Kind::Modal: return "modal run";
  }
  return "?";
}

ScriptedPrompts::ScriptedPrompts() { Prompts::setCurrent(this); }

ScriptedPrompts::~ScriptedPrompts() {
  // Steps down only while still installed, so that another Prompts object installed since then
  // keeps its place.
  if (&Prompts::current() == this) Prompts::setCurrent(nullptr);
  // next() pops each plan it hands out, so whatever is left here was never asked for.
  for (const Plan& plan : plans_) {
    ADD_FAILURE() << "planned " << kindName(plan.kind) << " was never asked";
  }
}

void ScriptedPrompts::expectAlert(int button) {
  Plan plan;
  plan.kind = PromptRecord::Kind::Alert;
  plan.button = button;
  plans_.push_back(std::move(plan));
}

void ScriptedPrompts::expectOpenPanel(std::optional<QStringList> answer, AccessoryScript accessory) {
  Plan plan;
  plan.kind = PromptRecord::Kind::OpenPanel;
  plan.files = std::move(answer);
  plan.accessory = std::move(accessory);
  plans_.push_back(std::move(plan));
}

void ScriptedPrompts::expectSavePanel(vt::platform::SavePanelAnswer answer, AccessoryScript accessory) {
  Plan plan;
  plan.kind = PromptRecord::Kind::SavePanel;
  plan.save = std::move(answer);
  plan.accessory = std::move(accessory);
  plans_.push_back(std::move(plan));
}

bool ScriptedPrompts::runAccessory(QWidget* view, const AccessoryScript& script) {
  if (!view) {
    if (script) ADD_FAILURE() << "the panel shows no accessory view";
    return false;
  }
  // Parent, geometry and hidden flag are noted first because adding the view to the panel's layout
  // changes its parent and lets the layout resize it.
  QWidget* parent = view->parentWidget();
  const QRect geometry = view->geometry();
  const bool hidden = view->isHidden();
  QWidget panel;
  auto* column = new QVBoxLayout(&panel);
  column->addWidget(view);
  view->show();
  panel.show();
  // Read before the script runs, so that a script that hides the view does not change the result.
  const bool shown = view->isVisible();
  if (script) script(view);
  column->removeWidget(view);
  // The view must leave the local panel before the function returns, or the panel's destructor
  // would delete it as a child. Changing the parent also hides a widget, so the hidden flag is put
  // back last.
  view->setParent(parent);
  view->setGeometry(geometry);
  view->setHidden(hidden);
  return shown;
}

void ScriptedPrompts::expectModal(std::function<void(vt::platform::WindowController&)> script) {
  Plan plan;
  plan.kind = PromptRecord::Kind::Modal;
  plan.script = std::move(script);
  plans_.push_back(std::move(plan));
}

// The returned reference holds only until the next record is added, since growing the vector can
// move its elements.
PromptRecord& ScriptedPrompts::record(PromptRecord::Kind kind, const QString& title,
                                      const QString& message) {
  PromptRecord& rec = records_.emplace_back();
  rec.kind = kind;
  rec.title = title;
  rec.message = message;
  return rec;
}

std::optional<ScriptedPrompts::Plan> ScriptedPrompts::next(PromptRecord::Kind kind,
                                                           const QString& what) {
  if (plans_.empty()) {
    ADD_FAILURE() << "unplanned " << kindName(kind) << ": " << what.toStdString();
    return std::nullopt;
  }
  // A plan of another kind stays at the front. With a save panel and then an alert planned, an
  // early alert fails the test, but the save panel asked next still gets its answer.
  if (plans_.front().kind != kind) {
    ADD_FAILURE() << "asked a " << kindName(kind) << " (" << what.toStdString()
                  << ") where a " << kindName(plans_.front().kind) << " was planned";
    return std::nullopt;
  }
  Plan plan = std::move(plans_.front());
  plans_.pop_front();
  return plan;
}

int ScriptedPrompts::alert(const vt::platform::AlertRequest& r) {
  PromptRecord& rec = record(PromptRecord::Kind::Alert, r.title, r.message);
  rec.informativeText = r.informativeText;
  rec.buttons = r.buttons;
  rec.window = r.window;
  auto plan = next(PromptRecord::Kind::Alert, r.message);
  if (!plan) {
    // Cancel where there is one, else the first button.
    const int cancel = static_cast<int>(r.buttons.indexOf(QStringLiteral("Cancel")));
    return cancel >= 0 ? cancel : 0;
  }
  return plan->button;
}

std::optional<QStringList> ScriptedPrompts::openPanel(const vt::platform::OpenPanelRequest& r) {
  // Logged before the plan is looked up, so that an unplanned panel appears in records() too.
  record(PromptRecord::Kind::OpenPanel, r.title, r.prompt).openPanel = r;
  auto plan = next(PromptRecord::Kind::OpenPanel, r.title);
  if (!plan) return std::nullopt;
  // A planned script goes to runAccessory even when the request brings no view, because the
  // failure is reported there.
  if (r.accessory || plan->accessory) records_.back().accessoryShown = runAccessory(r.accessory, plan->accessory);
  return plan->files;
}

vt::platform::SavePanelAnswer ScriptedPrompts::savePanel(const vt::platform::SavePanelRequest& r) {
  record(PromptRecord::Kind::SavePanel, r.title, r.prompt).savePanel = r;
  auto plan = next(PromptRecord::Kind::SavePanel, r.title);
  if (!plan) return {};
  if (r.accessoryView || plan->accessory)
    records_.back().accessoryShown = runAccessory(r.accessoryView, plan->accessory);
  return plan->save;
}

int ScriptedPrompts::runModal(vt::platform::WindowController& wc) {
  QWidget* w = wc.window();
  record(PromptRecord::Kind::Modal, w ? w->windowTitle() : QString(), QString()).windowNibName =
      wc.windowNibName();
  auto plan = next(PromptRecord::Kind::Modal, wc.windowNibName());
  if (!plan) return Prompts::kModalAbort;
  // Opens an empty slot for this run. A modal run started inside the script gets depth 2 and
  // shrinks runs_ back to 1 when it ends, so this run still finds its own slot at depth - 1.
  runs_.push_back(std::nullopt);
  const size_t depth = runs_.size();
  wc.showWindow();
  // Lets the events queued by showing the window be handled before the script starts clicking.
  QCoreApplication::processEvents();
  if (plan->script) plan->script(wc);
  const std::optional<int> code = runs_[depth - 1];
  runs_.resize(depth - 1);
  if (!code) {
    ADD_FAILURE() << "the modal run of " << wc.windowNibName().toStdString()
                  << " was not stopped by its script";
    return Prompts::kModalAbort;
  }
  return *code;
}

// Only stores the code for the innermost run; the script carries on, and runModal reads the code
// once the script returns.
void ScriptedPrompts::stopModal(int code) {
  if (runs_.empty()) {
    ADD_FAILURE() << "stopModal(" << code << ") without a modal run";
    return;
  }
  // The first stop of a run counts, as with a real modal loop that has ended.
  if (!runs_.back()) runs_.back() = code;
}

void ScriptedPrompts::abortModal() { stopModal(Prompts::kModalAbort); }

}  // namespace vt::testing
