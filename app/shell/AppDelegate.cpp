#include "app/shell/AppDelegate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QScopeGuard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/shell/DocumentOpening.h"
#include "app/shell/PrefController.h"
#include "app/shell/UpdateListController.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/quit_guard.h"
#include "app/shell/refusal_answer.h"
#include "files/tiff_reader.h"
#include "platform/document.h"
#include "platform/localized.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "platform/resources.h"
#include "platform/screen.h"
#include "platform/workspace.h"

namespace vt::app {
namespace {

using vt::platform::DocumentController;
using vt::platform::Preferences;
using vt::platform::Prompts;
using vt::platform::WindowController;

MyDocument* currentMyDocument() {
  return qobject_cast<MyDocument*>(DocumentController::shared().currentDocument());
}

void openResource(const QString& path) {
  if (QFileInfo(path).isFile()) vt::platform::open_with_default_application(path.toStdString());
}

QString manualPath() {
  const QString name = vt::platform::localized(QStringLiteral("ManualVantoralProMac"));
  if (name.isEmpty() || name.contains(QLatin1Char('/'))) return {};
  return QString::fromStdString(vt::platform::resources_directory()) + QLatin1Char('/') + name + QStringLiteral(".pdf");
}

QString tutorialPath() {
  return QString::fromStdString(vt::platform::resources_directory()) + QStringLiteral("/Tutorial/index.html");
}

}  // namespace

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent), preferencesExistedAtStart_(QFileInfo::exists(Preferences::standard().filePath())) {
  registerDocumentTypes();
  VTWindowController::install();
}

AppDelegate::~AppDelegate() {
  if (watchingWindows_ && qApp) qApp->removeEventFilter(this);
  if (overview_) delete overview_.data();
}

QString AppDelegate::programName() { return QStringLiteral("Vantoral Pro"); }

QString AppDelegate::programVersion() {
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? QStringLiteral(VT_PROGRAM_VERSION) : version;
}

// ---------------------------------------------------------------------------------------
// Launch and quit

void AppDelegate::applicationWillFinishLaunching() {
  if (!watchingWindows_ && qApp) {
    qApp->installEventFilter(this);
    watchingWindows_ = true;
  }
  showBackgoundWindow();
}

namespace {

// The button of a window that means Cancel or Close: the one Esc presses.
QAbstractButton* cancelButtonOf(QWidget* window) {
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
    if (!b->isVisible() || !b->isEnabled() || b->window() != window) continue;
    const QString text = b->text().remove(QLatin1Char('&'));
    if (b->objectName() == QLatin1String("btnCancel") || b->objectName() == QLatin1String("btnClose") ||
        text == vt::platform::localized(QStringLiteral("Cancel")) ||
        text == vt::platform::localized(QStringLiteral("Close")))
      return b;
  }
  return nullptr;
}

}  // namespace

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  // The close key in a window without the menu bar (its File > Close takes the key where
  // there is one): the window closes as its close button would close it.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Close)) {
    QWidget* window = static_cast<QWidget*>(watched)->window();
    if (window && window->isVisible()) {
      if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
      else window->close();
      return true;
    }
  }
  // Esc in a window that is not a dialog of Qt's own (those handle it) presses its Cancel or
  // Close button, as Esc does in a dialog.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
    QWidget* window = static_cast<QWidget*>(watched)->window();
    if (window && window->isVisible() && !qobject_cast<QDialog*>(window)) {
      if (QAbstractButton* cancel = cancelButtonOf(window)) {
        cancel->click();
        return true;
      }
    }
  }
  if (event->type() == QEvent::Hide && watched->isWidgetType() && !terminating_ && !overviewCheckPending_) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->isWindow() && (widget->windowType() == Qt::Window || widget->windowType() == Qt::Dialog)) {
      // Checked once the event is over: a window often hides while the next one is made.
      overviewCheckPending_ = true;
      QTimer::singleShot(0, this, [this] {
        overviewCheckPending_ = false;
        showOverviewWhenNoWindowIsLeft();
      });
    }
  }
  return QObject::eventFilter(watched, event);
}

void AppDelegate::showOverviewWhenNoWindowIsLeft() {
  if (terminating_ || overviewOpen()) return;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog)) return;
  }
  showOverview();
}

void AppDelegate::showBackgoundWindow() {
  Preferences& prefs = Preferences::standard();
  const bool advanced = prefs.intForKey(QStringLiteral("InterfaceMode"), 0) == 1;
  const bool toolsOff = prefs.exists(QStringLiteral("ShowMainTools")) &&
                        prefs.stringForKey(QStringLiteral("ShowMainTools"), QString()) != QLatin1String("YES");
  if (advanced && toolsOff) return;
  showOverview();
}

