/*
 * Parses and judges the request side of the HTTP snapshot server without touching sockets.
 * dvrHttpHeadReader gathers the head byte by byte, and dvrHttpSplitRequestLine cuts its request
 * line into method, path and version. The path then yields either a snapshot (camera number,
 * sides, quality, type) or a file name resolved inside the html folder. An Authorization line
 * becomes credentials, which are checked against the user list through one copy of the user's
 * settings per call. The remaining functions build reply headers, mask credentials for the trace
 * and quote JSON strings.
 */
#include "net/http/http_request.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "core/language.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/users.h"

// Exactly three fields are taken, each after skipping any run of blanks; a missing field stays
// empty and anything after the third is ignored. Example: "GET  /x HTTP/1.0 extra" gives "GET",
// "/x" and "HTTP/1.0".
dvrHttpRequestLine dvrHttpSplitRequestLine(std::string_view line) {
  dvrHttpRequestLine result;
  std::string* fields[] = {&result.method, &result.path, &result.version};
  std::size_t at = 0;
  for (std::string* field : fields) {
    while (at < line.size() && line[at] == ' ') ++at;
    // find answers npos when no blank follows, and min turns that into the end of the line.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    field->assign(line.substr(at, end - at));
    at = end;
  }
  return result;
}

namespace {

// An empty view when there is no "?", so every parameter lookup falls back.
std::string_view queryOf(std::string_view path) {
  const std::size_t mark = path.find('?');
  return mark == std::string_view::npos ? std::string_view() : path.substr(mark + 1);
}

}  // namespace

dvrHttpHeadReader::State dvrHttpHeadReader::feed(char c) {
  // Once done or too large, the state is final and later bytes are not even counted.
  if (state_ != State::reading) return state_;
  // The byte that pushes the count past the limit makes the head too large: 8192 bytes pass, the
  // 8193rd does not.
  if (++taken_ > static_cast<std::size_t>(dvrHTTP_MAX_HEAD)) return state_ = State::tooLarge;
  // A carriage return was seen: only a line feed completes the line, and the text gathered so far
  // is kept either way.
  if (afterReturn_) {
    afterReturn_ = false;
    if (c == '\n') endLine();
    return state_;  // any other byte is dropped with the carriage return
  }
  if (c == '\r') {
    afterReturn_ = true;
  } else if (line_.size() < kMaxLine) {
    // Bytes beyond kMaxLine still count toward the head limit but are not stored, so an over-long
    // line is cut rather than refused.
    line_ += c;
  }
  return state_;
}

// The first completed line is the request line, and an empty one ends the head. After that, the
// first empty line ends the head and every other line is a header.
void dvrHttpHeadReader::endLine() {
  if (!haveRequestLine_) {
    haveRequestLine_ = true;
    requestLine_ = std::move(line_);
    if (requestLine_.empty()) state_ = State::done;
  } else if (line_.empty()) {
    state_ = State::done;
  } else {
    headers_.push_back(std::move(line_));
  }
  // A moved-from string is valid but unspecified, so clearing it makes the next line start empty.
  line_.clear();
}

// The name is matched as raw text anywhere in the query, and the single character after it is
// skipped unchecked. Digits stop adding once the value exceeds maximum, so the long long cannot
// overflow. Example: maximum 100 and "99999" stop at 999, which returns 100.
int dvrHttpQueryInt(std::string_view path, std::string_view name, int fallback, int maximum) {
  const std::string_view query = queryOf(path);
  const std::size_t found = query.find(name);
  if (found == std::string_view::npos) return fallback;
  std::size_t at = found + name.size() + 1;  // past the name and the "="
  if (at >= query.size()) return fallback;
  long long value = 0;
  bool digits = false;
  for (; at < query.size() && std::isdigit(static_cast<unsigned char>(query[at])); ++at) {
    digits = true;
    if (value <= maximum) value = value * 10 + (query[at] - '0');
  }
  // No digits, or a value of zero, gives the fallback, so a caller can use 0 as its "not asked"
  // mark.
  if (!digits || value < 1) return fallback;
  return value > maximum ? maximum : static_cast<int>(value);
}

bool dvrHttpWantsPng(std::string_view path) {
  const std::string_view query = queryOf(path);
  // Like the numeric lookup, "type=" is matched anywhere in the query.
  const std::size_t found = query.find("type=");
  if (found == std::string_view::npos) return false;
  std::string_view value = query.substr(found + 5);
  value = value.substr(0, value.find('&'));
  if (value.size() > 1024) return false;
  return value == "png";
}

