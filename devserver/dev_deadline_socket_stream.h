#pragma once

#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace kivo::devserver {

// One accepted connection as cpp-httplib reads and writes it, with a deadline on top of the
// per-read timeout: a client that trickles a byte every few seconds never trips a per-read
// timeout, but it cannot stretch a request's head (or, outside uploads, its whole body) past
// the deadline either. Reads and writes also give up once the listening socket is closed, so
// a stopping server never waits on a slow client.
class DeadlineSocketStream final : public httplib::Stream {
public:
  using Clock = std::chrono::steady_clock;

  struct Timeouts {
    std::chrono::milliseconds read{5000};
    std::chrono::milliseconds write{5000};
  };

  DeadlineSocketStream(socket_t sock, Timeouts timeouts, const std::atomic<socket_t>& listener);

  // Starts the next request on this connection: its head must have arrived by headDeadline,
  // and unless it is an upload to the object store, its body by bodyDeadline.
  void beginRequest(Clock::time_point headDeadline, Clock::time_point bodyDeadline);
  // Waits until the next request's first byte is there; false when `until` (or the head
  // deadline) passed, the peer closed, or the server stopped first.
  [[nodiscard]] bool waitForRequest(Clock::time_point until);
  // A read of the current request gave up at its deadline.
  [[nodiscard]] bool missedDeadline() const { return missedDeadline_; }
  // The current request's body was left (partly) unread, as it is when a body is refused
  // unseen. The rest is still on the wire and would be read as the next request.
  [[nodiscard]] bool bodyLeftUnread() const;
  // Ends the connection after an answer that left the body unread: stops sending, then drops
  // what the client still sends until it closes or `until`. Closing with unread input at once
  // would reset the connection, and the client could lose the answer it has not read yet.
  void finishAfterUnreadBody(Clock::time_point until);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

private:
  enum class Phase { head, body, free };

  // Polls for `events` until ready, the given moment, or the server stopping.
  [[nodiscard]] bool pollUntil(short events, Clock::time_point until) const;
  [[nodiscard]] std::optional<Clock::time_point> readDeadline() const;
  void noteHandedOut(const char* data, size_t length);
  void finishHeadLine();

  socket_t sock_;
  Timeouts timeouts_;
  const std::atomic<socket_t>& listener_;
  std::array<char, 16 * 1024> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
  Phase phase_ = Phase::head;
  Clock::time_point headDeadline_;
  Clock::time_point bodyDeadline_;
  // What the head handed out so far says: its current line (the start of it), the request
  // line, the declared body, and the last bytes, to see where the head ends.
  std::string line_;
  std::string requestLine_;
  bool sawRequestLine_ = false;
  std::optional<std::size_t> contentLength_;
  bool chunked_ = false;
  unsigned tail_ = 0;
  std::size_t bodyHandedOut_ = 0;
  mutable bool missedDeadline_ = false;
};

}  // namespace kivo::devserver