void AppDelegate::applicationDidFinishLaunching() {
  automationRequests_.clear();
  method_ = QStringLiteral("Average");
  Preferences& prefs = Preferences::standard();
  if (prefs.exists(QStringLiteral("LastKeyWindow"))) {
    prefs.remove(QStringLiteral("LastKeyWindow"));
    prefs.synchronize();
  }
  if (!prefs.exists(QStringLiteral("MaxNumberOfCores"))) {
    const unsigned count = std::thread::hardware_concurrency();  // 0 when unknown
    if (count > 0) {
      prefs.setInt(QStringLiteral("MaxNumberOfCores"), static_cast<int>(std::min(count, 1024u)));
      prefs.synchronize();
    }
    std::fprintf(stderr, "Number of CPUs: %d\n", static_cast<int>(std::min(count, 1024u)));
    std::fflush(stderr);
  }
  if (!preferencesExistedAtStart_) {
    prefs.setString(QStringLiteral("ShowUpdateList"), QStringLiteral("NO"));
    prefs.synchronize();
  } else if (prefs.stringForKey(QStringLiteral("ShowUpdateList"), QStringLiteral("YES")) != QLatin1String("NO")) {
    UpdateListController list;
    Prompts::current().runModal(list);
    list.close();
  }
}

bool AppDelegate::openFile(const QString& path) {
  return DocumentController::shared().openDocument(path, [] { return new MyDocument; }, true) != nullptr;
}

void AppDelegate::openDocument() {
  vt::platform::OpenPanelRequest request;
  request.fileTypes = openableExtensions();
  request.allowsMultipleSelection = true;
  const std::optional<QStringList> paths = Prompts::current().openPanel(request);
  if (!paths) return;
  for (const QString& path : *paths) openFile(path);
}

bool AppDelegate::openFiles(const QStringList& paths) {
  if (services_.receiveFilesToOpen) return services_.receiveFilesToOpen(paths) == 1;
  // Until the file utilities decide between opening and merging, each file is opened.
  bool all = !paths.isEmpty();
  for (const QString& path : paths) all = openFile(path) && all;
  return all;
}

bool AppDelegate::applicationShouldTerminate() {
  if (automationWaitAction() > 0) {
    // Posted by the delegate: every waiting request's handler answers its own client.
    answerClientNotSaved(static_cast<const void*>(this));
    // Each reply handler answers its client and clears its wait state; a client that is
    // gone leaves it set, so the wait is bounded.
    QDeadlineTimer deadline(kQuitReplyWaitMs);
    while (automationWaitAction() > 0 && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      if (automationWaitAction() > 0) QThread::msleep(10);
    }
  }
  if (overview_) overview_->performClose();
  return true;
}

bool AppDelegate::requestTermination() {
  if (terminating_) return true;
  if (!quitGuardsAllowQuit()) return false;  // a running batch asked, and the answer was Cancel
  if (!DocumentController::shared().reviewUnsavedDocuments()) return false;
  terminating_ = true;
  applicationShouldTerminate();
  finishTermination();
  return true;
}

bool AppDelegate::sessionMayEnd(const std::function<bool()>& mayAsk) {
  if (terminating_) return true;
  const auto& docs = DocumentController::shared().documents();
  const bool unsaved = std::any_of(docs.begin(), docs.end(), [](const auto* d) { return d->isDocumentEdited(); });
  // Without leave to ask, nothing can be done for an unsaved image: the session ends as the
  // manager decided.
  if (!unsaved || !mayAsk || !mayAsk()) return true;
  return DocumentController::shared().reviewUnsavedDocuments();
}

void AppDelegate::terminateWithoutQuestions() {
  if (quitRequested_) return;
  terminating_ = true;
  applicationShouldTerminate();
  finishTermination();
}

void AppDelegate::finishTermination() {
  // Closing a document removes its temporary files.
  DocumentController::shared().closeAllDocuments();
  quitRequested_ = true;
  if (services_.endEventLoops) {
    services_.endEventLoops();
    return;
  }
  // exit, not quit: quit would first offer every window a close event (asking each
  // document again) and would be called off by the first window that keeps itself open.
  // exit ends every running loop, a modal one included, and a loop started afterwards
  // returns at once.
  QCoreApplication::exit(0);
}

void AppDelegate::terminate() { requestTermination(); }

void AppDelegate::performClose() {
  QWidget* active = QApplication::activeWindow();
  if (!active) return;
  // A modal dialog closes as its Cancel would; any other window as its close button.
  if (auto* dialog = qobject_cast<QDialog*>(active)) dialog->reject();
  else active->close();
}

