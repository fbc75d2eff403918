// Where the report cannot go: a full device ends the run loudly, a reader that stops
// early (as `head -1` does) ends it quietly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "fixture/run.h"

namespace quarnel::fixture {
namespace {

run_options report_to(const std::string& path) {
  run_options o;
  o.out_path = path;
  return o;
}

// The reader takes the first line of the report and stops.
run_options first_line(bool ignore_sigpipe) {
  run_options o;
  o.first_line_only = true;
  o.ignore_sigpipe = ignore_sigpipe;
  return o;
}

// A database whose report runs to megabytes: 20000 slots of the tiny database.
void write_long_database(const temp_dir& dir) {
  write_file(dir / "db.dbd", dictionary_bytes(tiny_dict()));
  data_file f = tiny_data(20001);
  f.slots[20000] = slot_bytes(10).head(0, dba(0, 20000));
  write_data_file(dir / "t", f);
}

TEST(Output, FullDeviceEndsWithAMessageAndStatus1) {
  temp_dir dir;
  write_long_database(dir);
  run_result r = run_tool({"db", "t"}, dir.path, report_to("/dev/full"));
  EXPECT_EQ(r.err, std::string(banner) + "error writing report\n");
  EXPECT_EQ(r.status, 1);
}

// A message that comes while the report cannot be flushed still goes out, before the
// failed write ends the run.
TEST(Output, MessageAfterAReportThatCannotBeWritten) {
  temp_dir dir;
  run_result r = run_tool({"nosuch", "x"}, dir.path, report_to("/dev/full"));
  EXPECT_EQ(r.err, std::string(banner) +
                       "Unable to locate database: nosuch\n"
                       "error writing report\n");
  EXPECT_EQ(r.status, 1);
}

// With SIGPIPE at its default the tool dies of it, as Unix tools do; with SIGPIPE
// ignored its write fails with EPIPE, and it ends with status 1 all the same quietly.
TEST(Output, ReaderThatStopsEarlyEndsTheRunQuietly) {
  temp_dir dir;
  write_long_database(dir);

  run_result killed = run_tool({"db", "t"}, dir.path, first_line(false));
  EXPECT_EQ(killed.out, "Ombrix Version 3.20\n");
  EXPECT_EQ(killed.err, banner);
  EXPECT_EQ(killed.status, 128 + SIGPIPE);

  run_result ignored = run_tool({"db", "t"}, dir.path, first_line(true));
  EXPECT_EQ(ignored.out, "Ombrix Version 3.20\n");
  EXPECT_EQ(ignored.err, banner);
  EXPECT_EQ(ignored.status, 1);
}

// Files the tool cannot open for reading and writing: a directory (which no user, root
// included, can open so) stays refused; for a user other than root, a file without write
// access is opened read-only and dumped, and one without read access is refused.
struct refusal {
  const char* name;
  bool dictionary;  // the dictionary is the file in question, else the data file
  bool directory;   // a directory, else a file of mode `mode`
  unsigned mode;
  bool dumped;  // the run reports the data file
};

void PrintTo(const refusal& c, std::ostream* os) {
  *os << c.name;
}

class Refused : public ::testing::TestWithParam<refusal> {};

TEST_P(Refused, FileThatCannotBeOpenedForWriting) {
  const refusal& c = GetParam();
  temp_dir dir;
  open_to_others(dir);
  dictionary d = tiny_dict();
  data_file f = tiny_data();
  std::string refused = dir / (c.dictionary ? "db.dbd" : "t");
  std::string other = dir / (c.dictionary ? "t" : "db.dbd");
  if (c.dictionary)
    write_data_file(other, f);
  else
    write_file(other, dictionary_bytes(d));
  ::chmod(other.c_str(), 0666);
  if (c.directory) {
    std::filesystem::create_directory(refused);
  } else {
    if (c.dictionary)
      write_file(refused, dictionary_bytes(d));
    else
      write_data_file(refused, f);
    ASSERT_EQ(::chmod(refused.c_str(), c.mode), 0);
  }

  // As the user nobody when the tests run as root, so that the permissions apply.
  run_result r = run_tool({"db", "t"}, dir.path, unprivileged());
  if (c.dumped) {
    // tiny_dict's one data file "t": 16-byte pages of one 10-byte slot, none in use.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, page_zero(pz_text{.datfile = "t",
                                       .dbname = "db",
                                       .page = "16",
                                       .slot = "10",
                                       .slots = "1",
                                       .next = "1 (00000001)"}));
    EXPECT_EQ(r.err, banner);
  } else if (c.dictionary) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n*** Ombrix database error -4 - invalid database\n");
    EXPECT_EQ(r.err, std::string(banner) + "Unable to locate database: db\n");
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(banner) + "Unable to open file t\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Robust, Refused,
    ::testing::Values(refusal{"dictionary_directory", true, true, 0, false},
                      refusal{"data_file_directory", false, true, 0, false},
                      refusal{"dictionary_read_only", true, false, 0444, true},
                      refusal{"data_file_read_only", false, false, 0444, true},
                      refusal{"dictionary_write_only", true, false, 0222, false},
                      refusal{"data_file_write_only", false, false, 0222, false}),
    [](const ::testing::TestParamInfo<refusal>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace quarnel::fixture
