// The request side of the HTTP snapshot server, without sockets: splitting
// the request line, the snapshot query parameters with their bounds, the
// resolution of file paths against the "html" folder, HTTP basic
// authentication against the recorder's users, and the exact reply texts.
// Everything here is pure (or reads only the file system, for the path
// resolution) and may be called on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class dvrUser;
class dvrUserList;

// The request line: method, path and version, split at blanks.
struct dvrHttpRequestLine {
  std::string method;
  std::string path;
  std::string version;
};
dvrHttpRequestLine dvrHttpSplitRequestLine(std::string_view line);

// The largest picture side a client may ask for; larger numbers are cut to it.
inline constexpr int dvrHTTP_MAX_SIDE = 4096;
// The request line and the header lines together: at most this many bytes.
inline constexpr int dvrHTTP_MAX_HEAD = 8192;
// The whole request head must arrive within this many milliseconds.
inline constexpr int dvrHTTP_HEAD_WAIT = 10000;

// The request head as its bytes arrive: the request line and the header
// lines up to the empty line that ends the head. A line ends with carriage
// return and line feed; a carriage return followed by anything else is
// dropped with that byte; a line keeps at most kMaxLine bytes (the rest of it
// is read and dropped). An empty request line ends the head at once. The
// whole head may take dvrHTTP_MAX_HEAD bytes; one byte more makes it too
// large.
class dvrHttpHeadReader {
 public:
  static constexpr std::size_t kMaxLine = 2047;
  enum class State { reading, done, tooLarge };

  // Takes the next byte; answers the state after it (bytes fed after the
  // head is done or too large change nothing).
  State feed(char c);
  State state() const { return state_; }
  // The request line once it is complete (empty before, also when the head
  // stops arriving within it), and the header lines complete so far.
  const std::string& requestLine() const { return requestLine_; }
  const std::vector<std::string>& headers() const { return headers_; }

 private:
  void endLine();

  State state_ = State::reading;
  std::size_t taken_ = 0;
  bool afterReturn_ = false;
  bool haveRequestLine_ = false;
  std::string line_;
  std::string requestLine_;
  std::vector<std::string> headers_;
};

// A numeric query parameter: the name is searched anywhere after the first
// "?", and the decimal number after the character that follows the name
// ("=") is read. Missing, nothing after it, or below 1: the fallback.
// Above the maximum: the maximum (the digits never overflow).
int dvrHttpQueryInt(std::string_view path, std::string_view name, int fallback, int maximum);

// The "type" parameter: its value runs to the next "&" or the end; "png"
// selects PNG; anything else, a missing value or one longer than 1024
// characters selects JPEG.
bool dvrHttpWantsPng(std::string_view path);

// A snapshot request: "/camera/" followed by the camera's 1-based number.
struct dvrHttpSnapshot {
  int camera = 0;  // as written; 0 when no digits follow
  int width = 352;   // as asked, else the default
  int height = 288;  // as asked, else the default
  bool widthAsked = false, heightAsked = false;
  int quality = 60;
  bool png = false;
};
// The snapshot asked for by the path, or nothing when the path does not
// contain "/camera/". Width and height are bounded by dvrHTTP_MAX_SIDE and
// the quality by 100.
std::optional<dvrHttpSnapshot> dvrHttpParseSnapshot(std::string_view path);

// The size a snapshot of a picture of pictureWidth x pictureHeight is
// served at. Both sides asked: exactly that. One side asked: the other
// follows the picture's shape. Neither: the default width (352), the height
// following the picture's shape. A side that follows is rounded and kept
// within 1..dvrHTTP_MAX_SIDE; a picture of no size leaves the asked (or
// default) sides as they are.
struct dvrHttpPictureSize {
  int width = 0, height = 0;
  friend bool operator==(const dvrHttpPictureSize&, const dvrHttpPictureSize&) = default;
};
dvrHttpPictureSize dvrHttpSnapshotSize(const dvrHttpSnapshot& shot, int pictureWidth, int pictureHeight);

