// The automation endpoint without the other parts' windows: the request's answer and what it
// stores, the merge preferences it writes, the reply handler's result event, and the
// channel's refusals, with the test playing the client on its own result socket.
#include "app/shell/automation_endpoint.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/shell/AppDelegate.h"
#include "app/shell/MyDocument.h"
#include "app/shell/VTScriptCommandHandler.h"
#include "app/shell/VTServerHandler.h"
#include "app/shell/refusal_answer.h"
#include "app/shell/shell_test_fixture.h"
#include "platform/notification_center.h"
#include "testing/capture.h"
#include "testing/scripted_prompts.h"

namespace vt::app {
namespace {

namespace ch = vt::platform::channel;
namespace fs = std::filesystem;
using vt::platform::NotificationCenter;

// A window of a document, for the owners of a post.
class PlainWindow : public vt::platform::WindowController {
 public:
  PlainWindow() : WindowController(QStringLiteral("MyDocument")) {}
  QWidget* makeWindow() override { return new QWidget; }
};

// The shell fixture with a private runtime folder for the channel.
class AutomationTest : public test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    useOwnRuntimeFolder();
    folder_ = ch::channel_folder();
    ASSERT_FALSE(folder_.empty());
    delegate_ = std::make_unique<AppDelegate>();
  }
  void TearDown() override {
    delegate_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ShellTest::TearDown();
  }

  // A folder of the test with the given files (empty contents).
  std::string photoFolder(const std::string& name, const std::vector<std::string>& files) {
    const std::string folder = dir_.file(name);
    fs::create_directories(folder);
    for (const std::string& f : files) std::ofstream(folder + "/" + f) << "x";
    return folder;
  }

  static ch::Event request(const std::string& folder) {
    ch::Event e("VTtx", "Proc");
    e.addText(ch::kDirectObject, folder);
    return e;
  }

  // The answer of steps 1 to 6 and what was logged meanwhile.
  int perform(const ch::Event& e, std::string* log = nullptr) {
    vt::testing::CaptureFd capture(2);
    VTScriptCommandHandler handler(*delegate_, AutomationRequest::fromEvent(e));
    const int answer = handler.performDefaultImplementation();
    const std::string text = capture.finish();
    if (log) *log = text;
    return answer;
  }

  // The test as the waiting client: its result socket.
  ch::Listener clientSocket() { return ch::Listener::listen_at(ch::client_socket(folder_, getpid())); }
  static std::optional<int> resultOn(ch::Listener& l) {
    ch::Fd conn = l.accept_same_user();
    ch::Event e;
    if (!conn || !ch::receive_event(conn.get(), &e, 2000)) return std::nullopt;
    EXPECT_EQ(e.eventClass, "VTtx");
    EXPECT_EQ(e.eventId, "Reto");
    return e.longParam(ch::kDirectObject);
  }
  // A waiting request's record, kept by the delegate.
  AutomationContextRef waitingContext(int psnLo) {
    auto r = std::make_shared<AutomationContext>();
    r->outputPath = "/o.tif";
    r->psnLo = psnLo;
    r->processType = "ToneMap";
    r->waitAction = 1;
    delegate_->addAutomationRequest(r);
    return r;
  }

