// The simulated decoder behind netsdk.h: decoders ("AV synchronizers") and
// their channels, which turn the simulation's packets into generated
// pictures (sim_stream.h).
//
// Objects live in handle tables (sim_handles.h) like the broker's. Locks,
// in this order: AvSync::mutex (released flag and channel list), the table
// locks, DecoderChannel::mutex (the channel's decoding state, held while it
// draws a picture: one channel decodes one packet at a time, different
// channels at the same time).
#include "platform/netsdk/netsdk.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/netsdk/sim_handles.h"
#include "platform/netsdk/sim_stream.h"

namespace {

using namespace netsdksim;

constexpr int kMaxChannels = 1024;

// Only the upper 16 bits of the version must match; the lower half may differ.
bool versionAccepted(unsigned version) { return version >> 16 == NETSDK_VERSION >> 16; }

// channels holds the handle values of the decoder's live channels, at most maxChannels of them;
// released is set once, by Release.
struct AvSync {
  unsigned maxChannels = 0;
  std::mutex mutex;
  bool released = false;
  std::vector<HandleValue> channels;
};

// owner lets DeleteDecoderChannel check that the channel belongs to the decoder it was given.
// awaitingKey drops non-key packets until a key frame arrives after creation or StopChannel;
// keyFramesOnly drops them every time.
struct DecoderChannel {
  std::shared_ptr<AvSync> owner;
  unsigned number = 0;

  std::mutex mutex;
  bool awaitingKey = true;
  bool keyFramesOnly = false;
};

// Function-local statics are built on first use, and that initialisation is thread-safe.
HandleTable<AvSync>& avsyncs() {
  static HandleTable<AvSync> table;
  return table;
}

HandleTable<DecoderChannel>& channels() {
  static HandleTable<DecoderChannel> table;
  return table;
}

}  // namespace

