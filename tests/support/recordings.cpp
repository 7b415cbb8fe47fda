/*
 * Makes recordings for tests: each frame is rendered by the simulator, motion-checked, compressed
 * by a real codec and written through a dvrFileSystem, and a copy of it is kept in frames_. The
 * store starts on first use with its writer thread off, so each frame is enqueued and then written
 * on the caller's thread before the next one. finish stops and releases the store, and makeView
 * calls it first. framesOf answers the kept copies, and entries answers what the index database
 * holds.
 */
#include "tests/support/recordings.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <tuple>

#include "core/paths.h"
#include "pipeline/codec.h"
#include "pipeline/image.h"
#include "platform/cat3di/sim_picture.h"
#include "playback/view.h"
#include "storage/file_system.h"
#include "storage/index_db.h"
#include "storage/index_queries.h"

namespace {

// One camera while a record() call runs: its picture buffer and encoder.
struct Encoder {
  dvrTestCamera camera;
  std::unique_ptr<dvrImage> image;
  std::unique_ptr<dvrCodec> codec;
};

// `where` is appended as it stands, so it must be empty or start with a space.
std::vector<dvrFrameEntry> queryEntries(const std::string& where) {
  dvrDB_sqlite db(dvrIndexDatabasePath());
  std::vector<dvrDatumRow> rows;
  db.queryRows(dvrDBQuery_sql("SELECT * FROM Datum" + where + " ORDER BY time, milliseconds, from_device, from_input"),
               rows);
  std::vector<dvrFrameEntry> out;
  out.reserve(rows.size());
  for (const dvrDatumRow& row : rows) out.push_back(dvrFrameEntryOf(row));
  return out;
}

}  // namespace

dvrTestRecording::dvrTestRecording(const std::string& baseDirectory) : dvrTestRecording(baseDirectory, Options{}) {}

dvrTestRecording::dvrTestRecording(const std::string& baseDirectory, Options options)
    : base_(baseDirectory), options_(std::move(options)) {
  dvrSetBaseDirectory(base_);
}

dvrTestRecording::~dvrTestRecording() { finish(); }

bool dvrTestRecording::startStore() {
  // Repeated calls reuse the running store.
  if (store_) return true;
  dvrFileSystem::Environment env;
  env.pageFileSize = options_.pageFileSize;
  env.keepFrameTimes = true;
  // With no writer thread, frames are written only by the writeNext calls below.
  env.startWriter = false;
  // The disk the tests run on does not decide how long a page file gets.
  env.driveSpace = [](char) { return dvrDriveSpace{}; };
  store_ = std::make_unique<dvrFileSystem>(options_.drives, env);
  if (!store_->start()) {
    // On failure the store is dropped, so a later call tries again.
    store_.reset();
    return false;
  }
  return true;
}

std::unique_ptr<dvrView_local> dvrTestRecording::makeView(std::function<std::int64_t()> now,
                                                          std::function<std::uint32_t()> milliseconds, bool thread) {
  // Any running store is stopped and released before the view is made.
  finish();
  dvrView::Environment env;
  // An empty function leaves the environment's own clock.
  if (now) env.now = std::move(now);
  if (milliseconds) env.milliseconds = std::move(milliseconds);
  env.pageFileSize = options_.pageFileSize;
  env.startThread = thread;
  return std::make_unique<dvrView_local>(env);
}

void dvrTestRecording::finish() {
  if (!store_) return;
  store_->stop();
  store_.reset();
}

bool dvrTestRecording::record(const dvrTestCamera& camera, std::int32_t from, std::int32_t to, int fps) {
  return record(std::vector<dvrTestCamera>{camera}, from, to, fps);
}

bool dvrTestRecording::record(const std::vector<dvrTestCamera>& cameras, std::int32_t from, std::int32_t to,
                              int fps) {
  // Widened to 64 bits before multiplying: from = 1700000000 gives 1700000000000 ms, which does
  // not fit in 32 bits.
  return recordMilliseconds(cameras, std::int64_t{from} * 1000, std::int64_t{to} * 1000, fps);
}

