#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "fixture/run.h"

namespace quarnel::fixture {
namespace {

// The byte values below are written out for a little-endian record id word.
static_assert(std::endian::native == std::endian::little);

std::string pad(std::string s, std::size_t n) {
  if (s.size() < n) s.resize(n, ' ');
  return s;
}

std::string slot_line(std::int64_t slot, const std::string& addr, const std::string& type) {
  return "SLOT: " + pad(std::to_string(slot), 14) + "  ADDR: " + addr + "H    TYPE: " + type + "\n";
}

const std::string spaces47 = std::string(47, ' ') + "\n";
const std::string field_heading = "\n   FIELD                    CONTENTS\n";

// Record types: FILLER owns fields 0 to 13, so that ITEM's fields are 14 to 16 (a group,
// its member and a string with a long name); TWELVE and THIRTEEN have no fields and
// records of 12 and 13 bytes; HUGE claims more bytes than a slot holds; BROKEN has a
// field beyond the slot and a field count that runs past the field table.
dictionary field_db() {
  dictionary d;
  d.files = {{"db.d01", 'd', 4, 60, 256}, {"db.d02", 'd', 4, 60, 16384}};
  d.records = {{0, 60, 0, 14, 0}, {0, 24, 14, 3, 0}, {0, 12, 0, 0, 0},
               {0, 13, 0, 0, 0},  {0, 100, 0, 0, 0}, {0, 0, 17, 3, 0}};
  d.rec_names = {"FILLER", "ITEM", "TWELVE", "THIRTEEN", "HUGE", "BROKEN"};
  for (int i = 0; i < 14; ++i) {
    d.fields.push_back({'c', 1, {}, static_cast<std::int16_t>(10 + i), 0, 0});
    d.fld_names.push_back(std::string(1, 'f').append(std::to_string(i)));
  }
  d.fields.push_back({'g', 2, {}, 10, 1, 0});            // 14
  d.fields.push_back({'s', 2, {}, 10, 1, 2});            // 15, member of 14
  d.fields.push_back({'c', 8, {8, 0, 0, 0}, 16, 1, 0});  // 16
  d.fields.push_back({'i', 4, {}, 58, 5, 0});            // 17, two bytes past the slot
  d.fields.push_back({'s', 2, {}, 20, 5, 0});            // 18
  d.fld_names.insert(d.fld_names.end(),
                     {"group", "hidden", "a_very_long_field_name", "outside", "short"});
  return d;
}

const std::string item_head = slot_line(1, "104", "ITEM") +
                              " RID: 0001             RLB: clear    DBA: [000:00000000000001]   \n";
const std::string item_fields = field_heading +
                                "    14 group                {7}\n"
                                "    16 a_very_long_field_na hello\n";
const std::string item_hex =
    spaces47 +
    "   00104: 01 00 01 00 00 00 00 00 00 00 07 00   . . . . . . . . . . . .\n"
    "   00110: 00 00 00 00 68 65 6c 6c 6f 00 00 00   . . . . h e l l o . . .\n";

const std::string thirteen_chars = " . . . .   0 @ P ` p . .";

data_file field_file() {
  data_file f;
  f.next = 7;
  f.slots[1] = slot_bytes(60).head(1, dba(0, 1)).i16(10, 7).str(16, "hello").str(24, "not shown");
  slot_bytes twelve(60);
  twelve.str(0, std::string(60, '\x55')).head(2, 0);
  twelve.str(2, std::string("\x41\x00\x7e\x7f\xe9\xff\x20\x5c\x61\x7a", 10));
  f.slots[2] = twelve;
  slot_bytes dead(60);
  dead.str(0, std::string(60, '\x55')).head(2, 0x4847464544434241, false, true).i16(10, 0);
  f.slots[3] = dead;
  f.slots[4] = slot_bytes(60).str(0, std::string(60, '*')).head(4, 0x2a2a2a2a2a2a2a2a);
  slot_bytes thirteen(60);
  thirteen.str(0, std::string(60, '\x55')).head(3, 0);
  thirteen.str(2, "\xff\x10\x20\x30\x40\x50\x60\x70\x80\x90\x41");
  f.slots[5] = thirteen;
  f.slots[6] = slot_bytes(60).head(5, dba(0, 6)).i16(20, -2);
  return f;
}

struct run_case {
  const char* what;
  std::vector<std::string> args;
  std::string want;
};

class Fields : public ::testing::Test {
 protected:
  temp_dir dir;
  void SetUp() override {
    write_file(dir / "db.dbd", dictionary_bytes(field_db()));
    write_data_file(dir / "db.d01", field_file());
  }
  void check(const run_case& c, const std::string& file = "db.d01") {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"db", file});
    run_result r = run_quarnel(args, dir.path);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.err, banner) << c.what;
    EXPECT_EQ(r.out, c.want) << c.what;
  }
};

