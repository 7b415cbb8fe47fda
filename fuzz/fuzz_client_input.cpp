// Fuzz target: any bytes a server of the remote protocol might send are cut
// into responses and a close, as the client's connection does. The first
// byte picks how the bytes are cut into pieces (fixed sizes, or sizes read
// from the input itself); the events must not depend on it. No payload is
// longer than the receive buffer, a close has a reason and comes last, and
// nothing follows it. Every payload, and the whole input as one, is then
// read by every payload reader, and what each gives back must hold: a
// frame's compressed bytes and motion map lie within the payload, a camera
// list's indices are distinct and its sizes in range, a minute list's
// seconds lie within its range, ascending, on set bits, a day list has at
// most 31 days of 1..31, a time is positive with milliseconds below 1000.
// Minute and day lists found are rebuilt by the server's builders and read
// back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/remote/client_protocol.h"
#include "net/remote/server_protocol.h"

namespace {

using Event = dvrClientInput::Event;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Run {
  std::vector<Event> events;
  bool closed = false;
};

// Piece sizes: fixed ones around the line limit, and one mode (0) where
// each piece's size comes from the input itself.
constexpr std::size_t kPieces[] = {1, 2, 3, 5, 16, 1023, 1024, 1025, 0};

Run feedInPieces(const std::uint8_t* data, std::size_t size, std::size_t piece) {
  dvrClientInput input;
  Run run;
  const char* bytes = reinterpret_cast<const char*>(data);
  std::size_t at = 0;
  std::size_t step = 0;
  while (at < size) {
    std::size_t n = piece;
    if (n == 0) {
      // Mostly short pieces, now and then a long one.
      const std::uint8_t b = data[step++ % size];
      n = b >= 240 ? 1 + (std::size_t{b} - 240) * 257 : 1 + b % 41;
    }
    n = std::min(n, size - at);
    const std::size_t before = run.events.size();
    const bool wasClosed = input.closed();
    input.feed(bytes + at, n, run.events);
    check(!wasClosed || run.events.size() == before);
    at += n;
  }
  run.closed = input.closed();
  // A closed input takes nothing more.
  if (run.closed) {
    const std::size_t before = run.events.size();
    const std::string more = "\r\nresponse 1 0\r\n\r\nresponse 2 1\r\nx";
    input.feed(more.data(), more.size(), run.events);
    check(run.events.size() == before);
  }
  return run;
}

bool same(const Event& a, const Event& b) { return a.kind == b.kind && a.id == b.id && a.payload == b.payload; }

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool hasSeparator(std::string_view word) { return std::any_of(word.begin(), word.end(), isSeparator); }

// Whether part is a view lying within whole.
bool inside(std::string_view part, std::string_view whole) {
  const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(part.data());
  const std::uintptr_t w = reinterpret_cast<std::uintptr_t>(whole.data());
  return p >= w && p - w <= whole.size() && part.size() <= whole.size() - (p - w);
}

std::int32_t little32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return static_cast<std::int32_t>(v);
}

void checkSettings(std::string_view text) {
  const std::vector<dvrClientSetting> settings = dvrClientParseSettings(text);
  // At most one setting a line.
  check(settings.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') +
                                                    std::count(text.begin(), text.end(), '\r') + 1));
  for (const dvrClientSetting& s : settings) {
    check(!s.key.empty() && s.key.find(' ') == std::string::npos);
    check(s.type == "int" || s.type == "string" || s.type == "float");
    check(s.value.find('\r') == std::string::npos && s.value.find('\n') == std::string::npos);
  }
}

void checkCameraList(std::string_view payload) {
  const std::optional<std::vector<dvrClientCameraEntry>> entries = dvrClientParseCameraList(payload);
  if (!entries) return;
  check(entries->size() <= static_cast<std::size_t>(dvrCLIENT_MAX_CAMERAS));
  std::vector<bool> seen(dvrCLIENT_MAX_CAMERAS, false);
  std::size_t settingsBytes = 0;
  for (const dvrClientCameraEntry& e : *entries) {
    check(e.index >= 0 && e.index < dvrCLIENT_MAX_CAMERAS);
    check(!seen[static_cast<std::size_t>(e.index)]);
    seen[static_cast<std::size_t>(e.index)] = true;
    check(e.width >= 0 && e.width <= dvrCLIENT_MAX_SIDE && e.height >= 0 && e.height <= dvrCLIENT_MAX_SIDE);
    check(!e.name.empty() && !hasSeparator(e.name));
    check(e.settings.size() <= static_cast<std::size_t>(dvrCLIENT_MAX_SETTINGS));
    settingsBytes += e.settings.size();
    checkSettings(e.settings);
  }
  check(settingsBytes <= payload.size());
}

