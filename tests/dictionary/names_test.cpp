// The name lists read from the names section behind the dictionary's key table.
#include "core/dictionary/names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/common/out.h"
#include "core/dictionary/dict.h"
#include "core/status/status.h"
#include "fixture/fixture.h"
#include "fixture/run.h"
#include "fixture/state.h"

namespace quarnel::fixture {
namespace {

using namespace std::string_literals;
using list = std::vector<std::string>;

// Names are read in a second step after the tables, so the loader below runs tabinit and then
// names_init on the same file.
class NameLists : public fixture::captured_state {
 protected:
  // Loads a dictionary with `nrec` record types, `nfld` fields and `nset` sets (one
  // entry in every other table, so the section sits behind all seven) whose names
  // section is `section`, then reads the names. Returns names_init's result.
  int load(int nrec, int nfld, int nset, const std::string& section) {
    dictionary d;
    d.files = {{"data.dat"}};
    // Default entries are enough: the names depend on how many entries there are, not on what they
    // hold.
    d.records.resize(static_cast<std::size_t>(nrec));
    d.fields.resize(static_cast<std::size_t>(nfld));
    d.sets.resize(static_cast<std::size_t>(nset));
    d.members = {{0, 20}};
    d.sort_entries = 1;
    d.key_entries = 1;
    d.names_raw = section;
    return load(dictionary_bytes(d));
  }
  int load(const buffer& b) {
    write_file(path_, b);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns int.
    EXPECT_EQ(tabinit(path_.c_str()), 0);
    // Clears the 0 that tabinit has just left, so a later check of db_status sees what names_init
    // wrote.
    db_status = -1;
    return names_init(path_.c_str());
  }

