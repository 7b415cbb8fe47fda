// The wire side of the remote protocol client without sockets: how a
// server's bytes become responses and a close, and how each payload is read
// (camera list, camera settings, video frame, minute list, day list, time),
// held against the server's own builders wherever the server has one.
#include "net/remote/client_protocol.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/remote/server_protocol.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAVEL_HEAP_COUNTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVEL_HEAP_COUNTED 1
#endif
#endif
#ifdef TAVEL_HEAP_COUNTED
// The sanitizer runtime's count of the bytes handed out and not yet freed
// (its header does not come with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using Event = dvrClientInput::Event;

// The bytes the heap holds just now, where the build can tell.
std::optional<long long> heapInUse() {
#ifdef TAVEL_HEAP_COUNTED
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  return std::nullopt;
#endif
}

// An event as one readable string: "response ID:PAYLOAD" or "close".
std::string describe(const Event& e) {
  if (e.kind == Event::Kind::close) return "close";
  return "response " + std::to_string(e.id) + ":" + e.payload;
}

std::vector<std::string> describeAll(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(describe(e));
  return out;
}

std::vector<std::string> feedPieces(dvrClientInput& input, std::initializer_list<std::string_view> pieces) {
  std::vector<Event> events;
  for (std::string_view piece : pieces) input.feed(piece.data(), piece.size(), events);
  return describeAll(events);
}

std::vector<std::string> feedOnce(std::string_view bytes) {
  dvrClientInput input;
  return feedPieces(input, {bytes});
}

// What a server sends for one answer.
std::string response(std::int32_t id, std::string_view payload) {
  return dvrProtocolResponseHeader(id, payload.size()) + std::string(payload);
}

std::string bytes(std::initializer_list<unsigned char> values) { return std::string(values.begin(), values.end()); }

// ---- the response stream ----------------------------------------------------

