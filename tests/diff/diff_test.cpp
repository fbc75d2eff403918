// quarnel-diff: each single difference gives its one line, equal copies give none, the
// ignore options drop exactly their lines, a schema change compares by name, JSON lines
// parse, a repair's changes are the slots it names, and bad input stops with exit 2.
#ifdef QUARNEL_HAVE_JSON
#include "diff/diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/common/bytes.h"
#include "fixture/builder.h"
#include "fixture/capture.h"
#include "fixture/generated_db.h"
#include "fixture/run.h"
#include "repair/repair_run.h"

namespace quarnel::diff {
namespace {

namespace fx = quarnel::fixture;
namespace fs = std::filesystem;

// The status starts at -1, a value that no test here expects, so a run that never sets it fails
// the check.
struct outcome {
  int status = -1;
  std::string out, err;
};

// Hands the tool's own run and reset functions to the fixture, which fills both text streams; the
// exit status is what it returns.
outcome diff(std::vector<std::string> args) {
  outcome o;
  o.status = fx::run_captured("quarnel-diff", std::move(args), run, reset, o.out, o.err);
  return o;
}

// The lines before the summary (the run with -q).
std::string lines_of(const std::string& db, const std::string& a, const std::string& b,
                     std::vector<std::string> opts = {}, int* status = nullptr) {
  // The -q goes in front and the three operands behind the caller's options, so {"--ignore-times"}
  // becomes -q --ignore-times lib OLD NEW. Standard error must be empty on each call, so this
  // helper does not suit runs that are expected to fail.
  opts.insert(opts.begin(), "-q");
  opts.insert(opts.end(), {db, a, b});
  outcome o = diff(opts);
  if (status) *status = o.status;
  EXPECT_EQ(o.err, "");
  return o.out;
}

// The library of the tests: branches owning books, one BOOK with every kind of field.
fx::db_schema schema() {
  // The order of the types is relied on below: BRANCH is type 0 and BOOK type 1, and HOLDINGS is
  // set 0. With 120-byte slots the last byte is 119, the one the test of bytes in no field
  // changes.
  fx::db_schema s;
  // Slots longer than the longest record, so that a slot has bytes in no field.
  s.files = {{"lib.d01", 'd', 4, 120, 0}};
  // A group that occurs twice, so its members are named with the index on the group: LOC[1].ROW is
  // the second ROW.
  fx::db_field loc{"LOC", 'g', 0, {2}, false, -1, {}};
  loc.members = {fx::db_field{"SHELF", 's', 2, {}, false, -1, {}},
                 fx::db_field{"ROW", 's', 2, {}, false, -1, {}}};
  s.types = {
      {"BRANCH", 0, false, false, {fx::db_field{"NAME", 'c', 12, {}, false, -1, {}}}},
      {"BOOK",
       0,
       true,
       false,
       {fx::db_field{"TITLE", 'c', 20, {}, false, -1, {}},
        fx::db_field{"YEAR", 's', 2, {}, false, 0, {}},
        fx::db_field{"CODES", 'l', 4, {3}, false, -1, {}}, loc}},
  };
  s.sets = {{"HOLDINGS", "BRANCH", {"BOOK"}, false}};
  return s;
}

// `n` NULs as the dump escapes them.
std::string nuls(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\\0";
  return s;
}

// The page length the builder gives the schema's data file.
int page_of(const fx::db_schema& s) {
  return fx::layout_of(s).files[0].page_bytes;
}

// Tests change values by their position in this list, so its order must stay: 0 is TITLE, 1 YEAR,
// 2 to 4 CODES[0] to CODES[2], then SHELF and ROW in pairs, which makes 8 LOC[1].ROW.
fx::db_record book(const std::string& title, bool key = true) {
  fx::db_record r;
  r.type = "BOOK";
  r.ctime = 100;
  r.utime = 200;
  // A key named here counts as stored; clearing the list gives the "stored -> not stored"
  // difference.
  if (key) r.keys = {"YEAR"};
  r.values = {{"TITLE", 0, std::string(title), false}, {"YEAR", 0, std::int64_t{1851}, false},
              {"CODES", 0, std::int64_t{4}, false},    {"CODES", 1, std::int64_t{5}, false},
              {"CODES", 2, std::int64_t{6}, false},    {"SHELF", 0, std::int64_t{1}, false},
              {"ROW", 0, std::int64_t{1}, false},      {"SHELF", 1, std::int64_t{2}, false},
              {"ROW", 1, std::int64_t{2}, false}};
  return r;
}

// Records: slot 1 BRANCH, slots 2 and 3 BOOKs in its HOLDINGS, slots 4 and 5 deleted
// BOOKs (the chain: 5, 4), NEXT SLOT 6.
fx::db_records records() {
  fx::db_records r;
  fx::db_record branch;
  branch.type = "BRANCH";
  branch.values = {{"NAME", 0, std::string("Main"), false}};
  // The index in this list is one less than the slot number: records[1] is Moby Dick in slot 2,
  // records[2] is Emma in slot 3.
  r.records = {branch, book("Moby Dick"), book("Emma")};
  fx::db_record gone = book("Gone");
  gone.deleted = true;
  gone.keys.clear();
  r.records.push_back(gone);
  r.records.push_back(gone);
  // Links use list indexes, not slot numbers: record 0, the branch, owns records 1 and 2, hence
  // the set's count of 2.
  r.links = {{"HOLDINGS", 0, 1, 0}, {"HOLDINGS", 0, 2, 0}};
  return r;
}

// The order of the members matters: dir must be constructed before a and b, whose initialisers
// build paths from it.
struct copies {
  fx::temp_dir dir;
  std::string a = dir / "old", b = dir / "new";
  copies() {
    fs::create_directories(a);
    fs::create_directories(b);
  }
};

// The record's slot in the built file, to change bytes of it.
fx::buffer& slot_of(fx::built_db& d, std::int64_t slot) {
  // Takes the slot number, not the index in the record list. The reference points into d, so a
  // change must be made before write_db to reach the file.
  return d.files[0].slots[slot];
}

// Looks the offset up by name in the built layout, so an expected text follows the layout instead
// of repeating a fixed number.
int offset_of(const fx::built_db& d, const std::string& type, const std::string& field) {
  return fx::field_of(d.layout, fx::type_number(d.layout, type), field).offset;
}

TEST(Diff, EachSingleDifferenceGivesItsLine) {
  struct row {
    const char* name;
    std::function<void(fx::db_records&)> records;  // changes to the new copy's records
    std::function<void(fx::built_db&)> bytes;      // then to its bytes
    std::string expect;
  };
  auto none_r = [](fx::db_records&) {};
  auto none_b = [](fx::built_db&) {};
  const std::int64_t book_type = 1;
  const std::vector<row> rows = {
      {"a character field",
       [](fx::db_records& r) { r.records[1].values[0].v = std::string("Moby-Dick"); }, none_b,
       "lib.d01:2: changed: BOOK TITLE: Moby Dick -> Moby-Dick\n"},
      {"an array element", [](fx::db_records& r) { r.records[1].values[3].v = std::int64_t{7}; },
       none_b, "lib.d01:2: changed: BOOK CODES[1]: 5 -> 7\n"},
      {"a group member", [](fx::db_records& r) { r.records[2].values[8].v = std::int64_t{9}; },
       none_b, "lib.d01:3: changed: BOOK LOC[1].ROW: 2 -> 9\n"},
      {"a key", [](fx::db_records& r) { r.records[1].keys.clear(); }, none_b,
       "lib.d01:2: changed: BOOK key YEAR: stored -> not stored\n"},
      {"the lock bit", [](fx::db_records& r) { r.records[2].locked = true; }, none_b,
       "lib.d01:3: changed: BOOK header: locked: no -> yes\n"},
      {"a time stamp", [](fx::db_records& r) { r.records[1].ctime = 150; }, none_b,
       "lib.d01:2: changed: BOOK header: created: 100 -> 150\n"},
      {"the stored address", none_r,
       [](fx::built_db& d) { fx::put_i64(slot_of(d, 2), 2, fx::dba(0, 12)); },
       "lib.d01:2: changed: BOOK header: address: [0:2] -> [0:12]\n"},
      {"a member pointer", none_r,
       [](fx::built_db& d) {
         fx::put_i64(slot_of(d, 3), static_cast<std::size_t>(fx::member_offset(d.layout, 0, 1)),
                     fx::dba(0, 3));
       },
       "lib.d01:3: changed: member pointer HOLDINGS: owner: [0:1] -> [0:3]\n"},
      {"a set pointer", none_r,
       [](fx::built_db& d) {
         fx::put_i64(slot_of(d, 1), static_cast<std::size_t>(d.layout.types[0].owner_offset[0]), 5);
       },
       "lib.d01:1: changed: set HOLDINGS of BRANCH [0:1]: count: 2 -> 5\n"},
      {"NEXT SLOT", none_r, [](fx::built_db& d) { d.files[0].next = 5; },
       "lib.d01:0: changed: page zero: NEXT SLOT: 6 -> 5\n"},
      {"the delete chain's head", none_r, [](fx::built_db& d) { d.files[0].dchain = 4; },
       "lib.d01:0: changed: page zero: DELETE CHAIN: 5 -> 4\n"},
      {"a deleted slot's chain link", none_r,
       [](fx::built_db& d) { fx::put_i64(slot_of(d, 5), 2, 0); },
       "lib.d01:5: changed: deleted slot: chain: 4 -> 0\n"},
      {"a deleted slot's bytes", none_r, [](fx::built_db& d) { slot_of(d, 4)[30] ^= 1; },
       "lib.d01:4: changed: deleted slot bytes 30\n"},
      {"a record deleted", none_r,
       [&](fx::built_db& d) {
         fx::put_i16(slot_of(d, 3), 0, static_cast<std::int16_t>(~book_type));
       },
       "lib.d01:3: removed: BOOK\n"},
      {"a record added", [](fx::db_records& r) { r.records.push_back(book("Persuasion")); }, none_b,
       "lib.d01:0: changed: page zero: NEXT SLOT: 6 -> 7\nlib.d01:6: added: BOOK\n"},
      {"another record type", none_r, [](fx::built_db& d) { fx::put_i16(slot_of(d, 3), 0, 0); },
       "lib.d01:3: type: BOOK -> BRANCH\n"},
      {"bytes in no field", none_r, [](fx::built_db& d) { slot_of(d, 2)[119] = 0x55; },
       "lib.d01:2: changed: BOOK bytes 119 (in no field)\n"},
      // BOOK is timestamped: its key bitmap is bytes 18 and 19, YEAR's key 0 the bit 0x80
      // of byte 18; the bit 0x01 belongs to no key field.
      {"a key bitmap bit of no key field", none_r, [](fx::built_db& d) { slot_of(d, 2)[18] ^= 1; },
       "lib.d01:2: changed: BOOK bytes 18 (in no field)\n"},
      // TITLE is 20 bytes: "Emma" and 16 NULs; a byte after the NUL reads as the same
      // text, so both values are spelled by their bytes.
      {"a byte after a NUL", none_r,
       [](fx::built_db& d) {
         slot_of(d, 3)[static_cast<std::size_t>(offset_of(d, "BOOK", "TITLE") + 5)] = 'x';
       },
       "lib.d01:3: changed: BOOK TITLE: Emma" + nuls(16) + " -> Emma\\0x" + nuls(14) + "\n"},
      // Slot 9 lies on a page the old file does not have (slots 1 to 8 on two pages).
      {"a slot past the end of the shorter file", none_r,
       [](fx::built_db& d) {
         fx::buffer b(120, 0);
         b[30] = 7;
         d.files[0].slots[9] = b;
       },
       "lib.d01: changed: file length: " + std::to_string(3 * page_of(schema())) + " -> " +
           std::to_string(4 * page_of(schema())) +
           " bytes\nlib.d01:9: changed: slot past NEXT SLOT bytes 30\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    copies c;
    fx::write_db(fx::build(schema(), records()), c.a, "lib");
    fx::db_records nr = records();
    r.records(nr);
    fx::built_db nb = fx::build(schema(), nr);
    r.bytes(nb);
    fx::write_db(nb, c.b, "lib");
    int status = -1;
    EXPECT_EQ(lines_of("lib", c.a, c.b, {}, &status), r.expect);
    EXPECT_EQ(status, 1);
  }
}

TEST(Diff, EqualCopiesGiveNothing) {
  copies c;
  fx::write_db(fx::build(schema(), records()), c.a, "lib");
  // Both directories exist already, so the files are copied into c.b. The loop then compares c.a
  // with itself and with this separate copy.
  fs::copy(c.a, c.b, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const std::string& b : {c.a, c.b}) {
    outcome o = diff({"lib", c.a, b});
    EXPECT_EQ(o.status, 0);
    // Without -q the summary is printed even when nothing differs.
    EXPECT_EQ(o.out, "summary of lib: 0 differences\n");
    EXPECT_EQ(o.err, "");
  }
}

TEST(Diff, IgnoreOptionsDropExactlyTheirLines) {
  copies c;
  fx::write_db(fx::build(schema(), records()), c.a, "lib");
  fx::db_records nr = records();
  nr.records[2].locked = true;
  nr.records[1].ctime = 150;
  fx::built_db nb = fx::build(schema(), nr);
  fx::put_i64(slot_of(nb, 1), static_cast<std::size_t>(nb.layout.types[0].owner_offset[0]), 5);
  slot_of(nb, 4)[30] ^= 1;
  // Slot 4's lock bit: a deleted slot stores the complement of its id word, the lock bit
  // (0x4000) in its second byte.
  slot_of(nb, 4)[1] ^= 0x40;
  fx::put_i64(slot_of(nb, 5), 2, 0);
  nb.files[0].timestamp = 77;
  fx::write_db(nb, c.b, "lib");
  const std::string set = "lib.d01:1: changed: set HOLDINGS of BRANCH [0:1]: count: 2 -> 5\n";
  const std::string time = "lib.d01:2: changed: BOOK header: created: 100 -> 150\n";
  const std::string lock = "lib.d01:3: changed: BOOK header: locked: no -> yes\n";
  const std::string bytes = "lib.d01:4: changed: deleted slot bytes 1, 30\n";
  const std::string unlocked = "lib.d01:4: changed: deleted slot bytes 30\n";
  const std::string chain = "lib.d01:5: changed: deleted slot: chain: 4 -> 0\n";
  const std::string stamp = "lib.d01:0: changed: page zero: time stamp: 0 -> 77\n";
  struct row {
    std::vector<std::string> opts;
    std::string expect;
  } rows[] = {
      {{}, stamp + set + time + lock + bytes + chain},
      {{"--ignore-pointers"}, stamp + time + lock + bytes + chain},
      {{"--ignore-times"}, set + lock + bytes + chain},
      {{"--ignore-locks"}, stamp + set + time + unlocked + chain},
      {{"--ignore-deleted"}, stamp + set + time + lock + chain},
      {{"--ignore-pointers", "--ignore-times", "--ignore-locks", "--ignore-deleted"}, chain},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.opts));
    EXPECT_EQ(lines_of("lib", c.a, c.b, r.opts), r.expect);
  }
}

// A field added in front of TITLE moves it: the records still compare by name, and only
// a value that changed is said.
TEST(Diff, SchemaChangeComparesByName) {
  copies c;
  fx::write_db(fx::build(schema(), records()), c.a, "lib");
  fx::db_schema ns = schema();
  // The records get no value for RATING; the new field is there to shift what follows it.
  ns.types[1].fields.insert(ns.types[1].fields.begin(),
                            fx::db_field{"RATING", 's', 2, {}, false, -1, {}});
  fx::db_records nr = records();
  nr.records[2].values[0].v = std::string("Emma.");
  fx::built_db nb = fx::build(ns, nr);
  fx::write_db(nb, c.b, "lib");
  // Built only for its layout, which gives the old offset of TITLE.
  fx::built_db ob = fx::build(schema(), records());
  const std::string title = "field BOOK TITLE changed: type c, size 20, offset " +
                            std::to_string(offset_of(ob, "BOOK", "TITLE")) +
                            " -> type c, size 20, offset " +
                            std::to_string(offset_of(nb, "BOOK", "TITLE"));
  // Single lines are searched for instead of comparing the whole text, because the fields after
  // TITLE can move too and add schema lines of their own.
  std::string out = lines_of("lib", c.a, c.b);
  EXPECT_NE(out.find("schema: field BOOK RATING added\n"), std::string::npos) << out;
  EXPECT_NE(out.find("schema: " + title + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("lib.d01:3: changed: BOOK TITLE: Emma -> Emma.\n"), std::string::npos) << out;
  // Moby Dick's title has moved but kept its value, so it must give no line.
  EXPECT_EQ(out.find("lib.d01:2: changed: BOOK TITLE"), std::string::npos) << out;
  // A record type named only in one copy.
  ns.types.push_back(
      {"PATRON", 0, false, false, {fx::db_field{"NAME", 'c', 8, {}, false, -1, {}}}});
  // PATRON comes last, so BRANCH and BOOK keep their type numbers and the same records still fit.
  fx::write_db(fx::build(ns, nr), c.b, "lib");
  out = lines_of("lib", c.a, c.b);
  EXPECT_NE(out.find("schema: record type PATRON added\n"), std::string::npos) << out;
}

int field_number(const fx::built_db& d, const std::string& name) {
  const std::vector<std::string>& n = d.layout.dict.fld_names;
  return static_cast<int>(std::find(n.begin(), n.end(), name) - n.begin());
}

// Dictionaries that differ over the same data: each change gives its schema line, and
// the records are compared by name although their bytes are equal.
TEST(Diff, DictionaryChangesGiveTheirLines) {
  fx::db_records rs = records();
  rs.records[1].values[6].v = std::int64_t{7};  // BOOK 2: LOC[0].ROW 7, SHELF 1
  const fx::built_db ob = fx::build(schema(), rs);
  // The set pointer of BRANCH and the member pointer of BOOK.
  const std::string owner = std::to_string(ob.layout.types[0].owner_offset[0]);
  const std::string member = std::to_string(fx::member_offset(ob.layout, 0, 1));
  const std::string holdings =
      "owner BRANCH at offset " + owner + ", flags 0x0, 1 member entry from 0: BOOK at offset ";
  struct row {
    const char* name;
    std::function<void(fx::built_db&)> dict;  // changes to the new dictionary
    std::function<void(std::string&)> bytes;  // then to its bytes
    std::string expect;
  };
  auto none_d = [](fx::built_db&) {};
  auto none_b = [](std::string&) {};
  const std::vector<row> rows = {
      // The 4 bytes after the file entry's name (at 22 + 1025) are read by nothing.
      {"a byte no entry reads", none_d, [](std::string& b) { b[22 + 1025] = 'x'; },
       "schema: dictionary bytes 1047 (read by no entry)\n"},
      // SHELF and ROW trade offsets: each reads the other's bytes.
      {"two fields swapped",
       [](fx::built_db& d) {
         auto& f = d.layout.dict.fields;
         std::swap(f[static_cast<std::size_t>(field_number(d, "SHELF"))].offset,
                   f[static_cast<std::size_t>(field_number(d, "ROW"))].offset);
       },
       none_b,
       "schema: field BOOK SHELF changed: type s, size 2, offset " +
           std::to_string(offset_of(ob, "BOOK", "SHELF")) +
           ", in a group -> type s, size 2, offset " +
           std::to_string(offset_of(ob, "BOOK", "ROW")) +
           ", in a group\n"
           "schema: field BOOK ROW changed: type s, size 2, offset " +
           std::to_string(offset_of(ob, "BOOK", "ROW")) +
           ", in a group -> type s, size 2, offset " +
           std::to_string(offset_of(ob, "BOOK", "SHELF")) +
           ", in a group\n"
           "lib.d01:2: changed: BOOK LOC[0].SHELF: 1 -> 7\n"
           "lib.d01:2: changed: BOOK LOC[0].ROW: 7 -> 1\n"},
      // YEAR read as two characters: 1851 is stored as the bytes 0x3b 0x07, ";" and BEL.
      {"a field read with another type",
       [](fx::built_db& d) {
         d.layout.dict.fields[static_cast<std::size_t>(field_number(d, "YEAR"))].type = 'c';
       },
       none_b,
       "schema: field BOOK YEAR changed: type s, size 2, offset " +
           std::to_string(offset_of(ob, "BOOK", "YEAR")) + ", key 0 -> type c, size 2, offset " +
           std::to_string(offset_of(ob, "BOOK", "YEAR")) +
           ", key 0\n"
           "lib.d01:2: changed: BOOK YEAR: 1851 -> ;\\007\n"
           "lib.d01:3: changed: BOOK YEAR: 1851 -> ;\\007\n"},
      // HOLDINGS' member pointer read 8 bytes further on: BOOK's owner is then read
      // from its previous pointer (0 for the first member, [0:2] for the second).
      {"a member pointer offset moved",
       [](fx::built_db& d) { d.layout.dict.members[0].member_offset += 8; }, none_b,
       "schema: set HOLDINGS changed: " + holdings + member + " -> " + holdings +
           std::to_string(fx::member_offset(ob.layout, 0, 1) + 8) + "\n"},
      // BRANCH renamed: a type of each name, and its record seen under the new one.
      {"a record type renamed", [](fx::built_db& d) { d.layout.dict.rec_names[0] = "BRANCHES"; },
       none_b,
       "schema: record type BRANCHES added\n"
       "schema: record type BRANCH removed\n"
       "schema: set HOLDINGS changed: " +
           holdings + member + " -> owner BRANCHES at offset " + owner +
           ", flags 0x0, 1 member entry from 0: BOOK at offset " + member +
           "\n"
           "lib.d01:1: type: BRANCH -> BRANCHES\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    copies c;
    fx::write_db(ob, c.a, "lib");
    fx::built_db nb = ob;
    r.dict(nb);
    fx::write_db(nb, c.b, "lib");
    std::string d = fx::read_file(c.b + "/lib.dbd");
    r.bytes(d);
    fx::write_file(c.b + "/lib.dbd", d);
    int status = -1;
    std::string out = lines_of("lib", c.a, c.b, {}, &status);
    if (std::string(r.name) == "a member pointer offset moved") {
      // The member pointers now read other bytes: each BOOK's pointer lines follow.
      EXPECT_EQ(out.substr(0, r.expect.size()), r.expect);
      EXPECT_NE(out.find("lib.d01:2: changed: member pointer HOLDINGS: owner: [0:1] -> [0:0]\n"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("lib.d01:3: changed: member pointer HOLDINGS: owner: [0:1] -> [0:2]\n"),
                std::string::npos)
          << out;
    } else {
      EXPECT_EQ(out, r.expect);
    }
    EXPECT_EQ(status, 1);
  }
}

// A set added, and a copy of another geometry: the lines that say so, and the records
// still compared by name.
TEST(Diff, SetsAddedAndGeometriesChanged) {
  copies c;
  fx::write_db(fx::build(schema(), records()), c.a, "lib");
  fx::db_schema ns = schema();
  ns.sets.push_back({"FAVOURITES", "BRANCH", {"BOOK"}, false});
  fx::write_db(fx::build(ns, records()), c.b, "lib");
  std::string out = lines_of("lib", c.a, c.b);
  EXPECT_NE(out.find("schema: set FAVOURITES added\n"), std::string::npos) << out;
  // The other way round, it is removed.
  out = lines_of("lib", c.b, c.a);
  EXPECT_NE(out.find("schema: set FAVOURITES removed\n"), std::string::npos) << out;

  // Slots of 130 bytes in place of 120: the file's bytes differ from the first slot on,
  // its records do not.
  ns = schema();
  ns.files[0].slot_bytes = 130;
  fx::write_db(fx::build(ns, records()), c.b, "lib");
  int status = -1;
  out = lines_of("lib", c.a, c.b, {}, &status);
  EXPECT_EQ(status, 1);
  std::string pa = std::to_string(page_of(schema())), pb = std::to_string(page_of(ns));
  EXPECT_NE(out.find("lib.d01: schema: geometry: page " + pa + ", 4 slots of 120 -> page " + pb +
                     ", 4 slots of 130\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("lib.d01: changed: file bytes "), std::string::npos) << out;
  for (int slot = 1; slot <= 5; ++slot)
    EXPECT_EQ(out.find("lib.d01:" + std::to_string(slot) + ":"), std::string::npos) << out;
}

// One dictionary that cannot be loaded: its reason and its bytes, and the data read
// through the other one; neither loading stops the run.
TEST(Diff, ADictionaryThatCannotBeLoaded) {
  copies c;
  fx::write_db(fx::build(schema(), records()), c.a, "lib");
  fs::copy(c.a, c.b, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::string dict = fx::read_file(c.a + "/lib.dbd");
  // "V3.0" keeps the first four bytes of "V3.00\x1a".
  fx::write_file(c.b + "/lib.dbd", std::string("V3.0"));
  int status = -1;
  std::string out = lines_of("lib", c.a, c.b, {}, &status);
  EXPECT_EQ(out, "schema: the new copy's dictionary cannot be loaded (" + c.b +
                     "/lib.dbd: damaged dictionary: 4 bytes, too short for its 22-byte header); "
                     "bytes 4-" +
                     std::to_string(dict.size() - 1) +
                     " differ; the data of both copies is read through the old copy's\n");
  EXPECT_EQ(status, 1);
  // A data file changed is still compared.
  fx::built_db nb = fx::build(schema(), records());
  slot_of(nb, 2)[119] = 0x55;
  fx::write_db(nb, c.a, "lib");
  out = lines_of("lib", c.b, c.a, {}, &status);
  EXPECT_NE(out.find("lib.d01:2: changed: BOOK bytes 119 (in no field)\n"), std::string::npos)
      << out;
  EXPECT_EQ(status, 1);
  fx::write_file(c.a + "/lib.dbd", std::string("V3.0"));
  outcome o = diff({"lib", c.a, c.b});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "quarnel-diff: " + c.a +
                       "/lib.dbd: damaged dictionary: 4 bytes, too short for its 22-byte header\n"
                       "quarnel-diff: " +
                       c.b +
                       "/lib.dbd: damaged dictionary: 4 bytes, too short for its 22-byte header\n");
}

TEST(Diff, JsonLinesParse) {
  copies c;
  fx::write_db(fx::build(schema(), records()), c.a, "lib");
  fx::db_records nr = records();
  nr.records[1].values[0].v = std::string("Moby-Dick");
  nr.records[1].values[3].v = std::int64_t{7};   // CODES[1]
  nr.records[2].values[8].v = std::int64_t{-9};  // LOC[1].ROW
  fx::built_db nb = fx::build(schema(), nr);
  fx::put_i64(slot_of(nb, 3), static_cast<std::size_t>(fx::member_offset(nb.layout, 0, 1)),
              fx::dba(0, 3));
  fx::write_db(nb, c.b, "lib");
  // Without -q the summary follows the differences as a last JSON object.
  outcome o = diff({"--json", "lib", c.a, c.b});
  EXPECT_EQ(o.status, 1);
  std::vector<nlohmann::json> v = repair::testing::json_lines(o.out);
  // Four differences and the summary make five. This must be an ASSERT, since the lines below
  // index v up to 4.
  ASSERT_EQ(v.size(), 5u) << o.out;
  EXPECT_EQ(v[0]["what"], "field");
  EXPECT_EQ(v[0]["file"], "lib.d01");
  EXPECT_EQ(v[0]["slot"], 2);
  EXPECT_EQ(v[0]["dba"], 2);
  EXPECT_EQ(v[0]["record_type"], "BOOK");
  EXPECT_EQ(v[0]["field"], "TITLE");
  EXPECT_EQ(v[0]["old"], "Moby Dick");
  EXPECT_EQ(v[0]["new"], "Moby-Dick");
  // Values are typed as the exporter writes them: numbers, addresses as objects.
  EXPECT_EQ(v[1]["field"], "CODES[1]");
  EXPECT_EQ(v[1]["old"], 5);
  EXPECT_EQ(v[1]["new"], 7);
  // Within slot 3 the pointer comes before the field, so the ROW change is v[3].
  EXPECT_EQ(v[2]["what"], "pointer");
  EXPECT_EQ(v[2]["slot"], 3);
  EXPECT_EQ(v[2]["set"], "HOLDINGS");
  // The outer parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(v[2]["old"], (nlohmann::json{{"file", 0}, {"slot", 1}}));
  EXPECT_EQ(v[2]["new"], (nlohmann::json{{"file", 0}, {"slot", 3}}));
  EXPECT_EQ(v[3]["field"], "LOC[1].ROW");
  EXPECT_EQ(v[3]["old"], 2);
  EXPECT_EQ(v[3]["new"], -9);
  EXPECT_EQ(v[4]["summary"]["differences"], 4);
  EXPECT_EQ(v[4]["summary"]["classes"], (nlohmann::json{{"field", 3}, {"pointer", 1}}));
}

// JSON names are the dictionary's bytes as the exporter writes them (each byte an
// ISO-8859-1 character), and a value whose text is the same after a NUL is spelled by
// its bytes in JSON as in the text line.
TEST(Diff, JsonNamesAndBytesAfterANul) {
  copies c;
  fx::db_schema s = schema();
  s.types[1].fields[0].name = "TITL\xe9";
  fx::db_records r = records();
  for (fx::db_record& x : r.records)
    for (fx::db_value& v : x.values)
      if (v.field == "TITLE") v.field = "TITL\xe9";
  fx::built_db ob = fx::build(s, r);
  fx::write_db(ob, c.a, "lib");
  fx::built_db nb = ob;
  int at = offset_of(ob, "BOOK", "TITL\xe9");
  slot_of(nb, 2)[static_cast<std::size_t>(at)] = 'N';  // "Moby Dick" -> "Noby Dick"
  slot_of(nb, 3)[static_cast<std::size_t>(at + 5)] = 'x';
  fx::write_db(nb, c.b, "lib");
  outcome o = diff({"--json", "-q", "lib", c.a, c.b});
  EXPECT_EQ(o.status, 1);
  std::vector<nlohmann::json> v = repair::testing::json_lines(o.out);
  ASSERT_EQ(v.size(), 2u) << o.out;
  EXPECT_NE(o.out.find("\"field\":\"TITL\\u00e9\""), std::string::npos) << o.out;
  EXPECT_EQ(v[0]["field"], "TITL\u00e9");
  EXPECT_EQ(v[0]["message"], "changed: BOOK TITL\\351: Moby Dick -> Noby Dick");
  EXPECT_EQ(v[1]["old"], std::string("Emma") + std::string(16, '\0'));
  EXPECT_EQ(v[1]["new"], std::string("Emma\0x", 6) + std::string(14, '\0'));
}

// Which slots a repair changed, by its log: "file:slot" for each change of a slot,
// "file:0" for page zero.
std::set<std::string> logged_slots(const std::string& log) {
  // Several changes to one slot collapse into one entry, and log lines without both a file and a
  // slot are skipped.
  std::set<std::string> s;
  for (const nlohmann::json& j : repair::testing::json_lines(log))
    if (j.contains("file") && j.contains("slot"))
      s.insert(j["file"].get<std::string>() + ":" + std::to_string(j["slot"].get<std::int64_t>()));
  return s;
}

// Builds the same "file:slot" strings from the JSON output, so the two sets can be compared
// directly.
std::set<std::string> named_slots(const std::string& out) {
  std::set<std::string> s;
  for (const nlohmann::json& j : repair::testing::json_lines(out))
    if (j.contains("file") && j.contains("slot"))
      s.insert(j["file"].get<std::string>() + ":" + std::to_string(j["slot"].get<std::int64_t>()));
  return s;
}

// The damaged sample and generated databases with their pointers and chains damaged:
// the slots quarnel-diff names between the source and the repaired copy are the slots of
// the repair's log.
TEST(Diff, ARepairChangesTheSlotsItsLogNames) {
  std::vector<std::pair<std::string, std::string>> sources;  // directory, database
  fx::temp_dir work;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    fx::model m = fx::generate(seed, true);
    std::string dir = work / ("g" + std::to_string(seed));
    fs::create_directories(dir);
    fx::injector in{std::mt19937(seed), m, dir, {}, {}, {}, {}, {}};
    // A member's next pointer, its owner's count and another member's stored address.
    const fx::occurrence& o = in.any_occ(3);
    // Offset 16 in a member pointer is the next address, here aimed at slot 999999. The three
    // changes touch three different records.
    in.put_member(o.members[1], o.set, 16, fx::dba(0, 999999));
    in.put_owner(o.owner, o.set, 0, 77);
    fx::put_i64(in.slot_of(o.members[2]), 2, in.dba(o.members[2]) + 1);
    fx::write_db(m.b, dir, "test");
    sources.emplace_back(dir, "test");
  }
  for (const auto& [dir, db] : sources) {
    SCOPED_TRACE(dir);
    std::string out = work / (fs::path(dir).filename().string() + "-repaired");
    repair::testing::outcome ro = repair::testing::run_in_process(dir, {"-q", db, out});
    // The comparison below needs the repaired copy, so a failed repair ends the test here.
    ASSERT_EQ(ro.status, 1) << ro.err;
    outcome d = diff({"--json", "-q", db, dir, out});
    EXPECT_EQ(d.status, 1);
    // Equality works both ways: a slot changed but not logged fails, and so does one logged but
    // left unchanged.
    EXPECT_EQ(named_slots(d.out), logged_slots(fx::read_file(out + "/repair.log")));
  }
}

TEST(Diff, BadInputStopsWithStatusTwo) {
  copies c;
  fx::write_db(fx::build(schema(), records()), c.a, "lib");
  fs::create_directories(c.dir / "empty");
  // A dictionary and no data file, in both copies.
  for (const char* d : {"bare1", "bare2"}) {
    fs::create_directories(c.dir / d);
    fs::copy(c.a + "/lib.dbd", c.dir / d);
  }
  struct row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"lib", c.a},
       "quarnel-diff: missing directory of the new copy\n"
       "Try 'quarnel-diff --help' for more information.\n"},
      {{"lib", c.a, c.a, "x"},
       "quarnel-diff: unexpected operand 'x'\n"
       "Try 'quarnel-diff --help' for more information.\n"},
      {{"--bogus", "lib", c.a, c.a},
       "quarnel-diff: unknown option '--bogus'\n"
       "Try 'quarnel-diff --help' for more information.\n"},
      {{"lib", c.a, c.dir / "none"},
       "quarnel-diff: new copy " + c.dir / "none" + ": No such file or directory\n"},
      {{"lib", c.a + "/lib.dbd", c.a},
       "quarnel-diff: old copy " + c.a + "/lib.dbd is not a directory\n"},
      {{"lib", c.dir / "empty", c.a},
       "quarnel-diff: cannot open dictionary " + c.dir / "empty/lib.dbd" +
           ": No such file or directory\n"},
      {{"lib", c.dir / "bare1", c.dir / "bare2"},
       "quarnel-diff: data file lib.d01 is in neither copy (" + c.dir / "bare1" + ", " +
           c.dir / "bare2" + ")\n"},
      {{"--type=NOPE", "lib", c.a, c.a},
       "quarnel-diff: no record type NOPE in either copy of lib\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    outcome o = diff(r.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, r.err);
  }
}

}  // namespace
}  // namespace quarnel::diff
#endif
