/*
 * Drives one Brisa capture board through the cat3di library. The constructor declares the
 * settings, and open reads the board's input count and group layout before opening it. Frame-rate
 * and resolution requests are trimmed to each group's slots and to the board's weighted capacity;
 * rebuildSchedule then turns them into slot tables and hands them to the library. Capture threads
 * wait for pictures with awaitFrame and copy them with grabFrame, while tick on the command thread
 * refreshes the DI/O lines, rewrites the monitor's display text and cycles the monitor output.
 * Input i belongs to group i % groups_, and the scheduling, budget and frames-left code all count
 * members that way.
 */
#include "devices/board_brisa.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/command.h"
#include "core/language.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/image.h"
#include "platform/cat3di/cat3di.h"
#include "platform/cat3di/charset.h"

namespace {
using enum dvrType;
}  // namespace
using namespace dvrFlag;

namespace {

// One mutex shared by every board object of the process, made on first use. Schedule installation,
// capture stop, the destructor's text clearing and, with multicard, picture copies all take it.
std::mutex& brisaLock() {
  static std::mutex lock;
  return lock;
}
std::mutex& numberLock() {
  static std::mutex lock;
  return lock;
}
// Counts live boards: each constructor takes the current value as its board number and each
// destructor gives one back.
int boardsMade = 0;  // under numberLock

// Bit rates of the "rs_speed" codes 0 to 5; the code itself, not the rate, is what goes to the
// library.
constexpr int kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400};

// The next code point of UTF-8 text (a stray byte counts as itself).
int nextCodePoint(std::string_view text, std::size_t& at) {
  // The lead byte decides how many continuation bytes follow (3, 2, 1 or none) and which of its
  // low bits count. A continuation byte met as a lead has no extras and is returned as its own
  // value.
  const auto b = static_cast<unsigned char>(text[at++]);
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  int cp = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : extra == 1 ? b & 0x1F : b;
  for (; extra > 0 && at < text.size(); --extra) {
    const auto c = static_cast<unsigned char>(text[at]);
    // A byte that is not 10xxxxxx ends the sequence without being consumed, so a cut-short
    // sequence yields the bits gathered so far. Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29
    // = 0xE9.
    if ((c & 0xC0) != 0x80) break;
    cp = (cp << 6) | (c & 0x3F);
    ++at;
  }
  return cp;
}

}  // namespace

