// The exporter's command line: the --slots parser itself, and whole runs that end in
// --help, --version or a usage error, or cannot find or open their files.
#include <sys/stat.h>

#include <csignal>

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
    // The same words as quarnel-check for the same mistakes.
    {{"--bogus", "db", "db.d01"}, 2, "quarnel-export: unknown option '--bogus'\n"},
    {{"-z", "db", "db.d01"}, 2, "quarnel-export: unknown option '-z'\n"},
    {{"--deleted=yes", "db", "db.d01"},
     2,
     "quarnel-export: option '--deleted=yes' takes no value\n"},
    {{"--help=me"}, 2, "quarnel-export: option '--help=me' takes no value\n"},
    {{"db", "db.d01", "--slots"}, 2, "quarnel-export: option '--slots' needs a value\n"},
    {{"--slots=3,99999999999999999999", "db", "db.d01"},
     2,
     "quarnel-export: invalid slot list '3,99999999999999999999': '99999999999999999999' is too "
     "large (the largest slot number is 9223372036854775806)\n"},
    {{"--slots=1-9223372036854775807", "db", "db.d01"},
     2,
     "quarnel-export: invalid slot list '1-9223372036854775807': '1-9223372036854775807' is too "
     "large (the largest slot number is 9223372036854775806)\n"},
    {{"--slots=x1", "db", "db.d01"},
     2,
     "quarnel-export: invalid slot list 'x1': 'x1' is not a slot number (1 or more) or a range of "
     "them\n"},
    {{"--schema"}, 2, "quarnel-export: missing database name\n"},
    {{"--schema", "db", "db.d01"},
     2,
     "quarnel-export: --schema takes the database name only, not 'db.d01'\n"},
    {{"--schema", "--type=A", "db"},
     2,
     "quarnel-export: --schema goes with no --format, --slots, --type, --deleted or "
     "--all-slots\n"},
    {{}, 2, "quarnel-export: missing database name and data file name\n"},
    {{"db"}, 2, "quarnel-export: missing data file name\n"},
    {{"db", "db.d01", "more"}, 2, "quarnel-export: too many names: 'more'\n"},
    {{"--format=xml", "db", "db.d01"},
     2,
     "quarnel-export: invalid format 'xml' (jsonl, csv or sqlite)\n"},
    {{"--output=x.db", "db", "db.d01"},
     2,
     "quarnel-export: --output and --force go with --format=sqlite\n"},
    {{"--findings", "--type=A", "--format=csv", "db", "db.d01"},
     2,
     "quarnel-export: --findings goes with --format=sqlite\n"},
#ifdef QUARNEL_HAVE_SQLITE
    {{"--format=sqlite", "db"}, 2, "quarnel-export: --format=sqlite needs --output=FILE\n"},
    {{"--format=sqlite", "--output=x.db"}, 2, "quarnel-export: missing database name\n"},
    {{"--format=sqlite", "--output=x.db", "--slots=1", "db"},
     2,
     "quarnel-export: --slots and --all-slots go with --format=jsonl and csv only\n"},
#endif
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

// A build without SQLite says so for --format=sqlite, before anything else.
TEST(CommandLine, SqliteNotBuiltIn) {
#ifdef QUARNEL_HAVE_SQLITE
  GTEST_SKIP() << "this build writes SQLite";
#else
  temp_dir dir;
  write_small_db(dir.path);
  run_result r = run_export({"--format=sqlite", "--output=x.db", "db"}, dir.path);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "quarnel-export: --format=sqlite is not built in: this quarnel-export was built "
            "without SQLite (libsqlite3-dev)\n");
#endif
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

  // A data file that is a directory or a pipe, and a dictionary that is a directory.
  std::filesystem::create_directory(dir / "db.d01");
  run_result r = run_export({"db", "db.d01"}, "/", paths);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quarnel-export: data file db.d01 (" + d + "db.d01) is a directory\n");
  std::filesystem::remove(dir / "db.d01");
  ASSERT_EQ(::mkfifo((dir / "db.d01").c_str(), 0600), 0);
  r = run_export({"db", "db.d01"}, "/", paths);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quarnel-export: data file db.d01 (" + d + "db.d01) is not a regular file\n");
  std::filesystem::create_directory(dir / "dir.dbd");
  r = run_export({"dir", "db.d01"}, "/", paths);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quarnel-export: dictionary " + d + "dir.dbd is a directory\n");
  std::filesystem::remove(dir / "db.d01");
  write_small_db(dir.path, 0);
  fixture::write_file(dir / "db.d01", fixture::buffer(1024, 0));
  r = run_export({"db", "db.d01"}, "/", paths);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quarnel-export: data file db.d01: invalid page geometry in the dictionary " +
                       d + "db.dbd (0 slots per page, 60-byte slots, 256-byte pages)\n");
}

