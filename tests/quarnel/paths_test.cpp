// Search paths and file names: get_element, con_dbd, con_dbf, is_absolute, open_u.
// Result and directory buffers are heap blocks of exactly the documented size, so a
// write past their end shows under AddressSanitizer.
#include "core/common/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/common/fd.h"
#include "core/status/status.h"
#include "fixture/fixture.h"
#include "fixture/run.h"
#include "fixture/state.h"

namespace quarnel {
namespace {

using opt = std::optional<std::string>;

// A result buffer of name_max + 1 bytes, filled with a marker text.
struct name_buf {
  std::vector<char> b = std::vector<char>(name_max + 1, '\0');
  explicit name_buf(const std::string& marker = "untouched") {
    std::memcpy(b.data(), marker.c_str(), marker.size() + 1);
  }
  char* data() { return b.data(); }
  // The text, which must end inside the buffer.
  std::string str() const {
    std::size_t n = strnlen(b.data(), b.size());
    EXPECT_LT(n, b.size()) << "no end of text inside the buffer";
    return std::string(b.data(), n);
  }
};

// A directory argument: the text and room for the one '/' that may be appended.
struct dir_buf {
  std::vector<char> b;
  explicit dir_buf(const opt& text) {
    if (text) {
      b.assign(text->begin(), text->end());
      b.resize(b.size() + 2, '\0');
    }
  }
  char* get() { return b.empty() ? nullptr : b.data(); }
  std::string str() const { return std::string(b.data()); }
};

// `prefix` followed by `n` copies of `c`.
std::string with_prefix(const char* prefix, std::size_t n, char c) {
  std::string s(prefix);
  s.append(n, c);
  return s;
}

std::string show(const opt& s) {
  return s ? "\"" + *s + "\"" : "none";
}

class PathsTest : public fixture::fresh_state {};

TEST_F(PathsTest, GetElement) {
  struct row {
    opt list;
    int n;
    opt want;
  };
  const row rows[] = {
      {"/db1;/db2", 0, "/db1/"},
      {"/db1;/db2", 1, "/db2/"},
      {"/db1;/db2", 2, std::nullopt},
      {"/db1;/db2", -1, "/db1/"},  // a negative n counts as 0
      {"/db", 5, "/db/"},          // no ';': the whole list, whatever n is
      {"/db", -3, "/db/"},
      {"/db/", 0, "/db/"},
      {"c:", 0, "c:"},  // ends in ':': no '/' added
      {"c:;/x", 0, "c:"},
      {"/usr/db;/opt/db", 0, "/usr/db/"},
      {"x;/y/;z", 1, "/y/"},
      {"x;y;z", 2, "z/"},
      {"x;y;z", 3, std::nullopt},
      {"rel", 0, "rel/"},
      {"", 0, std::nullopt},
      {std::nullopt, 0, std::nullopt},
      // Empty elements name no directory.
      {";/db", 0, std::nullopt},
      {";/db", 1, "/db/"},
      {"/a;;/b", 1, std::nullopt},
      {"/a;;/b", 2, "/b/"},
      {"/a;", 1, std::nullopt},
      {";", 0, std::nullopt},
      {";;", 1, std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(show(r.list) + " element " + std::to_string(r.n));
    char* e = get_element(r.list ? r.list->c_str() : nullptr, r.n);
    EXPECT_EQ(e ? opt(e) : std::nullopt, r.want);
  }
}

TEST_F(PathsTest, GetElementDoesNotChangeTheList) {
  std::string list = "/a;/b;/c";
  char* e = get_element(list.c_str(), 1);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e, "/b/");
  EXPECT_EQ(list, "/a;/b;/c");
}

// A list of up to 1024 characters fits with its appended '/'. A longer one may be
// refused (none) but is never cut short or written past a buffer.
TEST_F(PathsTest, GetElementOfALongList) {
  for (std::size_t len : {std::size_t{1023}, std::size_t{1024}, std::size_t{5000}}) {
    SCOPED_TRACE(len);
    std::string list(len, 'd');
    std::string two = "/x;" + list;
    char* e = get_element(list.c_str(), 0);
    if (len <= 1024) {
      ASSERT_NE(e, nullptr);
    }
    if (e) {
      EXPECT_EQ(std::string(e), list + "/");
    }
    e = get_element(two.c_str(), 1);
    if (two.size() <= 1024) {
      ASSERT_NE(e, nullptr);
    }
    if (e) {
      EXPECT_EQ(std::string(e), list + "/");
    }
  }
}

TEST_F(PathsTest, IsAbsolute) {
  struct row {
    const char* name;
    bool abs;
  };
  const row rows[] = {{"/a", true},     {"a", false},      {"a/b", false}, {"a:/b", true},
                      {"a:b", false},   {"/a:b", false},   {"a:", false},  {"", false},
                      {"a:b:/c", true}, {"a:/b:c", false}, {":/x", true},  {"./a", false}};
  for (const row& r : rows) EXPECT_EQ(is_absolute(r.name), r.abs) << r.name;
}

// A full name's two parts at its last '/'; a ':' is no separator here.
TEST(FullName, BaseAndDirectory) {
  struct row {
    std::string path, base, dir;
  };
  const row rows[] = {{"inv.dbd", "inv.dbd", "."},
                      {"/usr/db/inv.dbd", "inv.dbd", "/usr/db"},
                      {"/inv.dbd", "inv.dbd", "/"},
                      {"db/", "", "db"},
                      {"a:b/c:d", "c:d", "a:b"},
                      {"", "", "."},
                      {"./x", "x", "."}};
  for (const row& r : rows) {
    EXPECT_EQ(base_name(r.path), r.base) << r.path;
    EXPECT_EQ(dir_name(r.path), r.dir) << r.path;
  }
}

TEST_F(PathsTest, ConDbd) {
  struct row {
    std::string dbname;
    opt dir;
    std::string want;
    opt dir_after;  // the directory after the call, when given
  };
  const row rows[] = {
      {"inv", std::nullopt, "inv.dbd", std::nullopt},
      {"inv", "/usr/db/", "/usr/db/inv.dbd", "/usr/db/"},
      {"sub/inv", "/usr/db/", "/usr/db/sub/inv.dbd", std::nullopt},
      {"/home/x/inv", "/usr/db/", "/home/x/inv.dbd", std::nullopt},
      {"a:inv", "/usr/db/", "/usr/db/inv.dbd", std::nullopt},
      {"a:inv", std::nullopt, "a:inv.dbd", std::nullopt},
      {"inv", "/usr/db", "/usr/db/inv.dbd", "/usr/db/"},  // '/' appended in place
      {"inv", "rel", "rel/inv.dbd", "rel/"},
      {"inv", "c:", "c:inv.dbd", "c:"},
      {"a:/x/inv", "/usr/db/", "a:/x/inv.dbd", std::nullopt},   // absolute after its ':'
      {"/x:inv", "/usr/db/", "/usr/db/inv.dbd", std::nullopt},  // not absolute after its ':'
      {"m:sub/inv", "/usr/db/", "/usr/db/sub/inv.dbd", std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.dbname + " in " + show(r.dir));
    name_buf dst;
    dir_buf dir(r.dir);
    db_status = -1;
    EXPECT_EQ(con_dbd(dst.data(), r.dbname.c_str(), dir.get()), 0);
    EXPECT_EQ(db_status, 0);
    EXPECT_EQ(dst.str(), r.want);
    if (r.dir_after) {
      EXPECT_EQ(dir.str(), *r.dir_after);
    }
  }
}

// The directory alone may be 1020 characters with its '/'; the joined name may be
// 1020 characters before ".dbd". What dst holds after -35 depends on which test failed.
TEST_F(PathsTest, ConDbdLengthLimits) {
  const std::string dir1020 = std::string(1019, 'd') + "/";
  const std::string dir1021 = std::string(1020, 'd') + "/";
  const std::string usr = "/usr/db/";
  struct row {
    const char* what;
    std::string dbname;
    std::string dir;
    int status;
    std::string want;
    std::string dir_after;
  };
  const row rows[] = {
      {"1020-character directory", "", dir1020, 0, dir1020 + ".dbd", dir1020},
      {"1020-character directory, then a name", "x", dir1020, -35, dir1020, dir1020},
      {"1021-character directory", "x", dir1021, -35, "untouched", dir1021},
      {"1020 characters and the appended '/'", "x", std::string(1020, 'd'), -35, "untouched",
       dir1021},
      {"joined 1020", std::string(1012, 'n'), usr, 0, usr + std::string(1012, 'n') + ".dbd", usr},
      {"joined 1021", std::string(1013, 'n'), usr, -35, usr, usr},
      // Only the base part after the last ':' is joined and counted.
      {"long prefix before ':'", std::string(2000, 'p') + ":inv", usr, 0, usr + "inv.dbd", usr},
      {"long directory in the base part", std::string(1020, 'n') + "/inv", "/", -35, "/", "/"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    name_buf dst;
    dir_buf dir(r.dir);
    db_status = 1;
    EXPECT_EQ(con_dbd(dst.data(), r.dbname.c_str(), dir.get()), r.status);
    EXPECT_EQ(db_status, r.status);
    EXPECT_EQ(dst.str(), r.want);
    EXPECT_EQ(dir.str(), r.dir_after);
  }
}

// A name that joins nothing is copied whole; one that could not fit the buffer is
// refused and leaves dst as it was.
TEST_F(PathsTest, ConDbdCopiesUnjoinedNamesWithinTheBuffer) {
  {
    SCOPED_TRACE("1020 characters, no directory");
    name_buf dst;
    std::string name(1020, 'n');
    EXPECT_EQ(con_dbd(dst.data(), name.c_str(), nullptr), 0);
    EXPECT_EQ(dst.str(), name + ".dbd");
  }
  for (const std::string& name : {std::string(5000, 'n'), with_prefix("/", 5000, 'n')}) {
    SCOPED_TRACE(name.size());
    name_buf dst;
    dir_buf dir(std::string("/usr/db/"));
    db_status = 0;
    EXPECT_EQ(con_dbd(dst.data(), name.c_str(), name[0] == '/' ? dir.get() : nullptr), -35);
    EXPECT_EQ(db_status, -35);
    EXPECT_EQ(dst.str(), "untouched");
  }
}

// A list element too long for a dictionary directory comes out of the pair of calls
// the driver makes as -35, with the buffer untouched.
TEST_F(PathsTest, LongListElementIntoConDbd) {
  std::string list = std::string(3000, 'd') + ";/b";
  name_buf dst;
  EXPECT_EQ(con_dbd(dst.data(), "inv", get_element(list.c_str(), 0)), -35);
  EXPECT_EQ(dst.str(), "untouched");
}

TEST_F(PathsTest, ConDbf) {
  struct row {
    std::string fname;
    opt dbname;
    opt dir;
    std::string want;
    opt dir_after;
  };
  const row rows[] = {
      {"inv.d01", "inv", std::nullopt, "inv.d01", std::nullopt},
      {"inv.d01", "inv", "/data/", "/data/inv.d01", "/data/"},
      {"inv.d01", "sub/inv", "/data/", "/data/sub/inv.d01", std::nullopt},
      {"inv.d01", "/home/x/inv", "/data/", "/home/x/inv.d01", std::nullopt},
      {"/abs/inv.d01", "sub/inv", "/data/", "/abs/inv.d01", std::nullopt},
      {"/abs/inv.d01", "/home/x/inv", std::nullopt, "/abs/inv.d01", std::nullopt},
      {"c:/abs.d01", "sub/inv", "/data/", "c:/abs.d01", std::nullopt},
      {"inv.d01", "sub/inv", std::nullopt, "sub/inv.d01", std::nullopt},
      {"inv.d01", "a/b/inv", std::nullopt, "a/b/inv.d01", std::nullopt},
      {"inv.d01", std::nullopt, "/data/", "/data/inv.d01", std::nullopt},
      {"inv.d01", std::nullopt, std::nullopt, "inv.d01", std::nullopt},
      {"inv.d01", "inv", "/data", "/data/inv.d01", "/data/"},  // '/' appended in place
      {"inv.d01", "inv", "dev:", "dev:inv.d01", "dev:"},
      {"sub/x.d01", "inv", "/data/", "/data/sub/x.d01", std::nullopt},
      // The directory part ends at the last '/', else at the last ':'.
      {"inv.d01", "a:inv", "/data/", "/data/inv.d01", std::nullopt},
      {"inv.d01", "a:inv", std::nullopt, "a:inv.d01", std::nullopt},
      {"inv.d01", "a:/x/inv", "/data/", "a:/x/inv.d01", std::nullopt},
      {"inv.d01", "m:sub/inv", "/data/", "/data/sub/inv.d01", std::nullopt},
      // Only the base part of the name is kept at each join.
      {"x:inv.d01", "sub/inv", "/data/", "/data/sub/inv.d01", std::nullopt},
      {"x:inv.d01", "inv", "/data/", "/data/inv.d01", std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.fname + " of " + show(r.dbname) + " in " + show(r.dir));
    name_buf dst;
    dir_buf dir(r.dir);
    db_status = -1;
    EXPECT_EQ(
        con_dbf(dst.data(), r.fname.c_str(), r.dbname ? r.dbname->c_str() : nullptr, dir.get()), 0);
    EXPECT_EQ(db_status, 0);
    EXPECT_EQ(dst.str(), r.want);
    if (r.dir_after) {
      EXPECT_EQ(dir.str(), *r.dir_after);
    }
  }
}

// Both joins accept a sum of lengths of 1024 and refuse 1025; the whole of dst counts,
// even text before a ':' that the join would drop.
TEST_F(PathsTest, ConDbfLengthLimits) {
  const std::string f1020(1020, 'f'), f1021(1021, 'f');
  const std::string dir1013 = std::string(1012, 'd') + "/", dir1014 = std::string(1013, 'd') + "/";
  struct row {
    const char* what;
    std::string fname;
    opt dbname;
    opt dir;
    int status;
    std::string want;
  };
  const row rows[] = {
      {"database directory, 1024", f1020, "sub/inv", std::nullopt, 0, "sub/" + f1020},
      {"database directory, 1025", f1021, "sub/inv", std::nullopt, -35, f1021},
      {"database directory, ':' counted", with_prefix("x:", 1019, 'f'), "sub/inv", std::nullopt,
       -35, with_prefix("x:", 1019, 'f')},
      {"list directory, 1024", "sub/inv.d01", std::nullopt, dir1013, 0, dir1013 + "sub/inv.d01"},
      {"list directory, 1025", "sub/inv.d01", std::nullopt, dir1014, -35, "sub/inv.d01"},
      // After -35 at the second join dst holds what the first one built.
      {"both, 1024", "inv.d01", "sub/inv", dir1013, 0, dir1013 + "sub/inv.d01"},
      {"both, 1025", "inv.d01", "sub/inv", dir1014, -35, "sub/inv.d01"},
      {"list directory, ':' counted", "x:inv.d01", std::nullopt, std::string(1015, 'd') + "/", -35,
       "x:inv.d01"},
      {"list directory, appended '/' counted", "sub/inv.d01", std::nullopt, std::string(1013, 'd'),
       -35, "sub/inv.d01"},
      // A file-table name of all 1025 bytes, joined with nothing.
      {"1025-byte name", std::string(1025, 'f'), "inv", std::nullopt, 0, std::string(1025, 'f')},
      {"1025-byte absolute name", with_prefix("/", 1024, 'f'), "sub/inv", "/data/", 0,
       with_prefix("/", 1024, 'f')},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    name_buf dst;
    dir_buf dir(r.dir);
    db_status = 1;
    EXPECT_EQ(
        con_dbf(dst.data(), r.fname.c_str(), r.dbname ? r.dbname->c_str() : nullptr, dir.get()),
        r.status);
    EXPECT_EQ(db_status, r.status);
    EXPECT_EQ(dst.str(), r.want);
  }
}

// A database name as long as the directory-part buffer allows still has its directory
// part found and joined.
TEST_F(PathsTest, ConDbfLongDatabaseNameWithinTheBuffer) {
  name_buf dst;
  std::string dbname = with_prefix("d/", 1022, 'x');
  EXPECT_EQ(con_dbf(dst.data(), "inv.d01", dbname.c_str(), nullptr), 0);
  EXPECT_EQ(dst.str(), "d/inv.d01");
}

// Text longer than any buffer is refused or handled, but never written past a buffer,
// and dst always holds a terminated name that the driver can print.
TEST_F(PathsTest, ConDbfNamesBeyondTheBuffers) {
  {
    SCOPED_TRACE("file-table name of 5000 characters");
    name_buf dst("");
    std::string fname(5000, 'f');
    EXPECT_EQ(con_dbf(dst.data(), fname.c_str(), "inv", nullptr), -35);
    EXPECT_EQ(db_status, -35);
    (void)dst.str();
  }
  {
    SCOPED_TRACE("database name of 5000 characters");
    name_buf dst("");
    std::string dbname = with_prefix("d/", 5000, 'x');
    int s = con_dbf(dst.data(), "inv.d01", dbname.c_str(), nullptr);
    EXPECT_EQ(db_status, s);
    if (s == 0) {
      EXPECT_EQ(dst.str(), "d/inv.d01");
    } else {
      EXPECT_EQ(s, -35);
      EXPECT_EQ(dst.str(), "inv.d01");
    }
  }
}

class OpenUTest : public PathsTest {
 protected:
  fixture::temp_dir dir;
};

TEST_F(OpenUTest, OpensAnExistingFileForReadingOnly) {
  fixture::write_file(dir / "f", std::string("abc"));
  int fd = open_u((dir / "f").c_str());
  ASSERT_GE(fd, 0);
  int flags = ::fcntl(fd, F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  char buf[4] = {};
  EXPECT_EQ(::read(fd, buf, 3), 3);
  EXPECT_STREQ(buf, "abc");
  ::close(fd);
}

TEST_F(OpenUTest, NeverCreatesAFile) {
  EXPECT_LT(open_u((dir / "missing").c_str()), 0);
  EXPECT_NE(::access((dir / "missing").c_str(), F_OK), 0);
}

TEST_F(OpenUTest, RefusesADirectory) {
  ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
  EXPECT_LT(open_u((dir / "d").c_str()), 0);
}

// As a user without write permission (nobody, when the tests run as root): every file
// is opened read-only, whatever its mode allows, and one that may not be read fails.
TEST_F(OpenUTest, OpensReadOnlyWhateverTheModeAllows) {
  fixture::open_to_others(dir);
  struct row {
    const char* name;
    unsigned mode;
    int want;  // 0: opened read-only, 1: opened for writing too, 2: EACCES
  } rows[] = {{"ro", 0444, 0}, {"rw", 0666, 0}, {"wo", 0222, 2}, {"none", 0, 2}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = dir / r.name;
    fixture::write_file(path, std::string("abc"));
    ASSERT_EQ(::chmod(path.c_str(), r.mode), 0);
    int got = fixture::in_unprivileged_child([&] {
      int fd = open_u(path.c_str());
      if (fd < 0) return errno == EACCES ? 2 : 3;
      int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
      return mode == O_RDONLY ? 0 : mode == O_RDWR ? 1 : 4;
    });
    EXPECT_EQ(got, r.want);
  }
}

}  // namespace
}  // namespace quarnel
