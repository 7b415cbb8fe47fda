/*
 * Client side of the remote protocol. dvrClientInput turns the incoming bytes into events by
 * reading "response ID LENGTH" lines and then, through the framer, a block of LENGTH bytes;
 * dvrClientRequest writes the matching request header. The dvrClientParse functions check each
 * payload kind against fixed limits and return nothing, or an empty list, on any mismatch rather
 * than partial data. Most payloads are text split on "\r\n"; the minute list is binary: four
 * little-endian 32-bit words, then a bitmap.
 */
#include "net/remote/client_protocol.h"

#include <algorithm>

#include "core/command.h"
#include "core/text.h"
#include "net/remote/server_protocol.h"

namespace {

using Words = std::vector<std::string_view>;

// Reads a little-endian 32-bit value starting at at; the caller must make sure four bytes exist
// there. Bytes 01 00 00 00 give 1.
std::int32_t little32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return static_cast<std::int32_t>(v);
}

// The line up to "\r\n" at the start of text, and what follows it; none
// without the line end.
std::optional<std::pair<std::string_view, std::string_view>> firstLine(std::string_view text) {
  const std::size_t end = text.find("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  return std::make_pair(text.substr(0, end), text.substr(end + 2));
}

// An empty optional is never within range, so unparsable and out-of-range values fail alike.
bool within(std::optional<std::int32_t> v, std::int32_t low, std::int32_t high) {
  return v && *v >= low && *v <= high;
}

}  // namespace

// ---- the response stream -------------------------------------------------------

void dvrClientInput::feed(const char* bytes, std::size_t count, std::vector<Event>& events) {
  framer_.feed(
      bytes, count, [&](std::optional<std::string> line) { takeLine(std::move(line), events); },
      [&](std::string payload) {
        // response_ holds the id from the last header line until the framer delivers the block;
        // the event is then completed and the slot reset for the next header.
        response_.payload = std::move(payload);
        events.push_back(std::move(response_));
        response_ = Event{};
      });
}

void dvrClientInput::takeLine(std::optional<std::string> line, std::vector<Event>& events) {
  if (!line) return;
  const Words words = dvrProtocolWords(*line);
  // Lines that are not response headers, including blank ones, are ignored.
  if (words.empty() || words[0] != "response") return;
  const auto id = dvrProtocolNumber(dvrProtocolWord(words, 1));
  const auto length = dvrProtocolNumber(dvrProtocolWord(words, 2));
  // A header with a missing or non-numeric id or length is dropped, and the stream goes on.
  if (!id || !length) return;
  // An out-of-range length stops the framer and reports a close, because the bytes after it can no
  // longer be framed.
  if (*length < 0 || *length > dvrCLIENT_MAX_PAYLOAD) {
    framer_.stop();
    Event e;
    e.kind = Event::Kind::close;
    e.payload = dvrFormat("a response announces %d bytes", *length);
    events.push_back(std::move(e));
    return;
  }
  response_ = Event{};
  response_.id = *id;
  // A zero length completes the event at once with an empty payload, which the camera takes as "no
  // new picture".
  if (*length == 0) {
    events.push_back(std::move(response_));
    response_ = Event{};
    return;
  }
  // The framer then delivers exactly length bytes to the payload callback in feed.
  framer_.expectBlock(static_cast<std::size_t>(*length));
}

std::string dvrClientRequest(std::int32_t id, std::int32_t interval, std::string_view body) {
  // Id 5, interval 40 and body "getvideo 3" give "\r\nrequest 5 40 10\r\ngetvideo 3".
  std::string out = dvrFormat("\r\nrequest %d %d %d\r\n", id, interval, static_cast<int>(body.size()));
  out.append(body);
  return out;
}

// ---- payloads --------------------------------------------------------------------

dvrClientVersion dvrClientParseVersion(std::string_view payload) {
  const Words words = dvrProtocolWords(payload);
  return {std::string(dvrProtocolWord(words, 0)), std::string(dvrProtocolWord(words, 1))};
}

