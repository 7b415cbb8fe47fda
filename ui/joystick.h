// The system joystick, when the application opened one, and what a camera
// window takes from one reading of it.
//
// Threads: main thread only.
#pragma once

class wxJoystick;

// The joystick the application opened at start-up, or null (none, or headless).
wxJoystick* dvrSystemJoystick();
void dvrSetSystemJoystick(wxJoystick* joystick);

// One reading: the stick's position and range, and the button mask
// (1 the first button, 2 the second, 4 the third ...).
struct dvrJoystickReading {
  int x = 0, y = 0;
  int xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  int buttons = 0;
};

// Reads the system joystick; false without one.
bool dvrReadJoystick(dvrJoystickReading& reading);
