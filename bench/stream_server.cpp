// A loopback server of MPEG-4 stream cameras for the recording benchmark
// (bench/recording.py --stream): the recorder's "sony" cameras read their
// streams from here at as little CPU cost as can be, so that what the
// benchmark measures is the recorder.
//
//   stream-server --stream FILE --index INDEX --rate FPS [--ports K] [--port-file PORTS]
//                 [--send-buffer BYTES]
//
// FILE is an MPEG-4 elementary stream (configuration headers, then video
// object planes, no container); INDEX cuts it into frames, one line a frame:
// "offset size key" (key 1 for a key frame, whose configuration headers come
// with it). The frames must tile the file from its first byte and the first
// must be a key frame; they are served as a loop, the last one followed by
// the first. The file is read once; a frame sent is a pointer into it.
//
// It listens on K ports of 127.0.0.1 (default 1; ephemeral ports; the
// benchmark takes one for every eight cameras, but any port serves any
// number of cameras), writes them one a line to PORTS once listening
// (through a temporary file and a rename), and answers:
//   GET /mpeg4...       200, Content-Type: video/mp4v-es, Connection: close,
//                       no Content-Length; then the frames of the loop from
//                       frame 0, frame 0 at once and frame k (k >= 1) due at
//                       anchor + k / FPS, the anchor being the request's
//                       time plus a phase that spreads the streams' deadlines
//                       evenly over a frame period (the n-th stream's phase is
//                       the fraction of n times the golden ratio), as
//                       cameras that were switched on at different times
//   GET /command/...    200 "OK\r\n" (a camera's CGI command; not looked at)
//   anything else       404 (400 for a request line that is not HTTP)
// Every reply but a stream's ends its connection once written; a stream goes
// on until the client closes it (what the client sends meanwhile is read
// and dropped).
//
// Writes never block: a frame due is queued on its connection (a pointer)
// and written as far as the socket takes it, the rest when the socket can
// take more. Nothing queued is ever dropped. A stream whose oldest queued
// frame was due more than a second ago is behind: the frames that come due
// while it is behind are not queued but skipped, and so are those after it
// has caught up until the next key frame, where it goes on (so that what it
// gets always decodes). What the sockets' buffers hold is not seen as
// waiting: with the system's buffers (grown as the kernel sees fit, unless
// --send-buffer sets the send buffer of every connection) a client that
// stops reading takes seconds of stream before any of it waits here. When
// the server itself falls more than a second behind a stream's grid (it was
// stopped), the grid starts again from now.
//
// SIGTERM or SIGINT ends it cleanly, printing on stdout "connections C"
// (TCP connections accepted), "streams S" (/mpeg4 requests answered),
// "frames F" (stream frames written whole), "skipped K" (frames skipped by
// streams that fell behind) and "skips B" (the times a stream fell behind).
// One thread: an epoll loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <queue>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kMaxHead = 8192;
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kBehind = kSecond;  // a stream this late is behind
constexpr int kMaxIov = 64;
// epoll data of the signal descriptor and of listener i (i + kListenerBase);
// a connection's is its serial number, from kFirstSerial on.
constexpr std::uint64_t kSignalTag = 0;
constexpr std::uint64_t kListenerBase = 1;
constexpr std::uint64_t kFirstSerial = 1ull << 32;

std::int64_t monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * kSecond + t.tv_nsec;
}

struct Frame {
  std::size_t offset;  // in the file
  std::size_t size;
  bool key;
};

std::string reply(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n" + std::string(body);
}

struct Connection {
  int fd = -1;
  std::uint64_t serial = 0;
  std::string in;  // the request head so far
  enum State { kRequest, kReply, kStream } state = kRequest;
  // What is still to write: whole pieces of prebuilt bytes, the first one
  // maybe partly written.
  struct Piece {
    const char* data;
    std::size_t size;
    std::int64_t due;  // when it was due (a frame) or queued
    bool frame;
  };
  std::deque<Piece> out;
  bool writing = false;  // EPOLLOUT is armed
  // A stream's clock: frame `next` of the loop is due at anchor + k * period.
  std::size_t next = 0;
  std::int64_t anchor = 0;
  std::int64_t k = 0;
  bool skipping = false;  // fell behind: frames are skipped up to a key frame
};

