/*
 * Relays one RTSP control connection between a local reader and a camera on a thread of its own,
 * screening only the camera's direction. start binds an ephemeral loopback port and launches run,
 * which accepts one client, connects to the camera, then polls both sockets in 100 ms slices so
 * that stopping_ is seen within a slice. Client bytes go to the camera untouched; camera bytes
 * pass through ReplyReader, which holds each head until it is complete and its Content-Length is
 * checked. stop and run share the socket numbers under fdLock_, so stop can shut them down and
 * wake any blocking call.
 */
#include "devices/rtsp_guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/thread_name.h"

namespace {

constexpr int kSliceMs = 100;  // how often a wait looks whether the guard is to end
constexpr std::size_t kChunk = 65536;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes everything or fails (the other side closed, the guard stops).
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE, which would
    // end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The Content-Length of a head, 0 without one, -1 for one that is no number.
std::int64_t contentLength(std::string_view head) {
  std::size_t at = 0;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equalNoCase(line.substr(0, colon), "content-length")) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Eighteen digits at most keep n within int64, since 999999999999999999 is below the type's
    // limit of about 9.2e18; "Content-Length:  512 " gives 512 after trimming.
    if (value.empty() || value.size() > 18) return -1;
    std::int64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    return n;
  }
  return 0;
}

// The camera's side of the stream, message by message: what may pass on.
class ReplyReader {
 public:
  // Takes bytes from the camera; appends what may go on to out. False (and
  // announced set) when a message is refused.
  bool take(const char* data, std::size_t size, std::string& out, std::int64_t& announced) {
    for (std::size_t i = 0; i < size;) {
      switch (state_) {
        // This state consumes no byte: it picks the message kind from the current byte, which the
        // next pass of the loop then stores as the first byte of the head or packet.
        case State::start:
          if (data[i] == '$') {
            state_ = State::interleavedHead;
            small_.clear();
          } else {
            state_ = State::head;
            head_.clear();
          }
          break;
        case State::interleavedHead:
          small_.push_back(data[i++]);
          if (small_.size() == 4) {
            out += small_;
            // The four bytes are '$', the channel and a big-endian length: length bytes 0x01 0x2C
            // give 300 body bytes to pass; a zero length goes straight back to start.
            remaining_ = (static_cast<unsigned char>(small_[2]) << 8) | static_cast<unsigned char>(small_[3]);
            state_ = remaining_ > 0 ? State::body : State::start;
          }
          break;
        case State::head: {
          head_.push_back(data[i++]);
          // The size check runs before the end-of-head test, so a head of exactly kMaxHead bytes
          // is taken and one byte more is refused.
          if (head_.size() > dvrRtspGuard::kMaxHead) {
            announced = -1;
            return false;
          }
          if (head_.size() >= 4 && head_.compare(head_.size() - 4, 4, "\r\n\r\n") == 0) {
            const std::int64_t length = contentLength(head_);
            if (length < 0 || length > dvrRtspGuard::kMaxBody) {
              announced = length < 0 ? -1 : length;
              return false;
            }
            // A head is forwarded only once it is complete and checked, so the reader never sees
            // part of a refused message.
            out += head_;
            remaining_ = length;
            state_ = remaining_ > 0 ? State::body : State::start;
          }
          break;
        }
        case State::body: {
          const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, size - i));
          out.append(data + i, n);
          i += n;
          remaining_ -= static_cast<std::int64_t>(n);
          if (remaining_ == 0) state_ = State::start;
          break;
        }
      }
    }
    return true;
  }

 private:
  enum class State { start, interleavedHead, head, body };
  State state_ = State::start;
  std::string head_;
  std::string small_;
  std::int64_t remaining_ = 0;
};

// A connection to host:port within timeoutMs, or -1; ends early when stop turns true.
int connectTo(const std::string& host, int port, int timeoutMs, const std::atomic<bool>& stop) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0 && !stop.load(); a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    // The connect is non-blocking so that the wait below can watch stop; EINPROGRESS means the
    // attempt goes on in the background.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      closeFd(fd);
      continue;
    }
    bool connected = false;
    for (int waited = 0; waited < timeoutMs && !stop.load(); waited += kSliceMs) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, kSliceMs) > 0) {
        int error = 0;
        socklen_t length = sizeof error;
        // Writability only says the attempt finished; SO_ERROR tells whether it succeeded, and
        // either way this address's wait ends here.
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        break;
      }
    }
    if (!connected) closeFd(fd);
  }
  freeaddrinfo(found);
  // Back to blocking, so sendAll and recv in the relay block instead of returning EAGAIN; stop
  // wakes them with shutdown.
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

dvrRtspGuard::~dvrRtspGuard() { stop(); }

