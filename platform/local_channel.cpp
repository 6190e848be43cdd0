/*
 * Carries small events between processes of one user over Unix-domain stream sockets on Linux.
 * encode and decode turn an event into a length-prefixed frame and back; send_event and
 * receive_event move one frame over a connected socket within a time limit. channel_folder comes
 * first, since the socket names and lock files are built from the private folder it returns. One
 * process listens through Listener::listen_at or claim_running_socket, another reaches it with
 * connect_to, and both ends check the other's user id before a connection is handed out. Two lock
 * files in the same folder order the processes that start at the same moment.
 */
#include "platform/local_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace vt::platform::channel {
namespace {

// Four bytes without a terminating zero, so whoever uses it must give the length.
constexpr char kMagic[4] = {'V', 'T', 'A', 'E'};

// Lowest byte first whatever the machine's own order: 28 is written as 1C 00 00 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads back what put32 wrote; four readable bytes are the caller's duty. Each byte is widened
// before its shift, because a byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void putBytes(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// Milliseconds left before `deadline`; -1 for no deadline.
using Clock = std::chrono::steady_clock;
int remainingMs(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  // A deadline already past gives 0, not a negative number, which poll would take as waiting
  // without end.
  return left < 0 ? 0 : static_cast<int>(left);
}

// A negative timeout means no limit. The limit becomes a fixed point in time here, so a loop of
// several waits shares one allowance instead of starting afresh at each wait.
std::optional<Clock::time_point> deadlineAfter(int timeoutMs) {
  if (timeoutMs < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Waits for `events` on fd until the deadline; false on time-out or error (errno set).
bool waitFor(int fd, short events, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, remainingMs(deadline));
    // Also true when poll reports only a hang-up or an error on the socket; the caller's next call
    // on it then brings the actual result.
    if (n > 0) return true;
    if (n == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    // A signal only interrupts the wait: the loop polls again with the time that is left.
    if (errno != EINTR) return false;
  }
}

bool fillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // A path that fills sun_path exactly is refused too, because the last byte must stay the zero
  // set by memset. With the 108 bytes Linux has there, the longest path is 107.
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

void setError(int* error, int value) {
  if (error) *error = value;
}

// A folder we may use: a real folder, ours, closed to others.
bool privateFolder(const std::string& path, int* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    setError(error, errno);
    return false;
  }
  // lstat does not follow a link, so a symbolic link fails the S_ISDIR test even if it leads to a
  // good folder. The mask 077 covers all rights of group and others: mode 0700 passes, 0750 does
  // not.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    setError(error, EPERM);
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Events and frames

void Event::addText(std::string_view code, std::string_view bytes) {
  // Nothing is checked here: a code that is not four bytes or a text that is too long is found
  // only by encode, which then refuses the whole event.
  Param p;
  p.code = std::string(code);
  p.isText = true;
  p.text = std::string(bytes);
  params.push_back(std::move(p));
}

void Event::addLong(std::string_view code, std::int32_t value) {
  Param p;
  p.code = std::string(code);
  p.number = value;
  params.push_back(std::move(p));
}

// With a repeated code the first parameter wins. The pointer leads into params, so adding another
// parameter may invalidate it.
const Param* Event::find(std::string_view code) const {
  for (const Param& p : params)
    if (p.code == code) return &p;
  return nullptr;
}

// Empty both when the parameter is missing and when it holds text; numbers and text are not
// converted into each other.
std::optional<std::int32_t> Event::longParam(std::string_view code) const {
  const Param* p = find(code);
  if (!p || p->isText) return std::nullopt;
  return p->number;
}

std::optional<std::string> Event::textParam(std::string_view code) const {
  const Param* p = find(code);
  if (!p || !p->isText) return std::nullopt;
  return p->text;
}

// A frame is the magic, the body's length, then the body: class, id, parameter count and the
// parameters, each with a code, a type, a length and its bytes. An event with one number has a
// body of 12 + 12 + 4 = 28 bytes and a frame of 36. Whatever breaks a limit gives no frame at all,
// never a shortened one.
std::optional<std::vector<std::uint8_t>> encode(const Event& event) {
  if (event.eventClass.size() != 4 || event.eventId.size() != 4 || event.params.size() > kMaxParams)
    return std::nullopt;
  std::vector<std::uint8_t> out;
  putBytes(out, std::string_view(kMagic, 4));
  put32(out, 0);  // the length, filled in below
  putBytes(out, event.eventClass);
  putBytes(out, event.eventId);
  put32(out, static_cast<std::uint32_t>(event.params.size()));
  for (const Param& p : event.params) {
    if (p.code.size() != 4) return std::nullopt;
    putBytes(out, p.code);
    if (p.isText) {
      if (p.text.size() > kMaxText) return std::nullopt;
      putBytes(out, "utf8");
      put32(out, static_cast<std::uint32_t>(p.text.size()));
      putBytes(out, p.text);
    } else {
      putBytes(out, "long");
      put32(out, 4);
      // A negative number travels as its two's complement pattern: -1 becomes FF FF FF FF, and
      // decode casts it back.
      put32(out, static_cast<std::uint32_t>(p.number));
    }
    // Checked after each parameter, so an event with many long texts stops growing soon after it
    // passes the limit.
    if (out.size() - kHeaderSize > kMaxBody) return std::nullopt;
  }
  const std::uint64_t body = out.size() - kHeaderSize;
  // The length counts the body only, without magic and length field, and can be written only now
  // that the parameters are in.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(body >> (8 * i));
  return out;
}

// Works on whatever has arrived so far. NeedMore means the bytes are a possible beginning, so the
// caller adds more and calls again from the start; Refused is final. The outputs are written only
// on Complete, and bytes after the frame are allowed, with used telling where it ends.
Decoded decode(std::span<const std::uint8_t> bytes, Event* event, std::size_t* used) {
  const std::size_t have = bytes.size();
  if (have == 0) return Decoded::NeedMore;
  // Compares as many magic bytes as are there, so a stream of another kind is refused at its first
  // wrong byte instead of being waited on.
  const std::size_t magicSeen = have < 4 ? have : 4;
  if (std::memcmp(bytes.data(), kMagic, magicSeen) != 0) return Decoded::Refused;
  if (have < kHeaderSize) return Decoded::NeedMore;
  // Held in 64 bits so that adding the header size cannot wrap. The range is checked before the
  // wait for the body, so an excessive length is refused at once.
  const std::uint64_t body = get32(bytes.data() + 4);
  // Class, id and count at least.
  if (body > kMaxBody || body < 12) return Decoded::Refused;
  if (have < kHeaderSize + body) return Decoded::NeedMore;

  const std::uint8_t* p = bytes.data() + kHeaderSize;
  const std::uint8_t* const end = p + body;
  Event e;
  e.eventClass.assign(reinterpret_cast<const char*>(p), 4);
  e.eventId.assign(reinterpret_cast<const char*>(p + 4), 4);
  const std::uint32_t count = get32(p + 8);
  p += 12;
  if (count > kMaxParams) return Decoded::Refused;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (end - p < 12) return Decoded::Refused;
    Param param;
    param.code.assign(reinterpret_cast<const char*>(p), 4);
    const std::string_view type(reinterpret_cast<const char*>(p + 4), 4);
    const std::uint64_t length = get32(p + 8);
    p += 12;
    // Compared with the bytes left in the frame before any are read, so a parameter cannot reach
    // past its end.
    if (length > static_cast<std::uint64_t>(end - p)) return Decoded::Refused;
    if (type == "utf8") {
      if (length > kMaxText) return Decoded::Refused;
      param.isText = true;
      param.text.assign(reinterpret_cast<const char*>(p), length);
    } else if (type == "long") {
      if (length != 4) return Decoded::Refused;
      param.number = static_cast<std::int32_t>(get32(p));
    } else {
      return Decoded::Refused;
    }
    p += length;
    e.params.push_back(std::move(param));
  }
  if (p != end) return Decoded::Refused;  // bytes left over inside the frame
  // Handed over only after the whole frame has passed, so a refusal midway leaves the caller's
  // event as it was.
  if (event) *event = std::move(e);
  if (used) *used = kHeaderSize + body;
  return Decoded::Complete;
}

// Without an answer the reply has no parameters, so the receiver can tell "no value" from the
// value 0.
Event make_reply(std::optional<std::int32_t> answer) {
  Event reply("aevt", "ansr");
  if (answer) reply.addLong(kDirectObject, *answer);
  return reply;
}

// ---------------------------------------------------------------------------------------
// The folder

namespace {

// Why an existing folder is not a private folder of this user, or "" when it is one.
std::string notPrivateReason(const std::string& path) {
  // Makes the same tests as privateFolder, split up so that each failure gets its own wording. The
  // link test comes first, since a link would otherwise be reported only as not being a folder.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_uid != getuid()) return "it belongs to user " + std::to_string(st.st_uid);
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("it is open to other users (mode ") + mode + ")";
  }
  return {};
}

// Makes `path` and the folders above it that are missing, new ones with mode 0700.
bool makeFolders(const std::string& path) {
  // Starts at 1 to pass over a leading slash. "/a/b" is made in two steps, "/a" at 2 and "/a/b" at
  // 4. EEXIST is accepted whatever stands there, so the caller still has to check the last folder.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The folder used when the runtime folder may not be: in the user's cache folder, which no
// other user can create things in, so the application and its clients find the same one.
std::string fallbackFolder() {
  std::string cache;
  // Only absolute paths count, because a relative one would depend on each process's working
  // directory. A relative XDG_CACHE_HOME is passed over in favour of HOME; with neither usable the
  // result is empty.
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/') cache = c;
  else if (const char* home = std::getenv("HOME"); home && *home == '/') cache = std::string(home) + "/.cache";
  else return {};
  return cache + "/VantoralPro/runtime";
}

// Says once per process and folder that a runtime folder was passed over.
void sayNotUsed(const std::string& folder, const std::string& reason, const std::string& instead) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard lock(mutex);
  // The folder alone is the key: a second call for it is silent even if the reason has changed.
  if (!said.insert(folder).second) return;
  if (instead.empty())
    std::fprintf(stderr, "The runtime folder %s is not used: %s, and no private folder could be made instead.\n",
                 folder.c_str(), reason.c_str());
  else
    std::fprintf(stderr, "The runtime folder %s is not used: %s; using %s instead.\n", folder.c_str(), reason.c_str(),
                 instead.c_str());
  std::fflush(stderr);
}

}  // namespace

