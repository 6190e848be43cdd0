// The plug-in library's entry point: the host finds VantoralPlugInCreate with dlsym and gets
// a plug-in object made of the session and its window.
#include <functional>
#include <memory>

#include "VantoralPlugIn/ApertureHost.h"
#include "VantoralPlugIn/PlugInWindow.h"
#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "platform/prompts.h"

namespace vt::plugin {
namespace {

class VantoralPlugInObject : public ApertureEditPlugIn {
 public:
  VantoralPlugInObject() : session_(std::make_unique<VantoralEditPlugIn>()), window_(session_.get()) {
    session_->setUi(&window_);
  }
  ~VantoralPlugInObject() override { session_.reset(); }  // joins its thread before the window goes

  bool initWithAPIManager(ApertureApiManager* m) override { return session_->initWithAPIManager(m); }
  QWidget* editWindow() override { return session_->editWindow(); }
  void beginEditSession() override { session_->beginEditSession(); }
  void editManagerDidImportImageAtPath(ApertureEditManager* m, const QString& path, const QString& id) override {
    session_->editManagerDidImportImageAtPath(m, path, id);
  }
  void editManagerDidNotImportImageAtPath(ApertureEditManager* m, const QString& path, const QString& error) override {
    session_->editManagerDidNotImportImageAtPath(m, path, error);
  }
  VantoralEditPlugIn* session() const { return session_.get(); }

 private:
  std::unique_ptr<VantoralEditPlugIn> session_;
  PlugInWindow window_;
};

}  // namespace
}  // namespace vt::plugin

extern "C" __attribute__((visibility("default"))) vt::plugin::ApertureEditPlugIn* VantoralPlugInCreate() {
  return new vt::plugin::VantoralPlugInObject();
}

extern "C" __attribute__((visibility("default"))) void VantoralPlugInSetPrompts(void* prompts) {
  vt::platform::Prompts::setCurrent(static_cast<vt::platform::Prompts*>(prompts));
}

extern "C" __attribute__((visibility("default"))) void VantoralPlugInSetBeforeFullSize(
    vt::plugin::ApertureEditPlugIn* plugin, void (*hook)(void*), void* context) {
  if (!plugin) return;
  std::function<void()> run;
  if (hook) run = [hook, context] { hook(context); };
  // The library makes every plug-in object its host holds.
  static_cast<vt::plugin::VantoralPlugInObject*>(plugin)->session()->setBeforeFullSizeHook(std::move(run));
}
