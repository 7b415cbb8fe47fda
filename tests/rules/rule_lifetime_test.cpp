// Cameras and boards that rules name are deleted and added again while
// capture threads record on those rules and another thread keeps evaluating
// them: nothing is used after it is freed, nothing races (the suite runs
// under AddressSanitizer and ThreadSanitizer), and the rules follow what the
// recorder has at each moment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/engine.h"
#include "core/settings.h"
#include "pipeline/board.h"
#include "pipeline/board_container.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/image.h"
#include "pipeline/rule_lookup.h"
#include "rules/rule_set.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fixture.h"
#include "tests/support/wait.h"

namespace {

constexpr int kLifeCameraType = 81;

// Every grab of the test boards by "<board>/<input>", so that the tests wait
// for frames instead of sleeping.
class GrabLog {
 public:
  void grabbed(const std::string& key) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++counts_[key];
    }
    grabbed_.notify_all();
  }
  int count(const std::string& key) {
    std::lock_guard<std::mutex> lock(lock_);
    return counts_[key];
  }
  // Until that input has been grabbed at least n times (20 s at most).
  bool waitForGrabs(const std::string& key, int n) {
    std::unique_lock<std::mutex> lock(lock_);
    return grabbed_.wait_for(lock, std::chrono::seconds(20), [&] { return counts_[key] >= n; });
  }
  // Until the condition holds, checked after every grab (20 s at most). The
  // condition must not call back into the log.
  bool waitFor(const std::function<bool()>& condition) {
    std::unique_lock<std::mutex> lock(lock_);
    return grabbed_.wait_for(lock, std::chrono::seconds(20), condition);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(lock_);
    counts_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable grabbed_;
  std::map<std::string, int> counts_;  // guarded by lock_
};

GrabLog& grabLog() {
  static GrabLog log;
  return log;
}

// Holds one question for the signal of a camera input inside the board, so
// that a test can act while a rule evaluation is in the middle of reading a
// camera: armed, the next question waits there until released.
class SignalGate {
 public:
  void arm() {
    std::lock_guard<std::mutex> lock(lock_);
    armed_ = true;
    inside_ = false;
    released_ = false;
  }
  // Called by the board for each question.
  void pass() {
    std::unique_lock<std::mutex> lock(lock_);
    if (!armed_) return;
    armed_ = false;
    inside_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  bool waitInside() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return inside_; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      released_ = true;
      armed_ = false;
    }
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool armed_ = false;     // guarded by lock_
  bool inside_ = false;    // guarded by lock_
  bool released_ = false;  // guarded by lock_
};

SignalGate& signalGate() {
  static SignalGate gate;
  return gate;
}

// The thread that destroyed each camera, by name.
class DestroyedCameras {
 public:
  void record(const std::string& name) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      threads_[name] = std::this_thread::get_id();
    }
    destroyed_.notify_all();
  }
  // Whether the camera is destroyed within the time: a grace period for a
  // destruction that must not happen, which no event can announce.
  bool destroyedWithin(const std::string& name, std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(lock_);
    return destroyed_.wait_for(lock, time, [&] { return threads_.count(name) != 0; });
  }
  std::optional<std::thread::id> by(const std::string& name) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = threads_.find(name);
    if (it == threads_.end()) return std::nullopt;
    return it->second;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(lock_);
    threads_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable destroyed_;
  std::map<std::string, std::thread::id> threads_;  // guarded by lock_
};

DestroyedCameras& destroyedCameras() {
  static DestroyedCameras log;
  return log;
}

