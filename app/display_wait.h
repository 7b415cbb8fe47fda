#pragma once

struct _XDisplay;

// An open connection to the X display, kept while the toolkit opens its own.
// An X server resets itself when its last client leaves, and a connection
// that arrives during the reset is dropped: as long as this one stays open
// the toolkit's connection cannot meet a reset. Released (closed) once the
// toolkit is up; empty when there is nothing to hold.
class dvrDisplayHold {
 public:
  dvrDisplayHold() = default;
  explicit dvrDisplayHold(_XDisplay* display);
  ~dvrDisplayHold();
  dvrDisplayHold(dvrDisplayHold&& other) noexcept;
  dvrDisplayHold& operator=(dvrDisplayHold&& other) noexcept;
  dvrDisplayHold(const dvrDisplayHold&) = delete;
  dvrDisplayHold& operator=(const dvrDisplayHold&) = delete;

  void release();

 private:
  _XDisplay* display_ = nullptr;
};

// Before the windowed recorder starts its toolkit: an X display that refuses
// a connection for a moment (a session still starting, a server resetting
// after another client left) is tried again for up to 10 seconds, with one
// line on standard error, because the toolkit tries only once. Returns the
// connection that answered, to be held until the toolkit has its own; an
// empty hold without DISPLAY, on Wayland, or when the display never answered
// (the toolkit then says why it cannot start). Main thread, before the toolkit.
dvrDisplayHold dvrWaitForXDisplay();