// Returns an empty string on failure. Judge by that and not by error, which the check of the first
// folder may have set although the fallback then served.
std::string channel_folder(int* error) {
  std::string base;
  std::string name = "VantoralPro";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    base = runtime;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
    // The temporary folder is shared by all users, so the user id in the name keeps them apart;
    // the runtime folder needs no such suffix.
    name += "-" + std::to_string(getuid());
  }
  const std::string folder = base + "/" + name;
  // An existing folder is no failure yet: privateFolder decides whether it will do. Any other
  // error ends the search without trying the fallback.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    setError(error, errno);
    return {};
  }
  if (privateFolder(folder, error)) return folder;
  // Taken by someone else, or opened up: never used, since another user could then reach or
  // replace the sockets. The user's own folder in its cache takes its place.
  const std::string reason = notPrivateReason(folder);
  const std::string fallback = fallbackFolder();
  if (fallback.empty() || !makeFolders(fallback) || !privateFolder(fallback, error)) {
    if (fallback.empty()) setError(error, EPERM);
    sayNotUsed(folder, reason, {});
    return {};
  }
  sayNotUsed(folder, reason, fallback);
  return fallback;
}

// One name per process, while running_socket gives a single name for the whole folder, which
// claim_running_socket hands to one process.
std::string instance_socket(const std::string& folder, pid_t pid) {
  return folder + "/app-" + std::to_string(pid) + ".sock";
}
std::string running_socket(const std::string& folder) { return folder + "/app.sock"; }
std::string client_socket(const std::string& folder, pid_t pid) {
  return folder + "/client-" + std::to_string(pid) + ".sock";
}

