#include "net/network.h"

#include <SDL.h>
#include <SDL_net.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/language.h"
#include "core/log.h"

namespace {

std::mutex libraryLock;
int libraryReferences = 0;
int libraryInitialisations = 0;

// Longest single wait on a socket set, so that a close from another thread is
// seen while waiting.
constexpr int kWaitStepMs = 20;
// Short reads allowed in one receive before it gives up.
constexpr int kMaxShortReads = 128;
// Pause between the pieces of one receive.
constexpr int kPieceDelayMs = 5;

// The descriptor of an SDL_net TCP socket, or -1. SDL_net has no call that
// answers it: it keeps the descriptor right after the socket's "ready" flag
// (int ready; int channel; ...), as every release of the library's second
// version has. What is read there is trusted only when it is a stream socket
// and, for a connected one, its peer is the one the library reports; else
// the connection runs without its send limit and shut-down (logged once).
int descriptorOf(TCPsocket socket) {
  if (!socket) return -1;
  int fd = -1;
  std::memcpy(&fd, reinterpret_cast<const char*>(socket) + sizeof(int), sizeof fd);
  struct stat st {};
  int type = 0;
  socklen_t size = sizeof type;
  bool valid = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
               ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
  if (valid) {
    if (const IPaddress* peer = SDLNet_TCP_GetPeerAddress(socket)) {
      sockaddr_in address{};
      socklen_t length = sizeof address;
      valid = ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
              address.sin_family == AF_INET && address.sin_addr.s_addr == peer->host &&
              address.sin_port == peer->port;
    } else {
      int listening = 0;
      size = sizeof listening;
      valid = ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening == 1;
    }
  }
  if (valid) return fd;
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    dvrLogWarning("%s", dvrTr("[NET] The socket's descriptor is unknown: sends have no time limit.").c_str());
  return -1;
}

// Sends the whole buffer on a descriptor. Fails when the peer takes none of
// the bytes for waitMs, resets, or the socket is shut down (by close() on
// another thread).
bool sendAll(int fd, const char* bytes, int length, int waitMs) {
  while (length > 0) {
    const ssize_t n = ::send(fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes += n;
      length -= static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    pollfd ready{fd, POLLOUT, 0};
    const int r = ::poll(&ready, 1, std::max(waitMs, 0));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;  // the peer took nothing for a whole wait
    if (ready.revents & (POLLERR | POLLNVAL)) return false;
  }
  return true;
}

}  // namespace

bool dvrNetworkLibraryAcquire() {
  std::lock_guard<std::mutex> lock(libraryLock);
  if (libraryReferences == 0) {
    if (SDL_Init(0) < 0) {
      dvrLogError("%s", dvrTr("[NET] SDL init failed.").c_str());
      return false;
    }
    if (SDLNet_Init() < 0) {
      dvrLogError("%s", dvrTr("[NET] SDL_net init failed.").c_str());
      return false;
    }
    ++libraryInitialisations;
  }
  ++libraryReferences;
  return true;
}

void dvrNetworkLibraryRelease() {
  std::lock_guard<std::mutex> lock(libraryLock);
  if (libraryReferences <= 0) return;
  if (--libraryReferences == 0) SDLNet_Quit();
}

int dvrNetworkLibraryReferences() {
  std::lock_guard<std::mutex> lock(libraryLock);
  return libraryReferences;
}

int dvrNetworkLibraryInitialisations() {
  std::lock_guard<std::mutex> lock(libraryLock);
  return libraryInitialisations;
}

std::string dvrFormatIPv4(uint32_t hostInNetworkOrder) {
  unsigned char bytes[4];
  std::memcpy(bytes, &hostInNetworkOrder, 4);
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

// ---------------------------------------------------------------------------
// dvrNetworkAddress

dvrNetworkAddress::dvrNetworkAddress() : referenced_(dvrNetworkLibraryAcquire()) { host_[0] = 0; }

dvrNetworkAddress::dvrNetworkAddress(const std::string& host, int port)
    : port_(port), referenced_(dvrNetworkLibraryAcquire()) {
  host_[0] = 0;
  setHost(host);
}

dvrNetworkAddress::dvrNetworkAddress(const dvrNetworkAddress& other)
    : port_(other.port_), referenced_(dvrNetworkLibraryAcquire()) {
  std::memcpy(host_, other.host_, sizeof host_);
}

dvrNetworkAddress& dvrNetworkAddress::operator=(const dvrNetworkAddress& other) {
  if (this != &other) {
    std::memcpy(host_, other.host_, sizeof host_);
    port_ = other.port_;
  }
  return *this;
}

dvrNetworkAddress::~dvrNetworkAddress() {
  if (referenced_) dvrNetworkLibraryRelease();
}

void dvrNetworkAddress::setHost(const std::string& host) {
  size_t n = std::min(host.size(), sizeof host_ - 1);
  std::memcpy(host_, host.data(), n);
  host_[n] = 0;
}

// ---------------------------------------------------------------------------
// dvrNetwork

dvrNetwork::dvrNetwork() : referenced_(dvrNetworkLibraryAcquire()) {
  if (referenced_) set_ = SDLNet_AllocSocketSet(1);
}

dvrNetwork::dvrNetwork(_TCPsocket* accepted) : dvrNetwork() { adopt(accepted); }

dvrNetwork::~dvrNetwork() {
  dvrNetwork::close();
  if (set_) SDLNet_FreeSocketSet(set_);
  if (referenced_) dvrNetworkLibraryRelease();
}

void dvrNetwork::adopt(_TCPsocket* socket) {
  std::unique_lock<std::mutex> lock(stateLock_);
  // A socket held before goes first, once no operation of another thread uses it.
  state_ = 0;
  idle_.wait(lock, [this] { return users_ == 0; });
  freeSocketLocked();
  if (!socket) return;
  if (!set_) {
    SDLNet_TCP_Close(socket);
    return;
  }
  socket_ = socket;
  descriptor_ = descriptorOf(socket);
  SDLNet_TCP_AddSocket(set_, socket_);
  state_ = 1;
}

void dvrNetwork::freeSocketLocked() {
  if (!socket_) return;
  if (set_) SDLNet_TCP_DelSocket(set_, socket_);
  SDLNet_TCP_Close(socket_);
  socket_ = nullptr;
  descriptor_ = -1;
}

_TCPsocket* dvrNetwork::hold(int* descriptor) {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (state_ != 1 || !socket_) return nullptr;
  ++users_;
  if (descriptor) *descriptor = descriptor_;
  return socket_;
}

void dvrNetwork::letGo() {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (--users_ == 0) {
    if (state_ != 1) freeSocketLocked();
    idle_.notify_all();
  }
}

bool dvrNetwork::close() {
  std::lock_guard<std::mutex> lock(stateLock_);
  bool wasOpen = socket_ != nullptr && state_ == 1;
  state_ = 0;
  if (users_ == 0) {
    freeSocketLocked();
  } else if (descriptor_ >= 0) {
    // An operation of another thread is under way: the shut-down ends its
    // send or receive at once; the descriptor stays open (and cannot be
    // reused) until that operation lets go.
    ::shutdown(descriptor_, SHUT_RDWR);
  }
  return wasOpen;
}

bool dvrNetwork::isConnected() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return state_ == 1;
}

void dvrNetwork::setReceiveWait(int ms) {
  std::lock_guard<std::mutex> lock(stateLock_);
  receiveWait_ = ms;
}

int dvrNetwork::receiveWait() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return receiveWait_;
}

