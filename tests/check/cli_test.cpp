// quarnel-check end to end: the built binary on small databases written by the
// builder; finding lines worked out by hand, options, exit statuses, files that cannot
// be opened, named data files, escaping, and that nothing it reads is written.
#ifdef QUARNEL_HAVE_JSON
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture/builder.h"
#include "fixture/run.h"

namespace quarnel::check::testing {
namespace {

namespace fx = quarnel::fixture;

// DEPT owns STAFF, whose members are EMP records; test.d01 holds the departments and
// test.d02 the staff, so every link crosses files. Records: DEPT slot 1 of test.d01
// with EMP slots 1 and 2 of test.d02; DEPT slot 2 with EMP slot 3; then `deleted`
// deleted EMP slots in test.d02 (slots 4 on, on its delete chain).
fx::built_db small_db(const std::string& dept_name = "DEPT", int deleted = 0) {
  fx::db_schema s;
  s.files = {{"test.d01", 'd', 0, 0, 256}, {"test.d02", 'd', 0, 0, 256}};
  s.types = {{dept_name, 0, false, false, {{"DEPT_NO", 'i', 4, {}, false, -1, {}}}},
             {"EMP", 1, false, false, {{"EMP_NO", 'i', 4, {}, false, -1, {}}}}};
  s.sets = {{"STAFF", dept_name, {"EMP"}, false}};
  fx::db_records r;
  for (const char* t : {"DEPT", "DEPT", "EMP", "EMP", "EMP"}) {
    fx::db_record rec;
    rec.type = std::string(t) == "DEPT" ? dept_name : t;
    r.records.push_back(rec);
  }
  for (int i = 0; i < deleted; ++i) {
    fx::db_record rec;
    rec.type = "EMP";
    rec.deleted = true;
    r.records.push_back(rec);
  }
  r.links = {{"STAFF", 0, 2, 0}, {"STAFF", 0, 3, 0}, {"STAFF", 1, 4, 0}};
  return fx::build(s, r);
}

// Offset of DEPT's set pointer (count at +0, first at +8, last at +16): after the
// 10-byte header, on a 4-byte boundary.
constexpr std::size_t pointer_at = 12;

struct db {
  fx::temp_dir dir;
  std::map<std::string, std::string> env() const {
    return {{"DBDPATH", dir.path}, {"DBFPATH", dir.path}};
  }
  fx::run_result check(std::vector<std::string> args) const {
    return fx::run_check(args, dir.path, env());
  }
};

void write(const fx::built_db& b, const db& d) {
  fx::write_db(b, d.dir.path, "test");
}

std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> v;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t nl = out.find('\n', at);
    EXPECT_NE(nl, std::string::npos) << "last line without a newline";
    if (nl == std::string::npos) break;
    v.push_back(nlohmann::json::parse(out.substr(at, nl - at)));  // throws on bad JSON
    at = nl + 1;
  }
  return v;
}