bool dvrTestRecording::recordMilliseconds(const std::vector<dvrTestCamera>& cameras, std::int64_t fromMs,
                                          std::int64_t toMs, int fps) {
  // fps below 1 is refused because the frame times below divide by it.
  if (fps < 1 || cameras.empty() || !startStore()) return false;
  std::vector<Encoder> encoders;
  for (const dvrTestCamera& camera : cameras) {
    Encoder e;
    e.camera = camera;
    e.image = std::make_unique<dvrImage>(camera.width, camera.height, dvrFORMAT_UYVY);
    e.codec = dvrMakeCodec(e.image.get(), dvrCODEC_COMPRESS, camera.codec);
    if (!e.codec) return false;
    e.codec->setQuality(options_.quality);
    e.codec->setKeyInterval(camera.keyInterval);
    // The codec's rate is clamped to 1..30, while frame times still use the real fps.
    e.codec->setFrameRate(std::clamp(fps, 1, 30));
    if (!e.codec->open()) return false;
    encoders.push_back(std::move(e));
  }

  // Each time is computed from k with integer division, so there is no drift: fromMs 0, toMs 1000
  // and fps 3 give 0, 333 and 666, and 1000 ends the loop.
  for (std::int64_t k = 0;; ++k) {
    const std::int64_t at = fromMs + k * 1000 / fps;
    if (at >= toMs) break;
    const auto seconds = static_cast<std::time_t>(at / 1000);
    std::tm utc{};
    // The scene's clock fields use UTC, taken from the whole second of `at`.
    gmtime_r(&seconds, &utc);
    for (Encoder& e : encoders) {
      dvrImage& image = *e.image;
      cat3disim::PictureScene scene;
      scene.board = e.camera.device;
      scene.input = e.camera.input;
      scene.wallMs = at;
      scene.hour = utc.tm_hour;
      scene.minute = utc.tm_min;
      scene.second = utc.tm_sec;
      cat3disim::renderPicture(image.buffer(dvrBUF_CURRENT), image.width(), image.height(), scene);
      // Motion against the previous picture, as the capture thread finds it,
      // so that the headers carry real motion bits.
      if (image.detectMotion(2, 4, 8, 5, 7) != 0) image.updateReference();
      image.packMotionBits();
      if (!e.codec->compress()) return false;

      dvrTestFrame frame;
      frame.device = e.camera.device;
      frame.input = e.camera.input;
      frame.seconds = static_cast<std::int32_t>(at / 1000);
      frame.milliseconds = static_cast<std::uint16_t>(at % 1000);
      dvrFrameHeader& h = frame.header;
      h.payloadSize = static_cast<std::uint32_t>(image.compressedSize());
      h.width = image.width();
      h.height = image.height();
      h.flags = image.keyFrame() != 0 ? dvrFRAME_FLAG_KEY : 0;
      h.setFourcc(e.codec->fourcc());
      std::memcpy(h.motion.data(), image.buffer(dvrBUF_MOTION_BITS), dvrFRAME_MOTION_BYTES);
      const std::uint8_t* payload = image.buffer(dvrBUF_COMPRESSED);
      frame.payload.assign(payload, payload + h.payloadSize);

      dvrFrameRecord record;
      record.header = h;
      record.seconds = frame.seconds;
      record.milliseconds = frame.milliseconds;
      record.device = frame.device;
      record.input = frame.input;
      // A payload outside 1..dvrFRAME_MAX_PAYLOAD ends the call before the store sees it.
      if (h.payloadSize < 1 || h.payloadSize > dvrFRAME_MAX_PAYLOAD) return false;
      // Each frame is written right after it is enqueued, so the store's queue holds one frame at
      // a time.
      if (!store_->enqueueFrame(frame.payload.data(), record) || !store_->writeNext()) return false;
      // What the record says: the store sets the extension flag and length.
      frame.header.flags |= dvrFRAME_FLAG_EXTENSION;
      frame.header.extensionLength = 32;
      frames_.push_back(std::move(frame));
    }
  }
  return true;
}

// Writes frames whose payloads the test supplies, without encoding; keyFrame and
// presentationOffsetUs are passed through as given.
bool dvrTestRecording::store(const dvrTestCamera& camera, const std::vector<StoredFrame>& frames) {
  if (!startStore()) return false;
  for (const StoredFrame& f : frames) {
    dvrTestFrame frame;
    frame.device = camera.device;
    frame.input = camera.input;
    // A frame time of 1500 ms splits into 1 second and 500 milliseconds.
    frame.seconds = static_cast<std::int32_t>(f.timeMs / 1000);
    frame.milliseconds = static_cast<std::uint16_t>(f.timeMs % 1000);
    dvrFrameHeader& h = frame.header;
    h.payloadSize = static_cast<std::uint32_t>(f.payload.size());
    h.width = camera.width;
    h.height = camera.height;
    h.flags = f.keyFrame ? dvrFRAME_FLAG_KEY : 0;
    h.setFourcc(camera.codec);
    frame.payload = f.payload;
    dvrFrameRecord record;
    record.header = h;
    record.seconds = frame.seconds;
    record.milliseconds = frame.milliseconds;
    record.device = frame.device;
    record.input = frame.input;
    record.presentationOffsetUs = f.presentationOffsetUs;
    if (h.payloadSize < 1 || h.payloadSize > dvrFRAME_MAX_PAYLOAD) return false;
    if (!store_->enqueueFrame(frame.payload.data(), record) || !store_->writeNext()) return false;
    // The kept copy gets the same extension flag and length as in record.
    frame.header.flags |= dvrFRAME_FLAG_EXTENSION;
    frame.header.extensionLength = 32;
    frames_.push_back(std::move(frame));
  }
  return true;
}

std::vector<dvrTestFrame> dvrTestRecording::framesOf(std::int32_t device, std::int32_t input) const {
  std::vector<dvrTestFrame> out;
  for (const dvrTestFrame& f : frames_)
    if (f.device == device && f.input == input) out.push_back(f);
  // The stable sort keeps frames with equal times in the order they were recorded.
  std::stable_sort(out.begin(), out.end(), [](const dvrTestFrame& a, const dvrTestFrame& b) {
    return std::tie(a.seconds, a.milliseconds) < std::tie(b.seconds, b.milliseconds);
  });
  return out;
}

std::vector<dvrFrameEntry> dvrTestRecording::entries() const { return queryEntries(""); }

std::vector<dvrFrameEntry> dvrTestRecording::entries(std::int32_t device, std::int32_t input) const {
  // Builds the filter from the two integers; queryEntries adds the ordering.
  return queryEntries(" WHERE from_device = " + std::to_string(device) + " AND from_input = " + std::to_string(input));
}
