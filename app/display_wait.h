#pragma once

// Before the windowed recorder starts its toolkit: an X display that refuses
// a connection for a moment (a session still starting, a server busy closing
// another client's windows) is tried again for up to 10 seconds, with one
// line on standard error, because the toolkit tries only once. Returns at
// once without DISPLAY or on Wayland. Main thread, before the toolkit.
void dvrWaitForXDisplay();
