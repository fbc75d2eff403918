// The dictionary weighed against the data, on a small packed database worked out by
// hand: a geometry, a record type's file, a set's pointer offset or record type that the
// data contradicts is one dict- finding and nothing else; damage of the data itself is
// not taken for the dictionary's. The repair gives such a dictionary back on unanimous
// evidence, changing no data byte, and else refuses with nothing written.
#ifdef QUARNEL_HAVE_JSON
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check/check_run.h"
#include "fixture/builder.h"
#include "fixture/fixture.h"
#include "fixture/run.h"
#include "repair/repair_run.h"

namespace quarnel::check::testing {
namespace {

namespace fx = quarnel::fixture;
namespace fs = std::filesystem;

// Packed. w.d01: 128-byte slots, pages of 1024 bytes (7 slots a page); w.d02: 64-byte
// slots, pages of 512 bytes (7 slots a page).
//   A (file 0): header 0-10, set pointer S 10-38, NAME 38-46; record length 46
//   B (file 0): header 0-10, member pointer S 10-34, V 34-38; record length 38
//   C (file 1): header 0-10, W 10-14; record length 14
//   D (file 0): no field, no record; record length 10
// Records: A in slots 1 to 10 of w.d01, each owning two B (slots 11 to 30: A k owns
// slots 9 + 2k and 10 + 2k); C in slots 1 to 9 of w.d02.
fx::built_db weigh_db() {
  auto fld = [](std::string n, char t, int size) {
    return fx::db_field{std::move(n), t, size, {}, false, -1, {}};
  };
  fx::db_schema s;
  s.packed = true;
  s.files = {{"w.d01", 'd', 0, 128, 1024}, {"w.d02", 'd', 0, 64, 512}};
  s.types = {{"A", 0, false, false, {fld("NAME", 'c', 8)}},
             {"B", 0, false, false, {fld("V", 'l', 4)}},
             {"C", 1, false, false, {fld("W", 'l', 4)}},
             {"D", 0, false, false, {}}};
  s.sets = {{"S", "A", {"B"}, false}};
  fx::db_records r;
  for (int k = 0; k < 10; ++k) r.records.push_back({"A", k + 1, false, false, 0, 0, {}, {}});
  for (int k = 0; k < 20; ++k) {
    r.records.push_back({"B", k + 11, false, false, 0, 0, {}, {}});
    r.links.push_back({"S", static_cast<std::size_t>(k / 2), r.records.size() - 1, 0});
  }
  for (int k = 0; k < 9; ++k) r.records.push_back({"C", k + 1, false, false, 0, 0, {}, {}});
  return fx::build(s, r);
}

struct edit {
  fx::built_db& b;
  fx::dictionary& d() { return b.layout.dict; }
  std::size_t type(const char* t) { return static_cast<std::size_t>(fx::type_number(b.layout, t)); }
  fx::set_def& set() { return d().sets[0]; }
  fx::member_def& member() { return d().members[static_cast<std::size_t>(set().first_member)]; }
  // The first whole slots of a file's data, as built.
  fx::buffer& slot(int f, std::int64_t s) { return b.files[static_cast<std::size_t>(f)].slots[s]; }
};

// A finding as a case writes it: kind, file, slot (-1 for the dictionary).
using seen = std::multiset<std::tuple<std::string, std::string, std::int64_t>>;

seen found_in(const outcome& o) {
  seen s;
  for (const nlohmann::json& f : o.findings)
    s.insert({f.at("kind").get<std::string>(), f.at("file").get<std::string>(),
              f.at("slot").is_null() ? -1 : f.at("slot").get<std::int64_t>()});
  return s;
}

struct weigh_case {
  const char* name;
  std::function<void(edit&)> change;
  seen want;
  const char* message = nullptr;                                // of the first finding, when given
  std::function<void(const std::string& dir)> after = nullptr;  // on the written files
};

const weigh_case cases[] = {
    {"as built: nothing", [](edit&) {}, {}},
    // Geometry. Slot 1 stores [0:1] at 1024 + 4 + 2, slot 2 [0:2] 128 bytes on, slot 8
    // (the first of page 2) [0:8] at 2 x 1024 + 4 + 2.
    {"page length 1024 read as 2048",
     [](edit& e) { e.d().files[0].page_bytes = 2048; },
     {{"dict-geometry", "w.d01", 0}},
     "the dictionary's geometry (page 2048, 7 slots of 128 bytes) does not fit the file: 30 of 30 "
     "sampled live slots store their own address under page 1024, 7 slots of 128 bytes, which "
     "the file is examined under"},
    {"slot length 128 read as 129",
     [](edit& e) { e.d().files[0].slot_bytes = 129; },
     {{"dict-geometry", "w.d01", 0}}},
    {"slots a page 7 read as 6",
     [](edit& e) { e.d().files[0].page_slots = 6; },
     {{"dict-geometry", "w.d01", 0}},
     "the dictionary's geometry (page 1024, 6 slots of 128 bytes) does not fit the file: 30 of 30 "
     "sampled live slots store their own address under page 1024, 7 slots of 128 bytes, which "
     "the file is examined under"},
    {"a geometry that cannot work, and one that fits: dict-geometry, not file-geometry",
     [](edit& e) { e.d().files[1].page_slots = 100; },  // 100 x 64 > 512
     {{"dict-geometry", "w.d02", 0}}},
    {"every stored address of a file wrong: the data's damage, under the stored geometry",
     [](edit& e) {
       for (std::int64_t s = 1; s <= 9; ++s) fx::put_i64(e.slot(1, s), 2, fx::dba(1, s + 100));
     },
     {{"slot-dba", "w.d02", 1},
      {"slot-dba", "w.d02", 2},
      {"slot-dba", "w.d02", 3},
      {"slot-dba", "w.d02", 4},
      {"slot-dba", "w.d02", 5},
      {"slot-dba", "w.d02", 6},
      {"slot-dba", "w.d02", 7},
      {"slot-dba", "w.d02", 8},
      {"slot-dba", "w.d02", 9}}},
    {"no geometry fits: one finding, the file's slots not examined",
     [](edit& e) {
       // Every C becomes an A (a type of the other file) storing another address.
       for (std::int64_t s = 1; s <= 9; ++s) {
         fx::put_i16(e.slot(1, s), 0, static_cast<std::int16_t>(e.type("A")));
         fx::put_i64(e.slot(1, s), 2, fx::dba(1, s + 100));
       }
     },
     {{"dict-geometry", "w.d02", 0}},
     "the dictionary's geometry (page 512, 7 slots of 64 bytes) does not fit the file: 0 of 9 "
     "sampled live slots store their own address, and no other geometry fits; the file's slots "
     "are not examined"},
    {"a file cut short: its slots are lost, the geometry stands",
     [](edit&) {},
     {{"file-short", "w.d02", 4}},
     nullptr,
     [](const std::string& dir) { fs::resize_file(dir + "/w.d02", 512 + 4 + 3 * 64); }},
    // A record type's file.
    {"C said to be in w.d01: its records are found in w.d02",
     [](edit& e) { e.d().records[e.type("C")].file_no = 0; },
     {{"dict-type-file", "w.dbd", -1}},
     "record type C: its records are in w.d02 (file 1), not in file 0 as the dictionary says: 9 "
     "sampled slots of w.d02 hold it and store their own address, none of file 0; its records "
     "are examined there"},
    // A set's pointers. D has room for S's pointers once its record length is raised.
    {"S's set pointer said to be at 60 (zeros): the owners' links fit at 10",
     [](edit& e) {
       e.set().owner_offset = 60;
       e.d().records[e.type("A")].rec_len = 88;
     },
     {{"dict-set-offset", "w.dbd", -1}},
     "set S: the set pointer of A lies at 10, not at 60 as the dictionary says (the links of 10 "
     "occurrences fit A records at 10); the set is not walked"},
    {"S's member pointer said to be at 60 (zeros): the members' links fit at 10",
     [](edit& e) {
       e.member().member_offset = 60;
       e.d().records[e.type("B")].rec_len = 84;
     },
     {{"dict-set-offset", "w.dbd", -1}},
     "set S: the member pointer of B lies at 10, not at 60 as the dictionary says (the links of "
     "10 occurrences fit B records at 10); the set is not walked"},
    {"S said to be owned by D: the owners are A",
     [](edit& e) {
       e.set().owner_type = static_cast<std::int16_t>(e.type("D"));
       e.d().records[e.type("D")].rec_len = 46;
     },
     {{"dict-set-type", "w.dbd", -1}},
     "set S: the owners are A records, not D as the dictionary says (the links of 10 "
     "occurrences fit A records at 10); the set is not walked"},
    {"S's members said to be D: they are B",
     [](edit& e) {
       e.member().member_type = static_cast<std::int16_t>(e.type("D"));
       e.d().records[e.type("D")].rec_len = 38;
     },
     {{"dict-set-type", "w.dbd", -1}},
     "set S: the members are B records, not D as the dictionary says (the links of 10 "
     "occurrences fit B records at 10); the set is not walked"},
    // The data's damage, which fails a few occurrences or has no other offset to fit.
    {"one occurrence's first pointer damaged: set findings, no dict- finding",
     [](edit& e) { fx::put_i64(e.slot(0, 1), 10 + 8, fx::dba(0, 5)); },  // A 1's first -> A 5
     {{"set-member-type", "w.d01", 1}}},
    {"nine of ten occurrences cut from their owners (90%, not more): the data's damage",
     [](edit& e) {
       for (std::int64_t s = 1; s <= 9; ++s)
         for (int at = 10; at < 38; ++at) e.slot(0, s)[static_cast<std::size_t>(at)] = 0;
     },
     {{"set-orphan", "w.d01", 11},
      {"set-orphan", "w.d01", 12},
      {"set-orphan", "w.d01", 13},
      {"set-orphan", "w.d01", 14},
      {"set-orphan", "w.d01", 15},
      {"set-orphan", "w.d01", 16},
      {"set-orphan", "w.d01", 17},
      {"set-orphan", "w.d01", 18},
      {"set-orphan", "w.d01", 19},
      {"set-orphan", "w.d01", 20},
      {"set-orphan", "w.d01", 21},
      {"set-orphan", "w.d01", 22},
      {"set-orphan", "w.d01", 23},
      {"set-orphan", "w.d01", 24},
      {"set-orphan", "w.d01", 25},
      {"set-orphan", "w.d01", 26},
      {"set-orphan", "w.d01", 27},
      {"set-orphan", "w.d01", 28}}},
};

TEST(DictWeigh, Table) {
  {
    // The layout the table is worked out on.
    fx::built_db b = weigh_db();
    const fx::db_layout& l = b.layout;
    EXPECT_EQ(l.types[0].owner_offset, std::vector<int>{10});
    EXPECT_EQ(l.types[1].member_offset, std::vector<int>{10});
    EXPECT_EQ(l.types[0].rec_len, 46);
    EXPECT_EQ(l.types[1].rec_len, 38);
    EXPECT_EQ(l.files[0].page_slots, 7);
    EXPECT_EQ(l.files[1].page_slots, 7);
    EXPECT_EQ(b.places[10].slot, 11);
    EXPECT_EQ(b.places[29].dba, fx::dba(0, 30));
  }
  for (const weigh_case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::built_db b = weigh_db();
    edit e{b};
    c.change(e);
    fx::temp_dir dir;
    fx::write_db(b, dir.path, "w");
    if (c.after) c.after(dir.path);
    outcome o = run_in_process(dir.path, {"--json", "w"});
    ASSERT_TRUE(o.parsed) << o.out;
    EXPECT_EQ(found_in(o), c.want) << o.out;
    EXPECT_EQ(o.status, c.want.empty() ? 0 : 1) << o.err;
    if (c.message != nullptr && !o.findings.empty()) {
      EXPECT_EQ(o.findings[0].at("message"), c.message);
    }
  }
}

// The file is examined under the geometry that fits: its figures are those of the data,
// and links into it from the other file are followed under it.
TEST(DictWeigh, FileExaminedUnderTheGeometryThatFits) {
  fx::built_db b = weigh_db();
  b.layout.dict.files[0].page_bytes = 2048;
  fx::temp_dir dir;
  fx::write_db(b, dir.path, "w");
  outcome o = run_in_process(dir.path, {"--json", "w"});
  ASSERT_TRUE(o.summary.is_object()) << o.out;
  EXPECT_EQ(o.summary.at("files")[0].at("live"), 30);
  EXPECT_EQ(o.summary.at("sets")[0].at("occurrences"), 10);
  EXPECT_EQ(o.summary.at("sets")[0].at("members"), 20);
  ASSERT_EQ(o.findings.size(), 1u);
  EXPECT_EQ(o.findings[0].at("expected"), "page 1024, 7 slots of 128 bytes");
  EXPECT_EQ(o.findings[0].at("found"), "page 2048, 7 slots of 128 bytes");
}

// A set whose pointers the data places elsewhere is not walked: no occurrence counted.
TEST(DictWeigh, SetWhoseLinksFitElsewhereIsNotWalked) {
  fx::built_db b = weigh_db();
  b.layout.dict.sets[0].owner_offset = 60;
  b.layout.dict.records[0].rec_len = 88;
  fx::temp_dir dir;
  fx::write_db(b, dir.path, "w");
  outcome o = run_in_process(dir.path, {"--json", "w"});
  ASSERT_TRUE(o.summary.is_object()) << o.out;
  EXPECT_EQ(o.summary.at("sets")[0].at("occurrences"), 0);
  EXPECT_EQ(o.summary.at("sets")[0].at("members"), 0);
  EXPECT_EQ(o.summary.at("kinds"), (nlohmann::json{{"dict-set-offset", 1}}));
}

// The sample with every slot of library.d01 made a LOAN (a record type of library.d02)
// storing an address not its own: no geometry fits library.d01, its slots are not
// examined, and the links into it from library.d02 (the LOANs' owner pointers of
// LOAN_HISTORY, which name COPYs) are not reported: one finding.
TEST(DictWeigh, LinksIntoAFileNoGeometryFitsAreNotReported) {
  fx::temp_dir dir;
  for (const char* f : {"library.dbd", "library.d01", "library.d02", "ombrix.ctb"})
    fs::copy_file(fs::path(QUARNEL_SAMPLE_DIR) / f, fs::path(dir.path) / f);
  const std::string d01 = dir.path + "/library.d01";
  std::string data = fx::read_file(d01);
  // library.d01: pages of 1024 bytes, 5 slots of 188 bytes each, NEXT SLOT 29; LOAN is
  // record type 6.
  for (std::int64_t k = 1; k <= 28; ++k) {
    const std::size_t at =
        static_cast<std::size_t>(((k - 1) / 5 + 1) * 1024 + 4 + (k - 1) % 5 * 188);
    ASSERT_LE(at + 10, data.size());
    const std::int16_t loan = 6;
    const std::int64_t wrong = fx::dba(0, k + 100);
    std::memcpy(data.data() + at, &loan, 2);
    std::memcpy(data.data() + at + 2, &wrong, 8);
  }
  fx::write_file(d01, data);
  outcome o = run_in_process(dir.path, {"--json", "library"});
  ASSERT_TRUE(o.parsed) << o.out;
  EXPECT_EQ(found_in(o), (seen{{"dict-geometry", "library.d01", 0}})) << o.out;
  EXPECT_EQ(o.status, 1);
}

// ---------------------------------------------------------------- the repair

struct give_back_case {
  const char* name;
  std::function<void(edit&)> change;
  std::vector<std::string> kinds;  // of the change lines, in order
  const char* line = nullptr;      // the first change line on standard output, when given
  // Numbers the weighing does not judge, changed in the undamaged dictionary as well.
  std::function<void(edit&)> also = nullptr;
};

const give_back_case give_backs[] = {
    {"page length",
     [](edit& e) { e.d().files[0].page_bytes = 2048; },
     {"dict-geometry"},
     "w.dbd: changed: file w.d01: page length: 2048 -> 1024 [dict-geometry] (30 of 30 sampled "
     "live slots store their own address under page 1024, 7 slots of 128 bytes)"},
    {"slots a page and slot length",
     [](edit& e) {
       e.d().files[0].page_slots = 6;
       e.d().files[0].slot_bytes = 130;
     },
     {"dict-geometry", "dict-geometry"}},
    {"a record type's file",
     [](edit& e) { e.d().records[e.type("C")].file_no = 0; },
     {"dict-type-file"},
     "w.dbd: changed: record type C: file: 0 -> 1 [dict-type-file] (9 records of it in w.d02, "
     "none in file 0)"},
    {"a set pointer's offset",
     [](edit& e) { e.set().owner_offset = 60; },  // A's record length stays 46: a finding too
     {}},
    {"a member type",
     [](edit& e) {
       e.member().member_type = static_cast<std::int16_t>(e.type("D"));
       e.d().records[e.type("D")].rec_len = 38;
     },
     {"dict-set-type"},
     "w.dbd: changed: set S: member type: 3 -> 1 [dict-set-type] (the links of 10 occurrences "
     "fit B records at 10)",
     [](edit& e) { e.d().records[e.type("D")].rec_len = 38; }},
};

// Each dictionary number the data contradicts with one voice comes back: the copy's
// dictionary is the undamaged one but for numbers the weighing does not judge, no data
// byte changes, every change is a line whose place is the dictionary entry, and the copy
// checks with no error.
TEST(DictWeighRepair, GivesTheDictionaryBackOnUnanimousEvidence) {
  for (const give_back_case& c : give_backs) {
    SCOPED_TRACE(c.name);
    fx::temp_dir dir, outs, good;
    fx::built_db undamaged = weigh_db();
    if (c.also) {
      edit u{undamaged};
      c.also(u);
    }
    fx::write_db(undamaged, good.path, "w");
    fx::built_db b = weigh_db();
    edit e{b};
    c.change(e);
    fx::write_db(b, dir.path, "w");
    const std::map<std::string, std::string> before = repair::testing::files_of(dir.path);
    const std::string out = (fs::path(outs.path) / "r").string();
    repair::testing::outcome o = repair::testing::run_in_process(dir.path, {"w", out});
    if (c.kinds.empty()) {
      // A set pointer moved past the record length is dict-outside-record, which is
      // refused as before.
      EXPECT_EQ(o.status, 2) << o.out << o.err;
      EXPECT_NE(o.err.find("(dict-outside-record): compile the schema again"), std::string::npos)
          << o.err;
      EXPECT_NE(o.err.find("DBDPATH=BACKUP DBFPATH=DATA quarnel-repair w OUTDIR"),
                std::string::npos)
          << o.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_EQ(o.status, 1) << o.out << o.err;
    std::map<std::string, std::string> copy = repair::testing::files_of(out);
    EXPECT_TRUE(copy.at("w.dbd") == fx::read_file(good.path + "/w.dbd"));
    EXPECT_TRUE(copy.at("w.d01") == before.at("w.d01"));
    EXPECT_TRUE(copy.at("w.d02") == before.at("w.d02"));
    std::vector<std::string> kinds;
    for (const nlohmann::json& l : repair::testing::json_lines(copy.at("repair.log"))) {
      if (l.contains("summary")) continue;
      kinds.push_back(l.at("kind").get<std::string>());
      EXPECT_EQ(l.at("file"), "w.dbd");
      EXPECT_TRUE(l.at("slot").is_null());
    }
    EXPECT_EQ(kinds, c.kinds);
    if (c.line != nullptr) {
      EXPECT_EQ(o.out.substr(0, o.out.find('\n')), c.line);
    }
    EXPECT_NE(o.out.find("the copy checks with 0 errors"), std::string::npos) << o.out;
    // The log gives the damaged dictionary back.
    EXPECT_EQ(repair::testing::undo_log(copy), "");
    EXPECT_TRUE(copy == before);
  }
}

// Evidence that is not unanimous, or no geometry that fits: nothing is written, the
// sources are untouched and the message names the finding and the way round it.
TEST(DictWeighRepair, RefusesWhatTheEvidenceDoesNotSettle) {
  struct refusal {
    const char* name;
    std::function<void(edit&)> change;
    const char* says;
  };
  const refusal refusals[] = {
      {"29 of 30 slots store their own address under the geometry that fits",
       [](edit& e) {
         e.d().files[0].page_bytes = 2048;
         fx::put_i64(e.slot(0, 30), 2, fx::dba(0, 31));
       },
       "(dict-geometry: file w.d01: page length 2048, the data shows 1024, but not every piece "
       "of evidence agrees): nothing written; to check and repair the data with a known-good "
       "dictionary"},
      {"no geometry fits",
       [](edit& e) {
         for (std::int64_t s = 1; s <= 9; ++s) {
           fx::put_i16(e.slot(1, s), 0, static_cast<std::int16_t>(e.type("A")));
           fx::put_i64(e.slot(1, s), 2, fx::dba(1, s + 100));
         }
       },
       "(dict-geometry: file w.d02: geometry: no geometry fits): nothing written"},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    fx::temp_dir dir, outs;
    fx::built_db b = weigh_db();
    edit e{b};
    r.change(e);
    fx::write_db(b, dir.path, "w");
    const std::map<std::string, std::string> before = repair::testing::files_of(dir.path);
    const std::string out = (fs::path(outs.path) / "r").string();
    repair::testing::outcome o = repair::testing::run_in_process(dir.path, {"w", out});
    EXPECT_EQ(o.status, 2) << o.out;
    EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("DBDPATH="), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out));
    EXPECT_TRUE(repair::testing::files_of(dir.path) == before);
  }
}

// A set's offset is weighed only once the data is read: refused then, with no file left
// in OUTDIR.
TEST(DictWeighRepair, SetFindingNotUnanimousLeavesNothing) {
  fx::temp_dir dir, outs;
  fx::built_db b = weigh_db();
  b.layout.dict.sets[0].owner_offset = 60;
  b.layout.dict.records[0].rec_len = 88;
  // A 10 counts three members: that occurrence's links do not all fit at 10.
  fx::put_i64(b.files[0].slots[10], 10, 3);
  fx::write_db(b, dir.path, "w");
  const std::string out = (fs::path(outs.path) / "r").string();
  repair::testing::outcome o = repair::testing::run_in_process(dir.path, {"w", out});
  EXPECT_EQ(o.status, 2) << o.out << o.err;
  EXPECT_NE(o.err.find("the dictionary does not fit the data (dict-set-offset"), std::string::npos)
      << o.err;
  EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out));
}