extern "C" {

int AvSynchronizer_InitialEx(NETSDK_HANDLE* out, int maxChannels, int displayMode, int, unsigned version,
                             unsigned) {
  if (!out) return NETSDK_ERROR_ARGUMENT;
  if (!versionAccepted(version)) return NETSDK_ERROR_VERSION;
  if (maxChannels < 1 || maxChannels > kMaxChannels) return NETSDK_ERROR_ARGUMENT;
  if (displayMode != NETSDK_DISPLAY_NONE) return NETSDK_ERROR_UNSUPPORTED;
  auto avsync = std::make_shared<AvSync>();
  avsync->maxChannels = static_cast<unsigned>(maxChannels);
  // The table owns the decoder from here; the caller holds only the handle.
  const HandleValue value = nextHandleValue();
  avsyncs().add(value, std::move(avsync));
  *out = toHandle(value);
  return NETSDK_OK;
}

int AvSynchronizer_Release(NETSDK_HANDLE* handle) {
  if (!handle) return NETSDK_ERROR_ARGUMENT;
  // Taking the decoder out of the table first makes a second Release, or any later find, fail with
  // NETSDK_ERROR_HANDLE.
  const std::shared_ptr<AvSync> avsync = avsyncs().remove(*handle);
  if (!avsync) return NETSDK_ERROR_HANDLE;
  std::vector<HandleValue> owned;
  {
    std::lock_guard<std::mutex> lock(avsync->mutex);
    avsync->released = true;
    // Once released is set and the list is swapped out, a racing Create fails and a racing Delete
    // no longer finds its channel.
    owned.swap(avsync->channels);
  }
  // A DecodeVideo that has already found a channel keeps its own shared_ptr, so that channel lives
  // until the call returns.
  for (HandleValue value : owned) channels().remove(toHandle(value));
  *handle = nullptr;
  return NETSDK_OK;
}

int AvSynchronizer_CreateDecoderChannel(NETSDK_HANDLE handle, NETSDK_HANDLE* out,
                                        const NETSDK_DECODER_OPTIONS* options) {
  if (!out || !options) return NETSDK_ERROR_ARGUMENT;
  const std::shared_ptr<AvSync> avsync = avsyncs().find(handle);
  if (!avsync) return NETSDK_ERROR_HANDLE;
  if (options->channel == 0) return NETSDK_ERROR_ARGUMENT;
  if (options->outputFormat != NETSDK_FORMAT_UYVY) return NETSDK_ERROR_UNSUPPORTED;
  auto channel = std::make_shared<DecoderChannel>();
  channel->owner = avsync;
  channel->number = options->channel;
  const HandleValue value = nextHandleValue();
  // The channel is built before the lock is taken. The released check under the lock catches a
  // Release that ran after find.
  std::lock_guard<std::mutex> lock(avsync->mutex);
  if (avsync->released) return NETSDK_ERROR_HANDLE;
  // With maxChannels 2 and two live channels, a third Create gets NETSDK_ERROR_LIMIT until one of
  // them is deleted.
  if (avsync->channels.size() >= avsync->maxChannels) return NETSDK_ERROR_LIMIT;
  avsync->channels.push_back(value);
  // The table is changed while avsync->mutex is held, as the lock order allows.
  channels().add(value, std::move(channel));
  *out = toHandle(value);
  return NETSDK_OK;
}

int AvSynchronizer_SetChannelOption(NETSDK_HANDLE handle, int option, unsigned value, unsigned) {
  const std::shared_ptr<DecoderChannel> channel = channels().find(handle);
  if (!channel) return NETSDK_ERROR_HANDLE;
  switch (option) {
    case NETSDK_OPTION_OUTPUT_FORMAT:
      // Nothing is stored, because UYVY is the only format ever produced.
      return value == NETSDK_FORMAT_UYVY ? NETSDK_OK : NETSDK_ERROR_UNSUPPORTED;
    case NETSDK_OPTION_KEY_FRAMES_ONLY: {
      // Only 0 and 1 are valid.
      if (value > 1) return NETSDK_ERROR_ARGUMENT;
      std::lock_guard<std::mutex> lock(channel->mutex);
      channel->keyFramesOnly = value == 1;
      return NETSDK_OK;
    }
    default:
      return NETSDK_ERROR_ARGUMENT;
  }
}

int AvSynchronizer_DecodeVideo(NETSDK_HANDLE handle, const NETSDK_PACKET* packet, NETSDK_PICTURE* picture,
                               int* decoded) {
  if (!packet || !picture || !decoded) return NETSDK_ERROR_ARGUMENT;
  *decoded = 0;
  const std::shared_ptr<DecoderChannel> channel = channels().find(handle);
  if (!channel) return NETSDK_ERROR_HANDLE;
  if (!isVideoKind(packet->kind)) return NETSDK_ERROR_NOT_VIDEO;
  const std::optional<FrameInfo> frame = parseFrame(packet->data, packet->size);
  // The parsed header must agree with the packet's own kind, width and height fields.
  if (!frame || frame->kind != packet->kind || frame->width != packet->width ||
      frame->height != packet->height)
    return NETSDK_ERROR_CORRUPT;
  // UYVY uses two bytes per pixel, so 352x288 needs 202752 bytes.
  const std::size_t needed = static_cast<std::size_t>(frame->width) * frame->height * 2;
  // The picture fields report the size and format that are needed, so the caller can allocate a
  // buffer and try again.
  if (!picture->buffer || picture->bufferSize < needed) {
    picture->width = frame->width;
    picture->height = frame->height;
    picture->stride = frame->width * 2;
    picture->format = NETSDK_FORMAT_UYVY;
    return NETSDK_ERROR_BUFFER;
  }
  std::lock_guard<std::mutex> lock(channel->mutex);
  // A skipped frame still returns NETSDK_OK, with decoded left at 0.
  if (!frame->key && (channel->awaitingKey || channel->keyFramesOnly)) return NETSDK_OK;
  renderPicture(picture->buffer, frame->width, frame->height, frame->sequence, frame->input);
  // Cleared only after a picture is drawn, which while awaiting can only be a key frame.
  channel->awaitingKey = false;
  picture->width = frame->width;
  picture->height = frame->height;
  picture->stride = frame->width * 2;
  picture->format = NETSDK_FORMAT_UYVY;
  *decoded = 1;
  return NETSDK_OK;
}

int AvSynchronizer_StopChannel(NETSDK_HANDLE handle) {
  const std::shared_ptr<DecoderChannel> channel = channels().find(handle);
  if (!channel) return NETSDK_ERROR_HANDLE;
  std::lock_guard<std::mutex> lock(channel->mutex);
  // The channel stays in its decoder's list; only the decodes that follow wait for a key frame.
  channel->awaitingKey = true;
  return NETSDK_OK;
}

int AvSynchronizer_DeleteDecoderChannel(NETSDK_HANDLE handle, NETSDK_HANDLE* channelHandle) {
  if (!channelHandle) return NETSDK_ERROR_ARGUMENT;
  const std::shared_ptr<AvSync> avsync = avsyncs().find(handle);
  if (!avsync) return NETSDK_ERROR_HANDLE;
  const std::shared_ptr<DecoderChannel> channel = channels().find(*channelHandle);
  // A channel handle that belongs to another decoder is refused.
  if (!channel || channel->owner != avsync) return NETSDK_ERROR_HANDLE;
  std::lock_guard<std::mutex> lock(avsync->mutex);
  const HandleValue value = fromHandle(*channelHandle);
  const auto at = std::find(avsync->channels.begin(), avsync->channels.end(), value);
  // Deleted or taken by a Release meanwhile.
  if (at == avsync->channels.end()) return NETSDK_ERROR_HANDLE;
  avsync->channels.erase(at);
  // Removed while the decoder's lock is held, so a concurrent Release cannot also take this
  // channel.
  channels().remove(*channelHandle);
  *channelHandle = nullptr;
  return NETSDK_OK;
}

}  // extern "C"