void AppDelegate::applicationDidBecomeActive() {
  QWidget* overview = overview_ && overview_->isWindowLoaded() ? overview_->window() : nullptr;
  QWidget* settings = nullptr;
  QWidget* preview = nullptr;
  for (vt::platform::Document* doc : DocumentController::shared().documents()) {
    for (WindowController* wc : doc->windowControllers()) {
      if (!wc->isWindowLoaded()) continue;
      if (wc->windowNibName() == QLatin1String("SettingsAdjustments")) settings = wc->window();
      if (wc->windowNibName() == QLatin1String("ToneMappingPreview")) preview = wc->window();
    }
  }
  if (!overview || !settings) return;
  overview->stackUnder(settings);
  if (preview) overview->stackUnder(preview);
}

// ---------------------------------------------------------------------------------------
// Menus

bool AppDelegate::overviewOpen() const { return overview_ && overview_->isWindowVisible(); }

void AppDelegate::setHDRViewerState(int state) {
  if (hdrViewerItem_) hdrViewerItem_->setChecked(state != 0);
}

bool AppDelegate::validateMenuItem(MenuItemState& item) {
  if (item.action == QLatin1String("showHDRViewer")) {
    MyDocument* doc = currentMyDocument();
    if (!doc) {
      item.enabled = false;
      return false;
    }
    item.checked = doc->hasHDRViewer() >= 0;
    setHDRViewerState(item.checked ? 1 : 0);
    item.enabled = doc->bps() == 32;
    return item.enabled;
  }
  if (item.action == QLatin1String("openManual") || item.action == QLatin1String("openTutorial") ||
      item.action == QLatin1String("onlineHelp") || item.action == QLatin1String("checkForUpdate")) {
    item.enabled = helpItemHasSomethingToOpen(item.action);
    return item.enabled;
  }
  if (item.action == QLatin1String("performClose")) {
    item.enabled = QApplication::activeWindow() != nullptr;
    return item.enabled;
  }
  if (item.action == QLatin1String("showOverview")) {
    item.enabled = Preferences::standard().intForKey(QStringLiteral("InterfaceMode"), 0) == 1;
    // Checked only where it can be unchecked: the guided window is the application itself.
    item.checked = item.enabled && overviewOpen();
    if (overviewItem_) overviewItem_->setChecked(item.checked);
    return item.enabled;
  }
  item.enabled = true;
  return true;
}

void AppDelegate::radianceMap() { processLoadPhotos({}, 0); }

void AppDelegate::processBatch() {
  if (services_.openBatch) services_.openBatch();
}

void AppDelegate::batchConvert() {
  if (services_.openBatchConvert) services_.openBatchConvert();
}

void AppDelegate::showHDRViewer() {
  MyDocument* current = currentMyDocument();
  if (!current) return;
  const int viewer = current->hasHDRViewer();
  if (viewer >= 0) {
    if (hdrViewerItem_ && hdrViewerItem_->isChecked()) current->removeHDRViewer(viewer);
    else setHDRViewerState(1);
    return;
  }
  const auto documents = DocumentController::shared().documents();
  for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
    if (auto* doc = qobject_cast<MyDocument*>(*it)) {
      for (int index = doc->hasHDRViewer(); index >= 0; index = doc->hasHDRViewer()) {
        const std::size_t before = doc->windowControllers().size();
        doc->removeHDRViewer(index);
        if (doc->windowControllers().size() == before) break;  // its window kept it
      }
    }
  }
  if (auto* window = dynamic_cast<DocumentImageWindow*>(current->vtController())) window->createHDRViewer();
}

void AppDelegate::showOverview() {
  if (overviewOpen()) {
    overview_->close();  // the toggle neither saves the frame nor quits
    return;
  }
  if (!services_.makeOverview) return;
  if (overview_) delete overview_.data();
  overview_ = services_.makeOverview();
  if (!overview_) return;
  QWidget* window = overview_->window();
  // The frame's left edge 5 points right of the available area's, at the frame's own top.
  QRect frame = vt::platform::frameOf(window);
  frame.moveLeft(vt::platform::availableArea().x() + 5);
  vt::platform::setWindowFrame(window, frame);
  overview_->showWindow();
}

void AppDelegate::showPreferences() {
  if (!prefCtrl_) prefCtrl_ = std::make_unique<PrefController>();
  else prefCtrl_->setValuesFromSavedPref();
  prefCtrl_->showWindow();
}

void AppDelegate::openManual() {
  const QString path = manualPath();
  if (!path.isEmpty()) openResource(path);
}

