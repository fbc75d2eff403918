// The exporter's command line: the --slots parser itself, and whole runs that end in
// --help, --version or a usage error, or cannot find or open their files.
#include "export/export_run.h"
#include "export/options.h"

namespace quarnel::exporter {
namespace {

using fixture::run_export;
using fixture::run_result;
using fixture::temp_dir;

struct list_case {
  const char* text;
  std::vector<slot_range> ranges;  // after merging; empty when the list is refused
};

const list_case list_cases[] = {
    {"7", {{7, 7}}},
    {"5-12,20,100-", {{5, 12}, {20, 20}, {100, slot_max}}},
    {"20,5-12", {{5, 12}, {20, 20}}},
    {"1-5,3-9", {{1, 9}}},
    {"1-5,6-9", {{1, 9}}},  // neighbours join
    {"1-5,7-9", {{1, 5}, {7, 9}}},
    {"10-,3-,4", {{3, slot_max}}},
    {"9223372036854775806", {{9223372036854775806, 9223372036854775806}}},
    {"9223372036854775807", {}},  // beyond the largest slot number
    {"0", {}},
    {"0-4", {}},
    {"", {}},
    {",", {}},
    {"4-3", {}},
    {"-", {}},
    {"-5", {}},
    {"5--", {}},
    {"+5", {}},
    {"5 ", {}},
    {"0x10", {}},
};

TEST(SlotList, ParsesAndMerges) {
  for (const list_case& c : list_cases) {
    std::vector<slot_range> got;
    std::string why;
    bool ok = parse_slot_list(c.text, got, why);
    EXPECT_EQ(ok, !c.ranges.empty()) << "'" << c.text << "': " << why;
    if (!ok) {
      EXPECT_FALSE(why.empty()) << c.text;
      continue;
    }
    merge_ranges(got);
    ASSERT_EQ(got.size(), c.ranges.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].lo, c.ranges[i].lo) << c.text;
      EXPECT_EQ(got[i].hi, c.ranges[i].hi) << c.text;
    }
  }
}

// A database with one data file and one record type, for the runs below.
void write_small_db(const std::string& dir, std::int16_t slots_per_page = 4) {
  fixture::dictionary d;
  d.files = {{"db.d01", 'd', slots_per_page, 60, 256}, {"db.k01", 'k', 4, 60, 256}};
  d.records = {{0, 14, 0, 1, 0}};
  d.rec_names = {"A"};
  d.fields = {{'i', 4, {}, 10, 0, 0}};
  d.fld_names = {"N"};
  fixture::write_file(dir + "/db.dbd", fixture::dictionary_bytes(d));
}

struct usage_case {
  std::vector<std::string> args;
  int status;
  const char* err;  // all of standard error; %D stands for the directory of the run
};

const char* const try_help = "Try 'quarnel-export --help' for more information.\n";

const usage_case usage_cases[] = {
    {{"--bogus", "db", "db.d01"}, 2, "quarnel-export: invalid option '--bogus'\n"},
    {{"-x", "db", "db.d01"}, 2, "quarnel-export: invalid option '-x'\n"},
    {{"--deleted=yes", "db", "db.d01"}, 2, "quarnel-export: invalid option '--deleted=yes'\n"},
    {{"db", "db.d01", "--slots"}, 2, "quarnel-export: option '--slots' needs a value\n"},
    {{}, 2, "quarnel-export: missing database name and data file name\n"},
    {{"db"}, 2, "quarnel-export: missing data file name\n"},
    {{"db", "db.d01", "more"}, 2, "quarnel-export: too many names: 'more'\n"},
    {{"--format=xml", "db", "db.d01"}, 2, "quarnel-export: invalid format 'xml' (jsonl or csv)\n"},
    {{"--format=csv", "db", "db.d01"},
     2,
     "quarnel-export: --format=csv needs one record type (--type=NAME)\n"},
};

TEST(CommandLine, UsageErrorsNameTheProblem) {
  temp_dir dir;
  write_small_db(dir.path);
  for (const usage_case& c : usage_cases) {
    run_result r = run_export(c.args, dir.path);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.err) + try_help);
  }
}

TEST(CommandLine, HelpAndVersionOnStandardOutput) {
  temp_dir dir;
  run_result h = run_export({"--help"}, dir.path);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.out.rfind("Usage: quarnel-export [OPTIONS] dbname datafile\n", 0), 0u) << h.out;
  for (const char* opt : {"--format=", "--slots=", "--type=", "--deleted", "--all-slots",
                          "--progress", "--no-progress"})
    EXPECT_NE(h.out.find(opt), std::string::npos) << opt;
  for (const char* version : {"--version", "-V"}) {
    run_result v = run_export({version, "db"}, dir.path);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(
        v.out,
        "quarnel-export (Ombrix 3.20)\nCopyright (c) 2026 The Ombrix Authors. MIT License.\n");
  }
  EXPECT_EQ(run_export({"-h"}, dir.path).out, h.out);
}

TEST(CommandLine, FilesThatCannotBeUsedAreNamedInFull) {
  temp_dir dir;
  write_small_db(dir.path);
  std::string d = dir.path + "/";
  std::map<std::string, std::string> paths = {{"DBDPATH", d}, {"DBFPATH", d}};
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"nodb", "x"},
       "quarnel-export: cannot open dictionary " + d + "nodb.dbd: No such file or directory\n"},
      {{"db", "db.d01"},
       "quarnel-export: cannot open data file db.d01 (" + d +
           "db.d01): No such file or directory\n"},
      {{"db", "db.d09"},
       "quarnel-export: db.d09 is not a file of database db (dictionary " + d +
           "db.dbd)\n"
           "quarnel-export: data files of db: db.d01\n"},
      {{"db", "db.k01"},
       "quarnel-export: db.k01 is not a data file of database db (dictionary " + d +
           "db.dbd)\n"
           "quarnel-export: data files of db: db.d01\n"},
      {{"--format=csv", "--type=A,A", "--type=B", "db", "db.d01"},
       "quarnel-export: unknown record type 'B'; the record types of db are: A\n"},
  };
  for (const auto& c : cases) {
    run_result r = run_export(c.args, "/", paths);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  // A data file that is a directory, and a geometry with no slot per page.
  std::filesystem::create_directory(dir / "db.d01");
  run_result r = run_export({"db", "db.d01"}, "/", paths);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "quarnel-export: cannot open data file db.d01 (" + d + "db.d01): is a directory\n");
  std::filesystem::remove(dir / "db.d01");
  write_small_db(dir.path, 0);
  fixture::write_file(dir / "db.d01", fixture::buffer(1024, 0));
  r = run_export({"db", "db.d01"}, "/", paths);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quarnel-export: data file db.d01: invalid page geometry in the dictionary " +
                       d + "db.dbd (0 slots per page, 60-byte slots, 256-byte pages)\n");
}

}  // namespace
}  // namespace quarnel::exporter
