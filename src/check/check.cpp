// The checker's run: command line, opening the database, the checks in order, the
// summary and the exit status.
#include "check/check.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check/state.h"
#include "core/common/out.h"
#include "core/companion/companion.h"
#include "core/companion/runs.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "core/status/status.h"

namespace quarnel::check {

namespace {

using companion::say;

// Turns a command line into one read-only run of the integrity engine and an exit status. Parsing
// fills the options inside the context, which then carries the file table and the error and
// warning counts through the engine to the summary. The steps depend on their order: the database
// is loaded, the context is set up from it, the files to check are marked, and only then does the
// examination run. Helpers that may end the run return -1 to go on, and any value from 0 up is
// passed back unchanged as the exit status.
constexpr const char* help_text =
    "Usage: quarnel-check [OPTIONS] dbname [datafile...]\n"
    "Check a database read-only: its dictionary, every data file (or the ones named),\n"
    "their delete chains and every set's links. Findings go to standard output, one a\n"
    "line as FILE:SLOT: SEVERITY: MESSAGE [KIND], then a summary.\n"
    "\n"
    "  --json               JSON Lines: one object per finding, then a summary object\n"
    "  --max-findings=N     print at most N findings (the summary counts them all)\n"
    "      --strict         warnings count for the exit status too\n"
    "      --ignore=KIND[,KIND...]\n"
    "                       neither print nor count these kinds of finding for the exit\n"
    "                       status (the summary still counts them, marked as ignored)\n"
    "  -q, --quiet          findings only, no summary\n"
    "  -j, --jobs=N         read the slots and walk the sets on N worker threads (default:\n"
    "                       the processors this process may run on, at most 8); the\n"
    "                       findings, their order and the summary are the same for every N\n"
    "      --progress       show a progress line on standard error\n"
    "      --no-progress    never show it (default: only when standard error is a terminal)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Exit status: 0 no error found (warnings allowed unless --strict), 1 errors found, 2\n"
    "the check could not run. DBDPATH and DBFPATH locate the dictionary and the data files as for "
    "quarnel.\n";

using companion::usage_error;
// Usage errors return the companion's status straight through parse() and check(), so the two
// constants have to agree for a bad command line to exit with 2.
static_assert(status_failed == companion::status_cannot_run);

// Marks the kinds of a comma-separated list as ignored; an empty string, or the name of
// a kind that does not exist, when the list is bad.
bool ignore_kinds(options& o, const char* list, std::string& bad) {
  std::string_view l(list);
  for (;;) {
    // Without a comma left, `comma` is npos and substr takes the whole rest, so the last name
    // needs no case of its own.
    std::size_t comma = l.find(',');
    std::string_view name = l.substr(0, comma);
    int k = kind_named(name);
    if (k < 0) {
      bad = name;
      return false;
    }
    // Kinds ahead of a bad name stay marked, which does not matter because the caller then ends
    // the run.
    o.ignored[k] = true;
    if (comma == std::string_view::npos) return true;
    l.remove_prefix(comma + 1);
  }
}

// The codes of the long options without a short form.
enum { opt_json = 256, opt_max, opt_progress, opt_no_progress, opt_strict, opt_ignore };

// Sets the option `code` with its `value` in `o`; -1 to go on, else the exit status.
int set_option(options& o, int code, const char* value) {
  switch (code) {
    case opt_json:
      o.json = true;
      break;
    case opt_max: {
      char* end = nullptr;
      // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
      // number.
      errno = 0;
      long long v = std::strtoll(value, &end, 10);
      // Only a well-formed positive number gets this message: 99999999999999999999 is too large,
      // while the same digits after a minus sign, "12x" or an empty value fall to the next test. 0
      // passes both.
      if (end != value && *end == '\0' && errno == ERANGE && v > 0)
        return usage_error(std::string("--max-findings: '") + value + "' is too large");
      if (end == value || *end != '\0' || errno != 0 || v < 0)
        return usage_error(std::string("--max-findings wants a number of 0 or more, not '") +
                           value + "'");
      o.max_findings = v;
      break;
    }
    case opt_strict:
      o.strict = true;
      break;
    case opt_ignore: {
      std::string bad;
      if (!ignore_kinds(o, value, bad))
        return usage_error(bad.empty()
                               ? std::string("--ignore wants kinds of finding, not '") + value + "'"
                               : "unknown kind '" + bad + "' in --ignore");
      break;
    }
    case 'j':
      if (!companion::parse_jobs(value, o.jobs))
        return usage_error(std::string("--jobs wants a number of workers from 1 to ") +
                           std::to_string(companion::jobs_max) + ", not '" + value + "'");
      break;
    case 'q':
      o.quiet = true;
      break;
    case opt_progress:
      o.progress = true;
      break;
    case opt_no_progress:
      o.progress = false;
      break;
  }
  return -1;
}

// Parses the command line into `o`; -1 to go on, else the exit status.
int parse(options& o, int argc, char** argv, std::vector<const char*>& names) {
  // The codes from 256 up lie above every character, so they cannot collide with the short
  // options' letters in set_option.
  static const option longs[] = {
      {"json", no_argument, nullptr, opt_json},
      {"max-findings", required_argument, nullptr, opt_max},
      {"strict", no_argument, nullptr, opt_strict},
      {"ignore", required_argument, nullptr, opt_ignore},
      {"quiet", no_argument, nullptr, 'q'},
      {"jobs", required_argument, nullptr, 'j'},
      {"progress", no_argument, nullptr, opt_progress},
      {"no-progress", no_argument, nullptr, opt_no_progress},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // The defaults go in before the options are read, so --progress, --no-progress and --jobs
  // override them; of the two progress options, the last one given wins.
  o.progress = companion::progress_default();
  o.jobs = companion::default_jobs();
  int s = companion::read_options(
      argc, argv, ":qj:hV", longs, help_text,
      [&o](int code, const char* value) { return set_option(o, code, value); });
  if (s >= 0) return s;
  // `optind` now stands at the first operand: the database name, with any data files after it. The
  // names kept are pointers into argv, not copies.
  if (optind >= argc) return usage_error("missing database name");
  o.dbname = argv[optind];
  for (int i = optind + 1; i < argc; ++i) names.push_back(argv[i]);
  return -1;
}

int check(context& c, int argc, char** argv) {
  std::vector<const char*> names;
  if (int s = parse(c.opts, argc, argv, names); s >= 0) return s;
  if (!integrity::load_database(c.opts.dbname)) return status_failed;
  integrity::begin(c);
  for (const char* n : names) {
    // A negative entry means the name is not in the database; an entry that is no data file gets
    // the other message. One bad name ends the run before anything is examined. Naming a file
    // twice just sets its flag again.
    int e = companion::find_file(n);
    if (!companion::is_data_file(e)) {
      say(e < 0 ? "no file %s in database %s" : "%s is not a data file of database %s", n,
          c.opts.dbname);
      companion::list_data_files(c.opts.dbname);
      return status_failed;
    }
    c.files[static_cast<std::size_t>(e)].checked = true;
  }
  // With no names given, every data file is checked and the other entries of the table stay
  // unmarked.
  if (names.empty())
    for (data_file& d : c.files) d.checked = d.data;
  if (!integrity::examine(c)) return status_failed;
  if (!c.opts.quiet) print_summary(c);
  out_flush();
  // With no errors and 3 warnings the status is 0, or 1 under --strict.
  return c.errors > 0 || (c.opts.strict && c.warnings > 0) ? status_errors : status_clean;
}

}  // namespace

// The context lives inside the callback, so each run starts with fresh options and counts; what is
// kept outside it is left to reset().
int run(int argc, char** argv) {
  return companion::guarded_run("quarnel-check", [&] {
    context c;
    return check(c, argc, argv);
  });
}

// In glibc, setting `optind` to 0 rather than 1 also makes getopt reinitialise its hidden scanning
// state, which a second run with another argv needs.
void reset() {
  companion::reset();
  optind = 0;
}

}  // namespace quarnel::check