// Example with 25 slots and rates {10, 5, 0}: member 0 sees 25 empty slots with step 2.5, and
// positions floor(2.5i + 0.5) = 3, 5, 8, 10 ... 25 are slots 2, 4, 7, 9 ... 24. Member 1 then
// takes every third of the 15 left, and member 2 ends the loop.
std::vector<int> dvrBrisaSchedule(int slots, const std::vector<int>& rates) {
  // A negative slot count gives an empty schedule; every entry starts as kEmptySlot.
  std::vector<int> schedule(static_cast<std::size_t>(std::max(slots, 0)), dvrBoard_brisa::kEmptySlot);
  std::vector<int> order(rates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // Stable, so members with equal rates are placed in member-number order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rates[a] > rates[b]; });
  for (int member : order) {
    int rate = rates[static_cast<std::size_t>(member)];
    // Rates are sorted descending, so the first rate of 0 or less means no later member wants
    // frames either.
    if (rate <= 0) break;
    std::vector<int> empty;
    for (int s = 0; s < slots; ++s)
      if (schedule[static_cast<std::size_t>(s)] == dvrBoard_brisa::kEmptySlot) empty.push_back(s);
    const int free = static_cast<int>(empty.size());
    if (free == 0) break;
    // A member asking for more than the empty slots gets all of them.
    rate = std::min(rate, free);
    // step is at least 1 because rate is at most free, so the rounded positions are distinct and
    // each lands on a still-empty slot. position is 1-based into empty, and clamp keeps it within
    // 1..free.
    const double step = static_cast<double>(free) / rate;
    for (int i = 1; i <= rate; ++i) {
      const int position = std::clamp(static_cast<int>(std::floor(i * step + 0.5)), 1, free);
      schedule[static_cast<std::size_t>(empty[static_cast<std::size_t>(position - 1)])] = member;
    }
  }
  return schedule;
}

// Each code point's index in the board's character set becomes its code, so the set's order
// defines the codes; empty text gives no codes.
std::vector<unsigned char> dvrBrisaEncodeText(std::string_view text) {
  const auto& set = cat3diCharacterSet();
  std::vector<unsigned char> codes;
  for (std::size_t at = 0; at < text.size();) {
    int cp = nextCodePoint(text, at);
    // Ä, Å, ä, å, Ö and ö (by code point) are folded to plain A, a, O and o before the lookup.
    if (cp == 0xC4 || cp == 0xC5) cp = 'A';
    else if (cp == 0xE4 || cp == 0xE5) cp = 'a';
    else if (cp == 0xD6) cp = 'O';
    else if (cp == 0xF6) cp = 'o';
    const auto found = std::find(set.begin(), set.end(), cp);
    // The first match wins; a character not in the set becomes 127.
    codes.push_back(found == set.end() ? 127 : static_cast<unsigned char>(found - set.begin()));
  }
  return codes;
}

// Index 1–3 gives full height, 4–9 half and 10–12 quarter; for example index 5 with PAL is 704 x
// 288, and index 11 with NTSC is 176 x 120.
dvrBrisaPictureSize dvrBrisaResolution(int index, bool pal) {
  static constexpr int kWidths[] = {0, 720, 704, 640, 720, 704, 640, 360, 352, 320, 180, 176, 160};
  // Index 0, negatives and anything above 12 give 0 x 0.
  if (index <= 0 || index > 12) return {};
  const int full = pal ? 576 : 480;
  return {kWidths[index], index <= 3 ? full : index <= 9 ? full / 2 : full / 4};
}

// By index range, 1–3 weigh 4, 4–6 weigh 2, and 7 and above (indexes beyond 12 too) weigh 1. The
// budgets add up rate times this weight.
int dvrBrisaResolutionWeight(int index) {
  if (index <= 0) return 0;
  if (index <= 3) return 4;
  if (index <= 6) return 2;
  return 1;
}

dvrBoard_brisa::dvrBoard_brisa() {
  {
    std::lock_guard<std::mutex> lock(numberLock());
    // Boards are numbered 0, 1, 2 ... in construction order, and every library call uses this
    // number as the board index.
    number_ = boardsMade++;
  }
  declareWatchdogSettings();
  dvrSettingSet& s = settings();
  s.declare("switch", dvrTr("Enable switching"),
            dvrTr("Keep switching between the camera images that are shown through the analog output."), CHECK, INT);
  s.declare("switchtime", dvrTr("Switch time"), dvrTr("Switch to next camera image after this many seconds."),
            SLIDER, INT, 1, 30);
  s.setInt("switchtime", 5);
  s.declare("multicard", dvrTr("Multiple card system"),
            dvrTr("This must be enabled if multiple brisa boards are to be used in the system."), CHECK,
            ADVANCED | INT);
  s.declare("", dvrTr("Brisa settings"), GROUP, RUNTIME | NOSAVE);
  s.declare("rt_tvout1", dvrTr("Monitor 1"), BUTTONS, RUNTIME | INT, 1, 32);
  s.declare("rt_tvOSD", dvrTr("OSD type"), CHOICE, RUNTIME | INT);
  s.addChoice(dvrTr("Empty"), 0);
  s.addChoice(dvrTr("Camera number"), 1);
  s.addChoice(dvrTr("Camera name"), 2);
  s.declare("rt_tvOSDrec", dvrTr("OSD: Show REC"), CHECK, RUNTIME | INT);
  s.declare("rt_tvOSDclock", dvrTr("OSD: Show clock"), CHECK, RUNTIME | INT);
  s.declare("dio_enable", dvrTr("Enable DI/O extension"),
            dvrTr("If this is not selected, the digital input/output expansion boards will not work."), CHECK, INT);
  s.declare("rs_speed", dvrTr("RS-485 port speed"),
            dvrTr("Speed of the RS-485 controller on the USB-DIO device, normally 9600bps."), CHOICE,
            INT | SHOWTEXT);
  // -1 is the disabled default; codes 0 to 5 index kSpeeds and are handed to the library
  // unchanged.
  s.addChoice(dvrTr("Disabled"), -1);
  for (int code = 0; code < 6; ++code) s.addChoice(dvrFormat(dvrTr("%d bps").c_str(), kSpeeds[code]), code);
  s.setInt("rs_speed", -1);
  // Eight group schedules, the most groups open can choose; they stay empty until open fills them.
  schedules_.assign(8, {});
}

// The display text is cleared under the shared lock only while capture runs, and the watchdog is
// disabled before the board is closed.
dvrBoard_brisa::~dvrBoard_brisa() {
  if (open_) {
    std::unique_lock<std::mutex> lock(brisaLock(), std::defer_lock);
    if (capturing_) lock.lock();
    clearText();
    if (lock.owns_lock()) lock.unlock();
    CAT3DI_WDOGDisable(number_);
  }
  close();
  std::lock_guard<std::mutex> lock(numberLock());
  --boardsMade;
}

std::int64_t dvrBoard_brisa::milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// True when the library reports more boards than this board's number, so a board with that index
// exists.
bool dvrBoard_brisa::probe() {
  int count = 0;
  return CAT3DI_BDSearch(&count) == CAT3DI_SUCCESS && count > number_;
}

bool dvrBoard_brisa::open() {
  // An open board is closed and opened again, which rereads settings such as videostd and
  // dio_enable.
  if (open_) return reopen();
  int count = 0;
  if (CAT3DI_BDSearch(&count) != CAT3DI_SUCCESS || count < 1) return false;
  int info[32] = {};
  CAT3DI_BDDetailInfo(number_, info);
  // info[5] is taken as the input count, kept within 0..kMaxInputs so input loops and per-input
  // arrays stay in range.
  inputs_ = std::clamp(info[5], 0, kMaxInputs);
  // The model entry at info[11 + number_] is read only while that index is inside the 32-entry
  // array. It selects 2 groups for model 3, 8 for model 5 and 4 otherwise.
  const int model = 11 + number_ < 32 ? info[11 + number_] : 0;
  groups_ = model == 3 ? 2 : model == 5 ? 8 : 4;
  dvrSettingSet& s = settings();
  // A nonzero videostd means PAL: it picks the library's video mode argument and, below, 25 slots
  // a second instead of 30.
  const bool pal = s.getInt("videostd") != 0;
  if (CAT3DI_BDOpen(number_, s.getInt("dio_enable") ? 19 : 3, pal ? 0 : 1) != CAT3DI_SUCCESS) {
    dvrLogMessage("%s", dvrTr("Brisa board not found.").c_str());
    return false;
  }
  dvrLogMessage(dvrTr("Brisa board (%d) added.").c_str(), number_);
  // Cleared so that openRS485 configures the port again for this open instead of returning early.
  rsOpen_ = false;
  if (s.getInt("dio_enable")) openRS485();
  // With 16 inputs and 4 groups each group has 4 members; inputs that do not fill a whole round of
  // groups are left out of the schedules.
  perGroup_ = inputs_ / groups_;
  slots_ = pal ? 25 : 30;
  // Every group starts with an all-empty schedule because all rates are 0, and this covers all
  // eight stored schedules.
  for (auto& schedule : schedules_) schedule = dvrBrisaSchedule(slots_, std::vector<int>(perGroup_, 0));
  open_ = true;
  return true;
}

bool dvrBoard_brisa::reopen() {
  close();
  return open();
}

// Closing a board that is not open succeeds without calling the library.
bool dvrBoard_brisa::close() {
  if (!open_) return true;
  CAT3DI_BDClose(number_);
  dvrLogMessage("%s", dvrTr("Brisa board closed.").c_str());
  open_ = false;
  return true;
}

// Member k of a group is input group + k * groups_. Only inputs in use contribute their requested
// rate; the others stay at 0 and get no slot.
void dvrBoard_brisa::rebuildSchedule(int group) {
  if (group < 0 || group >= groups_ || group >= static_cast<int>(schedules_.size())) return;
  std::lock_guard<std::mutex> lock(brisaLock());
  std::vector<int> rates(static_cast<std::size_t>(perGroup_), 0);
  for (int k = 0; k < perGroup_; ++k) {
    const int input = group + k * groups_;
    if (validInput(input) && inputInUse(input)) rates[static_cast<std::size_t>(k)] = requestedFrameRate(input);
  }
  std::vector<int> schedule = dvrBrisaSchedule(slots_, rates);
  // Member numbers become input numbers: with 4 groups, member 2 of group 1 is input 9, and empty
  // slots stay 99.
  for (int& entry : schedule)
    if (entry != kEmptySlot) entry = group + entry * groups_;
  schedules_[static_cast<std::size_t>(group)] = schedule;
  // The kept copy and the library's table are both updated under the shared lock, so schedule()
  // matches what was installed last.
  CAT3DI_VideoSliceCtrl(number_, group, schedule.data(), slots_, 0);
}

// Groups outside the eight stored schedules get a shared empty vector.
const std::vector<int>& dvrBoard_brisa::schedule(int group) const {
  static const std::vector<int> none;
  return group >= 0 && group < static_cast<int>(schedules_.size()) ? schedules_[static_cast<std::size_t>(group)]
                                                                     : none;
}

// Trims a requested rate to what its group and the board allow and returns the rate actually set.
// Example with 25 slots: other group inputs using 20 and fps 10 give a request of 5.
int dvrBoard_brisa::setInputFrameRate(int input, int fps) {
  if (!validInput(input) || groups_ <= 0) return dvrBoard::setInputFrameRate(input, fps);
  const int group = input % groups_;
  const int previous = requestedFrameRate(input);
  dvrBoard::setInputFrameRate(input, 0);
  int sum = 0;
  // Sums the other in-use inputs of the same group, walking all 32 input numbers in steps of
  // groups_.
  for (int i = group; i < kMaxInputs; i += groups_)
    if (i != input && inputInUse(i)) sum += requestedFrameRate(i);
  int request = std::min(fps, slots_ - sum);
  // Only an increase over the previous rate is checked against the board capacity of 50 weighted
  // frames per group; a lower or equal rate passes.
  if (request > previous) {
    // With 4 groups the capacity is 200. Others weighing 180 plus 6 frames at weight 4 make 204,
    // so the input falls back to its previous rate, or to 1 if it had none.
    const int capacity = 50 * groups_;
    int total = 0;
    for (int i = 0; i < kMaxInputs; ++i)
      if (i != input && inputInUse(i)) total += dvrBrisaResolutionWeight(requestedResolution(i)) * requestedFrameRate(i);
    if (total + request * dvrBrisaResolutionWeight(requestedResolution(input)) > capacity)
      request = std::max(previous, 1);
  }
  // Also taken when fps is 0 or less. Example: 25 slots held by others at 10, 10 and 5; each gives
  // one, leaving 9, 9 and 4, and this input gets 3. Inputs at rate 1 keep theirs.
  if (request <= 0) {
    // Nothing left in the group: every other camera of it gives up one frame.
    for (int i = group; i < kMaxInputs; i += groups_) {
      if (i == input || !inputInUse(i) || requestedFrameRate(i) <= 1) continue;
      dvrBoard::setInputFrameRate(i, requestedFrameRate(i) - 1);
      ++request;
    }
  }
  dvrBoard::setInputFrameRate(input, request);
  // The installed schedule follows only while capturing; startCapture rebuilds every group from
  // the stored rates.
  if (capturing_) rebuildSchedule(group);
  // The cameras' "framesleft" texts are updated after every change, whether or not capture runs.
  refreshFramesLeft();
  return request;
}

// Capacity is 50 per group but at most 200: 100 with 2 groups, 200 with 4 or 8. Other inputs count
// when their resolution index is nonzero, in use or not.
int dvrBoard_brisa::setInputResolution(int input, int index) {
  if (!validInput(input)) return dvrBoard::setInputResolution(input, index);
  const int capacity = std::min(50 * groups_, 200);
  int total = 0;
  for (int i = 0; i < kMaxInputs; ++i)
    if (i != input && requestedResolution(i) != 0)
      total += dvrBrisaResolutionWeight(requestedResolution(i)) * requestedFrameRate(i);
  // Over capacity the request is replaced by index 8 (352 wide, half height, weight 1). Example: 2
  // groups, others weighing 80, and 6 frames at index 1 (weight 4) make 104 > 100, so index 8 is
  // set.
  const int granted = total + requestedFrameRate(input) * dvrBrisaResolutionWeight(index) > capacity ? 8 : index;
  return dvrBoard::setInputResolution(input, granted);
}

// Includes the input's own rate, so this is what is free in the whole group; 0 for an invalid
// input or with no groups.
int dvrBoard_brisa::framesLeft(int input) {
  if (!validInput(input) || groups_ <= 0) return 0;
  int sum = 0;
  for (int i = input % groups_; i < kMaxInputs; i += groups_)
    if (inputInUse(i)) sum += requestedFrameRate(i);
  return slots_ - sum;
}

void dvrBoard_brisa::refreshFramesLeft() {
  dvrCaptureEngine* capture = dvrCapture();
  if (!capture) return;
  for (dvrCamera* camera : capture->cameras().camerasOfBoard(this))
    camera->settings().setText("framesleft", dvrFormat(dvrTr("%d frames").c_str(), framesLeft(camera->input())));
}

// Schedules are installed and inputs started before the flags are set, so awaitFrame and grabFrame
// refuse until both steps are done.
bool dvrBoard_brisa::startCapture() {
  for (int g = 0; g < groups_; ++g) rebuildSchedule(g);
  for (int i = 0; i < kMaxInputs; ++i)
    if (inputInUse(i)) startInput(i);
  capturing_ = true;
  grabEnabled_ = true;
  setCapturing(true);
  return true;
}

// Only the flags and the display text change here; each input's transfer is turned off by
// stopInput.
bool dvrBoard_brisa::stopCapture() {
  std::lock_guard<std::mutex> lock(brisaLock());
  clearText();
  capturing_ = false;
  grabEnabled_ = false;
  setCapturing(false);
  return true;
}

bool dvrBoard_brisa::startInput(int input) {
  if (!validInput(input)) return false;
  // The transfer runs at the input's requested resolution index, and grabFrame sizes its copy from
  // the same index.
  CAT3DI_CaptureVideoTransferON(number_, input, requestedResolution(input), 0);
  running_[input] = true;
  return true;
}

bool dvrBoard_brisa::stopInput(int input) {
  if (!validInput(input)) return false;
  if (running_[input]) {
    // A pending wait is released before the transfer stops, so a capture thread blocked in
    // awaitFrame or grabFrame returns.
    CAT3DI_CancelLockWait4GetImageAddress(number_, input);
    CAT3DI_CaptureVideoTransferOFF(number_, input);
    running_[input] = false;
  }
  // Dropped even for an input that was not running, so a picture from before the stop is not
  // copied after a restart.
  ready_[input] = nullptr;
  return true;
}

bool dvrBoard_brisa::awaitFrame(int input) {
  // The watchdog is ticked only while grabbing is enabled.
  if (!grabEnabled_) return false;
  watchdogTick();
  if (!capturing_ || !validInput(input) || !running_[input]) return false;
  // No lock of ours is held here, not even with "multicard": the wait lasts
  // as long as the input gives no picture, and the cancel must reach it.
  unsigned char* address = nullptr;
  if (CAT3DI_LockWait4GetImageAddress(number_, input, &address, 0) != CAT3DI_SUCCESS || !address) return false;
  ready_[input] = address;
  return true;
}

void dvrBoard_brisa::cancelFrameWait(int input) {
  // The library keeps a cancel that finds no wait for the input's next one
  // (until the input's capture is started again).
  if (validInput(input)) CAT3DI_CancelLockWait4GetImageAddress(number_, input);
}

bool dvrBoard_brisa::grabFrame(int input, dvrImage& image) {
  if (!grabEnabled_) return false;
  watchdogTick();
  if (!capturing_ || !validInput(input) || !running_[input]) return false;
  // The picture awaitFrame waited for; a caller that did not wait first
  // waits here, also without a lock.
  unsigned char* address = ready_[input].exchange(nullptr);
  if (!address && CAT3DI_LockWait4GetImageAddress(number_, input, &address, 0) != CAT3DI_SUCCESS) return false;
  if (!address) return false;
  std::uint8_t* frame = image.buffer(dvrBUF_CURRENT);
  if (!frame) return false;
  // The library's picture has the size of the input's resolution; never copy more.
  const dvrBrisaPictureSize picture = dvrBrisaResolution(requestedResolution(input), settings().getInt("videostd") != 0);
  // Two bytes a pixel: index 1 with PAL is 720 x 576 x 2 = 829440 bytes, and the copy is the
  // smaller of that and the image's frame size. An unknown index copies 0 bytes.
  const std::size_t available = static_cast<std::size_t>(picture.width) * picture.height * 2;
  // With "multicard" the copies out of the boards' picture memory take turns
  // across every board of the process.
  std::unique_lock<std::mutex> lock(brisaLock(), std::defer_lock);
  if (multicard_) lock.lock();
  std::memcpy(frame, address, std::min(available, image.frameBytes()));
  return true;
}

bool dvrBoard_brisa::hasSignal(int input) {
  int flags[kMaxInputs] = {};
  // One flag per input from the library; a failing call counts as no signal.
  if (CAT3DI_CAMERA_SIGNAL(number_, flags) != CAT3DI_SUCCESS) return false;
  // Input -1 asks about all in-use inputs: true only when each has signal, and true when none is
  // in use.
  if (input == -1) {
    for (int i = 0; i < kMaxInputs; ++i)
      if (inputInUse(i) && !flags[i]) return false;
    return true;
  }
  return validInput(input) && flags[input] != 0;
}

int dvrBoard_brisa::setDigitalOutput(int output, int value) {
  // The value is only stored; it reaches the board at the next refreshDigitalIO.
  if (!validInput(output)) return 0;
  digitalOut_[output] = value;
  return 1;
}

int dvrBoard_brisa::getDigitalInput(int input) {
  // The stored level is inverted: a raw 0 reads as 1 and a raw 1 as 0.
  return validInput(input) ? 1 - digitalIn_[input].load(std::memory_order_relaxed) : 0;
}

int dvrBoard_brisa::refreshDigitalIO() {
  // Outputs are written before inputs are read; the library's results are not checked and the
  // answer is 1.
  CAT3DI_DIGITALOUT_SIGNAL(number_, digitalOut_);
  int in[kMaxInputs] = {};
  CAT3DI_DIGITALIN_SIGNAL(number_, in);
  for (int i = 0; i < kMaxInputs; ++i) digitalIn_[i].store(in[i], std::memory_order_relaxed);
  return 1;
}

bool dvrBoard_brisa::setBrightness(int input, int value) {
  return CAT3DI_BRIGHTNESSControl(number_, input, value) == CAT3DI_SUCCESS;
}
bool dvrBoard_brisa::setContrast(int input, int value) {
  return CAT3DI_CONTRASTControl(number_, input, value) == CAT3DI_SUCCESS;
}
bool dvrBoard_brisa::setSharpness(int input, int value) {
  return CAT3DI_SHARPNESSControl(number_, input, value) == CAT3DI_SUCCESS;
}
bool dvrBoard_brisa::setColor(int input, int value) {
  // Hue is reset to 127 each time and both saturation channels get the same value; only the V
  // channel's result is reported.
  CAT3DI_HUEControl(number_, input, 127);
  CAT3DI_SATURATIONUControl(number_, input, value);
  return CAT3DI_SATURATIONVControl(number_, input, value) == CAT3DI_SUCCESS;
}
bool dvrBoard_brisa::setHue(int input, int value) { return CAT3DI_HUEControl(number_, input, value) == CAT3DI_SUCCESS; }

bool dvrBoard_brisa::setAnalogOutput(int output, int input) {
  // Only output 0 acts; other outputs and invalid inputs change nothing, yet the answer is true.
  if (output == 0 && validInput(input)) {
    CAT3DI_TVOUT(number_, input);
    // shown_ is where tick's switching starts and which camera the display text shows.
    shown_ = input;
  }
  return true;
}

void dvrBoard_brisa::setNoSwitch(int input, bool on) {
  if (validInput(input)) noSwitch_[input] = on;
}

int dvrBoard_brisa::applySetting(const dvrCommand& command, int flag) {
  // The base class applies the setting first; the key is command parameter 3 and the value
  // parameter 5.
  const int result = dvrBoard::applySetting(command, flag);
  const std::string_view key = command.param(3);
  const int value = dvrParseInt(command.param(5));
  if (dvrEqualNoCase(key, "videostd") && open_) {
    // A videostd change on an open board runs the stop and start commands, as slots and picture
    // heights depend on it.
    settings().execute("stop");
    settings().execute("start");
  } else if (dvrEqualNoCase(key, "multicard")) {
    multicard_ = value != 0;
  } else if (dvrEqualNoCase(key, "rt_tvout1") || dvrEqualNoCase(key, "rt_tvout2")) {
    // Monitor inputs are numbered from 1; 0 or less selects nothing.
    if (value >= 1) setAnalogOutput(dvrEqualNoCase(key, "rt_tvout1") ? 0 : 1, value - 1);
    // Monitor inputs are 1-based; rt_tvout2 targets output 1, which setAnalogOutput passes over.
    // Either key makes the next tick rewrite the display text.
    textDirty_ = true;
  } else if (dvrEqualNoCase(key, "rt_tvOSD")) {
    textDirty_ = true;
  }
  return result;
}

void dvrBoard_brisa::writeText(int position, std::string_view text, bool secondPlane) {
  writeCodes(position, dvrBrisaEncodeText(text), secondPlane);
}

void dvrBoard_brisa::writeCodes(int position, std::vector<unsigned char> codes, bool secondPlane) {
  const int length = static_cast<int>(codes.size());
  // length counts only the codes; the 0 added after them sits in the buffer handed to the library.
  codes.push_back(0);
  if (secondPlane) CAT3DI_OSD2(number_, position, length, codes.data());
  else CAT3DI_OSD(number_, position, length, codes.data());
}

void dvrBoard_brisa::clearText() {
  // Ten lines of 24 blank cells, written at line * 24 on both planes.
  const std::string blank(kTextCells, ' ');
  for (int line = 0; line < 10; ++line) {
    writeText(line * kTextCells, blank, false);
    writeText(line * kTextCells, blank, true);
  }
}

// Runs on every refresh: it updates the DI/O lines when enabled, rewrites the display text when
// marked dirty, keeps the REC marker and the clock current, and steps the monitor every switchtime
// seconds.
void dvrBoard_brisa::tick() {
  dvrSettingSet& s = settings();
  if (s.getInt("dio_enable")) refreshDigitalIO();
  dvrCaptureEngine* capture = dvrCapture();
  // The camera on the monitor, found by this board's id and shown_; null without a capture engine
  // or a matching camera.
  dvrCamera* shownCamera = capture ? capture->cameras().findCameraByDeviceInput(boardId(), shown_) : nullptr;
  if (textDirty_) {
    textDirty_ = false;
    const int osd = s.getInt("rt_tvOSD");
    if (osd == 0) {
      clearText();
    } else if (osd == 1) {
      // OSD type 1 shows the number in rt_tvout1, padded and cut to 24 cells; 3 becomes "3"
      // followed by 23 blanks.
      writeText(0, (std::to_string(s.getInt("rt_tvout1")) + std::string(kTextCells, ' ')).substr(0, kTextCells));
    } else if (osd == 2) {
      // Exactly 24 cells: a longer name is cut, a shorter one padded with blanks.
      std::vector<unsigned char> codes =
          dvrBrisaEncodeText(shownCamera ? shownCamera->settings().getText("name") : "");
      // Pads with the code the character set gives a blank.
      codes.resize(kTextCells, dvrBrisaEncodeText(" ").front());
      writeCodes(0, std::move(codes), false);
    }
  }
  if (s.getInt("rt_tvOSDrec"))
    writeText(22, shownCamera && shownCamera->frames().statistics().motionRecording == 1 ? "{}" : "  ");
  if (s.getInt("rt_tvOSDclock")) {
    char clock[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    writeText(40, clock);
  }
  if (s.getInt("switch")) {
    const std::int64_t now = milliseconds();
    // switchtime is in seconds and is compared against the millisecond clock.
    if (now - lastSwitch_ >= static_cast<std::int64_t>(s.getInt("switchtime")) * 1000) {
      for (int step = 1; step <= kMaxInputs; ++step) {
        // Steps forward from shown_ and wraps, skipping inputs not in use or marked noswitch; step
        // 32 comes back to shown_ itself. Example: shown 30, input 31 noswitch, input 0 in use, so
        // 0 is chosen.
        const int candidate = (shown_ + step) % kMaxInputs;
        if (inputInUse(candidate) && !noSwitch_[candidate]) {
          setAnalogOutput(0, candidate);
          break;
        }
      }
      // Reset even when no candidate was found, so the next try waits a full switchtime.
      lastSwitch_ = now;
    }
  }
}

bool dvrBoard_brisa::openRS485() {
  dvrSettingSet& s = settings();
  if (!s.getInt("dio_enable")) {
    dvrLogWarning("%s", dvrTr("BR_RS485 is not available! The DI/O extension has not been enabled.").c_str());
    return false;
  }
  const int code = s.getInt("rs_speed");
  // rs_speed -1 (Disabled) and anything outside 0..5 leave the port as it is and answer false.
  if (code < 0 || code > 5) return false;
  // A speed change closes the open port so it is configured again with the new code.
  if (rsOpen_ && rsSpeed_ != code) closeRS485();
  if (rsOpen_) return true;
  CAT3DI_RUART_CONFIG(number_, code, 0);
  rsOpen_ = true;
  rsSpeed_ = code;
  dvrLogMessage(dvrTr("BR_RS485 inited with %d bps [%d]").c_str(), kSpeeds[code], code);
  return true;
}

int dvrBoard_brisa::writeRS485(const std::uint8_t* bytes, int length) {
  // A closed port is opened on demand; if that fails nothing is sent.
  if (!rsOpen_ && !openRS485()) return 0;
  std::lock_guard<std::mutex> lock(rsLock_);
  // At most 1024 bytes a write. The answer is the length passed in, not a count from the library.
  if (!bytes || length < 0 || length > 1024) return 0;
  CAT3DI_RUART_WRITE(number_, bytes, length, 100);
  return length;
}

bool dvrBoard_brisa::closeRS485() {
  CAT3DI_RUART_ESCAPE(number_);
  rsOpen_ = false;
  return true;
}

// Both watchdog calls answer 1 on library success and 0 otherwise.
int dvrBoard_brisa::enableHardwareWatchdog(int seconds) { return CAT3DI_WDOGEnable(number_, seconds) == CAT3DI_SUCCESS; }
int dvrBoard_brisa::disableHardwareWatchdog() { return CAT3DI_WDOGDisable(number_) == CAT3DI_SUCCESS; }