std::optional<dvrHttpSnapshot> dvrHttpParseSnapshot(std::string_view path) {
  constexpr std::string_view kCamera = "/camera/";
  const std::size_t found = path.find(kCamera);
  if (found == std::string_view::npos) return std::nullopt;
  dvrHttpSnapshot shot;
  long long number = 0;
  // Only the digits right after "/camera/" count; accumulation stops once past INT_MAX and is then
  // clamped. No digits leave camera 0.
  for (std::size_t at = found + kCamera.size();
       at < path.size() && std::isdigit(static_cast<unsigned char>(path[at])); ++at)
    if (number <= INT_MAX) number = number * 10 + (path[at] - '0');
  shot.camera = number > INT_MAX ? INT_MAX : static_cast<int>(number);
  shot.width = dvrHttpQueryInt(path, "width", 0, dvrHTTP_MAX_SIDE);
  shot.height = dvrHttpQueryInt(path, "height", 0, dvrHTTP_MAX_SIDE);
  // A side counts as asked only when its parameter gave at least 1; the fallback 0 marks it
  // missing before the defaults 352 and 288 fill in.
  shot.widthAsked = shot.width > 0;
  shot.heightAsked = shot.height > 0;
  if (!shot.widthAsked) shot.width = 352;
  if (!shot.heightAsked) shot.height = 288;
  // Quality defaults to 60 and is kept within 1..100.
  shot.quality = dvrHttpQueryInt(path, "quality", 60, 100);
  shot.png = dvrHttpWantsPng(path);
  return shot;
}

dvrHttpPictureSize dvrHttpSnapshotSize(const dvrHttpSnapshot& shot, int pictureWidth, int pictureHeight) {
  dvrHttpPictureSize size{shot.width, shot.height};
  // The shot's sides are returned unchanged when both were asked or when the picture has a side
  // that is zero or negative.
  if (pictureWidth <= 0 || pictureHeight <= 0 || (shot.widthAsked && shot.heightAsked)) return size;
  // Rounded to the nearest integer, then clamped so a very flat or tall picture never yields 0 or
  // a side above dvrHTTP_MAX_SIDE.
  const auto side = [](double exact) {
    return static_cast<int>(std::clamp<long long>(std::llround(exact), 1, dvrHTTP_MAX_SIDE));
  };
  // The side not asked follows the picture's shape. Example: nothing asked (352 wide by default)
  // and a 1920x1080 picture give a height of 352*1080/1920 = 198.
  if (shot.heightAsked)
    size.width = side(static_cast<double>(shot.height) * pictureWidth / pictureHeight);
  else
    size.height = side(static_cast<double>(shot.width) * pictureHeight / pictureWidth);
  return size;
}

