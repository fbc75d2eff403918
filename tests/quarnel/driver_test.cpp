// The tool end to end: banner and usage, the command line, locating and loading the
// dictionary, choosing and opening the data file, and every failure on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "fixture/run.h"

namespace quarnel::fixture {
namespace {

namespace fs = std::filesystem;
using env_map = std::map<std::string, std::string>;

const std::string usage_text =
    "usage: quarnel [-x] [-f] [-h] [-rN] dbname filename\n"
    "    where   -x selects hex output only (no formatted output)\n"
    "            -f selects formatted output only (no hex output)\n"
    "            -h selects header info only (no field info)\n"
    "            -r prints record at slot N only\n"
    "Default is both formatted and hex print of entire file.\n"
    "To see list of data files, omit filename from command line.\n";

std::string listing(std::initializer_list<std::string> names) {
  std::string s = "Valid data file names are:\n";
  for (const std::string& n : names) s += "  " + n + "\n";
  return s;
}

// The listing of standard_dict(): the entry of kind 'k' is left out.
const std::string standard_listing = listing({"inv.d01", "sub/inv.d03", "inv.d02"});

dictionary standard_dict() {
  dictionary d;
  d.files = {{"inv.d01"}, {"inv.k01", 'k'}, {"sub/inv.d03"}, {"inv.d02"}};
  return d;
}

// A data file without slots in use: the report is page zero alone.
data_file standard_data() {
  return pz_file(0, 1, 77, 365 * 86400);  // initialised one year after the epoch
}

// The page-zero report of standard_data() (TZ=UTC).
std::string page_zero(const std::string& datfile, const std::string& dbname) {
  return page_zero(pz_text{.datfile = datfile,
                           .dbname = dbname,
                           .init = "Fri Jan  1 00:00:00 1971",
                           .timestamp = "77",
                           .next = "1 (00000001)"});
}

std::string dberr_line(int code, const std::string& message) {
  return "\n*** Ombrix database error " + std::to_string(code) + " - " + message + "\n";
}

// A relative path of exactly `len` characters, in directories of 200 characters so
// that every component stays within the file system's limit.
std::string long_name(std::size_t len) {
  std::string s;
  while (len - s.size() > 200) s += std::string(199, 'n') + "/";
  return s + std::string(len - s.size(), 'f');
}

// A scratch area: the tool runs in <tmp>/cwd, and files are placed by paths relative
// to that directory or absolute.
struct scratch {
  temp_dir dir;
  std::string cwd = dir / "cwd";

  scratch() { fs::create_directories(cwd); }

  std::string at(const std::string& path) const { return path[0] == '/' ? path : cwd + "/" + path; }

  void dict(const std::string& path, const buffer& bytes) const {
    fs::create_directories(fs::path(at(path)).parent_path());
    write_file(at(path), bytes);
  }
  void dict(const std::string& path, const dictionary& d = standard_dict()) const {
    dict(path, dictionary_bytes(d));
  }
  void data(const std::string& path, const data_file& f = standard_data()) const {
    fs::create_directories(fs::path(at(path)).parent_path());
    write_data_file(at(path), f);
  }
  run_result run(const std::vector<std::string>& args, const env_map& env = {}) const {
    return run_quarnel(args, cwd, env);
  }
  // The same run as the user nobody when run by root, so that a file's permissions
  // apply; the scratch area is opened to it.
  run_result run_unprivileged(const std::vector<std::string>& args) const {
    open_to_others(dir);
    ::chmod(cwd.c_str(), 0755);
    return run_tool(args, cwd, unprivileged());
  }
};

void expect_run(const run_result& r, int status, const std::string& out, const std::string& err) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, std::string(banner) + err);
}

// The data file was found, opened and reported.
void expect_dumped(const run_result& r, const std::string& datfile, const std::string& dbname) {
  expect_run(r, 0, page_zero(datfile, dbname), "");
}

std::string show(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "]";
  return s;
}

// ---- Command line ------------------------------------------------------------

// Every one of these ends in the usage text, although the database could be dumped.
TEST(DriverCommandLine, UsageCases) {
  scratch s;
  s.dict("inv.dbd");
  s.data("inv.d01");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-x"},
      {"-x", "-h", "-f"},
      {"-r5"},
      {"-rx"},
      {"-xf", "inv", "inv.d01"},
      {"inv", "-", "inv.d01"},
      {"inv", "inv.d01", "-y"},
      {"-y", "inv", "inv.d01"},
      {"--", "inv", "inv.d01"},
      {"inv", "inv.d01", "-X"},
      {"inv", "inv.d01", "-x5"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(show(args));
    expect_run(s.run(args), 1, "", usage_text);
  }
}

