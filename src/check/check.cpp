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
#include "core/common/version.h"
#include "core/companion/companion.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "core/status/status.h"

namespace quarnel::check {

options opts;

namespace {

using companion::say;

constexpr const char* help_text =
    "Usage: quarnel-check [OPTIONS] dbname [datafile...]\n"
    "Check a database read-only: its dictionary, every data file (or the ones named),\n"
    "their delete chains and every set's links. Findings go to standard output, one a\n"
    "line as FILE:SLOT: SEVERITY: MESSAGE [KIND], then a summary.\n"
    "\n"
    "  --json               JSON Lines: one object per finding, then a summary object\n"
    "  --max-findings=N     print at most N findings (the summary counts them all)\n"
    "  -q, --quiet          findings only, no summary\n"
    "      --progress       show a progress line on standard error\n"
    "      --no-progress    never show it (default: only when standard error is a terminal)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Exit status: 0 no error found (warnings allowed), 1 errors found, 2 the check could\n"
    "not run. DBDPATH and DBFPATH locate the dictionary and the data files as for quarnel.\n";

int usage_error(const std::string& what) {
  say("%s", what.c_str());
  err_put("Try 'quarnel-check --help' for more information.\n");
  return status_failed;
}

// Parses the command line; -1 to go on, else the exit status.
int parse(int argc, char** argv, std::vector<const char*>& names) {
  enum { opt_json = 256, opt_max, opt_progress, opt_no_progress };
  static const option longs[] = {
      {"json", no_argument, nullptr, opt_json},
      {"max-findings", required_argument, nullptr, opt_max},
      {"quiet", no_argument, nullptr, 'q'},
      {"progress", no_argument, nullptr, opt_progress},
      {"no-progress", no_argument, nullptr, opt_no_progress},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opts = options{};
  opts.progress = companion::progress_default();
  opterr = 0;
  optind = 0;  // a fresh scan on every run
  for (;;) {
    int c = getopt_long(argc, argv, ":qhV", longs, nullptr);
    if (c == -1) break;
    switch (c) {
      case opt_json:
        opts.json = true;
        break;
      case opt_max: {
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(optarg, &end, 10);
        if (end == optarg || *end != '\0' || errno != 0 || v < 0)
          return usage_error(std::string("--max-findings wants a number of 0 or more, not '") +
                             optarg + "'");
        opts.max_findings = v;
        break;
      }
      case 'q':
        opts.quiet = true;
        break;
      case opt_progress:
        opts.progress = true;
        break;
      case opt_no_progress:
        opts.progress = false;
        break;
      case 'h':
        out_put(help_text);
        out_flush();
        return status_clean;
      case 'V':
        out_printf("quarnel-check (Ombrix %s)\n%s\n", version, rights);
        out_flush();
        return status_clean;
      case ':':
        return usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: {
        if (optopt > 0 && optopt < 256)
          return usage_error(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        if (optopt >= 256)
          return usage_error(std::string("option '") + argv[optind - 1] + "' takes no value");
        return usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
      }
    }
  }
  if (optind >= argc) return usage_error("missing database name");
  opts.dbname = argv[optind];
  for (int i = optind + 1; i < argc; ++i) names.push_back(argv[i]);
  return -1;
}

int check(int argc, char** argv) {
  std::vector<const char*> names;
  if (int s = parse(argc, argv, names); s >= 0) return s;
  if (!companion::open_database(opts.dbname)) return status_failed;
  std::size_t slash = companion::dict_path.rfind('/');
  dict_name =
      slash == std::string::npos ? companion::dict_path : companion::dict_path.substr(slash + 1);

  files.assign(file_table.size(), data_file{});
  for (std::size_t e = 0; e < file_table.size(); ++e)
    files[e].data = file_table[e].file_kind == 'd';
  for (const char* n : names) {
    int e = companion::find_file(n);
    if (!companion::is_data_file(e)) {
      say(e < 0 ? "no file %s in database %s" : "%s is not a data file of database %s", n,
          opts.dbname);
      companion::list_data_files(opts.dbname);
      return status_failed;
    }
    files[static_cast<std::size_t>(e)].checked = true;
  }
  if (names.empty())
    for (data_file& d : files) d.checked = d.data;
  type_figures.assign(record_table.size(), type_counts{});
  sets.clear();
  sets.resize(set_table.size());

  check_dictionary();
  if (!open_files()) return status_failed;
  if (!scan_files()) return status_failed;
  check_sets();
  if (!opts.quiet) print_summary();
  out_flush();
  return errors > 0 ? status_errors : status_clean;
}

}  // namespace

int run(int argc, char** argv) {
  companion::prog = "quarnel-check";
  int status;
  try {
    reset_state();
    status = check(argc, argv);
  } catch (const stop&) {
    status = status_failed;  // the report could not be written
  } catch (const std::bad_alloc&) {
    out_discard();
    say("out of memory");
    status = status_failed;
  }
  for (data_file& d : files)
    if (d.fd >= 0) {
      ::close(d.fd);
      d.fd = -1;
    }
  return status;
}

void reset_state() {
  files.clear();
  files.shrink_to_fit();
  marks.clear();
  marks.shrink_to_fit();
  sets.clear();
  sets.shrink_to_fit();
  plans.clear();
  type_figures.clear();
  for (std::int64_t& k : kind_figures) k = 0;
  errors = warnings = printed = 0;
  member_pointers = 0;
  dict_name.clear();
  opts = options{};
}

void reset() {
  for (data_file& d : files)
    if (d.fd >= 0) ::close(d.fd);
  reset_state();
  companion::reset();
  optind = 0;
}

}  // namespace quarnel::check
