// What the companion tools share: messages, opening a database read-only the way the
// dump finds it, and the progress line.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/common/fd.h"

namespace quarnel::companion {

// The program's name for its messages ("quarnel-check"); set once by the tool's main.
extern const char* prog;

// A number as the companions' messages write it: decimal, with its sign.
inline std::string num(std::int64_t v) {
  return std::to_string(v);
}

// Writes "<prog>: " and the filled format and a newline on standard error (after the
// report writer has been flushed).
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Says a mistake on the command line as say() does, then the pointer to the help:
// "Try '<prog> --help' for more information."
void say_usage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// What is wrong with the option getopt_long just refused, given what it returned (':'
// for a missing value, '?' otherwise) and the argument vector it read: "unknown option
// '--bogus'", "unknown option '-z'", "option '--json=yes' takes no value", "option '--x'
// needs a value". Reads optopt and optind.
std::string option_problem(int c, char** argv);

// Writes the --version text on standard output: "<prog> (Ombrix <version>)" and the
// copyright line.
void put_version();

// The exit status of a companion run that could not go on, a mistake on the command
// line among them; each tool's own "failed" status has this value.
constexpr int status_cannot_run = 2;

// Says a mistake on the command line as say_usage does; returns status_cannot_run.
int usage_error(const std::string& what);

// Runs `body`, the whole run of the companion named `prog` (set as companion::prog,
// and named by the report writer when a write fails): a report that could not be
// written, or memory running out (said), ends it with status_cannot_run; otherwise
// the run's own status.
int guarded_run(const char* prog, const std::function<int()>& body);

// Reads the options of a companion's command line with getopt_long, from a fresh
// start. `shorts` and `longs` are getopt_long's (the table ends with an entry of zeros;
// 'h' and 'V' stand for --help and --version in both). -h writes `help`, -V the
// version text, on standard output, and the run ends with status 0; every other
// option goes to `on` with its code and its value (null without one), which returns -1
// to go on or the status to end the run with; an option getopt_long refuses (unknown,
// a value missing or one too many) is said with option_problem's words and the
// pointer to the help, and ends the run with status_cannot_run. Returns -1 with optind
// at the first operand, or the exit status.
int read_options(int argc, char** argv, const char* shorts, const option* longs, const char* help,
                 const std::function<int(int code, const char* value)>& on);

// Why `path` could not be opened, in plain words, after open_u failed with `err`: "is a
// directory" and "is not a regular file" for what open_u refuses, otherwise the
// system's reason.
std::string open_failure(const char* path, int err);

// The dictionary's full name as the dump builds it (the first DBDPATH directory, the
// database name's directory part, ".dbd"); written by open_database.
extern std::string dict_path;

// Finds and loads the dictionary of `dbname` and its names, read-only. On failure says
// which file, the full name tried and why, and returns false.
bool open_database(const char* dbname);

// Loads the dictionary file `path` and its names, read-only, as the dictionary in use;
// on failure says why and returns false. Sets dict_path. With `why`, a dictionary that
// opens but cannot be loaded leaves the reason there instead of saying it (one that
// cannot be opened is said, and leaves `why` empty).
bool load_dictionary(const char* path, std::string* why = nullptr);

// The file-table entry named `name` (any kind), or -1.
int find_file(const char* name);

// True when entry `entry` of the file table is a data file.
bool is_data_file(int entry);

// Says the names of the database's data files, as one line "<prog>: data files of
// DB: a, b".
void list_data_files(const char* dbname);

// The full name of data file entry `entry` as the dump builds it (the file-table name,
// the database name's directory part, the first DBFPATH directory); false when the
// name would be too long.
bool data_file_path(const char* dbname, int entry, std::string& path);

// Opens data file entry `entry` read-only; on failure says which file, the full name
// tried and why, and returns -1.
int open_data_file(const char* dbname, int entry, std::string& path);

// Resets the core (core_reset) and what this module keeps (dict_path), so that a
// companion can run again in the same process; prog stays as the tool set it.
void reset();

// The progress line on standard error: shown only when `on`, redrawn at most a few
// times a second, erased by progress_end.
struct progress {
  bool on = false;
  std::string what;
  std::int64_t last_ms = -1;
  bool drawn = false;
};
// Whether progress is shown by default: only when standard error is a terminal.
bool progress_default();
void progress_begin(progress& p, bool on, std::string what);
// A loop over many units calls progress_tick only when (n & progress_mask) == 0, so
// that the clock is read once every 4096 units.
constexpr std::int64_t progress_mask = 0xfff;
// Reports `done` of `total` units (draws only when enough time has passed).
void progress_tick(progress& p, std::int64_t done, std::int64_t total);
void progress_end(progress& p);

}  // namespace quarnel::companion
