// quarnel-repair: a consistent copy of a damaged database in a new directory, every
// change logged, as a library so that tests and the fuzz target run whole repairs
// in-process.
#pragma once

namespace quarnel::repair {

// Exit statuses: nothing needed changing, changes made and the copy checks with no
// error, could not run, changes made but errors remain, and slots of the source the
// copy cannot hold (nothing written without --accept-loss).
constexpr int status_unchanged = 0;
constexpr int status_repaired = 1;
constexpr int status_failed = 2;
constexpr int status_errors_left = 3;
constexpr int status_loss = 4;

// Runs the whole repair with its command line and returns its exit status. The change
// log goes to the report writer (standard output) and OUTDIR/repair.log, messages to
// standard error.
int run(int argc, char** argv);

// Forgets everything a run left behind, so that run() can be called again.
void reset();

}  // namespace quarnel::repair
