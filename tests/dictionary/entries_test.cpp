// The one reading of a record type's field entries, a set's member entries and the sets
// of each type, on ranges that reach outside their tables.
#include "core/dictionary/entries.h"

#include <gtest/gtest.h>

#include <string>

#include "fixture/fixture.h"
#include "fixture/run.h"
#include "fixture/state.h"

namespace quarnel::fixture {
namespace {

TEST(Entries, CutRange) {
  struct row {
    std::int64_t first, count;
    std::size_t size, lo, hi;
  };
  // A table of 10 entries unless said; [lo, hi) is what lies inside it.
  const row rows[] = {
      {2, 3, 10, 2, 5},      // wholly inside
      {0, 10, 10, 0, 10},    // the whole table
      {8, 5, 10, 8, 10},     // runs past the end: cut there
      {-2, 5, 10, 0, 3},     // starts before entry 0: entries 0 to 2 remain
      {-5, 3, 10, 0, 0},     // ends before entry 0
      {10, 1, 10, 0, 0},     // starts at the end
      {30000, 5, 10, 0, 0},  // far past the end
      {3, 0, 10, 0, 0},      // no entries
      {3, -1, 10, 0, 0},     // the system record's count
      {0, 4, 0, 0, 0},       // an empty table
  };
  for (const row& r : rows) {
    const entry_range e = cut_range(r.first, r.count, r.size);
    SCOPED_TRACE(std::to_string(r.first) + "+" + std::to_string(r.count));
    if (r.lo == r.hi) {
      EXPECT_TRUE(e.empty());
      EXPECT_EQ(e.size(), 0u);
    } else {
      EXPECT_EQ(e.first, r.lo);
      EXPECT_EQ(e.end, r.hi);
    }
  }
}

class EntriesOfDictionary : public captured_state {
 protected:
  temp_dir dir_;
  void load(const dictionary& d) {
    std::string path = dir_ / "db.dbd";
    write_file(path, dictionary_bytes(d));
    ASSERT_EQ(tabinit(path.c_str()), 0);
  }
};

TEST_F(EntriesOfDictionary, FieldsMembersAndSetsOfEachType) {
  dictionary d;
  d.files = {{"db.d01"}};
  // Type 0 has fields 0-1; type 1 starts two entries before the table (fields 0 to 2
  // remain of its five); type 2 is the system record.
  d.records = {{0, 40, 0, 2, 0}, {0, 40, -2, 5, 0}, {0, 40, 0, -1, 0}};
  d.fields = {{'i', 4, {}, 8, 0, 0}, {'i', 4, {}, 12, 0, 0}, {'i', 4, {}, 8, 1, 0}};
  // Set 0: owner 0, members from entry 0 (types 1, then 1 again); set 1: owner type 7
  // (no such type), members from entry 2 on, of which entry 3 lies past the table; set 2:
  // owner 1, member entries starting before the table (-1 and 0: entry 0 remains).
  d.sets = {{0, 16, 0, 2, 0}, {7, 16, 2, 2, 0}, {1, 24, -1, 2, 0}};
  d.members = {{1, 20}, {1, 28}, {0, 32}};
  d.rec_names = {"A", "B", "SYS"};
  d.fld_names = {"X", "Y", "Z"};
  d.set_names = {"S0", "S1", "S2"};
  load(d);

  EXPECT_EQ(fields_of(0).first, 0u);
  EXPECT_EQ(fields_of(0).end, 2u);
  EXPECT_EQ(fields_of(1).first, 0u);
  EXPECT_EQ(fields_of(1).end, 3u);
  EXPECT_TRUE(fields_of(2).empty());
  EXPECT_TRUE(fields_of(3).empty());
  EXPECT_TRUE(fields_of(-1).empty());

  EXPECT_EQ(members_of(1).first, 2u);
  EXPECT_EQ(members_of(1).end, 3u);
  EXPECT_EQ(members_of(2).first, 0u);
  EXPECT_EQ(members_of(2).end, 1u);
  EXPECT_TRUE(members_of(3).empty());

  EXPECT_EQ(types_named(), 8u);  // set 1's owner type 7

  const type_sets x = index_type_sets(3);
  ASSERT_EQ(x.owns.size(), 3u);
  ASSERT_EQ(x.owns[0].size(), 1u);
  EXPECT_EQ(x.owns[0][0].set, 0);
  EXPECT_EQ(x.owns[0][0].offset, 16);
  ASSERT_EQ(x.owns[1].size(), 1u);
  EXPECT_EQ(x.owns[1][0].set, 2);
  EXPECT_TRUE(x.owns[2].empty());
  // Type 1 joins set 0 twice (entries 0 and 1) and set 2 through entry 0.
  ASSERT_EQ(x.joins[1].size(), 3u);
  EXPECT_EQ(x.joins[1][0].offset, 20);
  EXPECT_EQ(x.joins[1][1].offset, 28);
  EXPECT_EQ(x.joins[1][2].set, 2);
  EXPECT_EQ(x.joins[1][2].offset, 20);
  // Type 0 joins set 1 through entry 2.
  ASSERT_EQ(x.joins[0].size(), 1u);
  EXPECT_EQ(x.joins[0][0].set, 1);
  EXPECT_EQ(x.joins[0][0].offset, 32);

  // Indexed as far as the tables name: type 7 owns set 1.
  const type_sets all = index_type_sets(types_named());
  ASSERT_EQ(all.owns.size(), 8u);
  ASSERT_EQ(all.owns[7].size(), 1u);
  EXPECT_EQ(all.owns[7][0].set, 1);
}

}  // namespace
}  // namespace quarnel::fixture
