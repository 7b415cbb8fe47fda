/*
 * Reads an endless GET body through a multi handle kept for the object's life and a fresh easy
 * handle for each open. receive appends what arrives to pending_. read drives the transfer,
 * records its end in done_ and problem_, hands over the pending bytes and waits with poll. close
 * frees the easy handle, and a later open starts again.
 */
#include "devices/http_stream.h"

#include <curl/curl.h>

#include "devices/http_fetch.h"

dvrHttpStream::dvrHttpStream() {
  dvrHttpGlobalInit();
  multi_ = curl_multi_init();
}

dvrHttpStream::~dvrHttpStream() {
  close();
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// Every byte is accepted with no limit, so pending_ grows until read takes it.
std::size_t dvrHttpStream::receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto* self = static_cast<dvrHttpStream*>(user);
  const std::size_t bytes = size * count;
  self->pending_.insert(self->pending_.end(), data, data + bytes);
  return bytes;
}

bool dvrHttpStream::open(const std::string& url, long connectSeconds) {
  close();
  problem_.clear();
  CURLM* multi = static_cast<CURLM*>(multi_);
  CURL* easy = curl_easy_init();
  if (!multi || !easy) {
    if (easy) curl_easy_cleanup(easy);
    problem_ = "no transfer handle";
    return false;
  }
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connectSeconds);
  // An error status ends the transfer with CURLE_HTTP_RETURNED_ERROR instead of passing the error
  // page to receive.
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &dvrHttpStream::receive);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    curl_easy_cleanup(easy);
    problem_ = "the request could not be started";
    return false;
  }
  easy_ = easy;
  open_ = true;
  done_ = false;
  pending_.clear();
  return true;
}

void dvrHttpStream::close() {
  if (!easy_) return;
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy_));
  curl_easy_cleanup(static_cast<CURL*>(easy_));
  easy_ = nullptr;
  open_ = false;
  pending_.clear();
}

void dvrHttpStream::abort() {
  aborted_ = true;
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void dvrHttpStream::clearAbort() { aborted_ = false; }

dvrHttpStream::Status dvrHttpStream::read(std::vector<std::uint8_t>& out, int waitMs) {
  out.clear();
  if (aborted_) return Status::aborted;
  if (!easy_) return Status::failed;
  CURLM* multi = static_cast<CURLM*>(multi_);
  // The swap hands out the pending bytes and gives pending_ the old storage of out. Clearing it
  // keeps that capacity, so the two buffers alternate.
  const auto take = [&] {
    out.swap(pending_);
    pending_.clear();
    return Status::data;
  };
  // The first pass performs the transfer and, if nothing is pending, polls up to waitMs. The
  // second pass collects what woke the poll and does not wait again.
  for (int pass = 0; pass < 2; ++pass) {
    // Pending bytes go out before an end is reported, so the last piece is not lost.
    if (!pending_.empty()) return take();
    // Once done_ is set, every later read returns the same ended or failed.
    if (done_) return problem_.empty() ? Status::ended : Status::failed;
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      problem_ = "the transfer failed";
      done_ = true;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      done_ = true;
      const CURLcode code = message->data.result;
      if (code == CURLE_OK) {
        problem_.clear();
      } else if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_RESPONSE_CODE, &status);
        problem_ = "HTTP status " + std::to_string(status);
      } else {
        problem_ = curl_easy_strerror(code);
      }
    }
    if (!pending_.empty()) return take();
    if (done_) return problem_.empty() ? Status::ended : Status::failed;
    if (aborted_) return Status::aborted;
    if (pass == 0) curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    if (aborted_) return Status::aborted;
  }
  return Status::idle;
}