int dvrRtspGuard::start(const std::string& host, int port, int timeoutMs, Refused refused) {
  // A previous relay is ended and joined first, so only one thread at a time uses this object's
  // sockets.
  stop();
  stopping_ = false;
  refused_ = false;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding port 0 lets the kernel pick a free port, which getsockname reads back into address for
  // the return value; the backlog of 1 fits the single connection taken.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closeFd(listener_);
    return 0;
  }
  onRefused_ = std::move(refused);
  thread_ = std::thread([this, host, port, timeoutMs] { run(host, port, timeoutMs); });
  return ntohs(address.sin_port);
}

void dvrRtspGuard::stop() {
  // stopping_ is set before the shutdowns so that run, woken by them, leaves its loops instead of
  // waiting again.
  stopping_ = true;
  {
    // Whatever the relay waits in ends now.
    std::lock_guard<std::mutex> lock(fdLock_);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    if (camera_ >= 0) ::shutdown(camera_, SHUT_RDWR);
  }
  if (thread_.joinable()) thread_.join();
  // The listener is closed only after the join, because run polls and accepts on it.
  closeFd(listener_);
}

void dvrRtspGuard::run(std::string host, int port, int timeoutMs) {
  dvrNameThisThread("rtsp guard");
  int client = -1;
  // The reader has timeoutMs to connect to the guard; without a client the thread just ends and
  // leaves the listener for stop to close.
  for (int waited = 0; client < 0 && waited < timeoutMs && !stopping_.load(); waited += kSliceMs) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) > 0) client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  if (client < 0) return;
  {
    std::lock_guard<std::mutex> lock(fdLock_);
    client_ = client;
  }
  // connectTo is given stopping_ so that stop ends a pending connect within one slice.
  int camera = stopping_.load() ? -1 : connectTo(host, port, timeoutMs, stopping_);
  {
    std::lock_guard<std::mutex> lock(fdLock_);
    camera_ = camera;
    // stop may have run while connectTo was under way and found camera_ at -1; shutting down here,
    // under the same lock, leaves no socket it missed.
    if (camera >= 0 && stopping_.load()) ::shutdown(camera, SHUT_RDWR);
  }
  ReplyReader replies;
  std::vector<char> buffer(kChunk);
  std::string out;
  while (camera >= 0 && !stopping_.load()) {
    pollfd p[2] = {{client, POLLIN, 0}, {camera, POLLIN, 0}};
    const int ready = ::poll(p, 2, kSliceMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (p[0].revents) {
      const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
      // Requests from the reader are not inspected; a closed reader (n of 0) or a failed send ends
      // the relay.
      if (n <= 0 || !sendAll(camera, buffer.data(), static_cast<std::size_t>(n))) break;
    }
    if (p[1].revents) {
      const ssize_t n = ::recv(camera, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      out.clear();
      std::int64_t announced = 0;
      const bool pass = replies.take(buffer.data(), static_cast<std::size_t>(n), out, announced);
      // Complete messages that came before a refused one in the same chunk still reach the reader
      // before the connection ends.
      if (!out.empty() && !sendAll(client, out.data(), out.size())) break;
      if (!pass) {
        refused_ = true;
        if (onRefused_) onRefused_(announced);
        break;
      }
    }
  }
  // Ends both sides: the reader sees the connection closed.
  std::lock_guard<std::mutex> lock(fdLock_);
  // The members are cleared under fdLock_ before the descriptors are closed, so stop never shuts
  // down a number the system may already have given to another file.
  client_ = camera_ = -1;
  ::shutdown(client, SHUT_RDWR);
  ::close(client);
  if (camera >= 0) {
    ::shutdown(camera, SHUT_RDWR);
    ::close(camera);
  }
}

bool dvrRtspUrlParts(const std::string& url, std::string& host, int& port) {
  if (url.size() < 8 || !equalNoCase(std::string_view(url).substr(0, 7), "rtsp://")) return false;
  std::string_view rest = std::string_view(url).substr(7);
  std::string_view authority = rest.substr(0, rest.find('/'));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  port = 554;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(authority.substr(1, close - 1));
    authority = authority.substr(close + 1);
    if (!authority.empty() && authority.front() != ':') return false;
  } else {
    const std::size_t colon = authority.find(':');
    host = std::string(authority.substr(0, colon));
    authority = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!authority.empty()) {
    const std::string_view digits = authority.substr(1);
    if (digits.empty() || digits.size() > 5) return false;
    int p = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return false;
    port = p;
  }
  return !host.empty();
}

std::string dvrRtspUrlThrough(const std::string& url, int localPort) {
  const std::size_t pathAt = url.find('/', 7);
  std::string authority = url.substr(7, pathAt == std::string::npos ? std::string::npos : pathAt - 7);
  const std::size_t at = authority.rfind('@');
  const std::string user = at == std::string::npos ? "" : authority.substr(0, at + 1);
  return "rtsp://" + user + "127.0.0.1:" + std::to_string(localPort) +
         (pathAt == std::string::npos ? std::string() : url.substr(pathAt));
}
