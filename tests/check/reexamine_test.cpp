// The engine's second look after slots were rewritten (integrity::reexamine, the repair's
// proof): it must count the errors and warnings a new examination counts, and refuse
// the changes it cannot follow.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/companion/companion.h"
#include "core/integrity/integrity.h"
#include "fixture/builder.h"
#include "fixture/run.h"

namespace quarnel::integrity {
namespace {

namespace fx = quarnel::fixture;

// Records, by number: the system record, owner A (members M1 to M4 in set S, M4 locked),
// M1, M2, M3, owner B (no member), two deleted slots, M4: slots 1 to 9, the delete chain
// 8 -> 7 -> 0.
enum : std::size_t { sys, own_a, m1, m2, m3, own_b, del7, del8, m4, none };

fx::built_db small_db() {
  fx::db_schema s;
  s.files = {{"rx.d01", 'd', 0, 0, 512}};
  auto one = [](const char* n) {
    return std::vector<fx::db_field>{{n, 'l', 4, {}, false, -1, {}}};
  };
  s.types = {{"SYSTEM", 0, false, true, {}},
             {"OWN", 0, false, false, one("O_NO")},
             {"MEM", 0, false, false, one("M_NO")}};
  s.sets = {{"S", "OWN", {"MEM"}, false}};
  fx::db_records r;
  const char* types[] = {"SYSTEM", "OWN", "MEM", "MEM", "MEM", "OWN", "MEM", "MEM", "MEM"};
  for (std::size_t k = 0; k < 9; ++k) {
    fx::db_record rec;
    rec.type = types[k];
    rec.deleted = k == del7 || k == del8;
    rec.locked = k == m4;
    r.records.push_back(rec);
  }
  for (std::size_t m : {m1, m2, m3, m4}) r.links.push_back({"S", own_a, m, 0});
  return fx::build(s, r);
}

// One rewrite: 8 bytes (2 for a record id word) at `at` of the data file.
struct patch {
  std::int64_t at;
  std::int64_t value;
  int width = 8;
};

void rewrite(const std::string& path, const patch& p) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(p.at);
  const auto v16 = static_cast<std::int16_t>(p.value);
  if (p.width == 2)
    f.write(reinterpret_cast<const char*>(&v16), 2);  // native order, as stored
  else
    f.write(reinterpret_cast<const char*>(&p.value), 8);
  ASSERT_TRUE(f.good());
}

// Writes database "rx" into `dir` and loads its dictionary from there.
bool write_and_load(const fx::built_db& b, const std::string& dir) {
  fx::write_db(b, dir, "rx");
  ::setenv("DBDPATH", dir.c_str(), 1);
  ::setenv("DBFPATH", dir.c_str(), 1);
  return load_database("rx");
}

void examine_db(context& c, bool facts) {
  c.opts.dbname = "rx";
  c.opts.silent = true;
  c.opts.keep = facts;
  c.opts.record = facts;
  begin(c);
  for (data_file& d : c.files) d.checked = d.data;
  ASSERT_TRUE(examine(c));
}

TEST(Reexamine, CountsWhatANewExaminationCounts) {
  const fx::built_db b = small_db();
  const fx::db_layout& l = b.layout;
  const int set = fx::set_number(l, "S");
  const int mem = fx::member_offset(l, set, fx::type_number(l, "MEM"));
  const int own = l.types[static_cast<std::size_t>(fx::type_number(l, "OWN"))]
                      .owner_offset[static_cast<std::size_t>(set)];
  auto at = [&](std::size_t r, int off) { return b.places[r].offset + off; };
  auto addr = [&](std::size_t r) { return b.places[r].dba; };
  auto slot = [&](std::size_t r) { return b.places[r].slot; };
  const std::int16_t mem_rid = static_cast<std::int16_t>(fx::type_number(l, "MEM"));

  struct test_case {
    const char* what;
    std::vector<patch> patches;
    std::vector<std::size_t> touched;  // `none`: page zero only
    bool follows;
    std::int64_t errors, warnings;  // worked out by hand
  };
  const test_case cases[] = {
      {"nothing rewritten", {}, {}, true, 0, 1},
      // The walk from slot 8 meets live slot 2; the slot it cut off is not reported
      // once the chain is broken.
      {"a delete link to a live slot", {{at(del8, 2), slot(own_a)}}, {del8}, true, 1, 1},
      {"the delete chain made whole again the other way",
       {{0, slot(del7)}, {at(del7, 2), slot(del8)}, {at(del8, 2), 0}},
       {none, del7, del8},
       true,
       0,
       1},
      // M1 -> M3: M3's previous fits, M2 is an orphan and A's count is one too many.
      {"a member linked past",
       {{at(m1, mem + 16), addr(m3)}, {at(m3, mem + 8), addr(m1)}},
       {m1, m3},
       true,
       2,
       1},
      // M4 disconnected (its pointer all zero) and A's chain ending at M3.
      {"a member disconnected",
       {{at(m4, mem), 0},
        {at(m4, mem + 8), 0},
        {at(m4, mem + 16), 0},
        {at(m3, mem + 16), 0},
        {at(own_a, own), 3},
        {at(own_a, own + 16), addr(m3)}},
       {m4, m3, own_a},
       true,
       0,
       1},
      // M4 moved to B, whose set pointer was empty.
      {"an empty owner gains a member",
       {{at(m4, mem), addr(own_b)},
        {at(m4, mem + 8), 0},
        {at(m3, mem + 16), 0},
        {at(own_a, own), 3},
        {at(own_a, own + 16), addr(m3)},
        {at(own_b, own), 1},
        {at(own_b, own + 8), addr(m4)},
        {at(own_b, own + 16), addr(m4)}},
       {m4, m3, own_a, own_b},
       true,
       0,
       1},
      {"a lock bit cleared", {{at(m4, 0), mem_rid, 2}}, {m4}, true, 0, 0},
      {"a wrong stored address", {{at(m2, 2), addr(m3)}}, {m2}, true, 1, 1},
      {"a member deleted",
       {{at(m2, 0), static_cast<std::int16_t>(~mem_rid), 2}},
       {m2},
       false,
       0,
       0},
      {"a deleted slot made live", {{at(del7, 0), mem_rid, 2}}, {del7}, false, 0, 0},
      {"NEXT SLOT moved", {{8, 9}}, {none}, false, 0, 0},
  };
  for (const test_case& tc : cases) {
    SCOPED_TRACE(tc.what);
    fx::temp_dir dir;
    ASSERT_TRUE(write_and_load(b, dir.path));
    {
      context facts;
      examine_db(facts, true);
      EXPECT_EQ(facts.errors, 0);
      EXPECT_EQ(facts.warnings, 1);
      for (const patch& p : tc.patches) rewrite(dir / "rx.d01", p);
      const data_file& d = facts.files[0];
      for (std::size_t r : tc.touched)
        if (r != none) facts.marks[d.base + static_cast<sidx>(slot(r))] |= s_touched;
      ASSERT_EQ(reexamine(facts), tc.follows);
      if (tc.follows) {
        EXPECT_EQ(facts.errors, tc.errors);
        EXPECT_EQ(facts.warnings, tc.warnings);
        context fresh;
        examine_db(fresh, false);
        EXPECT_EQ(fresh.errors, tc.errors);
        EXPECT_EQ(fresh.warnings, tc.warnings);
        // And again, nothing rewritten since: the same count.
        ASSERT_TRUE(reexamine(facts));
        EXPECT_EQ(facts.errors, tc.errors);
        EXPECT_EQ(facts.warnings, tc.warnings);
      }
    }
    companion::reset();
  }
  ::unsetenv("DBDPATH");
  ::unsetenv("DBFPATH");
}

// Findings of the passes a second look does not redo (the dictionary's) stay counted.
TEST(Reexamine, KeepsTheDictionaryFindings) {
  fx::built_db b = small_db();
  // M_NO moved past the end of the slot: one dict-outside-slot error, nothing else.
  const int field = fx::type_number(b.layout, "MEM");
  for (fx::field_def& f : b.layout.dict.fields)
    if (f.record == field) f.offset = static_cast<std::int16_t>(b.layout.files[0].slot_bytes);
  fx::temp_dir dir;
  ASSERT_TRUE(write_and_load(b, dir.path));
  {
    context facts;
    examine_db(facts, true);
    EXPECT_EQ(facts.errors, 1);
    EXPECT_EQ(facts.kind_figures[static_cast<int>(kind::dict_outside_slot)], 1);
    ASSERT_TRUE(reexamine(facts));
    EXPECT_EQ(facts.errors, 1);
    EXPECT_EQ(facts.warnings, 1);  // M4's lock bit, as before
    EXPECT_EQ(facts.kind_figures[static_cast<int>(kind::dict_outside_slot)], 1);
  }
  companion::reset();
  ::unsetenv("DBDPATH");
  ::unsetenv("DBFPATH");
}

}  // namespace
}  // namespace quarnel::integrity
