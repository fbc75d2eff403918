// The exporter's command line: options, the two names (or one with --schema), and the
// --slots list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel::exporter {

enum class out_format { jsonl, csv, sqlite };

// A range of slot numbers, both ends included; `hi` is slot_max for an open end.
struct slot_range {
  std::int64_t lo, hi;
};
constexpr std::int64_t slot_max = INT64_MAX;

struct options {
  out_format format = out_format::jsonl;
  bool slots_given = false;
  std::vector<slot_range> slots;   // sorted, overlaps and neighbours merged
  std::vector<slot_range> closed;  // the items with two ends alone, likewise merged
  std::vector<std::string> types;  // --type names, in the order given
  bool deleted = false;
  bool all_slots = false;
  bool progress = false;
  bool schema = false;  // --schema: the database's schema instead of records
  const char* dbname = nullptr;
  const char* datfile = nullptr;
  std::vector<const char*> datfiles;  // --format=sqlite: the data files named (none: all)
  const char* output = nullptr;       // --output=FILE
  bool force = false;                 // --force: replace an existing --output file
  bool findings = false;              // --findings: the checker's findings into the file
  int jobs = 1;                       // --jobs: worker threads; 1 runs on the main thread alone
  std::string command;                // the command line, as it is recorded in SQLite
};

// True when this build writes SQLite (libsqlite3 was found at configure time).
bool sqlite_built_in();

// Parses a --slots list ("5-12,20,100-") and adds its ranges to `out` (unsorted).
// Slot numbers are decimal, 1 or more; a range's end is not below its start. On a
// malformed list returns false and says why in `why`.
bool parse_slot_list(const char* text, std::vector<slot_range>& out, std::string& why);

// Sorts ranges and merges those that overlap or touch.
void merge_ranges(std::vector<slot_range>& r);

// Fills `o` from the command line. Returns -1 to go on, or the exit status to end with
// (0 after --help or --version, exit_usage after a message on standard error).
int parse_command_line(int argc, char** argv, options& o);

}  // namespace quarnel::exporter