// ---------------------------------------------------------------------------------------
// Sockets

void Fd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

Listener::~Listener() {
  // Closing a Unix socket leaves its name in the file system, so it is removed here. path_ is set
  // only once listening has succeeded, so a failed listener removes nothing.
  if (fd_ && !path_.empty()) unlink(path_.c_str());
}

// The source's path is cleared explicitly, since a moved-from string may still hold text; the name
// now belongs to the new object.
Listener::Listener(Listener&& o) noexcept : fd_(std::move(o.fd_)), path_(std::move(o.path_)) { o.path_.clear(); }

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    // The listener being replaced gives up its own name first, as its destructor would.
    if (fd_ && !path_.empty()) unlink(path_.c_str());
    fd_ = std::move(o.fd_);
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

Listener Listener::listen_at(const std::string& path, int* error) {
  Listener l;
  sockaddr_un addr;
  if (!fillAddress(path, &addr)) {
    setError(error, ENAMETOOLONG);
    return l;
  }
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    setError(error, errno);
    return l;
  }
  // Only a socket may be replaced: any other file at that name is left alone.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      setError(error, EEXIST);
      return l;
    }
    // bind fails on an existing name, even one left by a process that has ended. Whether somebody
    // still listens there is not asked here; claim_running_socket tries a connection before it
    // calls this.
    unlink(path.c_str());
  }
  // The system's largest backlog: a burst of clients waits in it instead of being refused.
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd.get(), SOMAXCONN) != 0) {
    setError(error, errno);
    return l;
  }
  l.fd_ = std::move(fd);
  l.path_ = path;
  return l;
}

// The kernel supplies these credentials, not the other process, so they cannot be made up in a
// message.
bool peer_of(int fd, Peer* peer) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  if (peer) {
    peer->pid = cred.pid;
    peer->uid = cred.uid;
  }
  return true;
}

Fd Listener::accept_same_user(Peer* peer) {
  for (;;) {
    // The listening socket does not block, so an empty result can simply mean that nobody is
    // waiting; errno tells that from a real error.
    Fd conn(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn) return {};
    Peer p;
    if (peer_of(conn.get(), &p) && p.uid == getuid()) {
      if (peer) *peer = p;
      return conn;
    }
    // Another user's connection (or one whose peer cannot be told): closed, next one.
  }
}

