/*
 * Ties each settings slot of each tone-mapping method to the names of its controls and turns those
 * names into live controls. buildSettingControlsDico walks the constant table, asks the caller's
 * finder for every name and keeps a row only if what comes back has the expected interface. The
 * result holds plain pointers that it does not own, so the controls must outlive it. Apart from
 * that, two functions convert between a change kind and its name over one shared array, so both
 * directions stay in step.
 */
#include "app/tonemap/setting_controls.h"

namespace vt::app::tonemap {

// Defined here rather than in the header so that, with GCC and Clang, the class's vtable and type
// information are emitted in this one place; the dynamic_casts below depend on that type
// information.
SettingControl::~SettingControl() = default;

namespace {

struct TypeName {
  ControlType type;
  const char* name;
};
// Unknown has no entry on purpose: it is the result when nothing matches. A new ControlType needs
// a row here, or its name reads back as Unknown and its value converts to an empty string.
constexpr TypeName kTypeNames[] = {
    {ControlType::SliderMoving, "SliderMoving"},
    {ControlType::SliderStopped, "SliderStopped"},
    {ControlType::SliderDoubleClicked, "SliderDoubleClicked"},
    {ControlType::DisplayedText, "DisplayedText"},
    {ControlType::CheckBox, "CheckBox"},
};

using K = SettingControlRow::Kind;

}  // namespace

// The match is exact and case-sensitive: "CheckBox" is found, "checkbox" gives Unknown.
ControlType controlTypeFromName(const QString& name) {
  for (const auto& t : kTypeNames)
    if (name == QLatin1String(t.name)) return t.type;
  return ControlType::Unknown;
}

// Gives a null string for a value without an entry. Passing that on to controlTypeFromName yields
// Unknown again, so the round trip holds for every ControlType.
QString controlTypeName(ControlType type) {
  for (const auto& t : kTypeNames)
    if (t.type == type) return QString::fromLatin1(t.name);
  return {};
}

// A row is identified by method and slot together, and that pair must stay unique, because a later
// duplicate would overwrite the earlier binding. Neither part is enough alone: slots have gaps and
// differ between methods, as "360image" is slot 15 in methods 1 and 3 but slot 7 in 10 and 15.
// Setting names repeat too, such as "Saturation2", and methods 1, 2 and 3 share the action
// "setColorTemp".
const std::vector<SettingControlRow>& settingControlTable() {
  // Built on the first call and kept until the program ends, so the returned reference and the row
  // pointers stay valid; C++ makes this initialisation thread-safe.
  static const std::vector<SettingControlRow> table = {
      {1, 0, K::Slider, "Luminosity", "sldDRI", "txtDRI", "setDRI", "typeDRI"},
      {1, 1, K::Slider, "Strength", "sldStrength", "txtStrength", "setStrength", "typeStrength"},
      {1, 2, K::Slider, "Saturation", "sldSaturation", "txtCS", "setSaturation", "typeCS"},
      {1, 3, K::Slider, "WhitePoint", "sldWP", "txtWP", "setWP", "typeWP"},
      {1, 4, K::Slider, "BlackPoint", "sldBP", "txtBP", "setBP", "typeBP"},
      {1, 5, K::LightingEffectButton, "", "btnSmoothingH", "", "setSmoothingH", ""},
      {1, 6, K::Slider, "Microcontrast", "sldMC", "txtMC", "setMC", "typeMC"},
      {1, 7, K::Slider, "Microsmoothing", "sldSmooth2", "txtSmooth2", "setSmooth2", "typeSmooth2"},
      {1, 8, K::Slider, "Gamma", "sldGamma", "txtGamma", "setGamma", "typeGamma"},
      {1, 9, K::Slider, "SmoothingHL", "sldHL", "txtHL", "setHL", "typeHL"},
      {1, 10, K::Slider, "SmoothingSH", "sldShS", "txtShS", "setShS", "typeShS"},
      {1, 11, K::Slider, "ClippingSH", "sldShC", "txtShC", "setShC", "typeShC"},
      {1, 12, K::Slider, "Temperature", "sldColorTemp", "txtColorTemp", "setColorTemp", "typeColorTemp"},
      {1, 13, K::Slider, "SatHL", "sldSatHL", "txtSatHL", "setSatHL", "typeSatHL"},
      {1, 14, K::Slider, "SatSH", "sldSatSH", "txtSatSH", "setSatSH", "typeSatSH"},
      {1, 15, K::CheckBox, "360image", "chkPano", "", "set360", ""},
      {1, 16, K::CheckBox, "LightingEffectsMode", "chkCont", "", "setCont", ""},
      {1, 17, K::Slider, "LightingSlider", "sldSmoothingCont", "txtSmoothing", "setSmoothingCont", "typeSmoothingCont"},
      {2, 0, K::Slider, "Brightness", "sldBrightness", "txtBrightness", "setBrightness", "typeBrightness"},
      {2, 1, K::Slider, "Compression", "sldCompression", "txtCompression", "setCompression", "typeCompression"},
      {2, 2, K::Slider, "Contrast", "sldContrast", "txtContrast", "setContrast", "typeContrast"},
      {2, 3, K::Slider, "WhiteClip", "sldWP2", "txtWP2", "setWP2", "typeWP2"},
      {2, 4, K::Slider, "BlackClip", "sldBP2", "txtBP2", "setBP2", "typeBP2"},
      {2, 12, K::Slider, "Temperature", "sldColorTemp2", "txtColorTemp2", "setColorTemp", "typeColorTemp"},
      {2, 13, K::Slider, "Saturation2", "sldSaturation2", "txtSaturation2", "setSaturation2", "typeSaturation2"},
      {3, 0, K::Slider, "Strength3", "sldTM3Param0", "txtTM3Param0", "setTM3Param0", "typeTM3Param0"},
      {3, 1, K::Slider, "ToneCompression", "sldTM3Param1", "txtTM3Param1", "setTM3Param1", "typeTM3Param1"},
      {3, 2, K::Slider, "LightingEffect", "sldTM3Param2", "txtTM3Param2", "setTM3Param2", "typeTM3Param2"},
      {3, 3, K::Slider, "WhiteClip", "sldTM3WP", "txtTM3WP", "setTM3WP", "typeTM3WP"},
      {3, 4, K::Slider, "BlackClip", "sldTM3BP", "txtTM3BP", "setTM3BP", "typeTM3BP"},
      {3, 8, K::Slider, "Midtone", "sldTM3Gamma", "txtTM3Gamma", "setTM3Gamma", "typeTM3Gamma"},
      {3, 12, K::Slider, "Temperature", "sldTM3Temperature", "txtTM3Temperature", "setColorTemp", "typeColorTemp"},
      {3, 13, K::Slider, "Saturation2", "sldTM3Saturation", "txtTM3Saturation", "setTM3Saturation",
       "typeTM3Saturation"},
      {3, 15, K::CheckBox, "360image", "chkTM3Pano360", "", "setTM3Pano360", ""},
      {10, 0, K::Slider, "AdjustAccentuation", "sldAdjustAccentuation", "txtAdjustAccentuation",
       "setAdjustAccentuation", "typeAdjustAccentuation"},
      {10, 1, K::Slider, "AdjustBlendingPoint", "sldAdjustBlending", "txtAdjustBlending", "setAdjustBlending",
       "typeAdjustBlending"},
      {10, 3, K::Slider, "Saturation2", "sldAdjustSaturation", "txtAdjustSaturation", "setAdjustSaturation",
       "typeAdjustSaturation"},
      {10, 4, K::Slider, "WhiteClip", "sldAdjustWhite", "txtAdjustWhite", "setAdjustWhite", "typeAdjustWhite"},
      {10, 5, K::Slider, "BlackClip", "sldAdjustBlack", "txtAdjustBlack", "setAdjustBlack", "typeAdjustBlack"},
      {10, 6, K::Slider, "Midtone", "sldAdjustMidtones", "txtAdjustMidtones", "setAdjustMidtones",
       "typeAdjustMidtones"},
      {10, 7, K::CheckBox, "360image", "chkAdjust360", "", "setAdjustPano360", ""},
      {10, 8, K::Slider, "FusionLocalContrast", "sldAdjustSharpness", "txtAdjustSharpness", "setAdjustSharpness",
       "typeAdjustSharpness"},
      {11, 0, K::Slider, "IntensiveStrength", "sldIntensiveStrength", "txtIntensiveStrength",
       "setIntensiveStrength", "typeIntensiveStrength"},
      {11, 1, K::Slider, "Saturation2", "sldIntensiveSaturation", "txtIntensiveSaturation",
       "setIntensiveSaturation", "typeIntensiveSaturation"},
      {11, 2, K::Slider, "IntensiveRadius", "sldIntensiveRadius", "txtIntensiveRadius", "setIntensiveRadius",
       "typeIntensiveRadius"},
      {15, 0, K::Slider, "RealisticDepth", "sldRealisticStrength", "txtRealisticStrength", "setRealisticStrength",
       "typeRealisticStrength"},
      {15, 1, K::Slider, "RealisticHL", "sldRealisticHL", "txtRealisticHL", "setRealisticHL", "typeRealisticHL"},
      {15, 2, K::Slider, "RealisticSH", "sldRealisticSH", "txtRealisticSH", "setRealisticSH", "typeRealisticSH"},
      {15, 3, K::Slider, "Saturation2", "sldRealisticSaturation", "txtRealisticSaturation",
       "setRealisticSaturation", "typeRealisticSaturation"},
      {15, 7, K::CheckBox, "360image", "chkRealistic360", "", "setRealisticPano360", ""},
      {15, 8, K::Slider, "FusionLocalContrast", "sldRealisticSharpness", "txtRealisticSharpness",
       "setRealisticSharpness", "typeRealisticSharpness"},
  };
  return table;
}

// Returns just the slots whose controls were found, so a caller must expect gaps. A method with no
// usable row has no key at all.
SettingControlsDico buildSettingControlsDico(const std::function<SettingControl*(const QString& name)>& find) {
  SettingControlsDico dico;
  for (const SettingControlRow& row : settingControlTable()) {
    // The finder may return null. dynamic_cast turns null into null, so a missing control and one
    // of the wrong kind fail the same test below.
    SettingControl* control = find(QString::fromLatin1(row.control));
    SettingControlBinding b;
    switch (row.kind) {
      case K::Slider:
        b.slider = dynamic_cast<SliderControl*>(control);
        b.textField = dynamic_cast<TextFieldControl*>(find(QString::fromLatin1(row.textField)));
        // A slider is of use only with its text field, so lacking either drops the whole row. The
        // continue belongs to the for loop, not the switch, and so skips the insertion at the end.
        if (!b.slider || !b.textField) continue;
        break;
      case K::CheckBox:
        b.checkBox = dynamic_cast<CheckBoxControl*>(control);
        if (!b.checkBox) continue;
        break;
      case K::LightingEffectButton:
        b.lightingEffectButton = dynamic_cast<LightingEffectButton*>(control);
        if (!b.lightingEffectButton) continue;
        break;
    }
    b.settingName = QString::fromLatin1(row.settingName);
    // Reached only by complete rows, which matters because operator[] creates what it does not
    // find. The first row kept for a method creates its inner map: the temperature slider of
    // method 2 goes to dico[2][12].
    dico[row.method][row.slot] = b;
  }
  return dico;
}

}  // namespace vt::app::tonemap
