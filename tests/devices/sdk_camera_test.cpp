// Cameras reached through the camera maker's SDK (the simulated library of
// platform/netsdk): the board's channel options, the model choices, pictures
// compressed and recorded like an analog camera's, and a board deleted while
// the SDK's threads deliver.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "core/console.h"
#include "core/text.h"
#include "devices/camera_vivotek.h"
#include "devices/device_kinds.h"
#include "pipeline/board_container.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/frame_sink.h"
#include "pipeline/image.h"
#include "platform/netsdk/netsdk.h"
#include "tests/support/fixture.h"

namespace {

class CountingSink : public dvrFrameSink {
 public:
  bool put(const dvrFrameRecord& record, const std::uint8_t*, int) override {
    std::lock_guard<std::mutex> lock(lock_);
    ++frames_[record.input];
    last_ = record;
    arrived_.notify_all();
    return true;
  }
  bool waitFor(int input, int count) {
    std::unique_lock<std::mutex> lock(lock_);
    return arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return frames_[input] >= count; });
  }
  dvrFrameRecord last() {
    std::lock_guard<std::mutex> lock(lock_);
    return last_;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::map<int, int> frames_;
  dvrFrameRecord last_;
};

class SdkCameraTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    globals->declare("globalrecordrule", "", dvrType::HIDDEN, dvrFlag::STRING);
    dvrRegisterDeviceKinds();
    dvrStartCapturePipeline();
    dvrSetFrameSink(&sink);
    simFile("models", "IP7137-VVTK\nGENERIC-RTSP\nIP7139-VVTK-R2\nVS7100-VVTK\n");
    console->execute("AddCard vivotek V1");
    board = dynamic_cast<dvrBoard_mpeg4_vivotek*>(dvrCapture()->boards().findBoard("V1"));
  }
  void TearDown() override {
    core->stop();
    core->setCaptureSide(nullptr);
    dvrSetFrameSink(nullptr);
    dvrUnregisterDeviceKinds();
    dvrEngineTest::TearDown();
  }
  void simFile(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir->path() + "/sim/netsdk");
    std::ofstream(dir->path() + "/sim/netsdk/" + name) << text;
  }
  // A camera on the input pointed at a simulated camera, recording every frame.
  dvrCamera_mpeg4_vivotek* addCamera(int input, const std::string& name, const std::string& host) {
    console->execute(dvrFormat("AddCamera V1 %d %s", input, name.c_str()));
    console->execute("set camera " + name + " noclosewindow int 1");
    console->execute("set camera " + name + " host string " + host);
    console->execute("set camera " + name + " model int 2");
    console->execute("set camera " + name + " framerate int 25");
    console->execute("set camera " + name + " recordbyruleC string Always");
    return dynamic_cast<dvrCamera_mpeg4_vivotek*>(dvrCapture()->cameras().findCamera(name));
  }
  void recordAlways() {
    console->execute("AddRule Always");
    console->execute("AddRuleNode Always 4 0 0 0 " + std::string(168, 'A'));
  }

  CountingSink sink;
  dvrBoard_mpeg4_vivotek* board = nullptr;
};

TEST_F(SdkCameraTest, ChannelOptionsAndModelChoices) {
  ASSERT_NE(board, nullptr);
  EXPECT_STREQ(board->typeName(), "vivotek");
  EXPECT_EQ(board->inputCount(), 64);
  EXPECT_EQ(board->cameraType(0), dvrCAMERA_TYPE_VIVOTEK);
  struct Option {
    int input;
    const char* key;
    std::string text;
    bool taken;
  };
  const Option options[] = {
      {0, "port", "abc", true},  {0, "port", "0", true},  {0, "channel", "0", true}, {0, "channel", "40", true},
      {0, "host", std::string(300, 'h'), true},             {63, "type", "IP7137-VVTK", true},
      {64, "host", "x", false},  {-1, "host", "x", false}, {0, "colour", "red", false},
  };
  for (const Option& o : options) EXPECT_EQ(board->setChannelOption(o.input, o.key, o.text), o.taken) << o.key;

  console->execute("AddCamera V1 1 Cam");
  auto* camera = dynamic_cast<dvrCamera_mpeg4_vivotek*>(dvrCapture()->cameras().findCamera("Cam"));
  ASSERT_NE(camera, nullptr);
  const dvrSettingSet& s = camera->settings();
  EXPECT_EQ(s.getInt("streaming"), 0);
  EXPECT_EQ(s.getInt("wd_override"), -1);
  const int model = s.find("model");
  ASSERT_EQ(s.choiceCount(model), 3);  // the names with "VVTK", shown up to "-VV"
  EXPECT_EQ(s.choiceText(model, 0), "IP7137");
  EXPECT_EQ(s.choiceValue(model, 0), 0);
  EXPECT_EQ(s.choiceText(model, 1), "IP7139");
  EXPECT_EQ(s.choiceValue(model, 1), 2);
  EXPECT_EQ(s.choiceText(model, 2), "VS7100");

  // Without a host nothing is opened, and the log says why.
  console->execute("set camera Cam model int 0");
  camera->start();
  EXPECT_EQ(board->openProblem(1), "no host given");
  EXPECT_EQ(camera->connectionState(), dvrCamera_mpeg4::kNoConnection);
  camera->stop();
}

