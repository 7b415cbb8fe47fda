// The wire side of the remote protocol server without sockets: the numbers
// and words of a line, how the bytes a peer sends become lines, requests and
// a close, the exact bytes of the replies, which camera settings a peer sees
// and which console lines it may run with which right.
#include "net/remote/server_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"

namespace {

using Event = dvrProtocolInput::Event;

// An event as one readable string: "line:TEXT", "request ID INTERVAL:BODY" or
// "close".
std::string describe(const Event& e) {
  // Each kind of event becomes its own string, and a request carries its id and interval before
  // the colon, so one string comparison checks the header numbers and the body together.
  switch (e.kind) {
    case Event::Kind::line:
      return "line:" + e.text;
    case Event::Kind::request:
      return "request " + std::to_string(e.id) + " " + std::to_string(e.interval) + ":" + e.text;
    case Event::Kind::close:
      return "close";
  }
  // Only reached if the kind holds none of the three values; the "?" then fails the comparison
  // instead of passing silently.
  return "?";
}

// Feeds each piece in turn and answers all the events, described.
std::vector<std::string> feedPieces(dvrProtocolInput& input, std::initializer_list<std::string_view> pieces) {
  // One vector gathers the events of every piece in feed order, and the same input is reused
  // across calls, so a caller can show that state held between feeds gives the same result as one
  // feed.
  std::vector<Event> events;
  for (std::string_view piece : pieces) input.feed(piece.data(), piece.size(), events);
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(describe(e));
  return out;
}

// A fresh input each time, so a line left unended in one case cannot run into the next.
std::vector<std::string> feedOnce(std::string_view bytes) {
  dvrProtocolInput input;
  return feedPieces(input, {bytes});
}

// Builds expected payloads from byte values, including NULs and bytes above 0x7F, without escape
// sequences.
std::string bytes(std::initializer_list<unsigned char> values) { return std::string(values.begin(), values.end()); }

// The cases accept a single leading minus and leading zeros, but expect eleven digits to be
// refused even when the value is small, as with "00000000001". A minus sign does not count toward
// that, since "-2147483648" is accepted.
TEST(ServerProtocolNumber, AcceptsOnlyWholeDecimalNumbersOf32Bits) {
  const struct Case {
    std::string_view word;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-17", -17},
      {"-0", 0},
      {"0007", 7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"9999999999", std::nullopt},
      {"99999999999", std::nullopt},
      {"00000000001", std::nullopt},
      {"+5", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"--1", std::nullopt},
      {"12a", std::nullopt},
      {"a12", std::nullopt},
      {"1.5", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {std::string_view("1\0", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("word \"" + std::string(c.word) + "\"");
    // The expected values are optionals, so a number returned where nullopt is expected fails as
    // well.
    EXPECT_EQ(dvrProtocolNumber(c.word), c.value);
  }
}

// The cases require a NUL inside a word to be kept as an ordinary character rather than treated as
// a separator.
TEST(ServerProtocolWords, SplitAtBlanksTabsCarriageReturnsAndLineFeeds) {
  const struct Case {
    std::string_view line;
    std::vector<std::string_view> words;
  } cases[] = {
      {"getvideo 3 320 240", {"getvideo", "3", "320", "240"}},
      {"  a\t\tb \r\n c\n", {"a", "b", "c"}},
      {"seekto 1\n2", {"seekto", "1", "2"}},
      {"x\ry", {"x", "y"}},
      {"one", {"one"}},
      {"", {}},
      {" \t\r\n ", {}},
      {std::string_view("a\0b c", 5), {std::string_view("a\0b", 3), "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line \"" + std::string(c.line) + "\"");
    EXPECT_EQ(dvrProtocolWords(c.line), c.words);
  }
  // dvrProtocolWord indexes from zero, so index 1 of "login bob" is the name and index 2 lies past
  // the end.
  const auto words = dvrProtocolWords("login bob");
  EXPECT_EQ(dvrProtocolWord(words, 1), "bob");
  EXPECT_EQ(dvrProtocolWord(words, 2), "") << "a missing word is empty";
}

// Trace of "ping\r\r\nx\r\n": the first CR takes the second CR with it, so the LF stays as text.
// Then "x" follows, and only the final CR LF ends the line. Lines of blanks alone are dropped,
// while a line with text keeps its outer blanks.
TEST(ServerProtocolInput, CutsLinesAtCarriageReturnAndLineFeed) {
  const struct Case {
    const char* label;
    std::string_view bytes;
    std::vector<std::string> events;
  } cases[] = {
      {"two lines", "ping\r\nquit\r\n", {"line:ping", "line:quit"}},
      {"a line not yet ended waits", "ping\r\nquit", {"line:ping"}},
      {"a carriage return drops the byte after it with it", "pi\rXng\r\n", {"line:ping"}},
      {"two carriage returns drop each other, the line feed stays in the line",
       "ping\r\r\nx\r\n",
       {"line:ping\nx"}},
      {"a bare line feed stays in the line", "seekto 1\n2\r\n", {"line:seekto 1\n2"}},
      {"blank lines are dropped", "\r\n  \r\n\t\n\r\nping\r\n", {"line:ping"}},
      {"a line feed alone ends nothing", "ping\nquit\n", {}},
      {"the blanks of a line are kept", "  console quit \r\n", {"line:  console quit "}},
      {"NUL bytes are ordinary characters", std::string_view("a\0b\r\n", 5), {std::string("line:a\0b", 8)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(feedOnce(c.bytes), c.events);
  }
}

// A CR at the end of a feed is held until the next byte decides what it is. In the second call the
// lone LF completes "ping".
TEST(ServerProtocolInput, ALineEndingInAnotherFeedIsTheSame) {
  dvrProtocolInput input;
  EXPECT_EQ(feedPieces(input, {"pi", "ng\r"}), std::vector<std::string>{});
  EXPECT_EQ(feedPieces(input, {"\n"}), std::vector<std::string>{"line:ping"});
  // Here "\r" then "X" drops both bytes, "b" stays, and the CR and LF arriving in different feeds
  // still end the line, giving "ab".
  EXPECT_EQ(feedPieces(input, {"a\r", "Xb\r", "\n"}), std::vector<std::string>{"line:ab"});
}

// A line of exactly dvrPROTOCOL_MAX_LINE characters is delivered, one more character drops it, and
// droppedLines counts each dropped line once.
TEST(ServerProtocolInput, AnOverLongLineIsDroppedWholeAndTheNextOneDelivered) {
  const std::string longest(dvrPROTOCOL_MAX_LINE, 'B');
  const std::string tooLong(dvrPROTOCOL_MAX_LINE + 1, 'C');
  dvrProtocolInput input;
  EXPECT_EQ(feedPieces(input, {longest, "\r\n", tooLong, "\r\nping\r\n"}),
            (std::vector<std::string>{"line:" + longest, "line:ping"}));
  EXPECT_EQ(input.droppedLines(), 1);

  // A line of 3000 characters, in pieces.
  EXPECT_EQ(feedPieces(input, {std::string(1500, 'A'), std::string(1500, 'A'), "\r", "\nquit\r\n"}),
            std::vector<std::string>{"line:quit"});
  EXPECT_EQ(input.droppedLines(), 2);
  EXPECT_FALSE(input.closed());

  // An over-long request line is dropped like any other: what would have
  // been its body is read as lines.
  std::string request = "request 1 -1 6";
  request.resize(dvrPROTOCOL_MAX_LINE + 10, ' ');
  EXPECT_EQ(feedPieces(input, {request, "\r\nping\r\n"}), std::vector<std::string>{"line:ping"});
  EXPECT_EQ(input.droppedLines(), 3);
  EXPECT_FALSE(input.closed());
}

// The body starts right after the CR LF of the request line and is taken by count. In the third
// case, "login a", CR LF, "b", CR, "request 9 9 9" and CR LF add up to 7+2+1+1+13+2 = 26 bytes.
// The leading empty line of the first case is dropped.
TEST(ServerProtocolInput, ARequestLineIsFollowedByItsBodyTakenRaw) {
  const struct Case {
    const char* label;
    std::string_view bytes;
    std::vector<std::string> events;
  } cases[] = {
      {"version info after an empty line",
       "\r\nrequest 1 -1 11\r\nversioninfo",
       {"request 1 -1:versioninfo"}},
      {"a body is not a line", "request 5 -1 8\r\nping 123ping\r\n", {"request 5 -1:ping 123", "line:ping"}},
      {"a body holds carriage returns, line feeds and request lines as they are",
       "request 4 40 26\r\nlogin a\r\nb\rrequest 9 9 9\r\nquit\r\n",
       {"request 4 40:login a\r\nb\rrequest 9 9 9\r\n", "line:quit"}},
      {"a body of length 0", "request 3 40 0\r\nping\r\n", {"request 3 40:", "line:ping"}},
      {"blanks and tabs around the words", " \trequest  -7\t2147483647 0 \r\n", {"request -7 2147483647:"}},
      {"a body not yet complete waits", "request 2 -1 10\r\nlogin", {}},
      {"NUL bytes in a body", std::string_view("request 6 -1 3\r\na\0b", 19), {std::string("request 6 -1:a\0b", 16)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(feedOnce(c.bytes), c.events);
  }
}

// Header, body and trailing line arrive in four feeds. Nothing is delivered until the eighth body
// byte, the "3" of "123", arrives.
TEST(ServerProtocolInput, ARequestSplitAcrossFeedsIsTheSame) {
  dvrProtocolInput input;
  EXPECT_EQ(feedPieces(input, {"requ", "est 5 -1 8\r"}), std::vector<std::string>{});
  EXPECT_EQ(feedPieces(input, {"\nping"}), std::vector<std::string>{});
  EXPECT_EQ(feedPieces(input, {" 12"}), std::vector<std::string>{});
  EXPECT_EQ(feedPieces(input, {"3ping\r\n"}), (std::vector<std::string>{"request 5 -1:ping 123", "line:ping"}));

  // Byte by byte.
  const std::string session = "login x\r\nrequest 7 40 12\r\ngetvideo 0\r\nrequest 8 -1 0\r\n\r\nquit\r\n";
  dvrProtocolInput single;
  std::vector<std::string> got;
  for (char c : session) {
    const std::vector<std::string> more = feedPieces(single, {std::string_view(&c, 1)});
    got.insert(got.end(), more.begin(), more.end());
  }
  // Feeding byte by byte must give exactly what one feed gives.
  EXPECT_EQ(got, feedOnce(session));
  EXPECT_EQ(got, (std::vector<std::string>{"line:login x", "request 7 40:getvideo 0\r\n", "request 8 -1:", "line:quit"}));
}

// A body of dvrPROTOCOL_MAX_BODY bytes, announced as 1023, is accepted, so the test requires the
// two to match.
TEST(ServerProtocolInput, ABodyLengthWithinTheLimitIsTakenAnyOtherCloses) {
  const std::string largest(dvrPROTOCOL_MAX_BODY, 'z');
  dvrProtocolInput input;
  EXPECT_EQ(feedPieces(input, {"request 8 -1 1023\r\n", largest, "ping\r\n"}),
            (std::vector<std::string>{"request 8 -1:" + largest, "line:ping"}));
  EXPECT_FALSE(input.closed());

  // Unlike an over-long line, which is only dropped, a request header with a length past the
  // limit, a negative length, any malformed or missing number, or a missing field closes the
  // input.
  const struct Case {
    const char* line;
  } closing[] = {
      {"request 9 -1 1024"},
      {"request 1 -1 2000"},
      {"request 1 -1 2147483648"},
      {"request 1 -1 99999999999"},
      {"request 1 -1 -1"},
      {"request 1 -1 -5"},
      {"request abc -1 4"},
      {"request 1 x 4"},
      {"request 1 -1 4x"},
      {"request 1 -1 +4"},
      {"request 99999999999 -1 4"},
      {"request 1 -1"},
      {"request"},
  };
  for (const Case& c : closing) {
    SCOPED_TRACE(c.line);
    dvrProtocolInput closed;
    // The ping before the bad header is still delivered, but nothing after it is, not even the
    // lines that came in the same feed.
    EXPECT_EQ(feedPieces(closed, {"ping\r\n", c.line, "\r\nping\r\nquit\r\n"}),
              (std::vector<std::string>{"line:ping", "close"}));
    EXPECT_TRUE(closed.closed());
    // Once closed, the input yields no events at all, not even a second close.
    EXPECT_EQ(feedPieces(closed, {"ping\r\nrequest 1 -1 0\r\n"}), std::vector<std::string>{})
        << "after a close nothing more";
  }
}

TEST(ServerProtocolInput, ACloseHasAReason) {
  std::vector<Event> events;
  dvrProtocolInput input;
  // 19 is the byte count of the header including its CR LF. A length of 1024 is one past the body
  // limit, so this feed alone produces the close.
  input.feed("request 1 -1 1024\r\n", 19, events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Event::Kind::close);
  EXPECT_FALSE(events[0].text.empty());
}

TEST(ServerProtocolReplies, ResponseHeaderDayListAndFrameHead) {
  // The header starts with its own CR LF, then gives the id and the payload length, and ends with
  // CR LF. Negative ids and INT32_MIN are written in full.
  EXPECT_EQ(dvrProtocolResponseHeader(5, 10), "\r\nresponse 5 10\r\n");
  EXPECT_EQ(dvrProtocolResponseHeader(-1, 0), "\r\nresponse -1 0\r\n");
  EXPECT_EQ(dvrProtocolResponseHeader(INT32_MIN, 1023), "\r\nresponse -2147483648 1023\r\n");

  const struct DayCase {
    std::vector<int> days;
    std::string payload;
  } dayCases[] = {
      {{}, "0"},
      {{31}, "1 31"},
      {{1, 5, 17}, "3 1 5 17"},
  };
  // A day list is the count of days followed by each day, so an empty list is just "0".
  for (const DayCase& c : dayCases) EXPECT_EQ(dvrProtocolDayList(c.days), c.payload);

  EXPECT_EQ(dvrProtocolFrameHead("MJPG", 640, 480, 12345), "MJPG 640 480 12345\r\n");
  EXPECT_EQ(dvrProtocolFrameHead(std::string_view("MPEG4xx", 4), 352, 288, 0), "MPEG 352 288 0\r\n")
      << "the four-character code is taken by its length, not to a NUL";
}

// 2024-01-01 10:00:00 and 10:59:59 UTC, and the minute 10:15.
constexpr std::int32_t kFrom = 1704103200;
// Both ends are inclusive, so the range covers 3600 seconds and the minute covers 60.
constexpr std::int32_t kTo = kFrom + 3599;
constexpr std::int32_t kMinuteStart = kFrom + 900;
constexpr std::int32_t kMinuteEnd = kFrom + 959;

TEST(ServerProtocolMinuteList, HeadThenOneBitPerSecondLeastSignificantFirst) {
  std::vector<std::int32_t> recorded;
  for (int s = 9; s >= 0; --s) recorded.push_back(kMinuteStart + s);  // 10:15:00..10:15:09, descending
  recorded.push_back(kMinuteStart + 3);                                // twice
  // Values before or after the range, including both int32 extremes, must leave no bit set. The
  // descending order and the repeated second must not change the payload.
  recorded.push_back(kFrom - 1);                                       // outside: ignored
  recorded.push_back(kTo + 1);
  recorded.push_back(INT32_MIN);
  recorded.push_back(INT32_MAX);
  const std::string list = dvrProtocolMinuteList(kFrom, kTo, kMinuteStart, kMinuteEnd, recorded);

  const std::string head = bytes({0x20, 0x8D, 0x92, 0x65,    // from
                                  0x2F, 0x9B, 0x92, 0x65,    // to
                                  0xA4, 0x90, 0x92, 0x65,    // minute start
                                  0xDF, 0x90, 0x92, 0x65});  // minute end
  // 3600 seconds at one bit each need 450 bytes, all zero before the bits of the ten recorded
  // seconds are set.
  std::string expected = head + std::string(3600 / 8, '\0');
  // Second 900 is bit 4 of byte 112; 900..909 fill bits 4..7 of it and 0..5 of byte 113.
  expected[16 + 112] = static_cast<char>(0xF0);
  expected[16 + 113] = static_cast<char>(0x3F);
  EXPECT_EQ(list, expected);
}

// The bit for a second is its offset from "from": byte offset/8, bit offset%8. For 100..115,
// second 108 is offset 8, bit 0 of byte 1, and 115 is offset 15, bit 7 of byte 1, giving 0x81.
TEST(ServerProtocolMinuteList, BitOrderRangeEdgesAndLimits) {
  const struct Case {
    const char* label;
    std::int32_t from, to;
    std::vector<std::int32_t> recorded;
    std::string bits;  // the payload after the 16 bytes of its head
  } cases[] = {
      {"the first second is the lowest bit", 100, 115, {100}, bytes({0x01, 0x00})},
      {"the eighth second is the highest bit of the first byte", 100, 115, {107}, bytes({0x80, 0x00})},
      {"the ninth second starts the next byte", 100, 115, {108, 115}, bytes({0x00, 0x81})},
      {"a range of one second", 5, 5, {5, 4, 6}, bytes({0x01})},
      {"a range of ten seconds has two bytes", 0, 9, {9, 10, -1}, bytes({0x00, 0x02})},
      {"negative times", -16, -9, {-16, -9}, bytes({0x81})},
      {"to before from gives the head alone", 200, 199, {199, 200}, ""},
      {"a range ending at the largest time", INT32_MAX - 7, INT32_MAX, {INT32_MAX}, bytes({0x80})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The minute bounds are passed as 0 because only the bits after the head are compared.
    const std::string list = dvrProtocolMinuteList(c.from, c.to, 0, 0, c.recorded);
    ASSERT_GE(list.size(), 16u);
    EXPECT_EQ(list.substr(16), c.bits);
  }

  // A range wider than the limit is cut to it, and its head says so.
  const std::string wide = dvrProtocolMinuteList(0, INT32_MAX, 0, 0, {0, 8 * 1024 * 1024 - 1, 8 * 1024 * 1024});
  ASSERT_EQ(wide.size(), static_cast<std::size_t>(16 + dvrPROTOCOL_MAX_MINUTE_RANGE / 8));
  EXPECT_EQ(wide.substr(0, 8), bytes({0, 0, 0, 0, 0xFF, 0xFF, 0x7F, 0x00}));
  EXPECT_EQ(wide[16], '\x01');
  EXPECT_EQ(wide.back(), '\x80');
  // Everything after the head except the first and last byte is zero: size minus 16 head bytes
  // minus those 2.
  EXPECT_EQ(std::count(wide.begin() + 16, wide.end(), '\0'), static_cast<std::ptrdiff_t>(wide.size() - 18));
}

// The cases expect the keys to match whatever their case, and a key that only contains "pass" or
// "url", such as "adminpass" or "snapshotUrl", to be hidden too.
TEST(ServerProtocolSettings, NetworkAddressesAndSecretsAreNotShared) {
  const char* hidden[] = {"host",     "port",    "username",  "password", "user",    "url",
                          "suburl",   "path",    "Host",      "PASSWORD", "SubUrl",  "adminpass",
                          "passphrase", "streamurl", "URLsuffix", "snapshotUrl"};
  for (const char* key : hidden) EXPECT_FALSE(dvrProtocolSharesSetting(key)) << key;
  const char* shared[] = {"name", "compress", "group", "fps", "quality", "model", "width", "motion"};
  for (const char* key : shared) EXPECT_TRUE(dvrProtocolSharesSetting(key)) << key;
}

// The command word and subcommands match in any case. A leading blank, or a tab after "set", makes
// the line refused. For camera commands the camera is the word after "camera" or "dome", empty
// when two blanks leave it out.
TEST(ServerProtocolConsoleGate, EachLineNeedsItsRightOrIsRefused) {
  const struct Case {
    std::string_view line;
    std::vector<std::string> rights;  // none: refused
    std::string camera;
    bool onCamera = false;  // the command thread looks the camera up, an empty name included
  } cases[] = {
      {"set camera Cam1 fps int 10", {"c_camadjust"}, "Cam1", true},
      {"SET Camera Cam1 name string Front door", {"c_camadjust"}, "Cam1", true},
      {"set camera  compress int 5", {"c_camadjust"}, "", true},
      {"dome  left", {"c_ptz"}, "", true},
      {"set board Board1 x int 1", {"c_brdadjust"}, ""},
      {"set global global customer string x", {"c_setup"}, ""},
      {"set user bob pass string x", {"c_users"}, ""},
      {"set rule R1 x int 1", {"c_rules"}, ""},
      {"dome Cam2 left", {"c_ptz"}, "Cam2", true},
      {"dome Cam2 preset set 3", {"c_ptz"}, "Cam2", true},
      {"dome Cam2 preset goto 3", {"c_ptz", "c_preset"}, "Cam2", true},
      {"DOME Cam2 PRESET Goto 3", {"c_ptz", "c_preset"}, "Cam2", true},
      {"adduser bob", {"c_users"}, ""},
      {"deluser bob", {"c_users"}, ""},
      {"DelUsers", {"c_users"}, ""},
      {"quit", {"c_quit"}, ""},
      {"QUIT", {"c_quit"}, ""},
      {"addcard brisa B1", {"c_brdsetup"}, ""},
      {"delcard B1", {"c_brdsetup"}, ""},
      {"delcards", {"c_brdsetup"}, ""},
      {"addcamera Cam3", {"c_camsetup"}, ""},
      {"delcamera Cam3", {"c_camsetup"}, ""},
      {"delcameras", {"c_camsetup"}, ""},
      {"addrule R1", {"c_rules"}, ""},
      {"addrulenode R1 a b c d e f", {"c_rules"}, ""},
      {"start", {"c_setup"}, ""},
      {"stop", {"c_setup"}, ""},
      // Refused whatever the user's rights.
      {"set", {}, ""},
      {"set nothing x", {}, ""},
      {"run script", {}, ""},
      {"savesettings /tmp/x", {}, ""},
      {"openwindow cameras", {}, ""},
      {"closewindow cameras", {}, ""},
      {"logout", {}, ""},
      {"get global global customer", {}, ""},
      {"help", {}, ""},
      {"status", {}, ""},
      {"beep", {}, ""},
      {"unknown", {}, ""},
      {"quitnow", {}, ""},
      {"", {}, ""},
      {" quit", {}, ""},
      {"set\tcamera Cam1 fps int 1", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line \"" + std::string(c.line) + "\"");
    dvrCommand command;
    command.parse(c.line);
    const dvrConsoleGate gate = dvrProtocolConsoleGate(command);
    // In these cases a line is refused exactly when it needs no right, so no accepted line is free
    // of rights.
    EXPECT_EQ(gate.refused, c.rights.empty());
    std::vector<std::string> rights = gate.rights;
    std::vector<std::string> expected = c.rights;
    // Both lists are sorted because only the set of rights matters, as in "preset goto", which
    // needs both c_ptz and c_preset.
    std::sort(rights.begin(), rights.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rights, expected);
    EXPECT_EQ(gate.camera, c.camera);
    EXPECT_EQ(gate.onCamera, c.onCamera);
  }
}

}  // namespace
