#include "app/shell/OverviewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLayout>
#include <QMenuBar>
#include <QPalette>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

#include "app/shell/AppDelegate.h"
#include "app/shell/DocumentSaving.h"
#include "app/shell/FileUtils.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MyDocument.h"
#include "app/shell/radio_matrix.h"
#include "platform/document.h"
#include "platform/preferences.h"
#include "platform/resources.h"
#include "platform/screen.h"
#include "ui_Overview.h"

namespace vt::app {

using vt::platform::DocumentController;
using vt::platform::Preferences;

namespace {

std::function<void(MyDocument&)>& toneMappingHook() {
  static std::function<void(MyDocument&)> hook;
  return hook;
}

const QString kWorkflowShortcuts = QStringLiteral("Workflow Shortcuts");
constexpr float kGuidedMinW = 800, kGuidedMinH = 720, kGuidedW = 1100;

bool processed(int state) { return state == 1 || state == 2 || state == 11 || state == 12; }

QString guidedTitle() {
  return QString::asprintf("%s %s", qPrintable(AppDelegate::programName()), qPrintable(AppDelegate::programVersion()));
}

void startToneMapping(MyDocument& doc) {
  if (toneMappingHook()) toneMappingHook()(doc);
}

}  // namespace

ShortcutButtonStates shortcutButtonStates(int type, int bps, int imagesCount, bool embedded) {
  ShortcutButtonStates s;
  if (type == -1) return s;
  const bool usable = bps == 8 || bps == 16 || bps == 32;
  s.tm = usable;
  s.redo = s.saveImage = processed(type) && usable;
  s.saveSettings = s.viewSettings = usable && embedded;
  if (s.tm) {
    s.retitle = true;
    if (processed(type)) {
      s.title = QStringLiteral("Double Tone Map");
      s.pointSize = 12;
    } else {
      s.title = imagesCount > 1 ? QStringLiteral("Tone Map / Fuse") : QStringLiteral("Tone Map");
      s.pointSize = 14;
    }
  }
  return s;
}

OverviewLayout layoutInterfaceMode(bool guided, bool usePref, const OverviewFrame& current, const QRectF& visible,
                                   const QVariantList& saved, float boxMainWidth) {
  OverviewLayout l;
  OverviewFrame f = current;
  if (guided) {
    l.minW = kGuidedMinW;
    l.minH = kGuidedMinH;
    f.w = kGuidedW;
  } else {
    l.minW = current.w;
    l.minH = 720;
    f.w = boxMainWidth;
    f.h = 720;
  }
  if (usePref) {
    const float visTop = static_cast<float>(visible.y() + visible.height());
    if (guided) f.top = visTop;
    if (saved.size() >= 2) {
      float x = saved[0].toFloat();
      if (x < static_cast<float>(visible.left())) x = static_cast<float>(visible.left());
      else if (x > static_cast<float>(visible.right()) - 200) x = current.x;
      f.x = x;
      f.top = std::min(visTop, saved[1].toFloat());
      if (guided && saved.size() >= 4) {
        f.w = std::max(saved[2].toFloat(), l.minW);
        f.h = std::max(saved[3].toFloat(), l.minH);
      }
    }
  }
  l.frame = f;
  l.title = guided ? guidedTitle() : kWorkflowShortcuts;
  return l;
}

void undoProcessingSteps(MyDocument& doc) {
  auto& undo = doc.undoManager();
  while (undo.canUndo()) {
    const QString name = undo.undoActionName();
    if (name == QStringLiteral("Finishing Touch")) {
      undo.undo();
      doc.setHdrProcessType(doc.hdrProcessType() - 10);
    } else if (name == QStringLiteral("Tone Mapping") || name == QStringLiteral("Fusion")) {
      undo.undo();
      doc.setHdrProcessType(0);
    } else {
      break;
    }
  }
}

bool acceptsDroppedFiles(const QStringList& paths, const std::function<int(const QString&)>& typeOf) {
  if (paths.isEmpty() || !typeOf) return false;
  return std::all_of(paths.begin(), paths.end(), [&](const QString& p) { return typeOf(p) > 0; });
}

OverviewController::OverviewController(AppDelegate* delegate, QObject* parent)
    : WindowController(QStringLiteral("Overview"), parent), delegate_(delegate) {}

OverviewController::~OverviewController() { vt::platform::NotificationCenter::defaultCenter().removeObserver(this); }

void OverviewController::setToneMappingHook(std::function<void(MyDocument&)> hook) {
  toneMappingHook() = std::move(hook);
}

QWidget* OverviewController::makeWindow() {
  auto* w = new QWidget;
  ui_ = std::make_unique<Ui::Overview>();
  ui_->setupUi(w);
  const std::pair<QAbstractButton*, void (OverviewController::*)()> actions[] = {
      {ui_->btnLoadBracketed, &OverviewController::clickLoadBracketed},
      {ui_->btnLoadSingle, &OverviewController::clickLoadSingle},
      {ui_->btnTM, &OverviewController::clickTM},
      {ui_->btnRedo, &OverviewController::clickRedo},
      {ui_->btnSaveImage, &OverviewController::clickSaveImage},
      {ui_->btnSaveSettings, &OverviewController::clickSaveSettings},
      {ui_->btnViewSettings, &OverviewController::clickViewSettings},
      {ui_->btnBatchMultiple, &OverviewController::clickBatchMultiple},
      {ui_->btnBatchSingle, &OverviewController::clickBatchSingle},
      {ui_->btnCheckUpdates, &OverviewController::clickCheckUpdates},
      {ui_->btnTutorial, &OverviewController::openTutorial}};
  for (const auto& [b, action] : actions) connect(b, &QAbstractButton::clicked, this, [this, a = action] { (this->*a)(); });
  matrix_ = attachRadioMatrix(ui_->mtrInterfaceMode);
  connect(matrix_, &QButtonGroup::idClicked, this, [this](int) { setInterfaceMode(); });
  return w;
}

QAbstractButton* OverviewController::button(const char* name) const {
  return ui_ ? const_cast<OverviewController*>(this)->window()->findChild<QAbstractButton*>(QLatin1String(name))
             : nullptr;
}
QButtonGroup* OverviewController::mtrInterfaceMode() const { return matrix_; }

bool OverviewController::guided() const {
  return Preferences::standard().intForKey(QStringLiteral("InterfaceMode"), 0) != 1;
}

void OverviewController::windowDidLoad() {
  QWidget* w = window();
  // The window's own grey (0.8) behind the buttons.
  QPalette grey = w->palette();
  grey.setColor(QPalette::Window, QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f));
  w->setPalette(grey);
  w->setAutoFillBackground(true);
  w->setAcceptDrops(true);
  w->installEventFilter(this);
  validateButtons();
  const bool g = guided();
  selectRow(matrix_, g ? 0 : 1);
  changeInterfaceMode(g, true);
  auto& center = vt::platform::NotificationCenter::defaultCenter();
  center.addObserver(this, QStringLiteral("RefreshStateShortcutButtons"), nullptr,
                     [this](const vt::platform::Notification& n) { refreshStateShortcutButtons(n); });
  center.addObserver(this, WindowController::windowBecameKeyNotification(), nullptr,
                     [this](const vt::platform::Notification& n) { windowBecameKey(n); });
}

