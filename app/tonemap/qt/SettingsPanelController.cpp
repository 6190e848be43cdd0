/*
 * Binds the tone mapping settings window to the SettingsPanel that holds its logic: clicks, typed
 * values and pointer moves go to the panel or its model, and the panel calls back here to change
 * what the window shows. On load the controls are found by object name, connected, and measured
 * before anything has moved; those measurements are the base of every later layout. Layout
 * concerns three heights that depend on each other: the window frame, the scrolled settings column
 * and the command row below it. Whatever changes one of them ends in keepColumnAboveCommandRow,
 * which fits the column again and switches its scroll bar. Frames are computed in bottom-left
 * coordinates without the menu bar's row and converted when read from or given to the window.
 */
#include "app/tonemap/qt/SettingsPanelController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/presets/preset_catalogue.h"
#include "app/presets/preset_menu.h"
#include "app/presets/qt/PresetMenuButton.h"
#include "app/shell/MiscUtils.h"
#include "app/shell/MyDocument.h"
#include "app/shell/StringUtils.h"
#include "app/shell/picture_above_title_style.h"
#include "app/shell/VTSlider.h"
#include "app/tonemap/bundle_resources.h"
#include "app/tonemap/qt/preview_pane.h"
#include "app/tonemap/qt/setting_control_widgets.h"
#include "app/tonemap/qt/zoom_button_icon.h"
#include "platform/document.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "app/shell/MainMenu.h"
#include "platform/screen.h"

