// The application's menu bar. One set of actions, carrying the commands' selector names as
// object names, is shown in a menu bar of every top-level window (there is no application-
// wide menu bar here). A command goes to the current document (the document of the active
// window) when the document has it, else to the application delegate; before a menu
// opens, the one that would receive each command decides its enabled state, check mark
// and title.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace vt::app {

class AppDelegate;

class MainMenu : public QObject {
  Q_OBJECT
 public:
  explicit MainMenu(AppDelegate& delegate, QObject* parent = nullptr);
  ~MainMenu() override;

  // A new menu bar over the shared actions, owned by `parent`. Its titles have Alt
  // mnemonics (Alt+F opens File) and F10 opens its first menu.
  QMenuBar* makeMenuBar(QWidget* parent);
  // Gives `window` a menu bar in a row of its own: the window grows by that row (and to the
  // bar's width) and its content starts below it. A window without a layout gets its
  // controls moved, at their positions, into one content view below the bar.
  void giveMenuBar(QWidget* window);
  // Where the controls of a window given a menu bar live: its content view when the
  // controls were moved there, else the window itself.
  static QWidget* contentOf(QWidget* window);
  // The height of the row giveMenuBar() gave `window` (0 before it has its menu bar): a
  // frame stored from the window and restored later leaves it out, since the row is added
  // again when the window gets its bar.
  static int menuBarRowHeight(const QWidget* window);
  // From now on every top-level window shown gets a menu bar (dialogs and popups do not),
  // and every window shown is brought onto the screen (vt::platform::keepWindowsOnScreen).
  void installInTopLevelWindows();
  // The action of a selector ("radianceMap", "showHDRViewer", ...), nullptr for none.
  QAction* action(const QString& selector) const;
  // Validates the actions of one menu as it is about to open.
  void validateMenu(QMenu* menu);
  void validateAction(QAction* action);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QObject* targetFor(const QString& selector) const;
  void perform(QAction* action);

  AppDelegate& delegate_;
  std::vector<std::pair<QString, std::vector<QAction*>>> menus_;  // title, actions (nullptr: separator)
  bool installed_ = false;
};

// The running application: its delegate and menus. launch() does what the program does at
// start: the menu bar goes into every top-level window, the delegate's launch steps run,
// and the files named on the command line are handed to it. Services (windows of other
// parts, doubles in tests) are set on delegate() before launch().
class ApplicationFrame {
 public:
  ApplicationFrame();
  ~ApplicationFrame();
  AppDelegate& delegate() { return *delegate_; }
  MainMenu& menu() { return *menu_; }
  void launch(const QStringList& paths);

 private:
  std::unique_ptr<AppDelegate> delegate_;
  std::unique_ptr<MainMenu> menu_;
};

}  // namespace vt::app