class Server {
 public:
  Server(std::string stream, std::vector<Frame> frames, int rate, int sendBuffer)
      : stream_(std::move(stream)), frames_(std::move(frames)), rate_(rate), sendBuffer_(sendBuffer) {
    streamHead_ =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp4v-es\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    ok_ = reply("200 OK", "OK\r\n");
    notFound_ = reply("404 Not Found", "not found\n");
    badRequest_ = reply("400 Bad Request", "bad request\n");
  }

  bool listen(int count);
  bool writePortFile(const char* path) const;
  int run();

 private:
  using Due = std::pair<std::int64_t, std::uint64_t>;  // deadline, connection serial

  void accept(std::size_t listener);
  void readable(Connection& c);
  void answer(Connection& c, std::string_view head);
  void startStream(Connection& c, std::int64_t now);
  void frameDue(Connection& c, std::int64_t now);
  void schedule(Connection& c);
  bool flush(Connection& c);  // false: the connection is gone
  void drop(Connection& c);
  std::int64_t deadline(const Connection& c) const { return c.anchor + c.k * kSecond / rate_; }

  std::string stream_;  // the whole file; frames_ point into it
  std::vector<Frame> frames_;
  int rate_;
  int sendBuffer_;  // bytes; 0: the system's
  std::string streamHead_, ok_, notFound_, badRequest_;
  int epoll_ = -1;
  int signals_ = -1;
  std::vector<int> listeners_;
  std::vector<int> ports_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due_;
  std::uint64_t nextSerial_ = kFirstSerial;
  unsigned long long accepted_ = 0, streams_ = 0, framesWritten_ = 0, skipped_ = 0, skips_ = 0;
};

bool Server::listen(int count) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return false;
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    listeners_.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 1024) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0)
      return false;
    ports_.push_back(ntohs(a.sin_port));
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kListenerBase + static_cast<std::uint64_t>(i);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) < 0) return false;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) < 0) return false;
  signals_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals_ < 0) return false;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = kSignalTag;
  return epoll_ctl(epoll_, EPOLL_CTL_ADD, signals_, &e) == 0;
}

bool Server::writePortFile(const char* path) const {
  std::string text;
  for (int port : ports_) text += std::to_string(port) + "\n";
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
    int timeout = -1;
    if (!due_.empty()) {
      const std::int64_t wait = due_.top().first - monotonicNs();
      timeout = wait <= 0 ? 0 : static_cast<int>((wait + 999'999) / 1'000'000);
    }
    const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
    if (n < 0 && errno != EINTR) {
      std::perror("stream-server: epoll_wait");
      return 1;
    }
    for (int i = 0; i < n; ++i) {
      const epoll_event& event = events[static_cast<std::size_t>(i)];
      const std::uint64_t tag = event.data.u64;
      if (tag == kSignalTag) {
        for (auto& [serial, c] : connections_) close(c->fd);
        connections_.clear();
        for (int fd : listeners_) close(fd);
        std::printf("connections %llu\nstreams %llu\nframes %llu\nskipped %llu\nskips %llu\n", accepted_, streams_,
                    framesWritten_, skipped_, skips_);
        return 0;
      }
      if (tag < kFirstSerial) {
        accept(static_cast<std::size_t>(tag - kListenerBase));
        continue;
      }
      // A connection dropped earlier in this batch is not looked at again.
      const auto found = connections_.find(tag);
      if (found == connections_.end()) continue;
      Connection& c = *found->second;
      if (event.events & EPOLLERR) {
        drop(c);
        continue;
      }
      if ((event.events & EPOLLOUT) && !flush(c)) continue;
      if (event.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) readable(c);
    }
    // The frames due by now, each on its connection's grid.
    const std::int64_t now = monotonicNs();
    while (!due_.empty() && due_.top().first <= now) {
      const std::uint64_t serial = due_.top().second;
      due_.pop();
      const auto found = connections_.find(serial);
      if (found != connections_.end()) frameDue(*found->second, now);
    }
  }
}

void Server::accept(std::size_t listener) {
  for (;;) {
    const int fd = accept4(listeners_[listener], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::perror("stream-server: accept");
      return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (sendBuffer_ > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer_, sizeof sendBuffer_);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->serial = nextSerial_++;
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.u64 = c->serial;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) < 0) {
      close(fd);
      continue;
    }
    connections_[c->serial] = std::move(c);
    ++accepted_;
  }
}