namespace vt::app::tonemap {

using vt::platform::Preferences;

namespace {

// A bundle picture as the icon of `button`, drawn in the button's own title colours: its
// shape in the text colour of the button's face while the button acts, and in the face's
// disabled text colour, plainly fainter, once it cannot. The picture's own light grey would
// hardly show on the light face of a push button.
QIcon pictureInButtonInk(const QAbstractButton* button, const QString& name) {
  const QPixmap shape(bundlePicturePath(name));
  // Without a picture there is no size to paint on, so a null icon is returned before any painter
  // is opened.
  if (shape.isNull()) return QIcon(shape);
  auto inked = [&shape](const QColor& ink) {
    QPixmap out(shape.size());
    // The copy takes over the pixel ratio before painting; otherwise a high-resolution picture
    // would be drawn at the wrong scale on its own canvas.
    out.setDevicePixelRatio(shape.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawPixmap(0, 0, shape);
    // SourceIn keeps the ink in proportion to the alpha already painted, so the fill below colours
    // the shape and leaves its surroundings transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), ink);
    // The painter has to let go of the pixmap before the pixmap is returned.
    painter.end();
    return out;
  };
  const QPalette& pal = button->palette();
  QIcon icon(inked(pal.color(QPalette::Active, QPalette::ButtonText)));
  // The same shape in the fainter ink is stored under the Disabled mode, so Qt swaps the pictures
  // itself when the button is enabled or disabled.
  icon.addPixmap(inked(pal.color(QPalette::Disabled, QPalette::ButtonText)), QIcon::Disabled);
  return icon;
}

// Dynamic property that carries a setting's name on its widgets: bindControls writes it, and
// eventFilter reads it to find the help text for the widget under the pointer.
const char kSettingName[] = "vtSettingName";

// Reference rectangle for turning top-left coordinates into bottom-left ones and back. Its origin
// is put at 0, 0 and only the size of the main screen's frame is used, so both directions must use
// this same rectangle.
QRectF mainScreenTopLeft() {
  const QRectF f = vt::platform::mainScreenFrame();
  return QRectF(0, 0, f.width(), f.height());
}

}  // namespace

// The flavour chooses the window definition: 1 is the single window with the embedded preview, 2
// the batch editor, and any other value the plain settings window. The same number later decides
// on the dark theme, the preference keys and how the window is sized.
SettingsPanelController::SettingsPanelController(int flavour, ClientWaitState clientWait, QObject* parent)
    : vt::platform::WindowController(flavour == 1   ? QStringLiteral("PreviewAndAdjust")
                                     : flavour == 2 ? QStringLiteral("BatchSettingsAdjustment")
                                                    : QStringLiteral("SettingsAdjustments"),
                                     parent),
      panel_(std::make_unique<SettingsPanel>(flavour, std::move(clientWait))),
      flavour_(flavour) {
  // The panel reaches its window through this pointer, so the controller has to outlive the panel;
  // the destructor resets the panel itself for that reason.
  panel_->setView(this);
}

SettingsPanelController::~SettingsPanelController() {
  // The window outlives this part of the controller: its widgets stop reporting here first.
  if (win_) {
    // The filters go first because eventFilter uses panel_, which is destroyed a few lines below
    // while the widgets may still receive events.
    win_->removeEventFilter(this);
    for (QWidget* w : win_->findChildren<QWidget*>()) w->removeEventFilter(this);
    // The close question captures this controller, so it is replaced by an empty one before the
    // controller is gone.
    static_cast<TMSettingsWindow*>(win_)->setShouldClose({});
  }
  presetMenu_.reset();  // it acts on the panel's model
  panel_.reset();  // release writes the last-used settings while the widgets still exist
  // The tutorial window is created without a parent in clickHelpSelectionMode, so it is deleted
  // here; if it was not opened, the pointer is null and this does nothing.
  delete tutorial_;
}

// The window asks the panel before it closes. The lambda holds this controller and lives in the
// window, which is why the destructor clears it again.
QWidget* SettingsPanelController::makeWindow() {
  auto* w = new TMSettingsWindow(flavour_);
  w->setShouldClose([this] { return panel_->windowShouldClose(); });
  return w;
}

// Runs once the window exists, in a fixed order: find the main views, colour them, bind the
// controls, measure the untouched layout, connect the commands, and only then let the panel load
// its state. Moving the measuring behind the panel's load would record positions that opened or
// closed sections have already shifted.
void SettingsPanelController::windowDidLoad() {
  win_ = window();
  // While this is set, resize events of the window are ignored and opening the help box only sets
  // its buttons, since the layout is still being put together.
  windowInit_ = true;
  tabs_ = win_->findChild<QTabWidget*>(QStringLiteral("tabMethod"));
  scroll_ = win_->findChild<QScrollArea*>(QStringLiteral("scrollView"));
  // Both scroll bars start switched off, so the widths recorded below are those without a
  // scroller; adjustWidthForScroller turns the vertical one on when the column is too tall.
  if (scroll_) scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (scroll_) scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The box is kept as a pointer instead of being looked up by name each time; setLoupeRefreshBox
  // and loupeRefreshChecked both work on it.
  loupeBox_ = win_->findChild<QWidget*>(QStringLiteral("chkRefresh"));
  // The batch editor keeps the normal palette. The theme comes before the undo and redo icons are
  // made, because those take their ink from the button's palette at that moment.
  if (flavour_ != 2) applyDarkTheme();
  bindControls();
  recordLayout();
  recordCommandRow();
  connectCommands();
  // Installed on the window after the command row is measured, so the filter does not lay out a
  // row that has no recorded distances.
  win_->installEventFilter(this);
  if (auto* b = win_->findChild<QAbstractButton*>(QStringLiteral("btnUndo")))
    b->setIcon(pictureInButtonInk(b, QStringLiteral("undo22")));
  if (auto* b = win_->findChild<QAbstractButton*>(QStringLiteral("btnRedo")))
    b->setIcon(pictureInButtonInk(b, QStringLiteral("redo22")));
  // The single window's zoom buttons start with the pictures of their definition, both
  // acting; the embedded preview sets them again at its first change of size level.
  for (const auto& [name, picture] : {std::pair{"btnZoomMinus", "Zoom-on"}, std::pair{"btnZoomPlus", "Zoom+on"}}) {
    auto* b = win_->findChild<QAbstractButton*>(QString::fromLatin1(name));
    if (!b) continue;
    b->setIcon(zoomButtonIcon(bundlePicturePath(QString::fromLatin1(picture))));
    // Keeps the picture's name beside the icon, because a QIcon cannot be asked which file it came
    // from.
    b->setProperty("pictureName", QString::fromLatin1(picture));
  }
  // The lighting-effect buttons draw their picture above their title (the style outlives
  // them: made after them, parented to their window).
  auto* pictureAbove = new PictureAboveTitleStyle;
  // QWidget::setStyle does not take ownership, so the window is made the owner of the one style
  // that all these buttons share.
  pictureAbove->setParent(win_);
  for (const char* name : kLightingEffectButtonNames)
    if (auto* b = win_->findChild<QAbstractButton*>(QString::fromLatin1(name))) {
      b->setIcon(QIcon(bundlePicturePath(QStringLiteral("SmoothingWhite"))));
      b->setStyle(pictureAbove);
      b->setProperty(PictureAboveTitleStyle::kMarker, true);
    }
  if (flavour_ == 1) {
    auto find = [this](const char* name) { return win_->findChild<QWidget*>(QString::fromLatin1(name)); };
    giveZoomControlsToolTips(find("sldPreviewZoom"), find("txtPreviewZoom"), find("btnZoomMinus"), find("btnZoomPlus"),
                             find("chkPreview"), panel_->document() ? panel_->document()->imagesCount : 0);
    // Has to come before the panel's own load below, so that the embedded controllers already have
    // their widgets when it runs.
    giveEmbeddedControllersTheirOutlets();
  }
  if (auto* button = win_->findChild<QAbstractButton*>(QStringLiteral("cmbPreset"))) {
    // Made before the panel's load, because populatePresetMenuList and presetSettingsNamed give no
    // result while there is no preset menu. It refers to the panel's model, so the destructor
    // drops it before the panel.
    presetMenu_ = std::make_unique<vt::app::presets::PresetMenu>(panel_->model(), *panel_);
    vt::app::presets::bindPresetMenu(*presetMenu_, button);
    presetMenu_->setSaveAccessoryView(win_->findChild<QWidget*>(QStringLiteral("accessorySaveView")));
    presetMenu_->setPromptWindow(win_);
  }
  panel_->windowDidLoad();
  // Follows the panel's load because the rows to select are taken from the file indexes the model
  // holds by then.
  fillPhotoLists();
  if (panel_->document() && flavour_ != 2)
    win_->setWindowTitle(panel_->windowTitleForDocumentDisplayName(panel_->document()->displayName));
  // From here on a resize of the window lays out the column and the command row.
  windowInit_ = false;
}

// Hands the embedded preview and presets controllers their widgets as two maps from outlet name to
// object. Both maps share some widgets, such as the preview and the thumbnails' scroll view, so a
// change of an object name in the window has to be followed in both lists.
void SettingsPanelController::giveEmbeddedControllersTheirOutlets() {
  auto outletValue = [this](const char* name) {
    // A widget that is not found still gets an entry, holding a null object pointer, so the key is
    // present in the map either way.
    return QVariant::fromValue<QObject*>(win_->findChild<QWidget*>(QString::fromLatin1(name)));
  };
  QVariantMap preview;
  for (const char* name : {"btnHelpSelective", "lblMagnusContrast", "cmbMagnetContrast", "cmbMagnetRadius",
                           "chkAutoMagnet", "cmbLasso", "chkSelective", "boxSelectionMode", "txtPreviewZoom",
                           "chkRefresh", "btnFitToScreen", "btnZoomMinus", "btnZoomPlus", "sldPreviewZoom",
                           "txtRefresh", "chkPreview", "scrollPreview"})
    preview.insert(QString::fromLatin1(name), outletValue(name));
  // The outlet name and the object name differ here: the key scrollPreset stands for the widget
  // called scrollThumbnails, so it cannot go through the loop above.
  preview.insert(QStringLiteral("scrollPreset"), outletValue("scrollThumbnails"));
  preview.insert(QStringLiteral("vtPreviewView"), outletValue("previewView"));
  preview.insert(QStringLiteral("adjustAndPreviewWindow"), QVariant::fromValue<QObject*>(win_));
  if (auto* v = win_->findChild<QWidget*>(QStringLiteral("previewView"))) {
    // The preview's starting frame is passed in bottom-left coordinates of its parent, not in Qt's
    // top-left ones. The casts below drop fractions.
    const QRectF f = vt::platform::toBottomLeft(QRectF(v->geometry()), QRectF(0, 0, v->parentWidget()->width(),
                                                                              v->parentWidget()->height()));
    preview.insert(QStringLiteral("basePreviewX"), static_cast<int>(f.x()));
    preview.insert(QStringLiteral("basePreviewY"), static_cast<int>(f.y()));
    preview.insert(QStringLiteral("basePreviewW"), static_cast<int>(f.width()));
    preview.insert(QStringLiteral("basePreviewH"), static_cast<int>(f.height()));
  }
  panel_->setPreviewPanelProperties(preview);
  QVariantMap presets;
  for (const char* name : {"cmbPresetCategory", "btnZoomThumbs", "btnTwoColumns", "tabPresetType", "lblTmDef",
                           "accessoryImportView", "chkImportGroup", "txtImportGroup", "txtNoPreset", "scrollPreview"})
    presets.insert(QString::fromLatin1(name), outletValue(name));
  presets.insert(QStringLiteral("scrollPreset"), outletValue("scrollThumbnails"));
  presets.insert(QStringLiteral("boxPresetMain"), outletValue("boxThumbnails"));
  presets.insert(QStringLiteral("vtPreviewView"), outletValue("previewView"));
  presets.insert(QStringLiteral("adjustAndPreviewWindow"), QVariant::fromValue<QObject*>(win_));
  panel_->setPresetsPanelProperties(presets);
}

// Walks the control table and ties each slider or check box to its method and slot in the model. A
// row whose widgets are missing from this window is skipped, so one table serves windows with
// different sets of controls.
void SettingsPanelController::bindControls() {
  SettingsAdjustments& model = panel_->model();
  // Tags a widget with its setting's name and routes its events through eventFilter, which needs
  // both to show and clear the contextual help. A missing widget is ignored.
  auto watch = [this](QWidget* w, const QString& name) {
    if (!w) return;
    w->setProperty(kSettingName, name);
    w->installEventFilter(this);
  };
  for (const SettingControlRow& row : settingControlTable()) {
    const QString name = QString::fromLatin1(row.settingName);
    showSlotTitleAndRange(win_, row);
    if (row.kind == SettingControlRow::Kind::Slider) {
      auto* slider = win_->findChild<vt::app::VTSlider*>(QString::fromLatin1(row.control));
      auto* field = win_->findChild<QLineEdit*>(QString::fromLatin1(row.textField));
      // A slider and its text field are bound as a pair; with one of them absent the row stays
      // unbound.
      if (!slider || !field) continue;
      const NumberFormat format = numberFormatForField(QString::fromLatin1(row.textField));
      bindSliderRow(model, row.method, row.slot, slider, field, name, format.decimals);
      // Slider and field carry the same name, so pointing at either one gives the same help text.
      watch(slider, name);
      watch(field, name);
    } else if (row.kind == SettingControlRow::Kind::CheckBox) {
      auto* box = win_->findChild<QAbstractButton*>(QString::fromLatin1(row.control));
      if (!box) continue;
      bindCheckBoxRow(model, row.method, row.slot, box, name);
      watch(box, name);
    }
  }
  watch(win_->findChild<QWidget*>(QStringLiteral("lblSmoothing")), QStringLiteral("LightingAdjustments"));
  // The five lighting-effect buttons: slot 5 of method 1, one mode per button.
  std::vector<LightingEffectButton*> buttons;
  for (int mode = 0; mode < 5; ++mode) {
    auto* b = win_->findChild<QAbstractButton*>(QString::fromLatin1(kLightingEffectButtonNames[mode]));
    if (!b) {
      // The place is kept with a null pointer so that the position in the vector still equals the
      // mode number.
      buttons.push_back(nullptr);
      continue;
    }
    auto* adapter = new QtLightingEffectButton(b, &bundlePicturePath, false);
    buttons.push_back(adapter);
    // The five buttons stand for one setting, so the slot receives a single binding, through the
    // button of mode 1.
    if (mode == 1) model.setBinding(1, 5, SettingControlBinding{nullptr, nullptr, nullptr, adapter, QString()});
    // The model's lifetime context is the receiver, so Qt drops the connection when that context
    // is destroyed and the captured model reference is not used afterwards. Mode and adapter are
    // copied because they change with each turn of the loop.
    connect(b, &QAbstractButton::clicked, model.lifetimeContext(),
            [&model, mode, adapter] { model.setSmoothing(mode, adapter); });
  }
  model.setObjSmoothingArr(buttons);
  // The two photo lists of Fusion/2 images and the pictures beside them.
  auto* table1 = win_->findChild<QTableWidget*>(QStringLiteral("tblFileList1"));
  auto* table2 = win_->findChild<QTableWidget*>(QStringLiteral("tblFileList2"));
  // The lists are set up only as a pair, since each one's row depends on the photo chosen in the
  // other.
  if (table1 && table2) {
    auto* list1 = new QtPhotoListControl(table1, &model);
    auto* list2 = new QtPhotoListControl(table2, &model);
    auto view = [this](const char* name) -> ImageViewControl* {
      auto* label = win_->findChild<QLabel*>(QString::fromLatin1(name));
      return label ? new QtImageViewControl(label) : nullptr;
    };
    model.setPhotoLists(list1, list2, view("imageView1"), view("imageView2"));
    // The list is captured as a fresh copy, because C++17 does not allow a lambda to capture a
    // structured binding directly.
    for (auto [table, list] : {std::pair{table1, list1}, std::pair{table2, list2}})
      connect(table, &QTableWidget::itemSelectionChanged, model.lifetimeContext(),
              [&model, list = list] { model.tableViewSelectionDidChange(list); });
    photoLists_ = {list1, list2};
  }
}

// Fills both photo lists and marks the current choice in each. Nothing happens in a window without
// the two tables, where bindControls has stored no lists.
void SettingsPanelController::fillPhotoLists() {
  if (!photoLists_[0] || !photoLists_[1]) return;
  SettingsAdjustments& model = panel_->model();
  auto* doc = qobject_cast<vt::app::MyDocument*>(document());
  // The source photos are passed on only when the document is a MyDocument; otherwise the lists
  // reload from what the model already has.
  if (doc) model.setSourcePhotos({doc->imagesCount(), doc->sourceFilePaths(), panel_->hasExposuresDerivedFromSingleRaw()});
  for (PhotoListControl* list : photoLists_) list->reloadData();
  // The rows are looked up after the reload, when they exist. The second argument is the choice of
  // the other list, so the two calls swap their arguments.
  photoLists_[0]->selectRow(SettingsAdjustments::rowForIndex(model.indexOfSelectedFile1(), model.indexOfSelectedFile2()));
  photoLists_[1]->selectRow(SettingsAdjustments::rowForIndex(model.indexOfSelectedFile2(), model.indexOfSelectedFile1()));
}

// Measures the window as its definition laid it out: tab heights per method, and the widths and
// positions that later make room for a scroll bar. It must run before sections are opened or
// closed and before the scroller is shown, because later layouts subtract from these numbers.
void SettingsPanelController::recordLayout() {
  if (tabs_) {
    const double H = tabs_->height();
    for (int m : {1, 2, 3, 10, 11, 12, 13, 14, 15}) {
      // Stays 0 for a method that names no lowest control, or whose control is not in the tabs.
      double lowestY = 0;
      if (const char* name = lowestControlOfTab(m)) {
        if (auto* c = tabs_->findChild<QWidget*>(QString::fromLatin1(name))) {
          // Bottom-left y of the control within its tab.
          const QPoint inTabs = c->mapTo(tabs_, QPoint(0, c->height()));
          // Turns the lower edge of the control into a height above the tabs' bottom: with tabs
          // 700 high and a control ending at 640 from the top, this gives 60.
          lowestY = H - inTabs.y();
        }
      }
      tabHeights_[m] = tabFrameHeight(m, H, lowestY);
    }
  }
  if (auto* s = win_->findChild<QWidget*>(QStringLiteral("sldStrength"))) initSliderWidth_ = s->width();
  if (auto* t = win_->findChild<QWidget*>(QStringLiteral("txtStrength"))) initTextboxX_ = t->x();
  if (auto* b = win_->findChild<QWidget*>(QStringLiteral("btnAdditional"))) initButtonSectionWidth_ = b->width();
  if (auto* b = win_->findChild<QWidget*>(QStringLiteral("boxLS"))) initLightingAdjBoxWidth_ = b->width();
}

// Connects the buttons, menus and fields that are commands rather than settings. Most connections
// use signals that only a user action sends, so the setters of this class can change the same
// widgets without starting the command again.
void SettingsPanelController::connectCommands() {
  auto button = [this](const char* name) { return win_->findChild<QAbstractButton*>(QString::fromLatin1(name)); };
  SettingsAdjustments& model = panel_->model();
  // QComboBox sends activated for a choice by the user but not for setCurrentIndex, so
  // selectMethodItem does not come back here as a change of method.
  if (auto* c = win_->findChild<QComboBox*>(QStringLiteral("cmbMethod")))
    connect(c, &QComboBox::activated, this, [this] { panel_->setMethod(); });
  for (const char* r : {"mtrProcessRow0", "mtrProcessRow1"})
    if (auto* b = button(r))
      connect(b, &QAbstractButton::clicked, this, [this] { panel_->setProcess(); });
  if (auto* b = button("btnProcess")) connect(b, &QAbstractButton::clicked, this, [this] { panel_->clickProcess(); });
  if (auto* b = button("btnDefault")) connect(b, &QAbstractButton::clicked, this, [&model] { model.setDefault(); });
  if (auto* b = button("btnUndo")) connect(b, &QAbstractButton::clicked, this, [&model] { model.setUndo(); });
  if (auto* b = button("btnRedo")) connect(b, &QAbstractButton::clicked, this, [&model] { model.setRedo(); });
  // The triangle and the titled button control the same section. Each passes its own new checked
  // state, and changeTabAdditional then brings the other one in line through setChecked, which
  // sends no clicked signal and so cannot loop.
  for (const char* n : {"disclAdditional", "btnAdditional"})
    if (auto* b = button(n)) connect(b, &QAbstractButton::clicked, this, [this](bool on) { changeTabAdditional(on); });
  for (const char* n : {"disclAdvanced", "btnAdvanced"})
    if (auto* b = button(n)) connect(b, &QAbstractButton::clicked, this, [this](bool on) { changeTabAdvanced(on); });
  for (const char* n : {"disclHelp", "btnHelp"})
    if (auto* b = button(n)) connect(b, &QAbstractButton::clicked, this, [this](bool on) { changeTabHelp(on); });
  // Our section pictures hold no words: the section buttons draw their name beside the picture,
  // and the disclosure buttons show their state as a triangle, right when closed, down when open.
  for (const char* n : {"btnAdditional", "btnAdvanced"})
    if (auto* t = win_->findChild<QToolButton*>(QString::fromLatin1(n))) {
      t->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      t->setAutoRaise(true);
    }
  // On the dark windows the section buttons keep a face of the window's own shade when they
  // are pressed (their section open), so that their light titles and arrows still read.
  if (flavour_ != 2)
    for (const char* n : {"btnAdditional", "btnAdvanced", "disclAdditional", "disclAdvanced", "disclHelp"})
      if (auto* t = win_->findChild<QToolButton*>(QString::fromLatin1(n))) {
        vt::app::lightenFlatButtonTitle(t);
        // Read after the title has been lightened, so that setting the changed copy back keeps the
        // colours already given to the button.
        QPalette pal = t->palette();
        pal.setColor(QPalette::Button, vt::app::MiscUtils().backDarkColor());
        t->setPalette(pal);
      }
  for (const char* n : {"disclAdditional", "disclAdvanced", "disclHelp"})
    if (auto* t = win_->findChild<QToolButton*>(QString::fromLatin1(n))) {
      t->setAutoRaise(true);
      // The arrow is set once by hand because toggled reports changes only. The connection uses
      // toggled rather than clicked so that the arrow also turns when a section is opened by code.
      t->setArrowType(t->isChecked() ? Qt::DownArrow : Qt::RightArrow);
      connect(t, &QAbstractButton::toggled, t,
              [t](bool on) { t->setArrowType(on ? Qt::DownArrow : Qt::RightArrow); });
    }
  if (auto* f = win_->findChild<QLineEdit*>(QStringLiteral("txtPreviewZoom")))
    connect(f, &QLineEdit::editingFinished, this, [this, f] {
      // Accepts the percent sign and surrounding spaces: "75 %" becomes 75. Text that is not a
      // whole number arrives at the panel as 0.
      panel_->typePreviewZoom(QLocale::c().toInt(f->text().remove(QLatin1Char('%')).trimmed()));
    });
  if (auto* b = button("btnHelpSelective"))
    connect(b, &QAbstractButton::clicked, this, [this] { clickHelpSelectionMode(); });
  // The group's name is typed only once "Import into group" is ticked.
  if (auto* b = button("chkImportGroup"))
    if (auto* t = win_->findChild<QWidget*>(QStringLiteral("txtImportGroup"))) {
      // The starting state is copied by hand, since toggled is not sent until the box changes.
      t->setEnabled(b->isChecked());
      connect(b, &QAbstractButton::toggled, t, &QWidget::setEnabled);
    }
  // The value of okSettingsTM ends the modal run and comes back in runBatchEditor, where 1 means
  // that the settings are taken over. Cancel ends it with 0.
  if (auto* b = button("btnOK"))
    connect(b, &QAbstractButton::clicked, this, [this] { vt::platform::Prompts::current().stopModal(panel_->okSettingsTM()); });
  if (auto* b = button("btnCancel"))
    connect(b, &QAbstractButton::clicked, this, [] { vt::platform::Prompts::current().stopModal(0); });
}

// Serves two kinds of objects: tagged controls, whose enter and leave events drive the contextual
// help, and the window itself, for keys, closing and resizing. Only a key press that the panel
// handled is held back; all other events go on to their widget.
bool SettingsPanelController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    const QString name = watched->property(kSettingName).toString();
    // A widget without the property gives an empty name and is left alone.
    if (!name.isEmpty()) {
      if (event->type() == QEvent::Enter)
        panel_->mouseEntered(name, vt::app::StringUtils().contextualHelpFor(name));
      else
        panel_->mouseExited();
    }
  } else if (watched == win_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int k = key->key();
    const bool arrow = k == Qt::Key_Left || k == Qt::Key_Up || k == Qt::Key_Right || k == Qt::Key_Down;
    // The panel says whether it used the key; returning true stops the window from handling it a
    // second time.
    if (panel_->keyDown(k, arrow)) return true;
  } else if (watched == win_ && event->type() == QEvent::Close && flavour_ == 2) {
    // The batch editor's close button dismisses it without OK.
    vt::platform::Prompts::current().stopModal(0);
  } else if (watched == win_ && event->type() == QEvent::Resize && !windowInit_) {
    // Here the tabs are compared with the height the scroll view has before the command row is
    // laid out again; the layout below repeats the test with the new height.
    if (panel_->shouldAdjustScrollerOnResize() && tabs_ && scroll_)
      adjustWidthForScroller(tabs_->height() > scroll_->height());
    // fitOnScreen can resize the window and so bring another resize event into this branch. The
    // flag stops that inner event from starting the layout again.
    if (!resizing_) {
      resizing_ = true;
      keepColumnAboveCommandRow();
      fitOnScreen();
      resizing_ = false;
    }
  }
  return QObject::eventFilter(watched, event);
}

