#include "client/hand_off.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/local_channel.h"

extern char** environ;

namespace vt::client {
namespace ch = vt::platform::channel;
namespace {

constexpr int kLaunchWaitMs = 30000;  // for a started instance to answer
constexpr int kReplyWaitMs = 60000;   // for the reply once the instance was reached
constexpr int kResultReadMs = 2000;   // for a connected sender to deliver its result
constexpr int kWatchMs = 200;         // how often the wait looks at the instance

void trace(std::FILE* out, const char* line) {
  if (kDebug) std::fprintf(out, "%s\n", line);
}

// Characters of UTF-8 text: every byte that does not continue a sequence.
int characterCount(const std::string& s) {
  int n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The instance the request goes to: its process id and the connection to it.
struct Instance {
  pid_t pid = 0;       // 0 names no instance
  bool ourChild = false;
  ch::Fd connection;
};

bool instanceEnded(pid_t pid, bool ourChild) {
  if (pid <= 0) return true;
  if (ourChild) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  }
  if (kill(pid, 0) != 0) return errno == ESRCH;
  // A process that has ended but is not yet reaped by its parent is gone too.
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return false;
  char line[512] = {};
  const std::size_t n = std::fread(line, 1, sizeof line - 1, stat);
  std::fclose(stat);
  const char* close = nullptr;
  for (std::size_t i = 0; i < n; ++i)
    if (line[i] == ')') close = line + i;
  return close && close + 2 < line + n && (close[2] == 'Z' || close[2] == 'X');
}

// Starts the application detached from the client (a session of its own, standard streams
// on /dev/null, no arguments) and waits for its own socket to answer.
int launch(const std::string& program, const std::string& folder, Instance* instance) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLaunchWaitMs);
  const std::string socket = ch::instance_socket(folder, pid);
  while (std::chrono::steady_clock::now() < deadline) {
    ch::Peer peer;
    if (ch::Fd fd = ch::connect_to(socket, 1000, &peer); fd && peer.pid == pid) {
      instance->pid = pid;
      instance->ourChild = true;
      instance->connection = std::move(fd);
      return 0;
    }
    if (instanceEnded(pid, true)) return ECHILD;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ETIMEDOUT;
}

// Connects to the running instance (app.sock); false when none answers.
bool reachRunning(const std::string& folder, Instance* instance) {
  ch::Peer peer;
  ch::Fd fd = ch::connect_to(ch::running_socket(folder), 1000, &peer);
  if (!fd) return false;
  instance->pid = peer.pid;
  instance->ourChild = false;
  instance->connection = std::move(fd);
  return true;
}

// The application's program: the file VantoralPro in the client's own folder, else on PATH.
std::string findApplication(std::FILE* out) {
  std::string app;
  char buffer[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) {
    std::fprintf(out, "GetProcessBundleLocation failed. \n");
  } else {
    trace(out, "GetProcessBundleLocation OK ");
    const std::string curPath(buffer, static_cast<std::size_t>(n));
    if (kDebug) {
      // One reading of the bytes here: both lines show them as they are.
      const std::string first4 = (curPath + "    ").substr(0, 4);
      std::fprintf(out, "curPath - length: %d  - CFStringGetCStringPtr: %s\n", characterCount(curPath), curPath.c_str());
      std::fprintf(out, "curPath - CFStringGetCString ok? %d : %s\n", 1, curPath.c_str());
      std::fprintf(out, "romanPath - length: %d  - CFStringGetCStringPtr: %s\n", static_cast<int>(curPath.size()),
                   curPath.c_str());
      std::fprintf(out, "curPath - CFStringGetCString ok? %d : %s  %c%c%c%c\n", 1, curPath.c_str(), first4[0],
                   first4[1], first4[2], first4[3]);
    }
    const std::size_t slash = curPath.rfind('/');
    if (slash != std::string::npos) {
      const std::string beside = curPath.substr(0, slash + 1) + "VantoralPro";
      if (is_program_file(beside.c_str())) app = beside;
      else std::fprintf(out, "PSPathMakeRef failed. \n");
    }
  }
  if (app.empty()) {
    std::fprintf(out, "Will use CFSTR(VantoralPro.app) directly.\n");
    app = find_on_path("VantoralPro");
    if (app.empty()) std::fprintf(out, "LSFindApplicationForInfo  failed - error code: %d\n", ENOENT);
    else trace(out, "LSFindApplicationForInfo  OK ");
  }
  return app;
}

void addLong(ch::Event& e, const char* code, int value, const char* traceName, std::FILE* out) {
  e.addLong(code, value);
  if (kDebug) std::fprintf(out, "AEPutParamPtr %s OK \n", traceName);
}

// Texts over the channel's limit are not added; false then.
bool addText(ch::Event& e, const char* code, const std::string& text, const char* traceName, std::FILE* out) {
  if (text.size() > ch::kMaxText) {
    std::fprintf(out, "AEPutParamPtr %s failed - error code: %d\n", traceName, EMSGSIZE);
    return false;
  }
  e.addText(code, text);
  if (kDebug) std::fprintf(out, "AEPutParamPtr %s OK \n", traceName);
  return true;
}

// Waits on the result socket for the instance's result event; -1 when the instance ends
// without one. Connections of others and frames that are not a result are dropped.
int waitForResult(ch::Listener& results, const Instance& instance, std::FILE* out) {
  trace(out, "Running Application Event Loop");
  std::fflush(out);
  for (;;) {
    pollfd p{results.fd(), POLLIN, 0};
    const int n = poll(&p, 1, kWatchMs);
    if (n < 0 && errno != EINTR) return -1;
    if (n > 0) {
      ch::Peer peer;
      while (ch::Fd conn = results.accept_same_user(&peer)) {
        ch::Event event;
        if (peer.pid != instance.pid || !ch::receive_event(conn.get(), &event, kResultReadMs)) continue;
        if (event.eventClass != "VTtx" || event.eventId != "Reto") continue;
        trace(out, "+++ HandleVantoralMessage");
        const std::optional<std::int32_t> value = event.longParam(ch::kDirectObject);
        if (!value) {
          std::fprintf(out, "HandleVantoralMessage AEGetParamDesc failed  - error code: %d\n", EBADMSG);
          return -1;
        }
        if (kDebug) std::fprintf(out, "  HandleVantoralMessage - retour: %d\n", *value);
        return *value;
      }
    }
    if (instanceEnded(instance.pid, instance.ourChild)) {
      std::fprintf(out, "Vantoral Pro ended without sending a result.\n");
      return -1;
    }
  }
}

}  // namespace

