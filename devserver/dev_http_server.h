#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace kivo::devserver {

struct HttpServerLimits {
  // Connections served at once; each holds one worker thread while it is open.
  std::size_t workers = 64;
  // From the moment a connection waits for a request: its head (request line and headers)
  // must be complete by then, and so must the body of anything but an object upload.
  std::chrono::milliseconds headDeadline{10'000};
  std::chrono::milliseconds bodyDeadline{20'000};
};

// The worker count this server uses on this machine: enough that a handful of slow or idle
// clients leave plenty for everybody else.
[[nodiscard]] std::size_t defaultHttpWorkers();

// cpp-httplib's server with a bigger worker pool and whole-request deadlines: its own reads
// time out per recv only, so a client trickling one header byte a second would hold a worker
// for ever, and a few dozen such clients would starve the server.
class DevHttpServer final : public httplib::Server {
public:
  explicit DevHttpServer(HttpServerLimits limits);

private:
  bool process_and_close_socket(socket_t sock) override;

  HttpServerLimits limits_;
};

}  // namespace kivo::devserver