// Runs the batch editor modally on one settings record and returns the code that ended it. The
// record is written back only for code 1, so cancelling or closing leaves the assignment out. The
// editor lives on the stack, and everything read from its model has to be taken before this
// function returns.
int SettingsPanelController::runBatchEditor(CustomSettings& record, QWidget* parentWindow) {
  SettingsPanelController editor(2);
  // The record is given to the model before the window is asked for, so that the controls can
  // start from its values.
  editor.panel().model().setCurrentCustomSettingsDico(record);
  QWidget* w = editor.window();
  if (parentWindow) {
    // The window flags are passed again because setParent without them would turn the window into
    // an ordinary child widget inside the parent.
    w->setParent(parentWindow, w->windowFlags() | Qt::Sheet);
    w->setWindowModality(Qt::WindowModal);
  } else {
    w->setWindowModality(Qt::ApplicationModal);
  }
  const int code = vt::platform::Prompts::current().runModal(editor);
  w->hide();
  // The model's pointer is tested as well as the code, since it is dereferenced on the next line.
  if (code == 1 && editor.panel().model().currentCustomSettingsDico())
    record = *editor.panel().model().currentCustomSettingsDico();
  // Detached again so that the caller's window does not stay the owner of the editor's window,
  // which a Qt parent deletes along with its other children.
  if (parentWindow) w->setParent(nullptr);
  return code;
}

