#include "devices/mpeg4_scanner.h"

#include <algorithm>

namespace {
constexpr std::uint8_t kVopStartCode = 0xB6;
}

dvrMpeg4Scanner::dvrMpeg4Scanner() {
  // An ordinary frame, plus the next start code's first four bytes before
  // the frame is known complete.
  frame_.reserve((256u << 10) + 4);
}

void dvrMpeg4Scanner::reset() {
  frame_.clear();
  inFrame_ = vopSeen_ = typeNext_ = codeNext_ = key_ = false;
  zeros_ = 0;
}

void dvrMpeg4Scanner::append(std::uint8_t byte) {
  if (!inFrame_) {
    ++skipped_;
    return;
  }
  if (frame_.size() >= kMaxFrameBytes + 3) {
    // Too long to be recorded: drop it and wait for the next start code. The
    // zero count goes on, so a start code that straddles the cut is still found.
    skipped_ += frame_.size() + 1;
    ++oversized_;
    frame_.clear();
    inFrame_ = vopSeen_ = typeNext_ = false;
    return;
  }
  frame_.push_back(byte);
}

void dvrMpeg4Scanner::startCode(std::uint8_t code, const Sink& sink) {
  if (inFrame_ && vopSeen_) {
    // The three bytes 00 00 01 of this start code are already in the frame.
    const std::size_t size = frame_.size() - 3;
    if (size > 0) sink(Frame{frame_.data(), size, key_});
    frame_.erase(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(size));
    vopSeen_ = false;
  } else if (!inFrame_) {
    // A frame begins: with this start code, whose first three bytes went by as skipped.
    skipped_ -= std::min<std::uint64_t>(skipped_, 3);
    frame_.assign({0, 0, 1});
    inFrame_ = true;
    vopSeen_ = false;
  }
  frame_.push_back(code);
  if (code == kVopStartCode && !vopSeen_) {
    vopSeen_ = true;
    typeNext_ = true;
  }
}

void dvrMpeg4Scanner::feed(const std::uint8_t* data, std::size_t size, const Sink& sink) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (codeNext_) {
      codeNext_ = false;
      // A code byte 00 (a video object's) may begin the next start code.
      zeros_ = byte == 0 ? 1 : 0;
      startCode(byte, sink);
      continue;
    }
    if (typeNext_) {
      typeNext_ = false;
      key_ = (byte >> 6) == 0;
    }
    append(byte);
    if (byte == 1 && zeros_ >= 2) codeNext_ = true;
    zeros_ = byte == 0 ? zeros_ + 1 : 0;
  }
}
