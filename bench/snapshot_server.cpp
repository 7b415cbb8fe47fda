// A loopback snapshot camera server for the recording benchmark
// (bench/recording.py --network): the recorder's HTTP snapshot cameras are
// fed from here at as little CPU cost as can be, so that what the benchmark
// measures is the recorder.
//
//   snapshot-server --pictures WxH:DIR [--pictures WxH:DIR ...] [--ports K]
//                   [--port-file FILE] [--close]
//
// DIR holds the pictures of size WxH as 00.jpg, 01.jpg, ... (taken in that
// order up to the first missing number). Every reply (status line, headers
// and body) is built once at start-up; a request costs reading its head,
// finding the size it asks for and queueing a pointer to the prebuilt reply.
// Picture URLs:
//   /axis-cgi/jpg/image.cgi?resolution=R   R: QCIF, CIF (default), 2CIF, 4CIF
//                                          or WxH; other parameters (camera,
//                                          compression, ...) name the camera
//   /jpg/image.jpg?resolution=WxH          WxH (default 320x240)
// Each request target (path and query) of each listening port is one camera
// and gets the pictures of its size in turn, so a moving picture moves on
// every request of that camera. A size that was not given, or any other
// path, gets 404.
//
// HTTP/1.1 with keep-alive: the connection stays open after a reply unless
// the client asked "Connection: close", spoke HTTP/1.0 without
// "Connection: keep-alive", or sent a request body; with --close every reply
// says "Connection: close" and the connection is closed after it. Requests
// may come pipelined or in pieces; replies go out with non-blocking writes,
// what does not fit stays queued on the connection and no further request of
// it is read until it is out. A request head over 8 KiB closes the
// connection.
//
// It listens on K ports of 127.0.0.1 (default 1; ephemeral ports), writes
// them one a line to FILE once listening (through a temporary file and a
// rename, so a reader never sees part of it), and stops cleanly on SIGTERM or
// SIGINT, printing "connections C" and "replies R" on stdout. One thread: an
// epoll loop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kMaxHead = 8192;
constexpr std::size_t kReadChunk = 16384;
constexpr std::size_t kMaxCameras = 4096;  // per port; the table is emptied beyond this

// A finished reply and its two forms: the one that keeps the connection open
// and the one that closes it. HEAD gets the first `head` bytes.
struct Reply {
  std::string keep, close;
  std::size_t keepHead = 0, closeHead = 0;
};

Reply makeReply(std::string_view status, std::string_view type, const std::string& body) {
  Reply r;
  for (bool keep : {true, false}) {
    std::string head = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-cache\r\nConnection: " + (keep ? "keep-alive" : "close") + "\r\n\r\n";
    (keep ? r.keepHead : r.closeHead) = head.size();
    (keep ? r.keep : r.close) = head + body;
  }
  return r;
}

using Size = std::pair<int, int>;

struct Listener;

// What epoll hands back: a listener, a connection or the signal descriptor.
struct Watched {
  enum Kind { kListener, kConnection, kSignal } kind;
  void* what;
};

// One client connection: the bytes read and not yet taken as requests, and
// the replies (or their remaining parts) still to write.
struct Connection {
  int fd = -1;
  Listener* listener = nullptr;
  Watched tag{Watched::kConnection, this};
  std::string in;
  struct Piece {
    const char* data;
    std::size_t size;
  };
  std::deque<Piece> out;
  bool closing = false;   // close once `out` is written; read nothing more
  bool peerDone = false;  // the client will send nothing more
  bool reading = true;    // EPOLLIN is armed
  bool writing = false;   // EPOLLOUT is armed
};

struct Listener {
  int fd = -1;
  int port = 0;
  std::unordered_map<std::string, unsigned> cameras;  // request target -> requests so far
};

class Server {
 public:
  Server(std::map<Size, std::vector<Reply>> pictures, bool closeAlways)
      : pictures_(std::move(pictures)), closeAlways_(closeAlways) {
    notFound_ = makeReply("404 Not Found", "text/plain", "not found\n");
    badRequest_ = makeReply("400 Bad Request", "text/plain", "bad request\n");
    notAllowed_ = makeReply("405 Method Not Allowed", "text/plain", "only GET and HEAD\n");
  }