void OverviewController::validateButtons() {
  if (!ui_) return;
  // The document buttons wait for a document; the update check and the tutorial are
  // enabled as the Help menu's items are, when there is something they can open.
  if (!mainDocumentWithWindow()) {
    for (QAbstractButton* b : {ui_->btnTM, ui_->btnRedo, ui_->btnSaveImage, ui_->btnSaveSettings, ui_->btnViewSettings})
      b->setEnabled(false);
  }
  ui_->btnCheckUpdates->setEnabled(AppDelegate::helpItemHasSomethingToOpen(QStringLiteral("checkForUpdate")));
  ui_->btnTutorial->setEnabled(AppDelegate::helpItemHasSomethingToOpen(QStringLiteral("openTutorial")));
}

MyDocument* OverviewController::mainDocumentWithWindow() const {
  auto* doc = dynamic_cast<MyDocument*>(DocumentController::shared().mainDocument());
  return doc && doc->vtController() ? doc : nullptr;
}

void OverviewController::windowBecameKey(const vt::platform::Notification& n) {
  if (!n.object) return;
  auto* controller = static_cast<WindowController*>(const_cast<void*>(n.object));
  // The last document may have closed since the buttons were set.
  validateButtons();
  // On this platform the active window is both the key and the main window, and its menu
  // bar is the one that answers: a click on this window keeps the activation here (its
  // buttons act on the document window last active, see getMainDoc).
  if (controller != this && controller->windowNibName() == QStringLiteral("MyDocument")) {
    auto& center = vt::platform::NotificationCenter::defaultCenter();
    center.post(QStringLiteral("RefreshStateShortcutButtons"), controller,
                {{QStringLiteral("ActiveDocumentState"), QStringLiteral("BecameKey")}});
    center.post(QStringLiteral("RefreshStateShortcutButtons"), controller,
                {{QStringLiteral("ActiveDocumentState"), QStringLiteral("BecameMain")}});
  }
}

