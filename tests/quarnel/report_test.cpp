// End-to-end tests of the data file report: the page-zero report, the slot walk,
// single slots with -r, and the geometry and read failures around them.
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

// One data file "db.d01" of the given geometry and one record type "rec" without
// fields: under the default flags its hex dump is the lone line of 47 spaces.
dictionary plain_dict(std::int16_t page_slots = 4, std::int16_t slot_bytes = 60,
                      std::int16_t page_bytes = 256) {
  dictionary d;
  d.files = {{"db.d01", 'd', page_slots, slot_bytes, page_bytes}};
  d.records = {{}};
  d.rec_names = {"rec"};
  return d;
}

// The report of a live slot of type "rec" (record id word 0, lock bit clear) under
// the default flags, with the slot number, ADDR and DBA texts as given.
std::string rec_slot(const std::string& slot, const std::string& addr, const std::string& dba) {
  return "SLOT: " + slot + std::string(14 - slot.size(), ' ') + "  ADDR: " + addr +
         "H    TYPE: rec\n"
         " RID: 0000             RLB: clear    DBA: [" +
         dba + "]   \n" + std::string(47, ' ') + "\n\n";
}

// The same slot under -h: slot line, record header line, final newline.
std::string rec_header(const std::string& slot, const std::string& addr, const std::string& dba) {
  return "SLOT: " + slot + std::string(14 - slot.size(), ' ') + "  ADDR: " + addr +
         "H    TYPE: rec\n"
         " RID: 0000             RLB: clear    DBA: [" +
         dba + "]   \n\n";
}

run_result dump(const temp_dir& dir, const dictionary& d, const buffer& data,
                std::vector<std::string> args = {}) {
  write_file(dir / "db.dbd", dictionary_bytes(d));
  write_file(dir / "db.d01", data);
  args.push_back("db");
  args.push_back("db.d01");
  return run_quarnel(args, dir.path);
}

// Slots 1 to `last` of type "rec", slot n holding the database address [000:n].
data_file numbered(std::int64_t next, int last) {
  data_file f;
  f.next = next;
  for (int n = 1; n <= last; ++n) f.slots[n] = slot_bytes(60).head(0, dba(0, n));
  return f;
}

const std::string refused = std::string(banner) + "invalid record slot number\n";
const std::string read_error = std::string(banner) + "error reading file\n";

TEST(ReportPageZero, EmptyFileReadsAsZerosAndTheEpoch) {
  temp_dir dir;
  run_result r = dump(dir, plain_dict(), {});
  EXPECT_EQ(r.out, page_zero({}));
  EXPECT_EQ(r.err, banner);
  EXPECT_EQ(r.status, 0);
}

TEST(ReportPageZero, ValuesAndGeometry) {
  constexpr auto i32_min = std::numeric_limits<std::int32_t>::min();
  constexpr auto i32_max = std::numeric_limits<std::int32_t>::max();
  struct row {
    data_file file;
    pz_text text;
  };
  const row rows[] = {
      {pz_file(255, 1, -7, -1),
       {.init = "Wed Dec 31 23:59:59 1969",
        .timestamp = "-7",
        .next = "1 (00000001)",
        .dchain = "255 (000000ff)"}},
      // More than 32 bits shows every hex digit; a negative value all sixteen.
      {pz_file(0x123456789, -2, i32_max, 1700000000),
       {.init = "Tue Nov 14 22:13:20 2023",
        .timestamp = "2147483647",
        .next = "-2 (fffffffffffffffe)",
        .dchain = "4886718345 (123456789)"}},
      {pz_file(-1, 0, i32_min, i32_min),
       {.init = "Fri Dec 13 20:45:52 1901",
        .timestamp = "-2147483648",
        .next = "0 (00000000)",
        .dchain = "-1 (ffffffffffffffff)"}},
      // The geometry comes from the file-table entry.
      {pz_file(3, 0, 0, 86400 + 3661, 512, 5, 100),
       {.init = "Fri Jan  2 01:01:01 1970",
        .page = "512",
        .slot = "100",
        .slots = "5",
        .dchain = "3 (00000003)"}},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.text.init);
    temp_dir dir;
    const data_file& f = c.file;
    run_result r = dump(
        dir,
        plain_dict(static_cast<std::int16_t>(f.page_slots), static_cast<std::int16_t>(f.slot_bytes),
                   static_cast<std::int16_t>(f.page_bytes)),
        data_file_bytes(f));
    EXPECT_EQ(r.out, page_zero(c.text));
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.status, 0);
  }
}

