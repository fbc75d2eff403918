// Slots the repair takes in or keeps out on evidence alone: a record hidden past NEXT
// SLOT behind zero slots comes back and the zero slots become free slots, bytes past
// NEXT SLOT that store no record's own address stay out, and a locked slot of a type that
// does not exist is quarantined, never unlocked.
#ifdef QUARNEL_HAVE_JSON
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check/check_run.h"
#include "fixture/builder.h"
#include "fixture/run.h"
#include "repair/repair_run.h"

namespace quarnel::repair::testing {
namespace {

namespace fx = quarnel::fixture;

// Six NOTE records in ev.d01, slots 1 to 6, each storing its own address.
fx::built_db notes_db() {
  fx::db_schema s;
  s.files = {{"ev.d01", 'd', 0, 0, 256}};
  s.types = {{"NOTE", 0, false, false, {{"TEXT", 'c', 20, {}, false, -1, {}}}}};
  fx::db_records r;
  for (int i = 0; i < 6; ++i) r.records.push_back({"NOTE", 0, false, false, 0, 0, {}, {}});
  return fx::build(s, r);
}

std::int16_t i16(const std::string& b, std::size_t at) {
  std::int16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
std::int64_t i64(const std::string& b, std::size_t at) {
  std::int64_t v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

struct evidence_case {
  const char* name;
  void (*damage)(fx::built_db&);
  bool clear_locks;
  int status;
  std::int64_t next;                                         // NEXT SLOT of the copy
  std::int64_t head;                                         // DELETE CHAIN head of the copy
  std::vector<std::int64_t> live, deleted;                   // slots of the copy
  std::vector<std::pair<std::int64_t, std::int64_t>> links;  // deleted slot, its link
  std::uint16_t word2;                                       // slot 2's record id word in the copy
};

TEST(RepairEvidence, SlotsTakenInOrKeptOut) {
  const evidence_case cases[] = {
      // Records 1 and 2 seen; 3 to 5 zero; 6 stores [0:6]: NEXT SLOT 3 -> 7, the zero
      // slots marked deleted (id word ffff) and chained in ascending order.
      {"a record hidden behind zero slots",
       [](fx::built_db& b) {
         fx::data_file& d = b.files[0];
         for (std::int64_t s = 3; s <= 5; ++s) d.slots[s].assign(d.slots[s].size(), 0);
         d.next = 3;
       },
       false,
       1,
       7,
       3,
       {1, 2, 6},
       {3, 4, 5},
       {{3, 4}, {4, 5}, {5, 0}},
       0},
      // Slots 3 to 6 hold bytes that read as live records of type 0 but store no address
      // of their own: nothing comes in, nothing changes.
      {"bytes past NEXT SLOT without evidence",
       [](fx::built_db& b) {
         fx::data_file& d = b.files[0];
         std::uint32_t x = 12345;
         for (std::int64_t s = 3; s <= 6; ++s) {
           for (auto& ch : d.slots[s]) {
             x = x * 1103515245u + 12345u;
             ch = static_cast<unsigned char>(x >> 16);
           }
           fx::put_i16(d.slots[s], 0, 0);
         }
         d.next = 3;
       },
       false,
       0,
       3,
       0,
       {1, 2},
       {},
       {},
       0},
      // Slot 2: locked, type 900 (no such type). With --clear-locks it is quarantined:
      // the whole word complemented, ~0x4384 = 0xbc7b, and chained.
      {"a locked slot of a type that does not exist",
       [](fx::built_db& b) { fx::put_i16(b.files[0].slots[2], 0, 0x4000 | 900); },
       true,
       1,
       7,
       2,
       {1, 3, 4, 5, 6},
       {2},
       {{2, 0}},
       0xbc7b},
  };
  for (const evidence_case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fx::built_db b = notes_db();
    tc.damage(b);
    fx::temp_dir dir, out;
    fx::write_db(b, dir.path, "ev");
    const std::string copy = out.path + "/copy";
    std::vector<std::string> args;
    args.reserve(4);
    args.emplace_back("--no-progress");
    if (tc.clear_locks) args.emplace_back("--clear-locks");
    args.emplace_back("ev");
    args.push_back(copy);
    outcome o = run_in_process(dir.path, std::move(args));
    ASSERT_EQ(o.status, tc.status) << o.out << o.err;
    const std::string f = bytes_of(copy + "/ev.d01");
    EXPECT_EQ(i64(f, 8), tc.next);
    EXPECT_EQ(i64(f, 0), tc.head);
    for (std::int64_t s : tc.live) {
      const fx::record_place& p = b.places[static_cast<std::size_t>(s - 1)];
      EXPECT_EQ(i16(f, static_cast<std::size_t>(p.offset)), 0) << "slot " << s;
      EXPECT_EQ(i64(f, static_cast<std::size_t>(p.offset) + 2), p.dba) << "slot " << s;
    }
    for (std::int64_t s : tc.deleted)
      EXPECT_LT(i16(f, static_cast<std::size_t>(b.places[static_cast<std::size_t>(s - 1)].offset)),
                0)
          << "slot " << s;
    for (auto [s, link] : tc.links)
      EXPECT_EQ(
          i64(f, static_cast<std::size_t>(b.places[static_cast<std::size_t>(s - 1)].offset) + 2),
          link)
          << "slot " << s;
    EXPECT_EQ(static_cast<std::uint16_t>(i16(f, static_cast<std::size_t>(b.places[1].offset))),
              tc.word2);
    check::testing::outcome chk =
        check::testing::run_in_process(copy, {"--no-progress", "-q", "ev"});
    EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
  }
}

}  // namespace
}  // namespace quarnel::repair::testing
#endif
