// The TCP transport over real loopback connections: line reading, exact
// receives and their limits, sends on lost connections, the receive wait,
// closing from another thread, peer addresses and the library references.
#include "net/network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "tests/support/fixture.h"

namespace {

using namespace std::chrono_literals;

// A port nothing listens on just now: the system picks one for a socket bound
// to port 0, which is then closed.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// A listening server, a client connected to it and the server's side of that
// connection (the peer).
class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dvrNetworkLibraryReferences(), 0) << "a previous test left a reference";
    dvrLogOpen(dir.file("tavel.log"));
    port = freePort();
    ASSERT_GT(port, 0);
    server = std::make_unique<dvrNetworkServer>(dvrNetworkAddress("", port));
    ASSERT_EQ(server->listen(), 1);
    client = std::make_unique<dvrNetworkClient>();
    ASSERT_EQ(client->connect(dvrNetworkAddress("127.0.0.1", port)), 1);
    ASSERT_TRUE(server->waitForConnection(5000));
    peer.reset(server->accept());
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->isConnected());
  }
  void TearDown() override {
    peer.reset();
    client.reset();
    server.reset();
    dvrLogClose();
    EXPECT_EQ(dvrNetworkLibraryReferences(), 0);
  }

  // The number of log lines that end with text.
  int logged(const std::string& text) const {
    int count = 0;
    std::string log = dvrReadFile(dir.file("tavel.log"));
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  // Sends each piece from the peer on a thread of its own, pausing between them.
  std::thread sendPieces(std::vector<std::string> pieces, std::chrono::milliseconds pause) {
    return std::thread([this, pieces = std::move(pieces), pause] {
      for (const std::string& piece : pieces) {
        peer->sendText(piece);
        std::this_thread::sleep_for(pause);
      }
    });
  }

  dvrTempDir dir;
  int port = 0;
  std::unique_ptr<dvrNetworkServer> server;
  std::unique_ptr<dvrNetworkClient> client;
  std::unique_ptr<dvrNetwork> peer;
};

struct LineCase {
  const char* name;
  std::string bytes;
  int capacity;
  std::vector<std::pair<int, std::string>> lines;  // result and text of each read in turn
};

