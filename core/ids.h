// Numbers that identify objects, rules and rule nodes for as long as they
// live (menus and lists of the windows name them by these numbers).
//
// The engine takes them from one source for the whole process: by default a
// counter of its own; the windowed program installs the toolkit's window-id
// counter before the first object is made, so that the numbers never collide
// with the windows' own. Threads: any (the source is installed once, at
// start-up, before other threads run).
#pragma once

struct dvrIdSource {
  int (*reserve)() = nullptr;
  void (*release)(int id) = nullptr;
};

// A number no living object holds.
int dvrReserveId();
// Gives a number back.
void dvrReleaseId(int id);
// Installs the process's source; a source without functions restores the default.
void dvrSetIdSource(dvrIdSource source);
