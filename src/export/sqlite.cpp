// Writing records into a new SQLite database: a table per record type from its plan, each
// set as owner links with the place the owner's walk gives every member.
#include "export/sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "export/export.h"
#include "export/naming.h"

namespace quarnel::exporter {

namespace {

using companion::say;

// A record address as the walks need it: a slot the export can hold (1 to 2^32 - 1)
// and its file number; slot 0 for any other address, which no walk can reach.
struct __attribute__((packed)) short_dba {
  std::uint32_t slot = 0;
  std::uint8_t file = 0;
};

short_dba shorten(std::int64_t dba) {
  std::int64_t s = dba_slot(dba);
  if (s < 1 || s > std::int64_t{UINT32_MAX}) return {};
  return {static_cast<std::uint32_t>(s), static_cast<std::uint8_t>(dba_file(dba))};
}

// A member pointer row of a live record, as the first pass reads it: 14 bytes, as many
// are held at once as the database has member pointers. A pointer that does not lie
// inside the slot has owner slot 0, so that no walk takes it. (The owner column is read
// from the slot again when the row is written.)
struct __attribute__((packed)) link {
  std::uint32_t owner_slot = 0, next_slot = 0;
  std::uint32_t position = 0;  // its place in the owner's walk; 0 when no walk reached it
  std::uint8_t owner_file = 0, next_file = 0;
};

// A data file being written.
struct source {
  int entry = 0;
  std::string path;
  std::int64_t size = 0;
  page_zero z;
  std::int64_t last = 0;                  // the last slot read
  std::int64_t rows = 0;                  // rows written
  std::vector<std::int16_t> rtn;          // by slot: the live record's type, -1 for none
  std::vector<std::uint32_t> first_link;  // by slot: the index of its first member row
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

// Everything one --format=sqlite run keeps.
struct writer {
  const options& o;
  const std::vector<bool>& wanted;
  plan_book& plans;
  record_state& rs;
  slot_reader& reader;
  sqlite3* db = nullptr;
  std::string tmp;
  std::vector<source> sources;
  int by_file[256] = {};      // file number to index in sources, or -1
  chunked<link> links;        // the member rows of every live record, in slot order
  chunked<short_dba> firsts;  // the first member of every set pointer of a live
                              // record, in slot order (slot 0 where none was read)
  std::vector<table> tables;  // by record type number
  sqlite3_stmt* damage = nullptr;
  std::string text;  // a value converted to UTF-8
  int status = exit_ok;
  // The text columns of the row being written, bound when it is complete so that SQLite
  // need not copy them: where each lies, in rs.line (JSON) or in row_text (strings).
  struct pending_text {
    int col;
    bool in_line;
    std::size_t at, len;
  };
  std::vector<pending_text> texts;
  std::string row_text;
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

// ---------------------------------------------------------------- first pass: links

// Reads every whole live slot of `src` up to NEXT SLOT - 1 for its type and pointers.
bool read_links(writer& w, source& src) {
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
  src.rtn.assign(static_cast<std::size_t>(src.last + 1), -1);
  src.first_link.assign(static_cast<std::size_t>(src.last + 1), 0);
  w.reader.open(fd.fd, fe.page_bytes, fe.page_slots, fe.slot_bytes);
  for (std::int64_t s = 1; s <= src.last; ++s) {
    if (w.reader.read(s) != slot_read::whole) {
      say("%s: slot %lld cannot be read; slots %lld-%lld not exported", src.path.c_str(),
          static_cast<long long>(s), static_cast<long long>(s), static_cast<long long>(src.last));
      w.status = exit_partial;
      src.last = s - 1;
      break;
    }
    bytes b = w.reader.slot();
    rid_word rid = decode_rid(get<std::int16_t>(b, slot::rid_at));
    if (rid.deleted) continue;
    type_plan& tp = plan_of(w.plans, rid.rtn);
    src.rtn[static_cast<std::size_t>(s)] = rid.rtn;
    if (w.links.size() + tp.members.size() > UINT32_MAX) {
      say("%s: more member pointers than this export can hold; slots %lld-%lld not exported",
          src.path.c_str(), static_cast<long long>(s), static_cast<long long>(src.last));
      w.status = exit_partial;
      src.last = s - 1;
      break;
    }
    src.first_link[static_cast<std::size_t>(s)] = static_cast<std::uint32_t>(w.links.size());
    for (const pointer_row& r : tp.members) {
      member_pointer p;
      link l;
      if (read_member_pointer(b, r.offset, p)) {
        short_dba o = shorten(p.owner), n = shorten(p.next);
        l.owner_slot = o.slot;
        l.owner_file = o.file;
        l.next_slot = n.slot;
        l.next_file = n.file;
      }
      w.links.push_back(l);
    }
    for (const pointer_row& r : tp.sets) {
      set_pointer p;
      w.firsts.push_back(read_set_pointer(b, r.offset, p) ? shorten(p.first) : short_dba{});
    }
  }
  return true;
}

// The member row of set `set` in the live record at `dba`, or nullptr when no record
// written is there or its type is no member of the set.
link* link_at(writer& w, short_dba dba, int set) {
  int i = w.by_file[dba.file];
  if (i < 0) return nullptr;
  source& src = w.sources[static_cast<std::size_t>(i)];
  std::int64_t s = dba.slot;
  if (s < 1 || s > src.last || src.rtn[static_cast<std::size_t>(s)] < 0) return nullptr;
  const type_plan& tp = plan_of(w.plans, src.rtn[static_cast<std::size_t>(s)]);
  for (std::size_t k = 0; k < tp.members.size(); ++k)
    if (tp.members[k].set == set)
      return &w.links[static_cast<std::size_t>(src.first_link[static_cast<std::size_t>(s)]) + k];
  return nullptr;
}

// Walks every owner's chain: each member reached whose owner pointer names that owner
// gets the next place. A member already placed ends the walk, so a loop cannot run on.
void walk_sets(writer& w) {
  std::size_t next_first = 0;  // the set pointers come in the order the first pass read them
  for (const source& src : w.sources) {
    for (std::int64_t s = 1; s <= src.last; ++s) {
      std::int16_t rtn = src.rtn[static_cast<std::size_t>(s)];
      if (rtn < 0) continue;
      auto owner = static_cast<std::uint32_t>(s);
      auto file = static_cast<std::uint8_t>(src.entry);
      for (const pointer_row& r : plan_of(w.plans, rtn).sets) {
        if (next_first >= w.firsts.size()) return;
        short_dba p = w.firsts[next_first++];
        std::uint32_t place = 0;
        while (link* l = link_at(w, p, r.set)) {
          if (l->owner_slot != owner || l->owner_file != file || l->position != 0) break;
          l->position = ++place;
          p = {l->next_slot, l->next_file};
        }
      }
    }
  }
}

// ---------------------------------------------------------------- the tables

// The declared type of a field's column.
const char* column_type(const value_plan& v) {
  if (v.kind == value_kind::scalar && v.ndims == 0)
    return v.vtype == value_type::real ? "REAL" : "INTEGER";
  if (v.kind == value_kind::none || v.kind == value_kind::broken) return "";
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
    type_plan& tp = plan_of(w.plans, static_cast<int>(t));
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

// Binds field `v` of slot `b` to column `col`, as the JSON Lines writer reads it.
void bind_value(writer& w, type_plan& tp, value_plan& v, bytes b, sqlite3_stmt* st, int col) {
  bool typed =
      (v.kind == value_kind::scalar || v.kind == value_kind::chars || v.kind == value_kind::text) &&
      v.ndims == 0;
  std::string_view json;
  std::size_t start = 0;
  if (typed) {
    if (!value_readable(w.rs, v, b)) return;  // NULL: damaged or cut (listed)
  } else {
    start = w.rs.line.size();
    value_json(w.rs, tp, v, b);
    json = std::string_view(w.rs.line.data() + start, w.rs.line.size() - start);
    if (json == "null") return;  // NULL: damaged or cut (listed), or no value
  }
  std::size_t at = static_cast<std::size_t>(v.rel);
  auto chars = [&](std::int64_t n) {
    return std::string_view(reinterpret_cast<const char*>(b.data()) + at,
                            static_cast<std::size_t>(n));
  };
  if (v.kind == value_kind::scalar && v.ndims == 0) {
    if (v.vtype == value_type::integer) {
      integer_value i = get_integer(b, at, v.width, v.uns);
      sqlite3_bind_int64(st, col, i.uns ? static_cast<std::int64_t>(i.u) : i.s);
    } else if (v.vtype == value_type::address) {
      sqlite3_bind_int64(st, col, get<std::int64_t>(b, at));
    } else {
      double d = v.width == 4 ? static_cast<double>(get<float>(b, at)) : get<double>(b, at);
      // SQLite would store a NaN as NULL: it is the text NaN, as in JSON Lines.
      if (std::isnan(d))
        sqlite3_bind_text(st, col, "NaN", 3, SQLITE_STATIC);
      else
        sqlite3_bind_double(st, col, d);
    }
  } else if (v.kind == value_kind::text) {
    std::string_view t = chars(v.len);
    std::size_t from = w.row_text.size();
    latin1_append(w.row_text, t.substr(0, t.find('\0')));
    w.texts.push_back({col, false, from, w.row_text.size() - from});
  } else if (v.kind == value_kind::chars && v.ndims == 0) {
    std::size_t from = w.row_text.size();
    latin1_append(w.row_text, chars(v.esize));
    w.texts.push_back({col, false, from, w.row_text.size() - from});
  } else {
    w.texts.push_back({col, true, start, json.size()});
  }
}

// Writes the rows of `src`: its slots again, with the places the walks gave.
void write_rows(writer& w, source& src) {
  const file_entry& fe = file_table[static_cast<std::size_t>(src.entry)];
  fd_guard fd(companion::open_data_file(w.o.dbname, src.entry, src.path));
  if (fd.fd < 0) {
    w.status = exit_partial;
    return;
  }
  w.reader.open(fd.fd, fe.page_bytes, fe.page_slots, fe.slot_bytes);
  static const std::string ctime_name = record_columns[col_ctime].name,
                           utime_name = record_columns[col_utime].name;
  std::int64_t unknown = 0;  // slots of a type outside the record table
  for (std::int64_t s = 1; s <= src.last; ++s) {
    if (w.reader.read(s) != slot_read::whole) {
      say("%s: slot %lld cannot be read on the second pass", src.path.c_str(),
          static_cast<long long>(s));
      w.status = exit_partial;
      return;
    }
    bytes b = w.reader.slot();
    rid_word rid = decode_rid(get<std::int16_t>(b, slot::rid_at));
    if (rid.deleted && !w.o.deleted) continue;
    std::int64_t dba = make_dba(static_cast<unsigned>(src.entry), s);
    if (static_cast<std::size_t>(rid.rtn) >= w.tables.size()) {
      add_damage(w, dba, src, s, "",
                 "record type number outside the record table: no table, not exported");
      ++unknown;
      continue;
    }
    if (!w.wanted.empty() && !w.wanted[static_cast<std::size_t>(rid.rtn)]) continue;
    type_plan& tp = plan_of(w.plans, rid.rtn);
    table& tb = w.tables[static_cast<std::size_t>(rid.rtn)];
    if (!tb.insert) make_table(w, tb);
    sqlite3_stmt* st = tb.insert;
    record_begin(w.rs, b);
    w.texts.clear();
    w.row_text.clear();
    // (SQLite counts parameters from 1)
    sqlite3_bind_int64(st, col_dba + 1, dba);
    sqlite3_bind_text(st, col_file + 1, fe.file_name.data(), static_cast<int>(fe.file_name.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(st, col_slot + 1, s);
    sqlite3_bind_int(st, col_deleted + 1, rid.deleted ? 1 : 0);
    sqlite3_bind_int(st, col_locked + 1, rid.locked ? 1 : 0);
    if (tp.timestamped) {
      if (b.size() >= slot::header_len_timestamped) {
        sqlite3_bind_int64(st, col_ctime + 1, get<std::int32_t>(b, slot::ctime_at));
        sqlite3_bind_int64(st, col_utime + 1, get<std::int32_t>(b, slot::utime_at));
      } else {
        add_damage(w, dba, src, s, ctime_name, "does not lie inside the slot");
        add_damage(w, dba, src, s, utime_name, "does not lie inside the slot");
      }
    }
    int col = record_cols + 1;
    for (int i : tp.top) bind_value(w, tp, tp.values[static_cast<std::size_t>(i)], b, st, col++);
    // (the links of the first pass, unless the slot changed since)
    if (!rid.deleted && src.rtn[static_cast<std::size_t>(s)] == rid.rtn) {
      std::uint32_t first = src.first_link[static_cast<std::size_t>(s)];
      for (std::size_t k = 0; k < tp.members.size(); ++k, col += 2) {
        const link& l = w.links[static_cast<std::size_t>(first) + k];
        member_pointer p;
        if (!read_member_pointer(b, tp.members[k].offset, p)) {
          add_damage(w, dba, src, s, "members." + name_of(names.set_names, tp.members[k].set),
                     "does not lie inside the slot");
          continue;
        }
        if (dba_slot(p.owner) != 0) sqlite3_bind_int64(st, col, p.owner);
        if (l.position > 0) sqlite3_bind_int64(st, col + 1, l.position);
      }
      for (const pointer_row& r : tp.sets) {
        set_pointer p;
        if (read_set_pointer(b, r.offset, p))
          sqlite3_bind_int64(st, col, p.count);
        else
          add_damage(w, dba, src, s, "sets." + name_of(names.set_names, r.set),
                     "does not lie inside the slot");
        ++col;
      }
    }
    for (const damage& d : w.rs.damaged)
      add_damage(
          w, dba, src, s, unquoted(*d.name),
          d.why == damage_why::cut ? "cut at the output bound of the record" : "cannot be read");
    for (const writer::pending_text& t : w.texts)
      sqlite3_bind_text(st, t.col, (t.in_line ? w.rs.line : w.row_text).data() + t.at,
                        static_cast<int>(t.len), SQLITE_STATIC);
    step(w, st);
    ++src.rows;
  }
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

int write_database(writer& w) {
  // One thread uses the connection: no mutexes, and no memory statistics (which can be
  // turned off only before SQLite starts; a later run in the same process keeps them so).
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  if (sqlite3_open_v2(w.tmp.c_str(), &w.db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    fail(w, "cannot create the database");
  exec(w,
       "PRAGMA page_size=65536; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
       "PRAGMA locking_mode=EXCLUSIVE; BEGIN");
  create_tables(w);
  for (source& src : w.sources) write_rows(w, src);
  write_metadata(w);
  write_columns(w);
  create_indexes(w);
  exec(w, "COMMIT");
  return w.status;
}

}  // namespace

int export_sqlite(const options& o, const std::vector<bool>& wanted, plan_book& plans,
                  record_state& rs, slot_reader& reader) {
  writer w{o,  wanted, plans, rs,      reader, nullptr, {}, {}, {},
           {}, {},     {},    nullptr, {},     exit_ok, {}, {}};
  std::fill(std::begin(w.by_file), std::end(w.by_file), -1);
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
  // The output: new, unless --force, and never a file the export reads.
  struct stat out_st;
  if (::stat(o.output, &out_st) == 0) {
    bool read_here = same_file(out_st, companion::dict_path.c_str());
    for (int e : entries) {
      std::string path;
      if (companion::data_file_path(o.dbname, e, path) && same_file(out_st, path.c_str()))
        read_here = true;
    }
    if (read_here) {
      say("%s is a file of database %s; it is not written", o.output, o.dbname);
      return exit_usage;
    }
    if (!o.force) {
      say("%s exists; --force replaces it", o.output);
      return exit_usage;
    }
  }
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
  for (int e : entries) {
    if (e > 0xff || w.by_file[e] >= 0) continue;
    w.by_file[e] = static_cast<int>(w.sources.size());
    source src;
    src.entry = e;
    w.sources.push_back(std::move(src));
  }
  for (source& src : w.sources)
    if (!read_links(w, src)) return exit_usage;
  walk_sets(w);

  w.tmp = std::string(o.output) + ".XXXXXX";
  int tfd = ::mkstemp(w.tmp.data());
  if (tfd < 0) {
    say("%s: cannot create a file beside it: %s", o.output, std::strerror(errno));
    return exit_partial;
  }
  // mkstemp makes the file private; the database gets the mode a new file would get.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(tfd, 0666 & ~mask);
  ::close(tfd);
  int status = exit_partial;
  try {
    status = write_database(w);
  } catch (const sql_failed&) {
    status = exit_partial;
    w.status = -1;
  }
  for (table& tb : w.tables) sqlite3_finalize(tb.insert);
  sqlite3_finalize(w.damage);
  if (sqlite3_close(w.db) != SQLITE_OK && w.status >= 0) {
    say("%s: cannot close the database", o.output);
    w.status = -1;
  }
  if (w.status < 0 || ::rename(w.tmp.c_str(), o.output) != 0) {
    if (w.status >= 0)
      say("%s: cannot rename %s to it: %s", o.output, w.tmp.c_str(), std::strerror(errno));
    ::unlink(w.tmp.c_str());
    return exit_partial;
  }
  return status;
}

}  // namespace quarnel::exporter