// Another thread that asks for rule values in a loop for as long as it
// lives, as capture, protocol and HTTP threads do, and counts the answers.
class Evaluator {
 public:
  explicit Evaluator(std::vector<std::string> rules) : rules_(std::move(rules)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Evaluator() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // How often the rule answered the value (1 true, 0 false, -1 no such rule).
  int seen(const std::string& rule, int value) {
    std::lock_guard<std::mutex> lock(lock_);
    return seen_[rule + "=" + std::to_string(value)];
  }

 private:
  void run() {
    while (!stopping_) {
      for (const std::string& rule : rules_) {
        dvrRuleLookup* lookup = dvrRuleLookupInstance();
        const int value = lookup ? lookup->ruleValue(rule) : -1;
        std::lock_guard<std::mutex> lock(lock_);
        ++seen_[rule + "=" + std::to_string(value)];
      }
      std::this_thread::yield();
    }
  }

  const std::vector<std::string> rules_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::map<std::string, int> seen_;  // guarded by lock_
  std::thread thread_;
};

class RuleLifetimeTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    globals->declare("globalrecordrule", "", dvrType::HIDDEN, dvrFlag::STRING);
    grabLog().clear();
    destroyedCameras().clear();
    dvrBoard::resetIdCounter();
    // Every picture differs from the input's previous one (a bar moves), so
    // each frame has motion. Input 3 has no signal, so not every input in use
    // has one; digital input 0 is on. Cameras record at 25 frames per second.
    types.emplace(
        dvrFakeBoard::Traits{"lifeboard", kLifeCameraType, 4, 1, true, false},
        dvrFakeCamera::smallShape().value("framerate", 25),
        [](dvrFakeBoard& board) {
          board.setSignal(3, false);
          board.setDigitalInput(0, 1);
          board.onSignalAsked = [](int input) {
            if (input >= 0) signalGate().pass();
          };
          board.onGrab = [&board](int input) {
            grabLog().grabbed(std::string(board.name()) + "/" + std::to_string(input));
          };
        },
        [](dvrFakeCamera& camera) {
          camera.onDestroyed = [](dvrFakeCamera& me) { destroyedCameras().record(me.name()); };
        });
    dvrStartCapturePipeline();
    rules = std::make_unique<dvrRuleSet>();
    rules->install();
  }
  void TearDown() override {
    signalGate().release();
    core->stop();  // every capture thread ends before the engine and the rules go
    core->setCaptureSide(nullptr);
    rules.reset();
    types.reset();
    dvrEngineTest::TearDown();
  }
  void run(const std::string& line) { console->execute(line); }
  std::optional<dvrFakeDeviceTypes> types;
  dvrCamera* camera(const char* name) { return dvrCapture()->cameras().findCamera(name); }
  dvrCamera* gate() { return camera("Gate"); }
  bool ruleIs(const char* name) { return rules->evaluate(name).value(); }

  // Waits until the camera has recorded a frame more than now.
  bool recordsAgain(dvrCamera* cam) {
    const int before = cam->frames().statistics().framesRecorded;
    return grabLog().waitFor([&] { return cam->frames().statistics().framesRecorded > before; });
  }
  // Waits until a frame that the camera grabbed after this call has been
  // decided and handed on, then checks that three more frames are not recorded.
  void expectNoMoreRecording(dvrCamera* cam, const std::string& key) {
    const int grabbed = grabLog().count(key);
    // The frame in flight now may still be recorded; the next one was grabbed
    // after the call and is over once the one after it is grabbed.
    ASSERT_TRUE(grabLog().waitForGrabs(key, grabbed + 2));
    const int settled = cam->frames().statistics().framesRecorded;
    ASSERT_TRUE(grabLog().waitForGrabs(key, grabbed + 5));
    EXPECT_EQ(cam->frames().statistics().framesRecorded, settled);
  }

  std::unique_ptr<dvrRuleSet> rules;
};

// Gate records on motion only while the rule "DoorDark" (Door's input has no
// signal) is true. Its capture thread is held inside the question for Door's
// signal while the main thread deletes Door: Door leaves the list at once but
// is destroyed only once that evaluation has let go of it, and then by the
// main thread, not by the capture thread.
TEST_F(RuleLifetimeTest, CameraStaysAliveWhileACaptureThreadEvaluatesItsRule) {
  run("AddCard lifeboard Yard");
  run("AddCamera Yard 0 Gate");
  run("AddCamera Yard 1 Door");
  run("AddRule DoorDark");
  run("AddRuleNode DoorDark 7 0 0 0 Door");
  run("set camera Gate recordbyrule string DoorDark");
  run("Start");
  signalGate().arm();
  ASSERT_TRUE(signalGate().waitInside()) << "Gate's capture thread asks for Door's signal";

  bool destroyedWhileHeld = true;
  bool leftTheList = false;
  std::thread releaser([&] {
    dvrWaitUntil([] { return dvrCapture()->cameras().shareCamera("Door") == nullptr; });
    leftTheList = dvrCapture()->cameras().shareCamera("Door") == nullptr;
    // The deletion now stops Door and would destroy it at once if it did not
    // wait for Gate's evaluation.
    destroyedWhileHeld = destroyedCameras().destroyedWithin("Door", std::chrono::milliseconds(300));
    signalGate().release();
  });
  run("DelCamera Door");  // returns once the evaluation has let go
  releaser.join();
  EXPECT_TRUE(leftTheList);
  EXPECT_FALSE(destroyedWhileHeld) << "Door is not destroyed while Gate's thread reads it";
  ASSERT_TRUE(destroyedCameras().by("Door").has_value());
  EXPECT_EQ(*destroyedCameras().by("Door"), std::this_thread::get_id()) << "destroyed by the deleting thread";
  EXPECT_EQ(camera("Door"), nullptr);
  EXPECT_TRUE(gate()->isRunning());
}