void checkFrame(std::string_view payload) {
  const std::optional<dvrClientFrame> frame = dvrClientParseFrame(payload);
  if (!frame) return;
  check(!frame->codec.empty() && frame->codec.size() <= 16 && !hasSeparator(frame->codec));
  check(frame->width >= 1 && frame->width <= dvrCLIENT_MAX_SIDE);
  check(frame->height >= 1 && frame->height <= dvrCLIENT_MAX_SIDE);
  check(frame->motion.size() == static_cast<std::size_t>(dvrCLIENT_MOTION_BYTES));
  check(inside(frame->compressed, payload) && inside(frame->motion, payload));
  // The motion map follows the compressed frame, and both follow the head.
  check(frame->compressed.data() + frame->compressed.size() == frame->motion.data());
  check(frame->compressed.data() > payload.data());
}

void checkMinuteList(std::string_view payload) {
  const std::optional<dvrClientMinuteList> list = dvrClientParseMinuteList(payload);
  if (!list) return;
  check(payload.size() > 16);
  check(list->from == little32(payload, 0) && list->to == little32(payload, 4));
  check(list->start == little32(payload, 8) && list->end == little32(payload, 12));
  check(list->to >= list->from);
  const std::int64_t span = std::int64_t{list->to} - list->from + 1;
  const std::string_view bitmap = payload.substr(16);
  check(static_cast<std::int64_t>(bitmap.size()) <= (span + 7) / 8);

  // Every second on a set bit within the range, ascending; and every such
  // bit gives its second.
  std::size_t setBits = 0;
  for (std::size_t i = 0; i < bitmap.size(); ++i)
    for (int bit = 0; bit < 8; ++bit)
      if ((static_cast<unsigned char>(bitmap[i]) >> bit) & 1 && static_cast<std::int64_t>(i) * 8 + bit < span) ++setBits;
  check(list->seconds.size() == setBits);
  for (std::size_t i = 0; i < list->seconds.size(); ++i) {
    const std::int32_t s = list->seconds[i];
    check(s >= list->from && s <= list->to);
    if (i > 0) check(s > list->seconds[i - 1]);
    const std::int64_t offset = std::int64_t{s} - list->from;
    check((static_cast<unsigned char>(bitmap[static_cast<std::size_t>(offset / 8)]) >> (offset % 8)) & 1);
  }

  // The server's list of the same range and seconds reads back the same.
  if (span <= 64 * 1024) {
    const std::string rebuilt = dvrProtocolMinuteList(list->from, list->to, list->start, list->end, list->seconds);
    const std::optional<dvrClientMinuteList> again = dvrClientParseMinuteList(rebuilt);
    check(again && again->from == list->from && again->to == list->to && again->start == list->start &&
          again->end == list->end && again->seconds == list->seconds);
  }
}

void checkDayList(std::string_view payload) {
  const std::vector<int> days = dvrClientParseDayList(payload);
  check(days.size() <= 31);
  for (int day : days) check(day >= 1 && day <= 31);
  check(dvrClientParseDayList(dvrProtocolDayList(days)) == days);
}

void checkTime(std::string_view payload) {
  const std::optional<dvrClientTime> time = dvrClientParseTime(payload);
  if (!time) return;
  check(time->seconds > 0);
  check(time->milliseconds >= 0 && time->milliseconds <= 999);
}

void checkPayload(std::string_view payload) {
  const dvrClientVersion version = dvrClientParseVersion(payload);
  check(!hasSeparator(version.version) && !hasSeparator(version.product));
  check(version.product.empty() || !version.version.empty());
  if (dvrClientAccessDenied(payload)) check(payload.size() == 13);
  checkCameraList(payload);
  checkSettings(payload);
  checkFrame(payload);
  checkMinuteList(payload);
  checkDayList(payload);
  checkTime(payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Run whole = feedInPieces(data, size, size);

  bool closeSeen = false;
  for (const Event& e : whole.events) {
    check(!closeSeen);
    switch (e.kind) {
      case Event::Kind::response:
        check(e.payload.size() <= static_cast<std::size_t>(dvrCLIENT_MAX_PAYLOAD));
        // The payload and its response line are all within the input.
        check(e.payload.size() < size);
        checkPayload(e.payload);
        break;
      case Event::Kind::close:
        check(!e.payload.empty());
        closeSeen = true;
        break;
    }
  }
  check(closeSeen == whole.closed);

  // The same events whatever the pieces.
  const std::size_t piece = kPieces[data[0] % (sizeof kPieces / sizeof kPieces[0])];
  const Run pieces = feedInPieces(data, size, piece);
  check(pieces.events.size() == whole.events.size() && pieces.closed == whole.closed);
  for (std::size_t i = 0; i < whole.events.size(); ++i) check(same(pieces.events[i], whole.events[i]));

  // The readers also see the input itself as a payload.
  checkPayload(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
