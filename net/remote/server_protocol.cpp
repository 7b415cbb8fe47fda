/*
 * Turns a peer's raw bytes into line, request and close events, checks every number a peer gives,
 * and writes the exact bytes of replies. dvrProtocolInput sits on a dvrProtocolFramer. Each
 * finished line goes to takeLine, which passes ordinary lines through as they are. A "request"
 * line is checked, and the framer is then told how many body bytes follow. When those bytes
 * complete, the stored request_ is sent on with its body. The other functions build payloads
 * (minute list, day list, frame head), filter camera settings shown to a peer, and map a console
 * command word to the rights it needs.
 */
#include "net/remote/server_protocol.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/command.h"
#include "core/text.h"

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Casting to unsigned keeps the shifts well defined for negative values; bytes go out lowest
// first, so 0x01020304 becomes 04 03 02 01.
void putLittle32(std::string& out, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// The words are views into `line`, so the line must outlive the vector; runs of separators never
// give empty words.
std::vector<std::string_view> dvrProtocolWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSeparator(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isSeparator(line[i])) ++i;
    // Trailing separators leave start == i, so nothing is pushed for them.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::string_view dvrProtocolWord(const std::vector<std::string_view>& words, std::size_t n) {
  return n < words.size() ? words[n] : std::string_view();
}