void OverviewController::arrangeShortcutButtons(bool g) {
  // Guided: large buttons in three columns over the whole window; the palette: one column.
  QAbstractButton* const buttons[] = {ui_->btnLoadBracketed, ui_->btnLoadSingle,   ui_->btnTM,
                                      ui_->btnRedo,          ui_->btnSaveImage,    ui_->btnSaveSettings,
                                      ui_->btnViewSettings,  ui_->btnBatchMultiple, ui_->btnBatchSingle,
                                      ui_->btnCheckUpdates,  ui_->btnTutorial};
  const int columns = g ? 3 : 1;
  for (QAbstractButton* b : buttons) ui_->gridShortcuts->removeWidget(b);
  int i = 0;
  for (QAbstractButton* b : buttons) {
    ui_->gridShortcuts->addWidget(b, i / columns, i % columns);
    ++i;
  }
  ui_->gridShortcuts->invalidate();
}

int OverviewController::paletteBoxWidth() const {
  // The box as the palette lays it out, one column of buttons, and never narrower than the
  // window's menu bar, so that every menu title shows; the frame's side borders come on top,
  // since the width is the frame's.
  QWidget* w = const_cast<OverviewController*>(this)->window();
  int width = ui_->boxMain->sizeHint().width();
  if (auto* bar = w->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly))
    width = std::max(width, bar->sizeHint().width());
  const QMargins m = vt::platform::frameMargins(w);
  return width + m.left() + m.right();
}

// The frame the preferences and the mode rules speak of: the window's frame (title bar
// included) without the menu bar's row, which this platform adds to every window; in
// bottom-left coordinates.
QRectF OverviewController::ruledFrame() {
  QWidget* w = window();
  QRect frame = vt::platform::frameOf(w);
  frame.setHeight(frame.height() - MainMenu::menuBarRowHeight(w));
  const QRectF screen(QPointF(0, 0), vt::platform::mainScreenFrame().size());
  return vt::platform::toBottomLeft(QRectF(frame), screen);
}