bool is_program_file(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

std::string find_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  const std::string all = path;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = all.find(':', start);
    std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (is_program_file(candidate.c_str())) return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

int hand_off(const ClientOptions& o, std::FILE* out) {
  int returnToCaller = -1;
  const pid_t self = getpid();
  const bool createHDR = o.command == "CreateHDR";

  // 1. The result socket listens before anything is sent.
  int error = 0;
  const std::string folder = ch::channel_folder(&error);
  ch::Listener results;
  if (!folder.empty()) results = ch::Listener::listen_at(ch::client_socket(folder, self), &error);
  if (!results) std::fprintf(out, "AEInstallEventHandler failed  - error code: %d\n", error);

  // 2 to 5. The application beside the client, else on PATH.
  const std::string app = findApplication(out);

  // 6. "CreateHDR" always starts a new instance; anything else goes to the running one. When
  // none answers, the start is guarded by the launch lock: a client that waited for it looks
  // again for the instance the holder started before starting one itself.
  Instance instance;
  ch::Fd launchLock;
  if (createHDR) trace(out, "LSOpenApplication flags set to LaunchAndHide");
  if (!folder.empty() && !createHDR) {
    if (!reachRunning(folder, &instance)) {
      launchLock = ch::lock_launch(folder, kLaunchWaitMs);
      reachRunning(folder, &instance);
    }
  }
  if (!instance.connection) {
    const int rc = folder.empty() ? error : app.empty() ? ENOENT : launch(app, folder, &instance);
    if (rc != 0) std::fprintf(out, "LSOpenApplication  failed  - error code: %d\n", rc);
  }
  // The started instance answers on app.sock by now (it takes it before its own socket).
  launchLock.reset();
  if (instance.connection) trace(out, "LSOpenApplication  OK ");

  // 7, 8. The address names the instance reached; none after a failed launch.
  if (!instance.connection) {
    std::fprintf(out, "AECreateDesc failed - error code: %d\n", ESRCH);
    std::fflush(out);
    return -1;
  }
  ch::Event request("VTtx", "Proc");

  // 9. The parameters.
  if (!o.folder || o.folder->size() > ch::kMaxText) {
    std::fprintf(out, "AEPutParamPtr keyDirectObject failed - error code: %d\n", EMSGSIZE);
    return -1;
  }
  request.addText(ch::kDirectObject, *o.folder);
  trace(out, "AEPutParamPtr keyDirectObject OK ");
  addText(request, "proc", o.command, "command", out);
  if (o.align) {
    addLong(request, "alig", 1, "alig", out);
    addLong(request, "alit", o.alignmentType, "alit", out);
    if (o.noCrop) addLong(request, "alic", 1, "alic", out);
    if (o.perspectiveCorrection) addLong(request, "alip", 1, "alip", out);
  }
  if (createHDR || o.command == "ToneMap") {
    if (o.reduceChromaticAberrations) addLong(request, "chab", 1, "chab", out);
    if (o.noiseCode > 0) addLong(request, "nois", o.noiseCode, "nois", out);
    if (o.reduceGhosts) {
      addLong(request, "ghos", 1, "ghos", out);
      addLong(request, "ghot", o.ghostType, "ghot", out);
    }
    if (o.showHDRImage) addLong(request, "vhdr", 1, "vhdr", out);
    if (o.showFinishingTouch) addLong(request, "fini", 1, "fini", out);
  }
  // The wait and where its result goes travel together, and only when a result can come
  // back: an output name, a listening result socket, and a command that produces a result.
  bool waits = o.wait && o.outputName && results && !createHDR;
  if (waits && o.outputName->size() > ch::kMaxText) {
    std::fprintf(out, "AEPutParamPtr outputFileName failed - error code: %d\n", EMSGSIZE);
    waits = false;
  }
  if (waits) {
    if (kDebug) std::fprintf(out, "ProcessSerialNumber: %d %d \n", 0, static_cast<int>(self));
    request.addLong("wait", 1);
    trace(out, "wait OK ");
    addText(request, "opat", *o.outputName, "outputFileName", out);
    addLong(request, "obit", o.resultBits, "obit", out);
    addLong(request, "psnh", 0, "psnh", out);
    addLong(request, "psnl", static_cast<int>(self), "psnl", out);
  }

  // 10. Send and wait for the reply.
  trace(out, "Before event ASSendMessage to VTP");
  std::fflush(out);
  ch::Event reply;
  if (!ch::send_event(instance.connection.get(), request, kReplyWaitMs) ||
      !ch::receive_event(instance.connection.get(), &reply, kReplyWaitMs, &error) || reply.eventClass != "aevt" ||
      reply.eventId != "ansr") {
    std::fprintf(out, "VantoralClient - AESendMessage failed - error code: %d\n", error ? error : errno);
    return -1;
  }
  instance.connection.reset();
  trace(out, "VantoralClient - AESendMessage OK ");

  // 11, 12. The reply's value.
  const std::optional<std::int32_t> answer = reply.longParam(ch::kDirectObject);
  if (!answer) {
    std::fprintf(out, "VantoralClient - AEGetParamDesc failed - error code: %d\n", EBADMSG);
    return -1;
  }
  trace(out, "VantoralClient - AEGetParamDesc OK ");
  trace(out, "VantoralClient - AEGetDescData OK ");
  if (kDebug) std::fprintf(out, "retour AEGetDescData: %d\n", *answer);

  // 13. The wait for the result.
  if (waits && *answer > 0) returnToCaller = waitForResult(results, instance, out);

  if (kDebug)
    std::fprintf(out, "Before returning to caller (i.e. after Running Application Event Loop) - returned value: %d\n",
                 returnToCaller);
  std::fflush(out);
  return returnToCaller;
}

}  // namespace vt::client