TEST_F(SdkCameraTest, PicturesAreCompressedAndRecordedLikeAnAnalogCamerasAndAUnreachableHostIsTold) {
  ASSERT_NE(board, nullptr);
  recordAlways();
  simFile("unreachable", "gone.example\n");
  dvrCamera_mpeg4_vivotek* cam = addCamera(0, "Cam", "cam1.example");
  dvrCamera_mpeg4_vivotek* gone = addCamera(1, "Gone", "gone.example");
  ASSERT_TRUE(cam && gone);
  console->execute("set camera Cam codec int 1");  // Motion JPEG: every frame a key frame
  ASSERT_TRUE(cam->reinit());
  ASSERT_TRUE(gone->reinit());
  cam->start();
  gone->start();
  ASSERT_TRUE(sink.waitFor(0, 10));
  const dvrFrameRecord record = sink.last();
  EXPECT_EQ(record.header.width, 352);
  EXPECT_EQ(record.header.height, 288);
  EXPECT_EQ(record.header.fourccView(), "MJPG");
  EXPECT_TRUE(record.header.isKeyFrame());
  EXPECT_EQ(cam->connectionState(), dvrCamera_mpeg4::kPictures);
  {
    std::lock_guard<std::recursive_mutex> lock(cam->imageLock());
    ASSERT_NE(cam->image(), nullptr);
    EXPECT_EQ(cam->image()->width(), 352);
  }
  // The unreachable camera records nothing and says so.
  const auto told = [&] {
    for (const std::string& line : logLines())
      if (line.find("Camera Gone: the connection to gone.example failed.") != std::string::npos) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!told() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(told());
  EXPECT_EQ(gone->connectionState(), dvrCamera_mpeg4::kNoConnection);
  EXPECT_EQ(gone->frames().statistics().framesRecorded.load(), 0);
  cam->stop();
  gone->stop();
}

// Deleting a board while its SDK threads deliver pictures as fast as they
// can: no callback may reach the deleted board or its cameras (the
// sanitiser builds tell).
TEST_F(SdkCameraTest, DeletingTheBoardWhileCallbacksArriveIsClean) {
  simFile("rate", "1000\n");
  simFile("delay", "0\n");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) console->execute("AddCard vivotek V1");
    board = dynamic_cast<dvrBoard_mpeg4_vivotek*>(dvrCapture()->boards().findBoard("V1"));
    ASSERT_NE(board, nullptr);
    for (int i = 0; i < 4; ++i) {
      dvrCamera_mpeg4_vivotek* camera = addCamera(i, dvrFormat("C%d", i), dvrFormat("cam%d.example", i));
      ASSERT_NE(camera, nullptr);
      camera->reinit();
      camera->start();
    }
    // Pictures arrive on every camera before the board goes.
    for (int i = 0; i < 4; ++i) {
      auto* camera = dynamic_cast<dvrCamera_mpeg4*>(dvrCapture()->cameras().findCamera(dvrFormat("C%d", i)));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (camera->connectionState() != dvrCamera_mpeg4::kPictures && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(camera->connectionState(), dvrCamera_mpeg4::kPictures);
    }
    console->execute("DelCard V1");
    EXPECT_EQ(dvrCapture()->boards().findBoard("V1"), nullptr);
    EXPECT_EQ(dvrCapture()->cameras().findCamera("C0"), nullptr);
  }
}

}  // namespace