TEST_F(Fields, ListingAndDumpUnderEachOption) {
  const run_case cases[] = {
      // Group member 15 is not listed on its own; numbers are field table numbers.
      {"all sections", {"-r1"}, item_head + item_fields + item_hex + "\n"},
      {"hex off: no dump, not even the line of spaces",
       {"-f", "-r1"},
       item_head + item_fields + "\n"},
      {"header only", {"-h", "-r1"}, item_head + "\n"},
      {"hex only", {"-x", "-r1"}, slot_line(1, "104", "ITEM") + item_hex + "\n"},
  };
  for (const run_case& c : cases) check(c);
}

TEST_F(Fields, FieldOutsideTheSlotAndFieldNumbersPastTheTable) {
  check({"broken",
         {"-r6"},
         slot_line(6, "240", "BROKEN") +
             " RID: 0005             RLB: clear    DBA: [000:00000000000006]   \n" + field_heading +
             "    17 outside              *** field outside slot ***\n"
             "    18 short                -2\n" +
             spaces47 + "\n"});
}

TEST_F(Fields, HexDumpLines) {
  const run_case cases[] = {
      // Exactly one full line; the slot's bytes after rec_len are not shown. The
      // character column shows 0x41 as A, 0x7e as ~, and 0x00, 0x7f, 0xe9, 0xff as dots.
      {"rec_len 12",
       {"-x", "-r2"},
       slot_line(2, "140", "TWELVE") + spaces47 +
           "   00140: 02 00 41 00 7e 7f e9 ff 20 5c 61 7a   . . A . ~ . . .   \\ a z\n\n"},
      // Deleted: dumped for the rec_len of the complemented type.
      {"deleted rec_len 12",
       {"-x", "-r3"},
       slot_line(3, "17c", "TWELVE") + spaces47 +
           "   0017c: fd ff 41 42 43 44 45 46 47 48 00 00   . . A B C D E F G H . .\n\n"},
      // A 13th byte on a line of its own; offsets 00204 and 00210.
      {"rec_len 13",
       {"-x", "-r5"},
       slot_line(5, "204", "THIRTEEN") + spaces47 +
           "   00204: 03 00 ff 10 20 30 40 50 60 70 80 90  " + thirteen_chars + "\n" +
           "   00210: 41" + std::string(33, ' ') + "   A\n\n"},
      // rec_len 100 in a slot of 60: the slot's 60 bytes, five full lines.
      {"rec_len beyond the slot",
       {"-x", "-r4"},
       slot_line(4, "1b8", "HUGE") + spaces47 +
           "   001b8: 04 00 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a   . . * * * * * * * * * *\n"
           "   001c4: 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a   * * * * * * * * * * * *\n"
           "   001d0: 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a   * * * * * * * * * * * *\n"
           "   001dc: 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a   * * * * * * * * * * * *\n"
           "   001e8: 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a   * * * * * * * * * * * *\n\n"},
      // rec_len 0: only the line of spaces.
      {"rec_len 0", {"-x", "-r6"}, slot_line(6, "240", "BROKEN") + spaces47 + "\n"},
  };
  for (const run_case& c : cases) check(c);
}

slot_bytes thirteen_slot() {
  slot_bytes s(60);
  s.head(3, 0).str(2, "\xff\x10\x20\x30\x40\x50\x60\x70\x80\x90\x41");
  return s;
}

TEST_F(Fields, HexDumpOffsetsOfSixToEightDigits) {
  // Slot 16381 begins page 4096 (0x100004); slot 4194301 begins page 0x100000.
  data_file f;
  f.next = 4194302;
  f.slots[16381] = thirteen_slot();
  f.slots[4194301] = thirteen_slot();
  write_data_file(dir / "db.d01", f);

  const run_case cases[] = {
      {"six digits",
       {"-x", "-r16381"},
       slot_line(16381, "100004", "THIRTEEN") + spaces47 +
           "  100004: 03 00 ff 10 20 30 40 50 60 70 80 90  " + thirteen_chars + "\n" +
           "  100010: 41" + std::string(33, ' ') + "   A\n\n"},
      {"eight digits",
       {"-x", "-r4194301"},
       slot_line(4194301, "10000004", "THIRTEEN") + spaces47 +
           "10000004: 03 00 ff 10 20 30 40 50 60 70 80 90  " + thirteen_chars + "\n" +
           "10000010: 41" + std::string(33, ' ') + "   A\n\n"},
  };
  for (const run_case& c : cases) check(c);
}

TEST_F(Fields, HexDumpOffsetOfNineDigitsShiftsTheLine) {
  // In db.d02 (pages of 16384 bytes) slot 1048573 begins page 0x40000, at 0x100000004.
  data_file f;
  f.page_bytes = 16384;
  f.next = 1048574;
  f.slots[1048573] = thirteen_slot();
  write_data_file(dir / "db.d02", f);

  check({"nine digits",
         {"-x", "-r1048573"},
         slot_line(1048573, "100000004", "THIRTEEN") + spaces47 +
             "100000004: 03 00 ff 10 20 30 40 50 60 70 80 90  " + thirteen_chars + "\n" +
             "100000010: 41" + std::string(33, ' ') + "   A\n\n"},
        "db.d02");
}

}  // namespace
}  // namespace quarnel::fixture
