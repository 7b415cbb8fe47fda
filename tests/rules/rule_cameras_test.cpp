/*
 * Checks that the rule cameras read motion and lost signal from the capture engine, and that rules
 * built by console commands evaluate from that live state. The fixture registers a fake board
 * type, starts the capture pipeline, installs a rule set, then adds a board and two cameras by
 * console command.
 */
#include "rules/rule_cameras.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/console.h"
#include "pipeline/board_container.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "rules/rule_set.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fixture.h"

namespace {

constexpr int kCameraType = 78;

// The rule set over the real capture engine: cameras found by name, motion
// from their recording state, signal from their board.
class RuleCamerasTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    // Input 2 has lost its signal.
    types.emplace(dvrFakeBoard::Traits{"signalboard", kCameraType, 4, 0, false, false}, dvrFakeCamera::smallShape(),
                  [](dvrFakeBoard& board) { board.setSignal(2, false); });
    dvrStartCapturePipeline();
    rules = std::make_unique<dvrRuleSet>();
    rules->install();
    console->execute("addcard signalboard Yard");
    console->execute("addcamera Yard 1 Gate");
    console->execute("addcamera Yard 2 Fence");
  }
  void TearDown() override {
    // Tears down in reverse of SetUp: the rule set goes first, which also clears the installed
    // lookup.
    rules.reset();
    core->setCaptureSide(nullptr);
    types.reset();
    dvrEngineTest::TearDown();
  }
  std::optional<dvrFakeDeviceTypes> types;
  std::unique_ptr<dvrRuleSet> rules;
};

TEST_F(RuleCamerasTest, CameraConditionsReadTheCaptureEngine) {
  dvrRuleCameras& cameras = dvrCaptureCameras();
  struct Case {
    const char* label;
    int motion;
    int signalLost;
    const char* camera;
  };
  // An unknown camera name gives -1 for both motion and signal lost.
  const Case cases[] = {
      {"camera with signal, no motion", 0, 0, "Gate"},
      {"camera whose input lost its signal", 0, 1, "Fence"},
      {"no such camera", -1, -1, "Nowhere"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cameras.motion(c.camera), c.motion) << c.label;
    EXPECT_EQ(cameras.signalLost(c.camera), c.signalLost) << c.label;
  }
  // Motion is read from this statistics field, so setting it to 1 makes motion("Gate") return 1.
  dvrCapture()->cameras().findCamera("Gate")->frames().statistics().motionRecording = 1;
  EXPECT_EQ(cameras.motion("Gate"), 1);

  console->execute("AddRule Moving");
  // Node type 9 tests a camera's motion; type 7 tests whether its input lost the signal, so Dark
  // is true through Fence on input 2.
  console->execute("AddRuleNode Moving 9 0 0 0 Gate");
  console->execute("AddRule Dark");
  console->execute("AddRuleNode Dark 7 0 0 0 Fence");
  EXPECT_EQ(rules->evaluate("Moving"), std::optional<bool>(true));
  EXPECT_EQ(rules->evaluate("Dark"), std::optional<bool>(true));
  // Moving turns false once the field is cleared, so each evaluation reads the camera again.
  dvrCapture()->cameras().findCamera("Gate")->frames().statistics().motionRecording = 0;
  EXPECT_EQ(rules->evaluate("Moving"), std::optional<bool>(false));

  // The capture threads ask through the lookup the rule set installs.
  ASSERT_EQ(dvrRuleLookupInstance(), rules.get());
  // ruleValue answers 1 for true, 0 for false and -1 for an unknown rule.
  EXPECT_EQ(dvrRuleLookupInstance()->ruleValue("Dark"), 1);
  EXPECT_EQ(dvrRuleLookupInstance()->ruleValue("Moving"), 0);
  EXPECT_EQ(dvrRuleLookupInstance()->ruleValue("Nothing"), -1);
  rules.reset();
  EXPECT_EQ(dvrRuleLookupInstance(), nullptr);
}

}  // namespace
