// Writing records into a new SQLite database: a table per record type from its plan, each
// set as owner links with the place the integrity engine's walk gives every member.
#include "export/sqlite.h"

#include <limits.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/chunked.h"
#include "core/common/fd.h"
#include "core/common/latin1.h"
#include "core/common/layout.h"
#include "core/common/out.h"
#include "core/common/version.h"
#include "core/companion/companion.h"
#include "core/companion/runs.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "core/integrity/integrity.h"
#include "export/export.h"
#include "export/naming.h"

namespace quarnel::exporter {

namespace {

using companion::say;

// A data file being written.
struct source {
  int entry = 0;
  std::string path;
  std::int64_t size = 0;
  page_zero z;
  std::int64_t last = 0;  // the last slot written: NEXT SLOT - 1, or the last whole slot
  std::int64_t rows = 0;  // rows written
};

// The table of a record type.
struct table {
  std::string name;                  // as stored in SQLite (UTF-8), unquoted
  std::vector<column_name> cols;     // its columns, names in UTF-8
  std::vector<std::string> indexes;  // the index of each owner column, in order
  std::string create, insert_sql;    // its CREATE TABLE and INSERT statements
  sqlite3_stmt* insert = nullptr;    // prepared once the table is made
};

// Thrown after an SQLite call failed and was reported.
struct sql_failed {};

// What a thread that decodes rows keeps: the record being decoded, its text columns, a
// search hint by set for the places of the walks, and the plans it made itself of type
// numbers the dictionary does not name.
struct row_decoder {
  record_state rs;
  // The text columns of the row being decoded, bound when it is complete so that SQLite
  // need not copy them: where each lies, in rs.line (JSON) or in row_text (strings).
  struct pending_text {
    int col;
    bool in_line;
    std::size_t at, len;
  };
  std::vector<pending_text> texts;
  std::string row_text;
  std::vector<std::size_t> hints;
  std::vector<std::unique_ptr<type_plan>> own;
};

// Everything one --format=sqlite run keeps.
struct writer {
  const options& o;
  const std::vector<bool>& wanted;
  plan_book& plans;
  slot_reader& reader;
  // The engine's examination of the database: the place of every member in its owner's
  // walk, and with --findings the findings.
  integrity::context& ic;
  sqlite3* db = nullptr;
  std::string tmp;
  std::vector<source> sources;
  std::vector<table> tables;  // by record type number
  sqlite3_stmt* damage = nullptr;
  sqlite3_stmt* finding = nullptr;  // with --findings
  std::string text;                 // a value converted to UTF-8
  int status = exit_ok;
  row_decoder here;  // the writer thread's
};

// `name` as an SQL identifier: in double quotes, its double quotes doubled.
std::string quoted(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    q += c;
    if (c == '"') q += '"';
  }
  return q + "\"";
}

// `b`, each byte an ISO-8859-1 character, as UTF-8 in `to`.
void utf8_into(std::string& to, std::string_view b) {
  to.clear();
  latin1_append(to, b);
}

// The bytes of a JSON string the writers made (escapes \" \\ and \u00XX only).
std::string unquoted(const std::string& q) {
  std::string b;
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    if (q[i] != '\\') {
      b += q[i];
    } else if (q[i + 1] == 'u' && i + 5 < q.size()) {
      b += static_cast<char>(std::strtol(q.substr(i + 4, 2).c_str(), nullptr, 16));
      i += 5;
    } else {
      b += q[++i];
    }
  }
  return b;
}

// A name as SQL text: UTF-8.
std::string sql_name(const std::string& n) {
  std::string t;
  utf8_into(t, n);
  return t;
}

void fail(writer& w, const char* what) {
  say("%s: %s: %s", w.o.output, what, sqlite3_errmsg(w.db));
  throw sql_failed{};
}

void exec(writer& w, const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(w.db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    say("%s: %s", w.o.output, msg ? msg : "SQLite failed");
    sqlite3_free(msg);
    throw sql_failed{};
  }
}

sqlite3_stmt* prepare(writer& w, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(w.db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) !=
      SQLITE_OK)
    fail(w, "cannot prepare a statement");
  return st;
}

void step(writer& w, sqlite3_stmt* st) {
  if (sqlite3_step(st) != SQLITE_DONE) fail(w, "cannot write a row");
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
}