  temp_dir dir_;
  std::string path_ = dir_ / "db.dbd";
  std::optional<report_capture> out_;
};

TEST_F(NameLists, SectionReadLineByLine) {
  struct row {
    const char* label;
    // The section has no headings: the first nrec lines are record names, the next nfld field
    // names and the next nset set names.
    int nrec, nfld, nset;
    std::string section;
    // Each list is as long as its count; names the section does not supply are expected as empty
    // strings.
    list rec, fld, set;
  };
  // Lengths around the limit of 31 characters a name can keep. A line of 32 or 40 is cut to its
  // first 31 and the rest dropped up to the LF, so the next name still starts on its own line. CR
  // bytes do not count towards the limit.
  const std::string s30 = "abcdefghijklmnopqrstuvwxyz0123";
  const std::string s31 = s30 + "4";
  const std::string s40 = s31 + "567890ABC";
  std::string many;
  list many_names;
  for (int i = 0; i < 20; ++i) {
    // Starting at 100 gives all names the same length, so with CR LF each line takes 9 bytes and
    // the section 180.
    many_names.push_back("name" + std::to_string(100 + i));
    many += many_names.back() + "\r\n";
  }
  // clang-format off
  const row rows[] = {
      {"CR LF line ends", 1, 1, 1, "ORDER\r\nITEM\r\nCUSTOMER\r\n",
       {"ORDER"}, {"ITEM"}, {"CUSTOMER"}},
      {"CR inside a line", 1, 0, 0, "AB\rX\n", {"ABX"}, {}, {}},
      {"CR bytes anywhere", 2, 0, 0, "\r\rA\r\r\rB\r\n\r\n", {"AB", ""}, {}, {}},
      {"empty lines", 3, 1, 0, "A\n\nB\n\n", {"A", "", "B"}, {""}, {}},
      {"NUL cuts the name", 2, 0, 0, "AB\0CD\nEF\n"s, {"AB", "EF"}, {}, {}},
      {"NUL first", 2, 0, 0, "\0CD\nEF\n"s, {"", "EF"}, {}, {}},
      {"NUL in a long line", 2, 0, 0, "AB\0"s + s40 + "\nEF\n", {"AB", "EF"}, {}, {}},
      {"bytes 0xFF and 0x80 kept", 1, 1, 0, "\xff\x80z\n\x7f\x01\n",
       {"\xff\x80z"}, {"\x7f\x01"}, {}},
      {"30 characters", 2, 0, 0, s30 + "\nB\n", {s30, "B"}, {}, {}},
      {"31 characters keep their LF", 3, 0, 0, s31 + "\nB\nC\n", {s31, "B", "C"}, {}, {}},
      {"31 characters and CR LF", 2, 1, 0, s31 + "\r\nB\r\nF\r\n", {s31, "B"}, {"F"}, {}},
      {"CR not counted in 31", 1, 1, 0, s30 + "\r4\nF\n", {s31}, {"F"}, {}},
      {"32 characters", 2, 0, 0, s31 + "5\nB\n", {s31, "B"}, {}, {}},
      {"40 characters", 3, 0, 0, s40 + "\nB\nC\n", {s31, "B", "C"}, {}, {}},
      {"long line across reads", 1, 1, 0, std::string(300, 'q') + "\nF\n",
       {std::string(31, 'q')}, {"F"}, {}},
      {"long line ends the file", 2, 0, 1, s40, {s31, ""}, {}, {""}},
      {"no fields: sets follow records", 1, 0, 1, "R\nS\n", {"R"}, {}, {"S"}},
      {"no records", 0, 1, 1, "F\nS\n", {}, {"F"}, {"S"}},
      {"no final LF", 1, 1, 1, "R\nF\nS", {"R"}, {"F"}, {"S"}},
      {"section ends inside a list", 2, 1, 1, "R\nQ", {"R", "Q"}, {""}, {""}},
      {"short section", 2, 2, 1, "R\n", {"R", ""}, {"", ""}, {""}},
      {"section missing", 2, 1, 1, "", {"", ""}, {""}, {""}},
      {"text after the last set name", 1, 0, 1, "R\nS\nextra\n", {"R"}, {}, {"S"}},
      {"many names across reads", 20, 0, 0, many, many_names, {}, {}},
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    restart();
    EXPECT_EQ(load(r.nrec, r.nfld, r.nset, r.section), 0);
    EXPECT_EQ(db_status, 0);
    EXPECT_EQ(report(), "");
    // Comparing whole lists checks their lengths too, so a name that slips into the neighbouring
    // list fails both.
    EXPECT_EQ(names.rec_names, r.rec);
    EXPECT_EQ(names.fld_names, r.fld);
    EXPECT_EQ(names.set_names, r.set);
  }
}

TEST_F(NameLists, SectionBeyondTheEndOfATruncatedFile) {
  // The header promises three record types, but the file ends inside the record table.
  dictionary d;
  // Only the header claims these entries; none is written. The names section is therefore due at
  // 22 + 3 * 12 + 12 = 70, while the file ends at byte 30.
  d.counts = std::array<std::int16_t, 7>{0, 3, 0, 1, 0, 0, 0};
  const std::string section = "A\nB\nC\nD\n";
  // These 8 bytes directly follow the header and so are taken as the start of the record table.
  d.names_raw.emplace(section);
  EXPECT_EQ(load(dictionary_bytes(d)), 0);
  EXPECT_EQ(db_status, 0);
  EXPECT_EQ(report(), "");
  // Empty names, not A, B and C: the section is looked for at its computed offset and not wherever
  // text happens to be.
  EXPECT_EQ(names.rec_names, (list{"", "", ""}));
  EXPECT_TRUE(names.fld_names.empty());
  EXPECT_EQ(names.set_names, (list{""}));
}

TEST_F(NameLists, DictionaryThatCannotBeOpenedAgain) {
  dictionary d;
  d.records.resize(1);
  d.rec_names = {"R"};
  write_file(path_, dictionary_bytes(d));
  ASSERT_EQ(tabinit(path_.c_str()), 0);
  // The tables are already loaded from the good path, so the failure below belongs to names_init
  // alone.
  std::string gone = dir_ / "gone.dbd";
  EXPECT_EQ(names_init(gone.c_str()), -4);
  EXPECT_EQ(db_status, -4);
  EXPECT_EQ(report(), "\n*** Ombrix database error -4 - invalid database\n");
}

// Two dictionaries held at once: loading the second after putting the first aside
// leaves the first whole, and putting it back in use brings back its tables and names.
TEST_F(NameLists, TwoDictionariesHeldAtOnce) {
  dictionary a;
  a.files = {{"a.d01"}};
  a.records.resize(2);
  // With two record types and no fields or sets, reading stops after BOOK.
  a.names_raw = "BRANCH\nBOOK\nmore text after the names\n";  // left unread
  dictionary b;
  b.files = {{"b.d01"}, {"b.d02"}};
  b.records.resize(1);
  b.rec_names = {"LOAN"};
  b.sets.resize(1);
  b.set_names = {"LOANS"};
  ASSERT_EQ(load(dictionary_bytes(a)), 0);
  // Qualified, since the plain name means the fixture's description of a dictionary file here, not
  // the loaded tables.
  quarnel::dictionary aside;
  use_dictionary(aside);  // aside: a; in use: empty
  EXPECT_TRUE(file_table.empty());
  EXPECT_TRUE(names.rec_names.empty());
  // Loads into the emptied globals. The checks on `aside` below show that this does not touch the
  // tables put away.
  ASSERT_EQ(load(dictionary_bytes(b)), 0);
  EXPECT_EQ(names.rec_names, (list{"LOAN"}));
  EXPECT_EQ(names.set_names, (list{"LOANS"}));
  EXPECT_EQ(size_ft, 2);
  EXPECT_EQ(aside.names.rec_names, (list{"BRANCH", "BOOK"}));
  EXPECT_EQ(aside.size_rt, 2);
  ASSERT_EQ(aside.file_table.size(), 1u);
  EXPECT_EQ(aside.file_table[0].file_name, "a.d01");

  use_dictionary(aside);  // in use: a again; aside: b
  EXPECT_EQ(names.rec_names, (list{"BRANCH", "BOOK"}));
  ASSERT_EQ(file_table.size(), 1u);
  EXPECT_EQ(file_table[0].file_name, "a.d01");
  EXPECT_EQ(record_table.size(), 2u);
  // The first dictionary has no sets, so a leftover LOANS would mean that the names were not
  // exchanged along with the tables.
  EXPECT_TRUE(names.set_names.empty());
  // The exchange works both ways: the second dictionary is kept in `aside` and not discarded.
  EXPECT_EQ(aside.names.rec_names, (list{"LOAN"}));
  EXPECT_EQ(aside.file_table.size(), 2u);
}

}  // namespace
}  // namespace quarnel::fixture
