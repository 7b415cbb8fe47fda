// TCP connections of the recorder: one connected stream socket (dvrNetwork),
// a listening socket that hands out connections (dvrNetworkServer) and a
// socket that connects out (dvrNetworkClient), all on SDL_net, with the
// address they are opened on (dvrNetworkAddress).
//
// Every address and every connection holds a reference on the networking
// library: the first one initialises it, the last one to go shuts it down.
//
// Threads: a connection may be used from several threads at once. Sends are
// serialised by the send lock (one send is never interleaved with another's
// bytes), receives by the receive lock, line reads by the line lock (which
// takes the receive lock for each byte). close() may be called from any
// thread: it shuts the socket down, so that a send or receive under way on
// another thread fails at once (a wait for a connection returns within a few
// tens of milliseconds), and the socket is freed once no operation uses it
// any more. No operation waits for a peer without a limit: a receive waits
// for its data at most the receive wait, a send fails when the peer takes
// nothing for the send wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// The SDL_net handles, kept out of this header.
struct _TCPsocket;
struct _SDLNet_SocketSet;

// Takes a reference on the networking library, initialising SDL (no
// subsystems) and SDL_net for the first one. On failure logs "[NET] SDL init
// failed." or "[NET] SDL_net init failed." as an error, takes no reference and
// answers false.
bool dvrNetworkLibraryAcquire();
// Gives back a reference taken by a successful dvrNetworkLibraryAcquire();
// the last one shuts SDL_net down.
void dvrNetworkLibraryRelease();
// The references held now, and how often the library has been initialised in
// this process (for the tests and diagnostics).
int dvrNetworkLibraryReferences();
int dvrNetworkLibraryInitialisations();

// Frees what the networking library keeps for the calling thread (its
// error text): a thread that used connections calls it as it ends, since the
// library frees it by itself only for threads it started.
void dvrNetworkThreadEnds();

// "%d.%d.%d.%d" of an IPv4 address as SDL_net keeps it: network byte order,
// the first byte of the value in memory is the first number.
std::string dvrFormatIPv4(uint32_t hostInNetworkOrder);

// A host text (at most 255 characters; longer texts are cut) and a port.
class dvrNetworkAddress {
 public:
  dvrNetworkAddress();
  dvrNetworkAddress(const std::string& host, int port);
  dvrNetworkAddress(const dvrNetworkAddress& other);
  dvrNetworkAddress& operator=(const dvrNetworkAddress& other);
  ~dvrNetworkAddress();

  std::string host() const { return host_; }
  void setHost(const std::string& host);
  int port() const { return port_; }
  void setPort(int port) { port_ = port; }

 private:
  char host_[256];
  int32_t port_ = 0;
  bool referenced_ = false;
};

// One connected stream socket.
class dvrNetwork {
 public:
  // Takes over an accepted socket (from dvrNetworkServer::accept): connected.
  explicit dvrNetwork(_TCPsocket* accepted);
  dvrNetwork(const dvrNetwork&) = delete;
  dvrNetwork& operator=(const dvrNetwork&) = delete;
  virtual ~dvrNetwork();

  // Closes the socket; answers whether one was open.
  virtual bool close();

  // Sends the whole buffer under the send lock. Answers length, 0 for an
  // empty buffer, or -1: not connected (logged as the warning "[NET]
  // Attempting to send through a closed connection!"), the peer failed or
  // took none of the bytes for a whole send wait, or the connection was
  // closed meanwhile; a failed send closes the connection.
  int send(const void* bytes, int length);
  // Sends the text without a terminating NUL.
  int sendText(const char* text);
  int sendText(const std::string& text);

  // Receives exactly length bytes under the receive lock. Answers length; 0
  // when nothing arrived within the receive wait (nothing was read); -1 when
  // not connected (logged as the warning "[NET] Attempting to receive through a
  // closed connection!"), the peer closed or failed, the connection was closed
  // meanwhile, the rest of the block stalled for a whole receive wait, or the
  // bytes came in more than 128 short pieces.
  int receive(void* buffer, int length);