void Server::readable(Connection& c) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) drop(c);
      return;
    }
    if (got == 0) {
      // The client is done: a stream ends, and so does a request never
      // finished (a reply went out whole as soon as its request was read).
      drop(c);
      return;
    }
    if (c.state != Connection::kRequest) continue;  // what follows a request is dropped
    c.in.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (c.in.size() > kMaxHead) drop(c);  // no camera client's request
      continue;
    }
    const std::string head = c.in.substr(0, end + 2);
    c.in.clear();
    const std::uint64_t serial = c.serial;
    answer(c, head);
    if (!connections_.count(serial)) return;  // dropped by the answer
  }
}

void Server::answer(Connection& c, std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::size_t s1 = line.find(' '), s2 = line.rfind(' ');
  const std::string* reply = &badRequest_;
  if (s1 != std::string_view::npos && s2 > s1 + 1 && line.substr(s2 + 1).substr(0, 5) == "HTTP/") {
    std::string_view target = line.substr(s1 + 1, s2 - s1 - 1);
    // An absolute target names its path as the server would.
    if (target.substr(0, 7) == "http://") {
      const std::size_t slash = target.find('/', 7);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    const std::string_view path = target.substr(0, target.find('?'));
    const std::string_view method = line.substr(0, s1);
    if (method == "GET" && path == "/mpeg4") {
      startStream(c, monotonicNs());
      return;
    }
    reply = method == "GET" && path.substr(0, 9) == "/command/" ? &ok_ : &notFound_;
  }
  c.state = Connection::kReply;
  c.out.push_back({reply->data(), reply->size(), monotonicNs(), false});
  flush(c);
}

void Server::startStream(Connection& c, std::int64_t now) {
  c.state = Connection::kStream;
  // The golden ratio's fraction spreads the phases of successive streams evenly.
  const double phase = static_cast<double>(streams_) * 0.6180339887498949;
  c.anchor = now + static_cast<std::int64_t>((phase - static_cast<double>(static_cast<long long>(phase))) *
                                             static_cast<double>(kSecond / rate_));
  ++streams_;
  c.out.push_back({streamHead_.data(), streamHead_.size(), now, false});
  c.out.push_back({stream_.data() + frames_[0].offset, frames_[0].size, now, true});
  c.next = 1 % frames_.size();
  c.k = 1;
  schedule(c);
  flush(c);
}

void Server::schedule(Connection& c) { due_.push({deadline(c), c.serial}); }

void Server::frameDue(Connection& c, std::int64_t now) {
  const std::int64_t due = deadline(c);
  const bool behind = !c.out.empty() && now - c.out.front().due > kBehind;
  if (behind && !c.skipping) ++skips_;
  if (behind) c.skipping = true;
  else if (c.skipping && frames_[c.next].key) c.skipping = false;
  if (c.skipping) ++skipped_;
  else c.out.push_back({stream_.data() + frames_[c.next].offset, frames_[c.next].size, due, true});
  c.next = (c.next + 1) % frames_.size();
  ++c.k;
  // The server itself more than a second late (it was stopped, or the
  // machine was): a new grid from now rather than a burst.
  if (now - deadline(c) > kSecond) {
    c.anchor = now;
    c.k = 1;
  }
  schedule(c);
  if (!c.writing) flush(c);
}

bool Server::flush(Connection& c) {
  while (!c.out.empty()) {
    iovec parts[kMaxIov];
    int count = 0;
    for (auto it = c.out.begin(); it != c.out.end() && count < kMaxIov; ++it, ++count)
      parts[count] = iovec{const_cast<char*>(it->data), it->size};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t sent = sendmsg(c.fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      drop(c);  // the client went away
      return false;
    }
    auto left = static_cast<std::size_t>(sent);
    while (left > 0) {
      Connection::Piece& p = c.out.front();
      const std::size_t taken = left < p.size ? left : p.size;
      p.data += taken;
      p.size -= taken;
      left -= taken;
      if (p.size == 0) {
        if (p.frame) ++framesWritten_;
        c.out.pop_front();
      }
    }
  }
  if (c.out.empty() && c.state == Connection::kReply) {
    drop(c);
    return false;
  }
  const bool writing = !c.out.empty();
  if (writing != c.writing) {
    epoll_event e{};
    e.events = (writing ? EPOLLOUT : 0u) | EPOLLIN | EPOLLRDHUP;
    e.data.u64 = c.serial;
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &e) < 0) {
      drop(c);
      return false;
    }
    c.writing = writing;
  }
  return true;
}

