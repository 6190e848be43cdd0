// A stand-in for the application in the client's tests: started by the client as
// "VantoralPro", it listens on its own socket, writes "started <pid>" and the request it
// receives to the file named by VT_STANDIN_RECORD, then, by VT_STANDIN_MODE, answers 1 and
// ends ("answer"), ends without answering ("die"), or answers 1 and sends the result
// VT_STANDIN_RESULT to the client ("result"). In mode "serve" it plays a running application:
// it takes app.sock before its own socket, as the application does, answers 1 to every request
// on either socket (each recorded as above) and ends after 3 s without a new connection; it
// starts listening only 0.7 s after it was started, as the application's start-up takes time.
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/local_channel.h"

namespace ch = vt::platform::channel;

void recordRequest(std::FILE* record, const ch::Event& request) {
  std::fprintf(record, "event %s %s\n", request.eventClass.c_str(), request.eventId.c_str());
  for (const ch::Param& p : request.params) {
    if (p.isText) std::fprintf(record, "%s utf8 %s\n", p.code.c_str(), p.text.c_str());
    else std::fprintf(record, "%s long %d\n", p.code.c_str(), p.number);
  }
  std::fflush(record);
}

int serve(const std::string& folder, std::FILE* record) {
  // The application takes a while to start: clients that arrive meanwhile find no socket.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ch::Listener running = ch::claim_running_socket(folder);
  ch::Listener own = ch::Listener::listen_at(ch::instance_socket(folder, getpid()));
  if (!own) return 3;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto idleSince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end &&
         std::chrono::steady_clock::now() - idleSince < std::chrono::seconds(3)) {
    pollfd p[2] = {{own.fd(), POLLIN, 0}, {running ? running.fd() : -1, POLLIN, 0}};
    if (poll(p, 2, 100) <= 0) continue;
    for (ch::Listener* l : {&own, &running}) {
      if (!*l) continue;
      while (ch::Fd conn = l->accept_same_user()) {
        idleSince = std::chrono::steady_clock::now();
        ch::Event request;
        if (!ch::receive_event(conn.get(), &request, 5000)) continue;
        recordRequest(record, request);
        ch::send_event(conn.get(), ch::make_reply(1), 5000);
      }
    }
  }
  std::fclose(record);
  return 0;
}

int main() {
  const char* recordPath = std::getenv("VT_STANDIN_RECORD");
  const std::string mode = std::getenv("VT_STANDIN_MODE") ? std::getenv("VT_STANDIN_MODE") : "answer";
  std::FILE* record = recordPath ? std::fopen(recordPath, "a") : nullptr;
  if (!record) return 2;
  std::fprintf(record, "started %d\n", static_cast<int>(getpid()));
  std::fflush(record);
  const std::string folder = ch::channel_folder();
  if (mode == "serve") return serve(folder, record);
  ch::Listener listener = ch::Listener::listen_at(ch::instance_socket(folder, getpid()));
  if (!listener) return 3;
  ch::Fd conn;
  for (int i = 0; i < 600 && !conn; ++i) {
    conn = listener.accept_same_user();
    if (!conn) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ch::Event request;
  if (!conn || !ch::receive_event(conn.get(), &request, 5000)) return 4;
  std::fprintf(record, "event %s %s\n", request.eventClass.c_str(), request.eventId.c_str());
  for (const ch::Param& p : request.params) {
    if (p.isText) std::fprintf(record, "%s utf8 %s\n", p.code.c_str(), p.text.c_str());
    else std::fprintf(record, "%s long %d\n", p.code.c_str(), p.number);
  }
  std::fclose(record);
  if (mode == "die") return 0;
  ch::send_event(conn.get(), ch::make_reply(1), 5000);
  if (mode == "result") {
    const auto client = request.longParam("psnl");
    ch::Event result("VTtx", "Reto");
    result.addLong(ch::kDirectObject, std::atoi(std::getenv("VT_STANDIN_RESULT") ? std::getenv("VT_STANDIN_RESULT") : "0"));
    ch::Fd to = ch::connect_to(ch::client_socket(folder, client.value_or(0)), 2000);
    if (to) ch::send_event(to.get(), result, 2000);
  }
  // Long enough for the client to see the reply before this instance is gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return 0;
}