TEST(ClientProtocolInput, CutsResponsesAndIgnoresOtherLines) {
  const std::string lineOf1024 = [] {
    std::string line = "response 6 3";
    line.resize(dvrCLIENT_MAX_LINE, ' ');
    return line;
  }();
  const struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> events;
  } cases[] = {
      {"one response", response(5, "abcd"), {"response 5:abcd"}},
      {"pong and bye lines around it", "100 pong 1700000000\r\n" + response(1, "ok") + "100 Bye\r\n",
       {"response 1:ok"}},
      {"a payload is taken raw, response lines inside it included",
       response(2, "\r\nresponse 9 9\r\nxy\r") + response(3, "z"),
       {"response 2:\r\nresponse 9 9\r\nxy\r", "response 3:z"}},
      {"a negative id", response(-1, "hi"), {"response -1:hi"}},
      {"blanks and tabs around the words", " \tresponse  7\t2 \r\nab", {"response 7:ab"}},
      {"NUL bytes in a payload", response(4, std::string_view("a\0b", 3)), {std::string("response 4:a\0b", 14)}},
      {"a payload not yet complete waits", "\r\nresponse 1 10\r\nabc", {}},
      {"an id that is no number: the line is ignored", "response x 3\r\nabc\r\n" + response(8, "q"),
       {"response 8:q"}},
      {"a length that is no number", "response 1 3x\r\n" + response(8, "q"), {"response 8:q"}},
      {"a length beyond 32 bits is no number", "response 1 99999999999\r\n" + response(8, "q"), {"response 8:q"}},
      {"a missing length", "response 1\r\n" + response(8, "q"), {"response 8:q"}},
      {"response not the first word", "100 response 1 2\r\nab\r\n", {}},
      {"a line feed alone ends no line", "response 1 2\nab\n", {}},
      {"a line of the longest length is read", lineOf1024 + "\r\nabc", {"response 6:abc"}},
      {"a longer one is dropped, and what follows read as lines", lineOf1024 + " \r\nabc\r\n" + response(8, "q"),
       {"response 8:q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dvrClientInput input;
    EXPECT_EQ(feedPieces(input, {c.bytes}), c.events);
    EXPECT_FALSE(input.closed());
  }
}

TEST(ClientProtocolInput, ZeroLengthResponsesComeAtOnce) {
  dvrClientInput input;
  EXPECT_EQ(feedPieces(input, {"\r\nresponse 7 0\r\n"}), std::vector<std::string>{"response 7:"});
  EXPECT_EQ(feedPieces(input, {"\r\nresponse 8 0\r\n\r\nresponse 9 1\r\nx"}),
            (std::vector<std::string>{"response 8:", "response 9:x"}));
  // The bytes after an empty response are lines again, not its payload.
  EXPECT_EQ(feedPieces(input, {"\r\nresponse 10 0\r\nresponse 11 2\r\nok"}),
            (std::vector<std::string>{"response 10:", "response 11:ok"}));
}

TEST(ClientProtocolInput, EveryCutOfTheStreamGivesTheSameEvents) {
  const std::string session = "100 pong 1700000000\r\n" + response(1, "2 Tavel DVR Remote\r\n") + response(2, "") +
                              response(3, std::string("\r\nresponse 9 9\r\n\0x", 18)) + "100 Bye\r\n" +
                              response(-4, "\r") + response(5, "\n") + "response q 1\r\n" + response(6, "end");
  const struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> events;
  } cases[] = {
      {"responses between other lines",
       session,
       {"response 1:2 Tavel DVR Remote\r\n", "response 2:", std::string("response 3:\r\nresponse 9 9\r\n\0x", 29),
        "response -4:\r", "response 5:\n", "response 6:end"}},
      {"ending in a close",
       response(1, "ok") + "\r\nresponse 2 262145\r\n" + response(3, "no"),
       {"response 1:ok", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> whole = feedOnce(c.bytes);
    EXPECT_EQ(whole, c.events);

    dvrClientInput single;
    std::vector<std::string> oneByOne;
    for (char b : c.bytes) {
      const std::vector<std::string> more = feedPieces(single, {std::string_view(&b, 1)});
      oneByOne.insert(oneByOne.end(), more.begin(), more.end());
    }
    EXPECT_EQ(oneByOne, whole) << "one byte at a time";

    const std::string_view all = c.bytes;
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
      dvrClientInput input;
      ASSERT_EQ(feedPieces(input, {all.substr(0, cut), all.substr(cut)}), whole) << "cut after byte " << cut;
    }
  }
}

TEST(ClientProtocolInput, ALengthWithinTheBufferIsTaken) {
  const std::string largest(dvrCLIENT_MAX_PAYLOAD, 'p');
  dvrClientInput input;
  std::vector<Event> events;
  const std::string stream = response(3, largest) + response(4, "x");
  input.feed(stream.data(), stream.size(), events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Event::Kind::response);
  EXPECT_EQ(events[0].id, 3);
  EXPECT_EQ(events[0].payload, largest);
  EXPECT_EQ(describe(events[1]), "response 4:x");
  EXPECT_FALSE(input.closed());
}

TEST(ClientProtocolInput, ANegativeOrTooLargeLengthClosesWithoutAllocating) {
  const char* lines[] = {
      "response 1 -1",
      "response 1 -2147483648",
      "response 1 262145",
      "response 1 1048576",
      "response 1 2147483647",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    std::vector<Event> events;
    dvrClientInput input;
    const std::string before = response(0, "ok");
    input.feed(before.data(), before.size(), events);

    const std::string bad = "\r\n" + std::string(line) + "\r\n";
    const std::optional<long long> heapBefore = heapInUse();
    input.feed(bad.data(), bad.size(), events);
    const std::optional<long long> heapAfter = heapInUse();
    if (heapBefore && heapAfter) {
      EXPECT_LT(*heapAfter - *heapBefore, 64 * 1024) << "bytes allocated for the close";
    }

    ASSERT_EQ(events.size(), 2u) << "the close comes with the line, before any payload";
    EXPECT_EQ(describe(events[0]), "response 0:ok");
    EXPECT_EQ(events[1].kind, Event::Kind::close);
    EXPECT_FALSE(events[1].payload.empty()) << "a close has a reason";
    EXPECT_TRUE(input.closed());

    const std::string after = std::string(100, 'z') + response(2, "no") + "\r\nresponse 3 0\r\n";
    input.feed(after.data(), after.size(), events);
    EXPECT_EQ(events.size(), 2u) << "after a close nothing more";
  }
}

// ---- requests, version, denial -------------------------------------------------

TEST(ClientProtocolRequest, IsReadByTheServersInputAsSent) {
  const struct Case {
    std::int32_t id;
    std::int32_t interval;
    std::string body;
  } cases[] = {
      {1, -1, "versioninfo"},
      {7, 40, "getvideo 3 320 240\r\n"},
      {-5, 0, ""},
      {INT32_MAX, INT32_MIN, "login bob secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string sent = dvrClientRequest(c.id, c.interval, c.body) + "\r\nping\r\n";
    dvrProtocolInput server;
    std::vector<dvrProtocolInput::Event> events;
    server.feed(sent.data(), sent.size(), events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, dvrProtocolInput::Event::Kind::request);
    EXPECT_EQ(events[0].id, c.id);
    EXPECT_EQ(events[0].interval, c.interval);
    EXPECT_EQ(events[0].text, c.body);
    EXPECT_EQ(events[1].text, "ping") << "the body ends where its length says";
  }
}

TEST(ClientProtocolVersion, VersionAndFirstWordOfTheProduct) {
  const dvrClientVersion v = dvrClientParseVersion(std::to_string(dvrPROTOCOL_VERSION) + " " + dvrPROTOCOL_PRODUCT +
                                                   " Remote\r\n");
  EXPECT_EQ(v.version, std::to_string(dvrPROTOCOL_VERSION));
  EXPECT_EQ(v.product, std::string_view(dvrPROTOCOL_PRODUCT).substr(0, std::string_view(dvrPROTOCOL_PRODUCT).find(' ')));
  const dvrClientVersion empty = dvrClientParseVersion("");
  EXPECT_EQ(empty.version, "");
  EXPECT_EQ(empty.product, "");
}

TEST(ClientProtocolAccessDenied, MatchesTheWholePayloadInAnyCase) {
  EXPECT_TRUE(dvrClientAccessDenied("access denied"));
  EXPECT_TRUE(dvrClientAccessDenied("ACCESS Denied"));
  EXPECT_FALSE(dvrClientAccessDenied("access"));
  EXPECT_FALSE(dvrClientAccessDenied("login successful"));
  EXPECT_FALSE(dvrClientAccessDenied(""));
}

// ---- camera list -----------------------------------------------------------------

// One entry of a camera list, its settings length taken from the text.
std::string cameraEntry(int index, int width, int height, int format, std::string_view name,
                        std::string_view settings) {
  return std::to_string(index) + " " + std::to_string(width) + " " + std::to_string(height) + " " +
         std::to_string(format) + " " + std::string(name) + " " + std::to_string(settings.size()) + "\r\n" +
         std::string(settings);
}

std::string describeEntry(const dvrClientCameraEntry& e) {
  return std::to_string(e.index) + " " + std::to_string(e.width) + "x" + std::to_string(e.height) + " " +
         std::to_string(e.format) + " " + e.name + ":" + e.settings;
}

TEST(ClientProtocolCameraList, ReadsEveryEntryWithItsSettings) {
  const std::string gate = "set camera tmpID fps int 10\nset camera tmpID name string Gate 2\n\r\n";
  const std::string payload =
      "3\r\n" + cameraEntry(0, 640, 480, 1, "Gate", gate) + cameraEntry(1, 0, 0, 0, "Yard", "") +
      cameraEntry(255, 4096, 4096, -3, "Hall", "12 3 4 5 x 9\r\n");
  const auto entries = dvrClientParseCameraList(payload);
  ASSERT_TRUE(entries);
  std::vector<std::string> got;
  for (const dvrClientCameraEntry& e : *entries) got.push_back(describeEntry(e));
  EXPECT_EQ(got, (std::vector<std::string>{"0 640x480 1 Gate:" + gate, "1 0x0 0 Yard:",
                                           "255 4096x4096 -3 Hall:12 3 4 5 x 9\r\n"}))
      << "settings that look like an entry line stay settings";

  const auto none = dvrClientParseCameraList("0\r\n");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ClientProtocolCameraList, SettingsOfTheLargestLengthAreTaken) {
  const std::string settings(dvrCLIENT_MAX_SETTINGS, 's');
  const auto entries = dvrClientParseCameraList("1\r\n" + cameraEntry(0, 8, 8, 1, "Big", settings));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].settings, settings);
}