void AppDelegate::openTutorial() { openResource(tutorialPath()); }

bool AppDelegate::helpItemHasSomethingToOpen(const QString& action) {
  if (action == QLatin1String("openManual")) {
    const QString path = manualPath();
    return !path.isEmpty() && QFileInfo(path).isFile();
  }
  if (action == QLatin1String("openTutorial")) return QFileInfo(tutorialPath()).isFile();
  if (action == QLatin1String("onlineHelp")) return !supportPageAddress().isEmpty();
  // The update check reads the maker's version page: without its address it could only end
  // silently.
  if (action == QLatin1String("checkForUpdate")) return !versionPageAddress().isEmpty();
  return true;
}

void AppDelegate::onlineHelp() {
  const QUrl address = supportPageAddress();
  if (!address.isEmpty()) vt::platform::open_with_default_application(address.toString().toStdString());
}

void AppDelegate::checkForUpdate() {
  NetworkPageFetcher network;
  vt::app::checkForUpdate(services_.updatePages ? *services_.updatePages : network, programVersion());
}

// ---------------------------------------------------------------------------------------
// The merge launcher

void AppDelegate::addAutomationRequest(AutomationContextRef request) {
  automationRequests_.erase(std::remove_if(automationRequests_.begin(), automationRequests_.end(),
                                           [](const AutomationContextRef& r) { return !r->waiting(); }),
                            automationRequests_.end());
  if (request) automationRequests_.push_back(std::move(request));
}

std::vector<AutomationContextRef> AppDelegate::automationRequests() const {
  std::vector<AutomationContextRef> waiting;
  for (const AutomationContextRef& r : automationRequests_)
    if (r->waiting()) waiting.push_back(r);
  return waiting;
}

AutomationContextRef AppDelegate::automationRequestOf(MyDocument& doc) {
  for (const AutomationContextRef& r : automationRequests_)
    if (r->waiting() && r->document == &doc) return r;
  const AutomationContextRef& current = requestBeingCarriedOut_;
  if (current && current->waiting() && !current->document) {
    tieAutomationRequest(current, &doc);
    return current;
  }
  return nullptr;
}

void AppDelegate::tieAutomationRequest(const AutomationContextRef& request, MyDocument* doc) {
  if (!request || !doc || request->document == doc) return;
  request->document = doc;
  const std::weak_ptr<AutomationContext> weak = request;
  connect(doc, &QObject::destroyed, this, [this, weak] {
    answerClientNotSaved(weak.lock());
  });
}

int AppDelegate::automationWaitAction() const {
  int highest = 0;
  for (const AutomationContextRef& r : automationRequests_) highest = std::max(highest, r->waitAction);
  return highest;
}

QVariantMap AppDelegate::automationDico() const {
  for (auto it = automationRequests_.rbegin(); it != automationRequests_.rend(); ++it)
    if ((*it)->waiting()) return (*it)->dico();
  return {};
}

void AppDelegate::mergeAbandoned(MyDocument* doc) {
  // Nothing in the image-less placeholder can be shown, used or saved: it goes without a
  // prompt.
  if (doc) doc->close();
  composedFileName_.clear();
}