std::optional<std::vector<dvrClientCameraEntry>> dvrClientParseCameraList(std::string_view payload) {
  auto line = firstLine(payload);
  if (!line) return std::nullopt;
  const Words head = dvrProtocolWords(line->first);
  const auto count = dvrProtocolNumber(dvrProtocolWord(head, 0));
  // The first line must be the count alone, e.g. "2\r\n" before two entries.
  if (head.size() != 1 || !within(count, 0, dvrCLIENT_MAX_CAMERAS)) return std::nullopt;
  std::string_view rest = line->second;
  std::vector<dvrClientCameraEntry> entries;
  // seen rejects a list that names any index twice.
  std::vector<bool> seen(dvrCLIENT_MAX_CAMERAS, false);
  for (std::int32_t n = 0; n < *count; ++n) {
    line = firstLine(rest);
    if (!line) return std::nullopt;
    const Words w = dvrProtocolWords(line->first);
    // An entry line has six words: index, width, height, format, name, and the byte length of the
    // settings block that follows the line.
    if (w.size() != 6) return std::nullopt;
    const auto index = dvrProtocolNumber(w[0]);
    const auto width = dvrProtocolNumber(w[1]);
    const auto height = dvrProtocolNumber(w[2]);
    const auto format = dvrProtocolNumber(w[3]);
    const auto length = dvrProtocolNumber(w[5]);
    if (!within(index, 0, dvrCLIENT_MAX_CAMERAS - 1) || seen[static_cast<std::size_t>(*index)] ||
        !within(width, 0, dvrCLIENT_MAX_SIDE) || !within(height, 0, dvrCLIENT_MAX_SIDE) || !format ||
        !within(length, 0, dvrCLIENT_MAX_SETTINGS))
      return std::nullopt;
    rest = line->second;
    // The settings block is raw bytes after the line; a length running past the payload rejects
    // the whole list.
    if (static_cast<std::size_t>(*length) > rest.size()) return std::nullopt;
    seen[static_cast<std::size_t>(*index)] = true;
    dvrClientCameraEntry entry;
    entry.index = *index;
    entry.width = *width;
    entry.height = *height;
    entry.format = *format;
    entry.name = std::string(w[4]);
    entry.settings = std::string(rest.substr(0, static_cast<std::size_t>(*length)));
    rest.remove_prefix(static_cast<std::size_t>(*length));
    entries.push_back(std::move(entry));
  }
  // Bytes after the last entry are ignored.
  return entries;
}

std::vector<dvrClientSetting> dvrClientParseSettings(std::string_view text) {
  std::vector<dvrClientSetting> out;
  while (!text.empty()) {
    // Either \r or \n ends a line, so "\r\n" leaves an empty line, which is skipped.
    std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    dvrCommand command;
    command.parse(line);
    const std::string_view type = command.param(4);
    // Only lines of the form "set camera tmpID KEY TYPE VALUE" with a known type are kept; any
    // other line is skipped without failing the rest.
    if (!dvrEqualNoCase(command.word.view(), "set") || command.count < 5 ||
        !dvrEqualNoCase(command.param(1), "camera") || command.param(2) != "tmpID" || command.param(3).empty() ||
        !(type == "int" || type == "string" || type == "float"))
      continue;
    out.push_back({std::string(command.param(3)), std::string(type), std::string(command.param(5))});
  }
  return out;
}