// The file a path names inside the html folder, relative to it: "/" is
// "index.html"; otherwise the path after its leading slash, cut at the first
// "?", percent-decoded. Refused (nothing): a path not starting with "/" and
// a letter or digit, a NUL or backslash, a bad percent escape, an empty
// segment and any "." or ".." segment.
std::optional<std::string> dvrHttpRelativeFile(std::string_view path);

// The file on disk for a path: dvrHttpRelativeFile inside the folder, with
// every symbolic link resolved; nothing unless it is a regular file that
// stays inside the (likewise resolved) folder.
std::optional<std::string> dvrHttpResolveFile(const std::string& htmlFolder, std::string_view path);

// Standard base64 (with "=" padding, no line breaks); nothing on a bad text.
std::optional<std::string> dvrHttpBase64Decode(std::string_view text);

// The login and password of an "Authorization: Basic ..." header line (the
// header name and the scheme without regard to case); nothing for any other
// line or a value that does not decode to "login:password".
struct dvrHttpCredentials {
  std::string login;
  std::string password;
};
std::optional<dvrHttpCredentials> dvrHttpBasicCredentials(std::string_view headerLine);

// Whether the recorder has users (then every request must log in).
bool dvrHttpUsersExist(const dvrUserList* users);

// The outcome of a login: open without users (or without a list), missing
// without credentials, wrong for an unknown login or a password that does
// not match (scrambled as logins compare), valid otherwise.
enum class dvrHttpLogin { open, missing, wrong, valid };
dvrHttpLogin dvrHttpCheckLogin(const dvrUserList* users, const std::optional<dvrHttpCredentials>& credentials);

// A request line or header line as the trace shows it: the value of a
// header that carries credentials (Authorization, Proxy-Authorization,
// Cookie) becomes "****", and so does the password of a URL's user
// information.
std::string dvrHttpTraceLine(std::string_view line);

// Whether a request may be answered. Without users (or without a list)
// every request may. Otherwise the credentials must name a user whose
// stored password matches the typed one scrambled (as logins compare), the
// user must hold "c_live", and for a camera (cameraGroup >= 0) group 0 or
// the user's group%d right.
bool dvrHttpAllowed(const dvrUserList* users, const std::optional<dvrHttpCredentials>& credentials,
                    int cameraGroup);

// Reply texts.
// The 200 header of a file (no content type) and of a picture.
inline constexpr std::string_view dvrHTTP_OK = "HTTP/1.0 200 OK\r\nServer: Tavel DVR\r\n\r\n";
std::string dvrHttpOkHeader(bool png);
// The 200 header of the camera list ("/cameras.json").
inline constexpr std::string_view dvrHTTP_OK_JSON =
    "HTTP/1.0 200 OK\r\nServer: Tavel DVR\r\nContent-type: application/json\r\n\r\n";
inline constexpr std::string_view dvrHTTP_NOT_FOUND =
    "HTTP/1.0 404 Not found\r\n\r\nDie Seite wurde nicht gefunden!\r\n";
inline constexpr std::string_view dvrHTTP_NO_PICTURE =
    "HTTP/1.0 503 Service Unavailable\r\nServer: Tavel DVR\r\n\r\nNo picture yet.\r\n";
inline constexpr std::string_view dvrHTTP_UNAUTHORIZED =
    "HTTP/1.0 401 Unauthorized\r\nServer: Tavel DVR\r\nWWW-Authenticate: Basic realm=\"Tavel DVR\"\r\n\r\n"
    "Unauthorized.\r\n";
// A request head larger than dvrHTTP_MAX_HEAD.
inline constexpr std::string_view dvrHTTP_TOO_LARGE =
    "HTTP/1.0 400 Bad Request\r\nServer: Tavel DVR\r\n\r\nRequest too large.\r\n";
// The plain error texts (no status line), through the message catalogue.
std::string dvrHttpMethodError();
std::string dvrHttpInvalidCamera();
std::string dvrHttpCameraNotFound();

// A JSON string literal (quotes included) of a UTF-8 text.
std::string dvrHttpJsonString(std::string_view text);
