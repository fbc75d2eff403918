// --format=sqlite, read back through the SQLite C library: typed columns for every type
// letter, set owners and the places their walks give, foreign keys and integrity, and
// the rules for the output file.
#ifdef QUARNEL_HAVE_SQLITE

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "export/export_run.h"
#include "export/sqlite_read.h"
#include "fixture/builder.h"

namespace quarnel::fixture {
namespace {

using sql::cell;
using sql::db_file;

constexpr std::uint16_t uns = 4;

field_def fd(char type, std::int16_t len, std::int16_t offset,
             std::array<std::int16_t, 4> dims = {}, std::uint16_t flags = 0,
             std::int16_t record = 0) {
  return field_def{type, len, dims, offset, record, flags};
}

std::int64_t integer(std::int64_t v) {
  return v;
}

// Every type letter into its column: integers as INTEGER (unsigned ones as their
// unsigned value), reals as REAL (NaN as the text NaN), an address as the INTEGER of its
// dba, strings as UTF-8 TEXT up to their NUL, a single character and a character array
// the dimensions do not divide as all of their bytes, arrays as JSON text.
TEST(Sqlite, EveryTypeLetterIntoItsColumn) {
  temp_dir dir;
  dictionary d;
  d.files = {{"db.d01", 'd', 2, 100, 256}};
  d.fields = {fd('s', 2, 10), fd('s', 2, 12, {}, uns), fd('i', 4, 14),      fd('i', 4, 18, {}, uns),
              fd('l', 4, 22), fd('f', 4, 26),          fd('F', 8, 30),      fd('f', 4, 38),
              fd('F', 8, 42), fd('F', 8, 50),          fd('d', 8, 58),      fd('c', 6, 66),
              fd('c', 1, 72), fd('c', 3, 73),          fd('s', 4, 76, {2}), fd('c', 5, 80, {2, 2}),
              fd('i', 4, 98)};
  d.fld_names = {"S",   "SU", "I", "IU", "L", "F",   "D",   "NAN", "MZ",
                 "INF", "A",  "P", "N",  "E", "ARR", "ODD", "OUT"};
  d.records = {{0, 100, 0, static_cast<std::int16_t>(d.fields.size()), 0}};
  d.rec_names = {"R"};
  data_file f;
  f.page_bytes = 256;
  f.page_slots = 2;
  f.slot_bytes = 100;
  f.next = 2;
  f.timestamp = 214;
  f.db_time = 1767603600;
  slot_bytes s(100);
  s.head(0, dba(0, 1), true);
  s.i16(10, -1).i16(12, -1).i32(14, -1).i32(18, -1);
  s.i32(22, std::numeric_limits<std::int32_t>::min()).f32(26, 8.99f).f64(30, 0.1);
  s.f32(38, std::numeric_limits<float>::quiet_NaN()).f64(42, -2.5);
  s.f64(50, std::numeric_limits<double>::infinity()).i64(58, dba(1, 5));
  s.str(66, "abc").str(73, "\xe9t\xe9").i16(76, 7).i16(78, 8).str(80, std::string("ab\0cd", 5));
  f.slots[1] = s;
  write_db(dir.path, d, f);
  run_result r = run_export({"--format=sqlite", "--output=out.db", "db"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  db_file db(dir / "out.db");
  auto rows = db.rows("SELECT * FROM R");
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<cell>& c = rows[0];
  ASSERT_EQ(c.size(), 7u + 17u);
  auto is_int = [&](std::size_t k, std::int64_t v) {
    EXPECT_EQ(c[k].type, SQLITE_INTEGER) << "column " << k;
    EXPECT_EQ(c[k].i, v) << "column " << k;
  };
  auto is_real = [&](std::size_t k, double v) {
    EXPECT_EQ(c[k].type, SQLITE_FLOAT) << "column " << k;
    EXPECT_EQ(c[k].d, v) << "column " << k;
  };
  auto is_text = [&](std::size_t k, const std::string& v) {
    EXPECT_EQ(c[k].type, SQLITE_TEXT) << "column " << k;
    EXPECT_EQ(c[k].t, v) << "column " << k;
  };
  is_int(0, dba(0, 1));
  is_text(1, "db.d01");
  is_int(2, 1);
  is_int(3, 0);
  is_int(4, 1);  // locked
  EXPECT_EQ(c[5].type, SQLITE_NULL);
  EXPECT_EQ(c[6].type, SQLITE_NULL);
  is_int(7, -1);
  is_int(8, 65535);
  is_int(9, -1);
  is_int(10, integer(4294967295));
  is_int(11, std::numeric_limits<std::int32_t>::min());
  is_real(12, static_cast<double>(8.99f));
  is_real(13, 0.1);
  is_text(14, "NaN");
  is_real(15, -2.5);
  is_real(16, std::numeric_limits<double>::infinity());
  is_int(17, dba(1, 5));
  is_text(18, "abc");
  is_text(19, std::string(1, '\0'));
  is_text(20, "\xc3\xa9t\xc3\xa9");
  is_text(21, "[7,8]");
  is_text(22, std::string("ab\0cd", 5));
  EXPECT_EQ(c[23].type, SQLITE_NULL);  // OUT: beyond the slot
  // Its damage, the same fact as "damaged" in JSON Lines.
  auto dmg = db.rows("SELECT dba, file, slot, value, why FROM quarnel_damage");
  ASSERT_EQ(dmg.size(), 1u);
  EXPECT_EQ(dmg[0][0].i, dba(0, 1));
  EXPECT_EQ(dmg[0][2].i, 1);
  EXPECT_EQ(dmg[0][3].t, "OUT");
  EXPECT_EQ(dmg[0][4].t, "cannot be read");
  // Declared types: typed readers see them.
  auto cols = db.rows(
      "SELECT name, type FROM pragma_table_info('R') WHERE name IN "
      "('S','F','A','P','ARR') ORDER BY cid");
  ASSERT_EQ(cols.size(), 5u);
  EXPECT_EQ(cols[0][1].t, "INTEGER");
  EXPECT_EQ(cols[1][1].t, "REAL");
  EXPECT_EQ(cols[2][1].t, "INTEGER");
  EXPECT_EQ(cols[3][1].t, "TEXT");
  EXPECT_EQ(cols[4][1].t, "TEXT");
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  // The data file's rows of quarnel_export, each as page zero and the file hold it.
  auto meta = db.rows(
      "SELECT item, value FROM quarnel_export WHERE file='db.d01' AND item <> 'path' "
      "ORDER BY rowid");
  ASSERT_EQ(meta.size(), 6u);
  const std::pair<const char*, std::int64_t> want[] = {
      {"size", static_cast<std::int64_t>(std::filesystem::file_size(dir / "db.d01"))},
      {"next_slot", 2},
      {"delete_chain", 0},
      {"timestamp", 214},
      {"db_time", 1767603600},
      {"rows", 1}};
  for (std::size_t k = 0; k < meta.size(); ++k) {
    EXPECT_EQ(meta[k][0].t, want[k].first) << k;
    EXPECT_EQ(meta[k][1].i, want[k].second) << want[k].first;
  }
}

// Owners O and members M of set S, in one file. Owner 1's chain runs 3, 4, 2 (not in
// slot order); owner 5's holds 6; 7 belongs to no owner. `broken` changes three links:
// 4's next points back at 3 (a loop), 6 names owner 1 while its own owner's chain reaches
// it, and 7 names an owner at slot 9, where there is none.
void write_sets(const temp_dir& dir, bool broken) {
  dictionary d;
  d.files = {{"db.d01", 'd', 4, 60, 256}};
  d.records = {{0, 60, 0, 1, 0}, {0, 60, 1, 1, 0}};
  d.rec_names = {"O", "M"};
  d.fields = {fd('s', 2, 40, {}, 0, 0), fd('s', 2, 40, {}, 0, 1)};
  d.fld_names = {"ON", "MV"};
  d.sets = {{0, 10, 0, 1, 0}};
  d.members = {{1, 10}};
  d.set_names = {"S"};
  data_file f;
  f.page_bytes = 256;
  f.page_slots = 4;
  f.slot_bytes = 60;
  f.next = 8;
  auto owner = [](std::int64_t self, std::int64_t count, std::int64_t first, std::int64_t last) {
    slot_bytes s(60);
    s.head(0, dba(0, self)).i64(10, count).i64(18, dba(0, first)).i64(26, dba(0, last));
    s.i16(40, static_cast<std::int16_t>(self));
    return s;
  };
  auto member = [](std::int64_t self, std::int64_t own, std::int64_t prev, std::int64_t next) {
    slot_bytes s(60);
    s.head(1, dba(0, self)).i64(10, own ? dba(0, own) : 0).i64(18, prev ? dba(0, prev) : 0);
    s.i64(26, next ? dba(0, next) : 0).i16(40, static_cast<std::int16_t>(self * 10));
    return s;
  };
  f.slots[1] = owner(1, 3, 3, 2);
  f.slots[2] = member(2, 1, 4, 0);
  f.slots[3] = member(3, 1, 0, 4);
  f.slots[4] = member(4, 1, 3, broken ? 3 : 2);
  f.slots[5] = owner(5, 1, 6, 6);
  f.slots[6] = member(6, broken ? 1 : 5, 0, 0);
  f.slots[7] = member(7, broken ? 9 : 0, 0, 0);
  write_db(dir.path, d, f);
}

// (slot, S_owner slot or -1 for NULL, S_position or -1 for NULL) of every M row.
std::vector<std::array<std::int64_t, 3>> member_links(db_file& db) {
  std::vector<std::array<std::int64_t, 3>> out;
  for (auto& row : db.rows("SELECT slot, S_owner, S_position FROM M ORDER BY slot"))
    out.push_back({row[0].i, row[1].type == SQLITE_NULL ? -1 : (row[1].i & 0x00ffffffffffffff),
                   row[2].type == SQLITE_NULL ? -1 : row[2].i});
  return out;
}

TEST(Sqlite, SetPositionsFollowTheOwnersWalk) {
  temp_dir dir;
  write_sets(dir, false);
  run_result r = run_export({"--format=sqlite", "--output=sets.db", "db", "db.d01"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  db_file db(dir / "sets.db");
  // The members of owner 1 in the order its chain gives them.
  auto walk = db.rows("SELECT slot FROM M WHERE S_owner = " + std::to_string(dba(0, 1)) +
                      " ORDER BY S_position");
  ASSERT_EQ(walk.size(), 3u);
  EXPECT_EQ(walk[0][0].i, 3);
  EXPECT_EQ(walk[1][0].i, 4);
  EXPECT_EQ(walk[2][0].i, 2);
  std::vector<std::array<std::int64_t, 3>> want = {
      {2, 1, 3}, {3, 1, 1}, {4, 1, 2}, {6, 5, 1}, {7, -1, -1}};
  EXPECT_EQ(member_links(db), want);
  auto counts = db.rows("SELECT slot, S_count FROM O ORDER BY slot");
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0][1].i, 3);
  EXPECT_EQ(counts[1][1].i, 1);
  EXPECT_TRUE(db.rows("PRAGMA foreign_key_check").empty());
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  auto idx = db.rows("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='M'");
  ASSERT_EQ(idx.size(), 1u);
  EXPECT_EQ(idx[0][0].t, "M.S_owner");
  // A small export gets small pages: 4 tables and an index of a page each, and page 1.
  EXPECT_EQ(db.rows("PRAGMA page_size")[0][0].i, 4096);
  EXPECT_LE(std::filesystem::file_size(dir / "sets.db"), 8u * 4096);
}

// A set whose owners are in db.d01 and members in db.d02: the owner O [0:1] holds [1:1]
// and [1:2] by its chain, but [1:2] names [1:1] (slot 1 of the other file) as its owner.
// A place is given only when the owner pointer names the walking owner's file as well as
// its slot: [1:1] is first, [1:2] has none.
TEST(Sqlite, SetPositionsAcrossFilesCompareTheOwnersFile) {
  temp_dir dir;
  dictionary d;
  d.files = {{"db.d01", 'd', 4, 60, 256}, {"db.d02", 'd', 4, 60, 256}};
  d.records = {{0, 60, 0, 1, 0}, {1, 60, 1, 1, 0}};
  d.rec_names = {"O", "M"};
  d.fields = {fd('s', 2, 40, {}, 0, 0), fd('s', 2, 40, {}, 0, 1)};
  d.fld_names = {"ON", "MV"};
  d.sets = {{0, 10, 0, 1, 0}};
  d.members = {{1, 10}};
  d.set_names = {"S"};
  data_file owners, members;
  for (data_file* f : {&owners, &members}) {
    f->page_bytes = 256;
    f->page_slots = 4;
    f->slot_bytes = 60;
  }
  owners.next = 2;
  slot_bytes o(60);
  o.head(0, dba(0, 1)).i64(10, 2).i64(18, dba(1, 1)).i64(26, dba(1, 2)).i16(40, 1);
  owners.slots[1] = o;
  members.next = 3;
  slot_bytes m1(60), m2(60);
  m1.head(1, dba(1, 1)).i64(10, dba(0, 1)).i64(18, 0).i64(26, dba(1, 2)).i16(40, 10);
  m2.head(1, dba(1, 2)).i64(10, dba(1, 1)).i64(18, dba(1, 1)).i64(26, 0).i16(40, 20);
  members.slots[1] = m1;
  members.slots[2] = m2;
  write_file(dir.path + "/db.dbd", dictionary_bytes(d));
  write_data_file(dir.path + "/db.d01", owners);
  write_data_file(dir.path + "/db.d02", members);
  run_result r = run_export({"--format=sqlite", "--output=sets.db", "db"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  db_file db(dir / "sets.db");
  auto rows = db.rows("SELECT slot, S_owner, S_position FROM M ORDER BY slot");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1].i, dba(0, 1));
  EXPECT_EQ(rows[0][2].i, 1);
  EXPECT_EQ(rows[1][1].i, dba(1, 1));
  EXPECT_EQ(rows[1][2].type, SQLITE_NULL);
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

// Broken links give NULL places, never a wrong one; an owner with no row is what the
// foreign key check finds.
TEST(Sqlite, BrokenLinksHaveNoPlace) {
  temp_dir dir;
  write_sets(dir, true);
  run_result r = run_export({"--format=sqlite", "--output=sets.db", "db"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  db_file db(dir / "sets.db");
  std::vector<std::array<std::int64_t, 3>> want = {
      {2, 1, -1}, {3, 1, 1}, {4, 1, 2}, {6, 1, -1}, {7, 9, -1}};
  EXPECT_EQ(member_links(db), want);
  auto fk = db.rows("PRAGMA foreign_key_check");
  ASSERT_EQ(fk.size(), 1u);
  EXPECT_EQ(fk[0][0].t, "M");
  EXPECT_EQ(fk[0][1].i, dba(0, 7));
  EXPECT_EQ(fk[0][2].t, "O");
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

// A table has at most 2000 columns: 7 fixed ones and 1993 fields fit, 1994 are refused
// before any file is written.
TEST(Sqlite, ColumnLimit) {
  for (int fields : {1993, 1994}) {
    temp_dir dir;
    dictionary d;
    d.files = {{"db.d01", 'd', 1, 4000, 4100}};
    d.records = {{0, 4000, 0, static_cast<std::int16_t>(fields), 0}};
    d.rec_names = {"WIDE"};
    for (int i = 0; i < fields; ++i) {
      d.fields.push_back(fd('s', 2, static_cast<std::int16_t>(10 + 2 * i)));
      std::string name(1, 'F');
      name += std::to_string(i);
      d.fld_names.push_back(name);
    }
    data_file f;
    f.page_bytes = 4100;
    f.page_slots = 1;
    f.slot_bytes = 4000;
    f.next = 2;
    slot_bytes s(4000);
    s.head(0, dba(0, 1)).i16(10 + 2 * 1992, 5);
    f.slots[1] = s;
    write_db(dir.path, d, f);
    run_result r = run_export({"--format=sqlite", "--output=w.db", "db"}, dir.path);
    if (fields == 1993) {
      ASSERT_EQ(r.status, 0) << r.err;
      db_file db(dir / "w.db");
      auto rows = db.rows("SELECT F1992 FROM WIDE");
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0].i, 5);
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err,
                "quarnel-export: record type 'WIDE' makes 2001 columns, more than the 2000 a "
                "table may have in SQLite; export it as JSON Lines\n");
      EXPECT_NE(::access((dir / "w.db").c_str(), F_OK), 0);
    }
  }
}

// A dictionary cut short after the first record type's entry declares two more: those
// have a table only when a slot of their type is written (making thousands of empty
// tables would take SQLite minutes), the first has its table, rows or not.
TEST(Sqlite, TypesACutDictionaryLacksGetATableOnlyWithARow) {
  for (bool with_row : {false, true}) {
    temp_dir dir;
    dictionary d;
    d.files = {{"db.d01", 'd', 4, 60, 256}};
    d.records = {{0, 20, 0, 0, 0}};
    d.counts = std::array<std::int16_t, 7>{1, 3, 0, 0, 0, 0, 0};
    d.names_raw = "";  // the file ends after the one record entry
    data_file f;
    f.next = with_row ? 3 : 2;
    f.slots[1] = slot_bytes(60).head(0, dba(0, 1));
    if (with_row) f.slots[2] = slot_bytes(60).head(2, dba(0, 2));
    write_db(dir.path, d, f);
    run_result r = run_export({"--format=sqlite", "--output=w.db", "db"}, dir.path);
    ASSERT_NE(r.status, 2) << r.err;
    db_file db(dir / "w.db");
    // Unnamed types are spelled ~N, N counting the unnamed ones from 1.
    std::vector<std::string> want = {"quarnel_columns", "quarnel_damage", "quarnel_export", "~1"};
    if (with_row) want.push_back("~3");
    std::vector<std::string> got;
    for (auto& row : db.rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"))
      got.push_back(row[0].t);
    EXPECT_EQ(got, want);
    if (with_row) {
      auto rows = db.rows("SELECT slot FROM \"~3\"");
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0].i, 2);
    }
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  }
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The output file: an existing one is kept unless --force; a file of the database is
// never written; --deleted adds deleted slots with deleted 1 and no links.
TEST(Sqlite, OutputFileAndDeletedRows) {
  temp_dir dir;
  write_sets(dir, false);
  write_file(dir / "old.db", std::string("keep me"));
  run_result r = run_export({"--format=sqlite", "--output=old.db", "db"}, dir.path);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quarnel-export: old.db exists; --force replaces it\n");
  EXPECT_EQ(read_all(dir / "old.db"), "keep me");

  r = run_export({"--format=sqlite", "--output=db.dbd", "--force", "db"}, dir.path);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quarnel-export: db.dbd is a file of database db; it is not written\n");

  r = run_export({"--format=sqlite", "--output=old.db", "--force", "db"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  {
    db_file db(dir / "old.db");
    EXPECT_EQ(db.rows("SELECT * FROM M").size(), 5u);
  }

  // Slot 4 deleted: its row is there with --deleted only, with deleted 1 and no links.
  {
    std::string bytes = read_all(dir / "db.d01");
    // Slot 4 is the fourth slot of page 1: offset 256 + 4 + 3 * 60; the record id word
    // of a deleted slot is the complement of the live one (type 1).
    std::size_t at = 256 + 4 + 3 * 60;
    bytes[at] = static_cast<char>(~1);
    bytes[at + 1] = static_cast<char>(~0);
    write_file(dir / "db.d01", bytes);
  }
  for (bool with : {false, true}) {
    std::vector<std::string> args = {"--format=sqlite", "--output=del.db", "--force", "db"};
    if (with) args.insert(args.begin(), "--deleted");
    r = run_export(args, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    db_file db(dir / "del.db");
    auto rows = db.rows("SELECT slot, deleted, S_owner, S_position FROM M WHERE slot = 4");
    if (!with) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1].i, 1);
    EXPECT_EQ(rows[0][2].type, SQLITE_NULL);
    EXPECT_EQ(rows[0][3].type, SQLITE_NULL);
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  }
}

// ---------------------------------------------------------------- --findings

// DEPT owns STAFF, whose members are EMP records; DEPT (a name with the byte e9, which
// names must show escaped) is kept in test.d01, EMP in test.d02. Records: DEPT slots 1
// and 2 of test.d01, EMP slots 1 to 3 of test.d02 (1 and 2 in DEPT 1's occurrence, 3 in
// DEPT 2's). Four faults, each with its finding: test.d01's delete chain head 99
// (chain-head, page zero), DEPT 1's count 5 instead of 2 (set-count), EMP 2's stored
// address that of slot 7 (slot-dba) and EMP 3 left locked (slot-locked, a warning).
fixture::built_db damaged_db() {
  fixture::db_schema s;
  s.files = {{"test.d01", 'd', 0, 0, 256}, {"test.d02", 'd', 0, 0, 256}};
  s.types = {{"D\xe9PT", 0, false, false, {{"DEPT_NO", 'i', 4, {}, false, -1, {}}}},
             {"EMP", 1, false, false, {{"EMP_NO", 'i', 4, {}, false, -1, {}}}}};
  s.sets = {{"STAFF", "D\xe9PT", {"EMP"}, false}};
  fixture::db_records r;
  for (const char* t : {"D\xe9PT", "D\xe9PT", "EMP", "EMP", "EMP"}) {
    fixture::db_record rec;
    rec.type = t;
    r.records.push_back(rec);
  }
  r.records[4].locked = true;
  r.links = {{"STAFF", 0, 2, 0}, {"STAFF", 0, 3, 0}, {"STAFF", 1, 4, 0}};
  fixture::built_db b = fixture::build(s, r);
  b.files[0].dchain = 99;
  put_i64(b.files[0].slots[1], 12, 5);  // the count: after the 10-byte header, 4-aligned
  put_i64(b.files[1].slots[2], 2, dba(1, 7));
  return b;
}

// quarnel_findings holds what quarnel-check --json prints for the same data files, field
// for field and in its order, with the dba of each finding that names a slot; joined with
// a record type's table it shows which rows are suspect.
TEST(Sqlite, FindingsAreTheCheckersFindings) {
  temp_dir dir;
  fixture::write_db(damaged_db(), dir.path, "test");
  run_result check = run_check({"--json", "-q", "test"}, dir.path);
  ASSERT_EQ(check.status, 1) << check.err;
  std::vector<json> want = json_lines(check.out);
  run_result r = run_export({"--format=sqlite", "--findings", "--output=f.db", "test"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  db_file db(dir / "f.db");
  auto got = db.rows(
      "SELECT kind, severity, file, slot, record_type, \"set\", expected, found, message, dba "
      "FROM quarnel_findings ORDER BY rowid");
  ASSERT_EQ(got.size(), want.size());
  const char* names[] = {"kind", "severity", "file",  "slot",   "record_type",
                         "set",  "expected", "found", "message"};
  for (std::size_t i = 0; i < got.size(); ++i) {
    for (std::size_t k = 0; k < 9; ++k) {
      const json& w = want[i].at(names[k]);
      const cell& c = got[i][k];
      if (w.is_null())
        EXPECT_EQ(c.type, SQLITE_NULL) << i << " " << names[k];
      else if (w.is_number())
        EXPECT_TRUE(c.type == SQLITE_INTEGER && c.i == w.get<std::int64_t>())
            << i << " " << names[k];
      else
        EXPECT_TRUE(c.type == SQLITE_TEXT && c.t == w.get<std::string>()) << i << " " << names[k];
    }
  }
  // The four faults, each where it was made; the dba of a slot, NULL for page zero.
  std::set<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> where;
  for (const auto& row : got)
    where.insert({row[0].t, row[2].t, row[3].i, row[9].type == SQLITE_NULL ? -1 : row[9].i});
  std::set<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> made = {
      {"chain-head", "test.d01", 0, -1},
      {"set-count", "test.d01", 1, dba(0, 1)},
      {"slot-dba", "test.d02", 2, dba(1, 2)},
      {"slot-locked", "test.d02", 3, dba(1, 3)}};
  EXPECT_EQ(where, made);
  auto owner = db.rows("SELECT record_type, message FROM quarnel_findings WHERE kind='set-count'");
  ASSERT_EQ(owner.size(), 1u);
  EXPECT_EQ(owner[0][0].t, "D\\351PT");  // escaped, as the checker writes names
  auto suspect =
      db.rows("SELECT e.slot FROM EMP e JOIN quarnel_findings f ON f.dba = e.dba ORDER BY e.slot");
  ASSERT_EQ(suspect.size(), 2u);
  EXPECT_EQ(suspect[0][0].i, 2);
  EXPECT_EQ(suspect[1][0].i, 3);
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");

  // Without --findings there is no such table.
  r = run_export({"--format=sqlite", "--output=n.db", "test"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  db_file plain(dir / "n.db");
  EXPECT_TRUE(plain.rows("SELECT name FROM sqlite_schema WHERE name = 'quarnel_findings'").empty());
}

// ---------------------------------------------------------------- failed runs

// An --output that names a directory is refused before anything is read or made, with
// --force as well.
TEST(Sqlite, OutputThatIsADirectoryIsRefused) {
  temp_dir dir;
  write_sets(dir, false);
  std::filesystem::create_directory(dir / "out");
  for (bool force : {false, true}) {
    std::vector<std::string> args = {"--format=sqlite", "--output=out", "db"};
    if (force) args.insert(args.begin(), "--force");
    run_result r = run_export(args, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "quarnel-export: out is a directory; --output names the SQLite file to write\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++entries;
    EXPECT_EQ(entries, 3u);  // db.dbd, db.d01 and out
  }
}

// The names in `dir` that begin with `prefix`.
std::vector<std::string> names_from(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> v;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.compare(0, prefix.size(), prefix) == 0) v.push_back(n);
  }
  return v;
}

// A run ended by SIGINT, SIGTERM or SIGHUP while it writes leaves no temporary file: the
// export of a million slots is stopped once its temporary file is there, and dies of the
// signal with nothing beside the database's own files.
TEST(Sqlite, SignalLeavesNoTemporaryFile) {
  temp_dir dir;
  dictionary d;
  d.files = {{"db.d01", 'd', 4, 60, 256}};
  d.records = {{0, 60, 0, 1, 0}};
  d.rec_names = {"R"};
  d.fields = {fd('i', 4, 10)};
  d.fld_names = {"N"};
  write_file(dir / "db.dbd", dictionary_bytes(d));
  constexpr std::int64_t slots = 1000000;
  data_file f;
  f.next = slots + 1;
  f.whole_pages = false;
  write_data_file(dir / "db.d01", f);
  std::filesystem::resize_file(dir / "db.d01", 256 * (slots / 4 + 1));  // zero slots, a hole
  std::string dbd = "DBDPATH=" + dir.path, dbf = "DBFPATH=" + dir.path;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (::chdir(dir.path.c_str()) != 0) ::_exit(127);
      char* argv[] = {const_cast<char*>(QUARNEL_EXPORT_BIN), const_cast<char*>("--format=sqlite"),
                      const_cast<char*>("--output=big.db"), const_cast<char*>("db"), nullptr};
      char* envp[] = {dbd.data(), dbf.data(), nullptr};
      ::execve(QUARNEL_EXPORT_BIN, argv, envp);
      ::_exit(127);
    }
    // Wait for the temporary file (a generous give-up), then signal.
    bool seen = false, ended = false;
    int st = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!seen && !ended && std::chrono::steady_clock::now() < give_up) {
      seen = !names_from(dir.path, "big.db.").empty();
      if (!seen) {
        ended = ::waitpid(pid, &st, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    if (seen) ::kill(pid, sig);
    if (!ended) {
      if (!seen) ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    }
    ASSERT_TRUE(seen) << "no temporary file appeared (signal " << sig << ")";
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "signal " << sig << ", status " << st;
    EXPECT_EQ(names_from(dir.path, "big.db"), std::vector<std::string>{}) << "signal " << sig;
  }
}

// --progress draws its line while the SQLite file is made too: the examination's and
// the writing's, each erased when done.
TEST(Sqlite, ProgressLine) {
  temp_dir dir;
  write_sets(dir, false);
  run_result r = run_export({"--format=sqlite", "--progress", "--output=p.db", "db"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* what :
       {"quarnel-export: reading data files 100%", "quarnel-export: writing db.d01 100%"})
    EXPECT_NE(r.err.find(std::string("\r\033[K") + what + "\r\033[K"), std::string::npos)
        << what << " in " << r.err;
}

}  // namespace
}  // namespace quarnel::fixture

#endif
