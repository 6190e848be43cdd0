// The application delegate: what happens at launch and at quit, the application's own menu
// commands, files handed to the program, the update check, the state of a pending
// automation request, and the merge launcher, the entry of the road from bracketed photos
// to a merged 32-bit document.
#pragma once

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

#include "app/shell/MergeLauncher.h"
#include "app/shell/MyDocument.h"
#include "app/shell/UpdateCheck.h"
#include "app/shell/automation_context.h"
#include "platform/window_controller.h"

namespace vt::app {

class PrefController;

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  // The windows and decisions other parts of the application provide. Each may be left
  // empty: the command then does nothing.
  struct Services {
    std::function<vt::platform::WindowController*()> makeOverview;   // the workflow-shortcuts window
    std::function<int(const QStringList&)> receiveFilesToOpen;       // opens or merges files; 1 on success
    std::function<void()> openBatch;                                 // batch of bracketed sets
    std::function<void()> openBatchConvert;                          // batch of single images
    MergeControllerFactory* mergeControllers = nullptr;              // not owned
    UpdatePageFetcher* updatePages = nullptr;                        // not owned; null: the network
    std::function<void()> endEventLoops;                             // the end of a quit; null: every Qt event loop ends
  };

  // How long quitting waits for the reply to a waiting automation client.
  static constexpr int kQuitReplyWaitMs = 3000;

  // Notes whether the preferences file exists now, before anything writes it: a launch
  // without one is a first installation.
  explicit AppDelegate(QObject* parent = nullptr);
  ~AppDelegate() override;

  void setServices(Services services) { services_ = std::move(services); }
  Services& services() { return services_; }
  // The menu items whose check marks validation sets.
  void setHDRViewerItem(QAction* item) { hdrViewerItem_ = item; }
  void setOverviewItem(QAction* item) { overviewItem_ = item; }
  QAction* hdrViewerItem() const { return hdrViewerItem_; }
  QAction* overviewItem() const { return overviewItem_; }

  // Launch and quit.
  void applicationWillFinishLaunching();  // showBackgoundWindow
  void showBackgoundWindow();
  void applicationDidFinishLaunching();
  static bool applicationShouldOpenUntitledFile() { return false; }
  bool openFile(const QString& path);      // application:openFile:
  bool openFiles(const QStringList& paths);  // application:openFiles:
  bool applicationShouldTerminate();       // always true, after answering a waiting client
  // Quit: each document with unsaved changes is asked once, in turn, and closes as it is
  // answered; a Cancel stops the quit and leaves that document and the ones after it as they
  // were (false). Otherwise the waiting client is answered, the documents close (their
  // temporary files go with them) and every event loop ends (true). A request made while
  // quitting is already under way answers true.
  bool requestTermination();
  // The desktop session is ending (its manager asks the application to save its work before
  // the log-out): each document with unsaved changes is asked about as Quit asks, when the
  // manager lets the application ask (`mayAsk`, called only when there is something to ask).
  // False when the person cancelled: the manager is then told to keep the session. The
  // application itself ends when the manager ends it.
  bool sessionMayEnd(const std::function<bool()>& mayAsk);
  // Quit without questions (SIGTERM, SIGINT): also from inside a modal window.
  void terminateWithoutQuestions();
  // True once a quit has ended the event loops: a loop started later must not run.
  bool quitRequested() const { return quitRequested_; }
  void applicationDidBecomeActive();       // orders the shortcuts window below the tone-mapping ones
  static bool delegateHandlesKey(const QString& key) { return key == QLatin1String("method"); }

  // Menu validation of the application's commands: enabled state and check mark. The Help
  // items that would open a manual, a tutorial or a web page are enabled only when there is
  // one to open.
  bool validateMenuItem(MenuItemState& item);
  static bool helpItemHasSomethingToOpen(const QString& action);

  // The merge launcher: code <= 0 shows the photo selection; 1 checks the given photos and
  // starts the merge at once; 2 prepares the document and the options and starts nothing.
  // The document made for the merge, while it is still open when this returns; null when the
  // photos were refused or the merge was abandoned.
  MyDocument* processLoadPhotos(const QStringList& paths, int code);

  // Waiting automation requests, each with its own record, oldest first. A request is kept
  // until its client has been answered (its wait state back at 0).
  void addAutomationRequest(AutomationContextRef request);
  std::vector<AutomationContextRef> automationRequests() const;
  // The waiting request that `doc` serves. A document made while a request is carried out
  // (its photo opening, its merge starting) is tied to that request here.
  AutomationContextRef automationRequestOf(MyDocument& doc);
  // Ties a request to the document opened for it: when that document goes, its client is
  // told "Cancel" (posted with the request's record as sender).
  void tieAutomationRequest(const AutomationContextRef& request, MyDocument* doc);
  // The request whose photo is being opened or whose merge is being started right now.
  const AutomationContextRef& requestBeingCarriedOut() const { return requestBeingCarriedOut_; }
  void setRequestBeingCarriedOut(AutomationContextRef request) { requestBeingCarriedOut_ = std::move(request); }
  // The highest wait state of the waiting requests; 0 when none waits.
  int automationWaitAction() const;
  // The record of the newest waiting request; empty when none waits.
  QVariantMap automationDico() const;

  // Fields.
  const QString& method() const { return method_; }
  const QString& noCompName() const { return noCompName_; }
  const QString& composedFileName() const { return composedFileName_; }
  void setComposedFileName(const QString& v) { composedFileName_ = v; }
  void setHDRViewerState(int state);
  PrefController* prefCtrl() const { return prefCtrl_.get(); }
  vt::platform::WindowController* overviewController() const { return overview_; }
  // The program's own version string, the one the update check compares.
  static QString programVersion();
  // The product's name as its windows, menus and saved files show it.
  static QString programName();

 public slots:
  // The application's menu commands (selector names).
  void openDocument();  // File > Open: the open panel, then each chosen file as a document
  void radianceMap();
  void processBatch();
  void batchConvert();
  void showHDRViewer();
  void showOverview();
  void showPreferences();
  void openManual();
  void openTutorial();
  void onlineHelp();
  void checkForUpdate();
  void terminate();  // requestTermination
  void performClose();  // File > Close: the active window's close button

 private:
  bool overviewOpen() const;
  void finishTermination();
  // The workflow-shortcuts window comes back when the last visible window goes away, so
  // that the menus stay reachable.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showOverviewWhenNoWindowIsLeft();
  void mergeAbandoned(MyDocument* doc);

  Services services_;
  QString method_;
  QString noCompName_;
  QString composedFileName_;
  QPointer<QAction> hdrViewerItem_;
  QPointer<QAction> overviewItem_;
  std::unique_ptr<PrefController> prefCtrl_;
  std::vector<AutomationContextRef> automationRequests_;
  AutomationContextRef requestBeingCarriedOut_;
  QPointer<vt::platform::WindowController> overview_;
  bool preferencesExistedAtStart_ = false;
  bool terminating_ = false;
  bool quitRequested_ = false;
  bool watchingWindows_ = false;
  bool overviewCheckPending_ = false;
};

}  // namespace vt::app