void dvrNetwork::setSendWait(int ms) {
  std::lock_guard<std::mutex> lock(stateLock_);
  sendWait_ = ms;
}

int dvrNetwork::sendWait() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return sendWait_;
}

int dvrNetwork::waitReadable(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  for (;;) {
    if (!isConnected()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int step = static_cast<int>(std::clamp<long long>(left.count(), 0, kWaitStepMs));
    int ready = SDLNet_CheckSockets(set_, static_cast<Uint32>(step));
    if (ready > 0) return 1;
    if (ready < 0) return -1;
    if (step == 0 || std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

int dvrNetwork::send(const void* bytes, int length) {
  std::lock_guard<std::mutex> lock(sendLock_);
  int fd = -1;
  TCPsocket socket = hold(&fd);
  if (!socket) {
    dvrLogWarning("%s", dvrTr("[NET] Attempting to send through a closed connection!").c_str());
    return -1;
  }
  int result = 0;
  if (length > 0) {
    // A send cut short leaves the peer with part of a message: the stream is
    // lost either way, so it fails as a whole.
    if (fd >= 0)
      result = sendAll(fd, static_cast<const char*>(bytes), length, sendWait()) ? length : -1;
    else
      result = SDLNet_TCP_Send(socket, bytes, length) == length ? length : -1;
  } else if (length < 0) {
    result = -1;
  }
  letGo();
  if (result < 0 && length > 0) close();
  return result;
}

int dvrNetwork::sendText(const char* text) { return send(text, text ? static_cast<int>(std::strlen(text)) : 0); }

int dvrNetwork::sendText(const std::string& text) { return send(text.data(), static_cast<int>(text.size())); }

int dvrNetwork::receive(void* buffer, int length) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  TCPsocket socket = hold();
  if (!socket) {
    dvrLogWarning("%s", dvrTr("[NET] Attempting to receive through a closed connection!").c_str());
    return -1;
  }
  struct Release {
    dvrNetwork* self;
    ~Release() { self->letGo(); }
  } release{this};
  if (length == 0) return 0;
  if (length < 0) return -1;

  const int wait = receiveWait();
  int ready = waitReadable(wait);
  if (ready <= 0) return ready;

  char* into = static_cast<char*>(buffer);
  int got = 0;
  int shortReads = 0;
  for (;;) {
    int missing = length - got;
    int n = SDLNet_TCP_Recv(socket, into + got, missing);
    if (n < missing) ++shortReads;
    // End of stream or an error after the socket was readable: the peer is gone.
    if (n <= 0) return -1;
    got += n;
    if (got == length) return got;
    if (shortReads > kMaxShortReads || !isConnected()) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPieceDelayMs));
    // The rest of a block that stops coming fails the receive rather than
    // holding it forever; what was read is lost, so this is not a time out.
    if (waitReadable(wait) <= 0) return -1;
  }
}

int dvrNetwork::receiveSome(void* buffer, int capacity) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  TCPsocket socket = hold();
  if (!socket) {
    dvrLogWarning("%s", dvrTr("[NET] Attempting to receive through a closed connection!").c_str());
    return -1;
  }
  struct Release {
    dvrNetwork* self;
    ~Release() { self->letGo(); }
  } release{this};
  if (capacity <= 0) return capacity == 0 ? 0 : -1;
  const int ready = waitReadable(receiveWait());
  if (ready <= 0) return ready;
  // Readable: the call returns what is there without waiting for more.
  const int n = SDLNet_TCP_Recv(socket, buffer, capacity);
  return n > 0 ? n : -1;
}

