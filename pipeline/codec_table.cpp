/*
 * Keeps a constant built-in array of codec rows and a deque of rows added at run time, guarded by
 * one mutex. Every lookup goes through find, which scans the built-in rows first and then the
 * added ones, so on a duplicate key the earliest row wins. Rows are only ever appended.
 */
#include "pipeline/codec_table.h"

#include <deque>
#include <mutex>

#include "core/language.h"

namespace {

using namespace dvrContainer;

// The camera offers the rows with a label, in this order.
constexpr dvrCodecRow kBuiltIn[] = {
    {"MPG4", "MPG4", 0, dvrTrNoop("MPEG-4"), dvrCodecFamily::ffmpeg, "mpeg4", false, mp4 | matroska},
    {"MJPG", "MJPG", 1, dvrTrNoop("MJPEG"), dvrCodecFamily::ffmpeg, "mjpeg", true, matroska | avi},
    {"THEO", "THEO", 5, dvrTrNoop("Theora (experimental)"), dvrCodecFamily::theora, "theora", false, ogg | matroska},
    {"MPG1", "MPG1", 2, "", dvrCodecFamily::ffmpeg, "mpeg1video", false, mp4 | matroska},
    {"MPG2", "MPG2", 3, "", dvrCodecFamily::ffmpeg, "mpeg2video", false, mp4 | matroska},
    // Received from cameras as they came, never made here: decoded only.
    {"H264", "H264", dvrCodecRow::kNoSetting, "", dvrCodecFamily::ffmpeg, "h264", false, mp4 | matroska, true},
    {"HEVC", "HEVC", dvrCodecRow::kNoSetting, "", dvrCodecFamily::ffmpeg, "hevc", false, mp4 | matroska, true},
    // Motion JPEG made for the name "H263": its frames are named "NULL".
    {"NULL", "H263", dvrCodecRow::kNoSetting, "", dvrCodecFamily::ffmpeg, "mjpeg", true, matroska | avi},
};

std::mutex g_addedLock;
std::deque<dvrCodecRow>& added() {
  // A function-local static, so the deque is built on first use; appending to a deque keeps
  // earlier elements in place, so pointers already returned by find stay valid.
  static std::deque<dvrCodecRow> rows;
  return rows;
}

template <class Match>
const dvrCodecRow* find(Match match) {
  // The built-in rows are constant, so they are scanned without taking the lock.
  for (const dvrCodecRow& row : kBuiltIn)
    if (match(row)) return &row;
  std::lock_guard<std::mutex> lock(g_addedLock);
  for (const dvrCodecRow& row : added())
    if (match(row)) return &row;
  return nullptr;
}

}  // namespace

std::vector<dvrCodecRow> dvrCodecRows() {
  std::vector<dvrCodecRow> rows(std::begin(kBuiltIn), std::end(kBuiltIn));
  std::lock_guard<std::mutex> lock(g_addedLock);
  rows.insert(rows.end(), added().begin(), added().end());
  return rows;
}

const dvrCodecRow* dvrCodecByFourcc(std::string_view fourcc) {
  return find([&](const dvrCodecRow& r) { return r.fourcc == fourcc; });
}

const dvrCodecRow* dvrCodecByMakeName(std::string_view name) {
  // For "H263" this gives the row whose frames carry "NULL".
  return find([&](const dvrCodecRow& r) { return r.makeName == name; });
}

const dvrCodecRow* dvrCodecBySetting(int setting) {
  // Without this check, kNoSetting would match the H264 row, the first row with no setting.
  if (setting == dvrCodecRow::kNoSetting) return nullptr;
  return find([&](const dvrCodecRow& r) { return r.setting == setting; });
}

void dvrAddCodecRow(const dvrCodecRow& row) {
  std::lock_guard<std::mutex> lock(g_addedLock);
  added().push_back(row);
}
