// The state one repair keeps: its options, the output files (temporary names until the
// whole repair has succeeded), the change log and its counters. Internal to src/repair/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/slot_reader.h"
#include "core/integrity/integrity.h"

namespace quarnel::repair {

using integrity::kind;
using integrity::kind_count;

enum class orphans { reconnect, disconnect };

// The pass of the repair a kind of finding is mended in and what its fix needs, as the
// core's list of kinds says in each kind's row.
using integrity::gate;
using integrity::pass;

// The gate of kind `k`, from its row of the kinds list.
constexpr gate gate_of(kind k) {
  return integrity::kinds[static_cast<int>(k)].needs;
}

struct options {
  bool dry_run = false;
  bool json = false;
  bool quiet = false;
  bool progress = false;
  int jobs = 1;  // worker threads of the examinations (--jobs)
  bool clear_locks = false;
  bool accept_loss = false;  // go ahead when the copy cannot hold every slot of the source
  orphans orphan = orphans::reconnect;
  const char* dbname = nullptr;
  const char* outdir = nullptr;  // may be null with --dry-run
};

// One output file: the copy of a source file, open read-write.
struct out_file {
  std::string name;  // the final name, relative to OUTDIR (may hold directories)
  std::string temp;  // its temporary name in OUTDIR; empty for an unnamed file
  int fd = -1;
  int entry = -1;       // file-table entry; -1 for the dictionary, the country table, the log
  bool placed = false;  // renamed to its final name
};

// What one change is: the file entry (-1 for the dictionary), its slot (0 for page zero), the byte
// offset in the file, what it changes in the schema's terms and the bytes and values before and
// after.
struct change {
  kind k{};
  int entry = 0;
  std::int64_t slot = 0;
  std::int64_t offset = 0;
  std::string what;
  std::vector<unsigned char> before, after;
  std::string before_value, after_value;
  std::string why;       // the evidence for a decision that overrules a stored value, or empty
  bool consent = false;  // needs --accept-loss: it gives up slots of the source
};

// A range of slots of the source that the copy cannot hold: cut off by a file shorter
// than its NEXT SLOT says, or every slot of a file too short to hold NEXT SLOT itself
// (emptied: how far its slots went is then known only from the links that name them).
// With what elsewhere points into it: records whose set or member pointers name a slot
// of the range, by the file they lie in.
struct loss {
  int entry = 0;
  bool emptied = false;
  // A zero slot below NEXT SLOT that the delete chain does not name: a record lost there
  // (`named`: set links name it) or a slot of unknown kind (none does); first == last.
  bool zero = false, named = false;
  std::int64_t first = 1, last = 0;  // slots; with `emptied`, last is the highest named
  std::int64_t size = 0, next = 0;   // the source file's size and NEXT SLOT
  struct pointing {
    int entry;
    std::int64_t members, owners;
  };
  std::vector<pointing> from;  // by file entry, ascending
};

struct context {
  options opts;
  std::vector<out_file> outs;           // the dictionary, the data files (by entry), the log
  std::vector<int> out_of_entry;        // index into outs by file-table entry, -1 for none
  int log_out = -1;                     // index of the log in outs, -1 with --dry-run
  std::string log_text;                 // change log lines not yet written to the log file
  std::string log_line;                 // the change being logged, as a JSON line
  std::vector<std::string> file_names;  // escaped, by file-table entry
  // OUTDIR, open and locked for the run; the temporary names planned for the outputs
  // and the subdirectories the final names need (parents first), both relative to it and
  // fixed before the first file is made, so that a signal handler can remove them.
  int dir_fd = -1;
  std::vector<std::string> temps, dirs;
  std::size_t dirs_made = 0;              // dirs[0 .. dirs_made) were made by this run
  std::vector<std::string> key_files;     // the key files copied, by their file-table names
  std::vector<std::int64_t> source_size;  // size of each source data file, by entry
  std::vector<loss> losses;               // with --accept-loss, for the summary
  // By file entry: the reader of the copy's slots (opened when first asked for, one slot
  // a read), told of every write to the copy (write_at).
  std::vector<std::unique_ptr<slot_reader>> readers;
  // Slots would be lost and --accept-loss was not given: the run ends with status_loss
  // (a dry run still prints the whole plan first).
  bool loss_refused = false;
  // Counters for the summary.
  std::int64_t changes = 0;
  std::int64_t by_kind[kind_count] = {};
  std::int64_t restored = 0;  // record id words given back
  std::int64_t quarantined = 0, reconnected = 0, disconnected = 0, locks_cleared = 0;
  std::int64_t check_errors = 0, check_warnings = 0;

