/*
 * Decides for one menu command whether it is enabled, and adjusts its check mark or title on the
 * way. The answer comes from the context passed in and the localised strings; the one thing
 * changed is the caller's item. Two commands are settled first, then check marks and titles are
 * refreshed, then a modal window or tone mapping cuts the rest short, and only a free document
 * reaches the per-command rules.
 */
#include "app/shell/menu_validation.h"

#include "platform/localized.h"

namespace vt::app {

using vt::platform::localized;

namespace {

bool isOneOf(const QString& action, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (action == QLatin1String(n)) return true;
  }
  return false;
}

}  // namespace

QString undoItemTitle(const QString& actionName) {
  const QString title = localized(QStringLiteral("Undo"));
  return actionName.isEmpty() ? title : title + QLatin1Char(' ') + actionName;
}

bool validateDocumentMenuItem(const DocumentMenuContext& c, MenuItemState& item) {
  const QString& a = item.action;
  const int n = c.menuAccess;
  const bool main = c.hasMainWindow;
  const bool hdr = c.bps == 32;
  auto open = [&c](const char* name) { return c.openWindows.contains(QLatin1String(name)); };
  // Writes the answer into the item and returns the same value, so the two cannot disagree; each
  // exit goes through it.
  auto result = [&item](bool enabled) {
    item.enabled = enabled;
    return enabled;
  };

  // The preset thumbnails exist only in the separate-windows interface, and only while tone
  // mapping is open.
  if (a == QLatin1String("viewPresetThumbnails") || a == QLatin1String("togglePresetOrientation")) {
    // Outside mode 1 the check mark keeps whatever value the caller passed in.
    if (c.interfaceMode != 1) return result(false);
    const bool thumbnails = open("PresetThumbnails");
    if (a == QLatin1String("viewPresetThumbnails")) {
      item.checked = thumbnails;
      return result(n == MenuAccessState::kToneMapping);
    }
    return result(thumbnails && n == MenuAccessState::kToneMapping);
  }

  if (a == QLatin1String("viewHistogram")) item.checked = open("HistoSettings");

  // Undo names the step it undoes, as its command registered it ("Undo Rotate").
  if (a == QLatin1String("undo")) item.title = undoItemTitle(c.canUndo ? c.undoActionName : QString());

  // A modal window or tone mapping: only the histogram panel of the tone-mapping preview.
  if (n > 0) return result(a == QLatin1String("viewHistogram") && n != MenuAccessState::kModalWindow);

  // A command without a rule below, such as openDocument or zoomIn, stays enabled, even with no
  // main window.
  bool enabled = true;
  if (isOneOf(a, {"rotateSubmenu", "rotate90", "rotate270", "crop", "resize", "remap", "reduceNoise"})) {
    enabled = main && !(hdr && c.imagesCount > 1);
  } else if (a == QLatin1String("procToneMapping")) {
    // The title is set even when the command is disabled: 1 image gives "Tone Map", 2 give "Tone
    // Map / Fuse".
    enabled = main && !open("FinalTouch");
    item.title = localized(c.imagesCount >= 2 ? QStringLiteral("Tone Map / Fuse") : QStringLiteral("Tone Map"));
  } else if (a == QLatin1String("viewHist32")) {
    enabled = main && hdr;
  } else if (a == QLatin1String("viewHistogram")) {
    // The overview window is recognised by its localised title, so this key must match the title
    // that window is given.
    enabled = main && c.mainWindowTitle != localized(QStringLiteral("Vantoral Pro Overview")) && !hdr;
  } else if (a == QLatin1String("getEmbeddedSettings") || a == QLatin1String("saveTMSettings")) {
    enabled = main && c.hasEmbeddedSettings;
  } else if (a == QLatin1String("reduceCA")) {
    enabled = main && c.spp > 2 && (!hdr || c.imagesCount <= 1);
  } else if (a == QLatin1String("postProcess")) {
    enabled = main && !hdr;
  } else if (a == QLatin1String("exposureUp") || a == QLatin1String("exposureDown")) {
    enabled = main && hdr;
  } else if (a == QLatin1String("saveDocumentAs") || a == QLatin1String("saveDocument")) {
    enabled = main;
  } else if (a == QLatin1String("undo")) {
    enabled = c.canUndo;
  }
  // Items titled "Adjust View" need a 32-bit image besides their own rule.
  if (item.title == localized(QStringLiteral("Adjust View"))) enabled = enabled && main && hdr;
  return result(enabled);
}

}  // namespace vt::app
