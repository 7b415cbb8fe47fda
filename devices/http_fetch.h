// One HTTP GET of a snapshot at a time, with a bounded body and an abort
// that takes effect at once, from any thread.
//
// The fetcher keeps one transfer handle and its connection for its whole
// life: a camera that allows it (HTTP/1.1 keep-alive) answers every snapshot
// on the same connection, and a fetch allocates nothing of its own once the
// body has reached its size. Each fetch has a time limit for the whole
// transfer and no signals (it runs on capture threads). Only http and https
// are allowed; redirects are not followed; credentials go only as they stand
// in the URL.
//
// Threads: fetch on one thread at a time (the camera's capture thread);
// abort and clearAbort from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class dvrHttpFetcher {
 public:
  enum class Result {
    ok,        // the body holds what arrived
    empty,     // the transfer ended without a body
    failed,    // no connection, time-out, a transfer error
    tooLarge,  // the body passed the limit: the transfer was cut off
    aborted,   // abort was called
  };

  dvrHttpFetcher();
  ~dvrHttpFetcher();
  dvrHttpFetcher(const dvrHttpFetcher&) = delete;
  dvrHttpFetcher& operator=(const dvrHttpFetcher&) = delete;

  // Fetches the URL into body (cleared first; its storage is reused).
  Result fetch(const std::string& url, std::vector<std::uint8_t>& body, std::size_t limit,
               long timeoutSeconds = 10);
  // Why the last fetch brought no body, in words for a log line ("connection
  // refused", "no answer within 10 s", "HTTP status 404", ...); empty after
  // a fetch that brought one. Same thread as fetch.
  const std::string& problem() const { return problem_; }

  // Ends the fetch under way at once, and every later one until clearAbort.
  void abort();
  void clearAbort();

 private:
  void* multi_ = nullptr;  // CURLM*, kept for the fetcher's life so that abort can wake it
  void* easy_ = nullptr;   // CURL*, kept with its connection between fetches
  std::atomic<bool> aborted_{false};
  std::string problem_;  // the thread of fetch
};

// Once, on the main thread before any fetch thread runs.
void dvrHttpGlobalInit();
