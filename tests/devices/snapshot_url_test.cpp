#include "devices/snapshot_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

dvrSnapshotAddress address(int ctype, std::string host) {
  dvrSnapshotAddress a;
  a.ctype = ctype;
  a.host = std::move(host);
  return a;
}

// What may come from the settings file, the console or a peer must never
// change the shape of the URL.
TEST(SnapshotUrlTest, UnsafeSettingsBuildNothing) {
  struct Row {
    const char* label;
    int ctype;
    const char* host;
    const char* port;
    dvrSnapshotProblem problem;
  };
  const Row rows[] = {
      {"empty host", 100205, "", "", dvrSnapshotProblem::noHost},
      {"host with a path", 100205, "10.0.0.5/admin?x=", "", dvrSnapshotProblem::badHost},
      {"host with user information", 600000, "evil@10.0.0.5", "", dvrSnapshotProblem::badHost},
      {"host with a blank", 600000, "10.0.0.5 x", "", dvrSnapshotProblem::badHost},
      {"host with a line break", 600000, "cam\r\nHost: x", "", dvrSnapshotProblem::badHost},
      {"host with a bad port", 600000, "cam:http", "", dvrSnapshotProblem::badHost},
      {"port with letters", 600000, "cam", "80/x", dvrSnapshotProblem::badPort},
      {"port zero", 600000, "cam", "0", dvrSnapshotProblem::badPort},
      {"port too large", 600000, "cam", "65536", dvrSnapshotProblem::badPort},
      {"negative port", 600000, "cam", "-1", dvrSnapshotProblem::badPort},
      {"typed URL of another scheme", 0, "file:///etc/passwd", "", dvrSnapshotProblem::badScheme},
      {"typed URL without scheme", 0, "10.0.0.5/snap.jpg", "", dvrSnapshotProblem::badScheme},
      {"typed URL with a blank", 0, "http://cam/a b.jpg", "", dvrSnapshotProblem::badScheme},
      {"code below the families", 99999, "cam", "", dvrSnapshotProblem::noModel},
      {"negative code", -100205, "cam", "", dvrSnapshotProblem::noModel},
      {"code above the families", 800000, "cam", "", dvrSnapshotProblem::noModel},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    dvrSnapshotAddress a = address(r.ctype, r.host);
    a.port = r.port;
    dvrSnapshotUrl url;
    EXPECT_EQ(dvrBuildSnapshotUrl(a, url), r.problem);
    EXPECT_TRUE(url.url.empty());
  }
}

TEST(SnapshotUrlTest, AcceptedHostForms) {
  const char* hosts[] = {"10.0.0.5", "cam-3.example.org", "cam_3", "cam:8080", "[::1]", "[fe80::1]:81"};
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    dvrSnapshotUrl url;
    EXPECT_EQ(dvrBuildSnapshotUrl(address(600000, host), url), dvrSnapshotProblem::none);
    EXPECT_EQ(url.url, std::string("http://") + host + "/oneshotimage.jpg");
  }
}

TEST(SnapshotUrlTest, CredentialsAreEncodedAndMaskedWhereShown) {
  struct Row {
    const char* label;
    const char* user;
    const char* password;
    const char* url;
    const char* shown;
  };
  const Row rows[] = {
      {"plain", "admin", "secret", "http://admin:secret@cam/oneshotimage.jpg",
       "http://admin:****@cam/oneshotimage.jpg"},
      {"empty password", "admin", "", "http://admin:@cam/oneshotimage.jpg", "http://admin:@cam/oneshotimage.jpg"},
      {"reserved characters", "a@b", "p:w/d?#%", "http://a%40b:p%3Aw%2Fd%3F%23%25@cam/oneshotimage.jpg",
       "http://a%40b:****@cam/oneshotimage.jpg"},
      {"no user name, no credentials", "", "secret", "http://cam/oneshotimage.jpg", "http://cam/oneshotimage.jpg"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    dvrSnapshotAddress a = address(600000, "cam");
    a.username = r.user;
    a.password = r.password;
    dvrSnapshotUrl url;
    ASSERT_EQ(dvrBuildSnapshotUrl(a, url), dvrSnapshotProblem::none);
    EXPECT_EQ(url.url, r.url);
    EXPECT_EQ(url.shown, r.shown);
  }
}

TEST(SnapshotUrlTest, MaskingTypedUrls) {
  struct Row {
    const char* url;
    const char* shown;
  };
  const Row rows[] = {
      {"http://user:pw@cam/snap.jpg", "http://user:****@cam/snap.jpg"},
      {"https://user:p@ss@cam:8443/a?b=c@d", "https://user:****@cam:8443/a?b=c@d"},
      {"http://user@cam/snap.jpg", "http://user@cam/snap.jpg"},
      {"http://cam/snap.jpg?user=a:b@c", "http://cam/snap.jpg?user=a:b@c"},
      {"http://cam:81/snap.jpg", "http://cam:81/snap.jpg"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(dvrMaskUrlPassword(r.url), r.shown);
    dvrSnapshotUrl url;
    ASSERT_EQ(dvrBuildSnapshotUrl(address(0, r.url), url), dvrSnapshotProblem::none);
    EXPECT_EQ(url.url, r.url) << "a typed-in URL is fetched unchanged";
    EXPECT_EQ(url.shown, r.shown);
  }
}

}  // namespace