// Gate records on motion only while the rule "Watched" (motion in Door) is
// true, so its capture thread evaluates the rule for every frame, finding
// Door by name, while the main thread deletes Door and adds it again.
TEST_F(RuleLifetimeTest, CameraNamedByMotionRuleIsDeletedWhileAnotherRecordsOnIt) {
  run("AddCard lifeboard Yard");
  run("AddCamera Yard 0 Gate");
  run("set camera Gate recordbyrule string Watched");
  run("AddRule Watched");
  run("AddRuleNode Watched 9 0 0 0 Door");
  run("Start");
  dvrCamera* gate = camera("Gate");
  ASSERT_NE(gate, nullptr);
  ASSERT_TRUE(gate->isRunning());

  Evaluator evaluator({"Watched"});
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    run("AddCamera Yard 1 Door");
    ASSERT_NE(camera("Door"), nullptr);
    ASSERT_TRUE(camera("Door")->isRunning()) << "a camera added while started records at once";
    ASSERT_TRUE(recordsAgain(gate)) << "Gate records while Door, named by its rule, records motion";

    run("DelCamera Door");
    EXPECT_EQ(camera("Door"), nullptr);
    EXPECT_FALSE(ruleIs("Watched")) << "a deleted camera has no motion";
    EXPECT_TRUE(gate->isRunning());
    expectNoMoreRecording(gate, "Yard/0");
    run("Refresh");  // the main thread's evaluation of every rule, meanwhile
  }
  evaluator.stop();
  EXPECT_GT(evaluator.seen("Watched", 1), 0) << "the other thread saw Door's motion";
  EXPECT_GT(evaluator.seen("Watched", 0), 0) << "and Door gone";
  EXPECT_EQ(evaluator.seen("Watched", -1), 0);
}

// The board Yard, whose cameras record, is deleted and added again while
// Watcher, on another board, records continuously by a rule on "\any:Yard"
// (true while Yard exists, since not all its inputs have a signal), and
// another thread keeps evaluating that rule and one on Yard's digital input.
// Rounds alternate the DelCard command (which stops and restarts all
// capture) with the capture side's own deletion, during which the other
// cameras keep running.
TEST_F(RuleLifetimeTest, BoardNamedByAnyNodeIsDeletedAndAddedAgainWhileCamerasRecord) {
  run("AddCard lifeboard Street");
  run("AddCamera Street 0 Watcher");
  // No motion recording for Watcher (a rule without nodes is false), only continuous.
  run("AddRule Never");
  run("set camera Watcher recordbyrule string Never");
  run("set camera Watcher recordbyruleC string AnyDark");
  run("AddRule AnyDark");
  run("AddRuleNode AnyDark 7 0 0 0 \\any:Yard");
  run("AddRule YardInput");
  run("AddRuleNode YardInput 5 0 0 0 Yard");
  auto addYard = [&] {
    run("AddCard lifeboard Yard");
    run("AddCamera Yard 0 YardCam");
    run("AddCamera Yard 1 YardCam2");
  };
  addYard();
  run("Start");
  dvrCamera* watcher = camera("Watcher");
  ASSERT_NE(watcher, nullptr);

  Evaluator evaluator({"AnyDark", "YardInput"});
  constexpr int kRounds = 16;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NE(camera("YardCam"), nullptr);
    ASSERT_TRUE(camera("YardCam")->isRunning());
    EXPECT_TRUE(ruleIs("AnyDark"));
    EXPECT_TRUE(ruleIs("YardInput"));
    dvrCamera* yardCam = camera("YardCam");
    ASSERT_TRUE(recordsAgain(yardCam)) << "Yard's cameras record";
    ASSERT_TRUE(recordsAgain(watcher)) << "Watcher records while Yard lacks a signal";

    if (round % 2 == 0) {
      run("DelCard Yard");
    } else {
      EXPECT_TRUE(dvrCapture()->deleteBoardAndCameras("Yard"));
    }
    EXPECT_EQ(dvrCapture()->boards().findBoard("Yard"), nullptr);
    EXPECT_EQ(camera("YardCam"), nullptr);
    EXPECT_EQ(camera("YardCam2"), nullptr);
    EXPECT_FALSE(ruleIs("AnyDark")) << "a missing device gives false";
    EXPECT_FALSE(ruleIs("YardInput"));
    ASSERT_TRUE(watcher->isRunning());
    expectNoMoreRecording(watcher, "Street/0");
    run("Refresh");

    addYard();
  }
  evaluator.stop();
  for (const char* rule : {"AnyDark", "YardInput"}) {
    EXPECT_GT(evaluator.seen(rule, 1), 0) << rule << " with Yard";
    EXPECT_GT(evaluator.seen(rule, 0), 0) << rule << " without Yard";
  }
}

}  // namespace