  std::string folder_;
  std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(AutomationTest, RefusedRequestsChangeNothing) {
  std::string log;
  EXPECT_EQ(perform(request("/ab"), &log), -1);
  EXPECT_EQ(perform(request("/\xc3\xa9\xc3\xa9"), &log), -1);  // three characters in five bytes
  EXPECT_EQ(perform(request(dir_.file("missing")), &log), -2);
  EXPECT_EQ(log, "");
  const std::string notFolder = photoFolder("p", {"a.tif"}) + "/a.tif";
  EXPECT_EQ(perform(request(notFolder)), -2);
  // Only ".DS_Store" and a sub-folder: listed, and nothing in it.
  const std::string empty = photoFolder("empty", {".DS_Store"});
  fs::create_directory(empty + "/sub");
  EXPECT_EQ(perform(request(empty), &log), -2);
  EXPECT_EQ(log, "No input files received by VantoralClient - 0\n");
  // A folder whose name is no UTF-8 is found by its bytes.
  const std::string bytes = photoFolder(std::string("raw\xff\xfe"), {".DS_Store"});
  EXPECT_EQ(perform(request(bytes), &log), -2);
  EXPECT_EQ(log, "No input files received by VantoralClient - 0\n");
  // A direct object of the wrong kind counts as absent.
  ch::Event wrongKind("VTtx", "Proc");
  wrongKind.addLong(ch::kDirectObject, 12345);
  EXPECT_EQ(perform(wrongKind), -1);
  EXPECT_EQ(delegate_->automationWaitAction(), 0);
  EXPECT_TRUE(delegate_->automationDico().isEmpty());
  EXPECT_TRUE(vt::platform::DocumentController::shared().documents().empty());
}

TEST_F(AutomationTest, AcceptedWaitingRequestStoresWhereTheResultGoes) {
  const std::string folder = photoFolder("single", {"IMG_1.tif"});
  ch::Event e = request(folder);
  e.addText("proc", "ToneMap");
  e.addLong("wait", 1);
  e.addLong("psnh", 0);
  e.addLong("psnl", 4321);
  EXPECT_EQ(perform(e), 1);
  EXPECT_EQ(delegate_->automationWaitAction(), 1);
  const QVariantMap dico = delegate_->automationDico();
  EXPECT_EQ(dico.value("outputPath").toString(), QString::fromStdString(folder + "/VantoralResult.tif"));
  EXPECT_EQ(dico.value("outputDepth").toInt(), 8);
  EXPECT_EQ(dico.value("psn_lo").toInt(), 4321);
  EXPECT_EQ(dico.value("processType").toString(), "ToneMap");

  // Given output path and depth: a second request keeps a record of its own beside the
  // first; and a wait without a client id is no wait.
  e.addText("opat", "/out/r.tif");
  e.addLong("obit", 16);
  ch::Event noClient = e;
  EXPECT_EQ(perform(e), 1);
  EXPECT_EQ(delegate_->automationDico().value("outputPath").toString(), "/out/r.tif");
  EXPECT_EQ(delegate_->automationDico().value("outputDepth").toInt(), 16);
  const std::vector<AutomationContextRef> both = delegate_->automationRequests();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]->outputPath, QString::fromStdString(folder + "/VantoralResult.tif"));
  EXPECT_EQ(both[0]->outputDepth, 8);
  EXPECT_EQ(both[1]->outputPath, "/out/r.tif");
  EXPECT_EQ(both[1]->outputDepth, 16);
  for (const AutomationContextRef& r : both) r->waitAction = 0;
  for (ch::Param& p : noClient.params)
    if (p.code == "psnl") p.number = 0;
  EXPECT_EQ(perform(noClient), 1);
  EXPECT_EQ(delegate_->automationWaitAction(), 0);
  EXPECT_TRUE(delegate_->automationDico().isEmpty());
  // "CreateHDR" keeps no wait either: it never produces a result.
  ch::Event create = request(folder);
  create.addText("proc", "CreateHDR");
  create.addLong("wait", 1);
  create.addLong("psnl", 4321);
  EXPECT_EQ(perform(create), 1);
  EXPECT_EQ(delegate_->automationWaitAction(), 0);
  EXPECT_TRUE(delegate_->automationDico().isEmpty());
}

