// Boards and cameras that other threads hold stay alive until they let go,
// and are then destroyed by the thread that deleted them, never by the
// thread that happened to let go last; a camera is stopped before it goes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/engine.h"
#include "pipeline/board.h"
#include "pipeline/board_container.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/image.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fixture.h"
#include "tests/support/wait.h"

namespace {

constexpr int kKeptCameraType = 82;

// What happened to each board and camera by name, from any thread.
struct Destruction {
  std::thread::id thread;
  bool wasRunning = false;
};

class Destructions {
 public:
  void record(const std::string& name, bool wasRunning) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      done_[name] = {std::this_thread::get_id(), wasRunning};
    }
    changed_.notify_all();
  }
  // Whether it is destroyed within the time: a grace period for a
  // destruction that must not happen, which no event can announce.
  bool happensWithin(const std::string& name, std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, time, [&] { return done_.count(name) != 0; });
  }
  bool happened(const std::string& name) {
    std::lock_guard<std::mutex> lock(lock_);
    return done_.count(name) != 0;
  }
  Destruction of(const std::string& name) {
    std::lock_guard<std::mutex> lock(lock_);
    return done_[name];
  }
  void clear() {
    std::lock_guard<std::mutex> lock(lock_);
    done_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Destruction> done_;  // guarded by lock_
};

Destructions& destructions() {
  static Destructions log;
  return log;
}

class ContainerLifetimeTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    destructions().clear();
    // Each board and camera notes its destruction; a camera notes whether it
    // was still running (the container must have stopped it).
    types.emplace(
        dvrFakeBoard::Traits{"keptboard", kKeptCameraType, 4, 0, false, false},
        dvrFakeCamera::smallShape().value("framerate", 25),
        [](dvrFakeBoard& b) { b.onDestroyed = [](dvrFakeBoard& me) { destructions().record(me.name(), false); }; },
        [](dvrFakeCamera& c) {
          c.onDestroyed = [](dvrFakeCamera& me) { destructions().record(me.name(), me.isRunning()); };
        });
    dvrStartCapturePipeline();
  }
  void TearDown() override {
    core->stop();
    core->setCaptureSide(nullptr);
    types.reset();
    dvrEngineTest::TearDown();
  }
  std::optional<dvrFakeDeviceTypes> types;
  void run(const std::string& line) { console->execute(line); }
  dvrBoardContainer& boards() { return dvrCapture()->boards(); }
  dvrCameraContainer& cameras() { return dvrCapture()->cameras(); }
};

