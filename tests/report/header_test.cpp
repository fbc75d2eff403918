// End-to-end tests of the first sections of a slot report: the slot line, the record
// header line and the stored optional keys, and which sections each option prints.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "fixture/run.h"

namespace quarnel::fixture {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the byte-level cases below are written for little-endian files");

// Three data files that differ only in their slot length, and eight record types:
//   0 alpha    plain, no fields
//   1 beta     timestamped, no fields
//   2 gamma    plain; k_zero (key 0), g_one (group member, key 1), no_key, k_nine (key 9)
//   3 delta    plain, no fields
//   4 epsilon  timestamped; t_zero (key 0), t_nine (key 9)
//   5 zeta     plain; z_stamp (key 1, its fld_record names beta), z_wild (key 2, its
//              fld_record names no record type)
//   6 omega    plain, rec_len 14; count, an int at offset 10
//   7 broken   fields -1 to 1: one outside the field table, then k_zero and g_one
// Every rec_len but omega's is 0, so their hex dump is the lone line of spaces.
dictionary header_dict() {
  dictionary d;
  d.files = {{"db.d01", 'd', 4, 60, 256}, {"db.d02", 'd', 4, 19, 256}, {"db.d03", 'd', 4, 12, 256}};
  d.records = {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, {0, 0, 0, 4, 0},  {0, 0, 0, 0, 0},
               {0, 0, 4, 2, 1}, {0, 0, 6, 2, 0}, {0, 14, 8, 1, 0}, {0, 0, -1, 3, 0}};
  d.rec_names = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "omega", "broken"};
  auto field = [](std::int16_t offset, std::int16_t record, std::uint16_t flags) {
    field_def f;
    f.offset = offset;
    f.record = record;
    f.flags = flags;
    return f;
  };
  d.fields = {field(20, 2, opt_key_flag(0)),
              field(24, 2, 2 | opt_key_flag(1)),
              field(28, 2, 0),
              field(32, 2, opt_key_flag(9)),
              field(20, 4, opt_key_flag(0)),
              field(24, 4, opt_key_flag(9)),
              field(20, 1, opt_key_flag(1)),
              field(24, 99, opt_key_flag(2)),
              field(10, 6, 0)};
  d.fld_names = {"k_zero", "g_one",   "no_key", "k_nine", "t_zero",
                 "t_nine", "z_stamp", "z_wild", "count"};
  return d;
}

// Writes the dictionary and a data file whose only slot in use is slot 1, at offset
// 260 (104H) whatever the slot length, and runs the tool on slot 1.
run_result run_slot(const buffer& slot, std::vector<std::string> args,
                    const std::string& file = "db.d01") {
  temp_dir dir;
  data_file f;
  f.next = 2;
  f.slot_bytes = static_cast<int>(slot.size());
  f.slots[1] = slot;
  write_file(dir / "db.dbd", dictionary_bytes(header_dict()));
  write_file(dir / file, data_file_bytes(f));
  args.push_back("-r1");
  args.push_back("db");
  args.push_back(file);
  return run_quarnel(args, dir.path);
}

std::string joined(const std::vector<std::string>& args) {
  std::string s = "options:";
  for (const std::string& a : args) s += " " + a;
  return s;
}

std::string slot_line(const std::string& type) {
  return "SLOT: 1               ADDR: 104H    TYPE: " + type + "\n";
}

slot_bytes slot60() {
  return slot_bytes(60);
}

struct row {
  const char* what;
  buffer slot;
  std::string type;    // the TYPE text of the slot line
  std::string header;  // what follows the slot line up to the final newline
};

void expect_header_only(const row& c, const std::string& file = "db.d01") {
  SCOPED_TRACE(c.what);
  run_result r = run_slot(c.slot, {"-h"}, file);
  EXPECT_EQ(r.out, slot_line(c.type) + c.header + "\n");
  EXPECT_EQ(r.err, banner);
  EXPECT_EQ(r.status, 0);
}

