// The run sequence of quarnel-export: options, database and data file, the slots to
// visit, the sequential read in large blocks, and what is said when a slot is missing.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/fd.h"
#include "core/common/latin1.h"
#include "core/common/layout.h"
#include "core/common/out.h"
#include "core/common/slot_reader.h"
#include "core/companion/companion.h"
#include "core/companion/runs.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "core/status/status.h"
#include "export/export.h"
#include "export/naming.h"
#include "export/options.h"
#include "export/plan.h"
#include "export/records.h"
#include "export/schema.h"
#ifdef QUARNEL_HAVE_SQLITE
#include "export/sqlite.h"
#endif

namespace quarnel::exporter {

namespace {

using companion::say;

struct geometry {
  int pgsize, slots_per_pg, slot_len;
};

// True when every byte of `s` is zero.
bool all_zero(bytes s) {
  for (unsigned char c : s)
    if (c != 0) return false;
  return true;
}

std::string range_text(std::int64_t lo, std::int64_t hi) {
  return lo == hi ? "slot " + std::to_string(lo)
                  : "slots " + std::to_string(lo) + "-" + std::to_string(hi);
}

// Everything one run keeps: its options, the record types it exports, the plans of the
// record types met, the JSON writer's state and the read-ahead block. Each run starts
// with a fresh one, so nothing of a run outlives it.
struct context {
  options o;
  std::vector<bool> wanted;  // by type number, when --type is given
  int csv_type = -1;         // the one type of --format=csv
  plan_book plans;
  record_state records;
  slot_reader reader;
};

// Marks in `wanted` every record type named `name` (its bytes as stored); false when
// none is.
bool mark_type(const std::string& name, std::vector<bool>& wanted, int& distinct) {
  bool found = false;
  for (std::size_t t = 0; t < record_table.size() && t < names.rec_names.size() && t < type_numbers;
       ++t) {
    if (names.rec_names[t] != name) continue;
    found = true;
    if (!wanted[t]) ++distinct;
    wanted[t] = true;
  }
  return found;
}

// The record types --type names, as a table by type number; false after saying which
// name is unknown. A name is taken as the stored bytes first and, when no type has
// them, as UTF-8 for the ISO-8859-1 bytes the dictionary stores (--type=été).
bool resolve_types(const options& o, std::vector<bool>& wanted, int& distinct) {
  wanted.assign(type_numbers, false);
  distinct = 0;
  std::string latin1;
  for (const std::string& name : o.types) {
    if (mark_type(name, wanted, distinct)) continue;
    if (utf8_latin1(name, latin1) && latin1 != name && mark_type(latin1, wanted, distinct))
      continue;
    std::string list;
    for (std::size_t t = 0; t < record_table.size() && t < type_numbers; ++t) {
      if (!list.empty()) list += ", ";
      list += escaped_name(names.rec_names, static_cast<std::int64_t>(t));
    }
    say("unknown record type '%s'; the record types of %s are: %s", name.c_str(), o.dbname,
        list.empty() ? "(none)" : list.c_str());
    return false;
  }
  return true;
}

// The record types to export: `wanted` by type number when --type is given, and for CSV
// the one type in `csv_type`. False after saying what is wrong.
bool choose_types(context& cx) {
  int distinct = 0;
  if (!resolve_types(cx.o, cx.wanted, distinct)) return false;
  cx.csv_type = -1;
  if (cx.o.format == out_format::csv) {
    if (distinct != 1) {
      companion::say_usage("--format=csv needs exactly one record type; --type names %d", distinct);
      return false;
    }
    cx.csv_type =
        static_cast<int>(std::find(cx.wanted.begin(), cx.wanted.end(), true) - cx.wanted.begin());
  }
  return true;
}

// Data file entry `entry` must hold every type --type names: false after naming the data
// file that holds one that it does not.
bool types_in_file(const context& cx, int entry) {
  for (std::size_t t = 0; t < cx.wanted.size() && t < record_table.size(); ++t) {
    if (!cx.wanted[t]) continue;
    std::size_t holder = record_table[t].file_no;
    if (holder == static_cast<std::size_t>(entry) || holder >= file_table.size()) continue;
    say("record type '%s' is kept in data file %s, not in %s",
        name_of(names.rec_names, static_cast<std::int64_t>(t)).c_str(),
        file_table[holder].file_name.c_str(), cx.o.datfile);
    return false;
  }
  return true;
}

// One data file being exported: its name, descriptor, size and geometry, and its last
// slot to read.
struct file_run {
  std::string path;
  fd_guard fd;
  geometry g{};
  std::int64_t size = 0;
  std::int64_t last = 0;
};

// Opens data file `entry` and reads its size and page zero; exit_ok, or the status to
// end with (said).
int open_file(const context& cx, int entry, file_run& f) {
  const options& o = cx.o;
  const file_entry& fe = file_table[static_cast<std::size_t>(entry)];
  f.g = geometry{fe.page_bytes, fe.page_slots, fe.slot_bytes};
  const geometry& g = f.g;
  if (!geometry_readable(g.slots_per_pg, g.slot_len, g.pgsize)) {
    say("data file %s: invalid page geometry in the dictionary %s (%d slots per page, %d-byte "
        "slots, "
        "%d-byte pages)",
        o.datfile, companion::dict_path.c_str(), g.slots_per_pg, g.slot_len, g.pgsize);
    return exit_usage;
  }
  f.fd.fd = companion::open_data_file(o.dbname, entry, f.path);
  if (f.fd.fd < 0) return exit_usage;
  off_t end = ::lseek(f.fd.fd, 0, SEEK_END);
  if (end < 0) {
    say("%s: cannot find the file's size: %s; nothing exported", f.path.c_str(),
        std::strerror(errno));
    return exit_partial;
  }
  f.size = static_cast<std::int64_t>(end);
  if (f.size < page_zero_len && !o.all_slots) {
    say("%s: the file (%lld bytes) is too short to hold page zero (%d bytes); nothing "
        "exported",
        f.path.c_str(), static_cast<long long>(f.size), page_zero_len);
    return exit_partial;
  }
  unsigned char pz[page_zero_len] = {};
  long got = o.all_slots ? 0 : pread_full(f.fd.fd, pz, sizeof pz, 0);
  if (got < 0) {
    say("%s: error reading page zero: %s; nothing exported", f.path.c_str(), std::strerror(errno));
    return exit_partial;
  }
  page_zero z = decode_page_zero(bytes(pz, static_cast<std::size_t>(got)));
  f.last = o.all_slots ? whole_slots(f.size, g.pgsize, g.slots_per_pg, g.slot_len)
                       : (z.next <= 1 ? 0 : z.next - 1);
  return exit_ok;
}

// The selected slots: the list clipped to the last slot; closed items beyond it are
// said, and make the status exit_partial, while open ones simply end there.
std::vector<slot_range> selected_slots(const options& o, const file_run& f, int& status) {
  std::vector<slot_range> sel;
  if (!o.slots_given) {
    if (f.last > 0) sel.push_back({1, f.last});
    return sel;
  }
  for (const slot_range& r : o.slots)
    if (r.lo <= f.last) sel.push_back({r.lo, std::min(r.hi, f.last)});
  for (const slot_range& r : o.closed) {
    if (r.hi > f.last) {
      std::int64_t from = std::max(r.lo, f.last + 1);
      say("%s: %s not exported: the last slot is %lld%s", f.path.c_str(),
          range_text(from, r.hi).c_str(), static_cast<long long>(f.last),
          o.all_slots ? " (the last whole slot of the file)" : " (NEXT SLOT - 1)");
      status = exit_partial;
    }
  }
  return sel;
}

// Whether the CSV of record type `csv_type` fits a table of SQLite (said when not).
bool csv_fits(context& cx, int csv_type) {
  const type_plan& tp = plan_of(cx.plans, csv_type);
  if (csv_width(tp) <= csv_columns_max) return true;
  say("record type '%s' makes %s%lld CSV columns, more than the %lld a table may have "
      "in SQLite; export it as JSON Lines",
      name_of(names.rec_names, csv_type).c_str(), tp.cells == cells_max ? "over " : "",
      static_cast<long long>(csv_width(tp)), static_cast<long long>(csv_columns_max));
  return false;
}

// Says why slot `s` could not be read (`got`, at offset `at`), which ends the export of
// the selected slots from it on.
void say_unread(const file_run& f, std::int64_t s, slot_read got, std::int64_t at,
                std::int64_t final_slot, int read_errno) {
  std::string rest =
      s == final_slot ? "it is" : "the selected slots up to " + std::to_string(final_slot) + " are";
  if (got == slot_read::no_offset) {
    say("%s: slot %lld lies beyond any file offset; %s not exported", f.path.c_str(),
        static_cast<long long>(s), rest.c_str());
  } else if (got == slot_read::error) {
    say("%s: error reading slot %lld at offset %lld: %s; %s not exported", f.path.c_str(),
        static_cast<long long>(s), static_cast<long long>(at), std::strerror(read_errno),
        rest.c_str());
  } else if (got == slot_read::ends_inside) {
    say("%s: the file (%lld bytes) ends inside slot %lld (offset %lld, %d bytes); %s not "
        "exported",
        f.path.c_str(), static_cast<long long>(f.size), static_cast<long long>(s),
        static_cast<long long>(at), f.g.slot_len, rest.c_str());
  } else {
    say("%s: the file (%lld bytes) ends before slot %lld (offset %lld); %s not exported",
        f.path.c_str(), static_cast<long long>(f.size), static_cast<long long>(s),
        static_cast<long long>(at), rest.c_str());
  }
}

// What becomes of a slot once read.
enum class slot_step { write, pass, unread };

// Judges slot `s`, read as `got` into `b`: written (its record id word in `w`), passed
// over, or not read, which ends the walk.
slot_step judge(const context& cx, const file_run& f, std::int64_t s, slot_read got, bytes b,
                rid_word& w) {
  const options& o = cx.o;
  // Where slots overlap their page's end, a slot below the last whole one can run
  // past the end of the file while later ones lie inside it: --all-slots passes over
  // it and goes on to every whole slot.
  if (o.all_slots && s < f.last && (got == slot_read::ends_inside || got == slot_read::ends_before))
    return slot_step::pass;
  if (got != slot_read::whole) return slot_step::unread;
  w = decode_rid(get<std::int16_t>(b, slot::rid_at));
  if (w.deleted && !o.deleted) return slot_step::pass;
  if (!o.types.empty() && !cx.wanted[static_cast<std::size_t>(w.rtn)]) return slot_step::pass;
  if (o.all_slots && all_zero(b)) return slot_step::pass;
  return slot_step::write;
}

// Writes slot `b` as a CSV row or a JSON line.
void write_record(const context& cx, record_state& rs, const type_plan& tp, rid_word w, bytes b,
                  const slot_place& place) {
  if (cx.csv_type >= 0)
    write_csv_row(tp, w, b, place);
  else
    write_json(rs, tp, w, b, place);
}

// A slot that could not be read, for say_unread.
struct unread_slot {
  std::int64_t slot = -1;  // -1: none
  slot_read got = slot_read::whole;
  std::int64_t at = 0;
  int read_errno = 0;
};

// Writes the records of the selected slots on this thread alone; false when a slot could
// not be read (said).
bool write_slots_here(context& cx, int entry, const file_run& f,
                      const std::vector<slot_range>& sel) {
  const options& o = cx.o;
  std::int64_t total = 0;
  for (const slot_range& r : sel) total += r.hi - r.lo + 1;
  slot_reader& reader = cx.reader;
  reader.open(f.fd.fd, f.g.pgsize, f.g.slots_per_pg, f.g.slot_len);
  companion::progress pr;
  companion::progress_begin(pr, o.progress, std::string("exporting ") + o.datfile);
  std::int64_t done = 0;
  for (const slot_range& r : sel) {
    for (std::int64_t s = r.lo; s <= r.hi; ++s, ++done) {
      if ((done & companion::progress_mask) == 0) companion::progress_tick(pr, done, total);
      slot_read got = reader.read(s);
      int read_errno = errno;
      std::int64_t at = reader.offset();
      bytes b = reader.slot();
      rid_word w{};
      slot_step step = judge(cx, f, s, got, b, w);
      if (step == slot_step::pass) continue;
      if (step == slot_step::unread) {
        companion::progress_end(pr);
        say_unread(f, s, got, at, sel.back().hi, read_errno);
        return false;
      }
      write_record(cx, cx.records, plan_of(cx.plans, w.rtn), w, b,
                   slot_place{s, at, make_dba(static_cast<unsigned>(entry), s)});
    }
  }
  companion::progress_end(pr);
  return true;
}

// The selected slots as one row of places: the place of each range's first slot.
struct slot_places {
  const std::vector<slot_range>& sel;
  std::vector<std::int64_t> starts;
  std::int64_t total = 0;
};

// What one thread keeps to write slots: its reader, its JSON writer's state, and the
// plans it made itself of type numbers the dictionary does not name.
struct slot_writer {
  slot_reader reader;
  record_state rs;
  std::vector<std::unique_ptr<type_plan>> own;
  bool begun = false;
};

// How runs of slots are cut: the slots a run takes, and the output it may reach before
// its work stops and leaves the rest of the run to the writer thread (the slot that
// passes it is written whole, so a run holds at most this and one record).
struct run_shape {
  std::int64_t slots;
  std::size_t cap;
};

// Runs of 512 KiB of slots for JSON Lines (about a MiB of JSON on usual records), and
// of 2 MiB for the CSV of one type, whose rows are fewer and shorter, with a cap of 4
// MiB. QUARNEL_EXPORT_RUNS=SLOTS:CAP cuts them otherwise, so that tests can make many
// small runs and reach the cap on small files; the output is the same however runs are
// cut.
run_shape shape_of_runs(int slot_len, bool csv) {
  const std::int64_t bytes = std::int64_t{csv ? 2048 : 512} << 10;
  run_shape rs{std::max<std::int64_t>(1, bytes / slot_len), std::size_t{4} << 20};
  if (const char* e = std::getenv("QUARNEL_EXPORT_RUNS")) {
    long long slots = 0, cap = 0;
    if (std::sscanf(e, "%lld:%lld", &slots, &cap) == 2 && slots > 0 && cap > 0)
      rs = run_shape{slots, static_cast<std::size_t>(cap)};
  }
  return rs;
}

// Writes the slots at places [from, to) of `sp` with `sw` through this thread's writer,
// stopping at a slot that cannot be read (kept in `unread`). With `out` the walk stops
// once out's text passes `cap` bytes, and returns the place to go on from; else `to`.
std::int64_t write_places(const context& cx, int entry, const file_run& f, const slot_places& sp,
                          slot_writer& sw, std::int64_t from, std::int64_t to, const out_run* out,
                          std::size_t cap, unread_slot& unread) {
  if (!sw.begun) {
    records_begin(sw.rs, cx.o.datfile);
    sw.begun = true;
  }
  // A block as large as the pages the run's slots lie on, so that no run reads ahead
  // what the next one reads again.
  const std::int64_t pages = (to - from + f.g.slots_per_pg - 1) / f.g.slots_per_pg + 1;
  sw.reader.open(f.fd.fd, f.g.pgsize, f.g.slots_per_pg, f.g.slot_len,
                 static_cast<std::size_t>(std::min<std::int64_t>(
                     pages * f.g.pgsize, static_cast<std::int64_t>(slot_reader::read_ahead))));
  std::size_t i = static_cast<std::size_t>(
      std::upper_bound(sp.starts.begin(), sp.starts.end(), from) - sp.starts.begin() - 1);
  std::int64_t p = from;
  while (p < to) {
    const slot_range& r = sp.sel[i];
    std::int64_t s = r.lo + (p - sp.starts[i]);
    std::int64_t end = std::min(to, sp.starts[i] + (r.hi - r.lo + 1));
    for (; p < end; ++p, ++s) {
      slot_read got = sw.reader.read(s);
      int read_errno = errno;
      std::int64_t at = sw.reader.offset();
      bytes b = sw.reader.slot();
      rid_word w{};
      slot_step step = judge(cx, f, s, got, b, w);
      if (step == slot_step::pass) continue;
      if (step == slot_step::unread) {
        unread = unread_slot{s, got, at, read_errno};
        return p;
      }
      write_record(cx, sw.rs, worker_plan(cx.plans, sw.own, w.rtn), w, b,
                   slot_place{s, at, make_dba(static_cast<unsigned>(entry), s)});
      if (out != nullptr && out->size() >= cap) return p + 1;
    }
    ++i;
  }
  return to;
}

// A run of slots done on a worker: its output, where it stopped, the slot it could not
// read.
struct slot_run {
  out_run out;
  slot_writer sw;
  std::int64_t stopped = 0;
  unread_slot unread;
};

// Makes the calling thread write into `r` until the end of the scope.
struct run_output {
  explicit run_output(out_run& r) { out_to_run(&r); }
  ~run_output() { out_to_run(nullptr); }
  run_output(const run_output&) = delete;
  run_output& operator=(const run_output&) = delete;
};

// Thrown by the writer thread to end the runs after a slot that could not be read.
struct walk_ended {};

// Writes the records of the selected slots on o.jobs workers in runs of slots, the
// writer thread handing each run on in order; the same output, messages and progress
// as write_slots_here. False when a slot could not be read (said).
bool write_slots_in_runs(context& cx, int entry, const file_run& f,
                         const std::vector<slot_range>& sel) {
  const options& o = cx.o;
  plans_for_workers(cx.plans);
  slot_places sp{sel, {}, 0};
  for (const slot_range& r : sel) {
    sp.starts.push_back(sp.total);
    sp.total += r.hi - r.lo + 1;
  }
  const run_shape shape = shape_of_runs(f.g.slot_len, cx.csv_type >= 0);
  const std::int64_t per_run = shape.slots;
  const std::int64_t runs = (sp.total + per_run - 1) / per_run;
  companion::progress pr;
  companion::progress_begin(pr, o.progress, std::string("exporting ") + o.datfile);
  slot_writer here;  // the writer thread's, for the rest of a run past its cap
  unread_slot unread;
  auto work = [&](std::int64_t k, slot_run& r) {
    r.out.clear();
    r.unread = unread_slot{};
    run_output to(r.out);
    std::int64_t from = k * per_run, to_place = std::min(sp.total, from + per_run);
    r.stopped = write_places(cx, entry, f, sp, r.sw, from, to_place, &r.out, shape.cap, r.unread);
  };
  auto emit = [&](std::int64_t k, slot_run& r) {
    out_put_run(r.out);
    std::int64_t from = k * per_run, to_place = std::min(sp.total, from + per_run);
    unread = r.unread;
    if (unread.slot < 0 && r.stopped < to_place)
      write_places(cx, entry, f, sp, here, r.stopped, to_place, nullptr, 0, unread);
    if (unread.slot >= 0) throw walk_ended{};
    companion::progress_tick(pr, to_place, sp.total);
  };
  try {
    companion::ordered_runs<slot_run>(runs, o.jobs, 2 * static_cast<std::size_t>(o.jobs), work,
                                      emit);
  } catch (const walk_ended&) {
    companion::progress_end(pr);
    say_unread(f, unread.slot, unread.got, unread.at, sel.back().hi, unread.read_errno);
    return false;
  }
  companion::progress_end(pr);
  return true;
}

// Writes the records of the selected slots; false when a slot could not be read (said).
bool write_slots(context& cx, int entry, const file_run& f, const std::vector<slot_range>& sel) {
  if (cx.o.jobs <= 1 || sel.empty()) return write_slots_here(cx, entry, f, sel);
  return write_slots_in_runs(cx, entry, f, sel);
}

// A salvage walk says what the file's last, partial slot held no room for; true when
// it did.
bool said_partial_slot(const options& o, const file_run& f) {
  std::int64_t next_at = 0;
  bool next_selected =
      !o.slots_given || std::any_of(o.slots.begin(), o.slots.end(), [&](const slot_range& r) {
        return f.last < slot_max && r.lo <= f.last + 1 && f.last + 1 <= r.hi;
      });
  if (!o.all_slots || f.last >= slot_max || !next_selected ||
      !slot_offset(f.last + 1, f.g.pgsize, f.g.slots_per_pg, f.g.slot_len, next_at) ||
      next_at >= f.size)
    return false;
  say("%s: the file (%lld bytes) ends inside slot %lld (offset %lld, %d bytes); it is not "
      "exported",
      f.path.c_str(), static_cast<long long>(f.size), static_cast<long long>(f.last + 1),
      static_cast<long long>(next_at), f.g.slot_len);
  return true;
}

int export_file(context& cx, int entry) {
  file_run f;
  if (int s = open_file(cx, entry, f); s != exit_ok) return s;
  int status = exit_ok;
  std::vector<slot_range> sel = selected_slots(cx.o, f, status);
  if (cx.csv_type >= 0 && !csv_fits(cx, cx.csv_type)) return exit_usage;
  records_begin(cx.records, cx.o.datfile);
  if (cx.csv_type >= 0) write_csv_header(plan_of(cx.plans, cx.csv_type));
  if (!write_slots(cx, entry, f, sel)) {
    out_flush();
    return exit_partial;
  }
  if (said_partial_slot(cx.o, f)) status = exit_partial;
  out_flush();
  return status;
}

// The run itself; every early end returns its status or throws.
int export_run(context& cx, int argc, char** argv) {
  const options& o = cx.o;
  int s = parse_command_line(argc, argv, cx.o);
  if (s >= 0) return s;
  if (!companion::open_database(o.dbname)) return exit_usage;
  if (o.schema) return write_schema(o.dbname);
  // The types first: a wrong name is said before the data file is looked for.
  if (!choose_types(cx)) return exit_usage;
#ifdef QUARNEL_HAVE_SQLITE
  if (o.format == out_format::sqlite)
    return export_sqlite(o, o.types.empty() ? std::vector<bool>() : cx.wanted, cx.plans, cx.reader);
#endif
  int entry = companion::find_file(o.datfile);
  if (entry < 0 || !companion::is_data_file(entry)) {
    say(entry < 0 ? "%s is not a file of database %s (dictionary %s)"
                  : "%s is not a data file of database %s (dictionary %s)",
        o.datfile, o.dbname, companion::dict_path.c_str());
    companion::list_data_files(o.dbname);
    return exit_usage;
  }
  if (!types_in_file(cx, entry)) return exit_usage;
  return export_file(cx, entry);
}

}  // namespace

int run(int argc, char** argv) {
  companion::prog = "quarnel-export";
  out_name_failures(companion::prog);
  try {
    context cx;
    return export_run(cx, argc, argv);
  } catch (const stop& st) {
    return st.status;
  } catch (const std::bad_alloc&) {
    out_discard();
    say("out of memory");
    return exit_usage;
  }
}

void reset_all() {
  companion::reset();
}

}  // namespace quarnel::exporter