  // Receives what has arrived, at most capacity bytes, under the receive
  // lock, waiting up to the receive wait for the first byte. Answers the
  // count; 0 when nothing arrived within the wait; -1 as receive() does
  // (not connected, logged; the peer closed or failed; closed meanwhile).
  int receiveSome(void* buffer, int capacity);

  // True when the socket has data to read within 1 ms. Takes the receive lock,
  // so it waits for a receive of another thread to end first.
  bool dataPending();
  // The same, waiting up to ms for data (in short steps, so that a close
  // from another thread ends the wait at once).
  bool dataPending(int ms);

  // Reads one line ended by carriage return and line feed under the line lock,
  // each byte with the receive wait. A carriage return followed by anything but
  // a line feed is dropped with that byte; a bare line feed is kept. Stores at
  // most capacity bytes (the rest stays for the next call) and a NUL after them:
  // buffer needs capacity + 1 bytes. Answers the stored count + 1, or -1 when a
  // byte did not arrive within the wait or the receive failed.
  int readLine(char* buffer, int capacity);

  bool isConnected() const;

  // The peer's IPv4 address and port; empty host and port 0 when not connected.
  dvrNetworkAddress peerAddress();

  // Milliseconds a receive waits for its data: 5000 unless set.
  void setReceiveWait(int ms);
  int receiveWait() const;
  // Milliseconds a send waits for the peer to take more of its bytes before
  // it fails: 10000 unless set.
  static constexpr int kDefaultSendWait = 10000;
  void setSendWait(int ms);
  int sendWait() const;

 protected:
  // No socket yet: closed until a subclass opens one with adopt().
  dvrNetwork();

  // Takes an opened socket into the set and marks the connection connected;
  // closes any socket held before.
  void adopt(_TCPsocket* socket);

  // The socket for one operation, or null when closed; the socket stays
  // allocated until letGo() even when another thread closes meanwhile.
  // descriptor, when given, receives the socket's descriptor (-1 when it is
  // not known).
  _TCPsocket* hold(int* descriptor = nullptr);
  void letGo();

  // Waits up to ms for the socket to become readable, in short steps so that
  // a close from another thread is noticed. 1 readable, 0 time out, -1 closed.
  // The caller holds the socket and the receive lock (the set is not shared).
  int waitReadable(int ms);

  std::mutex lineLock_;
  std::mutex receiveLock_;
  std::mutex sendLock_;

 private:
  // Frees the socket; stateLock_ held, no operation holding it.
  void freeSocketLocked();

  mutable std::mutex stateLock_;
  std::condition_variable idle_;  // users_ fell to 0
  _TCPsocket* socket_ = nullptr;
  _SDLNet_SocketSet* set_ = nullptr;
  int descriptor_ = -1;  // socket_'s descriptor, -1 when not known
  int32_t state_ = 0;    // 1 connected, 0 closed
  int users_ = 0;        // operations holding the socket
  int receiveWait_ = 5000;
  int sendWait_ = kDefaultSendWait;
  bool referenced_ = false;
};

// A socket that connects out.
class dvrNetworkClient : public dvrNetwork {
 public:
  dvrNetworkClient() = default;

  // Resolves the address and opens a connection to it (closing one held
  // before). 1, or -1 when the host does not resolve or the connection fails.
  int connect(const dvrNetworkAddress& address);
};

// A listening socket.
class dvrNetworkServer : public dvrNetwork {
 public:
  // Keeps the address's port for listen(-1).
  explicit dvrNetworkServer(const dvrNetworkAddress& address);
  ~dvrNetworkServer() override;

  // Listens on every interface on port, or on the kept port for -1 (a socket
  // listening before is closed). 1, or -1 after printing the library's error
  // text to standard output.
  int listen(int port = -1);
  int port() const { return port_; }

  // A new connection for a pending one (the caller owns it), or null when none
  // is pending or the server is not listening. Does not wait.
  dvrNetwork* accept();

  // Waits up to ms for a connection to become pending: true when one is (then
  // accept() returns it), false on time out or when the server is closed,
  // also by another thread while waiting.
  bool waitForConnection(int ms);

  // Closes the listening socket; answers whether one was open.
  bool close() override;

 private:
  int port_ = 0;
};
