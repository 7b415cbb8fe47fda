// Fuzz target: any bytes a peer of the remote protocol server might send are
// cut into command lines, requests and a close, as the server's connection
// does. The first byte picks how the bytes are cut into pieces; the events
// must not depend on it. Every line is within its length, free of carriage
// returns and never a request line; every request body is within its
// length; nothing follows a close. Each line is then taken apart as the
// server does: its words, the numbers among them, the parsed command and
// the rights its console gate asks for.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "net/remote/server_protocol.h"

namespace {

using Event = dvrProtocolInput::Event;

struct Run {
  std::vector<Event> events;
  bool closed = false;
  int dropped = 0;
};

// Piece sizes: fixed ones around the line and body limits, and one mode
// where each piece's size comes from the input itself.
constexpr std::size_t kPieces[] = {1, 2, 3, 5, 7, 16, 1023, 1024, 1025, 0};

Run feedInPieces(const std::uint8_t* data, std::size_t size, std::size_t piece) {
  dvrProtocolInput input;
  Run run;
  const char* bytes = reinterpret_cast<const char*>(data);
  std::size_t at = 0;
  std::size_t step = 0;
  while (at < size) {
    std::size_t n = piece;
    if (n == 0) n = 1 + data[step++ % size] % 37;
    n = std::min(n, size - at);
    const std::size_t before = run.events.size();
    const bool wasClosed = input.closed();
    input.feed(bytes + at, n, run.events);
    if (wasClosed && run.events.size() != before) std::abort();
    at += n;
  }
  run.closed = input.closed();
  run.dropped = input.droppedLines();
  // A closed input takes nothing more.
  if (run.closed) {
    const std::size_t before = run.events.size();
    input.feed("ping\r\nrequest 1 -1 0\r\n", 22, run.events);
    if (run.events.size() != before) std::abort();
  }
  return run;
}

bool same(const Event& a, const Event& b) {
  return a.kind == b.kind && a.text == b.text && a.id == b.id && a.interval == b.interval;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What dvrProtocolNumber must give, worked out another way: an optional
// minus sign, 1..10 digits, a value within 32 bits.
std::optional<std::int32_t> referenceNumber(std::string_view word) {
  std::string_view digits = word;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const long long magnitude = std::stoll(std::string(digits));
  const long long value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The decimal form std::to_string gives for the number a word spells: no
// plus sign, no leading zeros, no "-0".
std::string canonical(std::string_view word) {
  const bool negative = !word.empty() && word.front() == '-';
  if (negative) word.remove_prefix(1);
  while (word.size() > 1 && word.front() == '0') word.remove_prefix(1);
  if (word == "0") return "0";
  return (negative ? "-" : "") + std::string(word);
}

bool containsNoCase(std::string_view text, std::string_view part) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(part) != std::string::npos;
}

void checkWords(std::string_view line, const std::vector<std::string_view>& words) {
  for (std::string_view word : words) {
    // A view into the line, non-empty, without separators.
    if (word.empty() || word.data() < line.data() || word.data() + word.size() > line.data() + line.size())
      std::abort();
    if (std::any_of(word.begin(), word.end(), isSeparator)) std::abort();

    const std::optional<std::int32_t> n = dvrProtocolNumber(word);
    if (n != referenceNumber(word)) std::abort();
    if (n && std::to_string(*n) != canonical(word)) std::abort();

    // No key naming a password or a URL is ever shared.
    if (dvrProtocolSharesSetting(word) && (containsNoCase(word, "pass") || containsNoCase(word, "url"))) std::abort();
  }
  // Words beyond the last are empty.
  if (!dvrProtocolWord(words, words.size()).empty()) std::abort();
  if (!words.empty() && dvrProtocolWord(words, 0) != words[0]) std::abort();
  // The words hold every non-separator character of the line.
  std::size_t inWords = 0;
  for (std::string_view word : words) inWords += word.size();
  if (inWords != static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) { return !isSeparator(c); })))
    std::abort();
}

void checkLine(const std::string& line) {
  if (line.empty() || line.size() > static_cast<std::size_t>(dvrPROTOCOL_MAX_LINE)) std::abort();
  if (line.find('\r') != std::string::npos) std::abort();
  const std::vector<std::string_view> words = dvrProtocolWords(line);
  if (words.empty() || words[0] == "request") std::abort();
  checkWords(line, words);

  dvrCommand command;
  command.parse(line);
  if (command.count < 0 || command.count > dvrCommand::kMaxParams || command.reserved != 0) std::abort();
  const dvrConsoleGate gate = dvrProtocolConsoleGate(command);
  // A line that may run names the rights it needs; a refused one names none.
  if (gate.refused != gate.rights.empty()) std::abort();
  if (!gate.refused && command.word.view().empty()) std::abort();
  for (const std::string& right : gate.rights)
    if (right.size() < 3 || right.compare(0, 2, "c_") != 0) std::abort();
  if (gate.refused && !gate.camera.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Run whole = feedInPieces(data, size, size);

  bool closeSeen = false;
  for (const Event& e : whole.events) {
    if (closeSeen) std::abort();
    switch (e.kind) {
      case Event::Kind::line:
        checkLine(e.text);
        break;
      case Event::Kind::request:
        if (e.text.size() > static_cast<std::size_t>(dvrPROTOCOL_MAX_BODY)) std::abort();
        break;
      case Event::Kind::close:
        if (e.text.empty()) std::abort();
        closeSeen = true;
        break;
    }
  }
  if (closeSeen != whole.closed) std::abort();
  if (whole.dropped < 0) std::abort();

  // The same events whatever the pieces.
  const std::size_t piece = kPieces[data[0] % (sizeof kPieces / sizeof kPieces[0])];
  const Run pieces = feedInPieces(data, size, piece);
  if (pieces.events.size() != whole.events.size() || pieces.closed != whole.closed || pieces.dropped != whole.dropped)
    std::abort();
  for (std::size_t i = 0; i < whole.events.size(); ++i)
    if (!same(pieces.events[i], whole.events[i])) std::abort();
  return 0;
}