// Gives the dark look to the content, the titles of the check boxes and the help text.
// windowDidLoad leaves it out for the batch editor.
void SettingsPanelController::applyDarkTheme() {
  const vt::app::MiscUtils colours;
  // The content without its buttons, text borders removed; then every method's page.
  applyDarkBackground(win_, tabs_);
  for (const char* name : {"chkPano", "chkAdjust360", "chkRealistic360", "chkTM3Pano360", "chkPreview", "chkSelective",
                           "chkRefresh", "chkAutoMagnet"})
    styleLightTitle(win_->findChild<QAbstractButton*>(QString::fromLatin1(name)), 11);
  styleLightTitle(win_->findChild<QAbstractButton*>(QStringLiteral("chkCont")), 9);
  if (auto* help = win_->findChild<QTextEdit*>(QStringLiteral("tvwHelp"))) {
    // The help draws no background of its own: its light text stands on the window's dark one.
    QPalette helpPal = help->palette();
    helpPal.setColor(QPalette::Text, colours.frontLightColor());
    helpPal.setColor(QPalette::Base, colours.backDarkColor());
    help->setPalette(helpPal);
    help->setFrameShape(QFrame::NoFrame);
  }
}

// ---- Boxes -----------------------------------------------------------------------------

void SettingsPanelController::layOutBoxes() {
  // These are the states for a first run without stored values: help open, both extra sections
  // closed.
  bool help = true, additional = false, advanced = false;
  const QVariantMap boxes = Preferences::standard().dictionaryForKey(QStringLiteral("TMSettingsDialogBoxes"));
  auto state = [&boxes](const char* key, bool& flag) {
    const QVariant v = boxes.value(QString::fromLatin1(key));
    // A missing entry keeps the default, while a stored one counts as open only if it reads as 1.
    // So with no BoxHelp the help opens, and with 0 or unreadable text it stays closed.
    if (!v.isValid()) return;
    bool ok = false;
    const int i = v.toInt(&ok);
    flag = ok && i == 1;
  };
  state("BoxHelp", help);
  state("BoxAdditional", additional);
  state("BoxAdvanced", advanced);
  // An open section shows its buttons pressed as well as a closed one shows them released.
  changeTabAdditional(additional);
  changeTabAdvanced(advanced);
  if (additional && advanced) setDisclosurePictures();
  // Opening during the load only sets the buttons: the window is laid out with the box.
  changeTabHelp(help);
  // The sections have now changed the height of the tabs, so the height noted for method 1 is
  // renewed.
  rememberMethodTabFrame();
}

