/*
 * Builds a network camera's fetch URL and a copy with the password masked from its settings, or
 * names the first problem that stops it. dvrBuildSnapshotUrl splits ctype into a family (ctype /
 * 100000); ctype 0 takes the host as a whole typed URL. Any other code has its host and port
 * checked, its credentials percent-encoded where the family takes them, and a path added by the
 * family's helper or inline case. The two outputs share host, port and path, and differ only in
 * the password.
 */
#include "devices/snapshot_url.h"

#include <cctype>
#include <string_view>

namespace {

constexpr const char* kMask = "****";

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!std::isdigit(c)) return false;
  return true;
}

// A decimal port from 1 to 65535 without sign or blanks.
bool parsePort(std::string_view text, int& port) {
  // The length limit keeps the sum within five digits before the range test; "080" gives 80, while
  // "65536" and "0" are refused.
  if (!allDigits(text) || text.size() > 5) return false;
  port = 0;
  for (char c : text) port = port * 10 + (c - '0');
  return port >= 1 && port <= 65535;
}

}  // namespace

bool dvrValidCameraHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!name.empty() && name.front() == '[') {
    const std::size_t close = name.find(']');
    // close below 2 refuses "[]", so at least one character must stand between the brackets.
    if (close == std::string_view::npos || close < 2) return false;
    // Only hex digits, colons and dots may appear inside; the address form itself is not checked.
    for (unsigned char c : name.substr(1, close - 1))
      if (!std::isxdigit(c) && c != ':' && c != '.') return false;
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      int number = 0;
      if (!parsePort(port, number)) return false;
    }
    return true;
  }
  // The first colon splits off the port, so "cam:80" gives name "cam" and port "80"; an
  // unbracketed second colon ends up in the port text and fails parsePort.
  const std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    port = name.substr(colon + 1);
    name = name.substr(0, colon);
    int number = 0;
    if (!parsePort(port, number)) return false;
  }
  // The 253 limit counts only the name, after any port is cut off.
  if (name.empty() || name.size() > 253) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// A typed-in URL: http or https, and no blanks or control characters.
bool validTypedUrl(std::string_view url) {
  if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://")) return false;
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

std::string axisPart(const dvrSnapshotAddress& a) {
  // Only resolution 1 picks the larger picture; any other value picks the smaller.
  const bool high = a.resolution == 1;
  std::string part;
  switch (a.ctype) {
    case 100205: part = std::string("/jpg/image.jpg?resolution=") + (high ? "640x480" : "320x240"); break;
    case 102100: part = std::string("/jpg") + (high ? "/hugesize.jpg" : "/fullsize.jpg"); break;
    case 100200: part = high ? "/hugesize.jpg" : "/fullsize.jpg"; break;
    case 102400:
      part = "/axis-cgi/jpg/image.cgi?camera=" + std::to_string(a.channel) + "&resolution=" +
             (high ? "4CIF" : "CIF");
      break;
    default: break;
  }
  return part;
}

std::string panasonicPart(const dvrSnapshotAddress& a) {
  if (a.ctype == 200010) {
    // Quality 50 gives "Standard"; above 65 gives "Clarity"; below 33 gives "Motion".
    const char* quality = a.quality > 65 ? "Clarity" : a.quality >= 33 ? "Standard" : "Motion";
    return std::string("/SnapshotJPEG?Resolution=") + (a.resolution == 1 ? "640x480" : "320x240") +
           "&Quality=" + quality;
  }
  if (a.ctype == 200100) return "/cgi-bin/camera?Session=0";
  return "";
}

std::string vivotekPart(const dvrSnapshotAddress& a) {
  std::string part;
  if (a.ctype == 300000) part = "/cgi-bin/video.jpg";
  if (a.ctype == 302402) part = "/cgi-bin/video" + std::to_string(a.channel) + ".jpg";
  // Quality 80 with resolution 0 gives "?quality=5&size=2"; other family-3 codes get the query
  // with no path.
  return part + "?quality=" + std::to_string(a.quality / 20 + 1) + "&size=" + std::to_string(a.resolution + 2);
}

}  // namespace

std::string dvrPercentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

dvrSnapshotProblem dvrBuildSnapshotUrl(const dvrSnapshotAddress& a, dvrSnapshotUrl& out) {
  if (a.host.empty()) return dvrSnapshotProblem::noHost;
  const int family = a.ctype / 100000;
  // Refuses negative codes, 1 to 99999, and 800000 upward; 302402 passes as family 3.
  if (a.ctype < 0 || (a.ctype > 0 && a.ctype < 100000) || family > 7) return dvrSnapshotProblem::noModel;

  if (a.ctype == 0) {
    // A URL typed in whole: used as it stands, once it is a web address.
    if (!validTypedUrl(a.host)) return dvrSnapshotProblem::badScheme;
    out.url = a.host;
    out.shown = dvrMaskUrlPassword(a.host);
    return dvrSnapshotProblem::none;
  }
  if (!dvrValidCameraHost(a.host)) return dvrSnapshotProblem::badHost;
  int port = 0;
  // An empty port means none was given, and port stays 0.
  if (!a.port.empty() && !parsePort(a.port, port)) return dvrSnapshotProblem::badPort;

  // Axis (1) and Panasonic (2) take no credentials in the URL.
  const bool credentials = family != 1 && family != 2 && !a.username.empty();
  std::string user, shownUser;
  if (credentials) {
    user = dvrPercentEncode(a.username) + ":" + dvrPercentEncode(a.password) + "@";
    // The user name stays visible; the mask appears only when a password exists.
    shownUser = dvrPercentEncode(a.username) + ":" + (a.password.empty() ? "" : kMask) + "@";
  }
  std::string hostPort = a.host;
  // A port that was given wins; family 7 otherwise gets 8080, and the others get the scheme's
  // default.
  if (port != 0) hostPort += ":" + std::to_string(port);
  else if (family == 7) hostPort += ":8080";

  std::string part;
  switch (family) {
    case 1:
      part = axisPart(a);
      // Quality 80 adds compression=20, joined by "&" when the path already has a query.
      if (a.quality >= 1 && a.quality <= 100)
        part += std::string(part.find('?') == std::string::npos ? "?" : "&") + "compression=" +
                std::to_string(100 - a.quality);
      break;
    case 2: part = panasonicPart(a); break;
    case 3: part = vivotekPart(a); break;
    case 4: part = "/record/current.jpg"; break;
    case 5: part = "/images" + std::to_string(a.channel) + (a.resolution == 1 ? "full" : "sif"); break;
    case 6: part = "/oneshotimage.jpg"; break;
    case 7:
      part = "/camera/" + std::to_string(a.channel) + ".jpg" +
             (a.resolution == 1 ? "?width=704&height=576" : "?width=352&height=288") +
             "&quality=" + std::to_string(a.quality);
      break;
    default: break;
  }
  out.url = "http://" + user + hostPort + part;
  out.shown = "http://" + shownUser + hostPort + part;
  return dvrSnapshotProblem::none;
}