// --help and --version print on standard output, with no banner, and end with status
// 0 wherever they stand; the rest of the line is not looked at, not even an option
// that would end in the usage text. Words that only look like them are unknown options.
TEST(DriverCommandLine, HelpAndVersion) {
  scratch s;
  s.dict("inv.dbd");
  s.data("inv.d01");
  const std::string help =
      usage_text + "quarnel --help prints this text, quarnel --version the version.\n";
  const std::string version =
      "quarnel (Ombrix 3.20)\nCopyright (c) 2026 The Ombrix Authors. MIT License.\n";
  struct info_case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<info_case> cases = {
      {{"--help"}, help},
      {{"--version"}, version},
      {{"inv", "inv.d01", "--help"}, help},
      {{"-y", "--version"}, version},
      {{"missing", "--help"}, help},
      {{"--version", "--help"}, version},
      {{"-x", "--help", "--version"}, help},
  };
  for (const info_case& c : cases) {
    SCOPED_TRACE(show(c.args));
    run_result r = s.run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--HELP", "inv", "inv.d01"},
                                             {"--helpx", "inv", "inv.d01"},
                                             {"-help", "inv"},
                                             {"inv", "inv.d01", "--versio"}}) {
    SCOPED_TRACE(show(args));
    expect_run(s.run(args), 1, "", usage_text);
  }
  // -h stays the headers option.
  EXPECT_EQ(s.run({"-h", "inv", "inv.d01"}).status, 0);
}

// An unknown option ends the run before the dictionary is looked for.
TEST(DriverCommandLine, UsageComesBeforeTheDictionary) {
  scratch s;
  expect_run(s.run({"missing", "-y"}), 1, "", usage_text);
}