void SettingsPanelController::rememberMethodTabFrame() {
  // Replaces the height that recordLayout measured for method 1, so that prepareTab(1) returns to
  // a page with its sections as they are now open or closed. The other methods keep their measured
  // heights.
  if (tabs_) tabHeights_[1] = tabs_->height();
}

// Opens or closes the additional section and moves the advanced section, which stands below it, by
// the height of the box. Both buttons are set before the early return, because a click has changed
// only one of them.
void SettingsPanelController::changeTabAdditional(bool open) {
  for (const char* n : {"disclAdditional", "btnAdditional"})
    if (auto* b = win_->findChild<QAbstractButton*>(QString::fromLatin1(n))) b->setChecked(open);
  // The shift below is relative, so a repeated call with the same state has to end here; otherwise
  // the advanced section would move once more.
  if (open == additionalOpen_) return;
  additionalOpen_ = open;
  auto* box = win_->findChild<QWidget*>(QStringLiteral("boxAdditional"));
  if (!box) return;
  showOrHideBox(box, open);
  // Called after the box has been shown or hidden, because the choice of picture depends on
  // whether the column now has a scroller.
  setDisclosurePictures();
  // With a box 120 high, an advanced button at y 400 moves to 520 on opening and returns to 400 on
  // closing.
  const int b = box->height();
  for (const char* n : {"disclAdvanced", "btnAdvanced", "boxAdvanced"})
    if (auto* v = win_->findChild<QWidget*>(QString::fromLatin1(n))) v->move(v->x(), v->y() + (open ? b : -b));
}

// Works like changeTabAdditional, except that no other view is moved for this section.
void SettingsPanelController::changeTabAdvanced(bool open) {
  for (const char* n : {"disclAdvanced", "btnAdvanced"})
    if (auto* b = win_->findChild<QAbstractButton*>(QString::fromLatin1(n))) b->setChecked(open);
  if (open == advancedOpen_) return;
  advancedOpen_ = open;
  if (auto* box = win_->findChild<QWidget*>(QStringLiteral("boxAdvanced"))) showOrHideBox(box, open);
  setDisclosurePictures();
}

// Shows or hides a section's box and passes the change of height on: first to the tabs and the
// view that scrolls them, then to the window if the screen has room below it, and last to the
// scroll bar for what is still missing.
void SettingsPanelController::showOrHideBox(QWidget* box, bool show) {
  if (!tabs_ || !scroll_) return;
  const int b = box->height();
  box->setVisible(show);
  // The resizing below can change the scroll bar's range and with it the value, so the position is
  // noted here and put back at the end.
  const int remembered = scroll_->verticalScrollBar()->value();
  const int newHeight = tabs_->height() + (show ? b : -b);
  tabs_->resize(tabs_->width(), std::max(0, newHeight));
  if (scroll_->widget()) scroll_->widget()->resize(tabs_->size());
  // The column should keep 20 to spare. With a scroll view 700 high and tabs growing from 600 to
  // 750, spare is 700 - 750 - 20 = -70, so the window is asked to grow by 70.
  const double spare = scroll_->height() - newHeight - 20;
  if (spare < 0) {
    const QRectF frame = frameBL();
    const double room = frame.y() - visibleFrameBL().y();
    if (room > 0) {
      // The growth stops at the bottom of the visible screen: for 70 missing and a room of 40, the
      // window grows by 40 and the column scrolls the rest.
      const double g = std::min(room, -spare);
      // In bottom-left coordinates, lowering y and adding the same amount to the height leaves the
      // upper edge where it is.
      setFrameBL(QRectF(frame.x(), frame.y() - g, frame.width(), frame.height() + g));
    }
  }
  // Compared only now, because setFrameBL has already given the scroll view its new height.
  const bool taller = tabs_->height() > scroll_->height();
  // Called only when the state changes, since part of the work in adjustWidthForScroller is a
  // relative move.
  if (taller && !hasVerticalScroller())
    adjustWidthForScroller(true);
  else if (!taller && hasVerticalScroller())
    adjustWidthForScroller(false);
  keepColumnAboveCommandRow();
  if (hasVerticalScroller()) scroll_->verticalScrollBar()->setValue(remembered);
}

QWidget* SettingsPanelController::content() const {
  // The view the controls are placed in: the window itself, or the view below its menu bar.
  return scroll_ && scroll_->parentWidget() ? scroll_->parentWidget() : win_;
}

// Notes for each view of the command row how far its top lies above the content's lower edge. This
// is the layout with the help box open, which is why keepColumnAboveCommandRow lowers the row
// while the help is closed.
void SettingsPanelController::recordCommandRow() {
  commandRow_.clear();
  if (!scroll_) return;
  QWidget* c = content();
  int top = c->height();
  for (const char* n : {"horizLine2", "boxSettings", "btnProcess", "disclHelp", "btnHelp", "scrollHelp"})
    if (auto* v = c->findChild<QWidget*>(QString::fromLatin1(n), Qt::FindDirectChildrenOnly)) {
      // In a content 800 high, a view at y 740 is stored with 60 and can be placed again from the
      // lower edge at any later height.
      commandRow_.push_back({v, c->height() - v->y()});
      top = std::min(top, v->y());
    }
  // The space between the column and the highest view of the row, kept as it is in every later
  // layout; overlapping views count as a gap of 0.
  columnGap_ = std::max(0, top - (scroll_->y() + scroll_->height()));
  if (auto* help = c->findChild<QWidget*>(QStringLiteral("scrollHelp"), Qt::FindDirectChildrenOnly))
    helpHeight_ = help->height();
}

// Places the command row by its recorded distances and gives the settings column the height that
// remains. It is the common last step of layouts that change the window or the help box, and it
// does nothing until recordCommandRow has stored a row.
void SettingsPanelController::keepColumnAboveCommandRow() {
  if (!scroll_ || !tabs_ || commandRow_.empty()) return;
  QWidget* c = content();
  // The window's layout gives the content its new size first (a resize reaches this panel
  // before the layout).
  if (c != win_ && win_->layout()) {
    // Without this forced layout the content would still have its old height, and the row would be
    // placed for the size before the resize.
    win_->layout()->invalidate();
    win_->layout()->activate();
  }
  // The command row keeps its distance from the content's lower edge, less the help box's
  // height while the help is closed; the settings column fills the room above it.
  const int lowered = helpOpen_ ? 0 : helpHeight_;
  const int minimumColumn = 60;
  int top = c->height();
  for (const auto& [v, fromBottom] : commandRow_)
    if (v) top = std::min(top, c->height() - fromBottom + lowered);
  // A content too low for the row keeps a sliver of the column: the row stays below it.
  const int shift = std::max(0, scroll_->y() + minimumColumn + columnGap_ - top);
  for (const auto& [v, fromBottom] : commandRow_)
    if (v) v->move(v->x(), c->height() - fromBottom + lowered + shift);
  scroll_->resize(scroll_->width(), top + shift - columnGap_ - scroll_->y());
  const bool taller = tabs_->height() > scroll_->height();
  // The new column height may need a scroll bar or make it needless; the widths are touched only
  // when that answer changes.
  if (taller != hasVerticalScroller()) adjustWidthForScroller(taller);
}

