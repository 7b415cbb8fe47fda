// The request side of the HTTP snapshot server: request lines, snapshot
// parameters and their bounds, file paths against the html folder, basic
// authentication against the users, and the reply texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <filesystem>
#include <fstream>

#include "core/settings.h"
#include "core/users.h"
#include "net/http/board_httpserver.h"
#include "net/http/http_request.h"

namespace fs = std::filesystem;

TEST(HttpRequestLine, SplitsAtBlanks) {
  struct Case {
    const char* line;
    const char* method;
    const char* path;
    const char* version;
  } cases[] = {
      {"GET /camera/1 HTTP/1.0", "GET", "/camera/1", "HTTP/1.0"},
      {"POST / HTTP/1.1", "POST", "/", "HTTP/1.1"},
      {"GET /", "GET", "/", ""},
      {"", "", "", ""},
      {"GET  /a  HTTP/1.0", "GET", "/a", "HTTP/1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const dvrHttpRequestLine line = dvrHttpSplitRequestLine(c.line);
    EXPECT_EQ(line.method, c.method);
    EXPECT_EQ(line.path, c.path);
    EXPECT_EQ(line.version, c.version);
  }
}

TEST(HttpHead, LinesHeadersAndLimits) {
  using S = dvrHttpHeadReader::State;
  struct Case {
    const char* label;
    std::string bytes;
    S state;
    std::string requestLine;
    std::vector<std::string> headers;
  } cases[] = {
      {"a whole head", "GET / HTTP/1.0\r\nHost: a\r\nX: y\r\n\r\n", S::done, "GET / HTTP/1.0", {"Host: a", "X: y"}},
      {"an empty request line ends it", "\r\nHost: a\r\n\r\n", S::done, "", {}},
      {"a carriage return drops the byte after it", "GET /a\rxb HTTP/1.0\r\n\r\n", S::done, "GET /ab HTTP/1.0", {}},
      {"a bare line feed is kept", "GET /a\nb\r\n\r\n", S::done, "GET /a\nb", {}},
      {"still arriving", "GET / HTTP/1.0\r\nHost: a\r\nX:", S::reading, "GET / HTTP/1.0", {"Host: a"}},
      {"stopped within the request line", "GET / HT", S::reading, "", {}},
      {"a line keeps 2047 bytes", "GET /" + std::string(3000, 'a') + "\r\n\r\n", S::done,
       "GET /" + std::string(2042, 'a'), {}},
      {"a head of 8192 bytes is taken",
       "GET / HTTP/1.0\r\nX: " + std::string(8192 - 16 - 3 - 4, 'x') + "\r\n\r\n", S::done, "GET / HTTP/1.0",
       {"X: " + std::string(2044, 'x')}},
      {"one byte more is too large",
       "GET / HTTP/1.0\r\nX: " + std::string(8192 - 16 - 3 - 3, 'x') + "\r\n\r\n", S::tooLarge, "GET / HTTP/1.0",
       {"X: " + std::string(2044, 'x')}},
      {"bytes after the head change nothing", "GET / HTTP/1.0\r\n\r\nmore\r\n\r\n", S::done, "GET / HTTP/1.0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dvrHttpHeadReader head;
    for (char byte : c.bytes) head.feed(byte);
    EXPECT_EQ(head.state(), c.state);
    EXPECT_EQ(head.requestLine(), c.requestLine);
    EXPECT_EQ(head.headers(), c.headers);
  }
}

TEST(HttpSnapshot, ParametersDefaultsAndBounds) {
  struct Case {
    const char* path;
    int camera, width, height, quality;
    bool png;
  } cases[] = {
      {"/camera/1", 1, 352, 288, 60, false},
      {"/camera/2?width=640&height=480&type=png", 2, 640, 480, 60, true},
      {"/camera/0", 0, 352, 288, 60, false},
      {"/camera/12?quality=90&type=jpeg", 12, 352, 288, 90, false},
      {"/camera/3?width=0&height=-5", 3, 352, 288, 60, false},
      {"/camera/3?width=", 3, 352, 288, 60, false},
      {"/camera/3?width", 3, 352, 288, 60, false},
      // Numbers a client makes up are cut, never allocated as sent.
      {"/camera/3?width=100000&height=99999999999999999999", 3, 4096, 4096, 60, false},
      {"/camera/3?quality=500", 3, 352, 288, 100, false},
      {"/camera/99999999999999", 2147483647, 352, 288, 60, false},
      {"/camera/1?type=pngx", 1, 352, 288, 60, false},
      {"/camera/1?type=png&width=10", 1, 10, 288, 60, true},
      {"/x/camera/4?height=2", 4, 352, 2, 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto shot = dvrHttpParseSnapshot(c.path);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->camera, c.camera);
    EXPECT_EQ(shot->width, c.width);
    EXPECT_EQ(shot->height, c.height);
    EXPECT_EQ(shot->quality, c.quality);
    EXPECT_EQ(shot->png, c.png);
  }
  EXPECT_FALSE(dvrHttpParseSnapshot("/index.html"));
  EXPECT_FALSE(dvrHttpParseSnapshot("/camera1"));
  // A type value longer than 1024 characters counts as missing.
  EXPECT_FALSE(dvrHttpWantsPng("/camera/1?type=" + std::string(2000, 'p')));
}

TEST(HttpSnapshot, SidesNotAskedFollowThePictureShape) {
  struct Case {
    const char* path;
    int pictureWidth, pictureHeight;
    dvrHttpPictureSize served;
  } cases[] = {
      {"/camera/1?width=320", 1280, 720, {320, 180}},
      {"/camera/1?height=180", 1920, 1080, {320, 180}},
      {"/camera/1?width=640", 2560, 1440, {640, 360}},
      {"/camera/1?width=1280", 3840, 2160, {1280, 720}},
      {"/camera/1", 1920, 1080, {352, 198}},
      {"/camera/1", 352, 288, {352, 288}},
      {"/camera/1", 640, 480, {352, 264}},
      {"/camera/1?quality=90&type=png", 1080, 1920, {352, 626}},
      {"/camera/1?width=640&height=480", 1920, 1080, {640, 480}},
      {"/camera/1?width=3", 1920, 1080, {3, 2}},
      {"/camera/1?height=1", 3840, 2160, {2, 1}},
      {"/camera/1?width=1", 1920, 1080, {1, 1}},
      // A side that would pass the largest is cut to it.
      {"/camera/1?width=4096", 1080, 1920, {4096, 4096}},
      // Without a picture size nothing follows.
      {"/camera/1?width=320", 0, 0, {320, 288}},
      {"/camera/1", 0, 0, {352, 288}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " of " + std::to_string(c.pictureWidth) + "x" +
                 std::to_string(c.pictureHeight));
    const auto shot = dvrHttpParseSnapshot(c.path);
    ASSERT_TRUE(shot);
    const dvrHttpPictureSize served = dvrHttpSnapshotSize(*shot, c.pictureWidth, c.pictureHeight);
    EXPECT_EQ(served.width, c.served.width);
    EXPECT_EQ(served.height, c.served.height);
  }
}

TEST(HttpFiles, RelativeNamesRefuseEverythingOutsideTheFolder) {
  struct Case {
    const char* path;
    const char* name;  // null: refused
  } cases[] = {
      {"/", "index.html"},
      {"/?x=1", "index.html"},
      {"/status?x=1", "status"},
      {"/img/a.png", "img/a.png"},
      {"/a%20b.html", "a b.html"},
      {"index.html", nullptr},
      {"", nullptr},
      {"/.hidden", nullptr},
      {"/../etc/passwd", nullptr},
      {"/a/../../etc/passwd", nullptr},
      {"/a/./b", nullptr},
      {"/a//b", nullptr},
      {"/a/", nullptr},
      {"/a/%2e%2e/%2e%2e/etc/passwd", nullptr},
      {"/a/%2E%2E%2Fb", nullptr},
      {"/a%2f..%2f..%2fetc", nullptr},
      {"/a%00b", nullptr},
      {"/a\\..\\b", nullptr},
      {"/a%zz", nullptr},
      {"/a%2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto name = dvrHttpRelativeFile(c.path);
    if (c.name) {
      ASSERT_TRUE(name);
      EXPECT_EQ(*name, c.name);
    } else {
      EXPECT_FALSE(name) << *name;
    }
  }
}

TEST(HttpFiles, ResolutionServesOnlyRegularFilesInsideTheFolder) {
  char pattern[] = "/tmp/http-files-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const fs::path base = pattern;
  const fs::path html = base / "html";
  fs::create_directories(html / "sub");
  std::ofstream(html / "index.html") << "<html></html>";
  std::ofstream(html / "sub" / "a.txt") << "a";
  std::ofstream(base / "secret") << "secret";
  fs::create_symlink(base / "secret", html / "out");
  fs::create_symlink(html / "sub" / "a.txt", html / "in");
  fs::create_symlink(base, html / "up");

  struct Case {
    const char* path;
    const char* file;  // relative to html; null: refused
  } cases[] = {
      {"/", "index.html"},
      {"/sub/a.txt", "sub/a.txt"},
      {"/in", "sub/a.txt"},  // a link that stays inside is followed
      {"/out", nullptr},     // a link that leaves is not
      {"/up/secret", nullptr},
      {"/sub", nullptr},     // a folder is not a regular file
      {"/missing", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto file = dvrHttpResolveFile(html.string(), c.path);
    if (c.file) {
      ASSERT_TRUE(file);
      EXPECT_EQ(fs::path(*file), fs::canonical(html / c.file));
    } else {
      EXPECT_FALSE(file) << *file;
    }
  }
  EXPECT_FALSE(dvrHttpResolveFile((base / "nothing").string(), "/"));
  fs::remove_all(base);
}

TEST(HttpAuth, Base64AndBasicHeaders) {
  struct Case {
    const char* text;
    const char* decoded;  // null: refused
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWRtaW46c2VjcmV0", "admin:secret"},
      {"YQ=", nullptr},
      {"Y===", nullptr},
      {"YQ=a", nullptr},
      {"YW Jj", nullptr},
      {"YW*j", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = dvrHttpBase64Decode(c.text);
    if (c.decoded) {
      ASSERT_TRUE(decoded);
      EXPECT_EQ(*decoded, c.decoded);
    } else {
      EXPECT_FALSE(decoded);
    }
  }

  struct Header {
    const char* line;
    const char* login;  // null: no credentials
    const char* password;
  } headers[] = {
      {"Authorization: Basic YWRtaW46c2VjcmV0", "admin", "secret"},
      {"authorization:basic   YWRtaW46c2VjcmV0  ", "admin", "secret"},
      {"Authorization: Basic YWRtaW46YTpi", "admin", "a:b"},  // the first colon splits
      {"Authorization: Basic OnB3", "", "pw"},
      {"Authorization: Bearer YWRtaW46c2VjcmV0", nullptr, nullptr},
      {"Authorization: Basic YWRtaW4=", nullptr, nullptr},  // no colon
      {"Authorization: Basic !!!!", nullptr, nullptr},
      {"Host: example", nullptr, nullptr},
      {"X-Authorization: Basic YWRtaW46c2VjcmV0", nullptr, nullptr},
  };
  for (const Header& h : headers) {
    SCOPED_TRACE(h.line);
    const auto credentials = dvrHttpBasicCredentials(h.line);
    if (h.login) {
      ASSERT_TRUE(credentials);
      EXPECT_EQ(credentials->login, h.login);
      EXPECT_EQ(credentials->password, h.password);
    } else {
      EXPECT_FALSE(credentials);
    }
  }
}

TEST(HttpAuth, UsersRightsAndCameraGroups) {
  dvrUserList users;
  // Without users every request is answered.
  EXPECT_TRUE(dvrHttpAllowed(&users, std::nullopt, 2));
  EXPECT_TRUE(dvrHttpAllowed(nullptr, std::nullopt, 2));

  users.add("boss", "bosspw");  // the first user: every right
  dvrUser* viewer = users.add("viewer", "viewpw");
  viewer->settings().setInt("c_live", 1);
  viewer->settings().setInt("group2", 1);
  users.add("clerk", "clerkpw");  // no rights

  using C = std::optional<dvrHttpCredentials>;
  struct Case {
    C credentials;
    int group;  // -1: not a camera
    bool allowed;
  } cases[] = {
      {std::nullopt, -1, false},
      {C({"boss", "bosspw"}), -1, true},
      {C({"boss", "bosspw"}), 4, true},
      {C({"boss", "wrong"}), -1, false},
      {C({"Boss", "bosspw"}), -1, false},  // logins compare exactly
      {C({"nobody", "bosspw"}), -1, false},
      {C({"viewer", "viewpw"}), 0, true},
      {C({"viewer", "viewpw"}), 2, true},
      {C({"viewer", "viewpw"}), 3, false},
      {C({"clerk", "clerkpw"}), -1, false},  // no c_live
      {C({"clerk", "clerkpw"}), 0, false},
      {C({"viewer", dvrScramblePassword("viewpw")}), 0, true},  // as logins compare
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.credentials ? c.credentials->login + ":" + c.credentials->password : "none") + " group " +
                 std::to_string(c.group));
    EXPECT_EQ(dvrHttpAllowed(&users, c.credentials, c.group), c.allowed);
  }
}

TEST(HttpReplies, ExactBytes) {
  EXPECT_EQ(dvrHttpOkHeader(false), "HTTP/1.0 200 OK\r\nServer: Tavel DVR\r\nContent-type: image/jpeg\r\n\r\n");
  EXPECT_EQ(dvrHttpOkHeader(true), "HTTP/1.0 200 OK\r\nServer: Tavel DVR\r\nContent-type: image/png\r\n\r\n");
  EXPECT_EQ(dvrHTTP_OK, "HTTP/1.0 200 OK\r\nServer: Tavel DVR\r\n\r\n");
  EXPECT_EQ(dvrHTTP_NOT_FOUND, "HTTP/1.0 404 Not found\r\n\r\nDie Seite wurde nicht gefunden!\r\n");
  EXPECT_EQ(dvrHttpMethodError(), "[HTTP] Error: Only GET method is supported.\r\n");
  EXPECT_EQ(dvrHttpInvalidCamera(), "[HTTP] Error: Invalid camera.\r\n");
  EXPECT_EQ(dvrHttpCameraNotFound(), "[HTTP] Error: Camera not found.\r\n");
  EXPECT_EQ(dvrHttpJsonString("a\"b\\c\nd"), "\"a\\\"b\\\\c\\u000ad\"");
}

TEST(HttpStream, AppendsEverythingTheEncoderWritesToTheReply) {
  std::string reply = "HEAD";
  dvrHTTPServerStream stream(reply);
  const std::string big(300000, 'x');  // beyond the 256 KiB a fixed buffer held
  stream.Write("abc", 3);
  stream.Write(big.data(), big.size());
  stream.PutC('z');
  EXPECT_EQ(reply.size(), 4 + 3 + big.size() + 1);
  EXPECT_EQ(reply.substr(0, 7), "HEADabc");
  EXPECT_EQ(reply.back(), 'z');
  EXPECT_EQ(stream.TellO(), static_cast<wxFileOffset>(reply.size()));
}

TEST(HttpAuth, LoginOutcomes) {
  dvrUserList users;
  using C = std::optional<dvrHttpCredentials>;
  EXPECT_EQ(dvrHttpCheckLogin(nullptr, C({"a", "b"})), dvrHttpLogin::open);
  EXPECT_EQ(dvrHttpCheckLogin(&users, C({"a", "b"})), dvrHttpLogin::open) << "no users";
  EXPECT_FALSE(dvrHttpUsersExist(&users));
  EXPECT_FALSE(dvrHttpUsersExist(nullptr));
  users.add("boss", "bosspw");
  users.add("clerk", "clerkpw");  // no rights: still a valid login
  EXPECT_TRUE(dvrHttpUsersExist(&users));
  struct Case {
    C credentials;
    dvrHttpLogin outcome;
  } cases[] = {
      {std::nullopt, dvrHttpLogin::missing},
      {C({"boss", "bosspw"}), dvrHttpLogin::valid},
      {C({"clerk", "clerkpw"}), dvrHttpLogin::valid},
      {C({"boss", "wrong"}), dvrHttpLogin::wrong},
      {C({"boss", ""}), dvrHttpLogin::wrong},
      {C({"nobody", "bosspw"}), dvrHttpLogin::wrong},
      {C({"", ""}), dvrHttpLogin::wrong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credentials ? c.credentials->login + ":" + c.credentials->password : "none");
    EXPECT_EQ(dvrHttpCheckLogin(&users, c.credentials), c.outcome);
  }
}

TEST(HttpTrace, CredentialsAreMasked) {
  struct Case {
    const char* line;
    const char* shown;
  } cases[] = {
      {"Authorization: Basic Ym9zczpib3NzcHc=", "Authorization: ****"},
      {"authorization:Basic Ym9zczpib3NzcHc=", "authorization: ****"},
      {"Proxy-Authorization: Basic eDp5", "Proxy-Authorization: ****"},
      {"Cookie: session=secret", "Cookie: ****"},
      {"GET http://boss:bosspw@host/camera/1 HTTP/1.0", "GET http://boss:****@host/camera/1 HTTP/1.0"},
      {"GET /camera/1?width=10 HTTP/1.0", "GET /camera/1?width=10 HTTP/1.0"},
      {"User-Agent: curl/7.88", "User-Agent: curl/7.88"},
      {"Host: localhost:8080", "Host: localhost:8080"},
      {"", ""},
      {"GET  /a  HTTP/1.0", "GET  /a  HTTP/1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(dvrHttpTraceLine(c.line), c.shown);
  }
}