  bool listen(int count);
  bool writePortFile(const char* path) const;
  int run();

 private:
  void accept(Listener& l);
  void readable(Connection& c);
  void takeRequests(Connection& c);
  void answer(Connection& c, std::string_view head);
  bool flush(Connection& c);  // false: the connection is gone
  bool rearm(Connection& c);  // false: the connection is gone
  void drop(Connection& c);
  const Reply* picture(Listener& l, std::string_view target);

  std::map<Size, std::vector<Reply>> pictures_;
  bool closeAlways_;
  Reply notFound_, badRequest_, notAllowed_;
  int epoll_ = -1;
  int signals_ = -1;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<std::unique_ptr<Watched>> listenerTags_;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
  unsigned long long accepted_ = 0, replies_ = 0;
};

bool Server::listen(int count) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return false;
  for (int i = 0; i < count; ++i) {
    auto l = std::make_unique<Listener>();
    l->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l->fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(l->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(l->fd, 1024) < 0 ||
        getsockname(l->fd, reinterpret_cast<sockaddr*>(&a), &len) < 0)
      return false;
    l->port = ntohs(a.sin_port);
    listenerTags_.push_back(std::make_unique<Watched>(Watched{Watched::kListener, l.get()}));
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = listenerTags_.back().get();
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, l->fd, &e) < 0) return false;
    listeners_.push_back(std::move(l));
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) < 0) return false;
  signals_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals_ < 0) return false;
  static Watched signalTag{Watched::kSignal, nullptr};
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.ptr = &signalTag;
  return epoll_ctl(epoll_, EPOLL_CTL_ADD, signals_, &e) == 0;
}

bool Server::writePortFile(const char* path) const {
  std::string text;
  for (const auto& l : listeners_) text += std::to_string(l->port) + "\n";
  const std::string temporary = std::string(path) + ".tmp" + std::to_string(getpid());
  std::FILE* f = std::fopen(temporary.c_str(), "w");
  if (!f) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), path) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

int Server::run() {
  std::vector<epoll_event> events(256);
  for (;;) {
    const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("snapshot-server: epoll_wait");
      return 1;
    }
    for (int i = 0; i < n; ++i) {
      auto* w = static_cast<Watched*>(events[static_cast<std::size_t>(i)].data.ptr);
      const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
      if (w->kind == Watched::kSignal) {
        for (auto& [key, c] : connections_) close(c->fd);
        connections_.clear();
        for (auto& l : listeners_) close(l->fd);
        std::printf("connections %llu\nreplies %llu\n", accepted_, replies_);
        return 0;
      }
      if (w->kind == Watched::kListener) {
        accept(*static_cast<Listener*>(w->what));
        continue;
      }
      auto* c = static_cast<Connection*>(w->what);
      // A connection dropped earlier in this batch is not looked at again.
      if (!connections_.count(c)) continue;
      if (what & (EPOLLERR | EPOLLHUP)) {
        drop(*c);
        continue;
      }
      if ((what & EPOLLOUT) && !flush(*c)) continue;
      if (what & EPOLLIN) readable(*c);
    }
  }
}

void Server::accept(Listener& l) {
  for (;;) {
    const int fd = accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::perror("snapshot-server: accept");
      return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->listener = &l;
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.ptr = &c->tag;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) < 0) {
      close(fd);
      continue;
    }
    Connection* key = c.get();
    connections_[key] = std::move(c);
    ++accepted_;
  }
}

void Server::readable(Connection& c) {
  if (!c.reading) return;
  char buffer[kReadChunk];
  const ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    drop(c);
    return;
  }
  if (got == 0) {
    // The client has closed its side: every whole request it sent has been
    // answered already (nothing is read while replies wait), so the
    // connection ends once they are out.
    c.peerDone = true;
    if (c.out.empty()) drop(c);
    else rearm(c);
    return;
  }
  c.in.append(buffer, static_cast<std::size_t>(got));
  takeRequests(c);
  flush(c);
}