// Options only clear flags: no combination changes the page-zero report, which is
// printed whatever the flags are.
TEST(DriverCommandLine, OptionsAreAccepted) {
  scratch s;
  s.dict("inv.dbd");
  s.data("inv.d01");
  const std::vector<std::vector<std::string>> cases = {
      {"inv", "inv.d01"},
      {"-x", "inv", "inv.d01"},
      {"-h", "inv", "inv.d01"},
      {"inv", "-f", "inv.d01"},
      {"inv", "inv.d01", "-x", "-h"},
      {"-f", "-x", "-h", "-x", "-f", "inv", "inv.d01"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(show(args));
    expect_dumped(s.run(args), "inv.d01", "inv");
  }
}

TEST(DriverCommandLine, LastNameWins) {
  scratch s;
  s.dict("inv.dbd");
  s.data("inv.d01");
  expect_dumped(s.run({"inv", "a", "inv.d01"}), "inv.d01", "inv");
  expect_dumped(s.run({"inv", "-x", "nope", "-h", "inv.d01"}), "inv.d01", "inv");
  expect_run(s.run({"inv", "inv.d01", "zz"}), 1, "",
             "File zz not found in database inv\n" + standard_listing);
}

// -r takes its number from the same argument; with no slot in use every slot asked
// for is refused, while slot 0 asks for the full report.
TEST(DriverCommandLine, RequestedSlot) {
  scratch s;
  s.dict("inv.dbd");
  s.data("inv.d01");
  struct row {
    std::vector<std::string> opts;
    bool refused;
  };
  // clang-format off
  const row rows[] = {
      {{"-r0"}, false},
      {{"-r"}, false},
      {{"-rabc"}, false},
      {{"-rx"}, false},
      {{"-r-0"}, false},
      {{"-r+0"}, false},
      {{"-r 0"}, false},
      {{"-r-3"}, true},
      {{"-r1"}, true},  // equal to the next free slot
      {{"-r 1"}, true},
      {{"-r1abc"}, true},
      {{"-r-2147483649"}, true},
      {{"-r-3", "-r0"}, false},  // a later -r replaces an earlier one
      {{"-r0", "-r-3"}, true},
  };
  // clang-format on
  for (const row& r : rows) {
    std::vector<std::string> args = r.opts;
    args.push_back("inv");
    args.push_back("inv.d01");
    SCOPED_TRACE(show(args));
    run_result res = s.run(args);
    if (r.refused)
      expect_run(res, 1, "", "invalid record slot number\n");
    else
      expect_dumped(res, "inv.d01", "inv");
  }
  // -r and its number as two arguments: the number is a name.
  expect_run(s.run({"inv", "-r", "5"}), 1, "",
             "File 5 not found in database inv\n" + standard_listing);
}

// The slot number is read in 64 bits and clamped to the 64-bit limits.
TEST(DriverCommandLine, RequestedSlotIn64Bits) {
  scratch s;
  s.dict("inv.dbd");
  data_file f = standard_data();
  f.next = 4294967297;  // 2^32 + 1; the file holds page zero only
  s.data("inv.d01", f);
  // Below the next free slot, but beyond the end of the file.
  expect_run(s.run({"-r4294967296", "inv", "inv.d01"}), 1, "", "error reading file\n");
  expect_run(s.run({"-r4294967297", "inv", "inv.d01"}), 1, "", "invalid record slot number\n");
  expect_run(s.run({"-r99999999999999999999", "inv", "inv.d01"}), 1, "",
             "invalid record slot number\n");
}

// ---- Choosing the data file ------------------------------------------------------

TEST(DriverDataFile, DatabaseNameAloneListsTheDataFiles) {
  scratch s;
  s.dict("inv.dbd");
  expect_run(s.run({"inv"}), 1, "", "A data file name must be supplied.\n" + standard_listing);
  expect_run(s.run({"-x", "inv", "-r3"}), 1, "",
             "A data file name must be supplied.\n" + standard_listing);
}

// The name must equal a stored name byte for byte, directories included.
TEST(DriverDataFile, NamesNotInTheFileTable) {
  scratch s;
  s.dict("inv.dbd");
  s.data("inv.d01");
  s.data("inv.d03");
  s.data("sub/inv.d03");
  for (const std::string name : {"INV.D01", "./inv.d01", "inv.d0", "inv.d011", "inv", "inv.d03",
                                 "./sub/inv.d03", "inv.d01 ", ""}) {
    SCOPED_TRACE("[" + name + "]");
    expect_run(s.run({"inv", name}), 1, "",
               "File " + name + " not found in database inv\n" + standard_listing);
  }
  expect_dumped(s.run({"inv", "sub/inv.d03"}), "sub/inv.d03", "inv");
}

TEST(DriverDataFile, EntryThatIsNotADataFile) {
  scratch s;
  s.dict("inv.dbd");
  s.data("inv.k01");
  expect_run(s.run({"inv", "inv.k01"}), 1, "",
             "File inv.k01 is not a data file\n" + standard_listing);
}

// The first entry of that name decides, whatever follows it.
TEST(DriverDataFile, FirstEntryOfTheNameDecides) {
  struct row {
    char first, second;
    bool dumped;
  };
  for (const row& r : {row{'k', 'd', false}, row{'d', 'k', true}, row{'D', 'd', false}}) {
    SCOPED_TRACE(std::string(1, r.first) + r.second);
    scratch s;
    dictionary d;
    d.files = {{"x.d01", r.first}, {"x.d01", r.second}};
    s.dict("inv.dbd", d);
    s.data("x.d01");
    run_result res = s.run({"inv", "x.d01"});
    if (r.dumped)
      expect_dumped(res, "x.d01", "inv");
    else
      expect_run(res, 1, "", "File x.d01 is not a data file\n" + listing({"x.d01"}));
  }
}

TEST(DriverDataFile, EmptyFileTable) {
  scratch s;
  s.dict("inv.dbd", dictionary{});
  s.data("inv.d01");
  expect_run(s.run({"inv", "inv.d01"}), 1, "",
             "File inv.d01 not found in database inv\n" + listing({}));
  expect_run(s.run({"inv"}), 1, "", "A data file name must be supplied.\n" + listing({}));
}

// A stored name without a NUL is all of its 1025 bytes.
TEST(DriverDataFile, NameFillingTheWholeEntry) {
  scratch s;
  const std::string name = long_name(1025);
  dictionary d;
  d.files = {{name}};
  s.dict("inv.dbd", d);
  s.data(name);
  expect_dumped(s.run({"inv", name}), name, "inv");
  expect_run(s.run({"inv", name + "x"}), 1, "",
             "File " + name + "x not found in database inv\n" + listing({name}));
}

TEST(DriverDataFile, DataFileThatCannotBeOpened) {
  scratch s;
  s.dict("inv.dbd");
  fs::create_directories(s.at("inv.d02"));
  expect_run(s.run({"inv", "inv.d01"}), 1, "", "Unable to open file inv.d01\n");
  expect_run(s.run({"inv", "inv.d02"}), 1, "", "Unable to open file inv.d02\n");
  // The message names the file as built.
  expect_run(s.run({"inv", "inv.d01"}, {{"DBFPATH", s.dir / "ff"}}), 1, "",
             "Unable to open file " + s.dir / "ff/inv.d01\n");
}

// A data file the user may read but not write (a backup of another user's) is dumped;
// one the user may not read is refused.
TEST(DriverDataFile, DataFileThatCannotBeWritten) {
  scratch s;
  s.dict("inv.dbd");
  s.data("inv.d01");
  ASSERT_EQ(::chmod(s.at("inv.dbd").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(s.at("inv.d01").c_str(), 0444), 0);
  expect_dumped(s.run_unprivileged({"inv", "inv.d01"}), "inv.d01", "inv");
  // Writable but not readable: neither open works.
  ASSERT_EQ(::chmod(s.at("inv.d01").c_str(), 0222), 0);
  expect_run(s.run_unprivileged({"inv", "inv.d01"}), 1, "", "Unable to open file inv.d01\n");
  ASSERT_EQ(::chmod(s.at("inv.d01").c_str(), 0), 0);
  expect_run(s.run_unprivileged({"inv", "inv.d01"}), 1, "", "Unable to open file inv.d01\n");
}

// A file watcher sees the dictionary, the data file and the country table each opened
// and closed unwritten, never closed after writing: every open is read-only.
TEST(DriverDataFile, EveryFileIsOpenedReadOnly) {
  scratch s;
  s.dict("inv.dbd");
  s.data("inv.d01");
  write_file(s.at("ombrix.ctb"), std::string());
  int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  struct seen {
    std::string name;
    int opened = 0, closed_unwritten = 0, closed_written = 0;
  };
  std::map<int, seen> watched;
  for (const char* name : {"inv.dbd", "inv.d01", "ombrix.ctb"}) {
    int w = ::inotify_add_watch(in, s.at(name).c_str(), IN_OPEN | IN_CLOSE);
    ASSERT_GE(w, 0) << name;
    watched[w].name = name;
  }
  expect_dumped(s.run({"inv", "inv.d01"}), "inv.d01", "inv");
  alignas(inotify_event) char buf[4096];
  ssize_t n;
  while ((n = ::read(in, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      seen& w = watched[e->wd];
      w.opened += (e->mask & IN_OPEN) != 0;
      w.closed_unwritten += (e->mask & IN_CLOSE_NOWRITE) != 0;
      w.closed_written += (e->mask & IN_CLOSE_WRITE) != 0;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(in);
  for (const auto& [wd, w] : watched) {
    SCOPED_TRACE(w.name);
    EXPECT_GE(w.opened, 1);
    EXPECT_EQ(w.closed_unwritten, w.opened);
    EXPECT_EQ(w.closed_written, 0);
  }
}

// The dictionary and the data file on a read-only mount, where even root's
// read-write open fails (EROFS): both are read read-only and dumped. The mount is a
// bind mount of the scratch area, made read-only in a child with a mount namespace of
// its own, so nothing outside the test sees it.
TEST(DriverDataFile, FilesOnAReadOnlyMount) {
  scratch s;
  s.dict("db/inv.dbd");
  s.data("db/inv.d01");
  fs::create_directories(s.at("ro"));
  // The child says why it could not make the mount in the file "why" (status 2), and
  // leaves the run's output in "out" and "err".
  int ran = in_child(
      [](void* p) {
        const scratch& sc = *static_cast<const scratch*>(p);
        std::string db = sc.at("db"), ro = sc.at("ro");
        auto fail = [&](const char* what) {
          write_file(sc.dir / "why", std::string(what) + ": " + std::strerror(errno));
          return 2;
        };
        if (::unshare(CLONE_NEWNS) != 0) return fail("unshare(CLONE_NEWNS)");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
          return fail("mount --make-rprivate /");
        if (::mount(db.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0)
          return fail("mount --bind");
        if (::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
          return fail("mount -o remount,bind,ro");
        int fd = ::open((ro + "/inv.d01").c_str(), O_RDWR);
        if (fd >= 0 || errno != EROFS) {
          if (fd >= 0) ::close(fd);
          write_file(sc.dir / "why", std::string("the mount takes writes"));
          return 2;
        }
        run_result r = sc.run({"inv", "inv.d01"}, {{"DBDPATH", "ro"}, {"DBFPATH", "ro"}});
        write_file(sc.dir / "out", r.out);
        write_file(sc.dir / "err", r.err);
        return r.status == 0 ? 0 : 1;
      },
      const_cast<scratch*>(&s));
  if (ran == 2) GTEST_SKIP() << "no read-only bind mount: " << read_file(s.dir / "why");
  ASSERT_GE(ran, 0) << "the child did not run";
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(read_file(s.dir / "out"), page_zero("inv.d01", "inv"));
  EXPECT_EQ(read_file(s.dir / "err"), banner);
}

// ---- Loading the dictionary ------------------------------------------------------

TEST(DriverDictionary, MissingDictionary) {
  scratch s;
  s.data("inv.d01");
  const std::string out = dberr_line(-4, "invalid database");
  expect_run(s.run({"inv", "inv.d01"}), 1, out, "Unable to locate database: inv\n");
  expect_run(s.run({"inv"}), 1, out, "Unable to locate database: inv\n");
  // The database name as given, not the name that was built.
  expect_run(s.run({"sub/inv", "inv.d01"}, {{"DBDPATH", s.dir / "dd"}}), 1, out,
             "Unable to locate database: sub/inv\n");
  fs::create_directories(s.at("dir.dbd"));
  expect_run(s.run({"dir", "inv.d01"}), 1, out, "Unable to locate database: dir\n");
}

// The dictionary likewise: read-only when it may not be written (both of its opens,
// the tables' and the names'), refused when it may not be read.
TEST(DriverDictionary, DictionaryThatCannotBeWritten) {
  scratch s;
  s.dict("inv.dbd");
  s.data("inv.d01");
  ASSERT_EQ(::chmod(s.at("inv.dbd").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(s.at("inv.d01").c_str(), 0666), 0);
  expect_dumped(s.run_unprivileged({"inv", "inv.d01"}), "inv.d01", "inv");
  expect_run(s.run_unprivileged({"inv"}), 1, "",
             "A data file name must be supplied.\n" + standard_listing);
  ASSERT_EQ(::chmod(s.at("inv.dbd").c_str(), 0222), 0);
  expect_run(s.run_unprivileged({"inv", "inv.d01"}), 1, dberr_line(-4, "invalid database"),
             "Unable to locate database: inv\n");
}

TEST(DriverDictionary, WrongVersion) {
  const std::string good = std::string("V3.00\x1a", 6);
  struct row {
    const char* what;
    buffer bytes;
  };
  auto with_version = [](const std::string& v) {
    dictionary d = standard_dict();
    d.version = v;
    return dictionary_bytes(d);
  };
  dictionary negative = standard_dict();  // would be -904, but the version comes first
  negative.version = "V3.01\x1a";
  negative.counts = std::array<std::int16_t, 7>{4, -1, 0, 0, 0, 0, 0};
  const row rows[] = {
      {"V3.01", with_version("V3.01\x1a")},
      {"other last byte", with_version("V3.00\x1b")},
      {"NUL inside", with_version(std::string("V3\0.0\x1a", 6))},
      {"NUL last", with_version(std::string("V3.00\0", 6))},
      {"shorter than six bytes", truncated(with_version(good), 5)},
      {"empty file", buffer{}},
      {"negative count after", dictionary_bytes(negative)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch s;
    s.dict("inv.dbd", r.bytes);
    s.data("inv.d01");
    expect_run(s.run({"inv", "inv.d01"}), 1, dberr_line(-21, "incompatible dictionary file"),
               "Incompatible dictionary file. Re-run tarsk.\n");
  }
}

// A negative count cannot be allocated: -904, reported as a plain load error.
TEST(DriverDictionary, NegativeCount) {
  for (int table = 0; table < 7; ++table) {
    SCOPED_TRACE(table);
    scratch s;
    dictionary d = standard_dict();
    std::array<std::int16_t, 7> counts{4, 0, 0, 0, 0, 0, 0};
    counts[static_cast<std::size_t>(table)] = -1;
    d.counts = counts;
    s.dict("inv.dbd", d);
    s.data("inv.d01");
    expect_run(s.run({"inv", "inv.d01"}), 1,
               dberr_line(-904, "unable to allocate sufficient memory"),
               "Error -904 opening database.\n");
  }
}

// ---- Search paths and directory parts -------------------------------------------

// Only element 0 of DBDPATH is used; an empty DBDPATH or an empty element 0 names
// no directory.
TEST(DriverPaths, Dbdpath) {
  scratch s;
  s.dict(s.dir / "d2/inv.dbd");
  s.dict("rel/inv.dbd");
  s.data("inv.d01");
  const std::string d1 = s.dir / "d1", d2 = s.dir / "d2";
  expect_dumped(s.run({"inv", "inv.d01"}, {{"DBDPATH", d2}}), "inv.d01", "inv");
  expect_dumped(s.run({"inv", "inv.d01"}, {{"DBDPATH", d2 + "/"}}), "inv.d01", "inv");
  expect_dumped(s.run({"inv", "inv.d01"}, {{"DBDPATH", d2 + ";" + d1}}), "inv.d01", "inv");
  expect_dumped(s.run({"inv", "inv.d01"}, {{"DBDPATH", "rel"}}), "inv.d01", "inv");
  const std::string missing = dberr_line(-4, "invalid database");
  expect_run(s.run({"inv", "inv.d01"}, {{"DBDPATH", d1 + ";" + d2}}), 1, missing,
             "Unable to locate database: inv\n");
  // No directory: the dictionary is looked for in the current one, which has none yet.
  for (const std::string& list : {std::string(""), ";" + d2}) {
    SCOPED_TRACE("[" + list + "]");
    expect_run(s.run({"inv", "inv.d01"}, {{"DBDPATH", list}}), 1, missing,
               "Unable to locate database: inv\n");
  }
  s.dict("inv.dbd");
  for (const std::string& list : {std::string(""), ";" + d2, ";;" + d2}) {
    SCOPED_TRACE("[" + list + "] with a dictionary here");
    expect_dumped(s.run({"inv", "inv.d01"}, {{"DBDPATH", list}}), "inv.d01", "inv");
  }
}

TEST(DriverPaths, Dbfpath) {
  scratch s;
  s.dict("inv.dbd");
  s.data(s.dir / "f2/inv.d01");
  s.data("rel/inv.d01");
  const std::string f1 = s.dir / "f1", f2 = s.dir / "f2";
  expect_dumped(s.run({"inv", "inv.d01"}, {{"DBFPATH", f2}}), "inv.d01", "inv");
  expect_dumped(s.run({"inv", "inv.d01"}, {{"DBFPATH", f2 + ";" + f1}}), "inv.d01", "inv");
  expect_dumped(s.run({"inv", "inv.d01"}, {{"DBFPATH", "rel"}}), "inv.d01", "inv");
  expect_run(s.run({"inv", "inv.d01"}, {{"DBFPATH", f1 + ";" + f2}}), 1, "",
             "Unable to open file " + f1 + "/inv.d01\n");
  for (const std::string& list : {std::string(""), ";" + f2}) {
    SCOPED_TRACE("[" + list + "]");
    expect_run(s.run({"inv", "inv.d01"}, {{"DBFPATH", list}}), 1, "",
               "Unable to open file inv.d01\n");
  }
  s.data("inv.d01");
  for (const std::string& list : {std::string(""), ";" + f2}) {
    SCOPED_TRACE("[" + list + "] with a data file here");
    expect_dumped(s.run({"inv", "inv.d01"}, {{"DBFPATH", list}}), "inv.d01", "inv");
  }
}

// The directory part of the database name applies to both files.
TEST(DriverPaths, DatabaseNameWithDirectoryParts) {
  scratch s;
  const std::string dd = s.dir / "dd", ff = s.dir / "ff";
  {
    SCOPED_TRACE("relative, no paths");
    s.dict("sub/inv.dbd");
    s.data("sub/inv.d01");
    expect_dumped(s.run({"sub/inv", "inv.d01"}), "inv.d01", "sub/inv");
  }
  {
    SCOPED_TRACE("relative, under both paths");
    s.dict(dd + "/sub/inv.dbd");
    s.data(ff + "/sub/inv.d01");
    fs::remove(s.at("sub/inv.dbd"));
    fs::remove(s.at("sub/inv.d01"));
    expect_dumped(s.run({"sub/inv", "inv.d01"}, {{"DBDPATH", dd}, {"DBFPATH", ff}}), "inv.d01",
                  "sub/inv");
  }
  {
    SCOPED_TRACE("absolute: the paths do not matter");
    const std::string db = s.dir / "abs/inv";
    s.dict(db + ".dbd");
    s.data(s.dir / "abs/inv.d01");
    expect_dumped(s.run({db, "inv.d01"}, {{"DBDPATH", dd}, {"DBFPATH", ff}}), "inv.d01", db);
  }
  {
    SCOPED_TRACE("a device prefix: the dictionary in DBDPATH, the data file in DBFPATH");
    s.dict(dd + "/inv.dbd");
    s.data(ff + "/inv.d01");
    expect_dumped(s.run({"a:inv", "inv.d01"}, {{"DBDPATH", dd}, {"DBFPATH", ff}}), "inv.d01",
                  "a:inv");
  }
}

TEST(DriverPaths, FileTableNamesWithDirectories) {
  scratch s;
  const std::string ff = s.dir / "ff", elsewhere = s.dir / "elsewhere/x.d01";
  dictionary d;
  d.files = {{"sub/x.d01"}, {elsewhere}};
  s.dict("inv.dbd", d);
  s.data(ff + "/sub/x.d01");
  s.data(elsewhere);
  expect_dumped(s.run({"inv", "sub/x.d01"}, {{"DBFPATH", ff}}), "sub/x.d01", "inv");
  // An absolute stored name wins over everything.
  s.dict("sub/inv.dbd", d);
  expect_dumped(s.run({"sub/inv", elsewhere}, {{"DBFPATH", ff}}), elsewhere, "sub/inv");
}

// ---- Names at the length limits ------------------------------------------------

// A DBDPATH element and the database name joined may be 1020 characters; beyond that
// the dictionary is not found, even where a file of the full name exists.
TEST(DriverPaths, LongDictionaryDirectory) {
  scratch s;
  s.data("inv.d01");
  const std::string base = s.dir.path + "/";
  for (std::size_t elem : {std::size_t{1017}, std::size_t{1018}}) {
    SCOPED_TRACE(elem);
    std::string dir = base + long_name(elem - base.size() - 1) + "/";
    ASSERT_EQ(dir.size(), elem);
    s.dict(dir + "inv.dbd");
    run_result r = s.run({"inv", "inv.d01"}, {{"DBDPATH", dir}});
    if (elem + 3 <= 1020)
      expect_dumped(r, "inv.d01", "inv");
    else
      expect_run(r, 1, dberr_line(-4, "invalid database"), "Unable to locate database: inv\n");
  }
}

// A data file name that con_dbf cannot build is not opened, even where a file of the
// shorter name exists; one exactly at the limit is opened.
TEST(DriverPaths, LongDataFileNameThroughDbfpath) {
  scratch s;
  const std::string ff = s.dir / "ff/";
  for (std::size_t sum : {std::size_t{1024}, std::size_t{1025}}) {
    SCOPED_TRACE(sum);
    const std::string name = long_name(sum - ff.size());
    dictionary d;
    d.files = {{name}};
    s.dict("inv.dbd", d);
    s.data(ff + name);
    s.data(name);  // the shorter name, in the current directory
    run_result r = s.run({"inv", name}, {{"DBFPATH", ff}});
    if (sum == 1024)
      expect_dumped(r, name, "inv");
    else
      expect_run(r, 1, "", "Unable to open file " + name + "\n");
  }
}

TEST(DriverPaths, LongDataFileNameThroughTheDatabaseDirectory) {
  scratch s;
  for (std::size_t len : {std::size_t{1020}, std::size_t{1021}}) {
    SCOPED_TRACE(len);
    const std::string name = long_name(len);  // joined with "sub/"
    dictionary d;
    d.files = {{name}};
    s.dict("sub/inv.dbd", d);
    s.data("sub/" + name);
    s.data(name);
    run_result r = s.run({"sub/inv", name});
    if (len == 1020)
      expect_dumped(r, name, "sub/inv");
    else
      expect_run(r, 1, "", "Unable to open file " + name + "\n");
  }
}

}  // namespace
}  // namespace quarnel::fixture
