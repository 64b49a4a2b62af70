#include "dev_http_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "dev_deadline_socket_stream.h"

namespace kivo::devserver {
namespace {

constexpr std::chrono::seconds kUnreadBodyGrace{2};

std::chrono::milliseconds duration(time_t sec, time_t usec) {
  return std::chrono::milliseconds(sec * 1000 + usec / 1000);
}

}  // namespace

std::size_t defaultHttpWorkers() {
  return std::max<std::size_t>(64, 4 * std::size_t{std::thread::hardware_concurrency()});
}

DevHttpServer::DevHttpServer(HttpServerLimits limits) : limits_(limits) {
  const std::size_t workers = std::max<std::size_t>(1, limits_.workers);
  new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
}

bool DevHttpServer::process_and_close_socket(socket_t sock) {
  using Clock = DeadlineSocketStream::Clock;
  DeadlineSocketStream stream(sock,
                              {duration(read_timeout_sec_, read_timeout_usec_),
                               duration(write_timeout_sec_, write_timeout_usec_)},
                              svr_sock_);
  const auto keepAlive = std::chrono::seconds(keep_alive_timeout_sec_);
  bool ok = false;
  for (std::size_t left = std::max<std::size_t>(1, keep_alive_max_count_); left > 0; --left) {
    const auto waitStart = Clock::now();
    stream.beginRequest(waitStart + limits_.headDeadline, waitStart + limits_.bodyDeadline);
    if (!stream.waitForRequest(waitStart + keepAlive)) break;
    bool closed = false;
    ok = process_request(stream, left == 1, closed, nullptr);
    if (!ok || closed || stream.missedDeadline() || stream.bodyLeftUnread()) break;
  }
  // A slow client gets no grace; one whose body was refused gets a moment to read the answer.
  if (!stream.missedDeadline() && stream.bodyLeftUnread()) {
    stream.finishAfterUnreadBody(Clock::now() + kUnreadBodyGrace);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace kivo::devserver