TEST(CheckCli, CountFindingAsATextLine) {
  db d;
  fx::built_db b = small_db();
  fx::put_i64(b.files[0].slots[1], pointer_at, 5);  // count 2 becomes 5
  write(b, d);
  fx::run_result r = d.check({"-q", "test"});
  EXPECT_EQ(
      r.out,
      "test.d01:1: error: set STAFF of DEPT [0:1]: count is 5, 2 members reached [set-count]\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST(CheckCli, SameFindingAsJson) {
  db d;
  fx::built_db b = small_db();
  fx::put_i64(b.files[0].slots[1], pointer_at, 5);
  write(b, d);
  fx::run_result r = d.check({"--json", "test"});
  EXPECT_EQ(r.status, 1);
  std::vector<nlohmann::json> v = json_lines(r.out);
  ASSERT_EQ(v.size(), 2u) << r.out;
  EXPECT_EQ(v[0], (nlohmann::json{
                      {"kind", "set-count"},
                      {"severity", "error"},
                      {"file", "test.d01"},
                      {"slot", 1},
                      {"record_type", "DEPT"},
                      {"set", "STAFF"},
                      {"expected", "2"},
                      {"found", "5"},
                      {"message", "set STAFF of DEPT [0:1]: count is 5, 2 members reached"}}));
  const nlohmann::json& s = v[1].at("summary");
  EXPECT_EQ(s.at("database"), "test");
  EXPECT_EQ(s.at("errors"), 1);
  EXPECT_EQ(s.at("warnings"), 0);
  EXPECT_EQ(s.at("kinds"), (nlohmann::json{{"set-count", 1}}));
  EXPECT_EQ(s.at("sets"),
            (nlohmann::json::array(
                {{{"set", "STAFF"}, {"occurrences", 2}, {"members", 3}, {"broken", 1}}})));
  EXPECT_EQ(s.at("files")[1], (nlohmann::json{{"file", "test.d02"},
                                              {"slots", 3},
                                              {"live", 3},
                                              {"deleted", 0},
                                              {"locked", 0},
                                              {"delete_chain", 0},
                                              {"lost_free_slots", 0}}));
}

// The text summary of a clean database: one row per data file, record type and set.
TEST(CheckCli, CleanDatabaseSummary) {
  db d;
  write(small_db(), d);
  fx::run_result r = d.check({"test"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nsummary of test: 0 errors, 0 warnings\n"
            "\n  data file                     slots       live    deleted     locked      chain   "
            "    lost\n"
            "  test.d01                          2          2          0          0          0     "
            "     0\n"
            "  test.d02                          3          3          0          0          0     "
            "     0\n"
            "\n  record type                    live    deleted     locked   findings\n"
            "  DEPT                              2          0          0          0\n"
            "  EMP                               3          0          0          0\n"
            "\n  set                     occurrences    members     broken\n"
            "  STAFF                             2          3          0\n");
}

// With data file names, only their slots are reported on; set links are still followed
// into the other files.
TEST(CheckCli, NamedDataFileOnly) {
  db d;
  fx::built_db b = small_db();
  fx::put_i64(b.files[1].slots[3], 2, fx::dba(1, 9));  // EMP slot 3: its own address
  write(b, d);
  fx::run_result one = d.check({"-q", "test", "test.d01"});
  EXPECT_EQ(one.out, "");
  EXPECT_EQ(one.status, 0);
  fx::run_result two = d.check({"-q", "test", "test.d02"});
  EXPECT_EQ(
      two.out,
      "test.d02:3: error: EMP: stored database address [1:9] is not its own [1:3] [slot-dba]\n");
  EXPECT_EQ(two.status, 1);
}

TEST(CheckCli, MaxFindingsLimitsLinesNotCounts) {
  db d;
  fx::built_db b = small_db();
  for (std::int64_t s = 1; s <= 3; ++s) fx::put_i64(b.files[1].slots[s], 2, 0);
  write(b, d);
  fx::run_result r = d.check({"--max-findings=1", "test"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.out.substr(0, r.out.find('\n') + 1),
      "test.d02:1: error: EMP: stored database address [0:0] is not its own [1:1] [slot-dba]\n");
  EXPECT_NE(r.out.find("\nsummary of test: 3 errors, 0 warnings (1 shown)\n"), std::string::npos)
      << r.out;
  fx::run_result none = d.check({"--max-findings", "0", "--json", "test"});
  std::vector<nlohmann::json> v = json_lines(none.out);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].at("summary").at("errors"), 3);
  EXPECT_EQ(v[0].at("summary").at("shown"), 0);
}

// A name holding control and Latin-1 bytes is escaped as the dump escapes values.
TEST(CheckCli, NamesAreEscaped) {
  db d;
  fx::built_db b = small_db("D\x1b[31m\xe9");
  b.files[0].slots[2][1] |= 0x40;  // DEPT slot 2 locked: bit 14 of the record id word
  write(b, d);
  fx::run_result r = d.check({"-q", "test"});
  EXPECT_EQ(r.out,
            "test.d01:2: warning: D\\033[31m\\351: the record lock bit is set (a record left "
            "locked) [slot-locked]\n");
  EXPECT_EQ(r.status, 0);
  fx::run_result j = d.check({"-q", "--json", "test"});
  for (char c : j.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c);
  std::vector<nlohmann::json> v = json_lines(j.out);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].at("record_type"), "D\\033[31m\\351");
}

