// The rows of the embedded settings window: the processing settings stored in an image's XMP
// as a method title and (name, value) texts, and the window's growth for its rows. Plain C++
// over QtCore.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "foundation/method_settings.h"

namespace vt::app::presets {

struct EmbeddedSettingsRows {
  QString title;                                      // what txtMethod shows
  std::vector<std::pair<QString, QString>> rows;      // (name, value), in display order
};

// The rows of method 1, 2, 3, 10, 11 or 15; nullopt for any other method.
std::optional<EmbeddedSettingsRows> embeddedSettingsRows(int method, const vt::MethodSettings& s);

// The rows of a document's packet: the final packet when there is one, else the one read
// from its file; nullopt (the window closes) when there is neither, when the settings cannot
// be read ("get_settings_from_xmp failed with error: %d" is logged) or for a method without
// rows. A packet is the document's data block, its last byte a nul.
std::optional<EmbeddedSettingsRows> embeddedSettingsForDocument(int processingMethod, const QByteArray* xmpFinalData,
                                                                const QByteArray* xmpOrigData);

// The row pitch p = trunc(h + 15) and the new frame height of the window:
// oldHeight - labelY + trunc((n - 1) p + h + 17), h being the template label's height.
int embeddedRowPitch(double labelHeight);
int embeddedWindowHeight(int oldFrameHeight, int labelY, double labelHeight, int rowCount);

}  // namespace vt::app::presets