TEST(SlotHeader, RecordIdLockBitAndDeletedSlots) {
  constexpr auto i32_min = std::numeric_limits<std::int32_t>::min();
  const row rows[] = {
      {"live", slot60().head(3, dba(0, 1)), "delta",
       " RID: 0003             RLB: clear    DBA: [000:00000000000001]   \n"},
      {"locked", slot60().head(3, dba(0, 1), true), "delta",
       " RID: 4003             RLB: set      DBA: [000:00000000000001]   \n"},
      // A deleted id word is widened with its sign: eight digits.
      {"deleted", slot60().head(3, 7, false, true), "delta",
       " RID: fffffffc             RLB: clear    DELETED, NEXT AT 7\n"},
      {"deleted locked", slot60().head(3, -1, true, true), "delta",
       " RID: ffffbffc             RLB: set      DELETED, NEXT AT -1\n"},
      {"deleted type 0", slot60().head(0, 0, false, true), "alpha",
       " RID: ffffffff             RLB: clear    DELETED, NEXT AT 0\n"},
      {"file number 255", slot60().head(3, dba(255, 17)), "delta",
       " RID: 0003             RLB: clear    DBA: [255:00000000000017]   \n"},
      {"all address bits", slot60().head(3, -1), "delta",
       " RID: 0003             RLB: clear    DBA: [255:72057594037927935]   \n"},
      {"timestamped", slot60().head(1, dba(0, 2)).i32(10, 123).i32(14, -45), "beta",
       " RID: 0001             RLB: clear    DBA: [000:00000000000002]   "
       "CTIME: 000123   UTIME: -00045\n"},
      {"timestamped, locked, wide times",
       slot60().head(1, dba(0, 2), true).i32(10, 1700000000).i32(14, i32_min), "beta",
       " RID: 4001             RLB: set      DBA: [000:00000000000002]   "
       "CTIME: 1700000000   UTIME: -2147483648\n"},
      // Nothing after the deleted text: no times, no optional keys.
      {"deleted timestamped with keys",
       slot60().head(4, 12345, false, true).i32(10, 1).i32(14, 2).byte(18, 0xff).byte(19, 0xff),
       "epsilon", " RID: fffffffb             RLB: clear    DELETED, NEXT AT 12345\n"},
  };
  for (const row& c : rows) expect_header_only(c);
}

TEST(SlotHeader, StoredOptionalKeys) {
  const std::string gamma_rid =
      " RID: 0002             RLB: clear    DBA: [000:00000000000001]   \n";
  const row rows[] = {
      // Key 0 is bit 0x80 of byte 10, key 1 bit 0x40; key 9 is bit 0x40 of byte 11.
      // Group members count.
      {"all stored", slot60().head(2, dba(0, 1)).byte(10, 0xc0).byte(11, 0x40), "gamma",
       gamma_rid + "\n   STORED OPT KEYS: k_zero  g_one  k_nine  \n"},
      {"every other bit", slot60().head(2, dba(0, 1)).byte(10, 0x3f).byte(11, 0xbf), "gamma",
       gamma_rid + "\n   STORED OPT KEYS: \n"},
      {"key 9 alone", slot60().head(2, dba(0, 1)).byte(11, 0x40), "gamma",
       gamma_rid + "\n   STORED OPT KEYS: k_nine  \n"},
      {"key 1 alone", slot60().head(2, dba(0, 1)).byte(10, 0x40), "gamma",
       gamma_rid + "\n   STORED OPT KEYS: g_one  \n"},
      // Timestamped: the bitmap is at 18; bytes 10 and 11 (the creation time) have
      // both bits set and must not count.
      {"timestamped", slot60().head(4, dba(0, 1)).i32(10, -1).byte(19, 0x40), "epsilon",
       " RID: 0004             RLB: clear    DBA: [000:00000000000001]   "
       "CTIME: -00001   UTIME: 000000\n"
       "\n   STORED OPT KEYS: t_nine  \n"},
      // The bitmap follows the field's own fld_record: beta is timestamped (18), an
      // fld_record outside the record table means 10.
      {"by fld_record", slot60().head(5, dba(0, 1)).byte(10, 0x20).byte(18, 0x40), "zeta",
       " RID: 0005             RLB: clear    DBA: [000:00000000000001]   \n"
       "\n   STORED OPT KEYS: z_stamp  z_wild  \n"},
      {"field outside the table", slot60().head(7, dba(0, 1)).byte(10, 0xc0), "broken",
       " RID: 0007             RLB: clear    DBA: [000:00000000000001]   \n"
       "\n   STORED OPT KEYS: k_zero  g_one  \n"},
      {"no optional key field", slot60().head(0, dba(0, 1)).byte(10, 0xff).byte(11, 0xff), "alpha",
       " RID: 0000             RLB: clear    DBA: [000:00000000000001]   \n"},
  };
  for (const row& c : rows) expect_header_only(c);
}