// A NEXT SLOT far beyond the file: one finding, no attempt to hold that many slots.
// test.d02 has slots of 40 bytes (header 10, member pointer at 12, EMP_NO at 36), six
// to its one page of 256 bytes, so slots 1 to 6 are there and slot 7 is the first one
// missing (slots 4 to 6 are zero: record type 0, DEPT, which belongs to test.d01).
TEST(CheckCli, HugeNextSlot) {
  db d;
  fx::built_db b = small_db();
  b.files[1].next = std::int64_t{1} << 60;
  write(b, d);
  fx::run_result r = d.check({"-q", "test"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.out.find(
          "test.d02:7: error: the file is too short for NEXT SLOT 1152921504606846976: "
          "slots 7 to 1152921504606846975 are lost (1152921504606846969 slots) [file-short]\n"),
      std::string::npos)
      << r.out;
}

// A byte far beyond NEXT SLOT, after a hole of 8 GiB: one warning at its slot. The file
// is checked to its end, holes passed over. Page 2^25 of test.d02 (256 bytes, six
// 40-byte slots after the 4-byte page header) starts with slot (2^25 - 1) x 6 + 1, so
// byte 4 + 2 x 40 + 5 of it lies in slot (2^25 - 1) x 6 + 3 = 201326589.
TEST(CheckCli, TrailingBytesAfterAHole) {
  db d;
  write(small_db(), d);
  {
    std::fstream f(d.dir / "test.d02", std::ios::in | std::ios::out | std::ios::binary);
    const std::int64_t page = std::int64_t{256} << 25;
    f.seekp(page + 4 + 2 * 40 + 5);
    f.put('\x7f');
    f.seekp(page + 255);
    f.put('\0');
  }
  fx::run_result r = d.check({"-q", "test"});
  EXPECT_EQ(r.out,
            "test.d02:201326589: warning: whole slots beyond NEXT SLOT 4 that are not all zero: 1, "
            "the first "
            "slot 201326589 (records the dump does not show) [file-trailing]\n");
  EXPECT_EQ(r.status, 0);
}

struct usage_case {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // the first line on standard error
};

class CheckUsage : public ::testing::TestWithParam<usage_case> {};

TEST_P(CheckUsage, NamesTheProblemAndExits2) {
  db d;
  write(small_db(), d);
  fx::run_result r = d.check(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("quarnel-check: ") + GetParam().message +
                       "\nTry 'quarnel-check --help' for more information.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckUsage,
    ::testing::Values(
        usage_case{"no_database", {}, "missing database name"},
        usage_case{"unknown_long", {"--bogus", "test"}, "unknown option '--bogus'"},
        usage_case{"unknown_short", {"-z", "test"}, "unknown option '-z'"},
        usage_case{
            "value_missing", {"test", "--max-findings"}, "option '--max-findings' needs a value"},
        usage_case{"negative_max",
                   {"--max-findings=-1", "test"},
                   "--max-findings wants a number of 0 or more, not '-1'"},
        usage_case{
            "value_not_wanted", {"--json=yes", "test"}, "option '--json=yes' takes no value"},
        usage_case{"max_too_large",
                   {"--max-findings=99999999999999999999", "test"},
                   "--max-findings: '99999999999999999999' is too large"},
        usage_case{"unknown_kind",
                   {"--ignore=slot-locked,set-cuont", "test"},
                   "unknown kind 'set-cuont' in --ignore"},
        usage_case{"no_kind", {"--ignore=", "test"}, "--ignore wants kinds of finding, not ''"},
        usage_case{"empty_kind",
                   {"--ignore=slot-locked,", "test"},
                   "--ignore wants kinds of finding, not 'slot-locked,'"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(CheckCli, HelpAndVersion) {
  db d;
  fx::run_result h = d.check({"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("Usage: quarnel-check [OPTIONS] dbname [datafile...]\n", 0), 0u) << h.out;
  EXPECT_EQ(h.err, "");
  fx::run_result v = d.check({"-V"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out,
            "quarnel-check (Ombrix 3.20)\nCopyright (c) 2026 The Ombrix Authors. MIT License.\n");
}

TEST(CheckCli, WhatCannotBeOpened) {
  db d;
  write(small_db(), d);
  fx::run_result no_db = d.check({"nosuch"});
  EXPECT_EQ(no_db.status, 2);
  EXPECT_EQ(no_db.err, "quarnel-check: cannot open dictionary " + d.dir.path +
                           "/nosuch.dbd: No such file or directory\n");

  fx::run_result no_file = d.check({"test", "test.d09"});
  EXPECT_EQ(no_file.status, 2);
  EXPECT_EQ(no_file.err,
            "quarnel-check: no file test.d09 in database test\n"
            "quarnel-check: data files of test: test.d01, test.d02\n");

  std::filesystem::remove(d.dir / "test.d02");
  fx::run_result gone = d.check({"test", "test.d01"});
  EXPECT_EQ(gone.status, 2);
  EXPECT_EQ(gone.err, "quarnel-check: cannot open data file test.d02 (" + d.dir.path +
                          "/test.d02): No such file or directory\n");
  EXPECT_EQ(gone.out, "");

  // What is no regular file is named as such, not as "Invalid argument".
  ASSERT_EQ(::mkfifo((d.dir / "test.d02").c_str(), 0600), 0);
  fx::run_result fifo = d.check({"test"});
  EXPECT_EQ(fifo.status, 2);
  EXPECT_EQ(fifo.err, "quarnel-check: data file test.d02 (" + d.dir.path +
                          "/test.d02) is not a regular file\n");
  std::filesystem::remove(d.dir / "test.d02");
  std::filesystem::create_directory(d.dir / "test.d02");
  fx::run_result dir = d.check({"test"});
  EXPECT_EQ(dir.status, 2);
  EXPECT_EQ(dir.err,
            "quarnel-check: data file test.d02 (" + d.dir.path + "/test.d02) is a directory\n");
  std::filesystem::create_directory(d.dir / "other.dbd");
  fx::run_result dict_dir = d.check({"other"});
  EXPECT_EQ(dict_dir.status, 2);
  EXPECT_EQ(dict_dir.err,
            "quarnel-check: dictionary " + d.dir.path + "/other.dbd is a directory\n");
  EXPECT_EQ(dict_dir.out, "");
}

// Files without write permission are checked all the same, and no byte of them changes.
TEST(CheckCli, ReadOnlyFilesStayUntouched) {
  db d;
  fx::built_db b = small_db();
  fx::put_i64(b.files[0].slots[1], pointer_at, 7);
  write(b, d);
  std::vector<std::string> names = {"test.dbd", "test.d01", "test.d02"};
  std::vector<std::string> before;
  for (const std::string& n : names) {
    before.push_back(fixture::read_file(d.dir / n));
    ::chmod((d.dir / n).c_str(), 0444);
  }
  fx::run_result r = d.check({"test"});
  EXPECT_EQ(r.status, 1);
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(fixture::read_file(d.dir / names[i]), before[i]) << names[i];
}

// A report that cannot be written says why, after the program's name; exit 2.
TEST(CheckCli, FullDeviceSaysWhy) {
  db d;
  write(small_db(), d);
  fx::run_options o;
  o.env = d.env();
  o.out_path = "/dev/full";
  fx::run_result r = fx::run_check({"test"}, d.dir.path, o);
  EXPECT_EQ(r.err, "quarnel-check: error writing standard output: No space left on device\n");
  EXPECT_EQ(r.status, 2);
}

TEST(CheckCli, ProgressLineIsErasedAtTheEnd) {
  db d;
  write(small_db(), d);
  fx::run_result on = d.check({"--progress", "-q", "test"});
  EXPECT_NE(on.err.find("quarnel-check: reading data files"), std::string::npos);
  ASSERT_GE(on.err.size(), 4u);
  EXPECT_EQ(on.err.substr(on.err.size() - 4), "\r\033[K");
  fx::run_result off = d.check({"--progress", "--no-progress", "-q", "test"});
  EXPECT_EQ(off.err, "");
}

// ---------------------------------------------------------------- named data files

// Offset of EMP's member pointer of STAFF in test.d02 (owner +0, previous +8, next +16).
constexpr std::size_t member_at = 12;

// A set finding found at a member in test.d02 is reported when its owner's file
// test.d01 is checked, and not when only test.d02 is; an orphan goes by its own file.
struct scope_case {
  const char* name;
  std::function<void(fx::built_db&)> damage;
  const char* line;     // the one finding
  bool by_member_file;  // reported with test.d02 (orphans), else with test.d01
};

class CheckScope : public ::testing::TestWithParam<scope_case> {};

TEST_P(CheckScope, ByTheOwnersFileOrphansByTheirOwn) {
  const scope_case& c = GetParam();
  db d;
  fx::built_db b = small_db();
  c.damage(b);
  write(b, d);
  const std::string line = c.line;
  fx::run_result all = d.check({"-q", "test"});
  EXPECT_EQ(all.out, line);
  EXPECT_EQ(all.status, 1);
  fx::run_result owners = d.check({"-q", "test", "test.d01"});
  fx::run_result members = d.check({"-q", "test", "test.d02"});
  EXPECT_EQ(owners.out, c.by_member_file ? "" : line);
  EXPECT_EQ(owners.status, c.by_member_file ? 0 : 1);
  EXPECT_EQ(members.out, c.by_member_file ? line : "");
  EXPECT_EQ(members.status, c.by_member_file ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckScope,
    ::testing::Values(
        scope_case{
            "set_owner",
            [](fx::built_db& b) { fx::put_i64(b.files[1].slots[2], member_at, fx::dba(0, 2)); },
            "test.d02:2: error: set STAFF of DEPT [0:1]: member [1:2] names owner [0:2] "
            "[set-owner]\n",
            false},
        scope_case{
            "set_previous",
            [](fx::built_db& b) { fx::put_i64(b.files[1].slots[2], member_at + 8, fx::dba(1, 3)); },
            "test.d02:2: error: set STAFF of DEPT [0:1]: member [1:2] has previous [1:3], "
            "expected [1:1] [set-previous]\n",
            false},
        scope_case{"set_member_type",
                   [](fx::built_db& b) {
                     fx::put_i64(b.files[1].slots[1], member_at + 16, fx::dba(0, 2));
                   },
                   "test.d02:1: error: set STAFF of DEPT [0:1]: next [0:2] names a DEPT, not a "
                   "member type of the set [set-member-type]\n",
                   false},
        scope_case{"set_loop",
                   [](fx::built_db& b) {
                     fx::put_i64(b.files[1].slots[2], member_at + 16, fx::dba(1, 1));
                   },
                   "test.d02:2: error: set STAFF of DEPT [0:1]: next [1:1] leads back to a member "
                   "already reached [set-loop]\n",
                   false},
        scope_case{"set_orphan",
                   [](fx::built_db& b) {
                     // DEPT slot 2 loses its set pointer; EMP slot 3 still names it.
                     for (std::size_t at : {pointer_at, pointer_at + 8, pointer_at + 16})
                       fx::put_i64(b.files[0].slots[2], at, 0);
                   },
                   "test.d02:3: error: set STAFF: member [1:3] names owner [0:2], whose walk "
                   "never reaches it (an orphan) [set-orphan]\n",
                   true},
        scope_case{"set_half_disconnected",
                   [](fx::built_db& b) {
                     // EMP slot 3, the only member of DEPT slot 2, loses its owner only.
                     fx::put_i64(b.files[1].slots[3], member_at, 0);
                     fx::put_i64(b.files[1].slots[3], member_at + 8, fx::dba(1, 2));
                     fx::put_i64(b.files[0].slots[2], pointer_at, 0);
                     fx::put_i64(b.files[0].slots[2], pointer_at + 8, 0);
                     fx::put_i64(b.files[0].slots[2], pointer_at + 16, 0);
                   },
                   "test.d02:3: error: set STAFF: member [1:3] has no owner but previous [1:2], "
                   "next [0:0] [set-half-disconnected]\n",
                   true}),
    [](const auto& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------- damage the walk meets

struct damage_case {
  const char* name;
  std::function<void(fx::built_db&)> damage;
  const char* out;  // with -q
  int status;
};

class CheckDamage : public ::testing::TestWithParam<damage_case> {};

TEST_P(CheckDamage, Findings) {
  db d;
  fx::built_db b = small_db();
  GetParam().damage(b);
  write(b, d);
  fx::run_result r = d.check({"-q", "test"});
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckDamage,
    ::testing::Values(
        // DEPT slot 2 holds an EMP (type 1), which belongs to test.d02. EMP slot 1's next
        // names it: not a member, its pointers not read; the walk of DEPT slot 1 ends there
        // (EMP slot 2, past the break, is no orphan). EMP slot 3's owner is no owner now.
        damage_case{"member_type_in_another_file",
                    [](fx::built_db& b) {
                      fx::put_i16(b.files[0].slots[2], 0, 1);
                      fx::put_i64(b.files[1].slots[1], member_at + 16, fx::dba(0, 2));
                    },
                    "test.d01:2: error: EMP: the record type belongs to file 1, not to this file "
                    "[slot-file]\n"
                    "test.d02:1: error: set STAFF of DEPT [0:1]: next [0:2] names a EMP in a data "
                    "file that does not hold that record type, not a member of the set "
                    "[set-member-type]\n"
                    "test.d02:3: error: set STAFF: member [1:3] names owner [0:2], whose walk "
                    "never reaches it (an orphan) [set-orphan]\n",
                    1},
        // EMP slot 2 becomes record type 99 with its lock bit (0x4000) set: the lock
        // warning names the type #99, and EMP slot 1's next names a record of no type.
        damage_case{"locked_unknown_type",
                    [](fx::built_db& b) { fx::put_i16(b.files[1].slots[2], 0, 0x4000 | 99); },
                    "test.d02:2: warning: #99: the record lock bit is set (a record left locked) "
                    "[slot-locked]\n"
                    "test.d02:2: error: record type 99 does not exist [slot-type]\n"
                    "test.d02:1: error: set STAFF of DEPT [0:1]: next [1:2] names a record of no "
                    "known type, not a member type of the set [set-member-type]\n",
                    1}),
    [](const auto& c) { return std::string(c.param.name); });

// A dictionary cut inside its 22-byte header would read as an empty database: it is
// refused as damaged, whatever of the header is there past the 6-byte version.
TEST(CheckCli, DictionaryCutInsideItsHeader) {
  for (std::uintmax_t size : {6u, 7u, 8u, 21u}) {
    db d;
    write(small_db(), d);
    std::filesystem::resize_file(d.dir / "test.dbd", size);
    fx::run_result r = d.check({"test"});
    EXPECT_EQ(r.status, 2) << size;
    EXPECT_EQ(r.out, "") << size;
    EXPECT_EQ(r.err, "quarnel-check: " + d.dir.path + "/test.dbd: damaged dictionary: " +
                         std::to_string(size) + " bytes, too short for its 22-byte header\n");
  }
}

// ---------------------------------------------------------------- --strict and --ignore

// One warning (DEPT slot 2 locked) and one error (DEPT slot 1's count 2 made 5).
struct exit_case {
  const char* name;
  bool locked, bad_count;
  std::vector<std::string> args;
  const char* out;  // the findings printed (-q)
  int status;
};

class CheckExit : public ::testing::TestWithParam<exit_case> {};

TEST_P(CheckExit, WhatCountsForTheExitStatus) {
  const exit_case& c = GetParam();
  db d;
  fx::built_db b = small_db();
  if (c.locked) b.files[0].slots[2][1] |= 0x40;
  if (c.bad_count) fx::put_i64(b.files[0].slots[1], pointer_at, 5);
  write(b, d);
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), "-q");
  args.push_back("test");
  fx::run_result r = d.check(args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
}

constexpr const char* lock_line =
    "test.d01:2: warning: DEPT: the record lock bit is set (a record left locked) "
    "[slot-locked]\n";
constexpr const char* count_line =
    "test.d01:1: error: set STAFF of DEPT [0:1]: count is 5, 2 members reached [set-count]\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckExit,
    ::testing::Values(
        exit_case{"warning", true, false, {}, lock_line, 0},
        exit_case{"warning_strict", true, false, {"--strict"}, lock_line, 1},
        exit_case{
            "warning_ignored_strict", true, false, {"--strict", "--ignore=slot-locked"}, "", 0},
        exit_case{"error_ignored", false, true, {"--ignore=set-count"}, "", 0},
        exit_case{
            "both_one_ignored", true, true, {"--ignore", "chain-lost,set-count"}, lock_line, 0},
        exit_case{"both_ignored",
                  true,
                  true,
                  {"--strict", "--ignore=set-count", "--ignore=slot-locked"},
                  "",
                  0},
        exit_case{"clean_strict", false, false, {"--strict"}, "", 0}),
    [](const auto& c) { return std::string(c.param.name); });

// Ignored kinds stay in the summary, marked, out of the error and warning totals.
TEST(CheckCli, IgnoredKindsInTheSummary) {
  db d;
  fx::built_db b = small_db();
  b.files[0].slots[2][1] |= 0x40;
  fx::put_i64(b.files[0].slots[1], pointer_at, 5);
  write(b, d);
  fx::run_result r = d.check({"--ignore=slot-locked", "test"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n  data file")),
            std::string(count_line) + "\nsummary of test: 1 error, 0 warnings, 1 ignored");
  EXPECT_NE(r.out.find("\n  kind                        findings\n"
                       "  slot-locked                       1 (ignored)\n"
                       "  set-count                         1\n"),
            std::string::npos)
      << r.out;
  fx::run_result j = d.check({"--json", "--strict", "--ignore=slot-locked", "test"});
  std::vector<nlohmann::json> v = json_lines(j.out);
  ASSERT_EQ(v.size(), 2u) << j.out;
  EXPECT_EQ(v[0].at("kind"), "set-count");
  const nlohmann::json& s = v[1].at("summary");
  EXPECT_EQ(s.at("errors"), 1);
  EXPECT_EQ(s.at("warnings"), 0);
  EXPECT_EQ(s.at("ignored"), 1);
  EXPECT_EQ(s.at("shown"), 1);
  EXPECT_EQ(s.at("strict"), true);
  EXPECT_EQ(s.at("kinds"), (nlohmann::json{{"slot-locked", 1}, {"set-count", 1}}));
  EXPECT_EQ(s.at("ignored_kinds"), nlohmann::json::array({"slot-locked"}));
  EXPECT_EQ(s.at("record_types")[0].at("findings"), 2);  // DEPT: both findings name it
  EXPECT_EQ(s.at("hints"), nlohmann::json::array());
}

// ---------------------------------------------------------------- hints

// NEXT SLOT of test.d02 lowered from 4 to 3: EMP slot 3 is still there, and DEPT slot
// 2's first and last name it.
TEST(CheckCli, HintNextSlotBelowARecordThatLinksName) {
  db d;
  fx::built_db b = small_db();
  b.files[1].next = 3;
  write(b, d);
  const std::string hint =
      "page zero's NEXT SLOT 3 leaves out slot 3, which set links name and which holds a "
      "record: the findings above follow from it; `quarnel-export --all-slots` reads past it";
  fx::run_result r = d.check({"test"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find("\nsummary")),
            "test.d02:3: warning: whole slots beyond NEXT SLOT 3 that are not all zero: 1, the "
            "first slot 3 (records the dump does not show) [file-trailing]\n"
            "test.d01:2: error: set STAFF of DEPT [0:2]: first [1:3] names slot 3, not from 1 to "
            "NEXT SLOT - 1 of test.d02 [set-bad-address]\n");
  const std::string tail = "\n\nhint: test.d02: " + hint + "\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;

  fx::run_result j = d.check({"--json", "test"});
  std::vector<nlohmann::json> v = json_lines(j.out);
  ASSERT_EQ(v.size(), 3u) << j.out;
  EXPECT_EQ(
      v[2].at("summary").at("hints"),
      nlohmann::json::array({{{"hint", "next-slot"}, {"file", "test.d02"}, {"message", hint}}}));
  // Only the file's own slots lead to the hint: checking test.d01 alone gives none.
  fx::run_result one = d.check({"test", "test.d01"});
  EXPECT_EQ(one.out.find("hint:"), std::string::npos) << one.out;
}

// The delete chain's head names a slot past NEXT SLOT: its two deleted slots are lost
// but not listed, and the hint says why.
TEST(CheckCli, HintDeleteChainBrokenAtItsHead) {
  db d;
  fx::built_db b = small_db("DEPT", 2);  // EMP slots 4 and 5 deleted, NEXT SLOT 6
  b.files[1].dchain = 9;
  write(b, d);
  fx::run_result r = d.check({"test"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find("\nsummary")),
            "test.d02:0: error: DELETE CHAIN head 9 is outside 0 to NEXT SLOT - 1 = 5 "
            "[chain-head]\n");
  const std::string tail =
      "\n\nhint: test.d02: the delete chain is broken at its head (DELETE CHAIN 9): the file's "
      "2 deleted slots are not reached, so they are counted as lost free slots, not listed\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  EXPECT_NE(r.out.find("  test.d02                          5          3          2          0 "
                       "         0          2\n"),
            std::string::npos)
      << r.out;
}

// No hint for a chain that breaks after its head, nor for bytes past NEXT SLOT that no
// set link names.
TEST(CheckCli, NoHintWithoutClearEvidence) {
  db d;
  fx::built_db b = small_db("DEPT", 2);
  fx::put_i64(b.files[1].slots[4], 2, 2);     // slot 5 -> 4 -> 2, which is live
  b.files[1].slots[7] = fx::buffer(8, 0x41);  // past NEXT SLOT 6
  write(b, d);
  fx::run_result r = d.check({"test"});
  EXPECT_EQ(r.out.find("hint:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[chain-live-link]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[file-trailing]"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quarnel::check::testing
#endif
