// The country table: where ctb_init looks for "ombrix.ctb", how it reads the file's
// lines, and what d_mapchar and ctbl_alloc store.
#include "core/country/ctb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/out.h"
#include "core/status/status.h"
#include "fixture/fixture.h"
#include "fixture/run.h"
#include "fixture/state.h"

namespace quarnel::fixture {
namespace {

using namespace std::string_literals;
using table = std::vector<unsigned char>;

// The complete report, leading newline included, because the length test compares it for equality
// and so would notice a second message or added text.
const char* const too_long =
    "\n*** Ombrix database error -35 - database, path or file name too long\n";

// One entry as stored: map_char, the two sort_str characters, map_num.
struct entry {
  // The character the entry belongs to; it picks the place in the table and is not itself stored
  // among the four bytes.
  unsigned char ch;
  // In stored order, which differs from a file line's order: the line "A,b,7,cd" becomes b, c, d,
  // 7, the number moving to the end.
  std::array<unsigned char, 4> bytes;
};

// The whole table a case should leave: zeros, the capitals of "ignorecase" when
// `upper`, then the given entries.
table expected_table(bool upper, const std::vector<entry>& entries) {
  // Each of the character codes owns four consecutive bytes starting at 4 times its code, so 'A'
  // (65) begins at byte 260. Bytes that no case mentions must stay zero.
  table t(ctb_size, 0);
  // Only the first sort character of each small letter is set: for 'a' (97) byte 389 gets 'A'. Map
  // character and number stay zero.
  if (upper)
    for (int c = 'a'; c <= 'z'; ++c)
      t[4 * static_cast<std::size_t>(c) + 1] = static_cast<unsigned char>(c - 'a' + 'A');
  // Entries come last and replace all four bytes, so a row that combines "ignorecase" with a
  // mapping of a small letter has to spell out the merged result itself.
  for (const entry& e : entries)
    for (std::size_t i = 0; i < 4; ++i) t[4 * std::size_t{e.ch} + i] = e.bytes[i];
  return t;
}

// Takes a copy of the table in force for a byte by byte comparison. country_tbl must point at an
// allocated table of ctb_size bytes; there is no null check here.
table current_table() {
  return table(country_tbl, country_tbl + ctb_size);
}

// Creates nested directories below `base` (which must not exist yet) so that the
// returned path is exactly `len` characters long.
std::string deep_dir(const std::string& base, std::size_t len) {
  // The base has to be at least two characters shorter than `len`, room for a slash and a name. A
  // longer base comes back unshortened, which is why the caller asserts the sizes.
  std::string p = base;
  while (p.size() < len) {
    std::size_t rem = len - p.size();
    // One slash and at most 200 letters a step, which keeps each name below the usual 255 byte
    // limit for a single path component.
    std::size_t take = std::min<std::size_t>(rem, 201);
    // A remainder of one would have room for a slash but no name. With 202 left, taking 201 would
    // leave 1, so 200 are taken and the last step adds "/d".
    if (rem - take == 1) take -= 1;
    p.push_back('/');
    p.append(take - 1, 'd');
  }
  std::filesystem::create_directories(p);
  return p;
}

// Gives each test a private directory and puts back the process-wide things the tests change:
// CTBPATH and the working directory. Tests that loop over rows call restart() for each row, since
// a table, a ctbpath or a report left by one row would decide the next.
class CountryTable : public fixture::captured_state {
 protected:
  void SetUp() override {
    // Must be read before restart() unsets the variable. The value is copied into a string, as the
    // pointer from getenv may not outlive a later setenv or unsetenv.
    if (const char* v = std::getenv("CTBPATH")) saved_env_ = v;
    saved_cwd_ = std::filesystem::current_path();
    restart();
  }
  void TearDown() override {
    captured_state::TearDown();
    // Some rows move into directories below dir_, so the process leaves them here, before dir_ is
    // destroyed along with the fixture.
    std::filesystem::current_path(saved_cwd_);
    if (saved_env_)
      ::setenv("CTBPATH", saved_env_->c_str(), 1);
    else
      ::unsetenv("CTBPATH");
  }
  // Starts a case afresh: no table, no ctbpath, CTBPATH unset, an empty report.
  void restart() {
    // The qualified name is needed: a plain restart() would call this function again without end.
    captured_state::restart();
    ::unsetenv("CTBPATH");
  }