// Slots too short for the time stamps or for a bitmap byte.
TEST(SlotHeader, ShortSlots) {
  // 19 bytes: times present, key 0 at byte 18 inside, key 9 at byte 19 beyond.
  expect_header_only(
      {"19 bytes", slot_bytes(19).head(4, dba(0, 1)).i32(10, 5).i32(14, 6).byte(18, 0xff),
       "epsilon",
       " RID: 0004             RLB: clear    DBA: [000:00000000000001]   "
       "CTIME: 000005   UTIME: 000006\n"
       "\n   STORED OPT KEYS: t_zero  \n"},
      "db.d02");
  const row rows[] = {
      {"12 bytes, timestamped with keys",
       slot_bytes(12).head(4, dba(0, 1)).byte(10, 0xff).byte(11, 0xff), "epsilon",
       " RID: 0004             RLB: clear    DBA: [000:00000000000001]   \n"
       "\n   STORED OPT KEYS: \n"},
      {"12 bytes, timestamped", slot_bytes(12).head(1, dba(0, 1)).byte(10, 0xff).byte(11, 0xff),
       "beta", " RID: 0001             RLB: clear    DBA: [000:00000000000001]   \n"},
      {"12 bytes, plain with keys", slot_bytes(12).head(2, dba(0, 1)).byte(10, 0x80).byte(11, 0x40),
       "gamma",
       " RID: 0002             RLB: clear    DBA: [000:00000000000001]   \n"
       "\n   STORED OPT KEYS: k_zero  k_nine  \n"},
  };
  for (const row& c : rows) expect_header_only(c, "db.d03");
}

// An omega slot: record id 6, DBA [000:1], count 42 at offset 10, rec_len 14.
TEST(SlotSections, WhichSectionsEachOptionPrints) {
  const buffer slot = slot60().head(6, dba(0, 1)).i32(10, 42);
  const std::string line = slot_line("omega");
  const std::string head = " RID: 0006             RLB: clear    DBA: [000:00000000000001]   \n";
  const std::string fields =
      "\n   FIELD                    CONTENTS\n"
      "     8 count" +
      std::string(16, ' ') + "42\n";
  const std::string hex =
      std::string(47, ' ') + "\n" +
      "   00104: 06 00 01 00 00 00 00 00 00 00 2a 00   . . . . . . . . . . * .\n" +
      "   00110: 00 00" + std::string(32, ' ') + " . .\n";
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{}, line + head + fields + hex + "\n"},
      {{"-x"}, line + hex + "\n"},
      {{"-f"}, line + head + fields + "\n"},
      {{"-h"}, line + head + "\n"},
      {{"-h", "-f"}, line + head + "\n"},
      {{"-x", "-h"}, line + "\n"},
      {{"-x", "-f"}, line + "\n"},
      {{"-x", "-h", "-f"}, line + "\n"},
  };
  for (const auto& [args, out] : rows) {
    SCOPED_TRACE(joined(args));
    run_result r = run_slot(slot, args);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.status, 0);
  }
}

