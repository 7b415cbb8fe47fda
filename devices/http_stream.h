// One HTTP GET whose body never ends (a camera's video stream), read as it
// arrives, with an abort that takes effect at once from any thread.
//
// Only http and https; no redirects; credentials only as they stand in the
// URL; no signals. An answer with an HTTP error status is a failure, not a
// body. The bytes are handed on in the pieces they arrived in.
//
// Threads: open, read and close on one thread (the camera's stream thread);
// abort and clearAbort from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class dvrHttpStream {
 public:
  enum class Status {
    data,     // out holds bytes of the body
    idle,     // nothing arrived within the wait; the stream is still open
    ended,    // the server ended the body
    failed,   // no connection, an error status, a transfer error
    aborted,  // abort was called
  };

  dvrHttpStream();
  ~dvrHttpStream();
  dvrHttpStream(const dvrHttpStream&) = delete;
  dvrHttpStream& operator=(const dvrHttpStream&) = delete;

  // Starts the request (closing one under way). connectSeconds bounds the
  // connection and the wait for the answer's first bytes. False when the
  // request cannot even be started.
  bool open(const std::string& url, long connectSeconds);
  // Waits up to waitMs for body bytes and puts what arrived into out
  // (replacing its contents; its storage is reused).
  Status read(std::vector<std::uint8_t>& out, int waitMs);
  // Ends the request and closes its connection.
  void close();
  bool isOpen() const { return open_; }
  // Why the stream failed or ended, in words for a log line.
  const std::string& problem() const { return problem_; }

  // Ends the wait or transfer under way at once, and every later one until clearAbort.
  void abort();
  void clearAbort();

 private:
  static std::size_t receive(char* data, std::size_t size, std::size_t count, void* user);

  void* multi_ = nullptr;  // CURLM*
  void* easy_ = nullptr;   // CURL*
  bool open_ = false;
  bool done_ = false;
  std::vector<std::uint8_t> pending_;  // arrived, not yet read
  std::string problem_;
  std::atomic<bool> aborted_{false};
};
