// The remote view: plays another recorder's recordings in the record viewer
// as the local view plays this recorder's. It holds no frames: seeking,
// speed and the camera selection go to the served view on the other
// recorder as command lines; that recorder's position ("gettime", every
// 50 ms) and the recorded seconds of its minute list ("minutelist", every
// second) come back and are kept here; the client cameras of the client
// board are its replay cameras, switched to recordings while the view uses
// them and back to live pictures when it goes.
//
// A lost connection leaves the position and minute list as they were; the
// board's reconnection does not bring the periodic requests back (the
// record viewer closes on a lost connection).
//
// Threads: the owner's thread (the user interface's) creates and destroys
// the view, seeks, sets the speed and the selection, advances and asks for
// day lists; the client board's control thread runs the response handlers;
// the playback thread runs the base update (trims only). The day answer has
// its own lock, taken alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "playback/view.h"

class dvrBoard_client;
class dvrCamera;
class dvrResponseHandler;

class dvrView_remote : public dvrView {
 public:
  static constexpr std::int32_t kTimeInterval = 50;          // ms between position answers
  static constexpr std::int32_t kMinuteInterval = 1000;      // ms between minute list answers
  static constexpr int kDayListWaitMilliseconds = 5000;      // a day list not answered by then is empty

  // Sends "clearbuffer x" and the two periodic requests; the board must
  // outlive the view.
  explicit dvrView_remote(dvrBoard_client& board);
  dvrView_remote(dvrBoard_client& board, Environment env);
  ~dvrView_remote() override;

  dvrBoard_client& board() const { return board_; }

  void update(dvrNotifier* notifier, std::uint32_t codes) override;
  using dvrView::update;
  // The client board's cameras, each as (board ID, remote index).
  void collectCameras() override;
  bool extendStart(std::int32_t, dvrDB_sql*, dvrViewCache) override { return true; }
  bool extendEnd(std::int32_t, dvrDB_sql*, dvrViewCache) override { return true; }
  // The client camera of (board ID, remote index), switched to recordings.
  dvrCamera* replayCamera(std::int32_t device, std::int32_t input) override;
  bool minutesInRange(std::int32_t from, std::int32_t to, std::vector<std::int32_t>* minutes,
                      std::vector<std::int32_t>* frameTimes) override;
  // Asks the server and waits for its answer, at most kDayListWaitMilliseconds
  // (then false, with no days).
  bool dayList(int month, int year, std::vector<std::tm>& days) override;
  bool seek(std::int32_t seconds, std::uint16_t milliseconds) override;
  // The position is the server's: advance only keeps the activity marks and
  // the masked-search result of the replay cameras.
  void advance() override;
  void setSpeed(std::int32_t speed) override;
  void setDragging(bool on) override;
  bool minuteListEmpty() override { return false; }
  void selectCamera(std::int32_t device, std::int32_t input) override;
  void selectAllExcept(std::int32_t device, std::int32_t input) override;
  void clearSelection() override;
  void deselectCamera(std::int32_t device, std::int32_t input) override;
  void deliverFrames() override {}

  // ---- the response handlers' operations (control thread) ----
  void onTime(std::string_view payload);
  void onMinuteList(std::string_view payload);
  void onDayList(std::string_view payload);

 private:
  void init();
  void sendSelection(std::int32_t device);

  dvrBoard_client& board_;
  std::int32_t timeRequest_ = 0;
  std::int32_t minuteRequest_ = 0;
  std::shared_ptr<dvrResponseHandler> timeHandler_, minuteHandler_, dayHandler_;

  std::mutex dayLock_;
  std::condition_variable dayAnswered_;
  int dayCount_ = -1;  // guarded by dayLock_; -1 while awaited
  std::vector<int> days_;  // guarded by dayLock_

  // The owner's thread: per replay camera, when it was last seen active (ms since 1970; 0 none).
  struct Activity {
    dvrCamera* camera = nullptr;
    std::int64_t since = 0;
  };
  std::mutex activityLock_;  // the owner's thread and the deletion notice
  std::vector<Activity> activity_;
};