Fd connect_to(const std::string& path, int timeoutMs, Peer* peer, int* error) {
  sockaddr_un addr;
  if (!fillAddress(path, &addr)) {
    setError(error, ENAMETOOLONG);
    return {};
  }
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    setError(error, errno);
    return {};
  }
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // A full backlog: wait until the listener takes us.
    if (errno != EAGAIN && errno != EINPROGRESS) {
      setError(error, errno);
      return {};
    }
    if (!waitFor(fd.get(), POLLOUT, deadlineAfter(timeoutMs))) {
      setError(error, errno);
      return {};
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      setError(error, soError ? soError : errno);
      return {};
    }
  }
  // The client checks the server as well, so nothing is sent to a listener that runs as another
  // user.
  Peer p;
  if (!peer_of(fd.get(), &p) || p.uid != getuid()) {
    setError(error, EPERM);
    return {};
  }
  if (peer) *peer = p;
  return fd;
}

// The lock makes "is anyone there?" and "take the name" one step, so two processes starting
// together cannot both take it. An empty Listener means another process answered or the claim
// failed. The lock file is left in place: if it were deleted, two processes could each lock a
// different file of that name.
Listener claim_running_socket(const std::string& folder) {
  const std::string lockPath = folder + "/app.lock";
  Fd lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return {};
  while (flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return {};
  Listener claimed;
  const std::string path = running_socket(folder);
  if (!connect_to(path, 1000)) claimed = Listener::listen_at(path);
  // Released only after listening has begun, so the next process in line finds a listener that
  // answers.
  flock(lock.get(), LOCK_UN);
  return claimed;
}

// The lock lasts as long as the returned Fd stays open, so the caller must keep it through the
// launch. A timeout of zero or less means a single try, unlike the socket calls, where a negative
// one waits without end.
Fd lock_launch(const std::string& folder, int timeoutMs) {
  const std::string lockPath = folder + "/launch.lock";
  Fd lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return {};
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    // flock has no time limit of its own, so the lock is tried without blocking every 20 ms: with
    // a timeout of 100, about six times.
    if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR) return {};
    if (Clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The time limit covers the whole frame, but holds only for a non-blocking socket, such as
// connect_to and accept_same_user return. After a failure part of the frame may already be sent,
// so the connection cannot carry another event.
bool send_event(int fd, const Event& event, int timeoutMs) {
  const auto frame = encode(event);
  if (!frame) {
    errno = EMSGSIZE;
    return false;
  }
  const auto deadline = deadlineAfter(timeoutMs);
  std::size_t done = 0;
  while (done < frame->size()) {
    // May take only part of the frame; done keeps the place. MSG_NOSIGNAL turns a closed peer into
    // an EPIPE error, where SIGPIPE would by default end the process.
    const ssize_t n = send(fd, frame->data() + done, frame->size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Reads one frame, decoding again after each piece. Bytes of a following frame stay in the socket
// for the next call, because nothing here would keep them. A reply with a number is read as 8
// bytes of header, then 28 of body.
bool receive_event(int fd, Event* event, int timeoutMs, int* error) {
  const auto deadline = deadlineAfter(timeoutMs);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(256);
  std::uint8_t chunk[4096];
  for (;;) {
    std::size_t used = 0;
    const Decoded state = bytes.empty() ? Decoded::NeedMore : decode(bytes, event, &used);
    if (state == Decoded::Complete) return true;
    if (state == Decoded::Refused) {
      setError(error, EBADMSG);
      return false;
    }
    // Never more than the rest of the frame (or its header) is read.
    std::size_t want = kHeaderSize > bytes.size() ? kHeaderSize - bytes.size() : 0;
    // decode has already accepted this length, and it asked for more, so the difference is above
    // zero. That matters below, where a recv result of 0 must mean a closed connection.
    if (want == 0) want = kHeaderSize + get32(bytes.data() + 4) - bytes.size();
    // Longer bodies come in pieces: 10000 bytes are read as 4096, 4096 and 1808 at most.
    if (want > sizeof chunk) want = sizeof chunk;
    const ssize_t n = recv(fd, chunk, want, 0);
    if (n > 0) {
      bytes.insert(bytes.end(), chunk, chunk + n);
      continue;
    }
    // The peer has closed. Between frames and in the middle of one the caller gets the same error.
    if (n == 0) {
      setError(error, ECONNRESET);
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      setError(error, errno);
      return false;
    }
    if (!waitFor(fd, POLLIN, deadline)) {
      setError(error, errno);
      return false;
    }
  }
}

}  // namespace vt::platform::channel