bool dvrNetwork::dataPending() {
  std::lock_guard<std::mutex> lock(receiveLock_);
  if (!hold()) return false;
  bool pending = SDLNet_CheckSockets(set_, 1) > 0;
  letGo();
  return pending;
}

void dvrNetworkThreadEnds() { SDL_TLSCleanup(); }

bool dvrNetwork::dataPending(int ms) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  if (!hold()) return false;
  const bool pending = waitReadable(ms < 1 ? 1 : ms) > 0;
  letGo();
  return pending;
}

int dvrNetwork::readLine(char* buffer, int capacity) {
  std::lock_guard<std::mutex> lock(lineLock_);
  if (capacity < 0) capacity = 0;
  int stored = 0;
  buffer[0] = 0;
  while (stored < capacity) {
    char c;
    if (receive(&c, 1) != 1) return -1;
    if (c == '\r') {
      char next;
      if (receive(&next, 1) != 1) return -1;
      if (next == '\n') break;
      continue;  // the carriage return and the byte after it are dropped
    }
    buffer[stored++] = c;
  }
  buffer[stored] = 0;
  return stored + 1;
}

dvrNetworkAddress dvrNetwork::peerAddress() {
  dvrNetworkAddress address;
  TCPsocket socket = hold();
  if (!socket) return address;
  if (IPaddress* peer = SDLNet_TCP_GetPeerAddress(socket)) {
    address.setHost(dvrFormatIPv4(peer->host));
    address.setPort(SDLNet_Read16(&peer->port));
  }
  letGo();
  return address;
}

// ---------------------------------------------------------------------------
// dvrNetworkClient

int dvrNetworkClient::connect(const dvrNetworkAddress& address) {
  close();
  IPaddress ip;
  if (SDLNet_ResolveHost(&ip, address.host().c_str(), static_cast<Uint16>(address.port())) < 0) return -1;
  TCPsocket socket = SDLNet_TCP_Open(&ip);
  if (!socket) return -1;
  adopt(socket);
  return isConnected() ? 1 : -1;
}

// ---------------------------------------------------------------------------
// dvrNetworkServer

dvrNetworkServer::dvrNetworkServer(const dvrNetworkAddress& address) : port_(address.port()) {}

dvrNetworkServer::~dvrNetworkServer() = default;

int dvrNetworkServer::listen(int port) {
  close();
  if (port != -1) port_ = port;
  IPaddress ip;
  if (SDLNet_ResolveHost(&ip, nullptr, static_cast<Uint16>(port_)) < 0) {
    std::printf("%s\n", SDLNet_GetError());
    return -1;
  }
  TCPsocket socket = SDLNet_TCP_Open(&ip);
  if (!socket) {
    std::printf("%s\n", SDLNet_GetError());
    return -1;
  }
  adopt(socket);
  return isConnected() ? 1 : -1;
}

dvrNetwork* dvrNetworkServer::accept() {
  TCPsocket listening = hold();
  if (!listening) return nullptr;
  TCPsocket accepted = SDLNet_TCP_Accept(listening);
  letGo();
  return accepted ? new dvrNetwork(accepted) : nullptr;
}

bool dvrNetworkServer::waitForConnection(int ms) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  if (!hold()) return false;
  // A close from another thread shuts the socket down, which shows as
  // readable too.
  bool pending = waitReadable(ms) > 0 && isConnected();
  letGo();
  return pending;
}

bool dvrNetworkServer::close() { return dvrNetwork::close(); }
