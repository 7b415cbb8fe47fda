// RTSP cameras: the address with the credentials, and the parameter-set test
// that decides whether a key frame is stored with the stream's sets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devices/camera_rtsp.h"

namespace {

TEST(RtspCamera, AddressWithCredentials) {
  struct Case {
    const char* url;
    const char* user;
    const char* password;
    const char* opened;  // null: refused
    const char* shown;
  };
  const Case cases[] = {
      {"rtsp://10.0.0.7:8554/h264", "", "", "rtsp://10.0.0.7:8554/h264", "rtsp://10.0.0.7:8554/h264"},
      {"RTSP://cam.local/live?ch=1", "admin", "p@ss:w/rd", "rtsp://admin:p%40ss%3Aw%2Frd@cam.local/live?ch=1",
       "rtsp://admin:****@cam.local/live?ch=1"},
      // The settings' credentials replace any typed into the address.
      {"rtsp://old:secret@cam.local/x", "new", "pw", "rtsp://new:pw@cam.local/x", "rtsp://new:****@cam.local/x"},
      {"rtsp://old:secret@cam.local/x", "", "", "rtsp://old:secret@cam.local/x", "rtsp://old:****@cam.local/x"},
      {"http://cam.local/x", "", "", nullptr, nullptr},
      {"rtsp://cam local/x", "", "", nullptr, nullptr},
      {"rtsp://cam.local/a b", "", "", nullptr, nullptr},
      {"rtsp:///path", "", "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string shown;
    const std::optional<std::string> url = dvrRtspUrl(c.url, c.user, c.password, &shown);
    ASSERT_EQ(url.has_value(), c.opened != nullptr);
    if (!url) continue;
    EXPECT_EQ(*url, c.opened);
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(RtspCamera, ParameterSetsInAnAccessUnit) {
  using Bytes = std::vector<std::uint8_t>;
  // H.264: SPS 0x67, PPS 0x68, IDR 0x65, non-IDR 0x41; H.265: VPS 0x40 0x01, SPS 0x42, IDR 0x26.
  const Bytes h264Key = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88};
  const Bytes h264Bare = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x41, 0x9A};
  const Bytes h265Key = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x42, 0x01, 0, 0, 1, 0x26, 0x01};
  const Bytes h265Bare = {0, 0, 1, 0x26, 0x01, 0xAF};
  EXPECT_TRUE(dvrHasParameterSets("H264", h264Key));
  EXPECT_FALSE(dvrHasParameterSets("H264", h264Bare));
  EXPECT_TRUE(dvrHasParameterSets("HEVC", h265Key));
  EXPECT_FALSE(dvrHasParameterSets("HEVC", h265Bare));
  // An H.265 IDR's first byte (0x26) is no H.264 SPS, and 0x67 no H.265 VPS.
  EXPECT_FALSE(dvrHasParameterSets("HEVC", h264Key));
}

}  // namespace
