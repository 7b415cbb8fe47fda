// The client board and the remote view against a scripted server on a real
// loopback socket: what goes over the wire for the login, seeking, dragging,
// the speed and the camera selection, how the server's position, minute list
// and day list become the view's, and that an unanswered day list returns
// within its limit.
#include "net/remote/view_remote.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/command.h"
#include "net/network.h"
#include "net/remote/board_client.h"
#include "net/remote/server_protocol.h"
#include "tests/support/fixture.h"

namespace {

using namespace std::chrono_literals;

// A server that logs any client in and answers as it is told; it records
// every command line and request body it receives.
class ScriptedServer {
 public:
  using Answer = std::function<std::optional<std::string>(const std::string& body)>;
  // answer(body) gives the payload of a response, or nullopt for none; it
  // is called on the server's threads, never after it has been replaced.
  void setAnswer(Answer answer) {
    std::lock_guard<std::mutex> lock(answerLock_);
    answer_ = std::move(answer);
  }

  ScriptedServer() : listener_(dvrNetworkAddress("", 0)) {
    for (int port = 30000 + static_cast<int>(::getpid() % 20000); port < 65000; port += 7) {
      if (listener_.listen(port) == 1) {
        port_ = port;
        break;
      }
    }
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedServer() {
    stop_.store(true);
    listener_.close();
    {
      std::lock_guard<std::mutex> lock(lock_);
      for (auto& c : connections_) c->close();
    }
    thread_.join();
    for (auto& t : readers_) t.join();
  }
  int port() const { return port_; }

  // Waits until a received line or body satisfies the predicate.
  bool await(const std::function<bool(const std::vector<std::string>&)>& done, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return done(received_); });
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(lock_);
    return received_;
  }
  bool has(const std::string& text) {
    return await([&](const std::vector<std::string>& r) { return std::find(r.begin(), r.end(), text) != r.end(); });
  }

 private:
  void run() {
    while (!stop_.load()) {
      if (!listener_.waitForConnection(20)) continue;
      std::shared_ptr<dvrNetwork> connection(listener_.accept());
      if (!connection) continue;
      std::lock_guard<std::mutex> lock(lock_);
      connections_.push_back(connection);
      readers_.emplace_back([this, connection] { serve(connection); });
    }
  }
  void serve(std::shared_ptr<dvrNetwork> connection) {
    dvrProtocolInput input;
    std::vector<dvrProtocolInput::Event> events;
    char buffer[4096];
    while (!stop_.load() && connection->isConnected()) {
      if (!connection->dataPending(10)) continue;
      const int n = connection->receiveSome(buffer, sizeof buffer);
      if (n <= 0) break;
      input.feed(buffer, static_cast<std::size_t>(n), events);
      for (const auto& e : events) {
        {
          std::lock_guard<std::mutex> lock(lock_);
          received_.push_back(e.text);
        }
        changed_.notify_all();
        if (e.kind != dvrProtocolInput::Event::Kind::request) continue;
        std::optional<std::string> payload;
        if (e.text.rfind("versioninfo", 0) == 0) payload = "2 Test Remote\r\n";
        else if (e.text.rfind("login", 0) == 0) payload = "login successful";
        else if (e.text == "ping") payload = std::to_string(std::time(nullptr));
        else if (e.text == "listcameras") payload = "0\r\n";
        else {
          std::lock_guard<std::mutex> lock(answerLock_);
          if (answer_) payload = answer_(e.text);
        }
        if (payload) {
          const std::string out = dvrProtocolResponseHeader(e.id, payload->size()) + *payload;
          connection->send(out.data(), static_cast<int>(out.size()));
        }
      }
      events.clear();
    }
  }

  dvrNetworkServer listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> readers_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<dvrNetwork>> connections_;  // guarded by lock_
  std::vector<std::string> received_;                     // guarded by lock_
  std::mutex answerLock_;
  Answer answer_;  // guarded by answerLock_
};

class RemoteViewTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    server = std::make_unique<ScriptedServer>();
    ASSERT_NE(server->port(), 0);
    board = std::make_unique<dvrBoard_client>();
    board->setName("RemA");
    board->settings().setText("host", "127.0.0.1");
    board->settings().setInt("port", server->port());
    ASSERT_TRUE(board->connect());
    for (int i = 0; i < 500 && !board->isConnected(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(board->isConnected());
  }
  void TearDown() override {
    view.reset();
    board.reset();
    server.reset();
    dvrEngineTest::TearDown();
  }
  void makeView() {
    view = std::make_unique<dvrView_remote>(*board);
    ASSERT_TRUE(server->has("clearbuffer x"));
    ASSERT_TRUE(server->has("gettime"));
    ASSERT_TRUE(server->has("minutelist"));
  }
  bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 300; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

  // What the servers' answers count and look at: members, so that they
  // outlive the answers, which the server's threads call until TearDown.
  std::atomic<int> minuteAnswers{0};
  std::atomic<bool> answerDays{true};
  std::unique_ptr<ScriptedServer> server;
  std::unique_ptr<dvrBoard_client> board;
  std::unique_ptr<dvrView_remote> view;
};

