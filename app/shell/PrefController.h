// The Preferences window: the application-wide options, each control writing its
// preference key at once (and the preferences to disk); the window reads them all back
// each time it is shown. The keys, and what the window shows when a key is absent:
//
//   InterfaceMode            int 0 guided / 1 advanced              row 0 (row 1 only for 1)
//   ShowMainTools            "YES"/"NO"                             on
//   ShowPresetThumbnails     "YES"/"NO"                             on
//   PresetsPanelOrientation  int 0..2                               0 (also outside 0..2)
//   GeneralQuality           int 20..100 (JPEG quality)             100 (also outside 20..100)
//   ShowHDRViewer            "YES"/"NO"                             off (on only for "YES")
//   RefreshContinuously      int 0/1                                row 0 (row 1 only for 1)
//   ShowSingleImageMessage   "YES"/"NO"                             on
//   ShowPostProcessWindow    "YES"/"NO"                             on
//   ResolutionThreshold      int >= 1 (megapixels)                  200 (also below 1)
//   BypassDragDialog         "YES"/"NO"                             controls keep their state
//   MultipleDrag             int 0..2 (pop-up index)                pop-up keeps its state
//   OpenDirectoryDefault     int 0/1                                pop-up keeps its state
//   MaxNumberOfCores         int (entries below 1 stored as 1)      processor count; 1..32 shown
//   FolderTemporaryFiles     string (folder path); row 0 removes it row 0
//   DefaultSaveFileFormatHDR int 0..2                               0 (also outside 0..2)
//   WriteExrViaMacAPI        "YES"/"NO"                             on
//   TagKeyword               string; "", " ", "  " remove it        field keeps its text
//   ToneMappingInitSettings  int: 1 for row 0, 0 for row 1          row 0 (row 1 only for 0)
//   DocumentNameRoot         int 0/1                                row 0 (row 1 only for 1)
//   DocumentNameSuffixNeed   "YES"/"NO"                             on
//   DocumentNameSuffixType   int 0/1                                row 0 (row 1 only for 1)
//   DocumentNameSuffixValue  string                                 field keeps its text
#pragma once

#include <QRectF>

#include <array>
#include <memory>

#include "platform/window_controller.h"

class QButtonGroup;
namespace Ui {
class PrefWindow;
}

namespace vt::app {

class PrefController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit PrefController(QObject* parent = nullptr);  // window definition "Preferences"
  ~PrefController() override;

  // Reloads every control from the stored preferences.
  void setValuesFromSavedPref();

  // The controls' actions: each writes its key, then the preferences to disk.
  void modInterfaceMode();
  void modFirstScreen();
  void modShowPresetThumbnails();
  void modPresetsPanelOrientation();
  void modGeneralQuality();
  void modShowHDRViewer();
  void modRefreshWhenSliderStopped();
  void modShowNRPrompt();
  void modPopUpPostProcess();
  void modSizeThreshold();
  void modBypassDragDialog();
  void modMultipleDragProcess();
  void modOpenDirectory();
  void modCoresMax();
  void modTemporaryDir();
  void clickChooseTemporaryDir();
  void modDefSaveFileFormatHDR();
  void modSaveExrViaMacAPI();
  void modTagKeyword();
  void modStartSettings();
  void modDocumentNameRoot();
  void modSuffixNeed();
  void modSuffixType();
  void modSuffixValue();

  // Enable the controls that depend on the temporary-folder row and the suffix check box.
  void changeTemporaryDir();
  void changeNeedSuffix();

  // Resizes the tab view and the window to the stored height of tab `index` (0..2; other
  // indexes leave the size), keeping their top edges in place.
  void formatTabContentForItem(int index);
  // The frame the tab view takes for each tab, computed when the window loads.
  QRectF tabFrame(int index) const { return tabFrames_.at(static_cast<std::size_t>(index)); }

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  void windowWillClose() override;  // commits the keyword and suffix fields as they are

 private:
  void computeTabFrames();

  std::unique_ptr<Ui::PrefWindow> ui_;
  QButtonGroup* mtrInterfaceMode_ = nullptr;
  QButtonGroup* mtrRefreshWhenSliderStopped_ = nullptr;
  QButtonGroup* mtrTemporaryDir_ = nullptr;
  QButtonGroup* mtrStartSettings_ = nullptr;
  QButtonGroup* mtrDocumentNameRoot_ = nullptr;
  QButtonGroup* mtrDocumentNameSuffix_ = nullptr;
  std::array<QRectF, 3> tabFrames_{};
  bool delegateConnected_ = false;
};

}  // namespace vt::app
