/*
 * Carries out the core's commands by forwarding them to the registered capture and rule sides,
 * checking each side first, so Start and Stop succeed without a capture side. started_ records
 * whether capture runs; lastTooltips_ and lastRuleValues_ carry state from one Refresh to the
 * next.
 */
#include "core/engine.h"

#include "core/process.h"
#include "core/settings.h"
#include "core/users.h"

dvrCore::dvrCore() : users_(std::make_unique<dvrUserList>()) {}

dvrCore::~dvrCore() {
  shutdown();
  // capture_ is reset before users_, the reverse of the members' own destruction order.
  capture_.reset();
  users_.reset();
}

void dvrCore::shutdown() {
  if (started_) stop();
  if (capture_) capture_->shutdown();
}

bool dvrCore::start() {
  if (capture_) {
    capture_->initCameras();
    if (!capture_->openAndStartBoards()) return false;
  }
  started_ = true;
  if (capture_) capture_->startCameras();
  return true;
}

bool dvrCore::stop() {
  // When the cameras cannot all be stopped, started_ stays true and the boards keep running.
  if (capture_ && !capture_->stopCameras()) return false;
  started_ = false;
  if (capture_) capture_->stopBoards();
  return true;
}

bool dvrCore::deleteBoard(std::string_view name) {
  bool wasStarted = started_;
  // Capture is stopped around the deletion only when it ran, then started again; the restart's
  // result is not returned.
  if (wasStarted) stop();
  bool deleted = capture_ && capture_->deleteBoardAndCameras(name);
  if (wasStarted) start();
  return deleted;
}

bool dvrCore::deleteAllBoards() {
  if (!capture_) return true;
  capture_->deleteAllCameras();
  return capture_->deleteAllBoards();
}

void dvrCore::refresh() {
  if (capture_) capture_->tickBoards();
  if (dvrSettingSet* globals = dvrProcess().globals) {
    int tooltips = globals->getInt("tooltips_enabled");
    // lastTooltips_ starts at -1, so the first Refresh that finds globals reports the value, and
    // later ones only a change.
    if (tooltips != lastTooltips_) {
      lastTooltips_ = tooltips;
      if (dvrProcess().onTooltips) dvrProcess().onTooltips(tooltips == 1);
    }
  }
  if (capture_) capture_->restartFlaggedCameras();
  if (rules_) rules_->evaluate(lastRuleValues_);
}