  // Writes `text` as the table file of the directory in CTBPATH and loads it.
  int load(const std::string& text) {
    write_file(dir_ / "ombrix.ctb", text);
    ::setenv("CTBPATH", dir_.path.c_str(), 1);
    // Returns what ctb_init returns, so callers check the status and the table separately. With
    // ctbpath empty, as after restart(), CTBPATH decides the directory.
    return ctb_init();
  }

  temp_dir dir_;
  // Empty when CTBPATH was not set at all, which TearDown keeps apart from a variable set to an
  // empty string.
  std::optional<std::string> saved_env_;
  std::filesystem::path saved_cwd_;
  std::optional<report_capture> out_;
};

// A table the user may read but not write (nobody, when the tests run as root) is
// opened read-only and loaded; one the user may not read loads nothing, as a missing
// one does.
TEST_F(CountryTable, TableThatCannotBeWritten) {
  // The load may run as another user, who must get through the directory; otherwise the file's own
  // mode would not be what the two cases test.
  open_to_others(dir_);
  std::string path = dir_ / "ombrix.ctb";
  write_file(path, "\xe9,e,7,E\n");
  ::setenv("CTBPATH", dir_.path.c_str(), 1);
  // 0: loaded with the line's entry, 1: no table in force, 2: another outcome.
  auto load_as_nobody = [&] {
    // The outcome comes back as a number because the load happens in the child: its table and its
    // ctbl_activ are not the ones this process sees.
    return in_unprivileged_child([] {
      if (ctb_init() != 0) return 2;
      if (!ctbl_activ) return 1;
      const unsigned char* e = country_tbl + 4 * 0xe9;
      // The stored order is map character, two sort characters, number; the one-character sort
      // string "E" leaves the second sort byte zero.
      return e[0] == 'e' && e[1] == 'E' && e[2] == 0 && e[3] == 7 ? 0 : 2;
    });
  };
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(load_as_nobody(), 0);
  // Write permission without read permission. ctb_init still returns 0 here, and only the inactive
  // table tells this case from a successful load.
  ASSERT_EQ(::chmod(path.c_str(), 0222), 0);
  EXPECT_EQ(load_as_nobody(), 1);
}

// Each row is one file text and the exact table it must leave. Numbers are kept modulo 256: 300 -
// 256 = 44, -300 + 512 = 212, and 70000 - 273 * 256 = 112. Lines that are skipped store nothing,
// so a file of such lines alone leaves no table in force.
TEST_F(CountryTable, FileLines) {
  struct row {
    const char* label;
    // A std::string, not a C string, so that rows with a NUL byte inside keep what follows it.
    std::string text;
    bool loaded;  // a table is in force afterwards
    bool upper;   // "ignorecase" applied
    std::vector<entry> entries;
  };
  std::string many;
  std::vector<entry> many_entries;
  // Ten lines of eight bytes each, such as "3,d,3,D" and its line feed, 80 bytes together.
  for (int i = 0; i < 10; ++i) {
    auto d = static_cast<unsigned char>('0' + i), m = static_cast<unsigned char>('a' + i),
         s = static_cast<unsigned char>('A' + i);
    many += std::string{static_cast<char>(d), ',', static_cast<char>(m), ','} + std::to_string(i) +
            "," + static_cast<char>(s) + "\n";
    many_entries.push_back({d, {m, s, 0, static_cast<unsigned char>(i)}});
  }
  // Added to the 8 characters of "A,b,1,cd" it makes a line of 19, and with "B,c,2," behind it one
  // of 25. That tail looks like a mapping on purpose: if the rest of a long line were read as a
  // new line, an entry for 'B' would appear.
  const std::string pad11 = "xxxxxxxxxxx";
  // clang-format off
  const row rows[] = {
      {"one mapping line", "A,b,7,cd\n", true, false, {{'A', {'b', 'c', 'd', 7}}}},
      {"0xE9 shown as e", "\xe9,e,0,e\n", true, false, {{0xe9, {'e', 'e', 0, 0}}}},
      {"byte 0xFF", "\xff,x,1,ab\n", true, false, {{0xff, {'x', 'a', 'b', 1}}}},
      {"300 keeps its low 8 bits", "A,b,300,cd\n", true, false, {{'A', {'b', 'c', 'd', 44}}}},
      {"-1 is 255", "A,b,-1,cd\n", true, false, {{'A', {'b', 'c', 'd', 255}}}},
      {"-300 is 212", "A,b,-300,cd\n", true, false, {{'A', {'b', 'c', 'd', 212}}}},
      {"70000 is 112", "A,b,70000,cd\n", true, false, {{'A', {'b', 'c', 'd', 112}}}},
      {"blanks and sign before the number", "A,b, +5,cd\n", true, false,
       {{'A', {'b', 'c', 'd', 5}}}},
      {"blanks before the sort string", "A,b,1,  cd\n", true, false, {{'A', {'b', 'c', 'd', 1}}}},
      {"sort string ends at a blank", "A,b,1,c d\n", true, false, {{'A', {'b', 'c', 0, 1}}}},
      {"sort string of one character", "A,b,1,c\n", true, false, {{'A', {'b', 'c', 0, 1}}}},
      {"text after the sort string", "A,b,1,cdef\n", true, false, {{'A', {'b', 'c', 'd', 1}}}},
      {"blank and comma are characters", " , ,1,ab\nB,,,2,cd\n", true, false,
       {{' ', {' ', 'a', 'b', 1}}, {'B', {',', 'c', 'd', 2}}}},
      {"later line overwrites", "A,b,1,cd\nA,x,2,y\n", true, false, {{'A', {'x', 'y', 0, 2}}}},
      {"empty file", "", false, false, {}},
      {"first line empty", "\nA,b,1,cd\n", false, false, {}},
      {"first line a lone CR", "\r\nA,b,1,cd\n", false, false, {}},
      {"first byte NUL", "\0A,b,1,cd\nB,c,2,de\n"s, false, false, {}},
      {"blank line ends the reading", "A,b,1,cd\n\nB,c,2,de\n", true, false,
       {{'A', {'b', 'c', 'd', 1}}}},
      {"CR-only line ends the reading", "A,b,1,cd\r\n\r\nB,c,2,de\r\n", true, false,
       {{'A', {'b', 'c', 'd', 1}}}},
      {"NUL ends a line's text", "A,b,1,c\0d\nB,c,2,de\n"s, true, false,
       {{'A', {'b', 'c', 0, 1}}, {'B', {'c', 'd', 'e', 2}}}},
      {"CR LF line ends", "A,b,1,cd\r\nignorecase\r\nB,c,2,de\r\n", true, true,
       {{'A', {'b', 'c', 'd', 1}}, {'B', {'c', 'd', 'e', 2}}}},
      {"CR inside a line", "A,\rb,1,c\rd\n", true, false, {{'A', {'b', 'c', 'd', 1}}}},
      {"no final LF", "A,b,1,cd", true, false, {{'A', {'b', 'c', 'd', 1}}}},
      {"lines across reads", many, true, false, many_entries},
      {"ignorecase alone", "ignorecase\n", true, true, {}},
      {"ignorecase keeps other bytes", "a,x,1,qr\nignorecase\n", true, true,
       {{'a', {'x', 'A', 'r', 1}}}},
      {"mapping after ignorecase", "ignorecase\na,x,1,q\n", true, true, {{'a', {'x', 'q', 0, 1}}}},
      {"capitals are no keyword", "IGNORECASE\nA,b,1,cd\n", true, false,
       {{'A', {'b', 'c', 'd', 1}}}},
      {"capital I is no keyword", "Ignorecase\n", false, false, {}},
      {"trailing blank is no keyword", "ignorecase \n", false, false, {}},
      {"19 characters do not end the reading", "A,b,1,cd" + pad11 + "\nB,c,2,de\n", true, false,
       {{'A', {'b', 'c', 'd', 1}}, {'B', {'c', 'd', 'e', 2}}}},
      {"25 characters: the rest of the line is dropped",
       "A,b,1,cd" + pad11 + "B,c,2,\nC,d,3,ef\n", true, false,
       {{'A', {'b', 'c', 'd', 1}}, {'C', {'d', 'e', 'f', 3}}}},
      {"long line across reads", "A,b,1,cd" + std::string(100, 'x') + "\nC,d,3,ef\n", true, false,
       {{'A', {'b', 'c', 'd', 1}}, {'C', {'d', 'e', 'f', 3}}}},
      {"two fields", "A,b\nB,c,2,de\n", true, false,
       {{'A', {'b', 0, 0, 0}}, {'B', {'c', 'd', 'e', 2}}}},
      {"number missing", "A,b,\n", true, false, {{'A', {'b', 0, 0, 0}}}},
      {"number unreadable", "A,b,x,cd\n", true, false, {{'A', {'b', 0, 0, 0}}}},
      {"sort string missing", "A,b,7\n", true, false, {{'A', {'b', 0, 0, 7}}}},
      {"sort string empty", "A,b,7,\n", true, false, {{'A', {'b', 0, 0, 7}}}},
      {"blank behind the number", "A,b,7 ,cd\n", true, false, {{'A', {'b', 0, 0, 7}}}},
      {"two fields overwrite", "A,b,1,cd\nA,x\n", true, false, {{'A', {'x', 0, 0, 0}}}},
      {"one field is skipped", "A\nB,c,2,de\n", true, false, {{'B', {'c', 'd', 'e', 2}}}},
      {"no comma behind the byte", "A;b,1,cd\nB,c,2,de\n", true, false,
       {{'B', {'c', 'd', 'e', 2}}}},
      {"line ends behind the first comma", "A,\nB,c,2,de\n", true, false,
       {{'B', {'c', 'd', 'e', 2}}}},
      {"skipped line leaves the entry", "A,b,1,cd\nA\n", true, false, {{'A', {'b', 'c', 'd', 1}}}},
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    restart();
    // The return value is 0 even for texts that load nothing, so it cannot tell the two outcomes
    // apart; the checks below do.
    EXPECT_EQ(load(r.text), 0);
    EXPECT_EQ(db_status, 0);
    EXPECT_EQ(report(), "");
    if (r.loaded) {
      EXPECT_EQ(ctbl_activ, 1);
      ASSERT_NE(country_tbl, nullptr);
      EXPECT_EQ(current_table(), expected_table(r.upper, r.entries));
    } else {
      EXPECT_EQ(ctbl_activ, 0);
      // Not merely inactive: a text without a usable line must not leave an allocated table
      // either.
      EXPECT_EQ(country_tbl, nullptr);
    }
  }
}

// Covers the choice of directory and the form it takes in ctbpath: a slash is added unless the
// value already ends in a slash or a colon, and an empty value stays empty.
TEST_F(CountryTable, WhereTheFileIsLooked) {
  // Each candidate file maps its own letter, so the one read shows.
  const std::string cwd = dir_ / "cwd", empty = dir_ / "empty", tables = dir_ / "tables";
  std::filesystem::create_directories(cwd + "/rel");
  std::filesystem::create_directories(empty);
  std::filesystem::create_directories(tables);
  write_file(cwd + "/ombrix.ctb", "C,c,1,cc\n");
  write_file(cwd + "/rel/ombrix.ctb", "R,r,1,rr\n");
  write_file(tables + "/ombrix.ctb", "T,t,1,tt\n");
  // A plain file in dir_ whose name contains the colon. It is found only if the value "pre:" is
  // joined to the file name without a slash.
  write_file(dir_ / "pre:ombrix.ctb", "P,p,1,pp\n");

  struct row {
    const char* label;
    std::optional<std::string> env;  // CTBPATH; unset when empty
    std::string cwd;
    char letter;  // the mapping read, 0 for none
    // Expected even where no file is found: the slash is added whether or not the load succeeds.
    std::string path_after;
  };
  // clang-format off
  const row rows[] = {
      {"unset: current directory", std::nullopt, cwd, 'C', ""},
      {"empty: current directory", "", cwd, 'C', ""},
      {"without a final slash", tables, cwd, 'T', tables + "/"},
      {"with a final slash", tables + "/", cwd, 'T', tables + "/"},
      {"ending in a colon", dir_ / "pre:", cwd, 'P', dir_ / "pre:"},
      {"relative to the current directory", "rel", cwd, 'R', "rel/"},
      {"no file there, one in the current directory", dir_ / "none", cwd, 0, dir_ / "none/"},
      {"unset, no file", std::nullopt, empty, 0, ""},
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    restart();
    std::filesystem::current_path(r.cwd);
    if (r.env) ::setenv("CTBPATH", r.env->c_str(), 1);
    // A value ctb_init has to clear, so the zero below is its own doing.
    db_status = -1;
    EXPECT_EQ(ctb_init(), 0);
    EXPECT_EQ(db_status, 0);
    EXPECT_EQ(report(), "");
    EXPECT_EQ(std::string(ctbpath), r.path_after);
    if (r.letter) {
      EXPECT_EQ(ctbl_activ, 1);
      auto l = static_cast<unsigned char>(r.letter);
      // The files map each capital to its small letter: 'T' is 84, and 84 - 65 + 97 = 116 is 't'.
      unsigned char m = static_cast<unsigned char>(l - 'A' + 'a');
      EXPECT_EQ(current_table(), expected_table(false, {{l, {m, m, m, 1}}}));
    } else {
      EXPECT_EQ(ctbl_activ, 0);
      EXPECT_EQ(country_tbl, nullptr);
    }
  }

  // A directory already in ctbpath wins over CTBPATH.
  restart();
  // Set without the final slash, to show that a preset directory is completed like one from the
  // environment. CTBPATH names a missing directory, so using it would load nothing.
  std::strcpy(ctbpath, tables.c_str());
  ::setenv("CTBPATH", (dir_ / "none").c_str(), 1);
  EXPECT_EQ(ctb_init(), 0);
  EXPECT_EQ(std::string(ctbpath), tables + "/");
  EXPECT_EQ(ctbl_activ, 1);
  ASSERT_NE(country_tbl, nullptr);
  EXPECT_EQ(country_tbl[4 * 'T'], 't');
}

// The limit is 1023 characters after any slash has been added: 1022 and a slash fit, 1023 without
// one would need 1024 and are refused.
TEST_F(CountryTable, DirectoryLengthLimit) {
  const std::string d1021 = deep_dir(dir_ / "a", 1021);
  const std::string d1022 = deep_dir(dir_ / "b", 1022);
  const std::string d1023 = deep_dir(dir_ / "c", 1023);
  ASSERT_EQ(d1021.size(), 1021u);
  ASSERT_EQ(d1022.size(), 1022u);
  ASSERT_EQ(d1023.size(), 1023u);
  write_file(d1021 + "/:ombrix.ctb", "L,l,1,ll\n");
  write_file(d1022 + "/ombrix.ctb", "L,l,1,ll\n");
  // The file exists in the directory that is too long as well, so the refusal comes from the
  // length and not from a missing file.
  write_file(d1023 + "/ombrix.ctb", "L,l,1,ll\n");

  struct row {
    const char* label;
    std::string env;
    int status;
    std::string path_after;
  };
  // clang-format off
  const row rows[] = {
      {"1022 characters and the slash added", d1022, 0, d1022 + "/"},
      {"1023 characters ending in a slash", d1022 + "/", 0, d1022 + "/"},
      {"1023 characters ending in a colon", d1021 + "/:", 0, d1021 + "/:"},
      {"1023 characters and no slash", d1023, -35, ""},
      {"1024 characters ending in a slash", d1023 + "/", -35, ""},
      {"1024 characters ending in a colon", d1023 + ":", -35, ""},
      {"far longer than the buffer", std::string(5000, 'x'), -35, ""},
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    restart();
    ::setenv("CTBPATH", r.env.c_str(), 1);
    EXPECT_EQ(ctb_init(), r.status);
    EXPECT_EQ(db_status, r.status);
    // Nothing of a refused value is copied.
    EXPECT_EQ(std::string(ctbpath), r.path_after);
    if (r.status == 0) {
      EXPECT_EQ(report(), "");
      EXPECT_EQ(ctbl_activ, 1);
      EXPECT_EQ(current_table(), expected_table(false, {{'L', {'l', 'l', 'l', 1}}}));
    } else {
      EXPECT_EQ(report(), too_long);
      EXPECT_EQ(ctbl_activ, 0);
      EXPECT_EQ(country_tbl, nullptr);
    }
  }
}

TEST_F(CountryTable, StatusLeftByTheReading) {
  // The first line empty: nothing is stored and db_status stays as it stood.
  db_status = -3;
  // Shows that the return value is db_status as the reading leaves it, so an old error comes back
  // although this load raised none.
  EXPECT_EQ(load("\nA,b,1,cd\n"), -3);
  EXPECT_EQ(db_status, -3);
  EXPECT_EQ(ctbl_activ, 0);

  // No file at all: 0, and db_status is cleared.
  restart();
  ::setenv("CTBPATH", (dir_ / "none").c_str(), 1);
  db_status = -3;
  EXPECT_EQ(ctb_init(), 0);
  EXPECT_EQ(db_status, 0);
  EXPECT_EQ(report(), "");
}

TEST_F(CountryTable, MapcharStoresOneEntry) {
  // Works with no earlier ctb_init: the first call provides the table and activates it. Arguments
  // keep their low byte, 0x1e5 becoming 0xe5 and 300 becoming 44.
  EXPECT_EQ(d_mapchar(0xe9, 0x1e5, "", 300), 0);
  EXPECT_EQ(db_status, 0);
  EXPECT_EQ(ctbl_activ, 1);
  ASSERT_NE(country_tbl, nullptr);
  // Codes 0 and 255 are the two ends of the table; -1 is stored as 255 and, in the next call, 256
  // as 0.
  EXPECT_EQ(d_mapchar(0, 'z', "xy", -1), 0);
  EXPECT_EQ(d_mapchar(255, 'w', "w", 256), 0);
  EXPECT_EQ(d_mapchar('A', 'b', "cd", 1), 0);
  // A shorter sort string clears the second character.
  EXPECT_EQ(d_mapchar('A', 'x', "y", 2), 0);
  EXPECT_EQ(report(), "");
  EXPECT_EQ(current_table(), expected_table(false, {{0xe9, {0xe5, 0, 0, 44}},
                                                    {0, {'z', 'x', 'y', 255}},
                                                    {255, {'w', 'w', 0, 0}},
                                                    {'A', {'x', 'y', 0, 2}}}));

  // A sort string of three characters stores nothing.
  EXPECT_EQ(d_mapchar('A', 'q', "abc", 9), -47);
  EXPECT_EQ(db_status, -47);
  EXPECT_EQ(report(), "\n*** Ombrix database error -47 - invalid country table sort string\n");
  // The entry from the last accepted call is still whole at both ends, so the refusal came before
  // any byte was written.
  EXPECT_EQ(country_tbl[4 * 'A'], 'x');
  EXPECT_EQ(country_tbl[4 * 'A' + 3], 2);
}

// The same refusal with no table yet: the length is checked first, so a failed call leaves nothing
// allocated or active.
TEST_F(CountryTable, MapcharRefusesLongSortStringBeforeAllocating) {
  EXPECT_EQ(d_mapchar('A', 'b', "abc", 1), -47);
  EXPECT_EQ(db_status, -47);
  EXPECT_EQ(report(), "\n*** Ombrix database error -47 - invalid country table sort string\n");
  EXPECT_EQ(ctbl_activ, 0);
  EXPECT_EQ(country_tbl, nullptr);
}

TEST_F(CountryTable, AllocGivesZeroTableWithoutActivating) {
  db_status = -1;
  EXPECT_EQ(ctbl_alloc(), 0);
  EXPECT_EQ(db_status, 0);
  ASSERT_NE(country_tbl, nullptr);
  EXPECT_EQ(current_table(), table(ctb_size, 0));
  // A zeroed table alone is not in force; the d_mapchar call below is what switches it on, and
  // ctbl_free switches it off again.
  EXPECT_EQ(ctbl_activ, 0);

  EXPECT_EQ(d_mapchar('A', 'b', "cd", 1), 0);
  EXPECT_EQ(ctbl_activ, 1);
  ctbl_free();
  EXPECT_EQ(ctbl_activ, 0);
}

}  // namespace
}  // namespace quarnel::fixture
