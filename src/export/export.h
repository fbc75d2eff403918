// The exporter's entry: a whole run from the command line to the last record, and the
// reset that lets a test or a fuzz harness run it again in the same process.
#pragma once

namespace quarnel::exporter {

// Exit statuses.
constexpr int exit_ok = 0;       // every selected slot exported
constexpr int exit_partial = 1;  // some selected slots could not be read, or output failed
constexpr int exit_usage = 2;  // usage, a file that cannot be opened or loaded, bad --slots/--type

// Runs quarnel-export with `argv` and returns its exit status; every early end comes
// back here. Records go to the report writer (out_fd), messages to err_fd.
int run(int argc, char** argv);

// Forgets every table, plan, option and buffer of the last run (and the core's), so that
// run() can be called again.
void reset_all();

}  // namespace quarnel::exporter
