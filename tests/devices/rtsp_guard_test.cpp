#include "devices/rtsp_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// A camera on the loopback address that answers the first request it reads
// with a fixed reply, then keeps the connection until the other side closes.
class FakeCamera {
 public:
  explicit FakeCamera(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeCamera() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  const std::string& request() const { return request_; }

 private:
  void serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    char buffer[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
  }
  std::string reply_;
  std::string request_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Connects to the guard, sends a request and reads what comes back until
// the guard closes the connection or `want` bytes came.
std::string exchange(int port, const std::string& request, std::size_t want) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    while (got.size() < want) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

const std::string kDescribe = "DESCRIBE rtsp://127.0.0.1/h264 RTSP/1.0\r\nCSeq: 2\r\n\r\n";

}  // namespace

TEST(RtspGuard, RepliesPassWholeAndHostileOnesEndTheConnection) {
  const std::string body(40000, 'v');
  const std::string interleaved = std::string("$\x00\x01\x00", 4) + std::string(256, 'r');
  struct Case {
    const char* label;
    std::string reply;
    bool passes;
    std::int64_t announced;  // what the refusal tells, when refused
  };
  const Case cases[] = {
      {"a reply with its body", "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 40000\r\n\r\n" + body, true, 0},
      {"then interleaved data", "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n" + interleaved, true, 0},
      {"a body announced at a gigabyte", "RTSP/1.0 200 OK\r\nCSeq: 2\r\ncontent-length: 1000000000\r\n\r\nvvvv",
       false, 1000000000},
      {"one byte beyond the bound", "RTSP/1.0 200 OK\r\nContent-Length: 65537\r\n\r\n", false, 65537},
      {"a length that is no number", "RTSP/1.0 200 OK\r\nContent-Length: 12ab\r\n\r\n", false, -1},
      {"a head that never ends", "RTSP/1.0 200 OK\r\nX-Filler: " + std::string(20000, 'x'), false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeCamera camera(c.reply);
    std::atomic<std::int64_t> refused{0};
    dvrRtspGuard guard;
    const int local = guard.start("127.0.0.1", camera.port(), 5000, [&](std::int64_t n) { refused = n; });
    ASSERT_GT(local, 0);
    const std::string got = exchange(local, kDescribe, c.passes ? c.reply.size() : SIZE_MAX);
    guard.stop();
    EXPECT_EQ(camera.request(), kDescribe) << "the request reaches the camera as it was sent";
    if (c.passes) {
      EXPECT_EQ(got, c.reply);
      EXPECT_FALSE(guard.refusedReply());
    } else {
      EXPECT_TRUE(guard.refusedReply());
      EXPECT_EQ(refused.load(), c.announced);
      EXPECT_EQ(got.find("RTSP/1.0"), std::string::npos) << "nothing of the refused reply passes";
    }
  }
}

TEST(RtspGuard, UrlsThroughTheGuard) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* through;  // with the guard on port 4000
  };
  const Case cases[] = {
      {"rtsp://cam.local/live", true, "cam.local", 554, "rtsp://127.0.0.1:4000/live"},
      {"rtsp://boss:pw%40x@10.0.0.5:8554/a/b?c=1", true, "10.0.0.5", 8554, "rtsp://boss:pw%40x@127.0.0.1:4000/a/b?c=1"},
      {"rtsp://[fe80::1]:555/x", true, "fe80::1", 555, "rtsp://127.0.0.1:4000/x"},
      {"RTSP://host", true, "host", 554, "rtsp://127.0.0.1:4000"},
      {"rtsp://host:0/x", false, "", 0, ""},
      {"rtsp://host:99999/x", false, "", 0, ""},
      {"rtsp:///x", false, "", 0, ""},
      {"http://host/x", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string host;
    int port = 0;
    ASSERT_EQ(dvrRtspUrlParts(c.url, host, port), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(dvrRtspUrlThrough(c.url, 4000), c.through);
  }
}
