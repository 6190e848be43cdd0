// The application delegate: launch, quit, menu validation, and the merge launcher with
// doubles of the photo-selection, exposure-values and merge-options controllers; and the
// program's start through its menus, offscreen, with the scripted prompts answering.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSet>
#include <QPushButton>
#include <QTest>

#include "app/shell/AppDelegate.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MyDocument.h"
#include "app/shell/PrefController.h"
#include "app/shell/shell_test_fixture.h"
#include "platform/notification_center.h"
#include "platform/screen.h"
#include "testing/capture.h"
#include "testing/test_window_controller.h"

namespace vt::app {
namespace {

using vt::platform::DocumentController;
using vt::platform::NotificationCenter;
using vt::platform::Prompts;
using vt::platform::WindowController;
using vt::testing::TestWindowController;

// Builds a list that alternates path and metadata, so photo i sits at entries 2i and 2i+1.
// photos(2) gives IMG_0.tif, 240 bytes of value 0, IMG_1.tif, 240 bytes of value 1. The differing
// fill and the folder let a comparison tell which photos arrived and in what order.
SourcePathsAndMeta photos(int n, const QString& folder = "/photos/set") {
  SourcePathsAndMeta s;
  for (int i = 0; i < n; ++i) {
    s.append(QStringLiteral("%1/IMG_%2.tif").arg(folder).arg(i));
    s.append(QByteArray(240, static_cast<char>(i)));
  }
  return s;
}

// Stands in for the photo-selection window: it hands the launcher whatever a test has put in its
// fields and keeps what the launcher passes in. The fixed values are distinctive, so the merge
// tests can find them again in the new document.
class SelectionDouble : public TestWindowController, public PhotoSelection {
 public:
  SelectionDouble() : TestWindowController("LoadPhotos") {}
  WindowController& windowController() override { return *this; }
  void setDraggedFilesToApp(const QStringList& p) override { dragged = p; }
  void ajouteFichiers(const QStringList& p) override { added = p; }
  // A result of 0 lets the launcher go on; the tests use 1 for a selection that fails its checks,
  // after which no document may appear.
  int checkSourceAndGetInfo() override { ++checks; return checkResult; }
  SourcePathsAndMeta sourcePathsAndMeta() const override { return sources; }
  void setFilePathsAndMeta(const SourcePathsAndMeta& s) override { sources = s; ++rebuilt; }
  int needEvInput() const override { return needEv; }
  int isRaw() const override { return raw; }
  int dpi() const override { return 300; }
  int orientation() const override { return 6; }
  // Taken from the profile itself, so length and data cannot disagree. The default empty profile
  // gives 0, the case in which the gamma falls back to 2.2.
  int iccLength() const override { return static_cast<int>(profile.size()); }
  QByteArray profileData() const override { return profile; }
  QByteArray exifInfo() const override { return QByteArray(240, 'e'); }
  QByteArray gpsData() const override { return QByteArray(96, 'g'); }
  int iptcLen() const override { return 12; }
  QByteArray iptcData() const override { return QByteArray(12, 'i'); }
  int xmpLen() const override { return 5; }
  QByteArray xmpData() const override { return "<xmp>"; }
  // A bare name without a folder; the interactive merge test expects the document at
  // /photos/set/IMG_0-IMG_2.hdr, so the folder has to come from elsewhere.
  QString composedFileName() const override { return "IMG_0-IMG_2.hdr"; }
  ImageDims imageInfosData() const override { return {640, 480, 3, 16}; }

  QStringList dragged, added;
  int checks = 0, checkResult = 0, rebuilt = 0, needEv = 0, raw = 0;
  SourcePathsAndMeta sources = photos(3);
  QByteArray profile;
};

// Stands in for the exposure-values dialog. It keeps the photos and the reason it was given, and
// answers with the list in rebuilt, which can differ from the one that came in.
class InputDouble : public TestWindowController, public ExposureValuesInput {
 public:
  InputDouble() : TestWindowController("InputController") {}
  WindowController& windowController() override { return *this; }
  void setNeedEvReason(int r) override { reason = r; }
  bool separateSrc(const SourcePathsAndMeta& s) override {
    given = s;
    return true;
  }
  // The argument is ignored: the answer is the scripted list, even when that list is empty or
  // holds a single photo.
  SourcePathsAndMeta reconstructedSrc(int) override { return rebuilt; }
  int reason = 0;
  SourcePathsAndMeta given, rebuilt;
};

// Stands in for the merge-options window and records each setting. computeRadiance only counts its
// calls, so a test can tell options merely prepared from a merge that was started.
class OptionsDouble : public TestWindowController, public MergeOptions {
 public:
  OptionsDouble() : TestWindowController("Preprocessing") {}
  WindowController& windowController() override { return *this; }
  void setImageDims(const ImageDims& d) override { dims = d; }
  void setIsRaw(int r) override { raw = r; }
  void setTrc(float g) override { gamma = g; }
  void separateSrc(const SourcePathsAndMeta& s) override { given = s; }
  void computeRadiance() override { ++runs; }
  ImageDims dims{};
  int raw = -1, runs = 0;
  float gamma = 0;
  SourcePathsAndMeta given;
};

// The factory given to the launcher through services().mergeControllers. The selection is handed
// over as a unique_ptr while the other two go out as plain pointers, so this object keeps
// observers of them and deletes none of the three.
class ControllersDouble : public MergeControllerFactory {
 public:
  std::unique_ptr<PhotoSelection> makePhotoSelection() override {
    auto s = std::make_unique<SelectionDouble>();
    // Runs before the launcher receives the selection, so sources, check result and profile are
    // already set at its first call.
    if (configure) configure(*s);
    selection = s.get();
    return s;
  }
  ExposureValuesInput* makeExposureValuesInput() override {
    input = new InputDouble;
    // Copied when the dialog is made, so a test must fill the factory's rebuilt list before it
    // launches.
    input->rebuilt = rebuilt;
    return input;
  }
  MergeOptions* makeMergeOptions() override { return options = new OptionsDouble; }