std::optional<dvrClientFrame> dvrClientParseFrame(std::string_view payload) {
  const auto line = firstLine(payload);
  if (!line) return std::nullopt;
  const Words w = dvrProtocolWords(line->first);
  // The codec name must have 1 to 16 characters.
  if (w.size() != 4 || w[0].empty() || w[0].size() > 16) return std::nullopt;
  const auto width = dvrProtocolNumber(w[1]);
  const auto height = dvrProtocolNumber(w[2]);
  const auto length = dvrProtocolNumber(w[3]);
  // The declared length must cover at least the motion map and fit in what follows the line; bytes
  // past it are ignored.
  if (!within(width, 1, dvrCLIENT_MAX_SIDE) || !within(height, 1, dvrCLIENT_MAX_SIDE) ||
      !within(length, dvrCLIENT_MOTION_BYTES, dvrCLIENT_MAX_PAYLOAD) ||
      static_cast<std::size_t>(*length) > line->second.size())
    return std::nullopt;
  dvrClientFrame frame;
  frame.codec = std::string(w[0]);
  frame.width = *width;
  frame.height = *height;
  // For a length N, the first N minus dvrCLIENT_MOTION_BYTES bytes are the compressed picture and
  // the rest are the motion map.
  const std::size_t compressed = static_cast<std::size_t>(*length - dvrCLIENT_MOTION_BYTES);
  frame.compressed = line->second.substr(0, compressed);
  frame.motion = line->second.substr(compressed, dvrCLIENT_MOTION_BYTES);
  return frame;
}

bool dvrClientAccessDenied(std::string_view payload) { return dvrEqualNoCase(payload, "access denied"); }

std::optional<dvrClientMinuteList> dvrClientParseMinuteList(std::string_view payload) {
  // A payload of 16 bytes or fewer has no bitmap and is rejected.
  if (payload.size() <= 16) return std::nullopt;
  dvrClientMinuteList out;
  out.from = little32(payload, 0);
  out.to = little32(payload, 4);
  out.start = little32(payload, 8);
  out.end = little32(payload, 12);
  if (out.to < out.from) return std::nullopt;
  // from and to are inclusive: from 100 to 109 spans 10 seconds and allows at most 2 bitmap bytes.
  const std::int64_t span = std::int64_t{out.to} - out.from + 1;
  const std::size_t bytes = payload.size() - 16;
  // A bitmap longer than the span needs is rejected; a shorter one leaves the later seconds
  // unmarked.
  if (static_cast<std::int64_t>(bytes) > (span + 7) / 8) return std::nullopt;
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned char>(payload[16 + i]);
    if (!b) continue;
    for (int bit = 0; bit < 8; ++bit) {
      const std::int64_t offset = static_cast<std::int64_t>(i) * 8 + bit;
      // Bit b of byte i marks second from + i*8 + b, lowest bit first; padding bits past the span
      // are ignored.
      if ((b >> bit) & 1 && offset < span) out.seconds.push_back(static_cast<std::int32_t>(out.from + offset));
    }
  }
  return out;
}

std::vector<int> dvrClientParseDayList(std::string_view payload) {
  const Words w = dvrProtocolWords(payload);
  const auto count = dvrProtocolNumber(dvrProtocolWord(w, 0));
  // At most 31 days, each from 1 to 31; one bad word empties the whole list, and words past the
  // count are ignored.
  if (!within(count, 0, 31) || w.size() < static_cast<std::size_t>(*count) + 1) return {};
  std::vector<int> days;
  for (std::int32_t i = 1; i <= *count; ++i) {
    const auto day = dvrProtocolNumber(w[static_cast<std::size_t>(i)]);
    if (!within(day, 1, 31)) return {};
    days.push_back(*day);
  }
  return days;
}

std::optional<dvrClientTime> dvrClientParseTime(std::string_view payload) {
  const Words w = dvrProtocolWords(payload);
  const auto seconds = dvrProtocolNumber(dvrProtocolWord(w, 0));
  const auto milliseconds = dvrProtocolNumber(dvrProtocolWord(w, 1));
  // Exactly two words are required; seconds must be positive, so 0 is rejected, and milliseconds
  // must be 0 to 999.
  if (w.size() != 2 || !seconds || *seconds <= 0 || !within(milliseconds, 0, 999)) return std::nullopt;
  return dvrClientTime{*seconds, *milliseconds};
}
