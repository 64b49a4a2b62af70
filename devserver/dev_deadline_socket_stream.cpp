#include "dev_deadline_socket_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kivo::devserver {
namespace {

using Clock = DeadlineSocketStream::Clock;

// How often a wait looks whether the server is stopping.
constexpr std::chrono::milliseconds kStopCheck{100};
// Longer request lines are refused by cpp-httplib anyway; only the start matters here.
constexpr size_t kMaxRequestLineKept = 256;
// The last three bytes of a head: a line break, then an empty line.
constexpr unsigned kHeadEnd = ('\n' << 16) | ('\r' << 8) | '\n';

bool isUpload(const std::string& requestLine) {
  return requestLine.rfind("PUT /objects/", 0) == 0;
}

void describe(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

DeadlineSocketStream::DeadlineSocketStream(socket_t sock, Timeouts timeouts,
                                           const std::atomic<socket_t>& listener)
    : sock_(sock), timeouts_(timeouts), listener_(listener) {}

void DeadlineSocketStream::beginRequest(Clock::time_point headDeadline,
                                        Clock::time_point bodyDeadline) {
  phase_ = Phase::head;
  headDeadline_ = headDeadline;
  bodyDeadline_ = bodyDeadline;
  requestLine_.clear();
  requestLineDone_ = false;
  tail_ = 0;
  missedDeadline_ = false;
}

bool DeadlineSocketStream::waitForRequest(Clock::time_point until) {
  if (begin_ < end_) return true;
  if (!pollUntil(POLLIN, std::min(until, headDeadline_))) return false;
  // Readable may also mean the peer closed; peek so a closed connection ends here quietly.
  char probe = 0;
  const ssize_t n = ::recv(sock_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0;
}

std::optional<Clock::time_point> DeadlineSocketStream::readDeadline() const {
  switch (phase_) {
    case Phase::head:
      return headDeadline_;
    case Phase::body:
      return bodyDeadline_;
    case Phase::free:
      break;
  }
  return std::nullopt;
}

bool DeadlineSocketStream::pollUntil(short events, Clock::time_point until) const {
  for (;;) {
    if (listener_.load() == INVALID_SOCKET) return false;
    const auto now = Clock::now();
    if (now >= until) return false;
    const auto slice = std::min<Clock::duration>(until - now, kStopCheck);
    pollfd fd{sock_, events, 0};
    const int ready = ::poll(
        &fd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool DeadlineSocketStream::is_readable() const {
  if (begin_ < end_) return true;
  const auto deadline = readDeadline();
  const auto timeout = Clock::now() + timeouts_.read;
  if (!deadline || timeout <= *deadline) return pollUntil(POLLIN, timeout);
  if (pollUntil(POLLIN, *deadline)) return true;
  if (Clock::now() >= *deadline) missedDeadline_ = true;
  return false;
}

bool DeadlineSocketStream::is_writable() const {
  return pollUntil(POLLOUT, Clock::now() + timeouts_.write);
}

ssize_t DeadlineSocketStream::read(char* ptr, size_t size) {
  if (size == 0) return 0;
  while (begin_ == end_) {
    if (!is_readable()) return -1;
    const ssize_t n = ::recv(sock_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return -1;
    }
    begin_ = 0;
    end_ = static_cast<size_t>(n);
  }
  const size_t length = std::min(size, end_ - begin_);
  std::memcpy(ptr, buffer_.data() + begin_, length);
  begin_ += length;
  noteHandedOut(ptr, length);
  return static_cast<ssize_t>(length);
}

void DeadlineSocketStream::noteHandedOut(const char* data, size_t length) {
  if (phase_ != Phase::head) return;
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    if (!requestLineDone_) {
      if (c == '\r' || c == '\n') {
        requestLineDone_ = true;
      } else if (requestLine_.size() < kMaxRequestLineKept) {
        requestLine_.push_back(c);
      }
    }
    tail_ = ((tail_ << 8) | static_cast<unsigned char>(c)) & 0xffffffU;
    if (tail_ == kHeadEnd) {
      // The body, if any, follows. Uploads may be large and are bounded by the per-read
      // timeout only; everything else must arrive by the body deadline.
      phase_ = isUpload(requestLine_) ? Phase::free : Phase::body;
      return;
    }
  }
}

ssize_t DeadlineSocketStream::write(const char* ptr, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(sock_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && is_writable()) continue;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

void DeadlineSocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    describe(address, ip, port);
  }
}

void DeadlineSocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    describe(address, ip, port);
  }
}

}  // namespace kivo::devserver