namespace {

// One hex digit's value, or -1 for any other character, so bad escapes can be refused.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> dvrHttpRelativeFile(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  // The cut happens before decoding, so an encoded %3F stays part of the name.
  path = path.substr(0, path.find('?'));
  if (path == "/") return std::string("index.html");
  // path[1] exists because a lone "/" was handled above; the test sees the raw text, so a leading
  // escape is refused too.
  if (!std::isalnum(static_cast<unsigned char>(path[1]))) return std::nullopt;
  std::string name;
  for (std::size_t at = 1; at < path.size(); ++at) {
    char c = path[at];
    if (c == '%') {
      // An escape needs two more characters inside the path.
      if (at + 2 >= path.size()) return std::nullopt;
      const int high = hexValue(path[at + 1]);
      const int low = hexValue(path[at + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      at += 2;
    }
    // The test applies to the decoded byte, so %00 and %5C are refused like the raw characters.
    if (c == '\0' || c == '\\') return std::nullopt;
    name += c;
  }
  // Every segment must be a plain name.
  std::size_t start = 0;
  // The loop runs until start passes the end, so a trailing slash gives an empty last segment and
  // is refused. Decoded %2F splits segments as well. Example: "a/" yields "a", then an empty
  // segment.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view segment = std::string_view(name).substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return name;
}

std::optional<std::string> dvrHttpResolveFile(const std::string& htmlFolder, std::string_view path) {
  const std::optional<std::string> relative = dvrHttpRelativeFile(path);
  if (!relative) return std::nullopt;
  // realpath allocates its answer with malloc, hence the std::free calls.
  char* folder = realpath(htmlFolder.c_str(), nullptr);
  if (!folder) return std::nullopt;
  const std::string root = std::string(folder) + "/";
  std::free(folder);
  // Every symbolic link is resolved; a file that does not exist gives nothing.
  char* file = realpath((root + *relative).c_str(), nullptr);
  if (!file) return std::nullopt;
  std::string resolved(file);
  std::free(file);
  // The resolved file must begin with the resolved folder plus "/", so a link that leads out of
  // the folder is refused.
  if (resolved.compare(0, root.size(), root) != 0) return std::nullopt;
  struct stat info;
  // Directories and other non-regular files are refused.
  if (stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return resolved;
}

// Every four letters add 24 bits, which leave as three bytes.
std::optional<std::string> dvrHttpBase64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  unsigned bits = 0;
  int count = 0;
  std::size_t padding = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '=' && at + 2 >= text.size()) {
      ++padding;
      continue;
    } else return std::nullopt;
    if (padding) return std::nullopt;  // data after padding
    bits = (bits << 6) | static_cast<unsigned>(value);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // One "=" leaves three letters, or 18 bits, whose top 16 bits are two bytes. Two "=" leave 12
  // bits, whose top 8 are one byte. Any other leftover is refused.
  if (padding == 1 && count == 3) {
    out += static_cast<char>((bits >> 10) & 0xFF);
    out += static_cast<char>((bits >> 2) & 0xFF);
  } else if (padding == 2 && count == 2) {
    out += static_cast<char>((bits >> 4) & 0xFF);
  } else if (padding != 0 || count != 0) {
    return std::nullopt;
  }
  return out;
}

std::optional<dvrHttpCredentials> dvrHttpBasicCredentials(std::string_view line) {
  constexpr std::string_view kHeader = "authorization:";
  // The header name is compared without regard to case.
  if (line.size() < kHeader.size() || !dvrEqualNoCase(line.substr(0, kHeader.size()), kHeader))
    return std::nullopt;
  std::string_view value = line.substr(kHeader.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // The scheme must be followed by a blank; the value was trimmed of blanks and tabs at both ends
  // first.
  if (value.size() < 6 || !dvrEqualNoCase(value.substr(0, 6), "basic ")) return std::nullopt;
  value.remove_prefix(6);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  const std::optional<std::string> decoded = dvrHttpBase64Decode(value);
  if (!decoded) return std::nullopt;
  // The login ends at the first colon, so a password may contain colons but a login may not.
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return dvrHttpCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

bool dvrHttpUsersExist(const dvrUserList* users) {
  if (!users) return false;
  // An empty login is looked up only to learn whether any user exists; the copied value is
  // discarded.
  dvrSettingValues none{"pass"};
  return users->copyUser("", none) != dvrUserList::Lookup::noUsers;
}

dvrHttpLogin dvrHttpCheckLogin(const dvrUserList* users, const std::optional<dvrHttpCredentials>& credentials) {
  if (!users) return dvrHttpLogin::open;
  dvrSettingValues user{"pass"};
  // Without credentials an empty login is looked up, so that noUsers can still be told apart.
  const dvrUserList::Lookup found = users->copyUser(credentials ? credentials->login : "", user);
  if (found == dvrUserList::Lookup::noUsers) return dvrHttpLogin::open;
  // Without users, missing credentials still give open; only then does their absence count.
  if (!credentials) return dvrHttpLogin::missing;
  if (found != dvrUserList::Lookup::found) return dvrHttpLogin::wrong;
  // The stored "pass" value is compared with the typed password after scrambling it.
  return dvrScramblePassword(credentials->password) == user.textAt(0) ? dvrHttpLogin::valid : dvrHttpLogin::wrong;
}

std::string dvrHttpTraceLine(std::string_view line) {
  // A credential header keeps its name as sent, followed by " ****".
  for (const std::string_view name : {"authorization:", "proxy-authorization:", "cookie:"}) {
    if (line.size() >= name.size() && dvrEqualNoCase(line.substr(0, name.size()), name))
      return std::string(line.substr(0, name.size())) + " ****";
  }
  // Words of the request line (method, target, version) one by one.
  std::string out;
  std::size_t at = 0;
  // Every blank-separated word passes through dvrMaskUrlPassword, including empty words between
  // double blanks, and the blanks are put back so the layout is kept.
  while (at <= line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    out += dvrMaskUrlPassword(std::string(line.substr(at, end - at)));
    if (end < line.size()) out += ' ';
    at = end + 1;
  }
  return out;
}

bool dvrHttpAllowed(const dvrUserList* users, const std::optional<dvrHttpCredentials>& credentials,
                    int cameraGroup) {
  if (!users) return true;
  // The user's settings in one copy: workers answer while the command thread
  // adds, changes and removes users.
  dvrSettingValues user{"pass", "c_live"};
  // A group above 0 adds its group%d setting to the same copy and keeps its index. Example: 3
  // reads "group3". Otherwise no group is checked.
  const int group = cameraGroup > 0 ? user.add(dvrFormat("group%d", cameraGroup)) : -1;
  const dvrUserList::Lookup found = users->copyUser(credentials ? credentials->login : "", user);
  if (found == dvrUserList::Lookup::noUsers) return true;
  if (!credentials || found != dvrUserList::Lookup::found) return false;
  if (dvrScramblePassword(credentials->password) != user.textAt(0)) return false;
  // The "c_live" value, at index 1, must be nonzero.
  if (user.intAt(1) == 0) return false;
  return group < 0 || user.intAt(group) != 0;
}

std::string dvrHttpOkHeader(bool png) {
  return std::string("HTTP/1.0 200 OK\r\nServer: Tavel DVR\r\nContent-type: ") +
         (png ? "image/png" : "image/jpeg") + "\r\n\r\n";
}

std::string dvrHttpMethodError() { return dvrTr("[HTTP] Error: Only GET method is supported.\r\n"); }
std::string dvrHttpInvalidCamera() { return dvrTr("[HTTP] Error: Invalid camera.\r\n"); }
std::string dvrHttpCameraNotFound() { return dvrTr("[HTTP] Error: Camera not found.\r\n"); }

std::string dvrHttpJsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += dvrFormat("\\u%04x", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}
