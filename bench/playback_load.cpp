// Playback load beside a recording recorder, for bench/recording.py
// --playback: local views over the recordings of a base directory that a
// recorder is filling, each playing one camera at a given speed, as the
// record viewer's views do (their playback threads update the caches and
// decode into replay cameras; this program advances them every 50 ms as the
// viewer's refresh does). A view that reaches the present (or, backwards,
// the first recording) starts over at the other end.
//
//   playback-load --base DIR --views K --speed S --seconds T
//
// Prints one line: "views K speed S seconds T decoded N seeks M".
// The views run in this process, not in the recorder's: the index is read
// through its own connections (the index is in WAL mode, so readers hold up
// no insert), and the CPU, memory and disk the views use are those of the
// viewer.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "playback/camera_viewer.h"
#include "playback/view.h"
#include "storage/index_db.h"
#include "storage/index_queries.h"

namespace {

struct Options {
  std::string base = ".";
  int views = 16;
  int speed = 8;
  double seconds = 30;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--base") o.base = value;
    else if (key == "--views") o.views = std::atoi(value);
    else if (key == "--speed") o.speed = std::atoi(value);
    else if (key == "--seconds") o.seconds = std::atof(value);
    else return false;
  }
  return o.views > 0 && o.speed != 0 && o.seconds > 0;
}

// The recorded cameras and the first recorded second, from the index.
bool recorded(std::vector<dvrCameraId>& cameras, std::int32_t& first) {
  dvrDB_sqlite db;
  if (!db.isOpen()) return false;
  dvrColumnTable table;
  if (!db.queryColumns(dvrDBQuery_sql("SELECT DISTINCT from_device, from_input FROM Datum ORDER BY 1, 2"), table))
    return false;
  const auto& devices = table["from_device"];
  const auto& inputs = table["from_input"];
  for (std::size_t i = 0; i < devices.size() && i < inputs.size(); ++i)
    cameras.emplace_back(std::atoi(devices[i].c_str()), std::atoi(inputs[i].c_str()));
  dvrColumnTable low;
  if (!db.queryColumns(dvrDBQuery_sql("SELECT min(time) AS first FROM Datum"), low) || low["first"].empty())
    return false;
  first = std::atoi(low["first"][0].c_str());
  return !cameras.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: playback-load --base DIR --views K --speed S --seconds T\n");
    return 2;
  }
  dvrSetBaseDirectory(o.base);
  std::vector<dvrCameraId> cameras;
  std::int32_t first = 0;
  if (!recorded(cameras, first)) {
    std::fprintf(stderr, "playback-load: no recordings in %s\n", o.base.c_str());
    return 1;
  }

  std::vector<std::unique_ptr<dvrView_local>> views;
  for (int i = 0; i < o.views; ++i) {
    auto view = std::make_unique<dvrView_local>();
    const dvrCameraId camera = cameras[static_cast<std::size_t>(i) % cameras.size()];
    view->selectCamera(camera.first, camera.second);
    view->setSpeed(o.speed);
    views.push_back(std::move(view));
  }

  long seeks = 0;
  auto now = [] { return static_cast<std::int32_t>(std::time(nullptr)); };
  // Where a view starts over: forwards from the first recording, backwards
  // from the latest second a seek may reach.
  auto restart = [&](dvrView_local& view) {
    const std::int32_t at = o.speed > 0 ? first : now() - dvrView::kSeekMargin;
    if (view.seek(at, 0)) ++seeks;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds);
  std::vector<bool> placed(views.size(), false);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (std::size_t i = 0; i < views.size(); ++i) {
      dvrView_local& view = *views[i];
      if (!placed[i]) {
        // The first seek waits for the view's first update (its minute list).
        restart(view);
        placed[i] = !view.minuteListEmpty() && !view.seekPending();
        continue;
      }
      view.advance();
      const std::int32_t at = view.position().seconds;
      if ((o.speed > 0 && at >= now() - dvrView::kSeekMargin - 1) || (o.speed < 0 && at <= first)) restart(view);
    }
  }
  long long decoded = 0;
  for (const auto& view : views)
    for (const auto& [id, camera] : view->replayCameras())
      if (auto* replay = dynamic_cast<dvrCamera_viewer*>(camera)) decoded += replay->decodedFrames();
  views.clear();
  std::printf("views %d speed %d seconds %g decoded %lld seeks %ld\n", o.views, o.speed, o.seconds, decoded, seeks);
  return 0;
}