// Each of the four fields is filled from its first byte as far as the file goes; a
// pz_next read whole then asks for slots that so short a file cannot hold.
TEST(ReportPageZero, ShortFileReadsZerosWhereItEnds) {
  struct row {
    std::size_t len;
    pz_text text;
    std::string err;
    int status;
  };
  // The whole page zero would say: delete chain 255, next slot 0x50001, time stamp
  // 0x12345678 (bytes 78 56 34 12), initialised at 1700000000 (bytes 00 f1 53 65).
  const row rows[] = {
      {10, {.next = "1 (00000001)", .dchain = "255 (000000ff)"}, banner, 0},
      {18,
       {.timestamp = "22136", .next = "327681 (00050001)", .dchain = "255 (000000ff)"},
       read_error,
       1},
      {22,
       {.init = "Thu Jan  1 17:08:16 1970",
        .timestamp = "305419896",
        .next = "327681 (00050001)",
        .dchain = "255 (000000ff)"},
       read_error,
       1},
  };
  data_file f = pz_file(255, 0x50001, 0x12345678, 1700000000);
  for (const row& c : rows) {
    SCOPED_TRACE(c.len);
    temp_dir dir;
    run_result r = dump(dir, plain_dict(), truncated(data_file_bytes(f), c.len));
    EXPECT_EQ(r.out, page_zero(c.text));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(ReportSlotWalk, PrintsSlotsOneToBelowNextSlotInOrder) {
  temp_dir dir;
  // Slot 5 is in the file but not in use.
  run_result r = dump(dir, plain_dict(), data_file_bytes(numbered(5, 5)));
  EXPECT_EQ(r.out, page_zero({.next = "5 (00000005)"}) +
                       rec_slot("1", "104", "000:00000000000001") +
                       rec_slot("2", "140", "000:00000000000002") +
                       rec_slot("3", "17c", "000:00000000000003") +
                       rec_slot("4", "1b8", "000:00000000000004"));
  EXPECT_EQ(r.err, banner);
  EXPECT_EQ(r.status, 0);
}

TEST(ReportSlotWalk, NoSlotBelowNextSlotOfOneOrLess) {
  const std::pair<std::int64_t, std::string> rows[] = {
      {1, "1 (00000001)"}, {0, "0 (00000000)"}, {-5, "-5 (fffffffffffffffb)"}};
  for (const auto& [next, text] : rows) {
    SCOPED_TRACE(next);
    temp_dir dir;
    run_result r = dump(dir, plain_dict(), data_file_bytes(numbered(next, 2)));
    EXPECT_EQ(r.out, page_zero({.next = text}));
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.status, 0);
  }
}

TEST(ReportSlotWalk, AllFlagsOffLeavesSlotLinesAndEmptyLines) {
  temp_dir dir;
  run_result r = dump(dir, plain_dict(), data_file_bytes(numbered(3, 2)), {"-x", "-h", "-f"});
  EXPECT_EQ(r.out, page_zero({.next = "3 (00000003)"}) +
                       "SLOT: 1               ADDR: 104H    TYPE: rec\n\n"
                       "SLOT: 2               ADDR: 140H    TYPE: rec\n\n");
  EXPECT_EQ(r.err, banner);
  EXPECT_EQ(r.status, 0);
}

// Slot 1 names record type 5 of a dictionary that has one: shown as such, and the
// walk goes on.
TEST(ReportSlotWalk, DamagedSlotDoesNotStopTheWalk) {
  data_file f = numbered(3, 2);
  f.slots[1] = slot_bytes(60).head(5, dba(0, 1));
  temp_dir dir;
  run_result r = dump(dir, plain_dict(), data_file_bytes(f), {"-h"});
  EXPECT_EQ(r.out, page_zero({.next = "3 (00000003)"}) +
                       "SLOT: 1               ADDR: 104H    TYPE: *** invalid record type 5 ***\n"
                       " RID: 0005             RLB: clear    DBA: [000:00000000000001]   \n\n" +
                       rec_header("2", "140", "000:00000000000002"));
  EXPECT_EQ(r.err, banner);
  EXPECT_EQ(r.status, 0);
}

TEST(ReportRequestedSlot, PrintsOneSlotAloneOrRefusesIt) {
  struct row {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  const std::string full =
      page_zero({.next = "5 (00000005)"}) + rec_slot("1", "104", "000:00000000000001") +
      rec_slot("2", "140", "000:00000000000002") + rec_slot("3", "17c", "000:00000000000003") +
      rec_slot("4", "1b8", "000:00000000000004");
  const row rows[] = {
      {{"-r4"}, rec_slot("4", "1b8", "000:00000000000004"), banner, 0},
      {{"-h", "-r2"}, rec_header("2", "140", "000:00000000000002"), banner, 0},
      {{"-r5"}, "", refused, 1},
      {{"-r6"}, "", refused, 1},
      {{"-r9223372036854775807"}, "", refused, 1},
      {{"-r-1"}, "", refused, 1},
      {{"-r0"}, full, banner, 0},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.args[0]);
    temp_dir dir;
    run_result r = dump(dir, plain_dict(), data_file_bytes(numbered(5, 5)), c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(ReportRequestedSlot, FirstSlotOfEmptyFileIsRefused) {
  temp_dir dir;
  run_result r = dump(dir, plain_dict(), {}, {"-r1"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, refused);
  EXPECT_EQ(r.status, 1);
}

// Page length 256, 4 slots of 60 bytes a page: each page starts with 4 skipped bytes.
TEST(ReportSlotAddress, SlotsFillPagesAfterPageZero) {
  const std::pair<std::string, std::string> rows[] = {
      {"1", "SLOT: 1               ADDR: 104H"},   // 260
      {"4", "SLOT: 4               ADDR: 1b8H"},   // 440
      {"5", "SLOT: 5               ADDR: 204H"},   // 516
      {"9", "SLOT: 9               ADDR: 304H"},   // 772
      {"10", "SLOT: 10              ADDR: 340H"},  // 832
  };
  temp_dir dir;
  buffer data = data_file_bytes(numbered(11, 10));
  for (const auto& [slot, line] : rows) {
    SCOPED_TRACE(slot);
    run_result r = dump(dir, plain_dict(), data, {"-h", "-r" + slot});
    // The DBA shows that the slot was read from that address.
    EXPECT_EQ(r.out, line + "    TYPE: rec\n" + " RID: 0000             RLB: clear    DBA: [000:" +
                         std::string(14 - slot.size(), '0') + slot + "]   \n\n");
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.status, 0);
  }
}

// The smallest geometry accepted: one slot of 10 bytes on a page of 64.
TEST(ReportSlotAddress, SmallestSlotOnePerPage) {
  data_file f = pz_file(0, 3, 0, 0, 64, 1, 10);
  f.slots[1] = slot_bytes(10).head(0, dba(0, 1));
  f.slots[2] = slot_bytes(10).head(0, dba(0, 2));
  temp_dir dir;
  run_result r = dump(dir, plain_dict(1, 10, 64), data_file_bytes(f), {"-h"});
  EXPECT_EQ(r.out, page_zero({.page = "64", .slot = "10", .slots = "1", .next = "3 (00000003)"}) +
                       rec_header("1", "44", "000:00000000000001") +
                       rec_header("2", "84", "000:00000000000002"));
  EXPECT_EQ(r.err, banner);
  EXPECT_EQ(r.status, 0);
}

// A geometry no slot can be read with is refused just before the first slot's address
// is worked out: a whole report shows page zero (with the faulty values) first, -rN
// shows nothing, and a run that reads no slot ends as it otherwise would.
TEST(ReportGeometry, UnusableGeometryEndsTheRunAtTheFirstSlot) {
  struct row {
    std::int16_t page_slots, slot_bytes, page_bytes;
    const char *page, *slot, *slots;
  };
  const row rows[] = {
      {0, 60, 256, "256", "60", "0"}, {-1, 60, 256, "256", "60", "-1"},
      {4, 9, 256, "256", "9", "4"},   {4, 0, 256, "256", "0", "4"},
      {4, 60, 0, "0", "60", "4"},     {4, 60, -256, "-256", "60", "4"},
  };
  const std::string geometry = std::string(banner) + "invalid page geometry\n";
  for (const row& c : rows) {
    SCOPED_TRACE(testing::Message() << c.page_slots << " " << c.slot_bytes << " " << c.page_bytes);
    const dictionary d = plain_dict(c.page_slots, c.slot_bytes, c.page_bytes);
    struct run_case {
      std::vector<std::string> args;
      std::int64_t next;
      std::string out, err;
      int status;
    };
    const run_case runs[] = {
        {{},
         2,
         page_zero({.page = c.page, .slot = c.slot, .slots = c.slots, .next = "2 (00000002)"}),
         geometry,
         1},
        {{"-r1"}, 2, "", geometry, 1},
        // No slot is read: refused as out of range, or none below NEXT SLOT.
        {{"-r2"}, 2, "", refused, 1},
        {{},
         1,
         page_zero({.page = c.page, .slot = c.slot, .slots = c.slots, .next = "1 (00000001)"}),
         banner,
         0},
        {{"-r1"}, 1, "", refused, 1},
    };
    for (const run_case& k : runs) {
      SCOPED_TRACE(testing::Message()
                   << (k.args.empty() ? "walk" : k.args[0]) << ", next " << k.next);
      temp_dir dir;
      run_result r = dump(dir, d, data_file_bytes(numbered(k.next, 1)), k.args);
      EXPECT_EQ(r.out, k.out);
      EXPECT_EQ(r.err, k.err);
      EXPECT_EQ(r.status, k.status);
    }
  }
}

// A negative slot length cannot be allocated, and says so before anything is printed,
// whether or not a slot is to be read.
TEST(ReportGeometry, NegativeSlotLengthEndsTheRunBeforeAnyReport) {
  const std::string memory = std::string(banner) + "unable to allocate sufficient memory\n";
  // The second geometry is unusable in every other way too.
  const dictionary dicts[] = {plain_dict(4, -1, 256), plain_dict(0, -60, 0)};
  for (const dictionary& d : dicts) {
    for (std::int64_t next : {2, 1}) {
      SCOPED_TRACE(testing::Message() << d.files[0].slot_bytes << " bytes a slot, next " << next);
      temp_dir dir;
      run_result r = dump(dir, d, data_file_bytes(numbered(next, 1)));
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, memory);
      EXPECT_EQ(r.status, 1);
    }
  }
}

// A file that ends inside slot 3 while pz_next claims a million slots.
TEST(ReportSlotRead, FileEndingInsideASlotStopsTheWalk) {
  buffer data = truncated(data_file_bytes(numbered(1000000, 3)), 380 + 30);
  struct row {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  const row rows[] = {
      {{},
       page_zero({.next = "1000000 (000f4240)"}) + rec_slot("1", "104", "000:00000000000001") +
           rec_slot("2", "140", "000:00000000000002"),
       read_error,
       1},
      {{"-r3"}, "", read_error, 1},
      {{"-r2"}, rec_slot("2", "140", "000:00000000000002"), banner, 0},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.args.empty() ? "walk" : c.args[0]);
    temp_dir dir;
    run_result r = dump(dir, plain_dict(), data, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// A slot whose address does not fit in 64 bits cannot be read; nor can one far
// beyond the end of the file.
TEST(ReportSlotRead, UnreachableSlotIsAReadError) {
  buffer data = data_file_bytes(numbered(std::numeric_limits<std::int64_t>::max(), 1));
  for (const char* arg : {"-r9223372036854775806", "-r1000000000"}) {
    SCOPED_TRACE(arg);
    temp_dir dir;
    run_result r = dump(dir, plain_dict(), data, {arg});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, read_error);
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
}  // namespace quarnel::fixture