// Answers every whole request head in `c.in` (pipelined ones in one go: the
// replies are pointers to prebuilt ones); a partial head stays for the next
// read. Stops at a reply that ends the connection.
void Server::takeRequests(Connection& c) {
  std::size_t used = 0;
  while (!c.closing) {
    const std::string_view rest(c.in.data() + used, c.in.size() - used);
    const std::size_t end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos ? rest.size() > kMaxHead : end + 4 > kMaxHead) {
      c.closing = true;  // a head this long is no camera client's
      break;
    }
    if (end == std::string_view::npos) break;
    answer(c, rest.substr(0, end + 2));
    used += end + 4;
  }
  if (c.closing) c.in.clear();
  else c.in.erase(0, used);
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Whether the comma-separated header value holds `token`.
bool hasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (equalNoCase(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// `head`: the request line and the header lines, each ending in CRLF.
void Server::answer(Connection& c, std::string_view head) {
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const std::size_t s1 = line.find(' '), s2 = line.rfind(' ');
  const Reply* reply = &badRequest_;
  bool keep = false, headOnly = false;
  if (s1 != std::string_view::npos && s2 > s1 + 1) {
    const std::string_view method = line.substr(0, s1), version = line.substr(s2 + 1);
    std::string_view target = line.substr(s1 + 1, s2 - s1 - 1);
    const bool http11 = version == "HTTP/1.1", http10 = version == "HTTP/1.0";
    if (http11 || http10) {
      bool askClose = false, askKeep = false, body = false;
      for (std::size_t at = lineEnd + 2; at < head.size();) {
        const std::size_t next = head.find("\r\n", at);
        const std::string_view header = head.substr(at, next - at);
        at = next + 2;
        const std::size_t colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trim(header.substr(0, colon)), value = trim(header.substr(colon + 1));
        if (equalNoCase(name, "connection")) {
          askClose = askClose || hasToken(value, "close");
          askKeep = askKeep || hasToken(value, "keep-alive");
        } else if (equalNoCase(name, "transfer-encoding") || (equalNoCase(name, "content-length") && value != "0")) {
          body = true;  // not read: the connection ends after this reply
        }
      }
      keep = !closeAlways_ && !body && (http11 ? !askClose : askKeep);
      // An absolute target ("http://host:port/path?query") names its path as the server would.
      if (target.size() > 7 && equalNoCase(target.substr(0, 7), "http://")) {
        const std::size_t slash = target.find('/', 7);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      }
      if (method == "GET" || method == "HEAD") {
        headOnly = method == "HEAD";
        reply = picture(*c.listener, target);
        if (!reply) reply = &notFound_;
      } else {
        reply = &notAllowed_;
      }
    }
  }
  const std::string& whole = keep ? reply->keep : reply->close;
  const std::size_t size = headOnly ? (keep ? reply->keepHead : reply->closeHead) : whole.size();
  c.out.push_back({whole.data(), size});
  ++replies_;
  if (!keep) c.closing = true;
}

// The size of a named resolution or of "WxH"; {0, 0} when it is neither.
Size parseSize(std::string_view text) {
  static const std::pair<std::string_view, Size> named[] = {
      {"qcif", {176, 144}}, {"cif", {352, 288}}, {"2cif", {704, 288}}, {"4cif", {704, 576}}};
  for (const auto& [name, size] : named)
    if (equalNoCase(text, name)) return size;
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos || x == 0 || x + 1 >= text.size()) return {0, 0};
  int w = 0, h = 0;
  for (char ch : text.substr(0, x)) {
    if (ch < '0' || ch > '9' || w > 100000) return {0, 0};
    w = w * 10 + (ch - '0');
  }
  for (char ch : text.substr(x + 1)) {
    if (ch < '0' || ch > '9' || h > 100000) return {0, 0};
    h = h * 10 + (ch - '0');
  }
  return {w, h};
}

// The value of query parameter `name` (matched without regard to case), or
// nothing.
std::string_view parameter(std::string_view query, std::string_view name, bool& found) {
  found = false;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (equalNoCase(pair.substr(0, eq), name)) {
      found = true;
      return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

const Reply* Server::picture(Listener& l, std::string_view target) {
  const std::size_t q = target.find('?');
  const std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  bool given = false;
  const std::string_view resolution = parameter(query, "resolution", given);
  Size size{0, 0};
  if (path == "/axis-cgi/jpg/image.cgi")
    size = given ? parseSize(resolution) : Size{352, 288};
  else if (path == "/jpg/image.jpg")
    size = given ? parseSize(resolution) : Size{320, 240};
  const auto found = pictures_.find(size);
  if (found == pictures_.end()) return nullptr;
  if (l.cameras.size() >= kMaxCameras) l.cameras.clear();
  unsigned& turn = l.cameras[std::string(target)];
  const std::vector<Reply>& cycle = found->second;
  return &cycle[turn++ % cycle.size()];
}

// Writes what is queued; false when the connection was dropped (an error, or
// everything written on a connection that ends).
bool Server::flush(Connection& c) {
  while (!c.out.empty()) {
    iovec parts[16];
    int count = 0;
    for (auto it = c.out.begin(); it != c.out.end() && count < 16; ++it, ++count)
      parts[count] = iovec{const_cast<char*>(it->data), it->size};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t sent = sendmsg(c.fd, &m, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      drop(c);  // the client went away mid-reply
      return false;
    }
    auto left = static_cast<std::size_t>(sent);
    while (left > 0) {
      Connection::Piece& p = c.out.front();
      const std::size_t taken = left < p.size ? left : p.size;
      p.data += taken;
      p.size -= taken;
      left -= taken;
      if (p.size == 0) c.out.pop_front();
    }
  }
  if (c.out.empty() && (c.closing || c.peerDone)) {
    drop(c);
    return false;
  }
  return rearm(c);
}

// Reads while nothing waits to be written, writes while something does.
bool Server::rearm(Connection& c) {
  const bool reading = c.out.empty() && !c.closing && !c.peerDone, writing = !c.out.empty();
  if (reading == c.reading && writing == c.writing) return true;
  epoll_event e{};
  e.events = (reading ? EPOLLIN | EPOLLRDHUP : 0u) | (writing ? EPOLLOUT : 0u);
  e.data.ptr = &c.tag;
  if (epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &e) < 0) {
    drop(c);
    return false;
  }
  c.reading = reading;
  c.writing = writing;
  return true;
}

void Server::drop(Connection& c) {
  Connection* key = &c;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  close(c.fd);
  connections_.erase(key);  // destroys c
}

bool readFile(const std::string& path, std::string& into) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  into = s.str();
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: snapshot-server --pictures WxH:DIR [--pictures WxH:DIR ...] [--ports K] "
               "[--port-file FILE] [--close]\n"
               "  DIR holds 00.jpg, 01.jpg, ... of size WxH\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<Size, std::vector<Reply>> pictures;
  int ports = 1;
  const char* portFile = nullptr;
  bool closeAlways = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool valued = i + 1 < argc;
    if (arg == "--close") {
      closeAlways = true;
    } else if (valued && arg == "--ports") {
      ports = std::atoi(argv[++i]);
    } else if (valued && arg == "--port-file") {
      portFile = argv[++i];
    } else if (valued && arg == "--pictures") {
      const std::string_view value = argv[++i];
      const std::size_t colon = value.find(':');
      const Size size = colon == std::string_view::npos ? Size{0, 0} : parseSize(value.substr(0, colon));
      if (size.first < 16 || size.second < 16) return usage();
      const std::string dir(value.substr(colon + 1));
      std::vector<Reply>& cycle = pictures[size];
      for (int n = 0;; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "/%02d.jpg", n);
        std::string body;
        if (!readFile(dir + name, body)) break;
        cycle.push_back(makeReply("200 OK", "image/jpeg", body));
      }
      if (cycle.empty()) {
        std::fprintf(stderr, "snapshot-server: no %s/00.jpg\n", dir.c_str());
        return 1;
      }
    } else {
      return usage();
    }
  }
  if (pictures.empty() || ports < 1 || ports > 1024) return usage();
  // Hundreds of connections, each a descriptor.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  signal(SIGPIPE, SIG_IGN);
  Server server(std::move(pictures), closeAlways);
  if (!server.listen(ports)) {
    std::perror("snapshot-server: listen");
    return 1;
  }
  if (portFile && !server.writePortFile(portFile)) {
    std::perror("snapshot-server: port file");
    return 1;
  }
  return server.run();
}