  std::function<void(SelectionDouble&)> configure;
  SourcePathsAndMeta rebuilt;
  SelectionDouble* selection = nullptr;  // valid only during the launcher's run
  // A QPointer becomes null when its object is deleted, which is how the tests see that the dialog
  // was really released and not just hidden.
  QPointer<InputDouble> input;
  QPointer<OptionsDouble> options;
};

// Returns a list of its own, so a caller can delete documents while walking it, whatever that does
// to the shared controller's list. Documents of other classes are skipped.
std::vector<MyDocument*> openDocuments() {
  std::vector<MyDocument*> docs;
  for (auto* d : DocumentController::shared().documents())
    if (auto* m = qobject_cast<MyDocument*>(d)) docs.push_back(m);
  return docs;
}

// Runs each test on the shell fixture and removes the documents it leaves behind, because the
// document controller is shared by the whole process and would carry them into the next test.
class AppDelegateTest : public vt::app::test::ShellTest {
 protected:
  void TearDown() override {
    for (MyDocument* doc : openDocuments()) delete doc;
    // deleteLater only queues the deletion, and no event loop runs here to carry it out. Sending
    // these events by hand frees the objects before the base fixture is torn down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    ShellTest::TearDown();
  }
  // Runs the launcher and lets closed documents go.
  void launch(AppDelegate& delegate, const QStringList& paths, int code) {
    // The code picks the way in: 0 asks through the selection window, 1 merges directly, and 2
    // prepares the options without starting the merge.
    delegate.processLoadPhotos(paths, code);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The cast is unchecked, so this may be used only on windows that are TestWindowController
  // objects, as the doubles above are.
  static void clickOK(WindowController& wc) { press(static_cast<TestWindowController&>(wc).okButton()); }
  static void clickCancel(WindowController& wc) { press(static_cast<TestWindowController&>(wc).cancelButton()); }
};

// ---------------------------------------------------------------------------------------
// Launch and quit

TEST_F(AppDelegateTest, LaunchTidiesThePreferencesAndStoresTheProcessorCountOnce) {
  // A key left over from an earlier session, which the launch is expected to remove.
  store("LastKeyWindow", "Preprocessing");
  // Keeps the list of new features from opening, so the launch needs no scripted answer.
  store("ShowUpdateList", "NO");
  {
    AppDelegate delegate;
    // Descriptor 2 is standard error; the capture has to begin before the launch writes its line
    // there.
    vt::testing::CaptureFd err(2);
    delegate.applicationDidFinishLaunching();
    // The default of -1 cannot pass for a stored count, since the next check asks for at least 1.
    const int cpus = prefs().intForKey("MaxNumberOfCores", -1);
    EXPECT_GE(cpus, 1);
    EXPECT_EQ(err.finish(), "Number of CPUs: " + std::to_string(cpus) + "\n");
    EXPECT_FALSE(onDisk()->exists("LastKeyWindow"));
    // Read back from the file as well, so a value held only in memory would fail.
    EXPECT_EQ(onDisk()->intForKey("MaxNumberOfCores", -1), cpus);
    EXPECT_EQ(delegate.method(), "Average");
    EXPECT_EQ(delegate.automationWaitAction(), 0);
  }
  // With a count already stored, the second launch must neither replace the 77 nor print the line
  // again.
  store("MaxNumberOfCores", 77);
  AppDelegate second;
  vt::testing::CaptureFd err(2);
  second.applicationDidFinishLaunching();
  EXPECT_EQ(err.finish(), "");
  EXPECT_EQ(prefs().intForKey("MaxNumberOfCores", -1), 77);
  EXPECT_TRUE(prompts_->records().empty());
}

// Goes through three launches in order: no preferences file, a file without the key, and a file
// with the key set to NO. Only the second may show the list.
TEST_F(AppDelegateTest, TheListOfWhatIsNewShowsUnlessDeclinedOrFirstInstalled) {
  {
    AppDelegate first;  // no preferences file yet: a first installation
    first.applicationDidFinishLaunching();
    EXPECT_TRUE(prompts_->records().empty());
    // The first launch writes NO by itself, which is why the key has to be removed before the next
    // case.
    EXPECT_EQ(onDisk()->stringForKey("ShowUpdateList", ""), "NO");
  }
  prefs().remove("ShowUpdateList");
  // Writes the preferences out, so the next delegate finds an existing installation whose user has
  // not declined.
  prefs().synchronize();
  {
    AppDelegate later;
    // The answer is queued before the launch, because the modal run happens inside
    // applicationDidFinishLaunching and this handler is what ends it.
    prompts_->expectModal([](WindowController& wc) {
      EXPECT_EQ(wc.windowNibName(), "UpdateList");
      press(wc.window()->findChild<QPushButton*>("btnOK"));
    });
    later.applicationDidFinishLaunching();
    EXPECT_EQ(prompts_->records().size(), 1u);
  }
  store("ShowUpdateList", "NO");
  AppDelegate declined;
  declined.applicationDidFinishLaunching();
  // The records add up over the whole test, so a count still at 1 means this launch showed
  // nothing.
  EXPECT_EQ(prompts_->records().size(), 1u);
}

// Only InterfaceMode 1 together with a stored ShowMainTools other than YES keeps the window shut.
// Thus 1 with "maybe" hides it, 1 with no stored value shows it, and 0 with NO shows it as well.
TEST_F(AppDelegateTest, TheShortcutsWindowOpensUnlessAdvancedModeTurnedItOff) {
  // An empty optional means the key is absent from the preferences, which is a different case from
  // any stored value.
  struct Case { std::optional<int> mode; std::optional<QString> tools; bool shown; };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true}, {1, QString("NO"), false}, {1, std::nullopt, true},
      {1, QString("YES"), true},          {0, QString("NO"), true},  {1, QString("maybe"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.value_or(-1));
    // Stored values outlast a round of the loop, so both keys are cleared before the case sets its
    // own.
    prefs().remove("InterfaceMode");
    prefs().remove("ShowMainTools");
    if (c.mode) store("InterfaceMode", *c.mode);
    if (c.tools) store("ShowMainTools", *c.tools);
    AppDelegate delegate;
    int made = 0;
    // Replaced before launching, since applicationWillFinishLaunching is where the window gets
    // made. The counter also catches a window that is made but never shown.
    delegate.services().makeOverview = [&] { ++made; return new TestWindowController("Overview"); };
    delegate.applicationWillFinishLaunching();
    EXPECT_EQ(made, c.shown ? 1 : 0);
    if (c.shown) {
      EXPECT_TRUE(delegate.overviewController()->isWindowVisible());
    }
  }
}

// Quitting is tried with no waiting client, with two that reply, and with one that never does. It
// must return true each time; only the notifications posted and the requests left over differ.
TEST_F(AppDelegateTest, QuitAnswersAWaitingClientAndNeverWaitsLong) {
  AppDelegate delegate;
  int posts = 0;
  bool reply = true;
  // Only the address of this variable matters: it identifies the observer when it is removed at
  // the end.
  int observer = 0;
  std::vector<AutomationContextRef> requests;
  // One post answers every waiting request (each reply handler answers its own).
  NotificationCenter::defaultCenter().addObserver(&observer, "userAction", &delegate, [&](const auto& n) {
    ++posts;
    EXPECT_EQ(n.userInfo.value("actionTaken").toString(), "Cancel");
    // With reply false the notification still arrives but no request is cleared, as if the client
    // had gone.
    if (reply)
      for (const AutomationContextRef& r : requests) r->waitAction = 0;
  });
  EXPECT_TRUE(delegate.applicationShouldTerminate());
  EXPECT_EQ(posts, 0);  // nobody waits: nothing posted

  // Two requests with different waits; the delegate then reports 2, which here is both the larger
  // and the latest value.
  for (int wait : {1, 2}) {
    requests.push_back(std::make_shared<AutomationContext>());
    requests.back()->waitAction = wait;
    delegate.addAutomationRequest(requests.back());
  }
  EXPECT_EQ(delegate.automationWaitAction(), 2);
  EXPECT_TRUE(delegate.applicationShouldTerminate());
  // One post serves both requests, and once their waits are 0 the delegate's list is empty.
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(delegate.automationWaitAction(), 0);
  EXPECT_TRUE(delegate.automationRequests().empty());

  reply = false;  // the client is gone: the reply never comes
  requests.push_back(std::make_shared<AutomationContext>());
  requests.back()->waitAction = 2;
  delegate.addAutomationRequest(requests.back());
  EXPECT_TRUE(delegate.applicationShouldTerminate());
  EXPECT_EQ(posts, 2);
  // The unanswered request keeps its wait of 2, yet quitting was still allowed.
  EXPECT_EQ(delegate.automationWaitAction(), 2);
  // The handler refers to local variables of this test, so it must not stay registered after they
  // are gone.
  NotificationCenter::defaultCenter().removeObserver(&observer);
}

// ---------------------------------------------------------------------------------------
// Menu validation

TEST_F(AppDelegateTest, MenuValidationOfTheViewerAndShortcutsItems) {
  AppDelegate delegate;
  MainMenu menu(delegate);
  MenuItemState viewer;
  viewer.action = "showHDRViewer";
  EXPECT_FALSE(delegate.validateMenuItem(viewer));  // no current document

  // The item is enabled only for the 32-bit document, but it is checked for both, because the
  // check mark follows the open window and not the depth.
  for (const int bps : {32, 16}) {
    SCOPED_TRACE(bps);
    auto* doc = new MyDocument;
    DocumentController::shared().addDocument(doc);
    doc->setBps(bps);
    doc->makeWindowControllers();
    // A plain test window will do, because its name is enough for it to count as the viewer.
    doc->addWindowController(new TestWindowController("HDRViewer"));
    QWidget* window = doc->vtController()->window();
    doc->vtController()->showWindow();
    // Validation looks at the current document, so its window must be active before the item is
    // judged.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    MenuItemState item;
    item.action = "showHDRViewer";
    EXPECT_EQ(delegate.validateMenuItem(item), bps == 32);
    EXPECT_TRUE(item.checked);
    EXPECT_TRUE(menu.action("showHDRViewer")->isChecked());
    // Removed within the round, so that the next depth is tested with its own document alone.
    delete doc;
  }

  for (const int mode : {0, 1}) {
    store("InterfaceMode", mode);
    MenuItemState item;
    item.action = "showOverview";
    EXPECT_EQ(delegate.validateMenuItem(item), mode == 1);
    // No shortcuts window has been opened yet, so the item is unchecked in both modes.
    EXPECT_FALSE(item.checked);
  }
  // The guided window is the application itself: its item, disabled, shows no check mark
  // while the window is open.
  store("InterfaceMode", 0);
  delegate.services().makeOverview = [] { return new TestWindowController("Overview"); };
  delegate.applicationWillFinishLaunching();
  ASSERT_TRUE(delegate.overviewController() && delegate.overviewController()->isWindowVisible());
  QAction* shortcuts = menu.action("showOverview");
  menu.validateAction(shortcuts);
  EXPECT_FALSE(shortcuts->isEnabled());
  EXPECT_FALSE(shortcuts->isChecked());
  // The window stays open as it was; changing the mode alone now enables the item and brings its
  // check mark.
  store("InterfaceMode", 1);
  menu.validateAction(shortcuts);
  EXPECT_TRUE(shortcuts->isEnabled());
  EXPECT_TRUE(shortcuts->isChecked());
}

// Every item of a menu has an access key of its own, and every menu title one; the open key
// of the desktop opens a file, and loading a bracket has a key that nothing else uses.
TEST_F(AppDelegateTest, MenusHaveUniqueAccessKeysAndTheDesktopsOpenKey) {
  AppDelegate delegate;
  MainMenu menu(delegate);
  QWidget window;
  QMenuBar* bar = menu.makeMenuBar(&window);
  // Titles and shortcuts are collected over the whole bar, while the access keys of items start
  // afresh in each menu: two menus may share a letter, but not a shortcut.
  QSet<QChar> titles;
  QSet<QKeySequence> keys;
  for (QAction* m : bar->actions()) {
    const qsizetype mark = m->text().indexOf('&');
    ASSERT_GE(mark, 0) << m->text().toStdString();
    // The access key is the character after the ampersand, so "Load &Bracketed Photos..." gives b.
    // Lower case makes B and b clash, as they do on the keyboard.
    const QChar key = m->text()[mark + 1].toLower();
    EXPECT_FALSE(titles.contains(key)) << m->text().toStdString();
    titles.insert(key);
    QSet<QChar> items;
    for (QAction* a : m->menu()->actions()) {
      if (a->isSeparator()) continue;
      const qsizetype at = a->text().indexOf('&');
      ASSERT_GE(at, 0) << a->text().toStdString();
      const QChar k = a->text()[at + 1].toLower();
      // Also catches a doubled ampersand, which Qt shows as a literal sign and does not treat as
      // an access key.
      EXPECT_TRUE(k.isLetterOrNumber()) << a->text().toStdString();
      EXPECT_FALSE(items.contains(k)) << a->text().toStdString();
      items.insert(k);
      // An item can have several shortcuts, as Redo does, and each of them must be free of
      // clashes.
      for (const QKeySequence& s : a->shortcuts()) {
        EXPECT_FALSE(keys.contains(s)) << s.toString().toStdString();
        keys.insert(s);
      }
    }
  }
  EXPECT_EQ(menu.action("openDocument")->shortcut(), QKeySequence(QKeySequence::Open));
  EXPECT_EQ(menu.action("openDocument")->text(), "&Open...");
  EXPECT_EQ(menu.action("radianceMap")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  EXPECT_EQ(menu.action("radianceMap")->text(), "Load &Bracketed Photos...");
  // A title set by validation keeps the item's key where it can, and the title compared by
  // the validators is the plain one.
  QAction* tm = menu.action("procToneMapping");
  EXPECT_EQ(tm->text(), "&Tone Map");
  auto* doc = new MyDocument;
  DocumentController::shared().addDocument(doc);
  // A 32-bit document with three images, made current below, gives validation a title to set. Only
  // the start of that title is compared, so an ending may follow.
  doc->setBps(32);
  doc->setImagesCount(3);
  doc->makeWindowControllers();
  QWidget* image = doc->vtController()->window();
  doc->vtController()->showWindow();
  QApplication::setActiveWindow(image);
  ASSERT_TRUE(QTest::qWaitForWindowActive(image));
  menu.validateAction(tm);
  EXPECT_TRUE(tm->text().startsWith("&Tone Map")) << tm->text().toStdString();
}

// Edit > Redo beside Undo, on the keys of a Linux desktop; Save As on Ctrl+Shift+S. The
// document edits cannot be redone: Redo stays disabled, titled plainly.
TEST_F(AppDelegateTest, RedoAndSaveAsHaveTheDesktopsKeys) {
  AppDelegate delegate;
  MainMenu menu(delegate);
  QAction* redo = menu.action("redo");
  ASSERT_NE(redo, nullptr);
  // Redo has two shortcuts, so the test looks for each in the list; shortcut() would return only
  // the first.
  EXPECT_TRUE(redo->shortcuts().contains(QKeySequence("Ctrl+Shift+Z")));
  EXPECT_TRUE(redo->shortcuts().contains(QKeySequence("Ctrl+Y")));
  EXPECT_EQ(menu.action("saveDocumentAs")->shortcut(), QKeySequence("Ctrl+Shift+S"));
  EXPECT_EQ(menu.action("undo")->shortcut(), QKeySequence(QKeySequence::Undo));
  // A title left from some earlier action, which validation must replace with the plain one.
  redo->setText("Redo Rotate");
  menu.validateAction(redo);
  EXPECT_FALSE(redo->isEnabled());
  EXPECT_EQ(redo->text(), "&Redo");  // its access key kept
  // Both sit in the Edit menu, Redo right after Undo.
  QMenuBar* bar = menu.makeMenuBar(nullptr);
  // Menus are found by position: File is at 0 and Edit at 1, so a menu inserted before them would
  // break this lookup.
  QMenu* edit = bar->actions().at(1)->menu();
  ASSERT_GE(edit->actions().size(), 2);
  EXPECT_EQ(edit->actions().at(0), menu.action("undo"));
  EXPECT_EQ(edit->actions().at(1), redo);
  // The bar was made without a parent, so nothing else would delete it.
  delete bar;
}

// The Help items that would open a manual, a tutorial or a web page are disabled while there
// is nothing to open; a tutorial put in the resources enables its item.
TEST_F(AppDelegateTest, HelpItemsWithNothingToOpenAreDisabled) {
  // The variable belongs to the whole process, so its value is kept here and put back at the end
  // for later tests.
  const QByteArray saved = qgetenv("VT_RESOURCES_DIR");
  const std::string resources = dir_.file("resources");
  // The Tutorial folder exists from the start but is empty, so the first checks also show that a
  // folder alone does not enable the item.
  std::filesystem::create_directories(resources + "/Tutorial");
  qputenv("VT_RESOURCES_DIR", QByteArray::fromStdString(resources));
  AppDelegate delegate;
  MainMenu menu(delegate);
  for (const char* action : {"openManual", "openTutorial", "onlineHelp"}) {
    SCOPED_TRACE(action);
    MenuItemState item;
    item.action = action;
    EXPECT_FALSE(delegate.validateMenuItem(item));
    EXPECT_FALSE(item.enabled);
    // Checked a second time through the menu, so that the refusal is seen to reach the visible
    // action too.
    menu.validateAction(menu.action(QLatin1String(action)));
    EXPECT_FALSE(menu.action(QLatin1String(action))->isEnabled());
  }
  // The update check has no version page to read in this build.
  MenuItemState update;
  update.action = "checkForUpdate";
  EXPECT_FALSE(delegate.validateMenuItem(update));
  menu.validateAction(menu.action(QStringLiteral("checkForUpdate")));
  EXPECT_FALSE(menu.action(QStringLiteral("checkForUpdate"))->isEnabled());

  // The file appears after the delegate was built, so the item can become enabled only if
  // validation looks at the disk again.
  QFile tutorial(QString::fromStdString(resources + "/Tutorial/index.html"));
  ASSERT_TRUE(tutorial.open(QIODevice::WriteOnly));
  tutorial.write("<html></html>");
  tutorial.close();
  MenuItemState item;
  item.action = "openTutorial";
  EXPECT_TRUE(delegate.validateMenuItem(item));
  // A null array means the variable was not set at all, which differs from set but empty; only
  // then is it removed instead of restored.
  if (saved.isNull()) qunsetenv("VT_RESOURCES_DIR");
  else qputenv("VT_RESOURCES_DIR", saved);
}

// From the keyboard: Esc in a window presses its Cancel button (here ending its modal run
// as Cancel does), and the close key closes a window that has no File > Close of its own.
TEST_F(AppDelegateTest, EscPressesCancelAndTheCloseKeyClosesTheWindow) {
  AppDelegate delegate;
  delegate.applicationWillFinishLaunching();  // the program's watch over its windows
  TestWindowController dialog("Dialog");
  prompts_->expectModal([](WindowController& wc) {
    QWidget* w = wc.window();
    QApplication::setActiveWindow(w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_Escape);
  });
  // The result 0 is the Cancel answer, so the key went through the button and did not just hide
  // the window.
  EXPECT_EQ(Prompts::current().runModal(dialog), 0);
  dialog.close();

  QStringList log;
  TestWindowController viewer("Viewer", &log);
  viewer.showWindow();
  QApplication::setActiveWindow(viewer.window());
  ASSERT_TRUE(QTest::qWaitForWindowActive(viewer.window()));
  QTest::keySequence(viewer.window(), QKeySequence(QKeySequence::Close));
  EXPECT_FALSE(viewer.isWindowVisible());
  // The log shows that the controller was asked before closing, which hiding the window directly
  // would have skipped.
  EXPECT_TRUE(log.contains("Viewer:shouldClose"));
}

// File > Close's key (Ctrl+W) closes the Preferences window, through the window's own menu bar.
TEST_F(AppDelegateTest, TheCloseKeyClosesThePreferencesWindow) {
  ApplicationFrame frame;
  // Stored before the launch, which would otherwise open the list of new features and wait for an
  // answer.
  store("ShowUpdateList", "NO");
  frame.launch({});
  frame.delegate().showPreferences();
  ASSERT_NE(frame.delegate().prefCtrl(), nullptr);
  QWidget* window = frame.delegate().prefCtrl()->window();
  ASSERT_TRUE(window->isVisible());
  ASSERT_NE(window->findChild<QMenuBar*>("MainMenu"), nullptr);
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keySequence(window, QKeySequence(QKeySequence::Close));
  EXPECT_FALSE(window->isVisible());
}

// ---------------------------------------------------------------------------------------
// The merge launcher

TEST_F(AppDelegateTest, InteractiveMergeCreatesThe32BitDocumentAndShowsTheOptions) {
  // The usable height, 1050, differs from the full 1080, so the position check below shows which
  // of them the launcher measures from.
  vt::platform::setScreenOverrideForTesting(std::pair{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1050)});
  ControllersDouble controllers;
  AppDelegate delegate;
  delegate.services().mergeControllers = &controllers;
  QRect frame;
  prompts_->expectModal([&](WindowController& wc) {
    // The selection double is read inside the handler because its pointer is valid only while the
    // launcher runs.
    EXPECT_EQ(controllers.selection->dragged, QStringList{"/photos/set/IMG_0.tif"});
    wc.window()->setGeometry(100, 200, 300, 150);
    frame = wc.window()->frameGeometry();
    clickOK(wc);
  });
  // Code 0 is the interactive way, so the path is offered to the selection window as a dragged
  // file and the merge waits for its OK.
  launch(delegate, {"/photos/set/IMG_0.tif"}, 0);

  const auto docs = openDocuments();
  ASSERT_EQ(docs.size(), 1u);
  MyDocument* doc = docs[0];
  EXPECT_EQ(doc->isResult(), 2);
  EXPECT_EQ(doc->bps(), 32);
  EXPECT_EQ(doc->isHdrType(), 1);
  EXPECT_EQ(doc->docType(), "Radiance RGBE");
  EXPECT_EQ(doc->fileType(), "Radiance RGBE");
  EXPECT_EQ(doc->fileName(), "/photos/set/IMG_0-IMG_2.hdr");
  // The document is only a placeholder at this point: it has type, name and metadata, but its
  // pixels come with the merge.
  EXPECT_FALSE(doc->hasImageData());
  EXPECT_EQ(doc->dpi(), 300);
  EXPECT_EQ(doc->orientation(), 6);
  EXPECT_EQ(doc->iptcLength(), 12);
  EXPECT_EQ(doc->xmpOrigLength(), 5);
  ASSERT_NE(doc->exifInfo(), nullptr);
  EXPECT_EQ(doc->exifInfo()->size(), 240u);
  ASSERT_NE(doc->vtController(), nullptr);
  EXPECT_FALSE(doc->vtController()->isWindowVisible());
  EXPECT_EQ(delegate.noCompName(), "/photos/set/IMG_0.tif");
  EXPECT_TRUE(delegate.composedFileName().isEmpty());

  const auto topLeft = onDisk()->arrayForKey("TopLeftLoadPhotosWindow");
  ASSERT_EQ(topLeft.size(), 2);
  EXPECT_EQ(topLeft[0].toDouble(), frame.x());
  // The stored y is the top edge measured from the bottom of the full screen: a frame at y 200
  // gives 1080 - 200 = 880.
  EXPECT_EQ(topLeft[1].toDouble(), 1080 - frame.y());  // origin y + height, y upwards

  ASSERT_TRUE(controllers.options);
  // hasWinCtrl returns the position in the document's window list, or -1 if absent; 1 puts the
  // options right after the image window.
  EXPECT_EQ(doc->hasWinCtrl("Preprocessing"), 1);
  EXPECT_TRUE(controllers.options->isWindowVisible());
  // Visible but not running: in the interactive way the merge waits for the user to start it from
  // the options.
  EXPECT_EQ(controllers.options->runs, 0);
  EXPECT_FLOAT_EQ(controllers.options->gamma, 2.2f);
  EXPECT_EQ(controllers.options->dims[0], 640);
  EXPECT_EQ(controllers.options->given, photos(3));
  EXPECT_EQ(onDisk()->stringForKey("LastKeyWindow", ""), "Preprocessing");
  EXPECT_FALSE(controllers.input);  // exposures known: no exposure-values dialog
}

TEST_F(AppDelegateTest, CancelledSelectionOrFailingChecksCreateNothing) {
  ControllersDouble controllers;
  AppDelegate delegate;
  delegate.services().mergeControllers = &controllers;
  prompts_->expectModal([](WindowController& wc) { clickCancel(wc); });
  launch(delegate, {}, 0);
  EXPECT_TRUE(openDocuments().empty());

  // The second part takes the direct way, where the failing check of the sources is what stops the
  // merge.
  controllers.configure = [](SelectionDouble& s) { s.checkResult = 1; };
  launch(delegate, {"/a.tif", "/b.tif"}, 1);
  EXPECT_TRUE(openDocuments().empty());
  EXPECT_FALSE(controllers.options);
  EXPECT_TRUE(delegate.composedFileName().isEmpty());
  // The one record is the cancelled selection from the first part.
  EXPECT_EQ(prompts_->records().size(), 1u);  // a direct merge shows no dialog
}

TEST_F(AppDelegateTest, DirectMergeStartsAtOnceAndCreateHdrStartsNothing) {
  // Both codes create the document and keep the options hidden; only code 1 also starts the
  // computation.
  for (const int code : {1, 2}) {
    SCOPED_TRACE(code);
    ControllersDouble controllers;
    AppDelegate delegate;
    delegate.services().mergeControllers = &controllers;
    // One photo together with a reason to ask: the exposure dialog needs at least two, so it must
    // stay away.
    controllers.configure = [](SelectionDouble& s) { s.needEv = 1; s.sources = photos(1); };
    launch(delegate, {"/x/a.tif", "/x/b.tif"}, code);
    const auto docs = openDocuments();
    ASSERT_EQ(docs.size(), 1u);
    ASSERT_TRUE(controllers.options);
    EXPECT_EQ(docs[0]->hasWinCtrl("Preprocessing"), 1);
    EXPECT_FALSE(controllers.options->isWindowVisible());
    EXPECT_EQ(controllers.options->runs, code == 1 ? 1 : 0);
    EXPECT_TRUE(prompts_->records().empty());
    EXPECT_FALSE(onDisk()->exists("LastKeyWindow"));
    delete docs[0];
  }
}

TEST_F(AppDelegateTest, TheExposureValuesDialogNeedsTwoPhotosAndAReason) {
  struct Case { int count; int reason; bool asked; };
  for (const Case c : {Case{1, 1, false}, Case{2, 0, false}, Case{2, 1, true}, Case{3, 2, true}}) {
    // Puts the case into one number for failure messages: two photos with reason 1 show as 21.
    SCOPED_TRACE(c.count * 10 + c.reason);
    ControllersDouble controllers;
    controllers.configure = [&](SelectionDouble& s) { s.needEv = c.reason; s.sources = photos(c.count); };
    // The other folder makes the answered list differ from the original, so the last comparison
    // shows which one reached the options.
    controllers.rebuilt = photos(c.count, "/rebuilt");
    AppDelegate delegate;
    delegate.services().mergeControllers = &controllers;
    // An answer is queued only when the dialog should appear; the cases without one go through
    // with no prompt scripted.
    if (c.asked) {
      prompts_->expectModal([&](WindowController& wc) {
        EXPECT_EQ(wc.windowNibName(), "InputController");
        EXPECT_EQ(openDocuments().size(), 1u);  // the document exists before the dialog
        EXPECT_EQ(controllers.input->reason, c.reason);
        EXPECT_EQ(controllers.input->given, photos(c.count));
        clickOK(wc);
      });
    }
    launch(delegate, {"/x/a.tif"}, 1);
    // The dialog's answer was read, then it left the document's windows and was released: the
    // document never shows it again.
    EXPECT_FALSE(controllers.input);
    ASSERT_EQ(openDocuments().size(), 1u);
    EXPECT_EQ(openDocuments()[0]->hasWinCtrl(QStringLiteral("InputController")), -1);
    ASSERT_TRUE(controllers.options);
    EXPECT_EQ(controllers.options->given, c.asked ? photos(c.count, "/rebuilt") : photos(c.count));
    EXPECT_EQ(controllers.options->runs, 1);
    for (MyDocument* doc : openDocuments()) delete doc;
  }
}

TEST_F(AppDelegateTest, AnAbandonedExposureDialogClosesThePlaceholderDocument) {
  // Cancel, a window closed without an answer, and an OK that leaves fewer than two photos.
  struct Case { int button; SourcePathsAndMeta rebuilt; };
  const Case cases[] = {{0, photos(3)}, {-1, photos(3)}, {1, photos(1)}, {1, {}}};
  for (const Case& c : cases) {
    // Labels the case by button and photo count: closing unanswered with three photos gives -10 +
    // 3 = -7, OK with an empty list gives 10.
    SCOPED_TRACE(c.button * 10 + photoCount(c.rebuilt));
    ControllersDouble controllers;
    controllers.configure = [](SelectionDouble& s) { s.needEv = 1; };
    controllers.rebuilt = c.rebuilt;
    AppDelegate delegate;
    delegate.services().mergeControllers = &controllers;
    prompts_->expectModal([&](WindowController& wc) {
      if (c.button == 1) clickOK(wc);
      else if (c.button == 0) clickCancel(wc);
      else prompts_->abortModal();
    });
    launch(delegate, {}, 1);
    EXPECT_TRUE(openDocuments().empty());
    EXPECT_FALSE(controllers.input);    // released with the document
    EXPECT_FALSE(controllers.options);  // no merge goes on
    EXPECT_TRUE(delegate.composedFileName().isEmpty());
    // The dialog is the last prompt on record, so giving up is not followed by an alert.
    EXPECT_TRUE(prompts_->records().back().kind == vt::testing::PromptRecord::Kind::Modal);
  }
}

TEST_F(AppDelegateTest, TheGammaComesFromTheProfileWhenThereIsOne) {
  // Holds just the fields needed for a red tone curve, with numbers stored high byte first: the
  // size at 0, the tag at 20, its offset at 24 and the curve itself at 40.
  QByteArray icc(64, '\0');
  icc[3] = 64;
  icc.replace(20, 4, "rTRC");
  icc[27] = 40;  // the curve at offset 40
  icc.replace(40, 4, "curv");
  icc[51] = 1;   // one entry: a gamma in 8.8 fixed point
  icc[52] = 1;
  icc[53] = static_cast<char>(0xCD);
  // The bytes 01 CD mean 1 + 205/256, about 1.80, far enough from the 2.2 used without a profile
  // to tell the two apart.
  for (const auto& [profile, gamma] : {std::pair{QByteArray(), 2.2f}, std::pair{icc, 1.0f + 0xCD / 256.0f}}) {
    ControllersDouble controllers;
    controllers.configure = [&](SelectionDouble& s) { s.profile = profile; };
    AppDelegate delegate;
    delegate.services().mergeControllers = &controllers;
    launch(delegate, {}, 2);
    ASSERT_TRUE(controllers.options);
    EXPECT_FLOAT_EQ(controllers.options->gamma, gamma);
    for (MyDocument* doc : openDocuments()) delete doc;
  }
}

// ---------------------------------------------------------------------------------------
// The program through its widgets

TEST_F(AppDelegateTest, ProgramLoadsBracketedPhotosFromItsMenuBar) {
  // Declared before the frame so that it is destroyed after it; the delegate holds a plain pointer
  // to this factory.
  ControllersDouble controllers;
  ApplicationFrame frame;
  frame.delegate().services().mergeControllers = &controllers;
  frame.delegate().services().makeOverview = [] { return new TestWindowController("Overview"); };
  frame.launch({});

  WindowController* overview = frame.delegate().overviewController();
  ASSERT_NE(overview, nullptr);
  ASSERT_TRUE(overview->isWindowVisible());
  auto* bar = overview->window()->findChild<QMenuBar*>("MainMenu");
  ASSERT_NE(bar, nullptr);
  QMenu* fileMenu = bar->actions().at(0)->menu();
  ASSERT_NE(fileMenu, nullptr);
  QAction* load = frame.menu().action("radianceMap");
  ASSERT_NE(load, nullptr);
  EXPECT_TRUE(QString(load->text()).remove('&').startsWith("Load Bracketed Photos"));

  // Queued before the click, because the selection's modal run takes place inside the mouseClick
  // call.
  prompts_->expectModal([](WindowController& wc) { clickOK(wc); });
  QApplication::setActiveWindow(overview->window());
  fileMenu->popup(overview->window()->mapToGlobal(QPoint(0, 0)));
  // The popup has to be on screen before the item's rectangle is used to aim the click.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fileMenu));
  EXPECT_TRUE(load->isEnabled());
  QTest::mouseClick(fileMenu, Qt::LeftButton, {}, fileMenu->actionGeometry(load).center());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  const auto docs = openDocuments();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]->displayName(), "IMG_0-IMG_2.hdr");
  EXPECT_EQ(docs[0]->bps(), 32);
  EXPECT_EQ(docs[0]->isResult(), 2);
  EXPECT_EQ(docs[0]->docType(), "Radiance RGBE");
  ASSERT_TRUE(controllers.options);
  EXPECT_TRUE(controllers.options->isWindowVisible());
  EXPECT_NE(controllers.options->window()->findChild<QMenuBar*>("MainMenu"), nullptr);

  // No client is waiting, so quitting is allowed at once, and it also closes the shortcuts window.
  EXPECT_TRUE(frame.delegate().applicationShouldTerminate());
  EXPECT_FALSE(overview->isWindowVisible());
}

}  // namespace
}  // namespace vt::app
