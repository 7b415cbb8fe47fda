/*
 * Keeps the application's joystick pointer and copies one reading of its position, axis ranges and
 * button mask; a reading fails while none is set or IsOk is false.
 */
#include "ui/joystick.h"

#include <wx/joystick.h>

namespace {
wxJoystick* g_joystick = nullptr;
}

wxJoystick* dvrSystemJoystick() { return g_joystick; }
void dvrSetSystemJoystick(wxJoystick* joystick) { g_joystick = joystick; }

bool dvrReadJoystick(dvrJoystickReading& r) {
  if (!g_joystick || !g_joystick->IsOk()) return false;
  const wxPoint p = g_joystick->GetPosition();
  r.x = p.x;
  r.y = p.y;
  r.xMin = g_joystick->GetXMin();
  r.xMax = g_joystick->GetXMax();
  r.yMin = g_joystick->GetYMin();
  r.yMax = g_joystick->GetYMax();
  r.buttons = g_joystick->GetButtonState();
  return true;
}
