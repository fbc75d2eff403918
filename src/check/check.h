// quarnel-check: a read-only integrity check of a whole database (dictionary, data
// files, delete chains and set links), as a library so that tests and the fuzz target
// run whole checks in-process.
#pragma once

namespace quarnel::check {

// Exit statuses: no error found (warnings allowed), errors found, could not check.
constexpr int status_clean = 0;
constexpr int status_errors = 1;
constexpr int status_failed = 2;

// Runs the whole checker with its command line and returns its exit status. Findings
// and the summary go to the report writer (standard output), messages to standard
// error.
int run(int argc, char** argv);

// Forgets everything a run left behind (tables, names, the check's state, the option
// parser's position and the report writer), so that run() can be called again.
void reset();

}  // namespace quarnel::check
