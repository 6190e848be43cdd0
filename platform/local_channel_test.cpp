#include "platform/local_channel.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <filesystem>
#include <string>
#include <thread>

namespace vt::platform::channel {
namespace {

namespace fs = std::filesystem;

// What `run` writes to standard error.
std::string stderrOf(const std::function<void()>& run) {
  std::fflush(stderr);
  FILE* sink = std::tmpfile();
  const int saved = dup(2);
  dup2(fileno(sink), 2);
  run();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;) text += static_cast<char>(c);
  std::fclose(sink);
  return text;
}

// A private temporary folder that the test's runtime folder lives in; XDG_RUNTIME_DIR and
// TMPDIR are put back afterwards.
class ChannelFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vt-channel-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    saveEnv("XDG_RUNTIME_DIR", &savedRuntime_);
    saveEnv("TMPDIR", &savedTmp_);
    setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    restoreEnv("XDG_RUNTIME_DIR", savedRuntime_);
    restoreEnv("TMPDIR", savedTmp_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static void saveEnv(const char* name, std::optional<std::string>* out) {
    if (const char* v = std::getenv(name)) *out = v;
  }
  static void restoreEnv(const char* name, const std::optional<std::string>& v) {
    if (v) setenv(name, v->c_str(), 1);
    else unsetenv(name);
  }
  std::string root_;
  std::optional<std::string> savedRuntime_, savedTmp_, savedCache_;
};

Event sampleRequest() {
  Event e("VTtx", "Proc");
  e.addText(kDirectObject, std::string("/photos/\xff\xfe-caf\xc3\xa9", 16));
  e.addText("proc", "ToneMap");
  e.addLong("alig", 1);
  e.addLong("psnl", -7);
  return e;
}

std::vector<std::uint8_t> frameOf(const Event& e) {
  auto f = encode(e);
  EXPECT_TRUE(f.has_value());
  return f.value_or(std::vector<std::uint8_t>{});
}

void put32At(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(ChannelFrame, RoundTripKeepsBytesAndKinds) {
  const std::vector<std::uint8_t> frame = frameOf(sampleRequest());
  // "VTAE", the body length, class, id, count 4.
  ASSERT_GE(frame.size(), 20u);
  EXPECT_EQ(std::string(frame.begin(), frame.begin() + 4), "VTAE");
  EXPECT_EQ(frame[4] | frame[5] << 8, static_cast<int>(frame.size() - 8));
  EXPECT_EQ(std::string(frame.begin() + 8, frame.begin() + 16), "VTtxProc");
  EXPECT_EQ(frame[16], 4);

  Event back;
  std::size_t used = 0;
  ASSERT_EQ(decode(frame, &back, &used), Decoded::Complete);
  EXPECT_EQ(used, frame.size());
  EXPECT_EQ(back.eventClass, "VTtx");
  EXPECT_EQ(back.eventId, "Proc");
  EXPECT_EQ(back.textParam(kDirectObject), std::string("/photos/\xff\xfe-caf\xc3\xa9", 16));
  EXPECT_EQ(back.longParam("alig"), 1);
  EXPECT_EQ(back.longParam("psnl"), -7);
  // A parameter of the other kind counts as absent.
  EXPECT_FALSE(back.longParam("proc").has_value());
  EXPECT_FALSE(back.textParam("alig").has_value());
  EXPECT_FALSE(back.longParam("wait").has_value());
}

TEST(ChannelFrame, EveryTruncationWaitsForMoreAndNeverCompletes) {
  const std::vector<std::uint8_t> frame = frameOf(sampleRequest());
  for (std::size_t n = 0; n < frame.size(); ++n) {
    std::vector<std::uint8_t> part(frame.begin(), frame.begin() + n);  // exact size: ASan sees overreads
    EXPECT_EQ(decode(part, nullptr, nullptr), Decoded::NeedMore) << n;
  }
}

TEST(ChannelFrame, HostileFramesAreRefused) {
  const std::vector<std::uint8_t> good = frameOf(sampleRequest());
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
  };
  const std::size_t firstParam = 20;  // after header, class, id and count
  const std::vector<Case> cases = {
      {"wrong magic", [](auto& f) { f[3] = 'X'; }},
      {"body over 64 KiB", [](auto& f) { put32At(f, 4, 64 * 1024 + 1); }},
      {"body shorter than class, id and count", [](auto& f) { put32At(f, 4, 11); }},
      {"33 parameters", [](auto& f) { put32At(f, 16, 33); }},
      {"more parameters than bytes", [](auto& f) { put32At(f, 16, 5); }},
      {"fewer parameters than bytes", [](auto& f) { put32At(f, 16, 3); }},
      {"unknown type", [&](auto& f) { f[firstParam + 4] = 'x'; }},
      {"text length past the frame", [&](auto& f) { put32At(f, firstParam + 8, 0xFFFFFFF0u); }},
      {"long of 2 bytes", [](auto& f) {
         Event e("VTtx", "Proc");
         e.addLong("alig", 1);
         f = *encode(e);
         put32At(f, 20 + 8, 2);
       }},
      {"text over 16 KiB", [](auto& f) {
         Event e("VTtx", "Proc");
         e.addText("opat", std::string(kMaxText, 'a'));
         f = *encode(e);
         f.insert(f.end(), 'b');  // one byte more, with every length raised to match
         put32At(f, 4, static_cast<std::uint32_t>(f.size() - 8));
         put32At(f, 20 + 8, static_cast<std::uint32_t>(kMaxText + 1));
       }},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> f = good;
    c.spoil(f);
    EXPECT_EQ(decode(f, nullptr, nullptr), Decoded::Refused) << c.what;
  }
  // A body length over the limit is refused from the header alone.
  std::vector<std::uint8_t> header(good.begin(), good.begin() + 8);
  put32At(header, 4, 0x7FFFFFFF);
  EXPECT_EQ(decode(header, nullptr, nullptr), Decoded::Refused);
}

TEST(ChannelFrame, EncodeRefusesWhatTheReaderWouldRefuse) {
  Event many("VTtx", "Proc");
  for (int i = 0; i < 33; ++i) many.addLong("alig", i);
  EXPECT_FALSE(encode(many));
  Event longText("VTtx", "Proc");
  longText.addText(kDirectObject, std::string(kMaxText + 1, 'x'));
  EXPECT_FALSE(encode(longText));
  Event badCode("VTtx", "Proc");
  badCode.addLong("ali", 1);
  EXPECT_FALSE(encode(badCode));
  // 32 texts of 16 KiB pass the per-text limit but not the 64 KiB frame.
  Event big("VTtx", "Proc");
  for (int i = 0; i < 5; ++i) big.addText("opat", std::string(kMaxText, 'x'));
  EXPECT_FALSE(encode(big));
  const Event reply = make_reply(-2);
  EXPECT_EQ(reply.eventClass, "aevt");
  EXPECT_EQ(reply.eventId, "ansr");
  EXPECT_EQ(reply.longParam(kDirectObject), -2);
  EXPECT_TRUE(make_reply(std::nullopt).params.empty());
}

// A runtime folder that is open to others, someone else's, or a link is never used: one line
// says so, and the user's own folder in its cache folder is used instead.
TEST_F(ChannelFolderTest, FolderIsPrivateAndPassedOverWhenOpenOrForeign) {
  saveEnv("XDG_CACHE_HOME", &savedCache_);
  setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
  const std::string fallback = root_ + "/cache/VantoralPro/runtime";
  int error = 0;
  const std::string folder = channel_folder(&error);
  ASSERT_EQ(folder, root_ + "/VantoralPro") << error;
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  chmod(folder.c_str(), 0755);
  const std::string said = stderrOf([&] {
    EXPECT_EQ(channel_folder(&error), fallback);
    EXPECT_EQ(channel_folder(&error), fallback);
  });
  EXPECT_EQ(said, "The runtime folder " + folder + " is not used: it is open to other users (mode 0755); using " +
                      fallback + " instead.\n")
      << "said once";
  ASSERT_EQ(stat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  chmod(folder.c_str(), 0700);
  EXPECT_EQ(channel_folder(), folder);

  if (geteuid() == 0) {  // only root can give the folder away
    ASSERT_EQ(chown(folder.c_str(), 4242, 4242), 0);
    EXPECT_EQ(channel_folder(), fallback);
    ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
  }
  // A link in place of the folder is passed over even when it leads to a private folder.
  fs::remove_all(folder);
  fs::create_directory(root_ + "/elsewhere");
  chmod((root_ + "/elsewhere").c_str(), 0700);
  fs::create_directory_symlink(root_ + "/elsewhere", folder);
  EXPECT_EQ(channel_folder(), fallback);
  // A fallback that is open to others is no better: nothing is used.
  chmod(fallback.c_str(), 0755);
  EXPECT_EQ(channel_folder(&error), "");
  EXPECT_EQ(error, EPERM);
  restoreEnv("XDG_CACHE_HOME", savedCache_);
  if (!savedCache_) unsetenv("XDG_CACHE_HOME");
}

TEST_F(ChannelFolderTest, WithoutRuntimeFolderUsesTmpdirWithTheUserId) {
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", root_.c_str(), 1);
  EXPECT_EQ(channel_folder(), root_ + "/VantoralPro-" + std::to_string(getuid()));
}

TEST_F(ChannelFolderTest, EventsTravelWithTheSendersIdentity) {
  const std::string folder = channel_folder();
  Listener listener = Listener::listen_at(instance_socket(folder, getpid()));
  ASSERT_TRUE(listener);
  Peer serverSide;
  Fd client = connect_to(listener.path(), 1000, &serverSide);
  ASSERT_TRUE(client);
  EXPECT_EQ(serverSide.pid, getpid());
  Peer clientSide;
  Fd conn = listener.accept_same_user(&clientSide);
  ASSERT_TRUE(conn);
  EXPECT_EQ(clientSide.pid, getpid());

  ASSERT_TRUE(send_event(client.get(), sampleRequest(), 1000));
  Event got;
  ASSERT_TRUE(receive_event(conn.get(), &got, 1000));
  EXPECT_EQ(got.textParam("proc"), "ToneMap");

  // A silent peer runs into the time limit; a refused header ends the read at once.
  int error = 0;
  EXPECT_FALSE(receive_event(conn.get(), &got, 100, &error));
  EXPECT_EQ(error, ETIMEDOUT);
  const std::uint8_t hostile[8] = {'V', 'T', 'A', 'E', 0xFF, 0xFF, 0xFF, 0x7F};
  ASSERT_EQ(send(client.get(), hostile, sizeof hostile, MSG_NOSIGNAL), 8);
  EXPECT_FALSE(receive_event(conn.get(), &got, 1000, &error));
  EXPECT_EQ(error, EBADMSG);
  // A peer that hangs up in the middle of a frame.
  const auto frame = *encode(sampleRequest());
  ASSERT_EQ(send(client.get(), frame.data(), 10, MSG_NOSIGNAL), 10);
  client.reset();
  Fd conn2 = std::move(conn);
  EXPECT_FALSE(receive_event(conn2.get(), &got, 1000, &error));

  const std::string path = listener.path();
  listener = Listener();
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ChannelFolderTest, RunningSocketIsClaimedOnceAndAStaleOneReplaced) {
  const std::string folder = channel_folder();
  {
    // A socket file that nobody listens on any more (an instance that crashed).
    const std::string path = running_socket(folder);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    Fd fd(socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  ASSERT_TRUE(fs::exists(running_socket(folder)));
  Listener first = claim_running_socket(folder);
  ASSERT_TRUE(first);
  EXPECT_TRUE(connect_to(running_socket(folder), 1000));
  EXPECT_FALSE(claim_running_socket(folder));  // another instance answers there
  first = Listener();
  EXPECT_TRUE(claim_running_socket(folder));
  // A file that is not a socket is never replaced.
  fs::remove(running_socket(folder));
  { std::FILE* f = std::fopen(running_socket(folder).c_str(), "w"); std::fclose(f); }
  EXPECT_FALSE(claim_running_socket(folder));
}

TEST_F(ChannelFolderTest, ConnectingToNobodyFails) {
  const std::string folder = channel_folder();
  int error = 0;
  EXPECT_FALSE(connect_to(client_socket(folder, 999999), 200, nullptr, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(connect_to(std::string(200, 'x'), 200, nullptr, &error));
  EXPECT_EQ(error, ENAMETOOLONG);
}

}  // namespace
}  // namespace vt::platform::channel