// Record header line, optional keys, then the field listing (without the group
// member), then the hex dump.
TEST(SlotSections, OptionalKeysComeBeforeTheFieldListing) {
  const buffer slot =
      slot60().head(2, dba(0, 1)).byte(10, 0x80).i32(20, 5).i32(24, 6).i32(28, 7).i32(32, -8);
  run_result r = run_slot(slot, {});
  EXPECT_EQ(r.out, slot_line("gamma") +
                       " RID: 0002             RLB: clear    DBA: [000:00000000000001]   \n"
                       "\n   STORED OPT KEYS: k_zero  \n"
                       "\n   FIELD                    CONTENTS\n"
                       "     0 k_zero" +
                       std::string(15, ' ') + "5\n" + "     2 no_key" + std::string(15, ' ') +
                       "7\n" + "     3 k_nine" + std::string(15, ' ') + "-8\n" +
                       std::string(47, ' ') + "\n\n");
  EXPECT_EQ(r.err, banner);
  EXPECT_EQ(r.status, 0);
}

// A deleted slot still gets its field listing and hex dump, from the bytes left in
// it, under the type of its complemented id word.
TEST(SlotSections, DeletedSlotKeepsFieldListingAndHexDump) {
  const buffer slot = slot60().head(6, 7, false, true).i32(10, 42);
  run_result r = run_slot(slot, {});
  EXPECT_EQ(r.out, slot_line("omega") +
                       " RID: fffffff9             RLB: clear    DELETED, NEXT AT 7\n"
                       "\n   FIELD                    CONTENTS\n"
                       "     8 count" +
                       std::string(16, ' ') + "42\n" + std::string(47, ' ') + "\n" +
                       "   00104: f9 ff 07 00 00 00 00 00 00 00 2a 00   . . . . . . . . . . * .\n" +
                       "   00110: 00 00" + std::string(32, ' ') + " . .\n\n");
  EXPECT_EQ(r.err, banner);
  EXPECT_EQ(r.status, 0);
}

// A record type number not below size_rt (8) is named as such; the header line
// prints as usual but without times or optional keys.
TEST(RecordTypeDamage, TypeOutsideTheRecordTable) {
  const row rows[] = {
      {"first number outside", slot60().head(8, dba(0, 1)).byte(10, 0xff).byte(11, 0xff),
       "*** invalid record type 8 ***",
       " RID: 0008             RLB: clear    DBA: [000:00000000000001]   \n"},
      {"largest number, locked", slot60().head(0x3fff, dba(0, 1), true),
       "*** invalid record type 16383 ***",
       " RID: 7fff             RLB: set      DBA: [000:00000000000001]   \n"},
      {"deleted", slot60().head(8, 3, false, true), "*** invalid record type 8 ***",
       " RID: fffffff7             RLB: clear    DELETED, NEXT AT 3\n"},
  };
  for (const row& c : rows) expect_header_only(c);
}

// Its hex dump covers the whole slot (12 bytes here); no field listing.
TEST(RecordTypeDamage, HexDumpCoversTheSlot) {
  const buffer slot = slot_bytes(12).head(8, dba(2, 5), true).byte(10, 0x41).byte(11, 0x7e);
  const std::string line = slot_line("*** invalid record type 8 ***");
  const std::string head = " RID: 4008             RLB: set      DBA: [002:00000000000005]   \n";
  const std::string hex =
      std::string(47, ' ') + "\n" +
      "   00104: 08 40 05 00 00 00 00 00 00 02 41 7e   . @ . . . . . . . . A ~\n";
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{}, line + head + hex + "\n"},
      {{"-f"}, line + head + "\n"},
      {{"-x"}, line + hex + "\n"},
  };
  for (const auto& [args, out] : rows) {
    SCOPED_TRACE(joined(args));
    run_result r = run_slot(slot, args, "db.d03");
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace quarnel::fixture
