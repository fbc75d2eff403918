// Replays the fuzzer's committed corpus (fuzz/corpus) and every input that ever broke a
// run (fuzz/regressions) through the fuzz target's own entry function, so that the
// sanitizer build of the test suite keeps them fixed without the libFuzzer runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixture/fixture.h"
#include "fixture/text.h"
#include "robust/one_input.h"

namespace quarnel::robust {
namespace {

namespace fs = std::filesystem;

// Every input must keep the rules of robust::check, under the sanitizers too. The
// regressions directory holds the inputs that once broke a run; it may be empty.
TEST(Replay, CorpusAndRegressions) {
  std::vector<fs::path> files = fuzz_inputs("corpus");
  ASSERT_GE(files.size(), 50u) << "inputs missing from fuzz/corpus";
  for (const fs::path& f : fuzz_inputs("regressions")) files.push_back(f);
  for (const fs::path& f : files) {
    std::vector<unsigned char> b = read_input(f);
    outcome o = one_input(b.data(), b.size());
    EXPECT_EQ(check(o), "") << f << "\n" << o.err.substr(0, 2000);
  }
}

// The entry function itself: the parts of an input reach the tool as the files and
// arguments they stand for.
struct entry_case {
  const char* name;
  unsigned flags;
  std::int64_t slot;
  std::string out, err;
  std::vector<std::string> args = {};
  unsigned entry_bits = 0;
};

void PrintTo(const entry_case& c, std::ostream* os) {
  *os << c.name;
}

class Entry : public ::testing::TestWithParam<entry_case> {};

TEST_P(Entry, SplitsAnInputIntoFilesAndArguments) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  using namespace quarnel::fixture;
  // The tiny database in pages of 32 bytes, behind a file-table entry of another kind.
  dictionary d = tiny_dict(32);
  std::vector<file_def> files{file_def{"k", 'k', 1, 10, 32}};
  files.insert(files.end(), d.files.begin(), d.files.end());
  d.files = std::move(files);
  data_file f = tiny_data(2, 32);
  f.slots[1] = slot_bytes(10).head(0, dba(0, 1));
  parts p;
  p.flags = GetParam().flags;
  p.slot = GetParam().slot;
  p.entry = 1 | GetParam().entry_bits;
  p.args = GetParam().args;
  p.dict = dictionary_bytes(d);
  p.data = data_file_bytes(f);
  std::vector<unsigned char> in = encode(p);
  outcome o = one_input(in.data(), in.size(), true);
  EXPECT_EQ(o.err, banner + GetParam().err);
  EXPECT_EQ(o.out, GetParam().out);
  EXPECT_EQ(check(o), "");
}

const std::string slot_line = "SLOT: 1" + std::string(15, ' ') + "ADDR: 24H    TYPE: T\n";

// The whole report of the walk with -h, under the database name `db`.
std::string walk_report(const std::string& db) {
  return fixture::page_zero({.datfile = "t",
                             .dbname = db,
                             .page = "32",
                             .slot = "10",
                             .slots = "1",
                             .next = "2 (00000002)"}) +
         slot_line + " RID: 0000" + std::string(13, ' ') +
         "RLB: clear    DBA: [000:00000000000001]   \n\n";
}

// A database name with a device prefix finds db.dbd all the same, and its report line
// is longer than the writer's usual room for one line.
const std::string long_name = std::string(600, 'a') + ":db";

INSTANTIATE_TEST_SUITE_P(
    Robust, Entry,
    ::testing::Values(entry_case{"walk", opt::no_ctb | opt::header_only, 0, walk_report("db"), ""},
                      entry_case{"database_name",
                                 opt::no_ctb | opt::header_only,
                                 0,
                                 walk_report(long_name),
                                 "",
                                 {long_name},
                                 dbname_arg},
                      entry_case{"refused_slot", opt::slot | opt::hex_only | opt::header_only, 2,
                                 "", "invalid record slot number\n"},
                      entry_case{"one_slot", opt::slot | opt::hex_only | opt::header_only, 1,
                                 slot_line + "\n", ""},
                      entry_case{"more_arguments", 0, 0, slot_line + "\n", "", {"-x", "-h", "-r1"}},
                      entry_case{
                          "listing", opt::no_datfile, 0, "",
                          "A data file name must be supplied.\nValid data file names are:\n  t\n"},
                      entry_case{"dictionary_is_a_directory", opt::dict_dir, 0,
                                 "\n*** Ombrix database error -4 - invalid database\n",
                                 "Unable to locate database: db\n"}),
    [](const ::testing::TestParamInfo<entry_case>& i) { return std::string(i.param.name); });

// --help and --version anywhere on the line (a data file named so included) print their
// text on standard output, no banner, exit 0, and keep the rules; a line without them
// and no banner breaks them.
TEST(Robust, HelpAndVersionKeepTheRules) {
  using namespace quarnel::fixture;
  dictionary d = tiny_dict(32);
  for (const char* word : {"--help", "--version"}) {
    SCOPED_TRACE(word);
    parts p;
    p.flags = opt::no_ctb;
    p.entry = 0;
    p.args = {word};
    p.dict = dictionary_bytes(d);
    p.data = data_file_bytes(tiny_data(2, 32));
    std::vector<unsigned char> in = encode(p);
    outcome o = one_input(in.data(), in.size(), true);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out.substr(0, 9), std::string(word) == "--help" ? "usage: qu" : "quarnel (");
    EXPECT_EQ(check(o), "");
    o.help = false;
    EXPECT_EQ(check(o), "no banner");
  }
}

}  // namespace
}  // namespace quarnel::robust
