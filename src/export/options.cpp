// Reading the exporter's command line with getopt_long, and the --slots list.
#include "export/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>

#include "core/common/out.h"
#include "core/companion/companion.h"
#include "core/companion/runs.h"
#include "export/export.h"

namespace quarnel::exporter {

namespace {

// The range of --jobs, its default and the exit statuses stand here as plain text. The message for
// a bad --jobs takes its upper bound from companion::jobs_max, so a change to that constant or to
// the exit_ values has to be made here by hand as well.
constexpr const char* help_text =
    "Usage: quarnel-export [OPTIONS] dbname datafile\n"
    "       quarnel-export --format=sqlite --output=FILE [OPTIONS] dbname [datafile...]\n"
    "       quarnel-export --schema dbname\n"
    "Writes the records of a data file of an Ombrix database as data: one JSON object\n"
    "a line (JSON Lines), or CSV rows of one record type; or the database's schema.\n"
    "\n"
    "  --format=jsonl|csv|sqlite\n"
    "                       output format (default jsonl); csv needs exactly one --type;\n"
    "                       sqlite writes every data file (or those named) into one new\n"
    "                       SQLite database, a table per record type, sets as links\n"
    "  --output=FILE        the SQLite file to write (it must not exist)\n"
    "  --force              replace an existing --output file\n"
    "  --findings           with sqlite: examine the database as quarnel-check does and\n"
    "                       write its findings into the table quarnel_findings\n"
    "  --slots=LIST         only these slots: numbers and ranges, as 5-12,20,100-\n"
    "                       (an open end runs to the last slot)\n"
    "  --type=NAME[,NAME]   only records of these record types\n"
    "  --deleted            include deleted slots, marked as deleted with their chain link\n"
    "  --all-slots          walk every whole slot the file holds, whatever NEXT SLOT\n"
    "                       says; slots that are all zero are passed over\n"
    "  --schema             write the schema (files, record types, fields, sets) as one\n"
    "                       JSON document, one entry a line, and exit\n"
    "  -j, --jobs=N         decode records on N worker threads (1 to 256; default: the\n"
    "                       processors this process may run on, at most 8); the output\n"
    "                       is the same for every N; 1 runs on this thread alone\n"
    "  --progress           show a progress line on standard error\n"
    "  --no-progress        do not (the default unless standard error is a terminal)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Exit status: 0 every selected slot exported; 1 some could not be read (the file\n"
    "ends early, a read error, damaged schema entries) or the output could not be\n"
    "written; 2 usage, a file that cannot be opened or loaded, a bad --slots or --type.\n";

// The long options' ids; --help and --version share theirs with -h and -V.
enum opt_id {
  // Ids from 256 up lie above every character code, so a long option without a short form cannot
  // collide with a letter getopt_long returns. The three set to letters make both spellings arrive
  // as one code.
  o_format = 256,
  o_slots,
  o_type,
  o_deleted,
  o_all_slots,
  o_progress,
  o_no_progress,
  o_schema,
  o_output,
  o_force,
  o_findings,
  o_jobs = 'j',
  o_help = 'h',
  o_version = 'V'
};

// With a null flag pointer getopt_long returns the last member as the option's code, which
// set_option switches on. The all-null entry ends the table and has to stay last.
const option long_options[] = {
    {"format", required_argument, nullptr, o_format},
    {"slots", required_argument, nullptr, o_slots},
    {"type", required_argument, nullptr, o_type},
    {"deleted", no_argument, nullptr, o_deleted},
    {"all-slots", no_argument, nullptr, o_all_slots},
    {"progress", no_argument, nullptr, o_progress},
    {"no-progress", no_argument, nullptr, o_no_progress},
    {"schema", no_argument, nullptr, o_schema},
    {"output", required_argument, nullptr, o_output},
    {"force", no_argument, nullptr, o_force},
    {"findings", no_argument, nullptr, o_findings},
    {"jobs", required_argument, nullptr, o_jobs},
    {"help", no_argument, nullptr, o_help},
    {"version", no_argument, nullptr, o_version},
    {nullptr, 0, nullptr, 0},
};

// Says what is wrong with the command line, points at --help and gives the status.
int bad_usage(const std::string& what) {
  // The message can quote the user's own arguments, so it is passed as data for "%s"; as the
  // format itself, a percent sign in it would be read as a conversion.
  companion::say_usage("%s", what.c_str());
  return exit_usage;
}

// Kept apart from not_number so that parse_slot_list can name the largest slot number in its
// message.
enum class number_read { ok, not_number, too_large };

// A slot number: decimal digits only, 1 to slot_max - 1.
number_read slot_number(const char* b, const char* e, std::int64_t& v) {
  // Reached for an empty item and for one that starts with a dash, such as "-5", whose first
  // number has no digits.
  if (b == e) return number_read::not_number;
  std::int64_t n = 0;
  bool large = false;
  for (const char* p = b; p != e; ++p) {
    if (*p < '0' || *p > '9') return number_read::not_number;
    int d = *p - '0';
    // Tests n * 10 + d > slot_max - 1 without computing the product, which could overflow. With n
    // = 922337203685477580, a 6 gives exactly slot_max - 1 and is taken, while a 7 would give
    // slot_max, the mark of an open end, and sets `large`. The loop then goes on without adding,
    // so a later character that is no digit still makes the text not_number.
    if (large || n > (slot_max - 1 - d) / 10)
      large = true;
    else
      n = n * 10 + d;
  }
  if (large) return number_read::too_large;
  v = n;
  // Zero has valid digits but is no slot number. `v` is written in that case too, so callers go by
  // the result.
  return n >= 1 ? number_read::ok : number_read::not_number;
}

}  // namespace

// Ranges are appended as they are read: "5-12,20,100-" adds {5,12}, {20,20} and {100,slot_max}.
// When a later item fails, the earlier ones stay in `out`.
bool parse_slot_list(const char* text, std::vector<slot_range>& out, std::string& why) {
  const char* p = text;
  const char* end = text + std::strlen(text);
  if (p == end) {
    why = "the list is empty";
    return false;
  }
  while (true) {
    const char* item_end = std::find(p, end, ',');
    std::string item(p, item_end);
    // Only the first dash splits an item. In "5-6-7" the second number is then "6-7", which
    // slot_number refuses at its dash.
    const char* dash = std::find(p, item_end, '-');
    slot_range r{};
    number_read got;
    if (dash == item_end) {
      got = slot_number(p, item_end, r.lo);
      r.hi = r.lo;
    } else if (dash + 1 == item_end) {
      got = slot_number(p, dash, r.lo);
      r.hi = slot_max;
    } else {
      got = slot_number(p, dash, r.lo);
      // The end is read only after a good start, so `got` holds the first failure of the item.
      if (got == number_read::ok) got = slot_number(dash + 1, item_end, r.hi);
    }
    if (got == number_read::too_large) {
      why = "'" + item + "' is too large (the largest slot number is " +
            std::to_string(slot_max - 1) + ")";
      return false;
    }
    // An empty item comes from two commas in a row or from a comma at the end of the list.
    if (got != number_read::ok) {
      why = item.empty() ? "an empty item"
                         : "'" + item + "' is not a slot number (1 or more) or a range of them";
      return false;
    }
    // "5-5" passes as one slot. An open end cannot fail here, since slot_number keeps `lo` below
    // slot_max.
    if (r.hi < r.lo) {
      why = "'" + item + "' ends before it starts";
      return false;
    }
    out.push_back(r);
    // Checked before stepping past the comma. After "5," the loop runs once more with nothing left
    // and reports an empty item.
    if (item_end == end) return true;
    p = item_end + 1;
  }
}

void merge_ranges(std::vector<slot_range>& r) {
  std::sort(r.begin(), r.end(),
            [](const slot_range& a, const slot_range& b) { return a.lo < b.lo; });
  // Merges in place: the first `n` entries are the finished ranges, and `n` never passes the entry
  // being read, so no unread range is overwritten. Sorted by `lo`, a range can only join the last
  // finished one: 1-5, 6-8, 20 becomes 1-8, 20.
  std::size_t n = 0;
  for (const slot_range& x : r) {
    // The open end is tested first because adding 1 to slot_max would overflow. The + 1 is what
    // joins neighbours such as 1-5 and 6-8.
    if (n > 0 && (r[n - 1].hi == slot_max || x.lo <= r[n - 1].hi + 1)) {
      // The larger end is kept because a range may lie inside the one before: 1-10 followed by 2-3
      // stays 1-10.
      r[n - 1].hi = std::max(r[n - 1].hi, x.hi);
    } else {
      r[n++] = x;
    }
  }
  r.resize(n);
}

namespace {

// Sets the option `code` with its `value` in `o`; -1 to go on, else the exit status.
int set_option(options& o, int code, const char* value) {
  switch (code) {
    case o_format:
      if (std::strcmp(value, "jsonl") == 0)
        o.format = out_format::jsonl;
      else if (std::strcmp(value, "csv") == 0)
        o.format = out_format::csv;
      else if (std::strcmp(value, "sqlite") == 0)
        o.format = out_format::sqlite;
      else
        return bad_usage(std::string("invalid format '") + value + "' (jsonl, csv or sqlite)");
      break;
    case o_slots: {
      std::string why;
      // A repeated --slots adds to the ranges already read; parse_command_line sorts and merges
      // them after the last option.
      if (!parse_slot_list(value, o.slots, why))
        return bad_usage(std::string("invalid slot list '") + value + "': " + why);
      o.slots_given = true;
      break;
    }
    case o_type: {
      const char* p = value;
      while (true) {
        // "A,B" gives A, then B, where strchr finds no more commas and the loop ends. A repeated
        // --type adds its names too. They are not looked up here, only refused when empty.
        const char* e = std::strchr(p, ',');
        std::string name = e ? std::string(p, e) : std::string(p);
        if (name.empty())
          return bad_usage(std::string("invalid type list '") + value + "': an empty name");
        o.types.push_back(name);
        if (!e) break;
        p = e + 1;
      }
      break;
    }
    case o_deleted:
      o.deleted = true;
      break;
    case o_all_slots:
      o.all_slots = true;
      break;
    case o_progress:
      o.progress = true;
      break;
    case o_no_progress:
      // Shares one flag with --progress, so the later of the two on the command line wins, and
      // either replaces the terminal default.
      o.progress = false;
      break;
    case o_schema:
      o.schema = true;
      break;
    case o_output:
      o.output = value;
      break;
    case o_force:
      o.force = true;
      break;
    case o_findings:
      o.findings = true;
      break;
    case o_jobs:
      if (!companion::parse_jobs(value, o.jobs))
        return bad_usage(std::string("invalid --jobs '") + value + "': a whole number from 1 to " +
                         std::to_string(companion::jobs_max));
      break;
  }
  return -1;
}

// The names after the options for --format=sqlite: the database and the data files to
// write (none: all of them), and the command line for quarnel_export.
int sqlite_names(int argc, char** argv, options& o) {
  // Comes before the other checks, so a build without SQLite gives this reason whatever else is
  // wrong with the command line.
  if (!sqlite_built_in()) {
    companion::say(
        "--format=sqlite is not built in: this quarnel-export was built without "
        "SQLite (libsqlite3-dev)");
    return exit_usage;
  }
  if (o.schema) return bad_usage("--schema goes with no --format");
  if (!o.output) return bad_usage("--format=sqlite needs --output=FILE");
  if (o.slots_given || o.all_slots)
    return bad_usage("--slots and --all-slots go with --format=jsonl and csv only");
  if (argc - optind < 1) return bad_usage("missing database name");
  // The names are kept as pointers into argv, so argv has to outlive `o`.
  o.dbname = argv[optind];
  for (int i = optind + 1; i < argc; ++i) o.datfiles.push_back(argv[i]);
  for (int i = 0; i < argc; ++i) {
    // Arguments are joined by single spaces without quoting, so one that holds a space reads like
    // two in the recorded command.
    if (i > 0) o.command += ' ';
    o.command += argv[i];
  }
  return -1;
}

// The names after the options for --schema: the database alone.
int schema_names(int argc, char** argv, options& o) {
  // The schema is the database's alone: no data file, nothing to select.
  int names = argc - optind;
  if (names < 1) return bad_usage("missing database name");
  if (names > 1)
    return bad_usage(std::string("--schema takes the database name only, not '") +
                     argv[optind + 1] + "'");
  // Only csv can fail the format test, as sqlite has gone to sqlite_names before. A written
  // --format=jsonl equals the default and passes.
  if (o.slots_given || !o.types.empty() || o.deleted || o.all_slots ||
      o.format != out_format::jsonl)
    return bad_usage("--schema goes with no --format, --slots, --type, --deleted or --all-slots");
  o.dbname = argv[optind];
  return -1;
}

}  // namespace

int parse_command_line(int argc, char** argv, options& o) {
  // Starts from fresh defaults, since slots, types and the command text are appended to and a
  // second run in the same process would otherwise keep the first one's. The two defaults asked
  // for next must be set before the options are read, so that options override them.
  o = options{};
  o.progress = companion::progress_default();
  o.jobs = companion::default_jobs();
  // The leading colon in the option string makes getopt_long stay silent and return ':' for a
  // missing argument, apart from '?' for an unknown option.
  int s = companion::read_options(
      argc, argv, ":hVj:", long_options, help_text,
      [&o](int code, const char* value) { return set_option(o, code, value); });
  if (s >= 0) return s;
  // The closed items are kept apart before merging: a slot a closed item names is asked
  // for even where an open range covers it too.
  for (const slot_range& r : o.slots)
    if (r.hi != slot_max) o.closed.push_back(r);
  // For "5-12,10-", `closed` keeps 5-12 while `slots` becomes 5 to slot_max.
  merge_ranges(o.closed);
  merge_ranges(o.slots);
  // Has to come before the next checks, which refuse --output, --force and --findings for the
  // other formats.
  if (o.format == out_format::sqlite) return sqlite_names(argc, argv, o);
  if (o.output || o.force) return bad_usage("--output and --force go with --format=sqlite");
  if (o.findings) return bad_usage("--findings goes with --format=sqlite");
  if (o.schema) return schema_names(argc, argv, o);
  int names = argc - optind;
  if (names < 1) return bad_usage("missing database name and data file name");
  if (names < 2) return bad_usage("missing data file name");
  if (names > 2) return bad_usage(std::string("too many names: '") + argv[optind + 2] + "'");
  o.dbname = argv[optind];
  o.datfile = argv[optind + 1];
  // A CSV header is built from the plan of one record type, so there is no default to fall back
  // on.
  if (o.format == out_format::csv && o.types.empty())
    return bad_usage("--format=csv needs one record type (--type=NAME)");
  return -1;
}

bool sqlite_built_in() {
#ifdef QUARNEL_HAVE_SQLITE
  // Settled when the program is built. The options are parsed alike in both builds, and
  // sqlite_names turns the format down at run time.
  return true;
#else
  return false;
#endif
}

}  // namespace quarnel::exporter
