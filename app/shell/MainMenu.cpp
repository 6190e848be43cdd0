#include "app/shell/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

#include "app/shell/AppDelegate.h"
#include "app/shell/MyDocument.h"
#include "app/shell/VTWindowController.h"
#include "platform/document.h"
#include "platform/localized.h"

namespace vt::app {
namespace {

struct ItemSpec {
  const char* title;     // empty: a separator
  const char* selector;
  QKeySequence::StandardKey key = QKeySequence::UnknownKey;
  bool checkable = false;
};

struct MenuDef {
  const char* title;
  std::vector<ItemSpec> items;
};

// The menus and their commands. Commands of a document are the document's slots; the
// others are the delegate's.
const std::vector<MenuDef>& menuDefinitions() {
  static const std::vector<MenuDef> menus = {
      {"File",
       {{"Open...", "openDocument"},
        {"Load Bracketed Photos...", "radianceMap", QKeySequence::Open},
        {"Batch Processing...", "processBatch"},
        {"Batch Convert...", "batchConvert"},
        {"", ""},
        {"Close", "performClose", QKeySequence::Close},
        {"Save", "saveDocument", QKeySequence::Save},
        {"Save As...", "saveDocumentAs", QKeySequence::SaveAs},
        {"Save Settings as Preset...", "saveTMSettings"},
        {"", ""},
        {"Preferences...", "showPreferences", QKeySequence::Preferences},
        {"", ""},
        {"Quit Vantoral Pro", "terminate", QKeySequence::Quit}}},
      {"Edit", {{"Undo", "undo", QKeySequence::Undo}, {"Redo", "redo", QKeySequence::Redo}}},
      {"View",
       {{"Zoom In", "zoomIn", QKeySequence::ZoomIn},
        {"Zoom Out", "zoomOut", QKeySequence::ZoomOut},
        {"Actual Size", "zoom100"},
        {"Fit to Screen", "zoomNormal"},
        {"", ""},
        {"Histogram", "viewHistogram"},
        {"32-bit Histogram", "viewHist32"},
        {"Image Properties", "getImageInfo"},
        {"Embedded Settings", "getEmbeddedSettings"}}},
      {"Image",
       {{"Rotate 90° Clockwise", "rotate90"},
        {"Rotate 90° Counter-Clockwise", "rotate270"},
        {"Crop", "crop"},
        {"Resize...", "resize"},
        {"Unwrap Mirror Ball...", "remap"},
        {"", ""},
        {"Increase Exposure", "exposureUp"},
        {"Decrease Exposure", "exposureDown"},
        {"", ""},
        {"Reduce Chromatic Aberrations", "reduceCA"},
        {"Reduce Noise", "reduceNoise"}}},
      {"Process",
       {{"Tone Map", "procToneMapping"},
        {"Finishing Touch", "postProcess"},
        {"Preset Thumbnails", "viewPresetThumbnails"},
        {"Preset Orientation", "togglePresetOrientation"}}},
      {"Window",
       {{"HDR Viewer", "showHDRViewer", QKeySequence::UnknownKey, true},
        {"Workflow Shortcuts", "showOverview", QKeySequence::UnknownKey, true}}},
      {"Help",
       {{"Vantoral Pro Manual", "openManual", QKeySequence::HelpContents},
        {"Tutorial", "openTutorial"},
        {"Online Help", "onlineHelp"},
        {"Check for Update...", "checkForUpdate"}}},
  };
  return menus;
}

// A menu title with its Alt mnemonic on the first letter ("&File"); an "&" of the title
// itself stays a character.
QString titleWithMnemonic(QString title) {
  title.replace(QLatin1Char('&'), QStringLiteral("&&"));
  for (qsizetype i = 0; i < title.size(); ++i) {
    if (title[i].isLetter()) {
      title.insert(i, QLatin1Char('&'));
      break;
    }
  }
  return title;
}

// The window grows by the menu bar's row, and to the bar's width when it is narrower, so
// that its content keeps its size and the bar shows every title; size limits move along.
void growForMenuBar(QWidget* window, int barWidth, int barHeight) {
  const QSize min = window->minimumSize(), max = window->maximumSize();
  const int width = std::max(window->width(), barWidth);
  if (max.height() < QWIDGETSIZE_MAX) window->setMaximumHeight(max.height() + barHeight);
  if (min.height() > 0) window->setMinimumHeight(min.height() + barHeight);
  if (max.width() < width) window->setMaximumWidth(width);
  if (min.width() < barWidth) window->setMinimumWidth(std::min(barWidth, window->maximumWidth()));
  window->resize(width, window->height() + barHeight);
}

// A window whose definition places its controls at fixed positions: the controls move into
// one content view of the window's former size, below the menu bar's row, so that every
// position and size within the content stays what the window's controller computes.
void placeBelowMenuBar(QWidget* window, QMenuBar* bar) {
  auto* content = new QWidget(window);
  content->setObjectName(QStringLiteral("vtWindowContent"));
  const QSize size = window->size();
  for (QObject* child : window->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w || w == bar || w == content || w->isWindow()) continue;
    const bool hidden = w->isHidden();
    const QRect geometry = w->geometry();
    w->setParent(content);
    w->setGeometry(geometry);
    if (!hidden) w->show();
  }
  content->resize(size);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(bar);
  layout->addWidget(content);
  content->show();
}

bool hasCommand(const QObject* target, const QString& selector) {
  if (!target) return false;
  const QByteArray signature = selector.toLatin1() + "()";
  return target->metaObject()->indexOfMethod(signature.constData()) >= 0;
}

}  // namespace

