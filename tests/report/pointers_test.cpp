#include <gtest/gtest.h>

#include <string>

#include "fixture/fixture.h"
#include "fixture/run.h"

namespace quarnel::fixture {
namespace {

std::string pad(std::string s, std::size_t n) {
  if (s.size() < n) s.resize(n, ' ');
  return s;
}

std::string slot_line(int slot, const std::string& addr, const std::string& type) {
  return "SLOT: " + pad(std::to_string(slot), 14) + "  ADDR: " + addr + "H    TYPE: " + type + "\n";
}

// A live slot's record header line of an untimestamped type.
std::string head_line(const std::string& rid, bool locked, const std::string& dba) {
  return " RID: " + rid + "             RLB: " + (locked ? "set      " : "clear    ") +
         "DBA: " + dba + "   \n";
}

const std::string set_heading = "\n   SET POINTER              COUNT   FIRST                  LAST";
const std::string member_heading =
    "\n   MEMBER POINTER           OWNER                 PREVIOUS              NEXT\n";
const std::string long_name = "ABCDEFGHIJKLMNOPQRST";  // the 26-letter set name cut to 20

// Record types: OWNER owns sets 0 and 2 and belongs to set 1; OWNER2 owns set 1 and
// belongs to sets 0 and 2; LONE has no set at all; DAMAGED has pointers that do not
// fit in its slot and member entries shared between two sets. Set 5 is owned by a
// record type number beyond the record table.
dictionary pointer_db() {
  dictionary d;
  d.files = {{"db.d01", 'd', 4, 120, 512}};
  d.records = {{0, 120, 0, 0, 0}, {0, 120, 0, 0, 0}, {0, 120, 0, 0, 0}, {0, 120, 0, 0, 0}};
  d.rec_names = {"OWNER", "OWNER2", "LONE", "DAMAGED"};
  d.sets = {
      {0, 10, 0, 1, 0},    // 0: owner OWNER, untimestamped
      {1, 10, 1, 1, 1},    // 1: owner OWNER2, timestamped
      {0, 38, 2, 1, 1},    // 2: owner OWNER, timestamped
      {3, 93, 3, 2, 0},    // 3: owner DAMAGED, pointer one byte past the slot
      {3, 10, 4, 100, 0},  // 4: owner DAMAGED, member range beyond the member table
      {7, 10, 5, 1, 0},    // 5: owner type 7, not in the record table
  };
  d.set_names = {"OWNS_MEMBER", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "TS_SET", "BAD", "OVER", "STRAY"};
  d.members = {
      {1, 40},  // set 0: OWNER2
      {0, 66},  // set 1: OWNER
      {1, 64},  // set 2: OWNER2
      {3, 97},  // set 3: DAMAGED, one byte past the slot
      {3, 96},  // sets 3 and 4: DAMAGED, ending at the slot's end
      {7, 50},  // set 5: type 7
  };
  return d;
}

data_file pointer_file() {
  data_file f = pz_file(0, 7, 0, 0, 512, 4, 120);
  f.slots[1] = slot_bytes(120)
                   .head(0, dba(0, 1))
                   .i64(10, 5)
                   .i64(18, dba(2, 17))
                   .i64(26, dba(255, 3))
                   .i32(34, 777)
                   .i32(62, 1234)
                   .i64(66, dba(1, 2))
                   .i64(74, 0)
                   .i64(82, -1);
  f.slots[2] = slot_bytes(120)
                   .head(1, dba(0, 2))
                   .i64(10, 3)
                   .i64(18, dba(0, 1))
                   .i64(26, dba(0, 5))
                   .i32(34, -5)
                   .i64(40, dba(0, 1))
                   .i64(48, dba(0, 4))
                   .i64(56, 0)
                   .i64(64, dba(0, 1));
  f.slots[3] = slot_bytes(120).head(2, dba(0, 3), true).i64(10, 5).i64(40, 6);
  f.slots[4] = slot_bytes(120)
                   .head(3, dba(0, 4))
                   .i64(10, -7)
                   .i64(18, 0)
                   .i64(26, dba(3, 99))
                   .i64(96, dba(0, 4))
                   .i64(104, dba(0, 4))
                   .i64(112, dba(0, 4));
  f.slots[5] = slot_bytes(120).head(0, 9, false, true).i64(10, 5).i64(66, 5);
  f.slots[6] = slot_bytes(120)
                   .head(7, dba(0, 6))
                   .i64(10, 1)
                   .i64(18, dba(0, 6))
                   .i64(26, dba(0, 6))
                   .i64(50, dba(0, 6));
  return f;
}

struct slot_case {
  int slot;
  std::string want;
};

TEST(Pointers, SetAndMemberTablesOfEachSlot) {
  temp_dir dir;
  write_file(dir / "db.dbd", dictionary_bytes(pointer_db()));
  write_data_file(dir / "db.d01", pointer_file());

  const slot_case cases[] = {
      // Sets before members; heading without UTIME since set 0 comes first, while the
      // row of timestamped set 2 still shows its time.
      {1, slot_line(1, "204", "OWNER") + head_line("0000", false, "[000:00000000000001]") +
              set_heading + "\n" +
              "     0 OWNS_MEMBER          000005  [002:00000000000017]  [255:00000000000003]\n"
              "     2 TS_SET               000000  [000:00000000000000]  [000:00000000000000]  "
              "001234\n" +
              member_heading + "     1 " + long_name +
              " [001:00000000000002]  [000:00000000000000]  [255:72057594037927935]\n"
              "\n"},
      // First owned set timestamped: UTIME in the heading. Member rows carry the set
      // number, not the member entry's.
      {2, slot_line(2, "27c", "OWNER2") + head_line("0001", false, "[000:00000000000002]") +
              set_heading + "           UTIME\n" + "     1 " + long_name +
              " 000003  [000:00000000000001]  [000:00000000000005]  -00005\n" + member_heading +
              "     0 OWNS_MEMBER          [000:00000000000001]  [000:00000000000004]  "
              "[000:00000000000000]\n"
              "     2 TS_SET               [000:00000000000001]  [000:00000000000000]  "
              "[000:00000000000000]\n"
              "\n"},
      // No set owned, no membership: neither table, not even the empty line.
      {3, slot_line(3, "2f4", "LONE") + head_line("4002", true, "[000:00000000000003]") + "\n"},
      // Pointers that do not fit; a member entry inside two sets' ranges gets a row
      // for each; entries past the member table are passed over.
      {4, slot_line(4, "36c", "DAMAGED") + head_line("0003", false, "[000:00000000000004]") +
              set_heading + "\n" +
              "     3 BAD                  *** pointer outside slot ***\n"
              "     4 OVER                 -00007  [000:00000000000000]  [003:00000000000099]\n" +
              member_heading +
              "     3 BAD                  *** pointer outside slot ***\n"
              "     3 BAD                  [000:00000000000004]  [000:00000000000004]  "
              "[000:00000000000004]\n"
              "     4 OVER                 [000:00000000000004]  [000:00000000000004]  "
              "[000:00000000000004]\n"
              "\n"},
      // A deleted slot shows neither table.
      {5, slot_line(5, "404", "OWNER") +
              " RID: ffffffff             RLB: clear    DELETED, NEXT AT 9\n"
              "\n"},
      // A record type number beyond the record table still matches sets by number;
      // its member entry lies in the ranges of sets 4 and 5.
      {6, slot_line(6, "47c", "*** invalid record type 7 ***") +
              head_line("0007", false, "[000:00000000000006]") + set_heading + "\n" +
              "     5 STRAY                000001  [000:00000000000006]  [000:00000000000006]\n" +
              member_heading +
              "     4 OVER                 [000:00000000000006]  [000:00000000000000]  "
              "[000:00000000000000]\n"
              "     5 STRAY                [000:00000000000006]  [000:00000000000000]  "
              "[000:00000000000000]\n"
              "\n"},
  };
  for (const slot_case& c : cases) {
    run_result r = run_quarnel({"-h", "-r" + std::to_string(c.slot), "db", "db.d01"}, dir.path);
    EXPECT_EQ(r.status, 0) << "slot " << c.slot;
    EXPECT_EQ(r.err, banner) << "slot " << c.slot;
    EXPECT_EQ(r.out, c.want) << "slot " << c.slot;
  }
}

TEST(Pointers, TablesComeWithTheFormattedReportOnly) {
  temp_dir dir;
  write_file(dir / "db.dbd", dictionary_bytes(pointer_db()));
  write_data_file(dir / "db.d01", pointer_file());

  // -f keeps the record header section and so the tables; -x drops them with it.
  run_result fr = run_quarnel({"-f", "-r2", "db", "db.d01"}, dir.path);
  EXPECT_EQ(fr.status, 0);
  EXPECT_NE(fr.out.find(set_heading + "           UTIME\n"), std::string::npos) << fr.out;
  EXPECT_NE(fr.out.find(member_heading), std::string::npos) << fr.out;

  run_result xr = run_quarnel({"-x", "-r2", "db", "db.d01"}, dir.path);
  EXPECT_EQ(xr.status, 0);
  EXPECT_EQ(xr.out.find("POINTER"), std::string::npos) << xr.out;
}

}  // namespace
}  // namespace quarnel::fixture
