// The wire side of the remote protocol client, without sockets: how the
// bytes a server sends become responses, and how each response's payload is
// read. A server is another recorder and is not trusted further than its
// login: every length, size and count it gives is checked before anything
// is read or allocated from it, and a payload that does not hold what it
// claims is refused whole. Everything here is pure and may be called on any
// thread.
//
// A server answers a request with "\r\nresponse ID LENGTH\r\n" and LENGTH
// bytes of payload; other lines ("100 pong ...", "100 Bye") are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/remote/protocol_framing.h"

// A response payload has at most this many bytes (the receive buffer); a
// response line announcing more, or a negative length, closes the connection.
inline constexpr int dvrCLIENT_MAX_PAYLOAD = 256 * 1024;
// A line that is no response keeps at most this many characters before it is
// dropped; a response line is short.
inline constexpr int dvrCLIENT_MAX_LINE = 1024;
// Pictures a server may announce: 1..4096 on each side.
inline constexpr int dvrCLIENT_MAX_SIDE = 4096;
// The bytes of a frame's motion map, after the compressed frame.
inline constexpr int dvrCLIENT_MOTION_BYTES = 198;
// Cameras a camera list may hold; the index is the client camera's input.
inline constexpr int dvrCLIENT_MAX_CAMERAS = 256;
// A camera's settings text in the camera list has at most this many bytes.
inline constexpr int dvrCLIENT_MAX_SETTINGS = 262144;

// The bytes a server sends, cut into responses.
class dvrClientInput {
 public:
  struct Event {
    enum class Kind { response, close };
    Kind kind = Kind::response;
    std::int32_t id = 0;
    std::string payload;  // the response's bytes; the reason of a close
  };

  // Takes the bytes and appends the responses they complete to events. A
  // response line whose id or length is no number is ignored (its payload
  // cannot be told apart); a length of 0 gives an empty response. After a
  // close event further bytes are ignored.
  void feed(const char* bytes, std::size_t count, std::vector<Event>& events);
  bool closed() const { return framer_.stopped(); }

 private:
  void takeLine(std::optional<std::string> line, std::vector<Event>& events);

  dvrProtocolFramer framer_{dvrCLIENT_MAX_LINE};
  Event response_;  // the response whose payload is being read
};

// "\r\nrequest %d %d %d\r\n%s": a request with its body.
std::string dvrClientRequest(std::int32_t id, std::int32_t interval, std::string_view body);

// "versioninfo": the protocol version and the first word of the product name.
struct dvrClientVersion {
  std::string version;
  std::string product;
};
dvrClientVersion dvrClientParseVersion(std::string_view payload);

// One camera of a camera list: "INDEX WIDTH HEIGHT FORMAT NAME LENGTH" and
// LENGTH bytes of settings text. Width and height are 0 when the server's
// camera has no picture yet.
struct dvrClientCameraEntry {
  std::int32_t index = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t format = 0;
  std::string name;
  std::string settings;
};
// The entries of a "listcameras" payload: "COUNT\r\n" then COUNT entries.
// None when the count or an entry line is malformed, an index is outside
// 0..dvrCLIENT_MAX_CAMERAS - 1 or repeats, a size is outside 0..4096, a name
// is empty, or a settings length is negative, above dvrCLIENT_MAX_SETTINGS or
// runs past the payload.
std::optional<std::vector<dvrClientCameraEntry>> dvrClientParseCameraList(std::string_view payload);

// One setting of a camera's settings text: only "set camera tmpID KEY TYPE
// VALUE" lines count, with TYPE "int", "string" or "float"; every other line
// (another object, another command) is left out.
struct dvrClientSetting {
  std::string key;
  std::string type;
  std::string value;
};
std::vector<dvrClientSetting> dvrClientParseSettings(std::string_view text);

// A video frame: "CODEC WIDTH HEIGHT M\r\n" and M bytes: the compressed
// frame, then the 198-byte motion map. None unless the codec is 1..16
// characters, both sides are within 1..4096, M is at least 198 and the M
// bytes are all in the payload.
struct dvrClientFrame {
  std::string codec;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string_view compressed;  // into the payload
  std::string_view motion;      // 198 bytes, into the payload
};
std::optional<dvrClientFrame> dvrClientParseFrame(std::string_view payload);

// Whether the payload says "access denied" (in any case).
bool dvrClientAccessDenied(std::string_view payload);

// A "minutelist" payload: from, to, the served view's minute start and end
// (little-endian 32-bit), then one bit per second from `from` on. None when
// it is 16 bytes or shorter, to < from, or the bit map holds more bytes than
// the range needs. `seconds` are the recorded seconds, ascending.
struct dvrClientMinuteList {
  std::int32_t from = 0;
  std::int32_t to = 0;
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::vector<std::int32_t> seconds;
};
std::optional<dvrClientMinuteList> dvrClientParseMinuteList(std::string_view payload);

// A "getdaylist" payload: the count, then the days. A count above 31, or a
// day that is no number within 1..31, gives no days; days beyond the count
// are left out.
std::vector<int> dvrClientParseDayList(std::string_view payload);

// A "gettime" payload "SECONDS MILLISECONDS": none unless both are numbers,
// the seconds above 0 and the milliseconds within 0..999.
struct dvrClientTime {
  std::int32_t seconds = 0;
  std::int32_t milliseconds = 0;
};
std::optional<dvrClientTime> dvrClientParseTime(std::string_view payload);
