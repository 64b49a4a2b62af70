#include "dev_deadline_socket_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace kivo::devserver {
namespace {

using Clock = DeadlineSocketStream::Clock;

// How often a wait looks whether the server is stopping.
constexpr std::chrono::milliseconds kStopCheck{100};
// Only the start of a head line matters here: the method and path, or a header's name and a
// number.
constexpr size_t kMaxLineKept = 256;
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
  line_.clear();
  requestLine_.clear();
  sawRequestLine_ = false;
  contentLength_.reset();
  chunked_ = false;
  tail_ = 0;
  bodyHandedOut_ = 0;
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
  size_t i = 0;
  for (; i < length && phase_ == Phase::head; ++i) {
    const char c = data[i];
    if (c == '\n') {
      finishHeadLine();
    } else if (line_.size() < kMaxLineKept) {
      line_.push_back(c);
    }
    tail_ = ((tail_ << 8) | static_cast<unsigned char>(c)) & 0xffffffU;
    if (tail_ == kHeadEnd) {
      // The body, if any, follows. Uploads may be large and are bounded by the per-read
      // timeout only; everything else must arrive by the body deadline.
      phase_ = isUpload(requestLine_) ? Phase::free : Phase::body;
    }
  }
  bodyHandedOut_ += length - i;
}

void DeadlineSocketStream::finishHeadLine() {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (!sawRequestLine_) {
    sawRequestLine_ = true;
    requestLine_ = line_;
  } else if (const auto colon = line_.find(':'); colon != std::string::npos) {
    std::string name = line_.substr(0, colon);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string value = line_.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    if (name == "content-length") {
      std::size_t declared = 0;
      const char* begin = first == std::string::npos ? value.data() : value.data() + first;
      const char* end = value.data() + value.size();
      const auto [stop, ec] = std::from_chars(begin, end, declared);
      // Unreadable: assume the body is not consumed, so the connection closes.
      contentLength_ = ec == std::errc() && stop == end ? declared : SIZE_MAX;
    } else if (name == "transfer-encoding") {
      chunked_ = true;
    }
  }
  line_.clear();
}

bool DeadlineSocketStream::bodyLeftUnread() const {
  // A head cut short leaves its rest unread; a connection that never started one has none.
  if (phase_ == Phase::head) return sawRequestLine_ || !line_.empty();
  // The end of a chunked body is not tracked here; such a connection is simply not reused.
  if (chunked_) return true;
  return bodyHandedOut_ < contentLength_.value_or(0);
}

void DeadlineSocketStream::finishAfterUnreadBody(Clock::time_point until) {
  ::shutdown(sock_, SHUT_WR);
  begin_ = end_ = 0;
  while (pollUntil(POLLIN, until)) {
    const ssize_t n = ::recv(sock_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n == 0) return;
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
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
