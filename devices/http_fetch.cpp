/*
 * Runs one GET at a time through a multi handle that holds a single easy handle, both kept for the
 * fetcher's life, so abort can wake the wait and the connection carries over. The constructor sets
 * the options that never change. fetch sets the URL, time limit and size limit, drives perform and
 * poll until the transfer ends, then turns the completion message into a Result and a problem_
 * text. appendBody fills the caller's vector through a Sink and refuses bytes past the limit.
 */
#include "devices/http_fetch.h"

#include <curl/curl.h>

#include <mutex>

namespace {

// The per-fetch state of appendBody. overflow tells a cut at the limit apart from any other write
// error.
struct Sink {
  std::vector<std::uint8_t>* body;
  std::size_t limit;
  bool overflow = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  // With a limit of 100, 80 bytes held and 30 arriving, 110 > 100: the whole chunk is refused, not
  // just its first 20 bytes.
  if (sink->body->size() + bytes > sink->limit) {
    sink->overflow = true;
    return 0;  // ends the transfer with a write error
  }
  sink->body->insert(sink->body->end(), data, data + bytes);
  return bytes;
}

}  // namespace

void dvrHttpGlobalInit() {
  static std::once_flag once;
  // call_once makes the repeated call from each dvrHttpStream constructor harmless.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

dvrHttpFetcher::dvrHttpFetcher() {
  multi_ = curl_multi_init();
  CURL* easy = curl_easy_init();
  easy_ = easy;
  // Without an easy handle, easy_ stays null and every fetch returns failed.
  if (!easy) return;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
}

namespace {

std::string describe(CURLcode code, long status, long timeoutSeconds) {
  switch (code) {
    case CURLE_OK: return "an empty answer";
    case CURLE_HTTP_RETURNED_ERROR: return "HTTP status " + std::to_string(status);
    case CURLE_COULDNT_CONNECT: return "connection refused or host unreachable";
    case CURLE_COULDNT_RESOLVE_HOST: return "host name not found";
    case CURLE_OPERATION_TIMEDOUT: return "no answer within " + std::to_string(timeoutSeconds) + " s";
    case CURLE_GOT_NOTHING: return "the connection closed without an answer";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return "the connection failed";
    case CURLE_WEIRD_SERVER_REPLY: return "an answer that is not HTTP";
    default: return curl_easy_strerror(code);
  }
}

}  // namespace

dvrHttpFetcher::~dvrHttpFetcher() {
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void dvrHttpFetcher::abort() {
  aborted_ = true;
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void dvrHttpFetcher::clearAbort() { aborted_ = false; }

dvrHttpFetcher::Result dvrHttpFetcher::fetch(const std::string& url, std::vector<std::uint8_t>& body,
                                             std::size_t limit, long timeoutSeconds) {
  body.clear();
  // An abort already set returns before the handle is touched.
  if (aborted_) return Result::aborted;
  CURLM* multi = static_cast<CURLM*>(multi_);
  CURL* easy = static_cast<CURL*>(easy_);
  if (!multi || !easy) return Result::failed;
  Sink sink{&body, limit};
  // These are set on every call because the reused handle still holds the previous fetch's values.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());  // copied by the library
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  // This refuses a body whose announced length passes the limit before it arrives. The sink
  // catches bodies with no length announced.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));

  Result result = Result::failed;
  curl_multi_add_handle(multi, easy);
  int running = 1;
  while (running > 0) {
    // A multi error leaves result as failed.
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (aborted_) {
      result = Result::aborted;
      break;
    }
    if (running == 0) break;
    // Woken early by data, by the time limit's own timer or by abort.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  if (result != Result::aborted) {
    int left = 0;
    // Only the completion message for this handle sets the result. The loop empties the whole
    // queue.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE || message->easy_handle != easy) continue;
      const CURLcode code = message->data.result;
      // Overflow is checked first because a cut made by the sink comes back as a write error, not
      // as a size error.
      if (sink.overflow || code == CURLE_FILESIZE_EXCEEDED) result = Result::tooLarge;
      else if (code != CURLE_OK) result = Result::failed;
      else result = body.empty() ? Result::empty : Result::ok;
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      // An error page is no picture: told by its status, not as a bad JPEG.
      if (result == Result::ok && status >= 400) {
        result = Result::failed;
        problem_ = "HTTP status " + std::to_string(status);
        // Skips the assignment below, which would replace the status text.
        continue;
      }
      problem_ = result == Result::tooLarge ? "a picture larger than " + std::to_string(limit) + " bytes"
                                            : describe(code, status, timeoutSeconds);
    }
  }
  // After abort or failure, problem_ keeps any text set above, so the generic words apply only
  // when none was found.
  if (result == Result::ok) problem_.clear();
  else if (result == Result::aborted) problem_ = "stopped";
  else if (problem_.empty()) problem_ = "the transfer failed";
  // The handle leaves the loop with its connection in the loop's cache,
  // where the next fetch finds it; an aborted or failed transfer's
  // connection is closed by the library, not reused.
  curl_multi_remove_handle(multi, easy);
  // The sink is a local that dies on return.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
  // Partial bytes from a failed, aborted or oversized transfer never reach the caller.
  if (result != Result::ok) body.clear();
  return result;
}