TEST(ClientProtocolCameraList, AMalformedListIsRefusedWhole) {
  const std::string good = cameraEntry(0, 640, 480, 1, "Gate", "set camera tmpID fps int 10\r\n");
  const struct Case {
    const char* label;
    std::string payload;
  } cases[] = {
      {"empty", ""},
      {"a count without its line end", "0"},
      {"a count that is no number", "x\r\n" + good},
      {"a count and more on its line", "1 2\r\n" + good},
      {"a negative count", "-1\r\n"},
      {"more cameras than a list holds", "257\r\n"},
      {"fewer entries than counted", "2\r\n" + good},
      {"an entry line without its line end", "1\r\n0 640 480 1 Gate 0"},
      {"settings cut short", "1\r\n0 640 480 1 Gate 30\r\n" + std::string(29, 's')},
      {"an index repeated", "2\r\n" + good + cameraEntry(0, 320, 240, 1, "Yard", "")},
      {"an index repeated later", "3\r\n" + cameraEntry(4, 1, 1, 1, "A", "") + cameraEntry(2, 1, 1, 1, "B", "") +
                                      cameraEntry(4, 1, 1, 1, "C", "")},
      {"an index of 256", "1\r\n" + cameraEntry(256, 640, 480, 1, "Gate", "")},
      {"a negative index", "1\r\n" + cameraEntry(-1, 640, 480, 1, "Gate", "")},
      {"a width of 4097", "1\r\n" + cameraEntry(0, 4097, 480, 1, "Gate", "")},
      {"a height of 4097", "1\r\n" + cameraEntry(0, 640, 4097, 1, "Gate", "")},
      {"a negative width", "1\r\n" + cameraEntry(0, -1, 480, 1, "Gate", "")},
      {"a negative height", "1\r\n" + cameraEntry(0, 640, -640, 1, "Gate", "")},
      {"a format that is no number", "1\r\n0 640 480 yuv Gate 0\r\n"},
      {"a settings length that is no number", "1\r\n0 640 480 1 Gate ten\r\n"},
      {"a negative settings length", "1\r\n0 640 480 1 Gate -1\r\n"},
      {"settings above the limit, all there",
       "1\r\n" + cameraEntry(0, 640, 480, 1, "Gate", std::string(dvrCLIENT_MAX_SETTINGS + 1, 's'))},
      {"a name with a blank", "1\r\n0 640 480 1 Front door 0\r\n"},
      {"an entry line short of a word", "1\r\n0 640 480 1 0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(dvrClientParseCameraList(c.payload));
  }
}

// ---- camera settings ---------------------------------------------------------------

std::vector<std::string> describeSettings(std::string_view text) {
  std::vector<std::string> out;
  for (const dvrClientSetting& s : dvrClientParseSettings(text)) out.push_back(s.key + "|" + s.type + "|" + s.value);
  return out;
}

TEST(ClientProtocolSettings, OnlyTheListedCamerasSetLinesCount) {
  const struct Case {
    const char* label;
    std::string_view text;
    std::vector<std::string> settings;
  } cases[] = {
      {"the three types",
       "set camera tmpID fps int 10\nset camera tmpID model string MX-200\nset camera tmpID gain float 1.5000\n",
       {"fps|int|10", "model|string|MX-200", "gain|float|1.5000"}},
      {"a string with blanks is kept whole", "set camera tmpID name string Front door, north side\n",
       {"name|string|Front door, north side"}},
      {"carriage returns, blank lines and a last line without its end",
       "\r\n\r\nset camera tmpID a int 1\r\n\r\nset camera tmpID b int 2",
       {"a|int|1", "b|int|2"}},
      {"the command and object words in any case", "SET Camera tmpID fps int 7\n", {"fps|int|7"}},
      {"another camera", "set camera Gate2 fps int 5\nset camera tmpID fps int 6\n", {"fps|int|6"}},
      {"other commands", "delcameras\naddcamera Net1 0 tmpID\nget camera tmpID fps int 1\n", {}},
      {"other objects",
       "set global global customer string x\nset board tmpID port int 80\nset user tmpID pass string y\n",
       {}},
      {"another type", "set camera tmpID fps bool 1\nset camera tmpID fps INT 1\n", {}},
      {"no type and value", "set camera tmpID fps\nset camera tmpID\nset camera\n", {}},
      {"no key", "set camera tmpID  int 5\n", {}},
      {"tmpID as the key, not the object", "set camera x tmpID int 5\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(describeSettings(c.text), c.settings);
  }
}

// ---- video frames --------------------------------------------------------------------

TEST(ClientProtocolFrame, SplitsTheFrameFromItsMotionMap) {
  const std::string compressed("\xFF\xD8 jpeg\r\nbytes\0\xFF\xD9", 17);
  std::string motion(dvrCLIENT_MOTION_BYTES, '\0');
  for (std::size_t i = 0; i < motion.size(); ++i) motion[i] = static_cast<char>(i * 7 + 1);
  const struct Case {
    const char* label;
    std::string codec;
    int width, height;
    std::string compressed;
  } cases[] = {
      {"a frame", "MJPG", 640, 480, compressed},
      {"a motion map alone", "MPEG4", 1, 1, ""},
      {"the largest picture, the longest codec", std::string(16, 'C'), 4096, 4096, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string head =
        dvrProtocolFrameHead(c.codec, c.width, c.height, static_cast<int>(c.compressed.size() + motion.size()));
    const std::string payload = head + c.compressed + motion;
    const std::optional<dvrClientFrame> frame = dvrClientParseFrame(payload);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->codec, c.codec);
    EXPECT_EQ(frame->width, c.width);
    EXPECT_EQ(frame->height, c.height);
    EXPECT_EQ(frame->compressed, c.compressed);
    EXPECT_EQ(frame->motion, motion);
    EXPECT_EQ(frame->compressed.data(), payload.data() + head.size()) << "a view into the payload";
    EXPECT_EQ(frame->motion.data(), payload.data() + head.size() + c.compressed.size());
  }
}

TEST(ClientProtocolFrame, ABadHeadOrShortPayloadIsRefused) {
  const std::string motion(dvrCLIENT_MOTION_BYTES, 'm');
  const std::string data(100, 'd');
  const struct Case {
    const char* label;
    std::string payload;
  } cases[] = {
      {"fewer bytes than the motion map", dvrProtocolFrameHead("MJPG", 640, 480, 197) + std::string(197, 'm')},
      {"a length beyond the payload", dvrProtocolFrameHead("MJPG", 640, 480, 299) + data + motion},
      {"a negative length", dvrProtocolFrameHead("MJPG", 640, 480, -1) + data + motion},
      {"a width of 0", dvrProtocolFrameHead("MJPG", 0, 480, 298) + data + motion},
      {"a height of 0", dvrProtocolFrameHead("MJPG", 640, 0, 298) + data + motion},
      {"a width of 4097", dvrProtocolFrameHead("MJPG", 4097, 480, 298) + data + motion},
      {"a height of 4097", dvrProtocolFrameHead("MJPG", 640, 4097, 298) + data + motion},
      {"a negative width", dvrProtocolFrameHead("MJPG", -640, 480, 298) + data + motion},
      {"a codec of 17 characters", dvrProtocolFrameHead(std::string(17, 'C'), 640, 480, 298) + data + motion},
      {"no codec", " 640 480 298\r\n" + data + motion},
      {"a word more", "MJPG 640 480 298 1\r\n" + data + motion},
      {"a length that is no number", "MJPG 640 480 2x8\r\n" + data + motion},
      {"no line end", "MJPG 640 480 298" + data + motion},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(dvrClientParseFrame(c.payload));
  }
}

// ---- minute lists ----------------------------------------------------------------------

// 2024-01-01 10:00:00 and 10:59:59 UTC, and the minute 10:15.
constexpr std::int32_t kFrom = 1704103200;
constexpr std::int32_t kTo = kFrom + 3599;
constexpr std::int32_t kMinuteStart = kFrom + 900;
constexpr std::int32_t kMinuteEnd = kFrom + 959;

TEST(ClientProtocolMinuteList, AnHourWithTenRecordedSecondsReadsBackExactlyThem) {
  std::vector<std::int32_t> recorded;
  for (int s = 9; s >= 0; --s) recorded.push_back(kMinuteStart + s);  // 10:15:00..10:15:09
  const auto list = dvrClientParseMinuteList(dvrProtocolMinuteList(kFrom, kTo, kMinuteStart, kMinuteEnd, recorded));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->from, kFrom);
  EXPECT_EQ(list->to, kTo);
  EXPECT_EQ(list->start, kMinuteStart);
  EXPECT_EQ(list->end, kMinuteEnd);
  std::vector<std::int32_t> expected;
  for (int s = 0; s < 10; ++s) expected.push_back(kMinuteStart + s);
  EXPECT_EQ(list->seconds, expected);
}

TEST(ClientProtocolMinuteList, RoundTripsThroughTheServersList) {
  const struct Case {
    const char* label;
    std::int32_t from, to;
    std::vector<std::int32_t> recorded;
    std::vector<std::int32_t> seconds;
  } cases[] = {
      {"nothing recorded", 100, 159, {}, {}},
      {"the range's ends", 100, 159, {159, 100}, {100, 159}},
      {"outside the range left out", 100, 159, {99, 130, 160}, {130}},
      {"byte edges", 0, 23, {7, 8, 15, 16, 23}, {7, 8, 15, 16, 23}},
      {"one second", 5, 5, {5}, {5}},
      {"negative times", -16, -9, {-16, -9, -12}, {-16, -12, -9}},
      {"up to the largest time", INT32_MAX - 9, INT32_MAX, {INT32_MAX, INT32_MAX - 9}, {INT32_MAX - 9, INT32_MAX}},
      {"from the smallest time", INT32_MIN, INT32_MIN + 9, {INT32_MIN}, {INT32_MIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto list = dvrClientParseMinuteList(dvrProtocolMinuteList(c.from, c.to, 3, 4, c.recorded));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->from, c.from);
    EXPECT_EQ(list->to, c.to);
    EXPECT_EQ(list->start, 3);
    EXPECT_EQ(list->end, 4);
    EXPECT_EQ(list->seconds, c.seconds);
  }
}

// A minute list as its bytes: the 16-byte head, then the bitmap.
std::string minuteList(std::int32_t from, std::int32_t to, std::string_view bitmap) {
  std::string out;
  for (std::int32_t v : {from, to, std::int32_t{0}, std::int32_t{0}})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
  return out + std::string(bitmap);
}

TEST(ClientProtocolMinuteList, BitsPastTheRangeAndShortBitmaps) {
  const struct Case {
    const char* label;
    std::string payload;
    std::vector<std::int32_t> seconds;
  } cases[] = {
      {"bits past the range's end in its last byte", minuteList(0, 9, bytes({0xFF, 0xFF})),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"a bitmap shorter than its range", minuteList(1000, 1099, bytes({0x81})), {1000, 1007}},
      {"the widest range", minuteList(INT32_MIN, INT32_MAX, bytes({0x01, 0x80})), {INT32_MIN, INT32_MIN + 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto list = dvrClientParseMinuteList(c.payload);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->seconds, c.seconds);
  }
}

TEST(ClientProtocolMinuteList, AMalformedListIsRefused) {
  const struct Case {
    const char* label;
    std::string payload;
  } cases[] = {
      {"a bitmap longer than its range", minuteList(0, 9, bytes({0x01, 0x00, 0x00}))},
      {"a bitmap longer than a one-second range", minuteList(5, 5, bytes({0x01, 0x00}))},
      {"to before from", minuteList(200, 199, bytes({0x01}))},
      {"to far before from", minuteList(INT32_MAX, INT32_MIN, bytes({0x01}))},
      {"the head alone, as a server sends for to before from", dvrProtocolMinuteList(200, 199, 0, 0, {199})},
      {"the head alone of a good range", minuteList(0, 9, "")},
      {"shorter than the head", minuteList(0, 9, "").substr(0, 15)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(dvrClientParseMinuteList(c.payload));
  }
}

// ---- day lists -------------------------------------------------------------------------

TEST(ClientProtocolDayList, RoundTripsThroughTheServersList) {
  std::vector<int> month;
  for (int d = 1; d <= 31; ++d) month.push_back(d);
  const std::vector<int> cases[] = {{}, {31}, {1, 5, 17}, {17, 5, 1}, month};
  for (const std::vector<int>& days : cases) {
    SCOPED_TRACE(dvrProtocolDayList(days));
    EXPECT_EQ(dvrClientParseDayList(dvrProtocolDayList(days)), days);
  }
  std::vector<int> tooMany = month;
  tooMany.push_back(1);
  EXPECT_EQ(dvrClientParseDayList(dvrProtocolDayList(tooMany)), std::vector<int>{}) << "32 days";
}

TEST(ClientProtocolDayList, AMalformedListGivesNoDays) {
  const struct Case {
    std::string_view payload;
    std::vector<int> days;
  } cases[] = {
      {"2 1 2 3", {1, 2}},  // days beyond the count are left out
      {"3 1 2", {}},
      {"2 1 x", {}},
      {"2 1 2a", {}},
      {"1 0", {}},
      {"1 32", {}},
      {"1 -1", {}},
      {"2 4 +5", {}},
      {"-1", {}},
      {"x 1", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.payload));
    EXPECT_EQ(dvrClientParseDayList(c.payload), c.days);
  }
}

// ---- time --------------------------------------------------------------------------------

TEST(ClientProtocolTime, SecondsAboveZeroAndMillisecondsBelowAThousand) {
  const struct Case {
    std::string_view payload;
    std::optional<std::pair<std::int32_t, std::int32_t>> time;
  } cases[] = {
      {"123 456", std::pair{123, 456}},
      {"1 0", std::pair{1, 0}},
      {"2147483647 999", std::pair{INT32_MAX, 999}},
      {" 5\t7\r\n", std::pair{5, 7}},
      {"0", std::nullopt},
      {"0 0", std::nullopt},
      {"-5 1", std::nullopt},
      {"1 1000", std::nullopt},
      {"1 -1", std::nullopt},
      {"x 1", std::nullopt},
      {"1 x", std::nullopt},
      {"1", std::nullopt},
      {"1 2 3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.payload));
    const std::optional<dvrClientTime> t = dvrClientParseTime(c.payload);
    ASSERT_EQ(t.has_value(), c.time.has_value());
    if (!t) continue;
    EXPECT_EQ(t->seconds, c.time->first);
    EXPECT_EQ(t->milliseconds, c.time->second);
  }
}

}  // namespace