TEST_F(NetworkTest, ReadsLinesEndedByCarriageReturnAndLineFeed) {
  const std::string longLine = std::string(1024, 'A') + std::string(976, 'B');
  const std::vector<LineCase> cases = {
      {"plain line", "abc\r\n", 1024, {{4, "abc"}}},
      {"carriage return and the byte after it dropped", "ab\rx\r\n", 1024, {{3, "ab"}}},
      {"bare line feed kept", "a\nb\r\n", 1024, {{4, "a\nb"}}},
      {"empty line", "\r\n", 1024, {{1, ""}}},
      {"two lines in one packet", "one\r\ntwo\r\n", 1024, {{4, "one"}, {4, "two"}}},
      {"line longer than the capacity", longLine + "\r\n", 1024,
       {{1025, std::string(1024, 'A')}, {977, std::string(976, 'B')}}},
      {"line exactly the capacity", "abcd\r\n", 4, {{5, "abcd"}, {1, ""}}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(peer->sendText(c.bytes), static_cast<int>(c.bytes.size()));
    for (const auto& [result, text] : c.lines) {
      std::vector<char> buffer(c.capacity + 1, '#');
      EXPECT_EQ(client->readLine(buffer.data(), c.capacity), result);
      EXPECT_EQ(std::string(buffer.data()), text);
    }
    EXPECT_FALSE(client->dataPending()) << "bytes left over";
  }
}

TEST_F(NetworkTest, LineReadFailsWhenTheLineDoesNotComeWithinTheWait) {
  client->setReceiveWait(50);
  char buffer[64];
  EXPECT_EQ(client->readLine(buffer, 63), -1) << "nothing at all";
  ASSERT_EQ(peer->sendText("ab"), 2);
  EXPECT_EQ(client->readLine(buffer, 63), -1) << "a line without its end";
  ASSERT_EQ(peer->sendText("ab\r"), 3);
  EXPECT_EQ(client->readLine(buffer, 63), -1) << "a carriage return with nothing after it";
  EXPECT_TRUE(client->isConnected());
}

TEST_F(NetworkTest, ReceivesExactBlocksArrivingInPieces) {
  struct Case {
    const char* name;
    int pieces;
  };
  // Each piece is at most one short read: well under the limit of 128.
  for (Case c : {Case{"10 packets", 10}, Case{"120 packets", 120}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces;
    std::string expected;
    for (int i = 0; i < c.pieces; ++i) {
      pieces.push_back(std::string(1, static_cast<char>('a' + i % 26)));
      expected += pieces.back();
    }
    std::thread sender = sendPieces(pieces, 6ms);
    std::string block(c.pieces, '\0');
    EXPECT_EQ(client->receive(block.data(), c.pieces), c.pieces);
    sender.join();
    EXPECT_EQ(block, expected);
    EXPECT_TRUE(client->isConnected());
  }
}

TEST_F(NetworkTest, ReceiveGivesUpOnAPeerTricklingSingleBytes) {
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  // At a byte a millisecond the peer would take 100 s to fill the block; it
  // gives up after 5000 bytes, far more than the reader's limit lets in.
  constexpr int kBlock = 100000;
  constexpr int kTrickled = 5000;
  std::thread sender([&] {
    while (!stop && sent < kTrickled && peer->sendText("x") == 1) {
      ++sent;
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<char> block(kBlock);
  int result = client->receive(block.data(), kBlock);
  stop = true;
  sender.join();
  EXPECT_EQ(result, -1);
  EXPECT_LT(sent, kTrickled) << "the peer ran out of bytes before the receive gave up";
}

TEST_F(NetworkTest, ReceiveWaitAndFailures) {
  client->setReceiveWait(50);
  char buffer[10];
  EXPECT_EQ(client->receive(buffer, 10), 0) << "nothing arrived: a time out, not a failure";
  EXPECT_TRUE(client->isConnected());
  EXPECT_EQ(client->receive(buffer, 0), 0);

  // Part of a block, then nothing: the block fails rather than waiting forever.
  ASSERT_EQ(peer->sendText("abc"), 3);
  EXPECT_EQ(client->receive(buffer, 10), -1);

  // The connection still works after a time out.
  ASSERT_EQ(peer->sendText("0123456789"), 10);
  EXPECT_EQ(client->receive(buffer, 10), 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_FALSE(client->dataPending());

  // The peer goes away in the middle of a block.
  ASSERT_EQ(peer->sendText("abc"), 3);
  peer.reset();
  EXPECT_EQ(client->receive(buffer, 10), -1);
}

TEST_F(NetworkTest, SendAndReceiveOnAClosedConnectionAreLoggedAndFail) {
  const std::string sendWarning = "Warning: [NET] Attempting to send through a closed connection!";
  const std::string receiveWarning = "Warning: [NET] Attempting to receive through a closed connection!";
  EXPECT_TRUE(client->close());
  EXPECT_FALSE(client->close()) << "already closed";
  EXPECT_FALSE(client->isConnected());
  char buffer[4];
  EXPECT_EQ(client->send("abcd", 4), -1);
  EXPECT_EQ(client->sendText(""), -1) << "even an empty send on a closed connection fails";
  EXPECT_EQ(client->receive(buffer, 4), -1);
  EXPECT_EQ(client->readLine(buffer, 3), -1);
  EXPECT_EQ(logged(sendWarning), 2);
  EXPECT_EQ(logged(receiveWarning), 2);
  EXPECT_EQ(client->peerAddress().host(), "");
}

TEST_F(NetworkTest, AFailedSendClosesTheConnection) {
  EXPECT_EQ(client->send("", 0), 0);
  peer.reset();
  // The first sends after the peer is gone may still be taken by the system;
  // one fails once the peer's reset has come back.
  std::string block(1000, 'x');
  int result = 0;
  for (int i = 0; i < 100000 && result != -1; ++i) result = client->sendText(block);
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(logged("[NET] Attempting to send through a closed connection!"), 0)
      << "the failing send itself is not a send on a closed connection";
  EXPECT_EQ(client->sendText(block), -1);
  EXPECT_EQ(logged("[NET] Attempting to send through a closed connection!"), 1);
}

TEST_F(NetworkTest, SendsFromTwoThreadsNeverInterleave) {
  // Blocks far larger than the socket's buffers, so that each send has to
  // wait for the reader in the middle of its block.
  static constexpr int kBlock = 4 << 20;
  static constexpr int kChunk = 65536;
  static constexpr int kBlocksEach = 4;
  auto sendBlocks = [this](char letter) {
    return std::thread([this, letter] {
      std::string block(kBlock, letter);
      for (int i = 0; i < kBlocksEach; ++i) EXPECT_EQ(client->sendText(block), kBlock);
    });
  };
  std::thread a = sendBlocks('a');
  std::thread b = sendBlocks('b');
  int counts[2] = {0, 0};
  [&] {
    std::string chunk(kChunk, '\0');
    for (int i = 0; i < 2 * kBlocksEach; ++i) {
      char letter = 0;
      for (int at = 0; at < kBlock; at += kChunk) {
        ASSERT_EQ(peer->receive(chunk.data(), kChunk), kChunk);
        if (at == 0) letter = chunk[0];
        ASSERT_TRUE(letter == 'a' || letter == 'b');
        ASSERT_EQ(chunk.find_first_not_of(letter), std::string::npos) << "block " << i << " mixes two sends";
      }
      ++counts[letter - 'a'];
    }
  }();
  // A reader that stopped early closes its end, so that the senders' sends fail.
  if (HasFatalFailure()) peer->close();
  a.join();
  b.join();
  EXPECT_EQ(counts[0], kBlocksEach);
  EXPECT_EQ(counts[1], kBlocksEach);
}

TEST_F(NetworkTest, CloseFromAnotherThreadEndsAWaitingReceive) {
  client->setReceiveWait(60000);
  auto receiving = std::async(std::launch::async, [this] {
    char byte;
    return client->receive(&byte, 1);
  });
  // Nothing tells when the receive has started waiting: give it a moment.
  // Closing before it got there fails it just the same, only logged.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(client->close());
  ASSERT_EQ(receiving.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(receiving.get(), -1);
}

// A peer that stops reading: a send far larger than the sockets' buffers
// stalls. It fails once the peer has taken nothing for the send wait, or at
// once when another thread closes the connection; either way the connection
// is closed afterwards.
TEST_F(NetworkTest, ASendToAPeerThatStopsReadingEndsByItsWaitOrByClose) {
  const std::string block(64 << 20, 'x');
  struct Case {
    const char* name;
    int sendWait;
    bool closeFromAnotherThread;
  };
  for (const Case& c : {Case{"the send wait runs out", 300, false}, Case{"closed meanwhile", 600000, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(client->connect(dvrNetworkAddress("127.0.0.1", port)), 1);
    ASSERT_TRUE(server->waitForConnection(5000));
    std::unique_ptr<dvrNetwork> silent(server->accept());  // never reads
    ASSERT_NE(silent, nullptr);
    client->setSendWait(c.sendWait);
    auto sending = std::async(std::launch::async, [&] { return client->sendText(block); });
    if (c.closeFromAnotherThread) {
      // Nothing tells when the send has filled the buffers and waits: give
      // it a moment. A close before it got there fails it just the same.
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(client->close());
    }
    const bool ended = sending.wait_for(20s) == std::future_status::ready;
    silent.reset();  // so that a send still blocked ends, and the test with it
    EXPECT_TRUE(ended) << "the send was still blocked after 20 s";
    EXPECT_EQ(sending.get(), -1);
    EXPECT_FALSE(client->isConnected());
  }
}

TEST_F(NetworkTest, ReceiveSomeTakesWhatHasArrived) {
  char buffer[64];
  client->setReceiveWait(100);
  EXPECT_EQ(client->receiveSome(buffer, sizeof buffer), 0) << "nothing within the wait";
  ASSERT_EQ(peer->sendText("abc"), 3);
  client->setReceiveWait(5000);
  EXPECT_EQ(client->receiveSome(buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  ASSERT_EQ(peer->sendText("0123456789"), 10);
  std::this_thread::sleep_for(50ms);  // both pieces arrived
  EXPECT_EQ(client->receiveSome(buffer, 4), 4) << "at most the capacity";
  EXPECT_EQ(client->receiveSome(buffer, sizeof buffer), 6) << "the rest stays for the next call";
  EXPECT_EQ(std::string(buffer, 6), "456789");
  peer.reset();
  EXPECT_EQ(client->receiveSome(buffer, sizeof buffer), -1) << "the peer closed";
}

TEST_F(NetworkTest, PeerAddressesOverLoopback) {
  dvrNetworkAddress ofServer = client->peerAddress();
  EXPECT_EQ(ofServer.host(), "127.0.0.1");
  EXPECT_EQ(ofServer.port(), port);
  dvrNetworkAddress ofClient = peer->peerAddress();
  EXPECT_EQ(ofClient.host(), "127.0.0.1");
  EXPECT_GT(ofClient.port(), 0);
  EXPECT_NE(ofClient.port(), port);
}

TEST(NetworkAddress, FormatsIPv4FirstByteFirst) {
  struct Case {
    unsigned char bytes[4];
    const char* text;
  };
  for (Case c : {Case{{10, 0, 0, 5}, "10.0.0.5"}, Case{{127, 0, 0, 1}, "127.0.0.1"},
                 Case{{192, 168, 1, 200}, "192.168.1.200"}, Case{{255, 255, 255, 255}, "255.255.255.255"},
                 Case{{0, 0, 0, 0}, "0.0.0.0"}}) {
    uint32_t host;
    std::memcpy(&host, c.bytes, 4);
    EXPECT_EQ(dvrFormatIPv4(host), c.text);
  }
}

TEST(NetworkAddress, KeepsAtMost255CharactersOfHost) {
  dvrNetworkAddress address(std::string(300, 'h'), 80);
  EXPECT_EQ(address.host(), std::string(255, 'h'));
  dvrNetworkAddress copy = address;
  EXPECT_EQ(copy.host(), std::string(255, 'h'));
  EXPECT_EQ(copy.port(), 80);
}

TEST(NetworkLibrary, InitialisedForTheFirstUserAndShutDownAfterTheLast) {
  ASSERT_EQ(dvrNetworkLibraryReferences(), 0);
  const int initialisations = dvrNetworkLibraryInitialisations();
  {
    dvrNetworkAddress address("127.0.0.1", 1);
    EXPECT_EQ(dvrNetworkLibraryReferences(), 1);
    EXPECT_EQ(dvrNetworkLibraryInitialisations(), initialisations + 1);
    {
      dvrNetworkClient client;
      dvrNetworkAddress copy = address;
      EXPECT_EQ(dvrNetworkLibraryReferences(), 3);
      EXPECT_EQ(dvrNetworkLibraryInitialisations(), initialisations + 1) << "initialised once";
    }
    EXPECT_EQ(dvrNetworkLibraryReferences(), 1);
  }
  EXPECT_EQ(dvrNetworkLibraryReferences(), 0);
  dvrNetworkClient again;
  EXPECT_EQ(dvrNetworkLibraryInitialisations(), initialisations + 2) << "initialised again after the shut-down";
}

TEST(NetworkServer, AcceptsWithoutWaitingAndWaitsWithALimit) {
  dvrNetworkServer server(dvrNetworkAddress("", freePort()));
  EXPECT_EQ(server.accept(), nullptr) << "not listening";
  EXPECT_FALSE(server.waitForConnection(10)) << "not listening";
  ASSERT_EQ(server.listen(), 1);
  EXPECT_EQ(server.accept(), nullptr) << "nothing pending, and no wait";
  EXPECT_FALSE(server.waitForConnection(50));

  dvrNetworkServer second(dvrNetworkAddress("", 0));
  testing::internal::CaptureStdout();
  EXPECT_EQ(second.listen(server.port()), -1) << "the port is taken";
  EXPECT_NE(testing::internal::GetCapturedStdout(), "") << "the library's error is printed";

  dvrNetworkClient client;
  ASSERT_EQ(client.connect(dvrNetworkAddress("127.0.0.1", server.port())), 1);
  ASSERT_TRUE(server.waitForConnection(5000));
  std::unique_ptr<dvrNetwork> accepted(server.accept());
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(accepted->sendText("hi"), 2);
  char buffer[2];
  EXPECT_EQ(client.receive(buffer, 2), 2);

  // Nobody listens any more once the server is closed.
  EXPECT_TRUE(server.close());
  dvrNetworkClient late;
  EXPECT_EQ(late.connect(dvrNetworkAddress("127.0.0.1", server.port())), -1);
  EXPECT_FALSE(late.isConnected());
}

TEST(NetworkServer, CloseFromAnotherThreadEndsAWaitForAConnection) {
  dvrNetworkServer server(dvrNetworkAddress("", freePort()));
  ASSERT_EQ(server.listen(), 1);
  auto waiting = std::async(std::launch::async, [&server] { return server.waitForConnection(60000); });
  // Nothing tells when the wait has started: give it a moment.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(server.close());
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  // It listens again on the same port.
  ASSERT_EQ(server.listen(), 1);
  dvrNetworkClient client;
  EXPECT_EQ(client.connect(dvrNetworkAddress("127.0.0.1", server.port())), 1);
}

}  // namespace