TEST_F(ContainerLifetimeTest, HeldObjectOutlivesItsDeletionAndGoesOnTheDeletingThread) {
  struct Case {
    const char* label;
    const char* gone;  // the object held while it is deleted
    std::function<std::shared_ptr<void>()> hold;
    std::function<void()> remove;
    std::function<bool()> listed;
  };
  auto cameraListed = [this] { return cameras().shareCamera("Door") != nullptr; };
  auto boardListed = [this] { return boards().shareBoard("Yard") != nullptr; };
  const Case cases[] = {
      {"a camera found by name, deleted by name", "Door",
       [this] { return std::shared_ptr<void>(cameras().shareCamera("oor")); },
       [this] { EXPECT_TRUE(cameras().deleteCamera("Door")); }, cameraListed},
      {"a camera found by device and input, deleted with its board's cameras", "Door",
       [this] {
         return std::shared_ptr<void>(cameras().shareCameraByDeviceInput(boards().findBoard("Yard")->boardId(), 1));
       },
       [this] { EXPECT_EQ(cameras().deleteCamerasOf(boards().findBoard("Yard")), 2); }, cameraListed},
      {"a snapshot of the cameras, all deleted", "Door",
       [this] {
         return std::shared_ptr<void>(std::make_shared<std::vector<dvrCameraContainer::Shared>>(cameras().cameras()));
       },
       [this] { EXPECT_TRUE(cameras().deleteAllCameras()); }, cameraListed},
      {"a board found by name, deleted with its cameras", "Yard",
       [this] { return std::shared_ptr<void>(boards().shareBoard("Ya")); },
       [] { EXPECT_TRUE(dvrCapture()->deleteBoardAndCameras("yard")); }, boardListed},
      {"a snapshot of the boards, all deleted", "Yard",
       [this] {
         return std::shared_ptr<void>(std::make_shared<std::vector<dvrBoardContainer::Shared>>(boards().boards()));
       },
       [] { EXPECT_TRUE(dvrCapture()->deleteAllBoards()); }, boardListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    destructions().clear();
    run("AddCard keptboard Yard");
    run("AddCamera Yard 0 Gate");
    run("AddCamera Yard 1 Door");
    run("Start");
    ASSERT_NE(cameras().findCamera("Door"), nullptr);
    ASSERT_TRUE(cameras().findCamera("Door")->isRunning());

    std::shared_ptr<void> held = c.hold();
    ASSERT_NE(held, nullptr);
    std::thread::id deleting;
    // The deleting thread acts as the command thread; this one only holds
    // and looks up, as a capture or protocol thread does.
    std::thread deleter([&] {
      deleting = std::this_thread::get_id();
      c.remove();
    });
    dvrWaitUntil([&] { return !c.listed(); });
    EXPECT_FALSE(c.listed()) << "out of the list at once, before it is destroyed";
    // The deletion now stops the camera (if it is one) and would destroy the
    // object at once if it did not wait for this thread.
    EXPECT_FALSE(destructions().happensWithin(c.gone, std::chrono::milliseconds(300)))
        << "not destroyed while another thread holds it";

    held.reset();  // the last holder lets go: the deleting thread destroys it
    deleter.join();
    ASSERT_TRUE(destructions().happened(c.gone));
    EXPECT_EQ(destructions().of(c.gone).thread, deleting) << "destroyed by the deleting thread";
    EXPECT_NE(destructions().of(c.gone).thread, std::this_thread::get_id());
    if (destructions().happened("Door")) {
      EXPECT_FALSE(destructions().of("Door").wasRunning) << "stopped before it was destroyed";
      // Its input was released by the deletion itself.
      if (boards().findBoard("Yard")) {
        run("AddCamera Yard 1 Door");
        EXPECT_NE(cameras().findCamera("Door"), nullptr) << "the input is free again";
      }
    }
    run("Stop");
    run("DelCards");
  }
}

TEST_F(ContainerLifetimeTest, SharedLookupsFindWhatTheCommandThreadFinds) {
  run("AddCard keptboard Yard");
  run("AddCard keptboard Backyard");
  run("AddCamera Yard 0 Front");
  run("AddCamera Yard 1 Front2");
  run("AddCamera Backyard 1 Back");
  const int yard = boards().findBoard("Yard")->boardId();
  const int backyard = boards().findBoard("Backyard")->boardId();
  struct Case {
    const char* label;
    const char* text;
    const char* expected;  // null: nothing
  };
  const Case cameraCases[] = {
      {"whole name", "Back", "Back"},
      {"substring, first in order", "ront", "Front"},
      {"case-sensitive", "front", nullptr},
      {"no such camera", "Side", nullptr},
  };
  for (const Case& c : cameraCases) {
    SCOPED_TRACE(c.label);
    const dvrCameraContainer::Shared shared = cameras().shareCamera(c.text);
    EXPECT_EQ(shared.get(), cameras().findCamera(c.text));
    EXPECT_STREQ(shared ? shared->name() : nullptr, c.expected);
  }
  const Case boardCases[] = {
      {"substring, first in order", "ard", "Yard"},
      {"a longer name", "Back", "Backyard"},
      {"case-sensitive", "yard", "Backyard"},
      {"no such board", "Street", nullptr},
  };
  for (const Case& c : boardCases) {
    SCOPED_TRACE(c.label);
    const dvrBoardContainer::Shared shared = boards().shareBoard(c.text);
    EXPECT_EQ(shared.get(), boards().findBoard(c.text));
    EXPECT_STREQ(shared ? shared->name() : nullptr, c.expected);
  }
  struct DeviceCase {
    const char* label;
    int device, input;
    const char* expected;
  };
  const DeviceCase deviceCases[] = {
      {"first board, second input", yard, 1, "Front2"},
      {"second board", backyard, 1, "Back"},
      {"an input without a camera", backyard, 0, nullptr},
      {"no such device", -1, 1, nullptr},
  };
  for (const DeviceCase& c : deviceCases) {
    SCOPED_TRACE(c.label);
    const dvrCameraContainer::Shared shared = cameras().shareCameraByDeviceInput(c.device, c.input);
    EXPECT_EQ(shared.get(), cameras().findCameraByDeviceInput(c.device, c.input));
    EXPECT_STREQ(shared ? shared->name() : nullptr, c.expected);
  }
  // Snapshots keep the order of the lists.
  std::vector<std::string> names;
  for (const auto& camera : cameras().cameras()) names.push_back(camera->name());
  EXPECT_EQ(names, (std::vector<std::string>{"Front", "Front2", "Back"}));
  names.clear();
  for (const auto& board : boards().boards()) names.push_back(board->name());
  EXPECT_EQ(names, (std::vector<std::string>{"Yard", "Backyard"}));
}

}  // namespace