void SettingsPanelController::changeTabHelp(bool open) {
  // Set first, because setFrameBL at the end lays out the command row according to this flag.
  helpOpen_ = open;
  auto* help = win_->findChild<QWidget*>(QStringLiteral("scrollHelp"));
  auto* disclosure = win_->findChild<QAbstractButton*>(QStringLiteral("disclHelp"));
  auto* button = win_->findChild<QAbstractButton*>(QStringLiteral("btnHelp"));
  if (help) help->setVisible(open);
  if (disclosure) disclosure->setChecked(open);
  if (button) {
    button->setChecked(open);
    // The titled button is shown only while the help is closed; when it is open, the triangle
    // remains to close it.
    button->setVisible(!open);
  }
  // Closing during the load does continue, because the window's definition includes the help box
  // and its height has to be taken away.
  if ((open && windowInit_) || !help) return;
  const QRectF frame = frameBL();
  // The disclosure triangle's y above the window's lower edge.
  const double disclY = disclosure ? content()->height() - (disclosure->y() + disclosure->height()) : 0;
  // The window's new frame is computed from the box's height, the smallest allowed frame and the
  // visible screen, all measured without the menu bar's row.
  const HelpBoxMove m = helpBoxMove(open, frame, minimumFrameHeight(), help->height(), disclY,
                                    panel_->model().isInit(), visibleFrameBL());
  // The command row and the help box follow the window's lower edge; the settings column
  // gives up what the window could not grow by.
  setFrameBL(m.window);
}

// Chooses picture and width of the two section buttons from their open state and the presence of
// the scroller. An open additional section beside a scroller shows HideMore_small, and a width of
// 300 becomes 284 if the scroll bar takes 16.
void SettingsPanelController::setDisclosurePictures() {
  const QString suffix = hasVerticalScroller() ? QStringLiteral("_small") : QString();
  const int width = static_cast<int>(initButtonSectionWidth_) - (hasVerticalScroller() ? scrollerWidth() : 0);
  struct B {
    const char* name;
    bool open;
    const char* shown;
    const char* hidden;
  };
  for (const B& b : {B{"btnAdditional", additionalOpen_, "HideMore", "ShowMore"},
                     B{"btnAdvanced", advancedOpen_, "HideAdvanced", "ShowAdvanced"}}) {
    auto* button = win_->findChild<QAbstractButton*>(QString::fromLatin1(b.name));
    if (!button) continue;
    const QString picture = QString::fromLatin1(b.open ? b.shown : b.hidden) + suffix;
    button->setIcon(QIcon(bundlePicturePath(picture)));
    button->setProperty("pictureName", picture);
    // The width is touched only if recordLayout has found a button to measure; otherwise it would
    // be set to nothing or less.
    if (initButtonSectionWidth_ > 0) button->resize(width, button->height());
  }
}

int SettingsPanelController::scrollerWidth() const {
  return (scroll_ ? scroll_->style() : QApplication::style())->pixelMetric(QStyle::PM_ScrollBarExtent);
}

// Answers from the state set by adjustWidthForScroller and not from the scroll bar itself, so
// callers can compare it with what the column needs before Qt has shown or hidden the bar.
bool SettingsPanelController::hasVerticalScroller() const { return withScroller_; }

