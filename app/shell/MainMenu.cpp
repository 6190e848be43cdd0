#include "app/shell/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QSessionManager>
#include <QSet>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

#include "app/shell/AppDelegate.h"
#include "app/shell/MiscUtils.h"
#include "app/shell/MyDocument.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/menu_validation.h"
#include "platform/document.h"
#include "platform/localized.h"
#include "platform/screen.h"
#include "platform/window_controller.h"

namespace vt::app {
namespace {

struct ItemSpec {
  const char* title;     // empty: a separator; "&" marks the access key ("&&" is an "&")
  const char* selector;
  QKeySequence::StandardKey key = QKeySequence::UnknownKey;
  bool checkable = false;
  QKeyCombination ownKey = {};  // a key of this program's own, where the desktop has none
};

struct MenuDef {
  const char* title;
  std::vector<ItemSpec> items;
};

// The menus and their commands, each item with an access key of its own within its menu.
// Commands of a document are the document's slots; the others are the delegate's.
const std::vector<MenuDef>& menuDefinitions() {
  static const std::vector<MenuDef> menus = {
      {"File",
       {{"&Open...", "openDocument", QKeySequence::Open},
        {"Load &Bracketed Photos...", "radianceMap", QKeySequence::UnknownKey, false, Qt::CTRL | Qt::SHIFT | Qt::Key_O},
        {"Batch &Processing...", "processBatch"},
        {"Batch Sin&gle Photos...", "batchConvert"},
        {"", ""},
        {"&Close", "performClose", QKeySequence::Close},
        {"&Save", "saveDocument", QKeySequence::Save},
        {"Save &As...", "saveDocumentAs", QKeySequence::SaveAs},
        {"Save Se&ttings as Preset...", "saveTMSettings"},
        {"", ""},
        {"Pr&eferences...", "showPreferences", QKeySequence::Preferences},
        {"", ""},
        {"&Quit Vantoral Pro", "terminate", QKeySequence::Quit}}},
      {"Edit", {{"&Undo", "undo", QKeySequence::Undo}, {"&Redo", "redo", QKeySequence::Redo}}},
      {"View",
       {{"Zoom &In", "zoomIn", QKeySequence::ZoomIn},
        {"Zoom &Out", "zoomOut", QKeySequence::ZoomOut},
        {"&Actual Size", "zoom100"},
        {"&Fit to Screen", "zoomNormal"},
        {"", ""},
        {"&Histogram", "viewHistogram"},
        {"&32-bit Histogram", "viewHist32"},
        {"Image &Properties", "getImageInfo"},
        {"&Embedded Settings", "getEmbeddedSettings"}}},
      {"Image",
       {{"&Rotate 90° Clockwise", "rotate90"},
        {"Rotate 90° Counter-Clock&wise", "rotate270"},
        {"&Crop", "crop"},
        {"Re&size...", "resize"},
        {"&Unwrap Mirror Ball...", "remap"},
        {"", ""},
        {"Increase E&xposure", "exposureUp"},
        {"&Decrease Exposure", "exposureDown"},
        {"", ""},
        {"Reduce C&hromatic Aberrations", "reduceCA"},
        {"Reduce &Noise", "reduceNoise"}}},
      {"Process",
       {{"&Tone Map", "procToneMapping"},
        {"&Finishing Touch", "postProcess"},
        {"Preset T&humbnails", "viewPresetThumbnails"},
        {"Preset &Orientation", "togglePresetOrientation"}}},
      {"Window",
       {{"&HDR Viewer", "showHDRViewer", QKeySequence::UnknownKey, true},
        {"&Workflow Shortcuts", "showOverview", QKeySequence::UnknownKey, true}}},
      {"Help",
       {{"Vantoral Pro &Manual", "openManual", QKeySequence::HelpContents},
        {"&Tutorial", "openTutorial"},
        {"Online &Help", "onlineHelp"},
        {"Check for &Update...", "checkForUpdate"}}},
  };
  return menus;
}

// The letter a title marks with "&" (lower case), or a null character.
QChar accessKeyOf(const QString& title) {
  for (qsizetype i = 0; i + 1 < title.size(); ++i) {
    if (title[i] != QLatin1Char('&')) continue;
    if (title[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return title[i + 1].toLower();
  }
  return {};
}

// `title` (plain text, an "&" in it is a character) with an access key: `preferred` when the
// title holds it and no other item of the menu (`taken`) uses it, else the first letter of a
// word, else any letter or digit that is free; none when every one is taken.
QString withAccessKey(const QString& title, QChar preferred, const QSet<QChar>& taken) {
  QString escaped = title;
  escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
  auto markAt = [&](qsizetype at) {
    // `at` indexes the plain title: count the "&" doubled before it.
    const qsizetype shift = title.left(at).count(QLatin1Char('&'));
    QString out = escaped;
    out.insert(at + shift, QLatin1Char('&'));
    return out;
  };
  auto usable = [&](qsizetype i) {
    return title[i].isLetterOrNumber() && !taken.contains(title[i].toLower());
  };
  if (!preferred.isNull()) {
    for (qsizetype i = 0; i < title.size(); ++i)
      if (title[i].toLower() == preferred && usable(i)) return markAt(i);
  }
  for (qsizetype i = 0; i < title.size(); ++i)
    if ((i == 0 || !title[i - 1].isLetterOrNumber()) && usable(i)) return markAt(i);
  for (qsizetype i = 0; i < title.size(); ++i)
    if (usable(i)) return markAt(i);
  return escaped;
}

// The text of a title as drawn, without its access-key mark.
QString withoutAccessKey(const QString& title) {
  QString out;
  for (qsizetype i = 0; i < title.size(); ++i) {
    if (title[i] == QLatin1Char('&') && i + 1 < title.size()) ++i;
    else if (title[i] == QLatin1Char('&')) continue;
    out += title[i];
  }
  return out;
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
  const int wider = width - window->width();
  window->resize(width, window->height() + barHeight);
  // A frame asked for before the window manager's frame was known is set again once it is
  // (vt::platform::setWindowFrame): it takes the row too, or the window would lose the row
  // then and be stored smaller at every close.
  const QVariant wanted = window->property("vtWantedFrame");
  if (wanted.isValid()) {
    QRect frame = wanted.toRect();
    frame.setSize(frame.size() + QSize(wider, barHeight));
    window->setProperty("vtWantedFrame", frame);
  }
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
  QSet<QChar> menuKeys;
  for (const MenuDef& def : menuDefinitions()) {
    std::vector<QAction*> actions;
    QSet<QChar> taken;
    for (const ItemSpec& spec : def.items) {
      if (!*spec.title) {
        actions.push_back(nullptr);
        continue;
      }
      const QString marked = QString::fromUtf8(spec.title);
      const QString text = withAccessKey(vt::platform::localized(withoutAccessKey(marked)), accessKeyOf(marked), taken);
      taken.insert(accessKeyOf(text));
      auto* action = new QAction(text, this);
      action->setObjectName(QString::fromLatin1(spec.selector));
      action->setProperty("vtAccessKey", QVariant::fromValue(accessKeyOf(marked)));
      if (spec.key != QKeySequence::UnknownKey) action->setShortcuts(spec.key);
      else if (spec.ownKey != QKeyCombination()) action->setShortcut(QKeySequence(spec.ownKey));
      action->setCheckable(spec.checkable);
      connect(action, &QAction::triggered, this, [this, action] { perform(action); });
      actions.push_back(action);
    }
    const QString title = withAccessKey(vt::platform::localized(QString::fromUtf8(def.title)), {}, menuKeys);
    menuKeys.insert(accessKeyOf(title));
    menus_.emplace_back(title, std::move(actions));
  }
  // The keys of a Linux desktop, which the platform's standard lists may lack: Redo on
  // Ctrl+Shift+Z and Ctrl+Y, Save As on Ctrl+Shift+S, Quit on Ctrl+Q (a platform that follows
  // the Windows keys has none for Quit).
  action(QStringLiteral("redo"))->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
  action(QStringLiteral("saveDocumentAs"))->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  action(QStringLiteral("terminate"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  delegate_.setHDRViewerItem(action(QStringLiteral("showHDRViewer")));
  delegate_.setOverviewItem(action(QStringLiteral("showOverview")));
}

MainMenu::~MainMenu() {
  if (installed_ && qApp) {
    qApp->removeEventFilter(this);
    vt::platform::keepWindowsOnScreen(false);
  }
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
  giveMenuBarDesktopLook(bar);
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

int MainMenu::menuBarRowHeight(const QWidget* window) {
  if (!window || !window->property("vtHasMainMenu").toBool()) return 0;
  const auto* bar = window->findChild<QMenuBar*>(QStringLiteral("MainMenu"));
  return bar && !bar->isHidden() ? bar->sizeHint().height() : 0;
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
  // Installed first, so that a window shown gets its menu bar before it is fitted on the
  // screen (the filter installed last sees an event first).
  vt::platform::keepWindowsOnScreen();
  qApp->installEventFilter(this);
  installed_ = true;
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // A key is about to be matched against the shortcuts, which only enabled actions have:
    // the actions of that key are validated now, for the window that is active now.
    auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(key->keyCombination());
    for (const auto& [title, actions] : menus_)
      for (QAction* a : actions)
        if (a && a->shortcuts().contains(pressed)) validateAction(a);
  }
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
  // The active window's own controller first, when it answers the command itself.
  if (auto* d = qobject_cast<vt::platform::Document*>(doc))
    for (vt::platform::WindowController* wc : d->windowControllers())
      if (wc->isWindowLoaded() && wc->window() == QApplication::activeWindow() &&
          dynamic_cast<WindowMenuResponder*>(wc) && hasCommand(wc, selector))
        return wc;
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
  const QString shown = withoutAccessKey(a->text());
  item.title = shown;
  QObject* target = targetFor(item.action);
  bool enabled = false;
  if (target == &delegate_) {
    enabled = delegate_.validateMenuItem(item);
  } else if (auto* responder = dynamic_cast<WindowMenuResponder*>(target)) {
    enabled = responder->validateMenuItem(item);
  } else if (auto* doc = qobject_cast<MyDocument*>(target)) {
    enabled = doc->validateMenuItem(item);
  }
  a->setEnabled(enabled);
  // Without a document the undo items name no step.
  if (!target && (item.action == QLatin1String("undo") || item.action == QLatin1String("redo")))
    item.title = vt::platform::localized(item.action == QLatin1String("undo") ? QStringLiteral("Undo") : QStringLiteral("Redo"));
  // A check mark on an item that cannot be chosen reads as a choice that cannot be undone:
  // a disabled item shows none.
  if (a->isCheckable()) a->setChecked(item.checked && enabled);
  if (!item.title.isEmpty() && item.title != shown) {
    // A new title keeps the item's access key when it still holds that letter, else takes
    // one no other item of its menu uses.
    QSet<QChar> taken;
    for (const auto& [title, actions] : menus_) {
      if (std::find(actions.begin(), actions.end(), a) == actions.end()) continue;
      for (QAction* other : actions)
        if (other && other != a) taken.insert(accessKeyOf(other->text()));
    }
    a->setText(withAccessKey(item.title, a->property("vtAccessKey").value<QChar>(), taken));
  }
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
    : delegate_(std::make_unique<AppDelegate>()), menu_(std::make_unique<MainMenu>(*delegate_)) {
  applyReadableLightPalette();
}

ApplicationFrame::~ApplicationFrame() {
  menu_.reset();
  delegate_.reset();
}

void ApplicationFrame::launch(const QStringList& paths) {
  menu_->installInTopLevelWindows();
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, delegate_.get(), [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) delegate_->applicationDidBecomeActive();
  });
  // The session manager's request before a log-out: unsaved images are asked about while the
  // log-out can still be called off.
  QObject::connect(
      qApp, &QGuiApplication::commitDataRequest, delegate_.get(),
      [this](QSessionManager& manager) {
        if (!delegate_->sessionMayEnd([&manager] { return manager.allowsInteraction(); })) manager.cancel();
        manager.release();
      },
      Qt::DirectConnection);
  delegate_->applicationWillFinishLaunching();
  delegate_->applicationDidFinishLaunching();
  if (!paths.isEmpty()) delegate_->openFiles(paths);
}

}  // namespace vt::app
