// Names of tables, columns and indexes: unique where SQLite compares names, one name for
// one object in CSV and in SQLite whatever the dictionary holds, listed in
// quarnel_columns; CSV rows that join; --type names typed in UTF-8.
#include <algorithm>
#include <cstdint>

#include "export/export_run.h"
#include "fixture/builder.h"
#ifdef QUARNEL_HAVE_SQLITE
#include "export/sqlite_read.h"
#endif

namespace quarnel::fixture {
namespace {

db_field fld(std::string name, std::vector<int> dims = {}) {
  return {std::move(name), 'i', 4, std::move(dims), false, -1, {}};
}

// Record type O (slot 1) owns, and R (slot 2) is the member of, every set but those
// named in `owned`, which R owns and O joins; each record is in every occurrence.
struct names_case {
  const char* what;
  std::vector<db_field> fields;    // of R
  std::vector<std::string> sets;   // in set order
  std::vector<std::string> owned;  // the sets R owns
  std::vector<db_value> values;    // of R
  std::vector<std::string> table;  // R's SQLite columns after the seven of every table
  std::string csv;                 // R's CSV header and row
};

built_db build_case(const names_case& c) {
  db_schema s;
  s.files = {{"db.d01", 'd', 0, 0, 1024}};
  s.types = {{"O", 0, false, false, {fld("N")}}, {"R", 0, false, false, c.fields}};
  db_records r;
  r.records = {{"O", 1, false, false, 0, 0, {}, {{"N", 0, std::int64_t{7}}}},
               {"R", 2, false, false, 0, 0, {}, c.values}};
  for (const std::string& set : c.sets) {
    bool r_owns = std::find(c.owned.begin(), c.owned.end(), set) != c.owned.end();
    s.sets.push_back({set, r_owns ? "R" : "O", {r_owns ? "O" : "R"}, false});
    r.links.push_back({set, r_owns ? 1u : 0u, r_owns ? 0u : 1u, 0});
  }
  return build(s, r);
}

const std::vector<std::string> record_columns = {"dba",    "file",  "slot", "deleted",
                                                 "locked", "ctime", "utime"};

// Set columns keep their names; a field that has one of theirs or of the seven columns
// of every table, an empty one, or one an earlier field has (letters compared without
// case) gets ~K, K counted for that name from 1 past every name the dictionary holds;
// element and member columns of CSV come after every column. The R row in CSV: slot 2,
// not deleted, dba 2 (file 0), the fields, the owner's dba 1 for each set joined.
const names_case names_cases[] = {
    {"the seven columns, a set's and clashes without case",
     {fld("dba"), fld("S_owner"), fld("x"), fld("X"), fld("X~1"), fld("file")},
     {"S"},
     {},
     {{"dba", 0, std::int64_t{10}},
      {"S_owner", 0, std::int64_t{11}},
      {"x", 0, std::int64_t{12}},
      {"X", 0, std::int64_t{13}},
      {"X~1", 0, std::int64_t{14}},
      {"file", 0, std::int64_t{15}}},
     {"dba~1", "S_owner~1", "x", "X~2", "X~1", "file~1", "S_owner", "S_position"},
     "slot,deleted,dba,dba~1,S_owner~1,x,X~2,X~1,file~1,S_owner\r\n"
     "2,0,2,10,11,12,13,14,15,1\r\n"},
    {"an empty name, and SLOT against slot",
     {fld("SLOT"), fld(""), fld("x"), fld("X"), fld("X~6")},
     {},
     {},
     {{"SLOT", 0, std::int64_t{1}},
      {"", 0, std::int64_t{2}},
      {"x", 0, std::int64_t{3}},
      {"X", 0, std::int64_t{4}},
      {"X~6", 0, std::int64_t{5}}},
     {"SLOT~1", "~1", "x", "X~1", "X~6"},
     "slot,deleted,dba,SLOT~1,~1,x,X~1,X~6\r\n2,0,2,1,2,3,4,5\r\n"},
    {"element and member names against fields",
     {fld("A", {2}), fld("A[1]"), {"G", 'g', 0, {}, false, -1, {fld("M")}}, fld("G.M")},
     {},
     {},
     {{"A", 0, std::int64_t{20}},
      {"A", 1, std::int64_t{21}},
      {"A[1]", 0, std::int64_t{22}},
      {"M", 0, std::int64_t{23}},
      {"G.M", 0, std::int64_t{24}}},
     {"A", "A[1]", "G", "G.M"},
     "slot,deleted,dba,A[0],A[1]~1,A[1],G.M~1,G.M\r\n2,0,2,20,21,22,23,24\r\n"},
    {"sets whose columns clash, and a set R owns",
     {fld("T_count")},
     {"S", "s", "T"},
     {"T"},
     {{"T_count", 0, std::int64_t{30}}},
     {"T_count~1", "S_owner", "S_position", "s_owner~1", "s_position~1", "T_count"},
     "slot,deleted,dba,T_count~1,S_owner,s_owner~1\r\n2,0,2,30,1,1\r\n"},
};

TEST(Names, OneNameInCsvAndSqlite) {
  for (const names_case& c : names_cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_db(build_case(c), dir.path, "db");
    run_result r = run_export({"--format=csv", "--type=R", "db", "db.d01"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.csv);
#ifdef QUARNEL_HAVE_SQLITE
    r = run_export({"--format=sqlite", "--output=n.db", "db"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    sql::db_file db(dir / "n.db");
    std::vector<std::string> want = record_columns, got;
    want.insert(want.end(), c.table.begin(), c.table.end());
    for (auto& row : db.rows("SELECT name FROM pragma_table_info('R') ORDER BY cid"))
      got.push_back(row[0].t);
    EXPECT_EQ(got, want);
    // Each owner column holds the owner's dba, the one each set count counts.
    for (auto& row : db.rows("SELECT column_name, kind FROM quarnel_columns WHERE "
                             "table_name = 'R' AND kind IN ('owner', 'count')")) {
      auto v = db.rows("SELECT \"" + row[0].t + "\" FROM R");
      ASSERT_EQ(v.size(), 1u) << row[0].t;
      EXPECT_EQ(v[0][0].i, 1) << row[0].t;
    }
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
    EXPECT_TRUE(db.rows("PRAGMA foreign_key_check").empty());
#endif
  }
}

#ifdef QUARNEL_HAVE_SQLITE

// quarnel_columns of the first case, row by row: (record_type, type_number, object,
// number, kind, table_name, column_name), fields numbered from O's N (0), the set S 0.
TEST(Names, QuarnelColumnsSaysWhereEachObjectIs) {
  temp_dir dir;
  write_db(build_case(names_cases[0]), dir.path, "db");
  run_result r = run_export({"--format=sqlite", "--output=n.db", "db"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  sql::db_file db(dir / "n.db");
  std::vector<std::string> want;
  for (const char* type : {"O", "R"})
    for (const std::string& c : record_columns)
      want.push_back(std::string(type) + "|" + (type[0] == 'O' ? "0" : "1") + "|" + c +
                     "||record|" + type + "|" + c);
  want.insert(want.begin() + 7, {"O|0|N|0|field|O|N", "O|0|S|0|count|O|S_count"});
  want.insert(want.end(),
              {"R|1|dba|1|field|R|dba~1", "R|1|S_owner|2|field|R|S_owner~1", "R|1|x|3|field|R|x",
               "R|1|X|4|field|R|X~2", "R|1|X~1|5|field|R|X~1", "R|1|file|6|field|R|file~1",
               "R|1|S|0|owner|R|S_owner", "R|1|S|0|position|R|S_position"});
  std::vector<std::string> got;
  for (auto& row : db.rows("SELECT record_type, type_number, object, number, kind, table_name, "
                           "column_name FROM quarnel_columns ORDER BY rowid")) {
    std::string line;
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (k > 0) line += '|';
      line += row[k].type == SQLITE_INTEGER ? std::to_string(row[k].i) : row[k].t;
    }
    got.push_back(line);
  }
  EXPECT_EQ(got, want);
}

// Tables and indexes share SQLite's one namespace: record type names with dots, case and
// ~ that clash with each other, with an index (TABLE.SET_owner) or with a fixed table,
// and names SQLite keeps for itself. Every name stored is reserved before a clash is
// renamed, so a renamed type never takes the name of another.
TEST(Names, TablesAndIndexesAreUnique) {
  struct set_def {
    std::string name, owner, member;
  };
  struct {
    const char* what;
    std::vector<std::string> types;
    std::vector<set_def> sets;
    std::vector<std::string> tables;                           // by type number
    std::vector<std::pair<std::string, std::string>> indexes;  // (index, table), by name
  } cases[] = {
      {"an index named as a table",
       {"U", "T", "T.S_owner"},
       {{"S", "U", "T"}},
       {"U", "T", "T.S_owner"},
       {{"T.S_owner~1", "T"}}},
      {"two indexes of one name",
       {"U", "T", "T.X"},
       {{"X.Y", "U", "T"}, {"Y", "U", "T.X"}},
       {"U", "T", "T.X"},
       {{"T.X.Y_owner", "T"}, {"T.X.Y_owner~1", "T.X"}}},
      {"case, and a stored name like a renamed one",
       {"T", "t", "t~4"},
       {},
       {"T", "t~1", "t~4"},
       {}},
      {"a stored name that the first renaming would give",
       {"T", "t", "t~1"},
       {},
       {"T", "t~2", "t~1"},
       {}},
      {"the fixed tables and SQLite's own names",
       {"quarnel_columns", "QUARNEL_FINDINGS", "sqlite_x", "_sqlite_x"},
       {},
       {"quarnel_columns~1", "QUARNEL_FINDINGS~1", "_sqlite_x", "_sqlite_x~1"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db_schema s;
    s.files = {{"db.d01", 'd', 0, 0, 1024}};
    db_records recs;
    for (std::size_t t = 0; t < c.types.size(); ++t) {
      s.types.push_back({c.types[t], 0, false, false, {fld("F")}});
      recs.records.push_back({c.types[t],
                              static_cast<std::int64_t>(t + 1),
                              false,
                              false,
                              0,
                              0,
                              {},
                              {{"F", 0, std::int64_t(t)}}});
    }
    for (const set_def& d : c.sets) s.sets.push_back({d.name, d.owner, {d.member}, false});
    temp_dir dir;
    write_db(build(s, recs), dir.path, "db");
    run_result r = run_export({"--format=sqlite", "--output=n.db", "db"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    sql::db_file db(dir / "n.db");
    std::vector<std::string> want = {"quarnel_columns", "quarnel_damage", "quarnel_export"};
    want.insert(want.end(), c.tables.begin(), c.tables.end());
    std::sort(want.begin(), want.end());
    std::vector<std::string> tables;
    for (auto& row : db.rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"))
      tables.push_back(row[0].t);
    EXPECT_EQ(tables, want);
    std::vector<std::pair<std::string, std::string>> indexes;
    for (auto& row :
         db.rows("SELECT name, tbl_name FROM sqlite_schema WHERE type = 'index' ORDER BY name"))
      indexes.emplace_back(row[0].t, row[1].t);
    EXPECT_EQ(indexes, c.indexes);
    // Each table holds its own type's record (type t in slot t + 1, F = t), and
    // quarnel_columns names it.
    for (std::size_t t = 0; t < c.types.size(); ++t) {
      auto rows = db.rows("SELECT slot, F FROM \"" + c.tables[t] + "\"");
      ASSERT_EQ(rows.size(), 1u) << c.tables[t];
      EXPECT_EQ(rows[0][0].i, static_cast<std::int64_t>(t + 1)) << c.tables[t];
      EXPECT_EQ(rows[0][1].i, static_cast<std::int64_t>(t)) << c.tables[t];
      EXPECT_EQ(db.text("SELECT DISTINCT table_name FROM quarnel_columns WHERE type_number = " +
                        std::to_string(t)),
                c.tables[t]);
    }
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
    EXPECT_TRUE(db.rows("PRAGMA foreign_key_check").empty());
  }
}

#endif

// A record of file 128 or above has a negative dba (the file number in the top byte),
// and CSV, the dba key, an owner column and an address field hold that same integer: O
// in slot 1 of file 128 is 0x8000000000000001, R in slot 2 joins it and points at it,
// R in slot 3 joins nothing and holds address 0 (0 in SQLite, 0:0 in CSV), its owner
// NULL (empty in CSV).
TEST(Names, AddressesOfFile128AndAbove) {
  db_schema s;
  for (int k = 0; k < 128; ++k) {
    std::string key_file = "db.k";
    key_file += std::to_string(k);
    s.files.push_back({key_file, 'k', 8, 30, 256});
  }
  s.files.push_back({"db.d01", 'd', 0, 0, 1024});
  s.types = {{"O", 128, false, false, {fld("N")}},
             {"R", 128, false, false, {{"A", 'd', 8, {}, false, -1, {}}}}};
  s.sets = {{"S", "O", {"R"}, false}};
  db_records recs;
  recs.records = {{"O", 1, false, false, 0, 0, {}, {}},
                  {"R", 2, false, false, 0, 0, {}, {{"A", 0, db_ref{0}}}},
                  {"R", 3, false, false, 0, 0, {}, {}}};
  recs.links = {{"S", 0, 1, 0}};
  temp_dir dir;
  write_db(build(s, recs), dir.path, "db");
  run_result r = run_export({"--format=csv", "--type=R", "db", "db.d01"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "slot,deleted,dba,A,S_owner\r\n"
            "2,0,-9223372036854775806,128:1,-9223372036854775807\r\n"
            "3,0,-9223372036854775805,0:0,\r\n");
#ifdef QUARNEL_HAVE_SQLITE
  r = run_export({"--format=sqlite", "--output=n.db", "db"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  sql::db_file db(dir / "n.db");
  auto rows = db.rows(
      "SELECT R.dba, R.A, R.S_owner, O.dba FROM R LEFT JOIN O ON "
      "O.dba = R.S_owner ORDER BY R.slot");
  ASSERT_EQ(rows.size(), 2u);
  const std::int64_t o = INT64_MIN + 1;
  EXPECT_EQ(rows[0][0].i, o + 1);
  EXPECT_EQ(rows[0][1].i, o);
  EXPECT_EQ(rows[0][2].i, o);
  EXPECT_EQ(rows[0][3].i, o);
  EXPECT_EQ(rows[1][0].i, o + 2);
  EXPECT_EQ(rows[1][1].type, SQLITE_INTEGER);
  EXPECT_EQ(rows[1][1].i, 0);
  EXPECT_EQ(rows[1][2].type, SQLITE_NULL);
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(db.rows("PRAGMA foreign_key_check").empty());
#endif
}

// --type takes the stored bytes first, then UTF-8 for the ISO-8859-1 bytes the dictionary
// stores; an unknown name lists the types as the checker writes names (escaped, #N for
// an empty one).
TEST(Names, TypeNamesTypedInUtf8) {
  const std::string latin1 = "\xe9t\xe9", utf8 = "\xc3\xa9t\xc3\xa9";
  struct {
    const char* what;
    std::vector<std::string> types;  // each with one record, type t in slot t + 1
    std::string arg;
    int status;
    std::vector<std::int64_t> slots;  // exported
    std::string err;
  } cases[] = {
      {"a Latin-1 name typed in UTF-8", {"A", latin1}, utf8, 0, {2}, ""},
      {"the stored bytes first", {latin1, utf8}, utf8, 0, {2}, ""},
      {"the stored Latin-1 bytes", {latin1, utf8}, latin1, 0, {1}, ""},
      {"no such name",
       {latin1, "a\tb\\c", ""},
       "e",
       2,
       {},
       "quarnel-export: unknown record type 'e'; the record types of db are: \\351t\\351, "
       "a\\tb\\\\c, #2\n"},
      {"UTF-8 beyond ISO-8859-1",
       {"A"},
       "\xe2\x82\xac",
       2,
       {},
       "quarnel-export: unknown record type '\xe2\x82\xac'; the record types of db are: A\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db_schema s;
    s.files = {{"db.d01", 'd', 0, 0, 1024}};
    db_records recs;
    for (std::size_t t = 0; t < c.types.size(); ++t) {
      s.types.push_back({c.types[t], 0, false, false, {fld("F")}});
      if (!c.types[t].empty())
        recs.records.push_back(
            {c.types[t], static_cast<std::int64_t>(t + 1), false, false, 0, 0, {}, {}});
    }
    temp_dir dir;
    write_db(build(s, recs), dir.path, "db");
    run_result r = run_export({"--type=" + c.arg, "db", "db.d01"}, dir.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(slots_of(json_lines(r.out)), c.slots);
  }
}

}  // namespace
}  // namespace quarnel::fixture