void bind_text(sqlite3_stmt* st, int col, std::string_view t) {
  sqlite3_bind_text(st, col, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

// ---------------------------------------------------------------- the files and their sets

// Finds the size, page zero and last slot of `src`; false after a message when its
// geometry cannot be read or it cannot be opened.
bool measure(writer& w, source& src) {
  const file_entry& fe = file_table[static_cast<std::size_t>(src.entry)];
  if (!geometry_readable(fe.page_slots, fe.slot_bytes, fe.page_bytes)) {
    say("data file %s: invalid page geometry in the dictionary %s", fe.file_name.c_str(),
        companion::dict_path.c_str());
    return false;
  }
  fd_guard fd(companion::open_data_file(w.o.dbname, src.entry, src.path));
  if (fd.fd < 0) return false;
  off_t end = ::lseek(fd.fd, 0, SEEK_END);
  src.size = end < 0 ? 0 : static_cast<std::int64_t>(end);
  unsigned char pz[page_zero_len] = {};
  long got = pread_full(fd.fd, pz, sizeof pz, 0);
  src.z = decode_page_zero(bytes(pz, got < 0 ? 0 : static_cast<std::size_t>(got)));
  std::int64_t asked = src.z.next <= 1 ? 0 : src.z.next - 1;
  std::int64_t whole = whole_slots(src.size, fe.page_bytes, fe.page_slots, fe.slot_bytes);
  src.last = std::min(asked, whole);
  if (asked > whole) {
    say("%s: the file (%lld bytes) holds %lld whole slots, NEXT SLOT - 1 is %lld; slots %lld-%lld "
        "not exported",
        src.path.c_str(), static_cast<long long>(src.size), static_cast<long long>(whole),
        static_cast<long long>(asked), static_cast<long long>(whole + 1),
        static_cast<long long>(asked));
    w.status = exit_partial;
  }
  return true;
}

// One examination of the database by the integrity engine, as quarnel-check makes it of
// the files written: every set walked once, the place of each member kept, and each
// finding handed to `sink` (none when empty). Returns exit_ok, or after a message
// exit_usage when a data file cannot be opened and exit_partial when one cannot be read.
int examine(writer& w, const std::vector<int>& entries,
            std::function<void(const integrity::context&, const integrity::finding&)> sink) {
  integrity::context& c = w.ic;
  c.opts.dbname = w.o.dbname;
  c.opts.silent = true;
  c.opts.places = true;
  c.opts.progress = w.o.progress;
  c.opts.sink = std::move(sink);
  integrity::begin(c);
  for (int e : entries) c.files[static_cast<std::size_t>(e)].checked = true;
  integrity::check_dictionary(c);
  if (!integrity::open_files(c)) return exit_usage;
  if (!integrity::scan_files(c)) return exit_partial;
  integrity::check_sets(c);
  return exit_ok;
}

// The place of slot `s` of `src` in the walk of the set of member row `k` of `tp`, or 0
// for none: only the row whose pointer the walk read, the first of its set, has one.
std::uint32_t walk_place(const writer& w, row_decoder& d, const source& src, std::int64_t s,
                         const type_plan& tp, std::size_t k) {
  const pointer_row& r = tp.members[k];
  if (k > 0 && tp.members[k - 1].set == r.set) return 0;
  const integrity::context& c = w.ic;
  if (static_cast<std::size_t>(tp.number) >= c.plans.size()) return 0;
  const integrity::pointer_at* p =
      integrity::pointer_of(c.plans[static_cast<std::size_t>(tp.number)].joins, r.set);
  if (p == nullptr || p->offset != r.offset) return 0;
  integrity::sidx me = integrity::index_of(c, make_dba(static_cast<unsigned>(src.entry), s));
  if (me == integrity::no_index || me == integrity::bad_index) return 0;
  if (d.hints.size() < c.sets.size()) d.hints.resize(c.sets.size(), 0);
  return integrity::place_in_walk(c.sets[static_cast<std::size_t>(r.set)], me,
                                  d.hints[static_cast<std::size_t>(r.set)]);
}

// ---------------------------------------------------------------- the tables

// The declared type of a field's column.
const char* column_type(const value_plan& v) {
  if (v.shape.kind == value_kind::scalar && v.shape.ndims == 0)
    return v.shape.vtype == value_type::real ? "REAL" : "INTEGER";
  if (v.shape.kind == value_kind::none || v.shape.kind == value_kind::broken) return "";
  return "TEXT";
}

// Makes the table `tb` in the file and prepares its INSERT.
void make_table(writer& w, table& tb) {
  exec(w, tb.create);
  tb.insert = prepare(w, tb.insert_sql);
}

void create_tables(writer& w) {
  std::vector<std::string> tnames = table_names();
  exec(w,
       "CREATE TABLE quarnel_export (item TEXT NOT NULL, file TEXT, value);"
       "CREATE TABLE quarnel_damage (dba INTEGER, file TEXT, slot INTEGER, value TEXT, why TEXT);"
       "CREATE TABLE quarnel_columns (record_type TEXT, type_number INTEGER, object TEXT, "
       "number INTEGER, kind TEXT NOT NULL, table_name TEXT NOT NULL, column_name TEXT NOT NULL)");
  w.damage = prepare(w, "INSERT INTO quarnel_damage VALUES (?,?,?,?,?)");
  w.tables.resize(tnames.size());
  for (std::size_t t = 0; t < w.tables.size(); ++t) w.tables[t].name = sql_name(tnames[t]);
  // The record types whose entries the dictionary holds (table 1 is the record table).
  std::size_t held = record_table.size() -
                     std::min(record_table.size(), static_cast<std::size_t>(table_missing[1]));
  std::vector<std::string> indexes;  // every table's, in order
  for (std::size_t t = 0; t < w.tables.size(); ++t) {
    table& tb = w.tables[t];
    const type_plan& tp = plan_of(w.plans, static_cast<int>(t));
    tb.cols = table_columns(tp);
    std::string sql = "CREATE TABLE " + quoted(tb.name) + " (";
    std::string ins = "INSERT INTO " + quoted(tb.name) + " VALUES (";
    std::size_t field = 0;
    for (std::size_t c = 0; c < tb.cols.size(); ++c) {
      column_name& col = tb.cols[c];
      col.name = sql_name(col.name);
      std::string type;
      if (col.kind == column_kind::record) {
        type = record_columns[c].sql_type;
      } else if (col.kind == column_kind::field) {
        type = column_type(tp.values[static_cast<std::size_t>(tp.top[field++])]);
      } else {
        type = "INTEGER";
        const set_entry& se = set_table[static_cast<std::size_t>(col.number)];
        if (col.kind == column_kind::owner && se.owner_type >= 0 &&
            static_cast<std::size_t>(se.owner_type) < w.tables.size())
          type += " REFERENCES " + quoted(w.tables[static_cast<std::size_t>(se.owner_type)].name) +
                  "(dba)";
        if (col.kind == column_kind::owner) indexes.push_back(tb.name + "." + col.name);
      }
      if (c > 0) {
        sql += ", ";
        ins += ',';
      }
      sql += quoted(col.name);
      if (!type.empty()) sql += " " + type;
      ins += '?';
    }
    tb.create = sql + ")";
    tb.insert_sql = ins + ")";
    // SQLite's work for one CREATE TABLE grows with the tables already made, so the types
    // a cut dictionary declares but does not hold get their table only with a row.
    if (t < held) make_table(w, tb);
  }
  // Indexes share the tables' names.
  std::vector<std::string> taken(std::begin(fixed_tables), std::end(fixed_tables));
  for (const table& tb : w.tables) taken.push_back(tb.name);
  indexes = unique_names(taken, std::move(indexes));
  std::size_t i = 0;
  for (table& tb : w.tables)
    for (const column_name& col : tb.cols)
      if (col.kind == column_kind::owner) tb.indexes.push_back(std::move(indexes[i++]));
}

void add_damage(writer& w, std::int64_t dba, const source& src, std::int64_t s,
                const std::string& value, const char* why) {
  sqlite3_bind_int64(w.damage, 1, dba);
  bind_text(w.damage, 2, file_table[static_cast<std::size_t>(src.entry)].file_name);
  sqlite3_bind_int64(w.damage, 3, s);
  utf8_into(w.text, value);
  bind_text(w.damage, 4, w.text);
  bind_text(w.damage, 5, why);
  step(w, w.damage);
}

// Where a decoded row goes: bound to its table's INSERT and inserted at once (rows_here),
// or kept in a run for the writer thread (rows_kept). A sink takes a row's columns
// (i64, real, nan, text that outlives the row) and its damage rows, each damage before
// the row itself as write_rows inserts them.

// Binds field `v` of slot `b` to column `col`, as the JSON Lines writer reads it.
template <class Sink>
void bind_value(row_decoder& d, const type_plan& tp, const value_plan& v, bytes b, Sink& sink,
                int col) {
  bool typed = (v.shape.kind == value_kind::scalar || v.shape.kind == value_kind::chars ||
                v.shape.kind == value_kind::text) &&
               v.shape.ndims == 0;
  std::string_view json;
  std::size_t start = 0;
  if (typed) {
    if (!value_readable(d.rs, v, b)) return;  // NULL: damaged or cut (listed)
  } else {
    start = d.rs.line.size();
    value_json(d.rs, tp, v, b);
    json = std::string_view(d.rs.line.data() + start, d.rs.line.size() - start);
    if (json == "null") return;  // NULL: damaged or cut (listed), or no value
  }
  std::size_t at = static_cast<std::size_t>(v.rel);
  auto chars = [&](std::int64_t n) {
    return std::string_view(reinterpret_cast<const char*>(b.data()) + at,
                            static_cast<std::size_t>(n));
  };
  if (v.shape.kind == value_kind::scalar && v.shape.ndims == 0) {
    if (v.shape.vtype == value_type::integer) {
      integer_value i = get_integer(b, at, v.shape.width, v.shape.uns);
      sink.i64(col, i.uns ? static_cast<std::int64_t>(i.u) : i.s);
    } else if (v.shape.vtype == value_type::address) {
      sink.i64(col, get<std::int64_t>(b, at));
    } else {
      double x = v.shape.width == 4 ? static_cast<double>(get<float>(b, at)) : get<double>(b, at);
      // SQLite would store a NaN as NULL: it is the text NaN, as in JSON Lines.
      if (std::isnan(x))
        sink.nan(col);
      else
        sink.real(col, x);
    }
  } else if (v.shape.kind == value_kind::text) {
    std::string_view t = chars(v.len);
    std::size_t from = d.row_text.size();
    latin1_append(d.row_text, t.substr(0, t.find('\0')));
    d.texts.push_back({col, false, from, d.row_text.size() - from});
  } else if (v.shape.kind == value_kind::chars && v.shape.ndims == 0) {
    std::size_t from = d.row_text.size();
    latin1_append(d.row_text, chars(v.shape.esize));
    d.texts.push_back({col, false, from, d.row_text.size() - from});
  } else {
    d.texts.push_back({col, true, start, json.size()});
  }
}

// What decode_row made of a slot.
enum class row_made { row, pass, unknown };

const std::string& ctime_name() {
  static const std::string n = record_columns[col_ctime].name;
  return n;
}
const std::string& utime_name() {
  static const std::string n = record_columns[col_utime].name;
  return n;
}

// Decodes slot `s` of `src`, its bytes `b`, into `sink` with the plan `plan_for(rtn)`
// gives: a row of the type in `rtn`, a slot passed over, or one of a type number outside
// the record table (its damage row given).
template <class Sink, class PlanFor>
row_made decode_row(const writer& w, row_decoder& d, const source& src, std::int64_t s, bytes b,
                    PlanFor&& plan_for, Sink& sink, int& rtn) {
  const file_entry& fe = file_table[static_cast<std::size_t>(src.entry)];
  rid_word rid = decode_rid(get<std::int16_t>(b, slot::rid_at));
  if (rid.deleted && !w.o.deleted) return row_made::pass;
  if (static_cast<std::size_t>(rid.rtn) >= w.tables.size()) {
    sink.damage("", "record type number outside the record table: no table, not exported");
    return row_made::unknown;
  }
  if (!w.wanted.empty() && !w.wanted[static_cast<std::size_t>(rid.rtn)]) return row_made::pass;
  rtn = rid.rtn;
  const type_plan& tp = plan_for(rid.rtn);
  record_begin(d.rs, tp, b);
  d.texts.clear();
  d.row_text.clear();
  // (SQLite counts parameters from 1)
  sink.i64(col_dba + 1, make_dba(static_cast<unsigned>(src.entry), s));
  sink.text(col_file + 1, fe.file_name);
  sink.i64(col_slot + 1, s);
  sink.i64(col_deleted + 1, rid.deleted ? 1 : 0);
  sink.i64(col_locked + 1, rid.locked ? 1 : 0);
  if (tp.timestamped) {
    if (b.size() >= slot::header_len_timestamped) {
      sink.i64(col_ctime + 1, get<std::int32_t>(b, slot::ctime_at));
      sink.i64(col_utime + 1, get<std::int32_t>(b, slot::utime_at));
    } else {
      sink.damage(ctime_name(), "does not lie inside the slot");
      sink.damage(utime_name(), "does not lie inside the slot");
    }
  }
  int col = record_cols + 1;
  for (int i : tp.top) bind_value(d, tp, tp.values[static_cast<std::size_t>(i)], b, sink, col++);
  if (!rid.deleted) {
    for (std::size_t k = 0; k < tp.members.size(); ++k, col += 2) {
      member_pointer p;
      if (!read_member_pointer(b, tp.members[k].offset, p)) {
        sink.damage("members." + name_of(names.set_names, tp.members[k].set),
                    "does not lie inside the slot");
        continue;
      }
      if (dba_slot(p.owner) != 0) sink.i64(col, p.owner);
      if (std::uint32_t place = walk_place(w, d, src, s, tp, k); place > 0)
        sink.i64(col + 1, place);
    }
    for (const pointer_row& r : tp.sets) {
      set_pointer p;
      if (read_set_pointer(b, r.offset, p))
        sink.i64(col, p.count);
      else
        sink.damage("sets." + name_of(names.set_names, r.set), "does not lie inside the slot");
      ++col;
    }
  }
  for (const damage& dm : d.rs.damaged)
    sink.damage(unquoted(*dm.name), dm.why == damage_why::cut
                                        ? "cut at the output bound of the record"
                                        : "cannot be read");
  return row_made::row;
}

// The INSERT of record type `rtn`, its table made on its first row.
sqlite3_stmt* insert_of(writer& w, int rtn) {
  table& tb = w.tables[static_cast<std::size_t>(rtn)];
  if (!tb.insert) make_table(w, tb);
  return tb.insert;
}

// Rows bound and inserted as they are decoded, on the writer thread.
struct rows_here {
  writer& w;
  const source& src;
  std::int64_t s;
  sqlite3_stmt* st = nullptr;
  void i64(int col, std::int64_t v) { sqlite3_bind_int64(st, col, v); }
  void real(int col, double v) { sqlite3_bind_double(st, col, v); }
  void nan(int col) { sqlite3_bind_text(st, col, "NaN", 3, SQLITE_STATIC); }
  void text(int col, std::string_view t) {
    sqlite3_bind_text(st, col, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
  }
  void damage(const std::string& value, const char* why) {
    add_damage(w, make_dba(static_cast<unsigned>(src.entry), s), src, s, value, why);
  }
};

// Decodes and inserts slot `s` (its bytes `b`); counts a slot of an unknown type in
// `unknown`.
void write_row_here(writer& w, row_decoder& d, source& src, std::int64_t s, bytes b,
                    std::int64_t& unknown) {
  rows_here sink{w, src, s};
  // The statement is known once the type is: the first column the row binds comes after.
  rid_word rid = decode_rid(get<std::int16_t>(b, slot::rid_at));
  if (static_cast<std::size_t>(rid.rtn) < w.tables.size() && (!rid.deleted || w.o.deleted) &&
      (w.wanted.empty() || w.wanted[static_cast<std::size_t>(rid.rtn)]))
    sink.st = insert_of(w, rid.rtn);
  int rtn = -1;
  row_made m = decode_row(
      w, d, src, s, b, [&](int t) -> const type_plan& { return plan_of(w.plans, t); }, sink, rtn);
  if (m == row_made::unknown) ++unknown;
  if (m != row_made::row) return;
  for (const row_decoder::pending_text& t : d.texts)
    sqlite3_bind_text(sink.st, t.col, (t.in_line ? d.rs.line : d.row_text).data() + t.at,
                      static_cast<int>(t.len), SQLITE_STATIC);
  step(w, sink.st);
  ++src.rows;
}

// A run of rows decoded on a worker, for the writer thread to insert in order.
struct row_run {
  struct cell {
    int col;
    char kind;  // 'i' an integer, 'r' a real, 'n' the text NaN, 't' text at `at` in `text`
    std::int64_t i;
    double r;
    std::size_t at, len;
  };
  struct note {
    std::size_t at, len;  // the damaged value's name in `text`
    const char* why;
  };
  struct row {
    std::int64_t slot;
    int rtn;  // -1: a slot of a type outside the record table (its note alone)
    std::size_t cells_end, notes_end;
  };
  std::vector<row> rows;
  std::vector<cell> cells;
  std::vector<note> notes;
  std::string text;
  row_decoder d;
  slot_reader reader;
  std::int64_t stopped = 0;  // the slot to go on from: past the run, or where it stopped
  bool unread = false;       // the slot `stopped` could not be read
};

// Rows kept in a run.
struct rows_kept {
  row_run& run;
  void i64(int col, std::int64_t v) { run.cells.push_back({col, 'i', v, 0, 0, 0}); }
  void real(int col, double v) { run.cells.push_back({col, 'r', 0, v, 0, 0}); }
  void nan(int col) { run.cells.push_back({col, 'n', 0, 0, 0, 0}); }
  void text(int col, std::string_view t) {
    run.cells.push_back({col, 't', 0, 0, run.text.size(), t.size()});
    run.text.append(t);
  }
  void damage(const std::string& value, const char* why) {
    run.notes.push_back({run.text.size(), value.size(), why});
    run.text.append(value);
  }
};

// Runs of 512 KiB of slots; a run stops once its text and columns pass 4 MiB, and the
// writer thread decodes the rest of it. QUARNEL_EXPORT_RUNS=SLOTS:CAP cuts them otherwise (for
// tests); the content is the same however runs are cut.
void row_run_shape(int slot_len, std::int64_t& slots, std::size_t& cap) {
  slots = std::max<std::int64_t>(1, (std::int64_t{512} << 10) / slot_len);
  cap = std::size_t{4} << 20;
  if (const char* e = std::getenv("QUARNEL_EXPORT_RUNS")) {
    long long n = 0, c = 0;
    if (std::sscanf(e, "%lld:%lld", &n, &c) == 2 && n > 0 && c > 0) {
      slots = n;
      cap = static_cast<std::size_t>(c);
    }
  }
}

// Says that slot `s` of `src` cannot be read, which ends its rows.
void say_unread(writer& w, const source& src, std::int64_t s) {
  say("%s: slot %lld cannot be read; slots %lld-%lld not exported", src.path.c_str(),
      static_cast<long long>(s), static_cast<long long>(s), static_cast<long long>(src.last));
  w.status = exit_partial;
}

// Thrown by the writer thread to end the runs after a slot that could not be read.
struct rows_ended {};

// Decodes the rows of `src` on o.jobs workers in runs of slots and inserts them on this
// thread in slot order: the same rows, damage rows and messages as write_rows_here.
void write_rows_in_runs(writer& w, source& src, int fd, companion::progress& pr,
                        std::int64_t& unread_slot, std::int64_t& unknown) {
  const file_entry& fe = file_table[static_cast<std::size_t>(src.entry)];
  plans_for_workers(w.plans);
  std::int64_t per_run = 0;
  std::size_t cap = 0;
  row_run_shape(fe.slot_bytes, per_run, cap);
  const std::int64_t runs = (src.last + per_run - 1) / per_run;
  auto work = [&](std::int64_t k, row_run& r) {
    r.rows.clear();
    r.cells.clear();
    r.notes.clear();
    r.text.clear();
    r.unread = false;
    const std::int64_t first = 1 + k * per_run, last = std::min(src.last, first + per_run - 1);
    // A block as large as the pages the run's slots lie on (see write_places).
    const std::int64_t pages = (last - first + fe.page_slots) / fe.page_slots + 1;
    r.reader.open(fd, fe.page_bytes, fe.page_slots, fe.slot_bytes,
                  static_cast<std::size_t>(std::min<std::int64_t>(
                      pages * fe.page_bytes, static_cast<std::int64_t>(slot_reader::read_ahead))));
    rows_kept sink{r};
    auto plan_for = [&](int t) -> const type_plan& { return worker_plan(w.plans, r.d.own, t); };
    for (std::int64_t s = first; s <= last; ++s) {
      if (r.reader.read(s) != slot_read::whole) {
        r.stopped = s;
        r.unread = true;
        return;
      }
      int rtn = -1;
      row_made m = decode_row(w, r.d, src, s, r.reader.slot(), plan_for, sink, rtn);
      if (m == row_made::pass) continue;
      if (m == row_made::row)
        for (const row_decoder::pending_text& t : r.d.texts) {
          const std::string& from = t.in_line ? r.d.rs.line : r.d.row_text;
          sink.text(t.col, std::string_view(from.data() + t.at, t.len));
        }
      r.rows.push_back({s, m == row_made::row ? rtn : -1, r.cells.size(), r.notes.size()});
      if (r.text.size() + r.cells.size() * sizeof(row_run::cell) >= cap && s < last) {
        r.stopped = s + 1;
        return;
      }
    }
    r.stopped = last + 1;
  };
  slot_reader& here = w.reader;
  auto emit = [&](std::int64_t k, row_run& r) {
    std::size_t c = 0, n = 0;
    for (const row_run::row& row : r.rows) {
      const std::int64_t dba = make_dba(static_cast<unsigned>(src.entry), row.slot);
      for (; n < row.notes_end; ++n) {
        const row_run::note& nt = r.notes[n];
        add_damage(w, dba, src, row.slot, r.text.substr(nt.at, nt.len), nt.why);
      }
      if (row.rtn < 0) {
        ++unknown;
        continue;
      }
      sqlite3_stmt* st = insert_of(w, row.rtn);
      for (; c < row.cells_end; ++c) {
        const row_run::cell& x = r.cells[c];
        if (x.kind == 'i')
          sqlite3_bind_int64(st, x.col, x.i);
        else if (x.kind == 'r')
          sqlite3_bind_double(st, x.col, x.r);
        else if (x.kind == 'n')
          sqlite3_bind_text(st, x.col, "NaN", 3, SQLITE_STATIC);
        else
          sqlite3_bind_text(st, x.col, r.text.data() + x.at, static_cast<int>(x.len),
                            SQLITE_STATIC);
      }
      step(w, st);
      ++src.rows;
    }
    const std::int64_t last = std::min(src.last, (k + 1) * per_run);
    if (r.unread) {
      unread_slot = r.stopped;
      throw rows_ended{};
    }
    if (r.stopped <= last) here.open(fd, fe.page_bytes, fe.page_slots, fe.slot_bytes);
    for (std::int64_t s = r.stopped; s <= last; ++s) {
      if (here.read(s) != slot_read::whole) {
        unread_slot = s;
        throw rows_ended{};
      }
      write_row_here(w, w.here, src, s, here.slot(), unknown);
    }
    companion::progress_tick(pr, last, src.last);
  };
  companion::ordered_runs<row_run>(runs, w.o.jobs, 2 * static_cast<std::size_t>(w.o.jobs), work,
                                   emit);
}

// Writes the rows of `src`, with the places the engine's walks gave.
void write_rows(writer& w, source& src) {
  const file_entry& fe = file_table[static_cast<std::size_t>(src.entry)];
  fd_guard fd(companion::open_data_file(w.o.dbname, src.entry, src.path));
  if (fd.fd < 0) {
    w.status = exit_partial;
    return;
  }
  std::int64_t unknown = 0;  // slots of a type outside the record table
  companion::progress pr;
  companion::progress_begin(pr, w.o.progress, "writing " + fe.file_name);
  if (w.o.jobs > 1 && src.last > 0) {
    std::int64_t unread = 0;
    try {
      write_rows_in_runs(w, src, fd.fd, pr, unread, unknown);
    } catch (const rows_ended&) {
      companion::progress_end(pr);
      say_unread(w, src, unread);
      return;
    }
  } else {
    w.reader.open(fd.fd, fe.page_bytes, fe.page_slots, fe.slot_bytes);
    for (std::int64_t s = 1; s <= src.last; ++s) {
      if ((s & companion::progress_mask) == 0) companion::progress_tick(pr, s, src.last);
      if (w.reader.read(s) != slot_read::whole) {
        companion::progress_end(pr);
        say_unread(w, src, s);
        return;
      }
      write_row_here(w, w.here, src, s, w.reader.slot(), unknown);
    }
  }
  companion::progress_tick(pr, src.last, src.last);
  companion::progress_end(pr);
  if (unknown > 0) {
    say("%s: %lld slots hold a record type number outside the record table; they are not "
        "exported (quarnel_damage lists them)",
        src.path.c_str(), static_cast<long long>(unknown));
    w.status = exit_partial;
  }
}

void write_metadata(writer& w) {
  sqlite3_stmt* st = prepare(w, "INSERT INTO quarnel_export VALUES (?,?,?)");
  auto item = [&](const char* what, const source* src, const std::string* text, std::int64_t n) {
    bind_text(st, 1, what);
    if (src) bind_text(st, 2, file_table[static_cast<std::size_t>(src->entry)].file_name);
    if (text)
      bind_text(st, 3, *text);
    else
      sqlite3_bind_int64(st, 3, n);
    step(w, st);
  };
  std::string db = w.o.dbname, ver = version, cmd = w.o.command;
  char when[32] = {};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string at = when;
  item("database", nullptr, &db, 0);
  item("version", nullptr, &ver, 0);
  item("time", nullptr, &at, 0);
  item("command", nullptr, &cmd, 0);
  for (const source& src : w.sources) {
    item("path", &src, &src.path, 0);
    item("size", &src, nullptr, src.size);
    item("next_slot", &src, nullptr, src.z.next);
    item("delete_chain", &src, nullptr, src.z.dchain);
    item("timestamp", &src, nullptr, src.z.timestamp);
    item("db_time", &src, nullptr, src.z.db_time);
    item("rows", &src, nullptr, src.rows);
  }
  sqlite3_finalize(st);
}

void create_indexes(writer& w) {
  for (const table& tb : w.tables) {
    if (!tb.insert) continue;  // not made: no row
    std::size_t i = 0;
    for (const column_name& col : tb.cols)
      if (col.kind == column_kind::owner)
        exec(w, "CREATE INDEX " + quoted(tb.indexes[i++]) + " ON " + quoted(tb.name) + " (" +
                    quoted(col.name) + ")");
  }
}

// quarnel_columns: where each column of the tables made comes from.
void write_columns(writer& w) {
  sqlite3_stmt* st = prepare(w, "INSERT INTO quarnel_columns VALUES (?,?,?,?,?,?,?)");
  for (std::size_t t = 0; t < w.tables.size(); ++t) {
    const table& tb = w.tables[t];
    if (!tb.insert) continue;
    std::string type = sql_name(name_of(names.rec_names, static_cast<std::int64_t>(t)));
    for (const column_name& col : tb.cols) {
      bind_text(st, 1, type);
      sqlite3_bind_int64(st, 2, static_cast<std::int64_t>(t));
      if (col.kind == column_kind::record) {
        bind_text(st, 3, col.name);
      } else {
        utf8_into(w.text,
                  name_of(col.kind == column_kind::field ? names.fld_names : names.set_names,
                          col.number));
        bind_text(st, 3, w.text);
        sqlite3_bind_int64(st, 4, col.number);
      }
      bind_text(st, 5, kind_word(col.kind));
      bind_text(st, 6, tb.name);
      bind_text(st, 7, col.name);
      step(w, st);
    }
  }
  sqlite3_finalize(st);
}

// True when `a` and `b` name the same file.
bool same_file(const struct stat& a, const char* b) {
  struct stat sb;
  return ::stat(b, &sb) == 0 && sb.st_dev == a.st_dev && sb.st_ino == a.st_ino;
}

// ---------------------------------------------------------------- the findings

// Adds finding `f` of the engine's examination `c` to quarnel_findings: the fields of
// quarnel-check --json (NULL where it writes null) and the record's dba when it names a
// slot.
void add_finding(writer& w, const integrity::context& c, const integrity::finding& f) {
  sqlite3_stmt* st = w.finding;
  const integrity::kind_info& k = integrity::kinds[static_cast<int>(f.k)];
  auto text = [&](int col, const std::string& t) {
    utf8_into(w.text, t);
    bind_text(st, col, w.text);
  };
  bind_text(st, 1, k.name);
  bind_text(st, 2, k.error ? "error" : "warning");
  text(3, f.file < 0 ? c.dict_name : integrity::file_name(c, f.file));
  if (f.slot >= 0) sqlite3_bind_int64(st, 4, f.slot);
  if (f.rtype >= 0) text(5, integrity::type_name(c, f.rtype));
  if (f.set >= 0) text(6, integrity::set_name(c, f.set));
  if (!f.expected.empty()) text(7, f.expected);
  if (!f.found.empty()) text(8, f.found);
  text(9, f.message);
  if (f.file >= 0 && f.slot >= 1)
    sqlite3_bind_int64(st, 10, make_dba(static_cast<unsigned>(f.file), f.slot));
  step(w, st);
}

// ---------------------------------------------------------------- the run

// SQLite's page size for an export of `bytes` of data files: small pages keep a small
// export small; large ones write a large export faster.
int page_size_for(std::int64_t bytes) {
  if (bytes <= (std::int64_t{4} << 20)) return 4096;
  if (bytes <= (std::int64_t{64} << 20)) return 16384;
  return 65536;
}

// Writes the whole database into w.tmp; returns the export's status, or after a message
// sets w.status to -1 (nothing to keep) and returns the status to end with.
int write_database(writer& w, const std::vector<int>& entries) {
  // One thread uses the connection: no mutexes, and no memory statistics (which can be
  // turned off only before SQLite starts; a later run in the same process keeps them so).
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  if (sqlite3_open_v2(w.tmp.c_str(), &w.db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    fail(w, "cannot create the database");
  std::int64_t bytes = 0;
  for (const source& src : w.sources) bytes += src.size;
  exec(w, "PRAGMA page_size=" + std::to_string(page_size_for(bytes)) +
              "; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
              "PRAGMA locking_mode=EXCLUSIVE; BEGIN");
  create_tables(w);
  std::function<void(const integrity::context&, const integrity::finding&)> sink;
  if (w.o.findings) {
    exec(w,
         "CREATE TABLE quarnel_findings (kind TEXT NOT NULL, severity TEXT NOT NULL, file TEXT, "
         "slot INTEGER, record_type TEXT, \"set\" TEXT, expected TEXT, found TEXT, message TEXT, "
         "dba INTEGER)");
    w.finding = prepare(w, "INSERT INTO quarnel_findings VALUES (?,?,?,?,?,?,?,?,?,?)");
    sink = [&w](const integrity::context& c, const integrity::finding& f) { add_finding(w, c, f); };
  }
  if (int s = examine(w, entries, std::move(sink)); s != exit_ok) {
    w.status = -1;
    return s;
  }
  for (source& src : w.sources) write_rows(w, src);
  write_metadata(w);
  write_columns(w);
  create_indexes(w);
  if (w.o.findings) exec(w, "CREATE INDEX \"quarnel_findings.dba\" ON quarnel_findings (dba)");
  exec(w, "COMMIT");
  return w.status;
}

// ---------------------------------------------------------------- the temporary file

// What the signal handler removes: the temporary file's name, in a buffer of its own
// (the handler may read nothing else), while `temp_armed` is set.
char temp_name[PATH_MAX];
volatile std::sig_atomic_t temp_armed = 0;

constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int caught_count = static_cast<int>(sizeof caught / sizeof caught[0]);

// Async-signal-safe only: removes the temporary file, then raises the signal again under
// its default action (SA_RESETHAND put it back).
extern "C" void remove_temp_on_signal(int sig) {
  int saved = errno;
  if (temp_armed) (void)::unlink(temp_name);
  (void)::raise(sig);
  errno = saved;
}

// The temporary file beside the output: removed on a signal, and whenever the run ends
// without renaming it, however it ends.
struct temp_file {
  std::string& name;
  struct sigaction previous[caught_count];
  bool replaced[caught_count] = {};

  explicit temp_file(std::string& n) : name(n) {
    for (int i = 0; i < caught_count; ++i) {
      struct sigaction now {};
      if (::sigaction(caught[i], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
      struct sigaction sa {};
      sa.sa_handler = remove_temp_on_signal;
      sa.sa_flags = static_cast<int>(SA_RESETHAND);
      sigfillset(&sa.sa_mask);
      replaced[i] = ::sigaction(caught[i], &sa, &previous[i]) == 0;
    }
  }
  ~temp_file() {
    if (temp_armed) (void)::unlink(temp_name);
    temp_armed = 0;
    for (int i = 0; i < caught_count; ++i)
      if (replaced[i]) (void)::sigaction(caught[i], &previous[i], nullptr);
  }
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;

  // Makes the file (with the mode a new file would get); false with errno set.
  bool make() {
    sigset_t all, was;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &was);
    int fd = ::mkstemp(name.data());
    int err = errno;
    if (fd >= 0 && name.size() < sizeof temp_name) {
      std::memcpy(temp_name, name.c_str(), name.size() + 1);
      temp_armed = 1;
    }
    ::sigprocmask(SIG_SETMASK, &was, nullptr);
    if (fd < 0) {
      errno = err;
      return false;
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    return true;
  }
  // Gives the file its final name; false with errno set.
  bool keep_as(const char* to) {
    if (::rename(name.c_str(), to) != 0) return false;
    temp_armed = 0;
    return true;
  }
};

// The output file must be new (unless --force), no directory and no file the export
// reads: false after saying why.
bool output_ok(const options& o, const std::vector<int>& entries) {
  struct stat out_st;
  if (::stat(o.output, &out_st) != 0) return true;
  if (S_ISDIR(out_st.st_mode)) {
    say("%s is a directory; --output names the SQLite file to write", o.output);
    return false;
  }
  bool read_here = same_file(out_st, companion::dict_path.c_str());
  for (int e : entries) {
    std::string path;
    if (companion::data_file_path(o.dbname, e, path) && same_file(out_st, path.c_str()))
      read_here = true;
  }
  if (read_here) {
    say("%s is a file of database %s; it is not written", o.output, o.dbname);
    return false;
  }
  if (!o.force) {
    say("%s exists; --force replaces it", o.output);
    return false;
  }
  return true;
}

}  // namespace

int export_sqlite(const options& o, const std::vector<bool>& wanted, plan_book& plans,
                  slot_reader& reader) {
  integrity::context ic;
  writer w{o, wanted, plans, reader, ic, nullptr, {}, {}, {}, nullptr, nullptr, {}, exit_ok, {}};
  // The files: those named, or every data file of the database.
  std::vector<int> entries;
  if (o.datfiles.empty()) {
    for (std::size_t e = 0; e < file_table.size(); ++e)
      if (companion::is_data_file(static_cast<int>(e))) entries.push_back(static_cast<int>(e));
  }
  for (const char* name : o.datfiles) {
    int e = companion::find_file(name);
    if (e < 0 || !companion::is_data_file(e)) {
      say(e < 0 ? "%s is not a file of database %s (dictionary %s)"
                : "%s is not a data file of database %s (dictionary %s)",
          name, o.dbname, companion::dict_path.c_str());
      companion::list_data_files(o.dbname);
      return exit_usage;
    }
    entries.push_back(e);
  }
  if (!output_ok(o, entries)) return exit_usage;
  // A table has at most 2000 columns in SQLite as it is usually built.
  for (std::size_t t = 0; t < record_table.size() && t < type_numbers; ++t) {
    const type_plan& tp = plan_of(plans, static_cast<int>(t));
    std::size_t cols = record_cols + tp.top.size() + 2 * tp.members.size() + tp.sets.size();
    if (cols > static_cast<std::size_t>(csv_columns_max)) {
      say("record type '%s' makes %zu columns, more than the %lld a table may have in SQLite; "
          "export it as JSON Lines",
          name_of(names.rec_names, static_cast<std::int64_t>(t)).c_str(), cols,
          static_cast<long long>(csv_columns_max));
      return exit_usage;
    }
  }
  // Each file once; a file number that a database address cannot hold is not written.
  std::vector<int> written;
  for (int e : entries) {
    if (e > 0xff || std::find(written.begin(), written.end(), e) != written.end()) continue;
    written.push_back(e);
    source src;
    src.entry = e;
    w.sources.push_back(std::move(src));
  }
  for (source& src : w.sources)
    if (!measure(w, src)) return exit_usage;

  w.tmp = std::string(o.output) + ".XXXXXX";
  temp_file tf(w.tmp);
  if (!tf.make()) {
    say("%s: cannot create a file beside it: %s", o.output, std::strerror(errno));
    return exit_partial;
  }
  int status = exit_partial;
  try {
    status = write_database(w, written);
  } catch (const sql_failed&) {
    status = exit_partial;
    w.status = -1;
  }
  for (table& tb : w.tables) sqlite3_finalize(tb.insert);
  sqlite3_finalize(w.damage);
  sqlite3_finalize(w.finding);
  if (sqlite3_close(w.db) != SQLITE_OK && w.status >= 0) {
    say("%s: cannot close the database", o.output);
    w.status = -1;
    status = exit_partial;
  }
  if (w.status < 0) return status;
  if (!tf.keep_as(o.output)) {
    say("%s: cannot rename %s to it: %s", o.output, w.tmp.c_str(), std::strerror(errno));
    return exit_partial;
  }
  return status;
}

}  // namespace quarnel::exporter