void OverviewController::changeInterfaceMode(bool g, bool usePref) {
  QWidget* w = window();
  arrangeShortcutButtons(g);
  const QRectF screen(QPointF(0, 0), vt::platform::mainScreenFrame().size());
  const QRectF f = ruledFrame();
  const OverviewFrame current{static_cast<float>(f.x()), static_cast<float>(f.y() + f.height()),
                              static_cast<float>(f.width()), static_cast<float>(f.height())};
  const OverviewLayout l = layoutInterfaceMode(
      g, usePref, current, vt::platform::mainScreenVisibleFrame(),
      Preferences::standard().arrayForKey(g ? QStringLiteral("InterfaceGuidedModeWinRect")
                                            : QStringLiteral("InterfaceAdvancedModeWinRect")),
      static_cast<float>(g ? ui_->boxMain->width() : paletteBoxWidth()));
  // A change of mode and back leaves the guided window as it was: its size is kept as it
  // leaves guided mode and given back as it returns (its corner stays where the palette's
  // is). Laid out from the palette alone, it would come back as short as the palette. The
  // size kept is the inner area's: the palette's frame (no resize handle) is not the guided
  // window's, and the manager may still report the palette's as the window changes.
  // The zoom button shows which of the two the window was laid out for.
  const bool wasGuided = w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint);
  std::optional<QSize> guidedSizeBack;
  if (!usePref && !g && wasGuided) guidedSizeLeft_ = w->size();
  else if (!usePref && g && !wasGuided) guidedSizeBack = guidedSizeLeft_;
  // The frame is set first: Qt holds a window to its minimum size, so the palette's own
  // size (narrower than the guided minimum) is applied before its limits.
  w->setMinimumSize(0, 0);
  w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // The menu bar's row comes on top of the ruled frame: added here once the window has its
  // bar, else by the bar when it is given.
  const int row = MainMenu::menuBarRowHeight(w);
  const QRectF bl(l.frame.x, l.frame.top - l.frame.h, l.frame.w, l.frame.h);
  QRect frame = vt::platform::toTopLeft(bl, screen).toRect();
  frame.setHeight(frame.height() + row);
  // The palette keeps its size; the guided window has a zoom button and can be resized.
  // Changing a flag hides a shown window and makes it anew: the flag changes first and the
  // frame is set on the new window before it is shown again. (Qt puts a window whose flags
  // change back at its old frame's corner as the place of its inner area, and the window
  // then came back a title bar lower at each change of mode.)
  const bool flagChanges = w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint) != g;
  const bool shown = w->isVisible();
  if (flagChanges) w->setWindowFlag(Qt::WindowMaximizeButtonHint, g);
  vt::platform::setWindowFrame(w, frame);
  if (guidedSizeBack) w->resize(*guidedSizeBack);
  if (flagChanges && shown) w->show();
  // The minimum is the frame's: the inner area's is smaller by the title bar and borders.
  const QMargins m = vt::platform::frameMargins(w);
  if (g)
    w->setMinimumSize(static_cast<int>(l.minW) - m.left() - m.right(),
                      static_cast<int>(l.minH) - m.top() - m.bottom() + row);
  else w->setFixedSize(w->size());
  w->setWindowTitle(l.title);
  if (w->layout()) w->layout()->activate();
  if (w->isVisible()) vt::platform::fitWindowOnScreen(w);
}

MyDocument* OverviewController::getMainDoc() {
  auto* doc = dynamic_cast<MyDocument*>(DocumentController::shared().mainDocument());
  if (!doc || !doc->vtController()) return nullptr;
  if (doc->vtController()->isWindowLoaded()) {
    QWidget* w = doc->vtController()->window();
    w->raise();
    w->activateWindow();
  }
  return doc;
}

void OverviewController::refreshStateShortcutButtons(const vt::platform::Notification& n) {
  if (!ui_) return;
  QAbstractButton* docButtons[] = {ui_->btnTM, ui_->btnRedo, ui_->btnSaveImage, ui_->btnSaveSettings,
                                   ui_->btnViewSettings};
  if (n.userInfo.value(QStringLiteral("ActiveDocumentState")).toString() == QStringLiteral("IsBeingAdjusted")) {
    for (QAbstractButton* b : docButtons) b->setEnabled(false);
    return;
  }
  MyDocument* doc = mainDocumentWithWindow();
  if (!doc) {
    // Nothing the document buttons could act on.
    for (QAbstractButton* b : docButtons) b->setEnabled(false);
    return;
  }
  const ShortcutButtonStates s =
      shortcutButtonStates(doc->hdrProcessType(), doc->bps(), doc->imagesCount(), hasEmbeddedSettings(*doc));
  ui_->btnTM->setEnabled(s.tm);
  ui_->btnRedo->setEnabled(s.redo);
  ui_->btnSaveImage->setEnabled(s.saveImage);
  ui_->btnSaveSettings->setEnabled(s.saveSettings);
  ui_->btnViewSettings->setEnabled(s.viewSettings);
  if (s.retitle) setButtonTitle(ui_->btnTM, s.title, s.pointSize);
}

void OverviewController::setButtonTitle(QAbstractButton* b, const QString& title, int pointSize) {
  QFont font = b->font();
  font.setPointSize(pointSize);
  b->setFont(font);
  // The new title keeps the button's access key: its letter marked where a word starts with
  // it, else where it first occurs.
  const QString old = b->text();
  const qsizetype mark = old.indexOf(QLatin1Char('&'));
  const QChar key = mark >= 0 && mark + 1 < old.size() ? old[mark + 1].toLower() : QChar();
  QString text = tr(qPrintable(title));
  text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  qsizetype at = -1;
  for (qsizetype i = 0; !key.isNull() && i < text.size() && at < 0; ++i)
    if (text[i].toLower() == key && (i == 0 || !text[i - 1].isLetterOrNumber())) at = i;
  if (at < 0 && !key.isNull()) at = text.indexOf(key, 0, Qt::CaseInsensitive);
  if (at >= 0) text.insert(at, QLatin1Char('&'));
  b->setText(text);
}

