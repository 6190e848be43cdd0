// The two colours of the dark window theme and the applier that gives a view's controls
// those colours; the preset lists and method titles (preset_lists.h) for the windows that
// hold a MiscUtils.
#pragma once

#include <QColor>
#include <QPalette>

#include <optional>

#include "app/shell/preset_lists.h"

class QAbstractButton;
class QTabWidget;
class QToolButton;
class QWidget;

namespace vt::app {

class MiscUtils {
 public:
  MiscUtils();  // grey 0.3 behind, grey 0.9 in front, both opaque

  QColor backDarkColor() const { return backDarkColor_; }
  QColor frontLightColor() const { return frontLightColor_; }
  void setBackDarkColor(const QColor& c) { backDarkColor_ = c; }
  void setFrontLightColor(const QColor& c) { frontLightColor_ = c; }

  // The whole palette of a dark window, built from the two colours: every text at 4.5:1 or
  // more against the background it is drawn on (light on the window, its fields and lists,
  // links and visited links included; dark on the light face of push buttons and pop-ups),
  // disabled texts at 3:1. Given to a window, it reaches every control that has no
  // colours of its own, so that no control keeps the light theme's dark text.
  QPalette darkPalette() const;

  // Applies the theme to the direct children of `view`, each taken by the first rule that
  // fits:
  // - text fields (line edits and labels) get the dark background and the light text,
  //   without their border when `removeTextBorder`;
  // - when `includeButtons`, buttons other than push and tool buttons (which keep their own
  //   look) get the light title colour;
  // - a matrix (a container of radio buttons) gets the light title colour on every button
  //   it holds, whatever `includeButtons` says;
  // - a box (QGroupBox) has the text fields among its children (or, when it holds exactly
  //   one child widget, among that one's children) treated as text fields above.
  // Deeper levels and other kinds of views are left alone.
  void setBackAndFontColorsFor(QWidget* view, bool includeButtons, bool removeTextBorder) const;
  // A button's title in the light colour while it is on, in the dark palette's grey while it
  // is off.
  void lightenTitle(QWidget* button) const;

  PresetList factoryPresetsListArr() const { return factoryPresetsList(); }
  std::optional<PresetList> userPresetsListArr(const std::optional<QString>& folder = std::nullopt) const {
    return userPresetsList(folder);
  }
  QStringList categoriesInPresetList(const PresetList& list) const { return vt::app::categoriesInPresetList(list); }
  int hdrProcessingMethodFromTitle(const QString& title) const { return vt::app::hdrProcessingMethodFromTitle(title); }
  std::optional<QString> customSettingRootNameForMethod(int method) const {
    return vt::app::customSettingRootNameForMethod(method);
  }

 private:
  void darkenTextField(QWidget* field, bool removeTextBorder) const;

  QColor backDarkColor_;
  QColor frontLightColor_;
};

// Gives `window` the dark palette (MiscUtils().darkPalette()) and a background drawn in it.
void applyDarkPalette(QWidget* window);
// A flat button's title (drawn on the dark window, not on a button face) in the light text
// colour; applyDarkPalette does it for the buttons already flat.
void lightenFlatButtonTitle(QAbstractButton* button);
// The application's light palette with disabled texts at 3:1 or more against the light
// backgrounds and button faces they are drawn on (the style's own grey is fainter), and the
// selected rows of lists in a blue that white titles keep 4.5:1 on.
void applyReadableLightPalette();
// A disclosure triangle (a checkable tool button drawn as an arrow) that points as its state
// says, from now on: down while what it discloses is shown, right while that is hidden.
void pointDisclosureByState(QToolButton* triangle);
// A window's menu bar in the desktop's light look, whatever the window's own colours: its
// titles dark on the light bar (a dark window's palette would draw them dark on dark).
void giveMenuBarDesktopLook(QWidget* bar);

// The grey of disabled texts in the light windows (grey 0.4: 5.7:1 on white, 4.6:1 on the
// light window's grey), also the "light grey" a light window gives a text that stands for an
// option turned off.
QColor readableGreyOnLight();
// A text of a light window in black, or greyed in readableGreyOnLight() when `black` is false.
void setTextBlackOrGrey(QWidget* text, bool black);

// Gives the tabs of `tabs` a narrow padding when their titles do not all fit its length (its
// width for tabs along the top or bottom, its height for tabs at a side) at the style's own
// padding, so that every title shows whole instead of scrolling behind arrows.
void fitTabTitles(QTabWidget* tabs);

}  // namespace vt::app
