#include "net/http/snapshot_cache.h"

#include <wx/image.h>
#include <wx/stream.h>

#include <algorithm>
#include <cstdlib>

#include "net/http/board_httpserver.h"
#include "pipeline/camera.h"
#include "pipeline/picture_copy.h"

dvrSnapshotCache::Reply dvrSnapshotCache::reply(const std::shared_ptr<dvrCamera>& camera,
                                                const dvrHttpSnapshot& shot) {
  if (!camera) return nullptr;
  // A snapshot is a look at the camera: a camera that fetches its pictures
  // only while someone looks (another recorder's) starts or keeps fetching.
  camera->frames().markWatched();
  const std::uint64_t serial = camera->frames().pictureSerial();
  std::unique_lock<std::mutex> lock(lock_);
  for (const std::shared_ptr<Entry>& e : entries_) {
    if (e->camera != camera.get() || e->serial != serial || e->width != shot.width || e->height != shot.height ||
        e->widthAsked != shot.widthAsked || e->heightAsked != shot.heightAsked || e->quality != shot.quality ||
        e->png != shot.png || e->owner.expired())
      continue;
    std::shared_ptr<Entry> found = e;  // the list may change while waiting
    changed_.wait(lock, [&] { return found->ready; });
    const auto at = std::find(entries_.begin(), entries_.end(), found);
    if (at != entries_.end()) entries_.splice(entries_.begin(), entries_, at);
    return found->reply;
  }
  auto entry = std::make_shared<Entry>();
  entry->camera = camera.get();
  entry->owner = camera;
  entry->serial = serial;
  entry->width = shot.width;
  entry->height = shot.height;
  entry->widthAsked = shot.widthAsked;
  entry->heightAsked = shot.heightAsked;
  entry->quality = shot.quality;
  entry->png = shot.png;
  entries_.push_front(entry);
  lock.unlock();

  std::uint64_t encodedSerial = serial;
  Reply made = encode(*camera, shot, encodedSerial);

  lock.lock();
  ++encodes_;
  entry->reply = made;
  entry->serial = std::max(serial, encodedSerial);
  entry->ready = true;
  prune(entry);
  lock.unlock();
  changed_.notify_all();
  return made;
}

void dvrSnapshotCache::prune(const std::shared_ptr<Entry>& entry) {
  const auto older = [&](const std::shared_ptr<Entry>& e) {
    if (e->owner.expired()) return true;
    if (!e->ready) return false;  // its encoder and waiters hold it; it is pruned when done
    if (e == entry) return !entry->reply;  // nothing to keep
    return e->camera == entry->camera && e->serial < entry->serial;
  };
  entries_.remove_if(older);
  std::size_t bytes = 0;
  std::size_t count = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const std::shared_ptr<Entry>& e = *it;
    const std::size_t size = e->ready && e->reply ? e->reply->size() : 0;
    if (e->ready && (bytes + size > kKeptBytes || count >= kKeptReplies)) {
      it = entries_.erase(it);
      continue;
    }
    bytes += size;
    ++count;
    ++it;
  }
}

dvrSnapshotCache::Reply dvrSnapshotCache::encode(const dvrCamera& camera, const dvrHttpSnapshot& shot,
                                                 std::uint64_t& serial) {
  // Each worker keeps its copy buffer: the camera's picture at its own size,
  // whose shape decides the sides the request left open.
  thread_local dvrPictureCopy copy;
  if (!dvrCopyPicture(camera, copy) || copy.seconds == 0) return nullptr;
  serial = copy.serial;
  const dvrHttpPictureSize size = dvrHttpSnapshotSize(shot, copy.width, copy.height);
  const std::size_t scaled = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 3;
  {
    // Room in the budget; a picture larger than the whole budget waits until
    // it is the only one.
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return scaling_ == 0 || scaling_ + scaled <= kScaleBudget; });
    scaling_ += scaled;
  }
  struct Release {
    dvrSnapshotCache* cache;
    std::size_t bytes;
    ~Release() {
      {
        std::lock_guard<std::mutex> lock(cache->lock_);
        cache->scaling_ -= bytes;
      }
      cache->changed_.notify_all();
    }
  } release{this, scaled};

  // wxImage takes the buffer over (malloc'd) and frees it.
  auto* rgb = static_cast<unsigned char*>(std::malloc(scaled));
  if (!rgb) return nullptr;
  dvrScalePicture(copy, size.width, size.height, rgb);
  wxImage picture(size.width, size.height, rgb, false);
  picture.SetOption(wxIMAGE_OPTION_QUALITY, shot.quality);

  auto out = std::make_shared<std::string>(dvrHttpOkHeader(shot.png));
  // Untouched reserved memory costs nothing; a reply that outgrows it is
  // moved once per doubling.
  out->reserve(out->size() + std::min<std::size_t>(scaled / 6 + 4096, 16u << 20));
  dvrHTTPServerStream stream(*out);
  if (!picture.SaveFile(stream, shot.png ? wxBITMAP_TYPE_PNG : wxBITMAP_TYPE_JPEG)) return nullptr;
  return out;
}

long dvrSnapshotCache::encodes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return encodes_;
}

std::size_t dvrSnapshotCache::kept() const {
  std::lock_guard<std::mutex> lock(lock_);
  return entries_.size();
}