TEST_F(RemoteViewTest, LogsInWithTheDefaultsItKeepsAndNeverLogsThePassword) {
  EXPECT_TRUE(server->has("login plamo plamo 25 50"));
  EXPECT_STREQ(board->settings().getText("username"), "plamo");
  EXPECT_STREQ(board->settings().getText("password"), "plamo");
  for (const std::string& line : logLines()) EXPECT_EQ(line.find("plamo plamo"), std::string::npos) << line;
}

TEST_F(RemoteViewTest, SeekingSpeedAndDraggingGoToTheServer) {
  ASSERT_NO_FATAL_FAILURE(makeView());
  EXPECT_TRUE(view->seek(1700000000, 250));
  EXPECT_TRUE(server->has("seekto 1700000000 250"));
  view->setSpeed(-4);
  EXPECT_TRUE(server->has("setspeed -4"));

  // While dragging, seeks move the view only; releasing sends the last one.
  view->setDragging(true);
  view->seek(1700000100, 0);
  view->seek(1700000200, 500);
  view->setDragging(false);
  EXPECT_TRUE(server->has("seekto 1700000200 500"));
  const auto r = server->received();
  EXPECT_EQ(std::count(r.begin(), r.end(), "seekto 1700000100 0"), 0);
  EXPECT_EQ(std::count(r.begin(), r.end(), "seekto 1700000200 500"), 1);
}

TEST_F(RemoteViewTest, SelectionCommandsNameOnlyTheBoardsCameras) {
  ASSERT_NO_FATAL_FAILURE(makeView());
  view->selectCamera(board->boardId(), 2);
  EXPECT_TRUE(server->has("selectcameras 1 2"));
  view->selectCamera(board->boardId(), 0);
  EXPECT_TRUE(server->has("selectcameras 2 2 0"));
  // Another board's camera: no command.
  view->selectCamera(board->boardId() + 1, 5);
  view->deselectCamera(board->boardId(), 2);
  EXPECT_TRUE(server->has("selectcameras 1 0"));
  for (const std::string& line : server->received()) {
    if (line.rfind("selectcameras", 0) == 0) {
      EXPECT_EQ(line.find(" 5"), std::string::npos) << line;
    }
  }
  view->clearSelection();
  EXPECT_TRUE(server->has("selectcameras 0"));
}

TEST_F(RemoteViewTest, ThePositionAndMinuteListAreTheServers) {
  const std::int32_t hour = 1700000000 - 1700000000 % 3600;  // 10:00:00 of some day, as it were
  server->setAnswer([this, hour](const std::string& body) -> std::optional<std::string> {
    if (body == "gettime") return "1700000123 456";
    if (body == "minutelist") {
      // One range with ten recorded seconds at a quarter past, once.
      if (minuteAnswers.fetch_add(1) > 0) return std::string();
      std::vector<std::int32_t> recorded;
      for (int i = 0; i < 10; ++i) recorded.push_back(hour + 900 + i);
      return dvrProtocolMinuteList(hour, hour + 3599, hour - 7200, hour + 7200, recorded);
    }
    return std::nullopt;
  });
  ASSERT_NO_FATAL_FAILURE(makeView());
  EXPECT_TRUE(eventually([&] { return view->position().seconds == 1700000123; }));
  EXPECT_EQ(view->position().milliseconds, 456);
  ASSERT_TRUE(eventually([&] { return view->minuteList().size() == 10; }));
  std::vector<std::int32_t> expected;
  for (int i = 0; i < 10; ++i) expected.push_back(hour + 900 + i);
  EXPECT_EQ(view->minuteList(), expected);
  EXPECT_EQ(view->bounds(dvrViewCache::minutes), std::make_pair(hour - 7200, hour + 7200));
  std::vector<std::int32_t> within;
  view->minutesInRange(hour + 905, hour + 3000, &within, nullptr);
  EXPECT_EQ(within.size(), 5u);
  EXPECT_FALSE(view->minuteListEmpty());
}

TEST_F(RemoteViewTest, DayListsArriveOrTimeOutEmpty) {
  server->setAnswer([this](const std::string& body) -> std::optional<std::string> {
    if (body == "getdaylist 3 2026") return answerDays.load() ? std::optional<std::string>("3 1 15 31") : std::nullopt;
    if (body == "getdaylist 4 2026") return "2 3 x";  // a malformed day: no days
    return std::nullopt;
  });
  ASSERT_NO_FATAL_FAILURE(makeView());
  std::vector<std::tm> days;
  ASSERT_TRUE(view->dayList(3, 2026, days));
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].tm_mday, 1);
  EXPECT_EQ(days[2].tm_mday, 31);
  EXPECT_EQ(days[1].tm_mon, 0);  // only the day of the month is set

  EXPECT_TRUE(view->dayList(4, 2026, days));
  EXPECT_TRUE(days.empty());

  answerDays.store(false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(view->dayList(3, 2026, days));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(days.empty());
  EXPECT_LT(waited, std::chrono::milliseconds(dvrView_remote::kDayListWaitMilliseconds + 3000));
}

TEST_F(RemoteViewTest, GoingAwayDeletesItsPeriodicRequests) {
  ASSERT_NO_FATAL_FAILURE(makeView());
  view.reset();
  EXPECT_TRUE(server->await([](const std::vector<std::string>& r) {
    return std::count_if(r.begin(), r.end(), [](const std::string& l) { return l.rfind("delrequest", 0) == 0; }) >= 2;
  }));
}

}  // namespace
