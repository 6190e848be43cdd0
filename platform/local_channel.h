// The local channel between VantoralClient and the application: Unix-domain sockets in a
// private per-user folder, one framed event per message, the peer of every connection
// checked. Plain C++ (the client links neither Qt nor the engine).
//
// Frame: "VTAE", the length of the rest (32-bit little-endian, at most 64 KiB), the event
// class (4 bytes), the event id (4 bytes), the parameter count (32-bit little-endian, at
// most 32), then per parameter its code (4 bytes, "----" for the direct object), its type
// ("utf8" or "long"), its length (32-bit little-endian; text at most 16 KiB, "long" exactly 4)
// and its bytes ("long" little-endian). Anything else is refused as a whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt::platform::channel {

inline constexpr std::size_t kMaxBody = 64 * 1024;  // the length field's limit
inline constexpr std::size_t kMaxText = 16 * 1024;
inline constexpr std::uint32_t kMaxParams = 32;
inline constexpr std::size_t kHeaderSize = 8;  // magic and length

// The request and result events and the reply share these codes.
inline constexpr std::string_view kDirectObject = "----";

struct Param {
  std::string code;  // 4 bytes
  bool isText = false;
  std::string text;          // when isText: the bytes as given, no terminating zero
  std::int32_t number = 0;   // when !isText
};

struct Event {
  std::string eventClass;  // 4 bytes
  std::string eventId;     // 4 bytes
  std::vector<Param> params;

  Event() = default;
  Event(std::string cls, std::string id) : eventClass(std::move(cls)), eventId(std::move(id)) {}
  void addText(std::string_view code, std::string_view bytes);
  void addLong(std::string_view code, std::int32_t value);
  const Param* find(std::string_view code) const;
  // The parameter when it has that kind; a parameter of the other kind counts as absent.
  std::optional<std::int32_t> longParam(std::string_view code) const;
  std::optional<std::string> textParam(std::string_view code) const;
};

// The frame of an event; nothing when it breaks a limit (a code that is not 4 bytes, a text
// over 16 KiB, more than 32 parameters, a body over 64 KiB).
std::optional<std::vector<std::uint8_t>> encode(const Event& event);

enum class Decoded { Complete, NeedMore, Refused };
// Decodes the frame at the start of `bytes`. NeedMore while the bytes so far are a valid
// beginning; Refused as soon as they cannot be one. On Complete `*used` is the frame's size.
Decoded decode(std::span<const std::uint8_t> bytes, Event* event, std::size_t* used);

// The reply to a request: class "aevt", id "ansr", the answer as a "long" direct object
// (no direct object when `answer` is empty).
Event make_reply(std::optional<std::int32_t> answer);

// ---------------------------------------------------------------------------------------
// The private folder and the sockets

// $XDG_RUNTIME_DIR/VantoralPro, or without XDG_RUNTIME_DIR a folder "VantoralPro-<uid>" under
// $TMPDIR (else /tmp). Made with mode 0700 when missing; an existing one is taken only when
// it is a real folder (no link) owned by this user and closed to everyone else. One that is
// not is passed over, with one line on standard error (once per process), for
// $XDG_CACHE_HOME/VantoralPro/runtime (else ~/.cache/...), made with mode 0700 and checked the
// same way. Empty when neither can be used, with the reason in *error (an errno value).
std::string channel_folder(int* error = nullptr);

std::string instance_socket(const std::string& folder, pid_t pid);  // app-<pid>.sock
std::string running_socket(const std::string& folder);                // app.sock
std::string client_socket(const std::string& folder, pid_t pid);    // client-<pid>.sock

// A file descriptor closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
};

// Listens at `path` (a socket left there before is replaced); the file is unlinked when the
// listener is closed through Listener. Sets *error on failure.
class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(Listener&& o) noexcept;
  Listener& operator=(Listener&& o) noexcept;
  static Listener listen_at(const std::string& path, int* error = nullptr);
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  explicit operator bool() const { return static_cast<bool>(fd_); }
  // Accepts one waiting connection (non-blocking) whose peer is of this user; connections of
  // other users are closed at once. Empty when none waits.
  Fd accept_same_user(Peer* peer = nullptr);

 private:
  Fd fd_;
  std::string path_;
};

// The credentials of the other end of a connected socket.
bool peer_of(int fd, Peer* peer);

// Connects to `path` within `timeoutMs` and checks that the listener belongs to this user.
// Empty on failure (*error: errno, EPERM for another user).
Fd connect_to(const std::string& path, int timeoutMs, Peer* peer = nullptr, int* error = nullptr);

// Claims app.sock for this instance under the lock file "app.lock": when no instance answers
// there, a stale socket is replaced by a listener of ours. Empty when another instance holds
// it (or on failure).
Listener claim_running_socket(const std::string& folder);

// The lock that guards starting the application: the file "launch.lock" of the channel
// folder, held with flock. A client that finds no instance answering on app.sock takes it
// before starting one and keeps it until the started instance answers, so that clients that
// arrive together wait for that one instance instead of each starting their own. Waits up to
// `timeoutMs` for another holder; the lock goes with the returned descriptor (empty when it
// could not be had in time, or on failure).
Fd lock_launch(const std::string& folder, int timeoutMs);

// Writes one event's frame; false on a frame over the limits, a write error or when the
// whole frame could not be written within `timeoutMs`.
bool send_event(int fd, const Event& event, int timeoutMs);
// Reads one frame within `timeoutMs` (-1: no limit); false on a refused frame, a closed
// connection, an error or the time running out (*error: errno, EBADMSG for a refused frame,
// ETIMEDOUT).
bool receive_event(int fd, Event* event, int timeoutMs, int* error = nullptr);

}  // namespace vt::platform::channel