TEST_F(AutomationTest, MergePreferencesFollowTheRequest) {
  struct NoiseCase {
    std::optional<int> code;
    int need, who;
  };
  for (const NoiseCase& c : std::vector<NoiseCase>{
           {100, 1, 0}, {101, 1, 1}, {102, 1, 2}, {109, 1, 0}, {99, 0, 0}, {std::nullopt, 0, 0}}) {
    AutomationRequest r;
    r.reduceNoise = c.code;
    const QVariantMap noise = automationPreprocessingSettings(r).value("NoiseSettings").toMap();
    EXPECT_EQ(noise.value("NeedNoiseReduction").toInt(), c.need) << c.code.value_or(-1);
    EXPECT_EQ(noise.value("NoiseReductionWho").toInt(), c.who) << c.code.value_or(-1);
    EXPECT_EQ(noise.value("NoiseReductionStrength").toInt(), 0);
  }
  ch::Event e = request("/photos");
  e.addLong("alig", 1);
  e.addLong("alit", 1);
  e.addLong("alic", 1);
  e.addLong("alip", 1);
  e.addLong("chab", 1);
  e.addLong("ghos", 1);
  e.addLong("vhdr", 1);
  e.addLong("proc", 7);  // a number where text belongs: "None"
  const AutomationRequest r = AutomationRequest::fromEvent(e);
  EXPECT_EQ(r.processType, "None");
  const QVariantMap settings = automationPreprocessingSettings(r);
  const QVariantMap align = settings.value("AlignmentSettings").toMap();
  EXPECT_EQ(align.value("NeedAlignment").toInt(), 1);
  EXPECT_EQ(align.value("AlignmentType").toInt(), 1);
  EXPECT_EQ(align.value("Crop").toInt(), 0);
  EXPECT_EQ(align.value("WithPerspectiveCorrection").toInt(), 1);
  EXPECT_EQ(settings.value("NeedCAReduction").toInt(), 1);
  EXPECT_EQ(settings.value("NeedGhostRemoval").toInt(), 1);
  EXPECT_EQ(automationLoadSettings(r), (QVariantMap{{"ShowHDR", 1}}));
  EXPECT_EQ(automationPreprocessingSettings(AutomationRequest{}).value("AlignmentSettings").toMap().value("Crop").toInt(), 1);

  // Written whole by a request of several photos: an earlier key of LoadSettings is gone.
  prefs().setDictionary("LoadSettings", {{"ShowHDR", 0}, {"Other", 5}});
  const std::string folder = photoFolder("two", {"a.tif", "b.tif"});
  ch::Event two = request(folder);
  two.addLong("vhdr", 1);
  two.addLong("nois", 102);
  VTScriptCommandHandler handler(*delegate_, AutomationRequest::fromEvent(two));
  ASSERT_EQ(handler.performDefaultImplementation(), 1);
  handler.completeRequest();
  EXPECT_EQ(onDisk()->dictionaryForKey("LoadSettings"), (QVariantMap{{"ShowHDR", 1}}));
  const QVariantMap noise = onDisk()->dictionaryForKey("PreprocessingSettings").value("NoiseSettings").toMap();
  EXPECT_EQ(noise.value("NoiseReductionWho").toInt(), 2);
}