// Switches the vertical scroll bar and makes room for it on the current tab: sliders become
// narrower and text fields move left by the bar's width, or return to their recorded places.
void SettingsPanelController::adjustWidthForScroller(bool with) {
  if (!scroll_ || !tabs_) return;
  // Stored before any of the work, since setDisclosurePictures at the end reads it through
  // hasVerticalScroller.
  withScroller_ = with;
  scroll_->setVerticalScrollBarPolicy(with ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int sw = scrollerWidth();
  const int sliderWidth = static_cast<int>(initSliderWidth_) - (with ? sw : 0);
  const int textX = static_cast<int>(initTextboxX_) - (with ? sw : 0);
  QWidget* page = tabs_->currentWidget();
  if (!page) return;
  // The direct views of the tab, then those of its boxes.
  std::vector<QWidget*> views;
  // Looks two levels deep, at the page's own children and at those of its group boxes; controls
  // nested further are not moved.
  for (QWidget* v : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    views.push_back(v);
    if (qobject_cast<QGroupBox*>(v))
      for (QWidget* inner : v->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) views.push_back(inner);
  }
  for (QWidget* v : views) {
    if (auto* s = qobject_cast<vt::app::VTSlider*>(v)) {
      // One slider with the target width shows that the page is already laid out for this state.
      // Returning here also protects the lighting-effect buttons below from being shifted twice.
      if (s->width() == sliderWidth) return;  // already laid out for this state
      s->resize(sliderWidth, s->height());
    } else if (qobject_cast<QLineEdit*>(v) && v->x() >= initTextboxX_ - sw) {
      v->move(textX, v->y());
    }
  }
  if (tabs_->tabText(tabs_->currentIndex()) == QLatin1String("RU")) {
    if (auto* box = page->findChild<QWidget*>(QStringLiteral("boxLS"))) {
      box->resize(static_cast<int>(initLightingAdjBoxWidth_) - (with ? sw : 0), box->height());
      // These moves add to the current position, unlike the sliders' widths, which are computed
      // from recorded values. The box has to be switched on and off in turn for the buttons to
      // return to their places.
      for (const char* n : kLightingEffectButtonNames)
        if (auto* b = box->findChild<QWidget*>(QString::fromLatin1(n))) b->move(b->x() + (with ? -sw : sw), b->y());
    }
  }
  setDisclosurePictures();
}

// ---- Geometry ----------------------------------------------------------------------------

// The window's frame (title bar and borders included) without the menu bar's row, which the
// window gets on top when it is shown: a frame stored at close and restored at the next load
// is the frame the window had, never larger by the row.
QRectF SettingsPanelController::frameBL() const {
  QRect frame = vt::platform::frameOf(win_);
  frame.setHeight(frame.height() - vt::app::MainMenu::menuBarRowHeight(win_));
  return vt::platform::toBottomLeft(QRectF(frame), mainScreenTopLeft());
}

// The reverse of frameBL. The menu bar's row is added after the conversion to top-left
// coordinates, so it extends the window downwards and the upper edge stays: 675 with a row of 25
// becomes an outer height of 700.
void SettingsPanelController::setFrameBL(const QRectF& frame) {
  QRect outer = vt::platform::toTopLeft(frame, mainScreenTopLeft()).toRect();
  outer.setHeight(outer.height() + vt::app::MainMenu::menuBarRowHeight(win_));
  vt::platform::setWindowFrame(win_, outer);
  // The views below the scroll view keep their distance from the window's lower edge.
  keepColumnAboveCommandRow();
}

QRectF SettingsPanelController::visibleFrameBL() const {
  // The panel's frames leave the menu bar's row out at their lower edge: the screen's
  // visible frame does the same, so that the room below a window is the real room.
  const QRectF v = vt::platform::mainScreenVisibleFrame();
  const double bar = vt::app::MainMenu::menuBarRowHeight(win_);
  // With a row of 25, a visible frame from 0 to 900 becomes one from 25 to 900; the height is held
  // at 0 or more.
  return QRectF(v.x(), v.y() + bar, v.width(), std::max(0.0, v.height() - bar));
}

// The smallest height in the same measure as frameBL: a minimum of 500 with a row of 25 and
// margins of 30 and 5 gives 500 - 25 + 35 = 510.
double SettingsPanelController::minimumFrameHeight() const {
  const QMargins m = vt::platform::frameMargins(win_);
  return win_->minimumHeight() - vt::app::MainMenu::menuBarRowHeight(win_) + m.top() + m.bottom();
}

void SettingsPanelController::fitOnScreen() {
  // A window taller than the screen's available area (its menu bar arrived, or the screen is
  // small) is made lower: the settings column scrolls instead of the whole window.
  const QRect area = vt::platform::availableArea();
  const QRect frame = vt::platform::frameOf(win_);
  // An empty area gives nothing to fit into, and a window that is low enough is left where it is,
  // even if it is partly off the screen.
  if (area.isEmpty() || frame.height() <= area.height()) return;
  const QMargins m = vt::platform::frameMargins(win_);
  if (area.height() < m.top() + m.bottom() + win_->minimumHeight()) return;  // the screen guard scrolls it
  vt::platform::setWindowFrame(win_, vt::platform::frameWithin(frame, area));
  // Called directly because this runs from eventFilter with resizing_ set, so the resize event
  // caused by the new frame does not lay out the row.
  keepColumnAboveCommandRow();
}

// Gives the tabs the height noted for this method, brings the scroll bar in line and, except in
// the single window, sizes the window to the page.
void SettingsPanelController::prepareTab(int method) {
  if (!tabs_ || !scroll_) return;
  const auto it = tabHeights_.find(method);
  // A method without a noted height keeps the current height of the tabs.
  if (it != tabHeights_.end()) tabs_->resize(tabs_->width(), static_cast<int>(it->second));
  if (scroll_->widget()) scroll_->widget()->resize(tabs_->size());
  const bool taller = tabs_->height() > scroll_->height();
  if (taller != withScroller_) adjustWidthForScroller(taller);
  // A page that needs scrolling starts at its top instead of at the position of the page before.
  if (taller) scroll_->verticalScrollBar()->setValue(0);
  // The single window keeps its frame when the method changes, since the preview shares it; the
  // longer page simply scrolls.
  if (flavour_ == 1) return;
  setFrameBL(windowFrameForTab(frameBL(), scroll_->height(), tabs_->height(), minimumFrameHeight(),
                               visibleFrameBL()));
}

// Puts the window where saveGeometry left it. The key prefixes and the rule that only flavour 1
// has a stored width must stay the same in both methods.
void SettingsPanelController::restoreGeometry(int flavour) {
  Preferences& prefs = Preferences::standard();
  const QString prefix = flavour == 1 ? QStringLiteral("PreviewAndAdjustDialog") : QStringLiteral("TMSettingsDialog");
  auto raw = [&prefs](const QString& key) {
    // Three outcomes: an invalid value for a missing key, a list for the corner, and text for the
    // single numbers, so that savedGeometryFrom can tell missing values from stored ones.
    if (!prefs.exists(key)) return QVariant();
    const QVariantList list = prefs.arrayForKey(key, {});
    if (!list.isEmpty()) return QVariant(list);
    return QVariant(prefs.stringForKey(key, QString()));
  };
  const SavedGeometry saved = savedGeometryFrom(raw(prefix + QStringLiteral("TopLeft")),
                                                raw(prefix + QStringLiteral("Height")),
                                                flavour == 1 ? raw(prefix + QStringLiteral("Width")) : QVariant());
  const QRectF frame = restoredWindowFrame(flavour, frameBL(), QSizeF(win_->minimumSize()),
                                           vt::platform::mainScreenVisibleFrame(), saved);
  setFrameBL(frame);
  // Comes after the panel's frame is set, because the histogram's place is computed from it.
  placeHistogramWindow(flavour);
}

// Places the document's histogram window beside the panel. Without a document or without such a
// window nothing is moved.
void SettingsPanelController::placeHistogramWindow(int flavour) {
  vt::platform::Document* doc = document();
  if (!doc) return;
  const auto& controllers = doc->windowControllers();
  // Searched from the end, so with several histogram windows the one added last is placed, and the
  // search stops there.
  for (auto it = controllers.rbegin(); it != controllers.rend(); ++it) {
    if ((*it)->windowNibName() != QLatin1String("HistoSettings")) continue;
    QWidget* histo = (*it)->window();
    const QSize histoSize = vt::platform::frameOf(histo).size();
    const QRectF panel = frameBL();
    const QRectF v = vt::platform::mainScreenVisibleFrame();
    // Right of the panel window, 20 points away.
    double x = panel.x() + panel.width() + 20;
    if (flavour == 1) {
      // The single window holds the preview and its zoom controls right of the settings
      // column, so the histogram stands outside the whole window: right of it, else left of
      // it, else at the screen's left edge, over the settings column rather than the preview.
      const double left = panel.x() - 20 - histoSize.width();
      // On a screen 1440 wide, a panel from 300 to 1300 puts a 300 wide histogram at 1320, which
      // ends at 1620 and is too far right. The left side would start at 300 - 20 - 300 = -20, so
      // the screen's left edge is used.
      if (x + histoSize.width() > v.x() + v.width()) x = left >= v.x() ? left : v.x();
    }
    // Its top is the panel's bottom plus its own height and 10 points.
    const double top = panel.y() + histoSize.height() + 10;
    // The y of this rectangle is its lower edge: for a panel bottom at 100 and a histogram 250
    // high, top is 360 and y is 110, so the histogram's bottom lies 10 above the panel's.
    QRectF place(x, top - histoSize.height(), histoSize.width(), histoSize.height());
    // A panel near the screen's right edge would push the histogram out of sight: it is
    // kept inside the visible frame.
    place.moveLeft(std::max(v.x(), std::min(place.x(), v.x() + v.width() - place.width())));
    // Here moveTop sets the smaller y, which is the lower edge in these coordinates. The outer max
    // decides for a histogram taller than the screen, which then stands on the lower edge of the
    // visible frame.
    place.moveTop(std::max(v.y(), std::min(place.y(), v.y() + v.height() - place.height())));
    vt::platform::setWindowFrame(histo, vt::platform::toTopLeft(place, mainScreenTopLeft()).toRect());
    return;
  }
}

// Stores corner, height and open sections for restoreGeometry and layOutBoxes. The height excludes
// the menu bar's row, and the window must still exist because its frame is read here.
void SettingsPanelController::saveGeometry(int flavour) {
  Preferences& prefs = Preferences::standard();
  const QRectF frame = frameBL();
  const QPointF corner = savedTopLeft(frame);
  const QString prefix = flavour == 1 ? QStringLiteral("PreviewAndAdjustDialog") : QStringLiteral("TMSettingsDialog");
  prefs.setArray(prefix + QStringLiteral("TopLeft"), {corner.x(), corner.y()});
  prefs.setDouble(prefix + QStringLiteral("Height"), frame.height());
  if (flavour == 1) prefs.setDouble(prefix + QStringLiteral("Width"), frame.width());
  // The open sections are stored under one key for all flavours, so the state left by one settings
  // window is used by the next one of another kind.
  prefs.setDictionary(QStringLiteral("TMSettingsDialogBoxes"),
                      {{QStringLiteral("BoxHelp"), helpOpen_ ? 1 : 0},
                       {QStringLiteral("BoxAdditional"), additionalOpen_ ? 1 : 0},
                       {QStringLiteral("BoxAdvanced"), advancedOpen_ ? 1 : 0}});
  prefs.synchronize();
}

// ---- Other views -----------------------------------------------------------------------

void SettingsPanelController::setProcessButtonForClient(const QString& title, const QString& toolTip) {
  if (auto* b = win_->findChild<QAbstractButton*>(QStringLiteral("btnProcess"))) {
    b->setText(title);
    b->setToolTip(toolTip);
  }
}

void SettingsPanelController::setMethodMenuItems(const QStringList& titles) {
  if (auto* c = win_->findChild<QComboBox*>(QStringLiteral("cmbMethod"))) {
    // The old titles are removed first so that a second call does not append to them; the
    // selection has to be set again afterwards with selectMethodItem.
    c->clear();
    c->addItems(titles);
  }
}

void SettingsPanelController::selectMethodItem(int index) {
  if (auto* c = win_->findChild<QComboBox*>(QStringLiteral("cmbMethod"))) c->setCurrentIndex(index);
}

QString SettingsPanelController::selectedMethodTitle() const {
  auto* c = win_->findChild<QComboBox*>(QStringLiteral("cmbMethod"));
  return c ? c->currentText() : QString();
}

// Row 1 is the second button, and every other number means the first. Ticking it by code sends no
// clicked signal, so the panel's setProcess is not called.
void SettingsPanelController::selectProcessRow(int row) {
  if (auto* b = win_->findChild<QRadioButton*>(row == 1 ? QStringLiteral("mtrProcessRow1") : QStringLiteral("mtrProcessRow0")))
    b->setChecked(true);
}

int SettingsPanelController::selectedProcessRow() const {
  auto* b = win_->findChild<QRadioButton*>(QStringLiteral("mtrProcessRow1"));
  return b && b->isChecked() ? 1 : 0;
}

void SettingsPanelController::setProcessRowEnabled(int row, bool on) {
  if (auto* b = win_->findChild<QRadioButton*>(row == 1 ? QStringLiteral("mtrProcessRow1") : QStringLiteral("mtrProcessRow0")))
    b->setEnabled(on);
}

// Pages are found by the method number stored as text in their identifier property, not by their
// position. If none matches, the current tab stays and the result is false.
bool SettingsPanelController::showTabForMethod(int method) {
  if (!tabs_) return false;
  for (int i = 0; i < tabs_->count(); ++i)
    if (tabs_->widget(i)->property("identifier").toString() == QString::number(method)) {
      tabs_->setCurrentIndex(i);
      return true;
    }
  return false;
}

void SettingsPanelController::setDefaultEnabled(bool on) {
  if (auto* b = win_->findChild<QWidget*>(QStringLiteral("btnDefault"))) b->setEnabled(on);
}
void SettingsPanelController::setUndoEnabled(bool on) {
  if (auto* b = win_->findChild<QWidget*>(QStringLiteral("btnUndo"))) b->setEnabled(on);
}
void SettingsPanelController::setRedoEnabled(bool on) {
  if (auto* b = win_->findChild<QWidget*>(QStringLiteral("btnRedo"))) b->setEnabled(on);
}

void SettingsPanelController::undo() { panel_->model().setUndo(); }
void SettingsPanelController::redo() { panel_->model().setRedo(); }

bool SettingsPanelController::validateMenuItem(vt::app::MenuItemState& item) {
  // Any action other than "undo" is treated as redo, so this must be asked about these two items
  // only.
  const bool undo = item.action == QLatin1String("undo");
  item.title = vt::platform::localized(undo ? QStringLiteral("Undo") : QStringLiteral("Redo"));
  item.enabled = undo ? panel_->model().undoEnabled() : panel_->model().redoEnabled();
  return item.enabled;
}

void SettingsPanelController::populatePresetMenuList() {
  if (!presetMenu_) return;
  // Both facts are settled by the window load before the pop-up is filled.
  presetMenu_->setToneMappingOnly(panel_->isToneMappingOnly());
  presetMenu_->setDocumentFileName(panel_->document() ? panel_->document()->fileName : QString());
  presetMenu_->populatePresetMenuList();
}

// Finds a preset by its name and returns its method number and parameter bytes. The first record
// with the name decides: if its method is not a number or its parameters are not a byte array, the
// result is empty and no later record is tried.
std::optional<std::pair<int, QByteArray>> SettingsPanelController::presetSettingsNamed(const QString& name) const {
  if (!presetMenu_ || !presetMenu_->presetDicoArr()) return std::nullopt;
  for (const vt::app::PresetRecord& r : *presetMenu_->presetDicoArr()) {
    if (r.value(QString::fromLatin1(vt::app::kPresetNameKey)).toString() != name) continue;
    bool ok = false;
    const int method = r.value(QString::fromLatin1(vt::app::kPresetMethodKey)).toInt(&ok);
    const QVariant param = r.value(QString::fromLatin1(vt::app::presets::kPresetParamKey));
    if (!ok || param.typeId() != QMetaType::QByteArray) return std::nullopt;
    return std::pair{method, param.toByteArray()};
  }
  return std::nullopt;
}

bool SettingsPanelController::selectPresetItem(const QString& title) {
  auto* button = win_->findChild<QAbstractButton*>(QStringLiteral("cmbPreset"));
  if (vt::app::presets::selectPresetItem(button, title)) return true;
  // The batch editor's pop-up has no "Unlisted" item to choose, yet its button reads
  // "Unlisted" as the other settings windows' do when the settings match no listed preset.
  if (!button || flavour_ != 2 || title != vt::platform::localized(QStringLiteral("Unlisted"))) return false;
  vt::app::presets::showPresetTitle(button, title);
  return true;
}

void SettingsPanelController::setHelpText(const QString& text) {
  if (auto* t = win_->findChild<QTextEdit*>(QStringLiteral("tvwHelp"))) t->setPlainText(text);
}

void SettingsPanelController::disable360Boxes() {
  for (const char* n : {"chkPano", "chkTM3Pano360", "chkAdjust360", "chkRealistic360"})
    if (auto* b = win_->findChild<QAbstractButton*>(QString::fromLatin1(n))) {
      // Unticked as well as disabled, so that a box left on earlier does not stay on where the
      // user can no longer change it.
      b->setChecked(false);
      b->setEnabled(false);
    }
}

void SettingsPanelController::hidePhotoLists() {
  for (const char* n : {"tblFileList1", "tblFileList2", "imageView1", "imageView2", "lblImage1", "lblImage2"})
    if (auto* v = win_->findChild<QWidget*>(QString::fromLatin1(n))) v->hide();
}

void SettingsPanelController::setZoomFieldText(const QString& text) {
  if (auto* f = win_->findChild<QLineEdit*>(QStringLiteral("txtPreviewZoom"))) f->setText(text);
}

bool SettingsPanelController::selectionModeOn() const {
  auto* b = win_->findChild<QAbstractButton*>(QStringLiteral("chkSelective"));
  return b && b->isChecked();
}

void SettingsPanelController::setLoupeRefreshBox(bool hidden, bool enabled, bool inWindow) {
  if (!loupeBox_) return;
  loupeBox_->setEnabled(enabled);
  // Out of the window means not shown; in it, shown unless selection mode hides it.
  loupeBox_->setVisible(inWindow && !hidden);
  // The wish to hide is kept apart from the visibility, because a box that is out of the window is
  // invisible for another reason.
  loupeBox_->setProperty("vtHidden", hidden);
}

bool SettingsPanelController::loupeRefreshChecked() const {
  auto* b = qobject_cast<QAbstractButton*>(loupeBox_);
  return b && b->isChecked();
}

// Opens the tutorial for selection mode, or does nothing if there is no page. The window is built
// at the first use and kept, so later calls only set title and page and show it again.
void SettingsPanelController::clickHelpSelectionMode() {
  const QString page = selectionHelpPagePath();
  if (page.isEmpty()) return;
  if (!tutorial_) {
    tutorial_ = new QWidget;
    tutorial_->setObjectName(QStringLiteral("panelHelpSelective"));
    tutorial_->setWindowModality(Qt::NonModal);
    tutorial_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    auto* browser = new QTextBrowser(tutorial_);
    browser->setObjectName(QStringLiteral("htmlView"));
    browser->resize(480, 400);
    tutorial_->resize(480, 400);
  }
  tutorial_->setWindowTitle(vt::platform::localized(
      QStringLiteral("30-second Tutorial - Selecting a region and replacing it with source photo")));
  // The browser is found by the name given to it above, so both names must be changed together.
  tutorial_->findChild<QTextBrowser*>(QStringLiteral("htmlView"))->setSource(QUrl::fromLocalFile(page));
  vt::platform::showHelpWindow(tutorial_, window());
}

}  // namespace vt::app::tonemap
