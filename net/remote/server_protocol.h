// The wire side of the remote protocol server, without sockets: how the
// bytes a peer sends become command lines and requests, the checks on every
// number a peer gives, which console lines a peer may run with which right,
// and the exact bytes of the replies. Everything here is pure and may be
// called on any thread.
//
// A peer sends command lines ended by carriage return and line feed; after a
// line "request ID INTERVAL LENGTH" come LENGTH bytes of a request body. The
// server answers an executed request with "\r\nresponse ID LENGTH\r\n" and
// LENGTH bytes of payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/remote/protocol_framing.h"

struct dvrCommand;

// The protocol version and product name "versioninfo" answers.
inline constexpr unsigned dvrPROTOCOL_VERSION = 2;
inline constexpr const char* dvrPROTOCOL_PRODUCT = "Tavel DVR";

// A command line keeps at most this many characters; a longer one is
// discarded whole (never dispatched).
inline constexpr int dvrPROTOCOL_MAX_LINE = 1024;
// A request body has at most this many bytes; a request line announcing more
// closes the connection.
inline constexpr int dvrPROTOCOL_MAX_BODY = 1023;
// Playback speeds a peer may set: -64..64.
inline constexpr int dvrPROTOCOL_MAX_SPEED = 64;

// The words of a line, split at blanks, tabs, carriage returns and line feeds.
std::vector<std::string_view> dvrProtocolWords(std::string_view line);
// Word n (from 0), empty when missing.
std::string_view dvrProtocolWord(const std::vector<std::string_view>& words, std::size_t n);
// A whole decimal number that fits 32 bits: an optional minus sign and 1..10
// digits. Anything else (empty, a plus sign, blanks, other characters, an
// overflow) is no number.
std::optional<std::int32_t> dvrProtocolNumber(std::string_view word);

// The bytes a peer sends, cut into what the server acts on. A line ends with
// carriage return and line feed; a carriage return followed by anything else
// is dropped together with that byte; a bare line feed is kept in the line.
// A line longer than dvrPROTOCOL_MAX_LINE characters is read to its end and
// dropped. Empty lines are dropped. A line whose first word is "request" is
// checked at once: id, interval and length must be numbers and the length
// within 0..dvrPROTOCOL_MAX_BODY, else the input ends with a close; the next
// LENGTH bytes are then its body, taken as they are. Nothing is allocated
// from a length the peer gives beyond those limits.
class dvrProtocolInput {
 public:
  struct Event {
    enum class Kind { line, request, close };
    Kind kind = Kind::line;
    std::string text;  // the line; the request's body; the reason of a close
    std::int32_t id = 0;
    std::int32_t interval = 0;
  };

  // Takes the bytes and appends what they complete to events. After a close
  // event further bytes are ignored.
  void feed(const char* bytes, std::size_t count, std::vector<Event>& events);
  bool closed() const { return framer_.stopped(); }
  // Over-long lines dropped so far.
  int droppedLines() const { return dropped_; }

 private:
  void takeLine(std::optional<std::string> line, std::vector<Event>& events);

  dvrProtocolFramer framer_{dvrPROTOCOL_MAX_LINE};
  Event request_;  // the request whose body is being read
  int dropped_ = 0;
};

// "\r\nresponse %d %d\r\n".
std::string dvrProtocolResponseHeader(std::int32_t id, std::size_t length);

// The minute list payload of a range: from, to, the view's minute start and
// end as little-endian 32-bit values, then one bit per second of [from, to]
// (least significant bit first), set for the seconds in `recorded`
// (ascending or not; values outside the range are ignored). to < from gives
// the 16 bytes alone; a range wider than kMaxMinuteRange seconds is cut to it.
inline constexpr std::int64_t dvrPROTOCOL_MAX_MINUTE_RANGE = 8 * 1024 * 1024;
std::string dvrProtocolMinuteList(std::int32_t from, std::int32_t to, std::int32_t minuteStart,
                                  std::int32_t minuteEnd, const std::vector<std::int32_t>& recorded);

// The day list payload: the count, then each day, "%d " each, the final
// blank not sent ("0" for none).
std::string dvrProtocolDayList(const std::vector<int>& days);

// The head of a video frame payload: "%s %d %d %d\r\n".
std::string dvrProtocolFrameHead(std::string_view fourcc, int width, int height, int length);

// Whether a camera setting may be shown to a peer in the camera list: not the
// address, port, user name, password, URLs or paths of a network camera.
bool dvrProtocolSharesSetting(std::string_view key);

// What a console line of a peer needs before it is queued for the command
// thread. refused: the line never runs (unknown commands, Run, SaveSettings,
// windows, Logout, Get, ...). Otherwise the user must hold one of `rights`
// and, when `camera` is not empty, have access to that camera's group.
struct dvrConsoleGate {
  bool refused = true;
  std::vector<std::string> rights;  // any one of them suffices
  // The line acts on a camera named by `camera` (which the command thread
  // looks up as any camera name, an empty one included): the user must also
  // have access to its group.
  bool onCamera = false;
  std::string camera;
};
dvrConsoleGate dvrProtocolConsoleGate(const dvrCommand& command);
