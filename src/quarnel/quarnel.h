// The entry of the tool: command line, locating and loading the dictionary, choosing
// and opening the data file, and handing over to the data file report.
#pragma once

#include <cstdint>

#include "core/common/paths.h"
#include "core/common/version.h"

namespace quarnel {

// Names from the command line (not copied) and the slot asked for with -r (0: none);
// written by run() and reset_all() alone.
extern const char* dbname;
extern const char* datfile;
extern std::int64_t requested;

// Full names of the dictionary and of the data file; written by run() and reset_all()
// alone.
extern char dbdname[name_max + 1];
extern char dbfname[name_max + 1];

// Runs the whole tool and returns its exit status; every early end comes back here.
// `--help` or `--version` anywhere on the line prints the usage text or the version on
// standard output and returns 0, with no banner and nothing else of the line read.
int run(int argc, char** argv);

// Writes the usage text on standard error and ends the run with status 1.
[[noreturn]] void usage();

// Resets the dump's own state (the variables above and the report's, report_reset)
// and then the core's (core_reset), so that run() can be called again in the same
// process.
void reset_all();

}  // namespace quarnel
