// quarnel-diff's run: the command line, the two copies, the comparison and the summary.
#include "diff/diff.h"

#include <getopt.h>

#include <string>
#include <string_view>

#include "core/common/out.h"
#include "diff/state.h"

namespace quarnel::diff {

namespace {

using companion::usage_error;

constexpr const char* help_text =
    "Usage: quarnel-diff [OPTIONS] dbname OLDDIR NEWDIR\n"
    "Compare two copies of a database record by record, read-only: each directory holds\n"
    "the dictionary and the data files of database dbname. One difference a line as\n"
    "FILE:SLOT: WHAT, then a summary.\n"
    "\n"
    "  --json               JSON Lines: one object per difference, then a summary object\n"
    "  -q, --quiet          differences only, no summary\n"
    "      --summary        the summary only\n"
    "      --type=NAME[,NAME...]\n"
    "                       only the records of these record types\n"
    "      --ignore-pointers  leave out set and member pointers\n"
    "      --ignore-times   leave out time stamps\n"
    "      --ignore-locks   leave out lock bits\n"
    "      --ignore-deleted leave out the bytes of slots deleted in both copies\n"
    "      --progress       show a progress line on standard error\n"
    "      --no-progress    never show it (default: only when standard error is a terminal)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Exit status: 0 no difference, 1 differences found, 2 the comparison could not run.\n";

// Numbering from 256 keeps the long-only options clear of every char code, so they share one
// switch with 'q' without a clash.
enum {
  opt_json = 256,
  opt_summary,
  opt_type,
  opt_ignore_pointers,
  opt_ignore_times,
  opt_ignore_locks,
  opt_ignore_deleted,
  opt_progress,
  opt_no_progress,
};

// Returns -1 to go on parsing, or the exit status from usage_error to stop.
int set_option(options& o, int code, const char* value) {
  switch (code) {
    case opt_json:
      o.json = true;
      break;
    case 'q':
      o.quiet = true;
      break;
    case opt_summary:
      o.summary_only = true;
      break;
    // Cuts the list at each comma: "A,B" finds the comma at 1, stores "A", drops two characters
    // and stores "B", where no comma is left and the loop ends. An empty name is an error, so
    // "A,", ",A" and "A,,B" all stop the run. Repeated --type options add to one list.
    case opt_type: {
      std::string_view l(value);
      for (;;) {
        std::size_t comma = l.find(',');
        std::string_view name = l.substr(0, comma);
        if (name.empty())
          return usage_error(std::string("--type wants record type names, not '") + value + "'");
        o.types.emplace_back(name);
        if (comma == std::string_view::npos) break;
        l.remove_prefix(comma + 1);
      }
      break;
    }
    case opt_ignore_pointers:
      o.ignore_pointers = true;
      break;
    case opt_ignore_times:
      o.ignore_times = true;
      break;
    case opt_ignore_locks:
      o.ignore_locks = true;
      break;
    case opt_ignore_deleted:
      o.ignore_deleted = true;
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

// Fills `o` from the command line; -1 means the comparison may go on, and a value of 0 or more is
// the exit status to end with. The database name and directories are kept as pointers into argv,
// which must therefore outlive the options.
int parse(options& o, int argc, char** argv) {
  static const option longs[] = {
      {"json", no_argument, nullptr, opt_json},
      {"quiet", no_argument, nullptr, 'q'},
      {"summary", no_argument, nullptr, opt_summary},
      {"type", required_argument, nullptr, opt_type},
      {"ignore-pointers", no_argument, nullptr, opt_ignore_pointers},
      {"ignore-times", no_argument, nullptr, opt_ignore_times},
      {"ignore-locks", no_argument, nullptr, opt_ignore_locks},
      {"ignore-deleted", no_argument, nullptr, opt_ignore_deleted},
      {"progress", no_argument, nullptr, opt_progress},
      {"no-progress", no_argument, nullptr, opt_no_progress},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // Set ahead of the option loop, so that --progress or --no-progress can override it; the last
  // one given wins.
  o.progress = companion::progress_default();
  int s = companion::read_options(
      argc, argv, ":qhV", longs, help_text,
      [&o](int code, const char* value) { return set_option(o, code, value); });
  if (s >= 0) return s;
  // getopt leaves optind at the first operand: "quarnel-diff -q db old new" has argc 5 and optind
  // 2, hence 3 operands.
  int operands = argc - optind;
  if (operands < 1) return usage_error("missing database name");
  if (operands < 3) return usage_error("missing directory of the new copy");
  if (operands > 3)
    return usage_error(std::string("unexpected operand '") + argv[optind + 3] + "'");
  if (operands == 2) return usage_error("missing directory of the new copy");
  o.dbname = argv[optind];
  o.dirs = {argv[optind + 1], argv[optind + 2]};
  // Checked once all options are in, so their order on the command line does not matter.
  if (o.quiet && o.summary_only) return usage_error("--quiet and --summary exclude each other");
  return -1;
}

// Runs the steps in a fixed order: the options say what to load, the loaded dictionaries give the
// type pairs, and the file comparison works on those. Each step that fails ends the run with its
// status.
int compare(context& c, int argc, char** argv) {
  if (int s = parse(c.opts, argc, argv); s >= 0) return s;
  if (!load_copies(c)) return status_failed;
  compare_schemas(c);
  // This has to wait for compare_schemas, which fills c.types. Names are matched against the
  // dictionary's raw bytes, not the escaped spelling; a type with no name goes by its number, as
  // "#3". One copy having the type is enough.
  for (const std::string& t : c.opts.types) {
    bool known = false;
    for (const type_pair& p : c.types) known |= p.raw == t;
    if (!known) {
      companion::say("no record type %s in either copy of %s", t.c_str(), c.opts.dbname);
      return status_failed;
    }
  }
  companion::progress_begin(c.pr, c.opts.progress, "comparing");
  // The result is held back so that the progress display is ended on failure too, and before any
  // summary is printed.
  bool ok = compare_files(c);
  companion::progress_end(c.pr);
  if (!ok) return status_failed;
  if (!c.opts.quiet) print_summary(c);
  out_flush();
  // The total counts differences even when --summary keeps their lines from being written, so the
  // output options do not change the status.
  return c.total > 0 ? status_differ : status_same;
}

}  // namespace

int run(int argc, char** argv) {
  return companion::guarded_run("quarnel-diff", [&] {
    // A fresh context for each run, so counts, pairs and options start from their defaults; only
    // state outside it needs reset().
    context c;
    return compare(c, argc, argv);
  });
}

void reset() {
  companion::reset();
  // With glibc, 0 makes getopt start over, its hidden position inside a group of short options
  // included; 1 would reset the argument index alone.
  optind = 0;
}

}  // namespace quarnel::diff
