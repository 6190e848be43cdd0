// What an image document asks of the tone-mapping windows it opens (the settings panel, the
// separate preview, the preset thumbnails) and of the histogram source of the tone-mapping
// preview. The windows are made by window-definition name through the factory installed
// with MyDocument::setWorkspaceWindowFactory; each controller implements this interface
// beside its window-controller base, and the document reaches it by dynamic_cast.
#pragma once

#include <QByteArray>

#include <cstdint>

#include "platform/bitmap_rep.h"
#include "platform/notification_center.h"

namespace vt::app {

class ToneMappingWindowOps {
 public:
  virtual ~ToneMappingWindowOps();
  // The byte length of a row of the document's 8/16-bit image (0 for a 32-bit image).
  virtual void setBpr(int /*bpr*/) {}
  // Whether the document holds a reduced copy of a large file.
  virtual void setIsLargeFileProc(int /*on*/) {}
  // The ICC profile the previews use (empty: none).
  virtual void setColorSyncProfileData(const QByteArray& /*profile*/) {}
  // Settings panel: its window type (0 separate windows, 1 single window) and whether the
  // automation client waits for the result.
  virtual int nibType() const { return 0; }
  virtual int clientWaitsForAction() const { return 0; }
  // Settings panel of a waiting client's workspace: starts the client's Save and Re-import
  // (the picture is processed and saved where the client asked, the client is answered, and
  // the end of that hand-off closes the workspace). False when no client waits on it.
  virtual bool saveForWaitingClient() { return false; }
  // The object a window posts its notifications with ("tmSettingsUpdated" from the settings
  // panel, "histoUpdated" from a preview); nullptr: the controller itself.
  virtual const void* notificationSender() const { return nullptr; }
  // Preview: the "tmSettingsUpdated" observer, and the request to post its histograms now.
  virtual void receiveUpdateTMPreviewNotif(const vt::platform::Notification& /*notification*/) {}
  virtual void displayHisto() {}
  // Preset thumbnails: 1 vertical layout, 0 horizontal.
  virtual int isVerticalMode() const { return 0; }
  virtual void setIsVerticalMode(int /*vertical*/) {}
};

// An 8- or 16-bit bitmap with an alpha sample (2 or 4 samples per pixel) without it: S − 1
// samples of the same depth, packed rows of width × (S − 1) samples, calibrated RGB (white for
// one sample); each pixel keeps its first S − 1 samples, the source rows read with their own
// row length. False, with `out` untouched, when the source is not such a bitmap or the copy
// cannot be allocated.
bool bitmapWithoutAlpha(const vt::platform::BitmapRep& source, vt::platform::BitmapRep* out);

}  // namespace vt::app
