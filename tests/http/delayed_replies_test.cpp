// The HTTP server's delayed replies over loopback connections: each held
// connection is answered at its own time and closed, the throttle hears of
// every one let go, and dropping the holder closes what it still holds.
#include "net/http/delayed_replies.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "net/login_throttle.h"
#include "net/network.h"

namespace {

using namespace std::chrono_literals;

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

class DelayedRepliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freePort();
    server = std::make_unique<dvrNetworkServer>(dvrNetworkAddress("", port));
    ASSERT_EQ(server->listen(), 1);
  }
  // A client connected to the server, and the server's side of it.
  std::pair<std::unique_ptr<dvrNetworkClient>, std::unique_ptr<dvrNetwork>> connect() {
    auto client = std::make_unique<dvrNetworkClient>();
    EXPECT_EQ(client->connect(dvrNetworkAddress("127.0.0.1", port)), 1);
    EXPECT_TRUE(server->waitForConnection(5000));
    return {std::move(client), std::unique_ptr<dvrNetwork>(server->accept())};
  }
  // What a client receives until the connection closes, and when.
  static std::future<std::pair<std::string, std::chrono::steady_clock::time_point>> readAll(dvrNetworkClient& c) {
    return std::async(std::launch::async, [&c] {
      std::string got;
      char byte;
      c.setReceiveWait(10000);
      while (c.receive(&byte, 1) == 1) got += byte;
      return std::make_pair(got, std::chrono::steady_clock::now());
    });
  }

  int port = 0;
  std::unique_ptr<dvrNetworkServer> server;
  dvrLoginThrottle throttle;
};

TEST_F(DelayedRepliesTest, EachIsAnsweredAtItsTimeThenClosed) {
  dvrHTTPDelayedReplies replies(throttle);
  struct Held {
    const char* reply;
    std::chrono::milliseconds delay;
  } held[] = {{"late", 600ms}, {"early", 100ms}, {"middle", 300ms}};
  std::vector<std::unique_ptr<dvrNetworkClient>> clients;
  std::vector<std::future<std::pair<std::string, std::chrono::steady_clock::time_point>>> reads;
  const auto start = std::chrono::steady_clock::now();
  for (const Held& h : held) {
    auto [client, peer] = connect();
    ASSERT_NE(peer, nullptr);
    throttle.failed("10.0.0.9");
    replies.hold(std::move(peer), h.reply, h.delay, "10.0.0.9");
    reads.push_back(readAll(*client));
    clients.push_back(std::move(client));
  }
  EXPECT_EQ(throttle.waiting("10.0.0.9"), 3);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    ASSERT_EQ(reads[i].wait_for(10s), std::future_status::ready) << held[i].reply;
    const auto [text, when] = reads[i].get();
    EXPECT_EQ(text, held[i].reply);
    EXPECT_GE(when - start, held[i].delay) << held[i].reply << " answered early";
  }
  EXPECT_EQ(replies.held(), 0u);
  EXPECT_EQ(throttle.waiting("10.0.0.9"), 0) << "the throttle hears of every answer";
}

TEST_F(DelayedRepliesTest, TheHolderClosesWhatItHoldsWhenItGoesAndTakesNoMoreThanItsMost) {
  auto replies = std::make_unique<dvrHTTPDelayedReplies>(throttle);
  std::vector<std::unique_ptr<dvrNetworkClient>> clients;
  for (std::size_t i = 0; i <= dvrHTTPDelayedReplies::kMaxHeld; ++i) {
    auto [client, peer] = connect();
    ASSERT_NE(peer, nullptr);
    throttle.failed("10.0.0.7");
    replies->hold(std::move(peer), "never", 60s, "10.0.0.7");
    clients.push_back(std::move(client));
  }
  EXPECT_EQ(replies->held(), dvrHTTPDelayedReplies::kMaxHeld) << "one too many is closed at once";
  EXPECT_EQ(throttle.waiting("10.0.0.7"), static_cast<int>(dvrHTTPDelayedReplies::kMaxHeld));
  auto last = readAll(*clients.back());
  ASSERT_EQ(last.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(last.get().first, "");
  const auto start = std::chrono::steady_clock::now();
  replies.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the holder does not wait for its times";
  auto first = readAll(*clients.front());
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get().first, "") << "closed unanswered";
  EXPECT_EQ(throttle.waiting("10.0.0.7"), 0);
}

}  // namespace