// A dictionary cut inside its 22-byte header would load as an empty database: the export
// and the schema refuse it instead of reporting nothing with success.
TEST(CommandLine, DictionaryCutInsideItsHeader) {
  temp_dir dir;
  write_small_db(dir.path);
  const std::string d = dir.path + "/";
  const std::string whole = fixture::read_file(d + "db.dbd");
  std::map<std::string, std::string> paths = {{"DBDPATH", d}, {"DBFPATH", d}};
  for (std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{21}}) {
    fixture::buffer cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    fixture::write_file(d + "db.dbd", cut);
    const std::string err = "quarnel-export: " + d +
                            "db.dbd: damaged dictionary: " + std::to_string(n) +
                            " bytes, too short for its 22-byte header\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"db", "db.d01"}, std::vector<std::string>{"--schema", "db"}}) {
      run_result r = run_export(args, "/", paths);
      EXPECT_EQ(r.status, 2) << n << " bytes, " << args[0];
      EXPECT_EQ(r.out, "") << n << " bytes, " << args[0];
      EXPECT_EQ(r.err, err) << n << " bytes, " << args[0];
    }
  }
}

// A database whose record types live in two data files: A in db.d01, B in db.d02.
void write_two_file_db(const std::string& dir) {
  fixture::dictionary d;
  d.files = {{"db.d01", 'd', 4, 60, 256}, {"db.d02", 'd', 4, 60, 256}};
  d.records = {{0, 14, 0, 1, 0}, {1, 14, 1, 1, 0}};
  d.rec_names = {"A", "B"};
  d.fields = {{'i', 4, {}, 10, 0, 0}, {'i', 4, {}, 10, 1, 0}};
  d.fld_names = {"N", "M"};
  fixture::write_file(dir + "/db.dbd", fixture::dictionary_bytes(d));
  fixture::data_file f;
  fixture::write_data_file(dir + "/db.d01", f);
  fixture::write_data_file(dir + "/db.d02", f);
}

// --type names a record type kept in another data file: an error naming that file, before
// anything is written; a type of the file itself, with or beside none, goes through.
TEST(CommandLine, TypeOfAnotherDataFile) {
  temp_dir dir;
  write_two_file_db(dir.path);
  struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"--type=B", "db", "db.d01"},
       2,
       "quarnel-export: record type 'B' is kept in data file db.d02, not in db.d01\n"},
      {{"--type=A,B", "db", "db.d02"},
       2,
       "quarnel-export: record type 'A' is kept in data file db.d01, not in db.d02\n"},
      {{"--format=csv", "--type=A", "db", "db.d02"},
       2,
       "quarnel-export: record type 'A' is kept in data file db.d01, not in db.d02\n"},
      {{"--type=B", "db", "db.d02"}, 0, ""},
  };
  for (const auto& c : cases) {
    run_result r = run_export(c.args, dir.path);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A failed write says the system's reason after the program's name, and the status is 1.
// A reader that closes the pipe early ends the run by SIGPIPE, without a word; where
// SIGPIPE is ignored the write fails with EPIPE, and the run ends with status 1, still
// without a word.
TEST(CommandLine, FailedWrites) {
  temp_dir dir;
  write_small_db(dir.path);
  fixture::data_file f;
  // 39,999 zero slots of record type A: some 8 MB of JSON Lines, many times the writer's
  // buffer and a pipe's, so that writes go on after the reader has gone.
  f.next = 40000;
  f.slots[f.next - 1] = fixture::buffer(2, 0);
  fixture::write_data_file(dir / "db.d01", f);
  fixture::run_options full;
  full.out_path = "/dev/full";
  if (std::filesystem::exists("/dev/full")) {
    run_result r = fixture::run_program(QUARNEL_EXPORT_BIN, {"db", "db.d01"}, dir.path, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quarnel-export: error writing standard output: No space left on device\n");
  }
  fixture::run_options head;
  head.first_line_only = true;
  run_result r = fixture::run_program(QUARNEL_EXPORT_BIN, {"db", "db.d01"}, dir.path, head);
  EXPECT_EQ(r.status, 128 + SIGPIPE);
  EXPECT_EQ(r.err, "");
  head.ignore_sigpipe = true;
  r = fixture::run_program(QUARNEL_EXPORT_BIN, {"db", "db.d01"}, dir.path, head);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace quarnel::exporter
