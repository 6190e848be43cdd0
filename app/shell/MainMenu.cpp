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

#include "app/shell/AppDelegate.h"
#include "app/shell/MyDocument.h"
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
        {"Save As...", "saveDocumentAs", QKeySequence::SaveAs},
        {"Save Settings as Preset...", "saveTMSettings"},
        {"", ""},
        {"Preferences...", "showPreferences", QKeySequence::Preferences},
        {"", ""},
        {"Quit Vantoral Pro", "terminate", QKeySequence::Quit}}},
      {"Edit", {{"Undo", "undo", QKeySequence::Undo}}},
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
    menus_.emplace_back(vt::platform::localized(QString::fromUtf8(def.title)), std::move(actions));
  }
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
  return bar;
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
      if (auto* main = qobject_cast<QMainWindow*>(window)) {
        main->setMenuBar(makeMenuBar(main));
      } else if (window->layout()) {
        window->layout()->setMenuBar(makeMenuBar(window));
      } else {
        QMenuBar* bar = makeMenuBar(window);
        bar->setGeometry(0, 0, window->width(), bar->sizeHint().height());
        bar->show();
      }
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
  if (a->isCheckable()) a->setChecked(item.checked);
  if (!item.title.isEmpty()) a->setText(item.title);
}

void MainMenu::perform(QAction* a) {
  // A shortcut bypasses the menu's own validation: check the command first.
  validateAction(a);
  if (!a->isEnabled()) return;
  if (QObject* target = targetFor(a->objectName()))
    QMetaObject::invokeMethod(target, a->objectName().toLatin1().constData(), Qt::DirectConnection);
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
