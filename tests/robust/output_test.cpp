// Where the report cannot go: a full device ends the run loudly, a reader that stops
// early (as `head -1` does) ends it quietly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "fixture/run.h"

namespace quarnel::fixture {
namespace {

// The tool beside the test binary's directory, as the build lays them out.
std::string tool_path() {
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "quarnel").string();
}

// A database whose report runs to megabytes: 20000 slots of a 10-byte record.
void write_long_database(const temp_dir& dir) {
  dictionary d;
  d.files = {{"t", 'd', 1, 10, 16}};
  d.records = {{0, 10, 0, 0, 0}};
  d.rec_names = {"T"};
  write_file(dir / "db.dbd", dictionary_bytes(d));
  data_file f;
  f.page_bytes = 16;
  f.page_slots = 1;
  f.slot_bytes = 10;
  f.next = 20001;
  f.slots[20000] = slot_bytes(10).head(0, dba(0, 20000));
  write_data_file(dir / "t", f);
}

struct ended {
  std::string first_line;  // what the reader took from the report
  std::string err;
  int wait_status = 0;
};

// Runs the tool on db/t in `dir` with the report going to `out_path`, or, when that is
// empty, to a pipe whose reader takes one line and closes it. `pipe_signal` is the
// disposition of SIGPIPE the tool starts with.
ended run_tool(const temp_dir& dir, const std::string& out_path, void (*pipe_signal)(int)) {
  std::string bin = tool_path();
  if (!std::filesystem::exists(bin)) throw std::runtime_error("no tool at " + bin);
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = out_path.empty() ? out[1] : ::open(out_path.c_str(), O_WRONLY);
    ::dup2(fd, 1);
    ::dup2(err[1], 2);
    for (int p : {out[0], out[1], err[0], err[1]}) ::close(p);
    ::signal(SIGPIPE, pipe_signal);
    if (::chdir(dir.path.c_str()) != 0) ::_exit(127);
    char* argv[] = {bin.data(), const_cast<char*>("db"), const_cast<char*>("t"), nullptr};
    char* envp[] = {const_cast<char*>("TZ=UTC"), nullptr};
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ended e;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') e.first_line += c;
  ::close(out[0]);  // the reader is done with the report
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) e.err.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  ::waitpid(pid, &e.wait_status, 0);
  return e;
}

TEST(Output, FullDeviceEndsWithAMessageAndStatus1) {
  temp_dir dir;
  write_long_database(dir);
  ended e = run_tool(dir, "/dev/full", SIG_DFL);
  EXPECT_EQ(e.err, std::string(banner) + "error writing report\n");
  ASSERT_TRUE(WIFEXITED(e.wait_status));
  EXPECT_EQ(WEXITSTATUS(e.wait_status), 1);
}

// With SIGPIPE at its default the tool dies of it, as Unix tools do; with SIGPIPE
// ignored its write fails with EPIPE, and it ends with status 1 all the same quietly.
TEST(Output, ReaderThatStopsEarlyEndsTheRunQuietly) {
  temp_dir dir;
  write_long_database(dir);

  ended killed = run_tool(dir, "", SIG_DFL);
  EXPECT_EQ(killed.first_line, "Ombrix Version 3.20");
  EXPECT_EQ(killed.err, banner);
  ASSERT_TRUE(WIFSIGNALED(killed.wait_status));
  EXPECT_EQ(WTERMSIG(killed.wait_status), SIGPIPE);

  ended ignored = run_tool(dir, "", SIG_IGN);
  EXPECT_EQ(ignored.first_line, "Ombrix Version 3.20");
  EXPECT_EQ(ignored.err, banner);
  ASSERT_TRUE(WIFEXITED(ignored.wait_status));
  EXPECT_EQ(WEXITSTATUS(ignored.wait_status), 1);
}

// Files the tool cannot open for reading and writing: a directory (which no user, root
// included, can open so) and, for a user other than root, a file without write access.
struct refusal {
  const char* name;
  bool dictionary;  // the dictionary is refused, else the data file
  bool directory;   // a directory, else a read-only file
};

void PrintTo(const refusal& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<refusal> {};

TEST_P(Refused, FileThatCannotBeOpenedForWriting) {
  const refusal& c = GetParam();
  if (!c.directory && ::geteuid() == 0) GTEST_SKIP() << "root opens read-only files for writing";
  temp_dir dir;
  dictionary d;
  d.files = {{"t", 'd', 1, 10, 16}};
  d.records = {{0, 10, 0, 0, 0}};
  d.rec_names = {"T"};
  data_file f;
  f.page_bytes = 16;
  f.page_slots = 1;
  f.slot_bytes = 10;
  std::string refused = dir / (c.dictionary ? "db.dbd" : "t");
  if (c.dictionary) write_data_file(dir / "t", f);
  else write_file(dir / "db.dbd", dictionary_bytes(d));
  if (c.directory) {
    std::filesystem::create_directory(refused);
  } else {
    if (c.dictionary) write_file(refused, dictionary_bytes(d));
    else write_data_file(refused, f);
    std::filesystem::permissions(refused, std::filesystem::perms::owner_read);
  }

  run_result r = run_quarnel({"db", "t"}, dir.path);
  EXPECT_EQ(r.status, 1);
  if (c.dictionary) {
    EXPECT_EQ(r.out, "\n*** Ombrix database error -4 - invalid database\n");
    EXPECT_EQ(r.err, std::string(banner) + "Unable to locate database: db\n");
  } else {
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(banner) + "Unable to open file t\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Robust, Refused,
                         ::testing::Values(refusal{"dictionary_directory", true, true},
                                           refusal{"data_file_directory", false, true},
                                           refusal{"dictionary_read_only", true, false},
                                           refusal{"data_file_read_only", false, false}),
                         [](const ::testing::TestParamInfo<refusal>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace quarnel::fixture