MainMenu::MainMenu(AppDelegate& delegate, QObject* parent) : QObject(parent), delegate_(delegate) {
  for (const MenuDef& def : menuDefinitions()) {
    std::vector<QAction*> actions;
    for (const ItemSpec& spec : def.items) {
      if (!*spec.title) {
        actions.push_back(nullptr);
        continue;
      }
      auto* action = new QAction(vt::platform::localized(QString::fromUtf8(spec.title)), this);
      action->setObjectName(QString::fromLatin1(spec.selector));
      if (spec.key != QKeySequence::UnknownKey) action->setShortcuts(spec.key);
      action->setCheckable(spec.checkable);
      connect(action, &QAction::triggered, this, [this, action] { perform(action); });
      actions.push_back(action);
    }
    menus_.emplace_back(titleWithMnemonic(vt::platform::localized(QString::fromUtf8(def.title))), std::move(actions));
  }
  // The keys of a Linux desktop, which the platform's standard lists may lack: Redo on
  // Ctrl+Shift+Z and Ctrl+Y, Save As on Ctrl+Shift+S.
  action(QStringLiteral("redo"))->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
  action(QStringLiteral("saveDocumentAs"))->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  delegate_.setHDRViewerItem(action(QStringLiteral("showHDRViewer")));
  delegate_.setOverviewItem(action(QStringLiteral("showOverview")));
}

MainMenu::~MainMenu() {
  if (installed_ && qApp) qApp->removeEventFilter(this);
}

QAction* MainMenu::action(const QString& selector) const {
  for (const auto& [title, actions] : menus_) {
    for (QAction* a : actions) {
      if (a && a->objectName() == selector) return a;
    }
  }
  return nullptr;
}

QMenuBar* MainMenu::makeMenuBar(QWidget* parent) {
  auto* bar = new QMenuBar(parent);
  bar->setObjectName(QStringLiteral("MainMenu"));
  for (const auto& [title, actions] : menus_) {
    QMenu* menu = bar->addMenu(title);
    for (QAction* a : actions) {
      if (a) menu->addAction(a);
      else menu->addSeparator();
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
  }
  // The bar is a row of the window on every desktop, never handed to a global menu.
  bar->setNativeMenuBar(false);
  // F10 opens the first menu, as on any Linux desktop.
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), bar, nullptr, nullptr, Qt::WindowShortcut);
  connect(f10, &QShortcut::activated, bar, [bar] {
    if (!bar->actions().isEmpty()) bar->setActiveAction(bar->actions().first());
  });
  return bar;
}