std::optional<std::int32_t> dvrProtocolNumber(std::string_view word) {
  bool negative = false;
  if (!word.empty() && word.front() == '-') {
    negative = true;
    word.remove_prefix(1);
  }
  // Ten digits at most keep the value at or below 9999999999, which an int64 holds, so the loop
  // cannot overflow; a lone "-" becomes empty here and is refused.
  if (word.empty() || word.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  // "-2147483648" passes because the negation happens before the range check; "2147483648" is
  // refused.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

void dvrProtocolInput::feed(const char* bytes, std::size_t count, std::vector<Event>& events) {
  framer_.feed(
      bytes, count, [&](std::optional<std::string> line) { takeLine(std::move(line), events); },
      [&](std::string body) {
        request_.text = std::move(body);
        // request_ was filled by takeLine before it called expectBlock, so the body completes that
        // stored request; it is then reset for the next one.
        events.push_back(std::move(request_));
        request_ = Event{};
      });
}

void dvrProtocolInput::takeLine(std::optional<std::string> line, std::vector<Event>& events) {
  if (!line) {
    // nullopt means a line over dvrPROTOCOL_MAX_LINE; it is only counted, never dispatched.
    ++dropped_;
    return;
  }
  const auto words = dvrProtocolWords(*line);
  if (words.empty()) return;
  // The match is case-sensitive: "Request" is passed on as an ordinary line.
  if (words[0] != "request") {
    Event e;
    e.kind = Event::Kind::line;
    e.text = std::move(*line);
    events.push_back(std::move(e));
    return;
  }
  const auto id = dvrProtocolNumber(dvrProtocolWord(words, 1));
  const auto interval = dvrProtocolNumber(dvrProtocolWord(words, 2));
  const auto length = dvrProtocolNumber(dvrProtocolWord(words, 3));
  // The length is checked before expectBlock, so the framer never reserves more than
  // dvrPROTOCOL_MAX_BODY bytes on a peer's word.
  if (!id || !interval || !length || *length < 0 || *length > dvrPROTOCOL_MAX_BODY) {
    Event e;
    e.kind = Event::Kind::close;
    e.text = !id || !interval || !length ? "malformed request line" : "request body length out of range";
    events.push_back(std::move(e));
    // Stopping the framer leaves the rest of this and any later input unread.
    framer_.stop();
    return;
  }
  request_ = Event{};
  request_.kind = Event::Kind::request;
  request_.id = *id;
  request_.interval = *interval;
  // The framer's blocks need at least one byte, so a zero-length request is emitted here at once
  // with an empty body.
  if (*length == 0) {
    events.push_back(std::move(request_));
    request_ = Event{};
    return;
  }
  framer_.expectBlock(static_cast<std::size_t>(*length));
}

std::string dvrProtocolResponseHeader(std::int32_t id, std::size_t length) {
  return dvrFormat("\r\nresponse %d %d\r\n", id, static_cast<int>(length));
}

std::string dvrProtocolMinuteList(std::int32_t from, std::int32_t to, std::int32_t minuteStart,
                                  std::int32_t minuteEnd, const std::vector<std::int32_t>& recorded) {
  std::string out;
  // The span is computed in 64 bits, so from = INT32_MIN and to = INT32_MAX give 4294967296
  // without overflow; when clamped, `to` is moved as well so the header matches the bits sent.
  std::int64_t span = static_cast<std::int64_t>(to) - from + 1;
  if (span > dvrPROTOCOL_MAX_MINUTE_RANGE) {
    span = dvrPROTOCOL_MAX_MINUTE_RANGE;
    to = static_cast<std::int32_t>(from + span - 1);
  }
  putLittle32(out, from);
  putLittle32(out, to);
  putLittle32(out, minuteStart);
  putLittle32(out, minuteEnd);
  // to < from gives a span of 0 or less, so only the 16 header bytes are sent.
  if (span <= 0) return out;
  const std::size_t head = out.size();
  // Rounding up: from 0 to 9 is 10 seconds, which needs (10 + 7) / 8 = 2 bytes.
  out.resize(head + static_cast<std::size_t>((span + 7) / 8), '\0');
  for (std::int32_t t : recorded) {
    if (t < from || t > to) continue;
    const std::int64_t bit = static_cast<std::int64_t>(t) - from;
    // For second 9 of the range: byte 1, mask 1 << 1 = 0x02.
    out[head + static_cast<std::size_t>(bit / 8)] |= static_cast<char>(1 << (bit % 8));
  }
  return out;
}

std::string dvrProtocolDayList(const std::vector<int>& days) {
  std::string out = std::to_string(days.size());
  for (int day : days) {
    out.push_back(' ');
    out += std::to_string(day);
  }
  return out;
}

std::string dvrProtocolFrameHead(std::string_view fourcc, int width, int height, int length) {
  // %.*s is used because the view need not end in a null byte.
  return dvrFormat("%.*s %d %d %d\r\n", static_cast<int>(fourcc.size()), fourcc.data(), width, height, length);
}

// Exact names are matched regardless of case, and then any key containing "pass" or "url" anywhere
// is hidden as well, such as "SubURL2".
bool dvrProtocolSharesSetting(std::string_view key) {
  static constexpr std::string_view kHidden[] = {"host", "port", "user", "username", "password",
                                                 "url",  "suburl", "path"};
  for (std::string_view hidden : kHidden)
    if (dvrEqualNoCase(key, hidden)) return false;
  std::string lower(key);
  // Each character goes through unsigned char because tolower on a negative char is undefined.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("pass") == std::string::npos && lower.find("url") == std::string::npos;
}

// The gate starts refused; only a recognised word reaches allow, which clears refused and lists
// the rights. Unknown words, and "set" with an unknown kind, stay refused.
dvrConsoleGate dvrProtocolConsoleGate(const dvrCommand& command) {
  dvrConsoleGate gate;
  const std::string_view word = command.word.view();
  auto allow = [&gate](std::initializer_list<const char*> rights) {
    gate.refused = false;
    for (const char* right : rights) gate.rights.emplace_back(right);
  };
  auto is = [word](const char* name) { return dvrEqualNoCase(word, name); };

  if (is("set")) {
    const std::string_view kind = command.param(1);
    if (dvrEqualNoCase(kind, "camera")) {
      allow({"c_camadjust"});
      gate.onCamera = true;
      // For "set camera", param(2) is the camera's name, so its group is checked as well.
      gate.camera = std::string(command.param(2));
    } else if (dvrEqualNoCase(kind, "board")) {
      allow({"c_brdadjust"});
    } else if (dvrEqualNoCase(kind, "global")) {
      allow({"c_setup"});
    } else if (dvrEqualNoCase(kind, "user")) {
      allow({"c_users"});
    } else if (dvrEqualNoCase(kind, "rule")) {
      allow({"c_rules"});
    }
  } else if (is("dome")) {
    // Calling up a preset is the preset right's; steering and storing
    // presets need the full PTZ right.
    const bool recall = dvrEqualNoCase(command.param(2), "preset") && dvrEqualNoCase(command.param(3), "goto");
    if (recall)
      allow({"c_ptz", "c_preset"});
    else
      allow({"c_ptz"});
    gate.onCamera = true;
    // For "dome", the camera is param(1).
    gate.camera = std::string(command.param(1));
  } else if (is("adduser") || is("deluser") || is("delusers")) {
    allow({"c_users"});
  } else if (is("quit")) {
    allow({"c_quit"});
  } else if (is("addcard") || is("delcard") || is("delcards")) {
    allow({"c_brdsetup"});
  } else if (is("addcamera") || is("delcamera") || is("delcameras")) {
    allow({"c_camsetup"});
  } else if (is("addrule") || is("addrulenode")) {
    allow({"c_rules"});
  } else if (is("start") || is("stop")) {
    allow({"c_setup"});
  }
  if (!gate.refused && command.word.view().empty()) gate.refused = true;
  return gate;
}
