// The embedded settings window: the processing settings stored in an opened image, read
// only, one row per setting below the method's name. Built once when the window loads; the
// window closes at once when the image holds no readable settings.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "platform/window_controller.h"

namespace vt::app::presets {

// What the window needs of its document.
struct EmbeddedSettingsSource {
  int processingMethod = 0;
  std::optional<QByteArray> xmpFinalData;  // the packet of the last processing run (nul-ended)
  std::optional<QByteArray> xmpOrigData;   // the packet read from the file
  QString displayName;
};

class EmbeddedSettings : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit EmbeddedSettings(EmbeddedSettingsSource source, QObject* parent = nullptr);
  ~EmbeddedSettings() override;

  static QString windowTitleForDocumentDisplayName(const QString& name);
  // The rows shown (after the window has loaded); 0 when it closed.
  int rowCount() const { return rowCount_; }

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  EmbeddedSettingsSource source_;
  int rowCount_ = 0;
};

}  // namespace vt::app::presets