void OverviewController::clickLoadBracketed() {
  if (delegate_) delegate_->radianceMap();
}
void OverviewController::clickLoadSingle() {
  if (delegate_) delegate_->openDocument();
}
void OverviewController::clickTM() {
  if (MyDocument* doc = getMainDoc()) startToneMapping(*doc);
}
void OverviewController::clickRedo() {
  MyDocument* doc = getMainDoc();
  if (!doc) return;
  // The result the steps made is kept aside: a tone mapping that ends without a new one
  // gives it back.
  doc->keepResultWhileUndoing([doc] { undoProcessingSteps(*doc); });
  startToneMapping(*doc);
  doc->giveBackKeptResultUnlessToneMapping();
}
void OverviewController::clickSaveImage() {
  // The document of the main window: with this window active, the document window last
  // active (this window has no document of its own).
  if (MyDocument* doc = getMainDoc()) saveDocumentAs(*doc);
}
void OverviewController::clickSaveSettings() {
  if (MyDocument* doc = getMainDoc()) saveTMSettings(*doc);
}
void OverviewController::clickViewSettings() {
  if (MyDocument* doc = getMainDoc()) doc->getEmbeddedSettings();
}
void OverviewController::clickBatchMultiple() {
  if (delegate_) delegate_->processBatch();
}
void OverviewController::clickBatchSingle() {
  if (delegate_) delegate_->batchConvert();
}
void OverviewController::clickCheckUpdates() {
  if (delegate_) delegate_->checkForUpdate();
}

void OverviewController::openTutorial() {
  const QString path =
      QString::fromStdString(vt::platform::resources_directory()) + QStringLiteral("/Tutorial/index.html");
  if (QFileInfo::exists(path)) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void OverviewController::setInterfaceMode() {
  const int row = selectedRow(matrix_);
  auto& prefs = Preferences::standard();
  prefs.setInt(QStringLiteral("InterfaceMode"), row);
  prefs.synchronize();
  changeInterfaceMode(row == 0, false);
}

bool OverviewController::windowShouldClose() {
  const QRectF f = ruledFrame();
  const bool g = guided();
  auto& prefs = Preferences::standard();
  prefs.setArray(g ? QStringLiteral("InterfaceGuidedModeWinRect") : QStringLiteral("InterfaceAdvancedModeWinRect"),
                 {static_cast<float>(f.x()), static_cast<float>(f.y() + f.height()), static_cast<float>(f.width()),
                  static_cast<float>(f.height())});
  prefs.synchronize();
  // The guided window stands for the application: its close button quits, and a quit called
  // off (Cancel at a document's question) keeps it open.
  if (g && delegate_) return delegate_->requestTermination();
  return true;
}

bool OverviewController::draggingEntered(const QStringList& paths) const {
  FileUtils utils;
  return acceptsDroppedFiles(paths, [&](const QString& p) { return utils.determineTypeFichier(p); });
}

bool OverviewController::performDragOperation(const QStringList& paths) {
  if (paths.isEmpty()) return false;
  if (dropReceiver_) return dropReceiver_(paths);
  if (!delegate_) return false;
  FileUtils utils;
  return utils.receiveFilesToOpen(FileUtils::receiverOf(*delegate_), paths);
}

bool OverviewController::eventFilter(QObject* watched, QEvent* event) {
  if (ui_ && watched == window() && (event->type() == QEvent::DragEnter || event->type() == QEvent::Drop)) {
    auto* de = static_cast<QDropEvent*>(event);
    QStringList paths;
    if (de->mimeData()->hasUrls())
      for (const QUrl& u : de->mimeData()->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    if (event->type() == QEvent::DragEnter) {
      if (draggingEntered(paths)) {
        de->setDropAction(de->possibleActions() & Qt::LinkAction ? Qt::LinkAction : Qt::CopyAction);
        de->accept();
      } else {
        de->ignore();
      }
    } else {
      de->setAccepted(performDragOperation(paths));
    }
    return true;
  }
  return WindowController::eventFilter(watched, event);
}

}  // namespace vt::app
