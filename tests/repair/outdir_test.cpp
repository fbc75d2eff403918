// OUTDIR: the refusals that keep every source file out of reach (exit 2, nothing
// written), a directory made when missing, and a run killed part way, which leaves no
// file with a final name.
#ifdef QUARNEL_HAVE_JSON
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture/builder.h"
#include "fixture/run.h"
#include "repair/repair_run.h"

namespace quarnel::repair::testing {
namespace {

namespace fx = quarnel::fixture;
namespace fs = std::filesystem;

// One record type in one data file; `n` records whose stored addresses are all wrong
// when `damaged`.
fx::built_db small_db(int n, bool damaged) {
  fx::db_schema s;
  s.files = {{"od.d01", 'd', 0, 0, 4096}};
  s.types = {{"ITEM", 0, false, false, {fx::db_field{"ITEM_NO", 'l', 4, {}, false, -1, {}}}}};
  fx::db_records r;
  for (int i = 0; i < n; ++i) {
    fx::db_record rec;
    rec.type = "ITEM";
    rec.values = {{"ITEM_NO", 0, std::int64_t{i}, false}};
    r.records.push_back(rec);
  }
  fx::built_db b = fx::build(s, r);
  if (damaged)
    for (auto& [slot, bytes] : b.files[0].slots) fx::put_i64(bytes, 2, fx::dba(0, slot + 100000));
  return b;
}

TEST(RepairOutdir, Refusals) {
  fx::temp_dir dir, outs;
  fx::write_db(small_db(3, true), dir.path, "od");
  const auto src = files_of(dir.path);
  fs::create_directory(outs / "full");
  { std::ofstream(outs / "full/x") << "x"; }
  { std::ofstream(outs / "file") << "x"; }
  fs::create_directory_symlink(dir.path, outs / "link");
  struct refusal {
    std::string outdir, says;
  };
  const refusal cases[] = {
      {outs / "full", "is not empty"},          {outs / "file", "is not a directory"},
      {dir.path, "is the directory of"},        {outs / "link", "is the directory of"},
      {dir.path + "/.", "is the directory of"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.outdir);
    outcome o = run_in_process(dir.path, {"od", c.outdir});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("quarnel-repair: output directory "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(files_of(dir.path), src);
  }
  EXPECT_EQ(files_of(outs / "full").size(), 1u);
  EXPECT_EQ(fs::file_size(outs / "file"), 1u);

  // Missing: made, and the copy written there.
  outcome o = run_in_process(dir.path, {"-q", "od", outs / "new"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(files_of(outs / "new").size(), 3u);
  EXPECT_EQ(files_of(dir.path), src);
}

TEST(RepairOutdir, CommandLineMistakes) {
  fx::temp_dir dir, outs;
  fx::write_db(small_db(3, false), dir.path, "od");
  struct mistake {
    std::vector<std::string> args;
    std::string says;
  };
  const mistake cases[] = {
      {{"od"}, "missing output directory"},
      {{}, "missing database name"},
      {{"--orphans=keep", "od", outs / "a"}, "--orphans wants reconnect or disconnect, not 'keep'"},
      {{"--bogus", "od", outs / "a"}, "unknown option '--bogus'"},
      {{"od", outs / "a", "extra"}, "unexpected argument 'extra'"},
      {{"nosuchdb", outs / "a"}, "nosuchdb"},
  };
  for (const mistake& c : cases) {
    outcome o = run_in_process(dir.path, c.args);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(outs / "a"));
  }
}

// A damaged dictionary is never guessed at: exit 2, nothing written.
TEST(RepairOutdir, DamagedDictionary) {
  fx::built_db b = small_db(3, false);
  b.layout.dict.files[0].page_slots = 10000;  // slots that cannot fit in a page
  fx::temp_dir dir, outs;
  fx::write_db(b, dir.path, "od");
  outcome o = run_in_process(dir.path, {"od", outs / "a"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("the dictionary is damaged (file-geometry): compile the schema again"),
            std::string::npos)
      << o.err;
  EXPECT_FALSE(fs::exists(outs / "a"));
}

// Killed while its change log fills a pipe nobody reads: the copies exist only under
// temporary names.
TEST(RepairOutdir, KilledRunLeavesNoFinalName) {
  fx::temp_dir dir, outs;
  fx::write_db(small_db(30000, true), dir.path, "od");
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(p[1], 1);
    ::close(p[0]);
    ::close(p[1]);
    ::setenv("DBDPATH", dir.path.c_str(), 1);
    ::setenv("DBFPATH", dir.path.c_str(), 1);
    std::string out = outs / "a";
    ::execl(QUARNEL_REPAIR_BIN, "quarnel-repair", "--no-progress", "od", out.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  // The pipe full: the repair waits part way through its changes.
  int queued = 0;
  for (int i = 0; i < 600 && queued < 65536; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::ioctl(p[0], FIONREAD, &queued), 0);
  }
  ASSERT_GE(queued, 65536) << "the repair never filled the pipe";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(outs / "a")) names.push_back(e.path().filename());
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(p[0]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(names.empty());
  for (const auto& e : fs::directory_iterator(outs / "a")) {
    std::string n = e.path().filename();
    EXPECT_EQ(n[0], '.') << n << " has a final name";
  }
  EXPECT_FALSE(fs::exists(outs / "a/od.dbd"));
  EXPECT_FALSE(fs::exists(outs / "a/od.d01"));
  EXPECT_FALSE(fs::exists(outs / "a/repair.log"));
}

}  // namespace
}  // namespace quarnel::repair::testing
#endif
