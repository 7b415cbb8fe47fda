// The encoded snapshots of the HTTP server, shared by its workers. Each
// picture of a camera is scaled and encoded once per asked size, quality and
// type; every request for it while it is still the camera's newest picture
// is answered with the same bytes (status line and headers included), so a
// snapshot costs an encode per picture, not per request. A request that
// finds the same snapshot being encoded by another worker waits for it.
//
// A side the request leaves open follows the shape of the picture encoded
// (dvrHttpSnapshotSize).
//
// Memory: the camera's picture is copied under its image lock at its own
// size; the scaled picture of the asked size exists only while it is
// encoded, and scaled pictures under way at once take at most kScaleBudget
// bytes (a larger one waits until it is alone); the encoder writes straight
// into the reply, which grows with the output. At most kKeptBytes of replies
// are kept, the least recently asked for going first; replies of pictures
// that are no longer a camera's newest go as soon as the newer one is
// encoded.
//
// Threads: any; reply() may wait for another thread's encode or for room in
// the scaling budget, never for a peer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "net/http/http_request.h"

class dvrCamera;

class dvrSnapshotCache {
 public:
  using Reply = std::shared_ptr<const std::string>;
  static constexpr std::size_t kScaleBudget = 64u << 20;
  static constexpr std::size_t kKeptBytes = 16u << 20;
  static constexpr std::size_t kKeptReplies = 64;

  // The reply to a snapshot request of the camera: the 200 header of the
  // type and the encoded picture. Null when the camera has no picture yet or
  // the picture could not be encoded.
  Reply reply(const std::shared_ptr<dvrCamera>& camera, const dvrHttpSnapshot& shot);

  // Pictures encoded so far, and replies kept now (for the tests and the
  // benchmark).
  long encodes() const;
  std::size_t kept() const;

 private:
  struct Entry {
    const dvrCamera* camera = nullptr;
    std::weak_ptr<dvrCamera> owner;
    std::uint64_t serial = 0;  // the picture's serial
    int width = 0, height = 0, quality = 0;  // as asked (a side not asked follows the picture)
    bool widthAsked = false, heightAsked = false;
    bool png = false;
    bool ready = false;  // false while a worker encodes it
    Reply reply;
  };
  // Scales and encodes the camera's current picture; serial receives its
  // serial. Waits for room in the scaling budget first.
  Reply encode(const dvrCamera& camera, const dvrHttpSnapshot& shot, std::uint64_t& serial);
  // Drops what is not worth keeping after entry was made ready; lock_ held.
  void prune(const std::shared_ptr<Entry>& entry);

  mutable std::mutex lock_;
  std::condition_variable changed_;           // an entry became ready, or budget came free
  std::list<std::shared_ptr<Entry>> entries_;  // most recently asked for first; guarded by lock_
  std::size_t scaling_ = 0;                   // bytes of scaled pictures under way; guarded by lock_
  long encodes_ = 0;                          // guarded by lock_
};