// The way round a damaged dictionary: the data checked and repaired with a known-good
// one, DBDPATH naming its directory and DBFPATH the data's.
TEST(DictWeighRepair, KnownGoodDictionaryThroughDbdpath) {
  fx::temp_dir data, backup, outs;
  fx::built_db b = weigh_db();
  fx::write_db(b, backup.path, "w");
  b.layout.dict.files[0].page_bytes = 2048;
  fx::put_i64(b.files[0].slots[30], 2, fx::dba(0, 31));  // and one address damaged
  fx::write_db(b, data.path, "w");
  fs::remove(fs::path(backup.path) / "w.d01");
  fs::remove(fs::path(backup.path) / "w.d02");
  const std::map<std::string, std::string> env = {{"DBDPATH", backup.path}, {"DBFPATH", data.path}};
  fx::run_result check = fx::run_check({"-q", "w"}, data.path, env);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out,
            "w.d01:30: error: B: stored database address [0:31] is not its own [0:30] "
            "[slot-dba]\n");
  fx::run_options how;
  how.env = env;
  const std::string out = (fs::path(outs.path) / "r").string();
  fx::run_result r = fx::run_program(QUARNEL_REPAIR_BIN, {"-q", "w", out}, data.path, how);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(fx::read_file(out + "/w.dbd") == fx::read_file(backup.path + "/w.dbd"));
}

}  // namespace
}  // namespace quarnel::check::testing
#endif