MyDocument* AppDelegate::processLoadPhotos(const QStringList& paths, int code) {
  if (!services_.mergeControllers) return nullptr;
  std::unique_ptr<PhotoSelection> selection = services_.mergeControllers->makePhotoSelection();
  if (!selection) return nullptr;
  Preferences& prefs = Preferences::standard();

  bool goOn = false;
  if (code <= 0) {
    if (!paths.isEmpty()) selection->setDraggedFilesToApp(paths);
    WindowController& dialog = selection->windowController();
    const int result = Prompts::current().runModal(dialog);
    if (dialog.isWindowLoaded()) {
      // The main screen in Qt's coordinates: its place from Qt, its size as the platform
      // reports it.
      const QScreen* screen = QGuiApplication::primaryScreen();
      const QRectF mainScreen(screen ? QPointF(screen->geometry().topLeft()) : QPointF(),
                              vt::platform::mainScreenFrame().size());
      // Its frame, title bar included: the corner the dialog is placed by when it opens.
      const QRectF frame = vt::platform::toBottomLeft(QRectF(vt::platform::frameOf(dialog.window())), mainScreen);
      prefs.setArray(QStringLiteral("TopLeftLoadPhotosWindow"), {frame.x(), frame.y() + frame.height()});
      prefs.synchronize();
    }
    dialog.close();
    goOn = result == 1;
  } else {
    if (!paths.isEmpty()) selection->ajouteFichiers(paths);
    // The checks alert only to refuse the photos: a waiting client hears of it as the alert
    // opens.
    RefusalAnswersClient refusals(requestBeingCarriedOut_);
    goOn = selection->checkSourceAndGetInfo() == 0;
  }
  if (!goOn) {
    composedFileName_.clear();
    return nullptr;
  }

  SourcePathsAndMeta sources = selection->sourcePathsAndMeta();
  const int needEv = selection->needEvInput();
  composedFileName_ = selection->composedFileName();
  const ImageDims dims = selection->imageInfosData();
  noCompName_ = sources.isEmpty() ? QString() : sources.first().toString();

  auto* doc = new MyDocument;
  // Events run by the modal windows below may close it.
  const QPointer<MyDocument> made(doc);
  doc->setFileType(DocumentTypeName::kRadianceRGBE);
  DocumentController::shared().addDocument(doc);
  doc->makeWindowControllers();
  doc->setIsResult(DocumentOrigin::kMergeResult);
  doc->setBps(32);
  doc->setIsHdrType(1);
  doc->setDocType(DocumentTypeName::kRadianceRGBE);
  const QByteArray profile = selection->profileData();
  doc->setProfileData(makeDataBlock(profile));
  doc->setIccLength(selection->iccLength());
  doc->setDPI(selection->dpi());
  doc->setOrientation(selection->orientation());
  doc->setExifInfo(makeDataBlock(selection->exifInfo()));
  doc->setGpsData(makeDataBlock(selection->gpsData()));
  doc->setIptcLength(selection->iptcLen());
  doc->setIptcData(makeDataBlock(selection->iptcData()));
  doc->setXmpOrigLength(selection->xmpLen());
  doc->setXmpOrigData(makeDataBlock(selection->xmpData()));
  doc->setFileName(QDir(QFileInfo(noCompName_).path()).filePath(composedFileName_));

  if (photoCount(sources) >= 2 && needEv > 0) {
    ExposureValuesInput* input = services_.mergeControllers->makeExposureValuesInput();
    if (!input) {
      mergeAbandoned(doc);
      return nullptr;
    }
    WindowController& dialog = input->windowController();
    doc->addWindowController(&dialog);
    input->setNeedEvReason(needEv);
    // A photo that cannot be read has been refused with its alert: no exposure question is
    // asked about a set that cannot be merged, and the merge ends as a cancel.
    int result = 0;
    bool read = false;
    {
      RefusalAnswersClient refusals(requestBeingCarriedOut_);
      read = input->separateSrc(sources);
    }
    if (read) {
      dialog.window()->setWindowFilePath(QString());
      result = Prompts::current().runModal(dialog);
    }
    dialog.close();
    // The dialog has done its work: it leaves the document's windows (which would show it
    // again over the merged image) and is released once its answer has been read.
    doc->removeWindowController(&dialog);
    const auto release = qScopeGuard([&dialog] { dialog.deleteLater(); });
    // A window closed by the user ends its run without a code: that is a cancel too.
    if (result == 0 || result == Prompts::kModalAbort) {
      mergeAbandoned(doc);
      return nullptr;
    }
    if (result == 1) {
      selection->setFilePathsAndMeta(input->reconstructedSrc(1));
      sources = selection->sourcePathsAndMeta();
      // A merge needs at least two photos; an emptied set ends as a cancel.
      if (photoCount(sources) < 2) {
        mergeAbandoned(doc);
        return nullptr;
      }
    }
  }

  MergeOptions* options = services_.mergeControllers->makeMergeOptions();
  if (!options) {
    mergeAbandoned(doc);
    return nullptr;
  }
  options->setImageDims(dims);
  options->setIsRaw(selection->isRaw());
  float gamma = 2.2f;
  if (!profile.isEmpty()) {
    // Never past the bytes held, whatever length the selection reported.
    const int length = std::min<qsizetype>(selection->iccLength(), profile.size());
    vt::trc_from_profile(reinterpret_cast<const std::uint8_t*>(profile.constData()), length, &gamma);
  }
  options->setTrc(gamma);
  WindowController& optionsWindow = options->windowController();
  doc->addWindowController(&optionsWindow);
  options->separateSrc(sources);

  if (code <= 0) {
    optionsWindow.showWindow();
    prefs.setString(QStringLiteral("LastKeyWindow"), optionsWindow.windowNibName());
    prefs.synchronize();
  } else if (code == 1) {
    options->computeRadiance();
  }
  if (optionsWindow.isWindowLoaded()) optionsWindow.window()->setWindowFilePath(QString());
  composedFileName_.clear();
  return made;
}

}  // namespace vt::app
