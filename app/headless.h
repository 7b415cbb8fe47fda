// Headless mode: the recorder without any window. The same start-up and
// shutdown run; a 20 ms timer issues "refresh" as the main window would, and
// each line read from standard input is executed on the main thread as the
// console window executes it. End of input does not quit (the recorder runs
// on as a daemon); "quit", SIGINT or SIGTERM end it with the normal shutdown.
// When standard input is neither a terminal nor a pipe (a service's
// /dev/null), the control FIFO "tavel.control" of the base directory takes
// command lines too (core/control_fifo.h); those lines and their replies
// are logged, since nobody reads their answers.
#pragma once

// Runs the whole life of a headless recorder; returns the process exit code.
int dvrRunHeadless();