void Server::drop(Connection& c) {
  const std::uint64_t serial = c.serial;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  close(c.fd);
  connections_.erase(serial);  // destroys c; its deadlines are skipped when they come
}

bool readFile(const std::string& path, std::string& into) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  into = s.str();
  return true;
}

// The frames of `stream` as the index lines "offset size key" cut it; empty
// (and a message) when they do not tile it from a first key frame.
std::vector<Frame> cutFrames(const std::string& stream, const std::string& index) {
  std::vector<Frame> frames;
  std::istringstream lines(index);
  long long offset = 0, size = 0;
  int key = 0;
  std::size_t end = 0;
  while (lines >> offset >> size >> key) {
    if (offset < 0 || size <= 0 || static_cast<std::size_t>(offset) != end ||
        static_cast<std::size_t>(offset + size) > stream.size()) {
      std::fprintf(stderr, "stream-server: frame %zu (%lld %lld) does not follow the one before in the file\n",
                   frames.size(), offset, size);
      return {};
    }
    frames.push_back({static_cast<std::size_t>(offset), static_cast<std::size_t>(size), key != 0});
    end = static_cast<std::size_t>(offset + size);
  }
  if (!lines.eof() || frames.empty() || !frames[0].key || end != stream.size()) {
    std::fprintf(stderr, "stream-server: the index does not cut the whole file into frames from a key frame\n");
    return {};
  }
  return frames;
}

int usage() {
  std::fprintf(stderr,
               "usage: stream-server --stream FILE --index INDEX --rate FPS [--ports K] [--port-file PORTS]\n"
               "                     [--send-buffer BYTES]\n"
               "  INDEX: one line a frame of FILE, \"offset size key\"\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* streamPath = nullptr;
  const char* indexPath = nullptr;
  const char* portFile = nullptr;
  int ports = 1, rate = 0, sendBuffer = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--stream") streamPath = argv[++i];
    else if (arg == "--index") indexPath = argv[++i];
    else if (arg == "--port-file") portFile = argv[++i];
    else if (arg == "--ports") ports = std::atoi(argv[++i]);
    else if (arg == "--rate") rate = std::atoi(argv[++i]);
    else if (arg == "--send-buffer") sendBuffer = std::atoi(argv[++i]);
    else return usage();
  }
  if (!streamPath || !indexPath || ports < 1 || ports > 1024 || rate < 1 || rate > 240 || sendBuffer < 0)
    return usage();
  std::string stream, index;
  if (!readFile(streamPath, stream) || !readFile(indexPath, index)) {
    std::fprintf(stderr, "stream-server: cannot read %s or %s\n", streamPath, indexPath);
    return 1;
  }
  std::vector<Frame> frames = cutFrames(stream, index);
  if (frames.empty()) return 1;
  // Hundreds of connections, each a descriptor.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  signal(SIGPIPE, SIG_IGN);
  Server server(std::move(stream), std::move(frames), rate, sendBuffer);
  if (!server.listen(ports)) {
    std::perror("stream-server: listen");
    return 1;
  }
  if (portFile && !server.writePortFile(portFile)) {
    std::perror("stream-server: port file");
    return 1;
  }
  return server.run();
}
