// The framing both ends of the remote protocol share: lines ended by a
// carriage return and a line feed (a carriage return followed by any other
// byte drops both), lines longer than a limit read to their end and dropped,
// and blocks of bytes whose length the line before announced (a request's
// body, a response's payload).
//
// The owner reads the lines and, for a line that announces one, asks for
// the block; the framer hands back each line and each completed block.
//
// Threads: one reader (the connection's thread), no locking.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

class dvrProtocolFramer {
 public:
  explicit dvrProtocolFramer(std::size_t maxLine) : maxLine_(maxLine) {}

  // Takes the bytes: onLine(std::optional<std::string>) for every line that
  // ends (nullopt for one over the limit), onBlock(std::string) for every
  // block that completes. Stops at once, leaving the rest, after stop().
  template <class OnLine, class OnBlock>
  void feed(const char* bytes, std::size_t count, OnLine&& onLine, OnBlock&& onBlock) {
    std::size_t i = 0;
    while (i < count && !stopped_) {
      if (blockLeft_ > 0) {
        const std::size_t take = std::min(blockLeft_, count - i);
        block_.append(bytes + i, take);
        blockLeft_ -= take;
        i += take;
        if (blockLeft_ == 0) {
          std::string done;
          done.swap(block_);
          onBlock(std::move(done));
        }
        continue;
      }
      const char c = bytes[i++];
      if (afterReturn_) {
        afterReturn_ = false;
        if (c == '\n') endLine(onLine);
        continue;
      }
      if (c == '\r') {
        afterReturn_ = true;
        continue;
      }
      if (tooLong_) continue;
      if (line_.size() >= maxLine_) {
        tooLong_ = true;
        line_.clear();
        continue;
      }
      line_.push_back(c);
    }
  }

  // From a line handler: the next `length` bytes (at least 1) are a block.
  void expectBlock(std::size_t length) {
    block_.clear();
    block_.reserve(length);
    blockLeft_ = length;
  }
  // No more input is taken.
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  template <class OnLine>
  void endLine(OnLine& onLine) {
    if (tooLong_) {
      tooLong_ = false;
      line_.clear();
      onLine(std::optional<std::string>());
      return;
    }
    std::string line;
    line.swap(line_);
    onLine(std::optional<std::string>(std::move(line)));
  }

  std::size_t maxLine_;
  std::string line_;
  bool afterReturn_ = false;
  bool tooLong_ = false;
  std::size_t blockLeft_ = 0;
  std::string block_;
  bool stopped_ = false;
};
