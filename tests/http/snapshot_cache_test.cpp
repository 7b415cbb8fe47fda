// The HTTP server's snapshot cache over a camera whose picture the test
// paints: one encode per picture, size, quality and type however many
// requests ask for it at once; a new picture is encoded anew and the reply
// of the old one goes; exact headers and decodable pictures of the asked size,
// a side not asked following the picture's shape.
#include "net/http/snapshot_cache.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "net/http/http_request.h"
#include "pipeline/camera.h"
#include "pipeline/image.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fixture.h"

namespace {

class SnapshotCacheTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) wxImage::AddHandler(new wxJPEGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    camera = std::make_shared<dvrFakeCamera>(nullptr, dvrCameraShape());
  }
  // A request that asks for both sides.
  static dvrHttpSnapshot shot(int width, int height, int quality = 60, bool png = false) {
    dvrHttpSnapshot s;
    s.camera = 1;
    s.width = width;
    s.height = height;
    s.widthAsked = s.heightAsked = true;
    s.quality = quality;
    s.png = png;
    return s;
  }
  // The picture after the reply's header, decoded; checks the header first.
  static wxImage decoded(const dvrSnapshotCache::Reply& reply, bool png) {
    const std::string header = dvrHttpOkHeader(png);
    if (!reply || reply->compare(0, header.size(), header) != 0) return wxImage();
    wxMemoryInputStream in(reply->data() + header.size(), reply->size() - header.size());
    wxImage image;
    image.LoadFile(in, png ? wxBITMAP_TYPE_PNG : wxBITMAP_TYPE_JPEG);
    return image;
  }

  std::shared_ptr<dvrFakeCamera> camera;  // no board: the test paints its picture
  dvrSnapshotCache cache;
};

TEST_F(SnapshotCacheTest, RequestsForOnePictureShareOneEncode) {
  camera->paint(200);
  constexpr int kRequests = 16;
  std::vector<dvrSnapshotCache::Reply> replies(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i)
    threads.emplace_back([&, i] { replies[i] = cache.reply(camera, shot(640, 480)); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(cache.encodes(), 1);
  for (const auto& reply : replies) EXPECT_EQ(reply, replies[0]) << "the same bytes for every request";
  const wxImage picture = decoded(replies[0], false);
  ASSERT_TRUE(picture.IsOk());
  EXPECT_EQ(picture.GetWidth(), 640);
  EXPECT_EQ(picture.GetHeight(), 480);
  EXPECT_NEAR(picture.GetRed(320, 240), 200, 4);
}

TEST_F(SnapshotCacheTest, EachSizeQualityAndTypeIsItsOwnEncode) {
  camera->paint(100);
  struct Case {
    const char* label;
    dvrHttpSnapshot shot;
  } cases[] = {
      {"default JPEG", shot(352, 288)},
      {"another size", shot(160, 120)},
      {"another quality", shot(352, 288, 90)},
      {"PNG", shot(352, 288, 60, true)},
  };
  std::set<const std::string*> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const dvrSnapshotCache::Reply reply = cache.reply(camera, c.shot);
    const wxImage picture = decoded(reply, c.shot.png);
    ASSERT_TRUE(picture.IsOk());
    EXPECT_EQ(picture.GetWidth(), c.shot.width);
    EXPECT_EQ(picture.GetHeight(), c.shot.height);
    EXPECT_TRUE(seen.insert(reply.get()).second) << "a reply of another request";
    EXPECT_EQ(cache.reply(camera, c.shot), reply) << "asked again: the kept reply";
  }
  EXPECT_EQ(cache.encodes(), 4);
  EXPECT_EQ(cache.kept(), 4u);
}

TEST_F(SnapshotCacheTest, ANewPictureIsEncodedAnewAndTheOldReplyGoes) {
  camera->paint(30);
  const dvrSnapshotCache::Reply first = cache.reply(camera, shot(64, 48, 90));
  camera->paint(220);
  const dvrSnapshotCache::Reply second = cache.reply(camera, shot(64, 48, 90));
  EXPECT_EQ(cache.encodes(), 2);
  EXPECT_NE(first, second);
  EXPECT_NEAR(decoded(first, false).GetGreen(10, 10), 30, 4);
  EXPECT_NEAR(decoded(second, false).GetGreen(10, 10), 220, 4);
  EXPECT_EQ(cache.kept(), 1u) << "the reply of the old picture is dropped";
}

TEST_F(SnapshotCacheTest, SidesNotAskedFollowThePicturesShape) {
  camera->paint(90, 1280, 720);
  struct Case {
    const char* path;
    int width, height;
  } cases[] = {
      {"/camera/1?width=320", 320, 180},
      {"/camera/1?height=90", 160, 90},
      {"/camera/1", 352, 198},
      // The same numbers asked for: exactly that size, another reply.
      {"/camera/1?width=352&height=288", 352, 288},
  };
  std::set<const std::string*> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto asked = dvrHttpParseSnapshot(c.path);
    ASSERT_TRUE(asked);
    const dvrSnapshotCache::Reply reply = cache.reply(camera, *asked);
    const wxImage picture = decoded(reply, false);
    ASSERT_TRUE(picture.IsOk());
    EXPECT_EQ(picture.GetWidth(), c.width);
    EXPECT_EQ(picture.GetHeight(), c.height);
    EXPECT_TRUE(seen.insert(reply.get()).second) << "a reply of another request";
  }
  // A picture of another shape: the open side follows it.
  camera->paint(90, 640, 480);
  const wxImage fourThree = decoded(cache.reply(camera, *dvrHttpParseSnapshot("/camera/1?width=320")), false);
  EXPECT_EQ(fourThree.GetHeight(), 240);
}

TEST_F(SnapshotCacheTest, NoPictureNoReply) {
  EXPECT_EQ(cache.reply(camera, shot(352, 288)), nullptr) << "no image buffer";
  EXPECT_EQ(cache.reply(nullptr, shot(352, 288)), nullptr);
  EXPECT_EQ(cache.kept(), 0u);
}

TEST_F(SnapshotCacheTest, ACameraThatGoesTakesItsRepliesWithIt) {
  camera->paint(50);
  ASSERT_NE(cache.reply(camera, shot(64, 48)), nullptr);
  camera.reset();
  auto other = std::make_shared<dvrFakeCamera>(nullptr, dvrCameraShape());
  other->paint(60);
  ASSERT_NE(cache.reply(other, shot(64, 48)), nullptr);
  EXPECT_EQ(cache.kept(), 1u);
}

}  // namespace
