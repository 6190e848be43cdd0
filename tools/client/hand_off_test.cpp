#include "client/hand_off.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "client/client_test_support.h"
#include "platform/local_channel.h"

namespace vt::client {
namespace {

namespace ch = vt::platform::channel;
using testing::ClientFolderTest;
using testing::ChildRun;
namespace fs = std::filesystem;

// The test plays the running application: it holds app.sock, reads the client's request,
// answers it and, when asked, sends the result to the client's socket.
class HandOffTest : public ClientFolderTest {
 protected:
  void SetUp() override {
    ClientFolderTest::SetUp();
    folder_ = ch::channel_folder();
    ASSERT_FALSE(folder_.empty());
    server_ = ch::claim_running_socket(folder_);
    ASSERT_TRUE(server_);
  }

  // Waits up to 20 s for the client's connection and reads its request.
  bool takeRequest(ch::Fd* conn, ch::Event* request) {
    pollfd p{server_.fd(), POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return false;
    *conn = server_.accept_same_user();
    return *conn && ch::receive_event(conn->get(), request, 5000);
  }

  struct Exchange {
    ch::Event request;
    int status = -1;
    std::string out;
  };
  // Runs the client with `args`, answers `reply` (none: a reply without value) and, when
  // `result` is given, sends it as the result event.
  Exchange exchange(const std::vector<std::string>& args, std::optional<int> reply, std::optional<int> result = {},
                    const std::string& program = VT_CLIENT_PROGRAM) {
    Exchange x;
    ChildRun run = testing::start(program, args, root_);
    ch::Fd conn;
    EXPECT_TRUE(takeRequest(&conn, &x.request));
    if (conn) ch::send_event(conn.get(), ch::make_reply(reply), 5000);
    if (result) {
      ch::Event event("VTtx", "Reto");
      event.addLong(ch::kDirectObject, *result);
      const int client = x.request.longParam("psnl").value_or(0);
      ch::Peer peer;
      ch::Fd to = ch::connect_to(ch::client_socket(folder_, client), 2000, &peer);
      EXPECT_TRUE(to);
      EXPECT_EQ(peer.pid, run.pid);
      if (to) ch::send_event(to.get(), event, 2000);
    }
    x.status = run.wait();
    x.out = run.out();
    return x;
  }

  std::string folder_;
  ch::Listener server_;
};

const std::vector<std::string> kAlignCodes = {"alig", "alit", "alic", "alip"};
const std::vector<std::string> kPhotoCodes = {"chab", "nois", "ghos", "ghot", "vhdr", "fini"};
const std::vector<std::string> kWaitCodes = {"wait", "opat", "obit", "psnh", "psnl"};

std::vector<std::string> present(const ch::Event& e, const std::vector<std::string>& codes) {
  std::vector<std::string> found;
  for (const std::string& c : codes)
    if (e.find(c)) found.push_back(c);
  return found;
}

TEST_F(HandOffTest, ParametersFollowTheOptionsAndTheCommand) {
  using Codes = std::vector<std::string>;
  {
    const Exchange x = exchange({"-fo", "/photos/set", "ToneMap", "a.tif"}, -2);
    EXPECT_EQ(x.request.eventClass, "VTtx");
    EXPECT_EQ(x.request.eventId, "Proc");
    EXPECT_EQ(x.request.textParam("----"), "/photos/set");
    EXPECT_EQ(x.request.textParam("proc"), "ToneMap");
    EXPECT_EQ(present(x.request, kAlignCodes), Codes{});
    EXPECT_EQ(present(x.request, kPhotoCodes), Codes{});
    EXPECT_EQ(x.request.params.size(), 2u);
    EXPECT_EQ(x.status, 255);  // a reply of 0 or less ends the client at once
  }
  {
    const Exchange x = exchange({"-a1", "-fo", "/photos/set", "ToneMap", "a.tif"}, -2);
    EXPECT_EQ(present(x.request, kAlignCodes), (Codes{"alig", "alit"}));
    EXPECT_EQ(x.request.longParam("alig"), 1);
    EXPECT_EQ(x.request.longParam("alit"), 0);
  }
  {
    // Another command: the alignment goes, the photo options do not.
    const Exchange x = exchange(
        {"-a2np", "-ca", "-no1", "-g2h", "-vh", "-fi", "-fo", "/photos/set", "Export", "a.tif"}, -2);
    EXPECT_EQ(present(x.request, kAlignCodes), (Codes{"alig", "alit", "alic", "alip"}));
    EXPECT_EQ(x.request.longParam("alit"), 1);
    EXPECT_EQ(present(x.request, kPhotoCodes), Codes{});
  }
  {
    const Exchange x = exchange({"-ca", "-no2", "-g1", "-vh", "-fi", "-fo", "/p/set", "ToneMap", "a"}, -2);
    EXPECT_EQ(present(x.request, kPhotoCodes), kPhotoCodes);
    EXPECT_EQ(x.request.longParam("nois"), 102);
    EXPECT_EQ(x.request.longParam("ghot"), 1);
    // The order in which they are added.
    std::string order;
    for (const ch::Param& p : x.request.params) order += p.code + " ";
    EXPECT_EQ(order, "---- proc chab nois ghos ghot vhdr fini ");
  }
}

TEST_F(HandOffTest, WaitGoesWithAnOutputPathAndTheResultIsTheStatus) {
  using Codes = std::vector<std::string>;
  // "-w" without "-o": nothing to send a result to, so no wait at all.
  {
    const Exchange x = exchange({"-w", "-bi", "16", "-fo", "/p/set", "ToneMap", "a"}, 1);
    EXPECT_EQ(present(x.request, kWaitCodes), Codes{});
    EXPECT_EQ(x.status, 255);
  }
  // Without "-w" a reply of 1 ends the client with -1.
  {
    const Exchange x = exchange({"-o", "/out/r.tif", "-fo", "/p/set", "ToneMap", "a"}, 1);
    EXPECT_EQ(present(x.request, kWaitCodes), Codes{});
    EXPECT_EQ(x.status, 255);
  }
  // "-w" and "-o": all five, the bytes exact; the result's value is the exit status.
  const std::string folder("/p/caf\xc3\xa9-\xff", 10);
  for (int result : {0, 1}) {
    const Exchange x = exchange({"-w", "-o", "/out/r\xfe.tif", "-fo", folder, "ToneMap", "a"}, 1, result);
    EXPECT_EQ(present(x.request, kWaitCodes), kWaitCodes);
    EXPECT_EQ(x.request.textParam("----"), folder);
    EXPECT_EQ(x.request.textParam("opat"), "/out/r\xfe.tif");
    EXPECT_EQ(x.request.longParam("obit"), 8);
    EXPECT_EQ(x.request.longParam("psnh"), 0);
    EXPECT_EQ(x.status, result);
    EXPECT_NE(x.out.find("Running Application Event Loop\n+++ HandleVantoralMessage\n  HandleVantoralMessage - retour: " +
                         std::to_string(result) + "\n"),
              std::string::npos)
        << x.out;
  }
  {
    const Exchange x = exchange({"-bi", "16", "-w", "-o", "/o.tif", "-fo", "/p/set", "ToneMap", "a"}, 1, 0);
    EXPECT_EQ(x.request.longParam("obit"), 16);
    EXPECT_EQ(x.status, 0);
  }
  // A refusal ends a waiting client at once.
  {
    const Exchange x = exchange({"-w", "-o", "/o.tif", "-fo", "/p/set", "ToneMap", "a"}, -2);
    EXPECT_EQ(x.status, 255);
    EXPECT_NE(x.out.find("retour AEGetDescData: -2\n"), std::string::npos);
    EXPECT_EQ(x.out.find("Running Application Event Loop\n"), std::string::npos);
  }
  // A reply without a value.
  {
    const Exchange x = exchange({"-w", "-o", "/o.tif", "-fo", "/p/set", "ToneMap", "a"}, std::nullopt);
    EXPECT_EQ(x.status, 255);
    EXPECT_NE(x.out.find("VantoralClient - AEGetParamDesc failed - error code: "), std::string::npos);
  }
}

TEST_F(HandOffTest, TraceFollowsTheSteps) {
  // A copy of the client with an application beside it, which is found but not started: the
  // running instance (this test) answers.
  fs::create_directory(root_ / "bin");
  fs::copy_file(VT_CLIENT_PROGRAM, root_ / "bin" / "VantoralClient");
  fs::copy_file(VT_CLIENT_STANDIN, root_ / "bin" / "VantoralPro");
  const std::string self = (root_ / "bin" / "VantoralClient").string();
  const Exchange x = exchange({"-a1", "-w", "-o", "/o.tif", "-fo", "/p/set", "ToneMap", "a"}, 1, 0, self);
  const std::string expected =
      "GetProcessBundleLocation OK \n"
      "curPath - length: " + std::to_string(self.size()) + "  - CFStringGetCStringPtr: " + self + "\n" +
      "curPath - CFStringGetCString ok? 1 : " + self + "\n" +
      "romanPath - length: " + std::to_string(self.size()) + "  - CFStringGetCStringPtr: " + self + "\n" +
      "curPath - CFStringGetCString ok? 1 : " + self + "  " + self.substr(0, 4) + "\n" +
      "LSOpenApplication  OK \n"
      "AEPutParamPtr keyDirectObject OK \n"
      "AEPutParamPtr command OK \n"
      "AEPutParamPtr alig OK \n"
      "AEPutParamPtr alit OK \n"
      "ProcessSerialNumber: 0 " + std::to_string(x.request.longParam("psnl").value_or(-1)) + " \n" +
      "wait OK \n"
      "AEPutParamPtr outputFileName OK \n"
      "AEPutParamPtr obit OK \n"
      "AEPutParamPtr psnh OK \n"
      "AEPutParamPtr psnl OK \n"
      "Before event ASSendMessage to VTP\n"
      "VantoralClient - AESendMessage OK \n"
      "VantoralClient - AEGetParamDesc OK \n"
      "VantoralClient - AEGetDescData OK \n"
      "retour AEGetDescData: 1\n"
      "Running Application Event Loop\n"
      "+++ HandleVantoralMessage\n"
      "  HandleVantoralMessage - retour: 0\n"
      "Before returning to caller (i.e. after Running Application Event Loop) - returned value: 0\n";
  EXPECT_EQ(x.out, expected);
}

// A folder holding a copy of the client and, when asked, the stand-in under the
// application's name.
class StandInTest : public HandOffTest {
 protected:
  fs::path clientIn(const fs::path& dir, bool withStandIn) {
    fs::create_directories(dir);
    fs::copy_file(VT_CLIENT_PROGRAM, dir / "VantoralClient", fs::copy_options::overwrite_existing);
    if (withStandIn) fs::copy_file(VT_CLIENT_STANDIN, dir / "VantoralPro", fs::copy_options::overwrite_existing);
    return dir / "VantoralClient";
  }
  std::string record() const { return ChildRun::slurp((root_ / "record.txt").string()); }
  void SetUp() override {
    HandOffTest::SetUp();
    setenv("VT_STANDIN_RECORD", (root_ / "record.txt").c_str(), 1);
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("VT_STANDIN_MODE");
    HandOffTest::TearDown();
  }
  std::string savedPath_;
};

TEST_F(StandInTest, CreateHDRStartsANewInstanceAndNeverWaits) {
  setenv("VT_STANDIN_MODE", "answer", 1);
  const fs::path client = clientIn(root_ / "bin", true);
  ChildRun run = testing::start(client.string(), {"-w", "-o", "/o.tif", "-fo", "/p/set", "CreateHDR", "a"}, root_);
  EXPECT_EQ(run.wait(), 255);
  const std::string rec = record();
  EXPECT_EQ(rec.rfind("started ", 0), 0u) << rec;
  EXPECT_NE(rec.find("event VTtx Proc\n---- utf8 /p/set\nproc utf8 CreateHDR\n"), std::string::npos) << rec;
  EXPECT_EQ(rec.find("wait long"), std::string::npos);  // no result comes after it
  EXPECT_NE(run.out().find("retour AEGetDescData: 1\n"), std::string::npos) << run.out();
  // The start's flags are traced between the lookup beside the client and the start.
  EXPECT_NE(run.out().find("LSOpenApplication flags set to LaunchAndHide\nLSOpenApplication  OK \n"),
            std::string::npos)
      << run.out();
  // The running instance (this test) was not addressed.
  EXPECT_FALSE(server_.accept_same_user());
}

TEST_F(StandInTest, StartedInstanceIsWatchedWhileTheClientWaits) {
  server_ = ch::Listener();  // no running instance: the client starts one
  const fs::path client = clientIn(root_ / "bin", true);
  const std::vector<std::string> args = {"-w", "-o", "/o.tif", "-fo", "/p/set", "ToneMap", "a"};
  {
    setenv("VT_STANDIN_MODE", "result", 1);
    setenv("VT_STANDIN_RESULT", "0", 1);
    ChildRun run = testing::start(client.string(), args, root_);
    EXPECT_EQ(run.wait(), 0) << run.out();
  }
  {
    // Answers, then ends without a result.
    setenv("VT_STANDIN_MODE", "answer", 1);
    ChildRun run = testing::start(client.string(), args, root_);
    EXPECT_EQ(run.wait(), 255);
    EXPECT_NE(run.out().find("Vantoral Pro ended without sending a result.\n"), std::string::npos) << run.out();
  }
  {
    // Ends without answering the request.
    setenv("VT_STANDIN_MODE", "die", 1);
    ChildRun run = testing::start(client.string(), args, root_);
    EXPECT_EQ(run.wait(), 255);
    EXPECT_NE(run.out().find("VantoralClient - AESendMessage failed - error code: "), std::string::npos) << run.out();
  }
}

TEST_F(StandInTest, OnlyAnExecutableFileIsTakenBesideTheClientOrOnPath) {
  server_ = ch::Listener();
  setenv("VT_STANDIN_MODE", "answer", 1);
  // Beside the client: a folder and a file that cannot run under the application's name.
  const fs::path client = clientIn(root_ / "bin", false);
  fs::create_directory(root_ / "bin" / "VantoralPro");
  fs::create_directories(root_ / "other");
  fs::copy_file(VT_CLIENT_STANDIN, root_ / "other" / "VantoralPro");
  fs::permissions(root_ / "other" / "VantoralPro", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  setenv("PATH", (root_ / "other").c_str(), 1);
  ChildRun run = testing::start(client.string(), {"-fo", "/p/set", "ToneMap", "a"}, root_);
  EXPECT_EQ(run.wait(), 255);
  const std::string out = run.out();
  for (const char* line : {"PSPathMakeRef failed. \n", "Will use CFSTR(VantoralPro.app) directly.\n",
                           "LSFindApplicationForInfo  failed - error code: ", "LSOpenApplication  failed  - error code: ",
                           "AECreateDesc failed - error code: "})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(record(), "");  // nothing started

  // On PATH, an executable file is found and started.
  fs::permissions(root_ / "other" / "VantoralPro", fs::perms::owner_all, fs::perm_options::replace);
  ChildRun second = testing::start(client.string(), {"-fo", "/p/set", "ToneMap", "a"}, root_);
  EXPECT_EQ(second.wait(), 255);
  EXPECT_NE(second.out().find("LSFindApplicationForInfo  OK \nLSOpenApplication  OK \n"), std::string::npos)
      << second.out();
  EXPECT_NE(record().find("proc utf8 ToneMap"), std::string::npos);
}

// Forty clients at once and no instance running: one of them starts the application, the
// others wait for it on the launch lock and all forty requests reach that one instance.
TEST_F(StandInTest, ABurstOfClientsStartsOneInstance) {
  server_ = ch::Listener();
  setenv("VT_STANDIN_MODE", "serve", 1);
  const fs::path client = clientIn(root_ / "bin", true);
  constexpr int kClients = 40;
  std::vector<ChildRun> runs;
  for (int i = 0; i < kClients; ++i)
    runs.push_back(testing::start(client.string(), {"-fo", "/p/set" + std::to_string(i), "ToneMap", "a"}, root_));
  for (ChildRun& run : runs) {
    EXPECT_EQ(run.wait(), 255);  // a reply of 1 without a wait ends the client with -1
    EXPECT_EQ(run.out().find("failed"), std::string::npos) << run.out();
    EXPECT_NE(run.out().find("retour AEGetDescData: 1\n"), std::string::npos) << run.out();
  }
  // The instance ends by itself 3 s after the last request; it is ended here if it has not.
  std::string rec = record();
  int started = 0;
  pid_t instance = 0;
  for (std::size_t at = rec.find("started "); at != std::string::npos; at = rec.find("started ", at + 1)) {
    ++started;
    instance = static_cast<pid_t>(std::atoi(rec.c_str() + at + 8));
  }
  for (int i = 0; i < 200 && instance > 0 && kill(instance, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (instance > 0 && kill(instance, 0) == 0) kill(instance, SIGTERM);
  rec = record();
  EXPECT_EQ(started, 1) << rec;
  for (int i = 0; i < kClients; ++i)
    EXPECT_NE(rec.find("---- utf8 /p/set" + std::to_string(i) + "\n"), std::string::npos) << i;
}

}  // namespace
}  // namespace vt::client
