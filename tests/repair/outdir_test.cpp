// OUTDIR: the refusals that keep every source file out of reach (exit 2, nothing
// written), a directory made when missing, a copy that stands alone (file-table paths,
// key files, the country table, holes), and runs that fail, are stopped or meet another
// repair, which leave no file with a final name.
#ifdef QUARNEL_HAVE_JSON
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// One record type in one data file (named `name` in the file table); `n` records whose
// stored addresses are all wrong when `damaged`.
fx::built_db small_db(int n, bool damaged, const std::string& name = "od.d01") {
  fx::db_schema s;
  s.files = {{name, 'd', 0, 0, 4096}};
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

// Every name under a directory, subdirectories included, relative to it.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(e.path(), dir));
  return names;
}

// The bytes of [at, at + n) of a file.
std::string piece_of(const std::string& path, std::int64_t at, std::size_t n) {
  std::string b(n, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  long got = fd < 0 ? -1 : ::pread(fd, b.data(), n, at);
  if (fd >= 0) ::close(fd);
  return got == static_cast<long>(n) ? b : "(unreadable)";
}

// Bytes a file takes on its device.
std::int64_t allocated(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? std::int64_t{st.st_blocks} * 512 : -1;
}

// The file-table name decides where the copy stands in OUTDIR: the copied dictionary,
// unchanged, names the copy, which the checker then finds there and checks clean.
TEST(RepairOutdir, CopyStandsUnderItsFileTableName) {
  struct naming {
    std::string table_name, in_outdir;
  };
  const std::string long_name = std::string(246, 'n') + ".d01";  // 250 bytes
  const naming cases[] = {
      {"sub/od.d01", "sub/od.d01"},
      {"./a//b/od.d01", "a/b/od.d01"},
      {long_name, long_name},
  };
  for (const naming& c : cases) {
    SCOPED_TRACE(c.table_name);
    fx::temp_dir dir, outs;
    fs::create_directories(fs::path(dir / c.in_outdir).parent_path());
    fx::write_db(small_db(3, true, c.table_name), dir.path, "od");
    outcome o = run_in_process(dir.path, {"-q", "od", outs / "a"});
    EXPECT_EQ(o.status, 1) << o.err;
    std::vector<std::string> want = {"od.dbd", c.in_outdir, "repair.log"};
    for (fs::path p = fs::path(c.in_outdir).parent_path(); !p.empty(); p = p.parent_path())
      want.push_back(p);
    std::vector<std::string> got = names_in(outs / "a");
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    fx::run_result r =
        fx::run_check({"-q", "od"}, outs / "a", {{"DBDPATH", outs / "a"}, {"DBFPATH", outs / "a"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// The copy holds all the database needs: data files (one in a subdirectory), the key
// file that is there (copied as it is, holes kept), the country table; once the source
// directory is gone, the checker finds everything in OUTDIR and checks it clean.
TEST(RepairOutdir, CopyStandsAlone) {
  fx::temp_dir top, outs;
  const std::string src = top / "src", out = outs / "a";
  fs::create_directories(src + "/sub");
  fx::db_schema s;
  s.files = {{"od.d01", 'd', 0, 0, 4096},
             {"sub/od.d02", 'd', 0, 0, 4096},
             {"od.k01", 'k', 10, 48, 512},
             {"keys/od.k02", 'k', 10, 48, 512}};  // not there: no error
  s.types = {{"ITEM", 0, false, false, {fx::db_field{"ITEM_NO", 'l', 4, {}, false, -1, {}}}},
             {"PART", 1, false, false, {fx::db_field{"PART_NO", 'l', 4, {}, false, -1, {}}}}};
  fx::db_records recs;
  for (int i = 0; i < 4; ++i)
    for (const char* t : {"ITEM", "PART"}) {
      fx::db_record rec;
      rec.type = t;
      rec.values = {{t[0] == 'I' ? "ITEM_NO" : "PART_NO", 0, std::int64_t{i}, false}};
      recs.records.push_back(rec);
    }
  fx::built_db b = fx::build(s, recs);
  for (auto& [slot, bytes] : b.files[1].slots) fx::put_i64(bytes, 2, fx::dba(1, slot + 1000));
  fx::write_db(b, src, "od");
  // Sparse: the data file ends in a hole of 64 MiB; the key file is 24 KiB of bytes, a
  // hole of 1 GiB and 4 KiB of bytes.
  const std::int64_t d01 = static_cast<std::int64_t>(fs::file_size(src + "/od.d01"));
  fs::resize_file(src + "/od.d01", static_cast<std::uintmax_t>(d01 + (std::int64_t{64} << 20)));
  const std::int64_t gap = std::int64_t{1} << 30, head = 24 << 10, tail = 4 << 10;
  {
    std::string h(head, 'k'), t(tail, 't');
    int fd = ::open((src + "/od.k01").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, h.data(), h.size(), 0), head);
    ASSERT_EQ(::pwrite(fd, t.data(), t.size(), head + gap), tail);
    ::close(fd);
  }
  { std::ofstream(src + "/ombrix.ctb") << "ignorecase\n"; }
  ASSERT_LT(allocated(src + "/od.k01"), std::int64_t{1} << 20) << "no holes on this file system";

  ::setenv("CTBPATH", src.c_str(), 1);
  outcome o = run_in_process(src, {"od", out});
  ::unsetenv("CTBPATH");
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, "");
  const std::string last =
      "key files copied unchanged and not checked: od.k01 (rebuild them "
      "with the engine's key utility)\n";
  ASSERT_GE(o.out.size(), last.size());
  EXPECT_EQ(o.out.substr(o.out.size() - last.size()), last);

  std::vector<std::string> got = names_in(out);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"od.d01", "od.dbd", "od.k01", "ombrix.ctb", "repair.log",
                                           "sub", "sub/od.d02"}));
  EXPECT_EQ(bytes_of(out + "/ombrix.ctb"), "ignorecase\n");
  EXPECT_EQ(bytes_of(out + "/od.dbd"), bytes_of(src + "/od.dbd"));
  EXPECT_EQ(bytes_of(out + "/od.d01"), bytes_of(src + "/od.d01"));
  EXPECT_NE(bytes_of(out + "/sub/od.d02"), bytes_of(src + "/sub/od.d02"));
  EXPECT_LT(allocated(out + "/od.d01"), std::int64_t{1} << 20);
  EXPECT_EQ(fs::file_size(out + "/od.k01"), static_cast<std::uintmax_t>(head + gap + tail));
  EXPECT_EQ(piece_of(out + "/od.k01", 0, head), std::string(head, 'k'));
  EXPECT_EQ(piece_of(out + "/od.k01", head + gap, tail), std::string(tail, 't'));
  EXPECT_EQ(piece_of(out + "/od.k01", head + gap / 2, 4096), std::string(4096, '\0'));
  EXPECT_LT(allocated(out + "/od.k01"), std::int64_t{1} << 20);
  EXPECT_EQ(fs::status(out + "/od.k01").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The source gone: every file the checker reads is in OUTDIR, found through the
  // search paths or from the current directory.
  fs::rename(src, top / "gone");
  fx::run_result r = fx::run_check({"-q", "od"}, top.path, {{"DBDPATH", out}, {"DBFPATH", out}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = fx::run_check({"-q", "od"}, out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A repair run as its own process into OUTDIR `out`, its standard output a pipe that
// nobody reads: once the pipe is full it waits part way through its change log, with
// every copy under its temporary name.
struct blocked_repair {
  pid_t pid = -1;
  int pipe = -1;  // the read end

  blocked_repair(const std::string& dir, const std::string& out) {
    int p[2];
    if (::pipe(p) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(p[1], 1);
      ::close(p[0]);
      ::close(p[1]);
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
      ::setenv("DBDPATH", dir.c_str(), 1);
      ::setenv("DBFPATH", dir.c_str(), 1);
      ::execl(QUARNEL_REPAIR_BIN, "quarnel-repair", "--no-progress", "od", out.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(p[1]);
    pipe = p[0];
  }
  // Whether the pipe filled up within half a minute.
  bool waiting() {
    int queued = 0;
    for (int i = 0; i < 600 && queued < 65536; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (::ioctl(pipe, FIONREAD, &queued) != 0) return false;
    }
    return queued >= 65536;
  }
  // The wait status once it has ended.
  int end() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  ~blocked_repair() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      end();
    }
    if (pipe >= 0) ::close(pipe);
  }
};

// Killed while its change log fills a pipe nobody reads: the copies exist only under
// temporary names.
TEST(RepairOutdir, KilledRunLeavesNoFinalName) {
  fx::temp_dir dir, outs;
  fx::write_db(small_db(30000, true), dir.path, "od");
  blocked_repair r(dir.path, outs / "a");
  ASSERT_TRUE(r.waiting()) << "the repair never filled the pipe";
  std::vector<std::string> names = names_in(outs / "a");
  ::kill(r.pid, SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(r.end()));
  EXPECT_FALSE(names.empty());
  for (const std::string& n : names_in(outs / "a"))
    EXPECT_EQ(n[0], '.') << n << " has a final name";
  EXPECT_FALSE(fs::exists(outs / "a/od.dbd"));
  EXPECT_FALSE(fs::exists(outs / "a/od.d01"));
  EXPECT_FALSE(fs::exists(outs / "a/repair.log"));
}

// Stopped by a signal it can catch, or by the reader closing the pipe: the temporary
// files go with it, and a repair into the same OUTDIR then runs.
TEST(RepairOutdir, StoppedRunRemovesItsTemporaryFiles) {
  fx::temp_dir dir, outs;
  fx::write_db(small_db(30000, true), dir.path, "od");
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(sig);
    const std::string out = outs / ("s" + std::to_string(sig));
    {
      blocked_repair r(dir.path, out);
      ASSERT_TRUE(r.waiting()) << "the repair never filled the pipe";
      EXPECT_FALSE(names_in(out).empty());
      if (sig == SIGPIPE) {
        ::close(r.pipe);  // the next write meets a pipe without a reader
        r.pipe = -1;
      } else {
        ::kill(r.pid, sig);
      }
      int status = r.end();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    }
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
    outcome again = run_in_process(dir.path, {"-q", "od", out});
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_TRUE(fs::exists(out + "/repair.log"));
  }
}

// A second repair into an OUTDIR that a running repair holds is refused, though the
// directory was new to both.
TEST(RepairOutdir, SecondRepairIntoTheSameOutdirRefused) {
  fx::temp_dir dir, outs;
  fx::write_db(small_db(30000, true), dir.path, "od");
  blocked_repair first(dir.path, outs / "a");
  ASSERT_TRUE(first.waiting()) << "the repair never filled the pipe";
  std::vector<std::string> before = names_in(outs / "a");
  outcome second = run_in_process(dir.path, {"-q", "od", outs / "a"});
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.err.find("quarnel-repair: output directory " + outs / "a" +
                            " is in use by another repair"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(names_in(outs / "a"), before);
}

// Standard output that cannot take the report: exit 2 and nothing left in OUTDIR, with
// the reason said for a full device and nothing said for a reader that stopped.
TEST(RepairOutdir, ReportThatCannotBeWrittenLeavesNoFile) {
  fx::temp_dir dir, outs;
  fx::write_db(small_db(20000, true), dir.path, "od");
  struct failure {
    const char* name;
    fx::run_options how;
    std::string says;
  };
  fx::run_options full, closed;
  full.out_path = "/dev/full";
  closed.first_line_only = true;
  closed.ignore_sigpipe = true;
  const failure cases[] = {
      {"full", full, "quarnel-repair: error writing standard output: No space left on device\n"},
      {"closed", closed, ""},
  };
  for (failure c : cases) {
    SCOPED_TRACE(c.name);
    c.how.env = {{"DBDPATH", dir.path}, {"DBFPATH", dir.path}};
    const std::string out = outs / c.name;
    fx::run_result r =
        fx::run_program(QUARNEL_REPAIR_BIN, {"--no-progress", "od", out}, dir.path, c.how);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.says);
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
  }
}

// A file-table name that would put the copy outside OUTDIR, a data file's or a key
// file's: refused before anything is written, the name said.
TEST(RepairOutdir, NameOutsideOutdirRefused) {
  struct refusal {
    std::string name;
    char kind;
    std::string says;
  };
  const refusal cases[] = {
      {"/srv/od.d02", 'd', "file /srv/od.d02: its name is absolute"},
      {"host:/srv/od.d02", 'd', "file host:/srv/od.d02: its name is absolute"},
      {"../od.d02", 'd', "file ../od.d02: its name leads out of its directory (\"..\")"},
      {"sub/../../od.d02", 'd', "file sub/../../od.d02: its name leads out"},
      {"keys/../od.k01", 'k', "file keys/../od.k01: its name leads out"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    fx::temp_dir dir, outs;
    fx::built_db b = small_db(3, true);
    b.layout.dict.files.push_back(b.layout.dict.files[0]);
    b.layout.dict.files.back().name = c.name;
    b.layout.dict.files.back().kind = c.kind;
    fx::write_db(b, dir.path, "od");
    outcome o = run_in_process(dir.path, {"od", outs / "a"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("quarnel-repair: " + c.says), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(outs / "a"));
  }
}

}  // namespace
}  // namespace quarnel::repair::testing
#endif