  context() = default;
  context(const context&) = delete;
  context& operator=(const context&) = delete;
  ~context();
};

// ---------------------------------------------------------------- OUTDIR and copies

// The name in OUTDIR of file-table name `table_name` (`shown` in messages): the part the
// dump joins to a directory (after the last ':'), without empty and "." components.
// False after a message naming the file when that part is absolute or has a ".."
// component, since the copy could then not stand under OUTDIR.
bool out_name(const std::string& table_name, const std::string& shown, std::string& name);

// Refuses an OUTDIR that is not a directory, not empty, the directory of any file of
// the database (`sources`: the full names of its files) or in use by another repair;
// creates it when missing and holds an exclusive lock on it (flock) until the context
// goes. Then plans a temporary name for each of the final `names` (relative to OUTDIR)
// and for the log, and the subdirectories they need, and arranges for SIGINT,
// SIGTERM, SIGHUP and SIGPIPE to remove what the run has made before the process ends.
// False after a message.
bool ready_outdir(context& c, const std::vector<std::string>& sources,
                  const std::vector<std::string>& names);

// Makes the copy of `from` (its final name `name`, relative to OUTDIR) under the next
// planned temporary name, or an unnamed file with --dry-run, copying the bytes by data
// extents (holes stay holes) with copy_file_range (read and write where it cannot). -1
// after a message.
int copy_out(context& c, int from, const std::string& name, int entry);

// A new empty output file for the log. False after a message.
bool open_log(context& c);

// Writes `n` bytes at `off` of an output file. False after a message.
bool write_at(context& c, int entry, const void* p, std::size_t n, std::int64_t off);

// Flushes the log, syncs every output file, makes the subdirectories and renames each
// file into place without replacing anything (the log last, so that an OUTDIR without
// repair.log is an unfinished repair), then syncs the directories. Nothing with
// --dry-run. False after a message, the files already renamed removed again.
bool commit(context& c);

// Removes the temporary files and the subdirectories of a run that did not succeed, and
// puts the signal actions back as they were before ready_outdir.
void discard(context& c);

// ---------------------------------------------------------------- the change log

// Applies a change to the copy and logs it: a line on standard output (text, or JSON
// with --json; none with --quiet) and a JSON line in the log file. False after a
// message when the write fails.
bool apply(context& c, const change& ch);

// Logs bytes that are kept but fall out of use (a partial slot past NEXT SLOT).
void note(context& c, const change& ch);

// Logs the errors left in the copy (`json`: the checker's JSON lines of them), each
// line as {"remaining":FINDING} in the log file. False after a message when the write
// fails.
bool log_remaining(context& c, const std::string& json);

// The summary line, on standard output (unless --quiet) and in the log file: with the
// sizes of every data file before and after and the slots lost.
void summary(context& c, int status);

// ---------------------------------------------------------------- the repairs

// Decides NEXT SLOT from `e`'s facts and applies the changes; true when any NEXT SLOT
// changed (the files must then be examined again). False in `ok` after a write failure.
bool fix_next_slots(context& c, const integrity::context& e, bool& ok);

// Gives back the record id word of slots whose own address, set links and absence from
// the delete chain say they hold a live record (marked deleted, or a type number that
// names no record type); true when any changed (the files must then be examined again).
// False in `ok` after a write failure.
bool restore_records(context& c, integrity::context& e, bool& ok);

// Zero slots below NEXT SLOT, from `e`'s facts (examined, findings kept): one the delete
// chain names is marked deleted (a free slot for the chain pass); a run that ends the used
// range and that nothing names lowers NEXT SLOT; any other is lost (set links name it: the
// record there, else a slot of unknown kind), added to c.losses and, with consent (or in a
// dry run), made a free slot. Without --accept-loss a loss sets c.loss_refused and, but
// in a dry run, nothing is changed. True when anything changed (the files must then be
// examined again). False in `ok` after a write failure.
bool settle_zeros(context& c, integrity::context& e, bool& ok);

// Says each loss on standard error: its range, why and what points into it.
void tell_losses(const context& c, const std::vector<loss>& losses);

// Decides and applies every other repair from the facts of `e` (recorded with the
// chain and walk orders and the findings kept): quarantines, addresses, lock bits,
// delete chains, sets. False after a write failure.
bool fix_all(context& c, integrity::context& e);

// ---------------------------------------------------------------- the dictionary weighed

// What the findings that weigh the dictionary against the data (dict-geometry,
// dict-type-file, dict-set-offset, dict-set-type) leave the repair, from `e`, the copy
// examined before any change: none found (the data is repaired), every number they name
// given back on unanimous evidence (given_back: the copy's dictionary is mended and no
// data byte is changed in this run), or one they cannot resolve (refused: said, with how
// to use a known-good dictionary; nothing is written).
enum class dict_verdict { sound, given_back, refused };
dict_verdict weigh_dictionary(context& c, const integrity::context& e);

// Writes each number of `e`'s weighing back into the copy's dictionary, one logged change
// each (its place the dictionary entry), and into the dictionary in use, so that the
// copy is examined under it. False after a write failure.
bool give_back_dictionary(context& c, const integrity::context& e);

// How to check and repair the data with a known-good dictionary (DBDPATH, DBFPATH).
std::string known_good_hint(const context& c);

// ---------------------------------------------------------------- losses

// The slot ranges of the sources that the copy cannot hold, from the files as
// integrity::open_files left them in `src` (sizes, page zero, slots held).
std::vector<loss> find_losses(const integrity::context& src);

// Counts, for each loss, the records of `e` (examined: slot marks and set records filled)
// whose set or member pointers name a slot of its range; raises an emptied file's last
// slot to the highest named. Only links the engine could not take are read again.
void count_pointing(const integrity::context& e, std::vector<loss>& losses);

// A loss in words, for its message and the summary: its range ("slots 25-30", "slot 7",
// "every slot" for an emptied file no link names), why it is lost ("the file is 0
// bytes") and what points into it ("11 members in library.d02 point into them").
std::string loss_range(const loss& l);
std::string loss_why(const loss& l);
std::string loss_pointing(const context& c, const loss& l);

}  // namespace quarnel::repair