TEST_F(AutomationTest, ResultEventAnswersOnceAndClearsTheWait) {
  ch::Listener client = clientSocket();
  ASSERT_TRUE(client);
  for (const auto& [action, expected] : std::vector<std::pair<QString, int>>{{"Saved", 0}, {"Cancel", 1}, {"Closed", 1}}) {
    const AutomationContextRef r = waitingContext(getpid());
    new VTServerHandler(*delegate_, r, delegate_.get());
    NotificationCenter::defaultCenter().post("userAction", r.get(), {{"actionTaken", action}});
    EXPECT_EQ(resultOn(client), expected) << action.toStdString();
    EXPECT_EQ(r->waitAction, 0);
    EXPECT_EQ(r->result, expected);
    EXPECT_EQ(delegate_->automationWaitAction(), 0);
    // A second notification is not answered.
    r->waitAction = 1;
    NotificationCenter::defaultCenter().post("userAction", r.get(), {{"actionTaken", "Saved"}});
    EXPECT_FALSE(client.accept_same_user());
    EXPECT_EQ(delegate_->automationWaitAction(), 1);
    r->waitAction = 0;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Each handler answers only what concerns its own request: its record, the panel that took
// it, its document and that document's windows; the delegate (quitting) concerns all; a post
// without an owner concerns only the request being carried out at the time.
TEST_F(AutomationTest, EachHandlerAnswersOnlyItsOwnRequest) {
  const AutomationContextRef a = waitingContext(11), b = waitingContext(22);
  VTServerHandler ha(*delegate_, a), hb(*delegate_, b);
  MyDocument docA, docB;
  auto* window = new PlainWindow;
  docA.addWindowController(window);
  delegate_->tieAutomationRequest(a, &docA);
  delegate_->tieAutomationRequest(b, &docB);
  int panelA = 0, panelB = 0;
  a->panel = &panelA;
  b->panel = &panelB;
  struct Case {
    const void* sender;
    bool forA, forB;
  };
  const Case cases[] = {
      {a.get(), true, false}, {&panelA, true, false},  {&docA, true, false},        {window, true, false},
      {b.get(), false, true}, {&panelB, false, true},  {&docB, false, true},        {delegate_.get(), true, true},
      {nullptr, false, false}, {&cases, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ha.concerns(c.sender), c.forA) << &c - cases;
    EXPECT_EQ(hb.concerns(c.sender), c.forB) << &c - cases;
  }
  delegate_->setRequestBeingCarriedOut(b);
  EXPECT_FALSE(ha.concerns(nullptr));
  EXPECT_TRUE(hb.concerns(nullptr));
  EXPECT_FALSE(hb.concerns(&panelA));  // another request's panel stays that request's
  delegate_->setRequestBeingCarriedOut(nullptr);
  // The document served by each request, and a new one made while b is carried out.
  EXPECT_EQ(delegate_->automationRequestOf(docA), a);
  EXPECT_EQ(delegate_->automationRequestOf(docB), b);
  MyDocument other;
  EXPECT_EQ(delegate_->automationRequestOf(other), nullptr);
  a->waitAction = b->waitAction = 0;
}

// A request's document that goes while its client waits tells that client "Cancel",
// posted by the request's record.
TEST_F(AutomationTest, ADocumentThatGoesTellsItsOwnClient) {
  const AutomationContextRef a = waitingContext(11), b = waitingContext(22);
  QList<const void*> senders;
  int observer = 0;
  NotificationCenter::defaultCenter().addObserver(&observer, "userAction", nullptr, [&](const auto& n) {
    EXPECT_EQ(n.userInfo.value("actionTaken").toString(), "Cancel");
    senders << n.object;
  });
  auto docA = std::make_unique<MyDocument>();
  delegate_->tieAutomationRequest(a, docA.get());
  docA.reset();
  NotificationCenter::defaultCenter().removeObserver(&observer);
  EXPECT_EQ(senders, QList<const void*>{a.get()});
  a->waitAction = b->waitAction = 0;
}

// A step that alerts only to refuse a waiting request: its alert of one button answers the
// client before it is shown, once; its questions, and whatever is asked during a question or
// a modal run of the step, do not; a request that no longer waits changes nothing.
TEST_F(AutomationTest, ARefusalAlertAnswersTheWaitingClientBeforeItShows) {
  const AutomationContextRef a = waitingContext(11);
  std::vector<std::size_t> askedBeforeAnswer;
  int observer = 0;
  NotificationCenter::defaultCenter().addObserver(&observer, "userAction", nullptr, [&](const auto& n) {
    EXPECT_EQ(n.object, a.get());
    EXPECT_EQ(n.userInfo.value("actionTaken").toString(), "Cancel");
    askedBeforeAnswer.push_back(prompts_->records().size());
    a->waitAction = 0;  // as the reply handler does once it has answered
  });
  auto& prompts = vt::platform::Prompts::current();
  const auto ask = [](QStringList buttons) {
    return vt::platform::Prompts::current().alert({"Error", "m", {}, std::move(buttons)});
  };
  {
    RefusalAnswersClient step(a);
    EXPECT_EQ(&vt::platform::Prompts::current(), &step);
    prompts_->expectAlert(1);  // a question: not a refusal
    EXPECT_EQ(ask({"Continue", "Cancel"}), 1);
    PlainWindow window;
    prompts_->expectModal([&](vt::platform::WindowController&) {
      prompts_->expectAlert(0);  // raised by other work while the window waits
      ask({"OK"});
      vt::platform::Prompts::current().stopModal(1);
    });
    EXPECT_EQ(vt::platform::Prompts::current().runModal(window), 1);
    EXPECT_TRUE(askedBeforeAnswer.empty());
    EXPECT_EQ(&vt::platform::Prompts::current(), &step);
    // The refusal: answered before it is asked, and once.
    prompts_->expectAlert(0);
    prompts_->expectAlert(0);
    ask({"OK"});
    ask({});
    EXPECT_EQ(askedBeforeAnswer, std::vector<std::size_t>{3});
  }
  EXPECT_EQ(&vt::platform::Prompts::current(), &prompts);
  {
    RefusalAnswersClient none(nullptr), answered(a);
    EXPECT_EQ(&vt::platform::Prompts::current(), &prompts);
  }
  NotificationCenter::defaultCenter().removeObserver(&observer);
  EXPECT_EQ(prompts_->records().size(), 5u);
}

// The same wrapper for a step that knows its request through an object the request owns (a
// document, a window controller, a panel): the refusal's alert posts the answer as that
// object's, once, before it shows; a question does not; without a waiting client nothing is
// posted.
TEST_F(AutomationTest, ARefusalAlertAnswersAsTheObjectTheRequestOwns) {
  int owner = 0, observer = 0;
  std::vector<std::size_t> askedBeforeAnswer;
  NotificationCenter::defaultCenter().addObserver(&observer, "userAction", nullptr, [&](const auto& n) {
    EXPECT_EQ(n.object, &owner);
    EXPECT_EQ(n.userInfo.value("actionTaken").toString(), "Cancel");
    askedBeforeAnswer.push_back(prompts_->records().size());
  });
  const auto ask = [](QStringList buttons) {
    return vt::platform::Prompts::current().alert({"Error", "m", {}, std::move(buttons)});
  };
  {
    RefusalAnswersClient step(static_cast<const void*>(&owner), true);
    prompts_->expectAlert(1);
    ask({"Continue", "Cancel"});
    EXPECT_FALSE(step.answered());
    prompts_->expectAlert(0);
    prompts_->expectAlert(0);
    ask({"OK"});
    ask({"OK"});
    EXPECT_TRUE(step.answered());
  }
  {
    RefusalAnswersClient idle(static_cast<const void*>(&owner), false);
    prompts_->expectAlert(0);
    ask({"OK"});
    EXPECT_FALSE(idle.answered());
  }
  NotificationCenter::defaultCenter().removeObserver(&observer);
  EXPECT_EQ(askedBeforeAnswer, std::vector<std::size_t>{1});
}

TEST_F(AutomationTest, ResultGoesOnlyToTheNamedClientOfThisUser) {
  vt::testing::CaptureFd capture(2);
  // No context.
  auto* lost = new VTServerHandler(*delegate_, nullptr, delegate_.get());
  lost->returnToClient("Saved");
  // A client id that names no process.
  (new VTServerHandler(*delegate_, waitingContext(999999999), delegate_.get()))->returnToClient("Saved");
  // A socket under the client's name whose listener is another process (here, this test
  // listening under the id of process 1).
  ch::Listener impostor = ch::Listener::listen_at(ch::client_socket(folder_, 1));
  ASSERT_TRUE(impostor);
  (new VTServerHandler(*delegate_, waitingContext(1), delegate_.get()))->returnToClient("Saved");
  {
    // It may connect to learn who listens, but sends nothing.
    ch::Fd seen = impostor.accept_same_user();
    ch::Event event;
    EXPECT_FALSE(seen && ch::receive_event(seen.get(), &event, 200));
  }
  // A request without client id.
  (new VTServerHandler(*delegate_, waitingContext(0), delegate_.get()))->returnToClient("Saved");
  const std::string log = capture.finish();
  EXPECT_NE(log.find("returnToClient - automationDico not found\n"), std::string::npos) << log;
  EXPECT_NE(log.find("VTServerHandler - AESendMessage failed - error code: 2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("VTServerHandler - AESendMessage failed - error code: 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("AECreateDesc failed - error code: "), std::string::npos) << log;
  // Nothing was sent, so the wait stays.
  EXPECT_EQ(delegate_->automationWaitAction(), 1);
  EXPECT_EQ(delegate_->automationRequests().size(), 3u);
}

TEST_F(AutomationTest, QuittingWhileAClientWaitsAnswersItWithOne) {
  ch::Listener client = clientSocket();
  new VTServerHandler(*delegate_, waitingContext(getpid()), delegate_.get());
  EXPECT_TRUE(delegate_->applicationShouldTerminate());
  EXPECT_EQ(resultOn(client), 1);
  EXPECT_EQ(delegate_->automationWaitAction(), 0);
}

TEST_F(AutomationTest, EndpointDropsWhatIsNoRequestAndAnswersWhatIs) {
  AutomationEndpoint endpoint(*delegate_);
  ASSERT_TRUE(endpoint.start());
  EXPECT_TRUE(endpoint.isRunningInstance());
  EXPECT_EQ(endpoint.instanceSocketPath(), ch::instance_socket(folder_, getpid()));

  auto exchange = [&](const std::string& socket, const std::vector<std::uint8_t>& bytes) -> std::optional<ch::Event> {
    ch::Fd fd = ch::connect_to(socket, 1000);
    EXPECT_TRUE(fd);
    EXPECT_EQ(send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    std::optional<ch::Event> reply;
    bool closed = false;
    QTest::qWaitFor([&] {
      char c;
      const ssize_t n = recv(fd.get(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0) closed = true;
      if (n > 0) {
        ch::Event e;
        if (ch::receive_event(fd.get(), &e, 1000)) reply = e;
        closed = true;
      }
      return closed;
    }, 5000);
    EXPECT_TRUE(closed);
    return reply;
  };
  // Hostile frames: closed without an answer.
  std::vector<std::uint8_t> oversize = {'V', 'T', 'A', 'E', 0x01, 0x00, 0x01, 0x00};
  EXPECT_FALSE(exchange(endpoint.instanceSocketPath(), oversize));
  std::vector<std::uint8_t> garbage(64, 'x');
  EXPECT_FALSE(exchange(ch::running_socket(folder_), garbage));
  auto badType = *ch::encode(request("/photos/x"));
  badType[20 + 4] = 'q';
  EXPECT_FALSE(exchange(endpoint.instanceSocketPath(), badType));
  // Another event: a reply without value.
  const auto other = exchange(endpoint.instanceSocketPath(), *ch::encode(ch::Event("VTtx", "Othr")));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->eventId, "ansr");
  EXPECT_TRUE(other->params.empty());
  // A request after all that, on either socket.
  for (const std::string& socket : {endpoint.instanceSocketPath(), ch::running_socket(folder_)}) {
    const auto reply = exchange(socket, *ch::encode(request("/ab")));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->longParam(ch::kDirectObject), -1);
  }
}

// A burst of forty clients at once, beside one that connects and never sends: every request
// is taken from the backlog and answered; the idle connection holds up none of them.
TEST_F(AutomationTest, EndpointAnswersABurstOfConnections) {
  AutomationEndpoint endpoint(*delegate_);
  ASSERT_TRUE(endpoint.start());
  ch::Fd idle = ch::connect_to(ch::running_socket(folder_), 1000);
  ASSERT_TRUE(idle);
  constexpr int kClients = 40;
  std::vector<ch::Fd> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(ch::connect_to(i % 2 ? endpoint.instanceSocketPath() : ch::running_socket(folder_), 1000));
    ASSERT_TRUE(clients.back()) << i;
  }
  const std::vector<std::uint8_t> frame = *ch::encode(request("/ab"));
  for (const ch::Fd& fd : clients)
    ASSERT_EQ(send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  std::vector<bool> answered(kClients, false);
  int count = 0;
  QTest::qWaitFor([&] {
    for (int i = 0; i < kClients; ++i) {
      char c;
      if (answered[i] || recv(clients[i].get(), &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) continue;
      ch::Event reply;
      answered[i] = true;
      if (ch::receive_event(clients[i].get(), &reply, 1000) && reply.longParam(ch::kDirectObject) == -1) ++count;
    }
    return std::count(answered.begin(), answered.end(), true) == kClients;
  }, 10000);
  EXPECT_EQ(count, kClients);
}

}  // namespace
}  // namespace vt::app