QWidget* MainMenu::contentOf(QWidget* window) {
  if (!window) return nullptr;
  auto* content = window->findChild<QWidget*>(QStringLiteral("vtWindowContent"), Qt::FindDirectChildrenOnly);
  return content ? content : window;
}

void MainMenu::giveMenuBar(QWidget* window) {
  QMenuBar* bar = makeMenuBar(window);
  const QSize hint = bar->sizeHint();
  if (auto* main = qobject_cast<QMainWindow*>(window)) {
    main->setMenuBar(bar);
  } else if (window->layout()) {
    window->layout()->setMenuBar(bar);
  } else {
    placeBelowMenuBar(window, bar);
  }
  bar->show();
  growForMenuBar(window, hint.width(), hint.height());
}

void MainMenu::installInTopLevelWindows() {
  if (installed_ || !qApp) return;
  qApp->installEventFilter(this);
  installed_ = true;
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* window = static_cast<QWidget*>(watched);
    if (window->isWindow() && window->windowType() == Qt::Window &&
        !window->property("vtHasMainMenu").toBool() && !qobject_cast<QMenuBar*>(window)) {
      window->setProperty("vtHasMainMenu", true);
      giveMenuBar(window);
    }
  }
  return QObject::eventFilter(watched, event);
}

QObject* MainMenu::targetFor(const QString& selector) const {
  QObject* doc = vt::platform::DocumentController::shared().currentDocument();
  if (hasCommand(doc, selector)) return doc;
  if (hasCommand(&delegate_, selector)) return &delegate_;
  return nullptr;
}

void MainMenu::validateMenu(QMenu* menu) {
  for (QAction* a : menu->actions()) {
    if (!a->isSeparator()) validateAction(a);
  }
}

void MainMenu::validateAction(QAction* a) {
  MenuItemState item;
  item.action = a->objectName();
  item.checked = a->isChecked();
  item.title = a->text();
  QObject* target = targetFor(item.action);
  bool enabled = false;
  if (target == &delegate_) {
    enabled = delegate_.validateMenuItem(item);
  } else if (auto* doc = qobject_cast<MyDocument*>(target)) {
    enabled = doc->validateMenuItem(item);
  }
  a->setEnabled(enabled);
  // Without a document the undo items name no step.
  if (!target && (item.action == QLatin1String("undo") || item.action == QLatin1String("redo")))
    item.title = vt::platform::localized(item.action == QLatin1String("undo") ? QStringLiteral("Undo") : QStringLiteral("Redo"));
  if (a->isCheckable()) a->setChecked(item.checked);
  if (!item.title.isEmpty()) a->setText(item.title);
}

void MainMenu::perform(QAction* a) {
  // A shortcut bypasses the menu's own validation: check the command first.
  validateAction(a);
  if (!a->isEnabled()) return;
  QPointer<QObject> target = targetFor(a->objectName());
  if (!target) return;
  QMetaObject::invokeMethod(target, a->objectName().toLatin1().constData(), Qt::DirectConnection);
  // A document command (an undo above all) may have renamed the document or changed its
  // zoom: its image window's title follows.
  if (auto* doc = qobject_cast<MyDocument*>(target.data()))
    if (auto* image = dynamic_cast<VTWindowController*>(doc->vtController())) image->refreshTitle();
}

ApplicationFrame::ApplicationFrame()
    : delegate_(std::make_unique<AppDelegate>()), menu_(std::make_unique<MainMenu>(*delegate_)) {}

ApplicationFrame::~ApplicationFrame() {
  menu_.reset();
  delegate_.reset();
}

void ApplicationFrame::launch(const QStringList& paths) {
  menu_->installInTopLevelWindows();
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, delegate_.get(), [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) delegate_->applicationDidBecomeActive();
  });
  delegate_->applicationWillFinishLaunching();
  delegate_->applicationDidFinishLaunching();
  if (!paths.isEmpty()) delegate_->openFiles(paths);
}

}  // namespace vt::app
