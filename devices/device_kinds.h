// Registers the board and camera kinds of this library with the board and
// camera containers, and readies what their capture threads share (the HTTP
// library, the JPEG loader, the control folders of the simulated capture
// boards and USB digital I/O device under "<base>/sim"). Main thread, at
// start-up, before any capture.
#pragma once

void dvrRegisterDeviceKinds();
void dvrUnregisterDeviceKinds();
