// End-to-end test of a whole report: a small shop database whose slots use every
// section of the report at once, compared in full against texts worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "fixture/run.h"

namespace quarnel::fixture {
namespace {

// Builds a dictionary and a data file in memory, writes both with a country table into a temporary
// directory, runs the tool there and compares its whole output, banner and status. The expected
// text is kept once per slot, split into sections, and joined again to match the options of a run.
// The dictionary, the slot bytes and the expected texts describe the same records, so a changed
// offset or value must be carried through all three. Multi-byte values appear low byte first in
// the dumps, 70000 as 70 11 01 00, so a big-endian build stops here.
static_assert(std::endian::native == std::endian::little,
              "the bytes of the hex dumps below are written for little-endian files");

// Data file shop.dat: pages of 256 bytes, 2 slots of 100 bytes each, so slots 1 to 5
// lie at 104H, 168H, 204H, 268H and 304H.
//
// Record types (fields by number):
//   0 customer  timestamped, rec_len 92
//       0 cust_name  c 8 @20, key 1     1 cust_id  l 4 @28, key 0     2 rating  f 4 @32
//       owns set 0 at 36 and set 2 at 64
//   1 order     rec_len 96
//       3 order_no  i 4 @12, key 2
//       4 lines     g 20 [4] @16, members 5 qty (s 2 @16) and 6 code (c 3 @18)
//       7 counts    s 12 [2][3] @36
//       member of set 0 at 48 and of set 1 at 72
//   2 item      rec_len 82
//       8 item_code  c 6 [2][3] @12    9 price  l 4 @18, unsigned, key 3
//       10 supplier_database_addr  d 8 @22
//       owns set 1 at 30, member of set 2 at 58
// Sets: 0 cust_orders (timestamped), 1 item_orders, 2 customer_items_stocked.
dictionary shop_dict() {
  // Tables refer to each other by index, so the order of entries matters. Inserting a field, set
  // or member shifts the numbers used by the other tables, the name lists and the expected report.
  dictionary d;
  d.files = {{"shop.dat", 'd', 2, 100, 256}};
  // The third and fourth values give a record's first field and its field count: 0 and 3, 3 and 5,
  // 8 and 3. The ranges follow each other without a gap and end at 11, the number of fields below.
  d.records = {{0, 92, 0, 3, 1}, {0, 96, 3, 5, 0}, {0, 82, 8, 3, 0}};
  // Sets just the six properties that these fields vary. The length covers the whole array: counts
  // has 2 * 3 shorts, so 12 bytes, and lines has 4 elements of 2 + 3 bytes, so 20. Unused
  // dimensions stay zero.
  auto field = [](char type, std::int16_t len, std::array<std::int16_t, 4> dims,
                  std::int16_t offset, std::int16_t record, std::uint16_t flags) {
    field_def f;
    f.type = type;
    f.len = len;
    f.dims = dims;
    f.offset = offset;
    f.record = record;
    f.flags = flags;
    return f;
  };
  // The members qty and code carry the offsets of the first group element only; later elements
  // follow every 5 bytes, so qty lies at 16, 21, 26 and 31. Both count among the record's five
  // fields but get no line of their own in the listing, where they appear inside lines.
  d.fields = {
      field('c', 8, {}, 20, 0, opt_key_flag(1)),
      field('l', 4, {}, 28, 0, opt_key_flag(0)),
      field('f', 4, {}, 32, 0, 0),
      field('i', 4, {}, 12, 1, opt_key_flag(2)),
      field('g', 20, {4, 0, 0, 0}, 16, 1, 0),
      field('s', 2, {}, 16, 1, 2),
      field('c', 3, {}, 18, 1, 2),
      field('s', 12, {2, 3, 0, 0}, 36, 1, 0),
      field('c', 6, {2, 3, 0, 0}, 12, 2, 0),
      field('l', 4, {}, 18, 2, static_cast<std::uint16_t>(4 | opt_key_flag(3))),
      field('d', 8, {}, 22, 2, 0),
  };
  // Each set names its owner record, pointer offset, first member entry, member count and time
  // stamp flag. An owner's pointers take 24 bytes for count, first and last, plus 4 for the time
  // if stamped: set 0 fills 36 to 63, so set 2 can start at 64. A member's three addresses also
  // take 24 bytes, so an order's end at 72 and 96, the latter being its rec_len.
  d.sets = {{0, 36, 0, 1, 1}, {2, 30, 1, 1, 0}, {0, 64, 2, 1, 0}};
  d.members = {{1, 48}, {1, 72}, {2, 58}};
  d.rec_names = {"customer", "order", "item"};
  // The last field name, like the last set name below, is longer than 20 characters, so the report
  // has to cut it to keep its columns aligned.
  d.fld_names = {"cust_name",
                 "cust_id",
                 "rating",
                 "order_no",
                 "lines",
                 "qty",
                 "code",
                 "counts",
                 "item_code",
                 "price",
                 "supplier_database_addr"};
  d.set_names = {"cust_orders", "item_orders", "customer_items_stocked"};
  return d;
}

// Customer 1 owns orders 2 and 5 (cust_orders) and item 3 (customer_items_stocked);
// item 3 owns orders 2 and 5 (item_orders). Slot 4 is a deleted order, the only
// entry of the delete chain; item 3 is locked. Customer 1's key bitmap is at 18, after
// the time stamps; item 3's bitmap holds only the bit of key 4, which no field has.
data_file shop_data() {
  // Delete chain head, next slot, time stamp and creation time come first, then the page layout,
  // which must agree with the file entry in shop_dict. Next slot 6 is one past the last stored
  // slot, so a full walk covers 1 to 5.
  data_file f = pz_file(4, 6, 17, 1000000000, 256, 2, 100);
  // The name literal is split because a hex escape takes in every hex digit after it, and the
  // final e would join the escape. Bitmap bits count from the top of the byte: 0xc0 is 0x80 for
  // key 0 plus 0x40 for key 1. Bytes not set here stay zero, as the dump shows.
  f.slots[1] = slot_bytes(100)
                   .head(0, dba(0, 1))
                   .i32(10, 4096)
                   .i32(14, 70000)
                   .byte(18, 0xc0)
                   .str(20, std::string("Ren\xe9"
                                        "e",
                                        5))
                   .i32(28, 1001)
                   .f32(32, 0.1f)
                   .i64(36, 2)
                   .i64(44, dba(0, 2))
                   .i64(52, dba(0, 5))
                   .i32(60, 5000)
                   .i64(64, 1)
                   .i64(72, dba(0, 3))
                   .i64(80, dba(0, 3));
  // The first three group elements are equal and the fourth differs, giving one repeated run and a
  // single value. Its code fills all 3 bytes, leaving no room for a closing zero. In counts, the
  // pair of fives is printed in full while the four sevens become 4*7, although they span both
  // rows of the array.
  f.slots[2] = slot_bytes(100)
                   .head(1, dba(0, 2))
                   .byte(10, 0x20)
                   .i32(12, 4660)
                   .i16(16, 2)
                   .str(18, "ab")
                   .i16(21, 2)
                   .str(23, "ab")
                   .i16(26, 2)
                   .str(28, "ab")
                   .i16(31, -1)
                   .str(33, "x\ty")
                   .i16(36, 5)
                   .i16(38, 5)
                   .i16(40, 7)
                   .i16(42, 7)
                   .i16(44, 7)
                   .i16(46, 7)
                   .i64(48, dba(0, 1))
                   .i64(64, dba(0, 5))
                   .i64(72, dba(0, 3))
                   .i64(88, dba(0, 5));
  // The explicit length 6 keeps the zero bytes inside item_code; without it the string would end
  // after A1. The locked flag sets 0x4000 in the stored type, hence RID 4002. The price bytes are
  // all ones, which tells an unsigned reading, 4294967295, from a signed one, -1.
  f.slots[3] = slot_bytes(100)
                   .head(2, dba(0, 3), true)
                   .byte(10, 0x08)
                   .str(12, std::string("A1\0B2\0", 6))
                   .i32(18, -1)
                   .i64(22, dba(255, 42))
                   .i64(30, 2)
                   .i64(38, dba(0, 2))
                   .i64(46, dba(0, 5))
                   .i64(58, dba(0, 1));
  // A deleted slot stores the complement of its type, so order, type 1, becomes fffe and is shown
  // as fffffffe. The address field then holds the next deleted slot, and 0 ends the chain.
  f.slots[4] = slot_bytes(100).head(1, 0, false, true).i32(12, 7);
  const std::string backslash_e("\\\xe9", 2);
  // No bitmap byte is set, so order_no is not listed as a stored key although it has a value. The
  // addresses mirror slot 2: its next is 5 and the previous here is 2, in both sets, with 0 at
  // either end of each chain.
  f.slots[5] = slot_bytes(100)
                   .head(1, dba(0, 5))
                   .i32(12, 4661)
                   .i16(16, 1)
                   .str(18, "a")
                   .i16(21, 3)
                   .str(23, backslash_e)
                   .i16(26, 3)
                   .str(28, backslash_e)
                   .i16(31, 3)
                   .str(33, backslash_e)
                   .i16(36, -3)
                   .i16(38, -3)
                   .i16(40, -3)
                   .i16(42, 1)
                   .i16(44, 1)
                   .i16(46, 2)
                   .i64(48, dba(0, 1))
                   .i64(56, dba(0, 2))
                   .i64(72, dba(0, 3))
                   .i64(80, dba(0, 2));
  return f;
}

// These texts restate the numbers passed to pz_file in shop_data. The creation time 1000000000 is
// given as the UTC date and hour.
const std::string shop_page_zero = page_zero({.datfile = "shop.dat",
                                              .dbname = "shop",
                                              .init = "Sun Sep  9 01:46:40 2001",
                                              .timestamp = "17",
                                              .page = "256",
                                              .slot = "100",
                                              .slots = "2",
                                              .next = "6 (00000006)",
                                              .dchain = "4 (00000004)"});

// The sections of one slot report, each as printed.
struct slot_text {
  // Printed whatever the options are, so it has no flag in sections.
  const char* line;
  // For a deleted slot this is the RID line alone, without keys or pointer tables.
  const char* header;  // RID line, stored optional keys, set and member tables
  // Starts with the empty line that sets it off from the header, so that line vanishes together
  // with the listing.
  const char* fields;  // field listing
  // Runs for rec_len bytes, not the slot's 100: an item stops after 82, leaving 10 bytes on its
  // last row. The right column shows 0xE9 as a dot even when the country table is present.
  const char* hex;     // hex dump
};

// Entry i describes slot i + 1. An address is page * 256 + 4 + 100 for the second slot of a page:
// slot 4 is on page 2, so 512 + 4 + 100 = 616, or 268H.
const slot_text slots[] = {
    {"SLOT: 1               ADDR: 104H    TYPE: customer\n",
     " RID: 0000             RLB: clear    DBA: [000:00000000000001]   "
     "CTIME: 004096   UTIME: 070000\n"
     "\n"
     "   STORED OPT KEYS: cust_name  cust_id  \n"
     "\n"
     "   SET POINTER              COUNT   FIRST                  LAST           UTIME\n"
     "     0 cust_orders          000002  [000:00000000000002]  [000:00000000000005]  005000\n"
     "     2 customer_items_stock 000001  [000:00000000000003]  [000:00000000000003]\n",
     "\n"
     "   FIELD                    CONTENTS\n"
     "     0 cust_name            Renee\n"
     "     1 cust_id              1001\n"
     "     2 rating               0.10000000149011611938\n",
     "                                               \n"
     "   00104: 00 00 01 00 00 00 00 00 00 00 00 10   . . . . . . . . . . . .\n"
     "   00110: 00 00 70 11 01 00 c0 00 52 65 6e e9   . . p . . . . . R e n .\n"
     "   0011c: 65 00 00 00 e9 03 00 00 cd cc cc 3d   e . . . . . . . . . . =\n"
     "   00128: 02 00 00 00 00 00 00 00 02 00 00 00   . . . . . . . . . . . .\n"
     "   00134: 00 00 00 00 05 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   00140: 88 13 00 00 01 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   0014c: 03 00 00 00 00 00 00 00 03 00 00 00   . . . . . . . . . . . .\n"
     "   00158: 00 00 00 00 00 00 00 00               . . . . . . . .\n"},
    {"SLOT: 2               ADDR: 168H    TYPE: order\n",
     " RID: 0001             RLB: clear    DBA: [000:00000000000002]   \n"
     "\n"
     "   STORED OPT KEYS: order_no  \n"
     "\n"
     "   MEMBER POINTER           OWNER                 PREVIOUS              NEXT\n"
     "     0 cust_orders          [000:00000000000001]  [000:00000000000000]  "
     "[000:00000000000005]\n"
     "     1 item_orders          [000:00000000000003]  [000:00000000000000]  "
     "[000:00000000000005]\n",
     "\n"
     "   FIELD                    CONTENTS\n"
     "     3 order_no             4660\n"
     "     4 lines                3*{2,\"ab\"},{-1,\"x\\\\ty\"}\n"
     "     7 counts               5,5,4*7\n",
     "                                               \n"
     "   00168: 01 00 02 00 00 00 00 00 00 00 20 00   . . . . . . . . . .   .\n"
     "   00174: 34 12 00 00 02 00 61 62 00 02 00 61   4 . . . . . a b . . . a\n"
     "   00180: 62 00 02 00 61 62 00 ff ff 78 09 79   b . . . a b . . . x . y\n"
     "   0018c: 05 00 05 00 07 00 07 00 07 00 07 00   . . . . . . . . . . . .\n"
     "   00198: 01 00 00 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   001a4: 00 00 00 00 05 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   001b0: 03 00 00 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   001bc: 00 00 00 00 05 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"},
    {"SLOT: 3               ADDR: 204H    TYPE: item\n",
     " RID: 4002             RLB: set      DBA: [000:00000000000003]   \n"
     "\n"
     "   STORED OPT KEYS: \n"
     "\n"
     "   SET POINTER              COUNT   FIRST                  LAST\n"
     "     1 item_orders          000002  [000:00000000000002]  [000:00000000000005]\n"
     "\n"
     "   MEMBER POINTER           OWNER                 PREVIOUS              NEXT\n"
     "     2 customer_items_stock [000:00000000000001]  [000:00000000000000]  "
     "[000:00000000000000]\n",
     "\n"
     "   FIELD                    CONTENTS\n"
     "     8 item_code            A1\\0B2\\0\n"
     "     9 price                4294967295\n"
     "    10 supplier_database_ad [255:42]\n",
     "                                               \n"
     "   00204: 02 40 03 00 00 00 00 00 00 00 08 00   . @ . . . . . . . . . .\n"
     "   00210: 41 31 00 42 32 00 ff ff ff ff 2a 00   A 1 . B 2 . . . . . * .\n"
     "   0021c: 00 00 00 00 00 ff 02 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   00228: 00 00 02 00 00 00 00 00 00 00 05 00   . . . . . . . . . . . .\n"
     "   00234: 00 00 00 00 00 00 00 00 00 00 01 00   . . . . . . . . . . . .\n"
     "   00240: 00 00 00 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   0024c: 00 00 00 00 00 00 00 00 00 00         . . . . . . . . . .\n"},
    {"SLOT: 4               ADDR: 268H    TYPE: order\n",
     " RID: fffffffe             RLB: clear    DELETED, NEXT AT 0\n",
     "\n"
     "   FIELD                    CONTENTS\n"
     "     3 order_no             7\n"
     "     4 lines                4*{0,\"\"}\n"
     "     7 counts               6*0\n",
     "                                               \n"
     "   00268: fe ff 00 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   00274: 07 00 00 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   00280: 00 00 00 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   0028c: 00 00 00 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   00298: 00 00 00 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   002a4: 00 00 00 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   002b0: 00 00 00 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   002bc: 00 00 00 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"},
    {"SLOT: 5               ADDR: 304H    TYPE: order\n",
     " RID: 0001             RLB: clear    DBA: [000:00000000000005]   \n"
     "\n"
     "   STORED OPT KEYS: \n"
     "\n"
     "   MEMBER POINTER           OWNER                 PREVIOUS              NEXT\n"
     "     0 cust_orders          [000:00000000000001]  [000:00000000000002]  "
     "[000:00000000000000]\n"
     "     1 item_orders          [000:00000000000003]  [000:00000000000002]  "
     "[000:00000000000000]\n",
     "\n"
     "   FIELD                    CONTENTS\n"
     "     3 order_no             4661\n"
     "     4 lines                {1,\"a\"},3*{3,\"\\\\\\\\e\"}\n"
     "     7 counts               3*-3,1,1,2\n",
     "                                               \n"
     "   00304: 01 00 05 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   00310: 35 12 00 00 01 00 61 00 00 03 00 5c   5 . . . . . a . . . . \\\n"
     "   0031c: e9 00 03 00 5c e9 00 03 00 5c e9 00   . . . . \\ . . . . \\ . .\n"
     "   00328: fd ff fd ff fd ff 01 00 01 00 02 00   . . . . . . . . . . . .\n"
     "   00334: 01 00 00 00 00 00 00 00 02 00 00 00   . . . . . . . . . . . .\n"
     "   00340: 00 00 00 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"
     "   0034c: 03 00 00 00 00 00 00 00 02 00 00 00   . . . . . . . . . . . .\n"
     "   00358: 00 00 00 00 00 00 00 00 00 00 00 00   . . . . . . . . . . . .\n"},
};

// The sections a run prints for each slot.
struct sections {
  bool header, fields, hex;
};

// Appends sections in the order the report prints them. The closing newline is added even when
// every section is off, so each slot still ends with an empty line.
std::string slot_report(const slot_text& s, sections with) {
  std::string t = s.line;
  if (with.header) t += s.header;
  if (with.fields) t += s.fields;
  if (with.hex) t += s.hex;
  return t + "\n";
}

// Page zero comes first, then every slot in ascending order, the deleted one included.
std::string walk(sections with) {
  std::string t = shop_page_zero;
  for (const slot_text& s : slots) t += slot_report(s, with);
  return t;
}

// The shop database with its country table (0xE9 prints as e) in a fresh directory.
struct shop {
  temp_dir dir;
  // Writes all three files before any run. Each shop object has its own directory, so a test may
  // delete a file without affecting another test.
  shop() {
    write_file(dir / "shop.dbd", dictionary_bytes(shop_dict()));
    write_file(dir / "shop.dat", data_file_bytes(shop_data()));
    write_file(dir / "ombrix.ctb", std::string("\xe9,e,0,e\n"));
  }
  // Puts the options ahead of the database and file names, and points CTBPATH at the directory so
  // that the country table is found there.
  run_result run(const std::vector<std::string>& options) const {
    std::vector<std::string> args = options;
    args.push_back("shop");
    args.push_back("shop.dat");
    return run_quarnel(args, dir.path, {{"CTBPATH", dir.path}});
  }
};

TEST(WholeReport, EverySectionUnderEachOption) {
  const shop db;
  struct row {
    std::vector<std::string> options;
    std::string out;
  };
  // Options combine by removal: -x leaves only the dump and -h only the header, so together they
  // leave just the slot line.
  const row rows[] = {
      {{}, walk({true, true, true})},
      {{"-x"}, walk({false, false, true})},
      {{"-h"}, walk({true, false, false})},
      {{"-f"}, walk({true, true, false})},
      {{"-x", "-h"}, walk({false, false, false})},
      // One slot alone: no page-zero report.
      {{"-r3"}, slot_report(slots[2], {true, true, true})},
      {{"-h", "-r4"}, slot_report(slots[3], {true, false, false})},
  };
  for (const row& c : rows) {
    std::string name = "options:";
    for (const std::string& o : c.options) name += " " + o;
    // Names the options in a failure message, since all rows share the same three checks.
    SCOPED_TRACE(name);
    run_result r = db.run(c.options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.status, 0);
  }
}

// Without the country table the same byte is escaped, in a field and, escaped a
// second time, in a group member.
TEST(WholeReport, WithoutCountryTable) {
  const shop db;
  std::string ctb = db.dir / "ombrix.ctb";
  // Stops the test if the file cannot be removed, because a run that still found the table would
  // print e and fail for a misleading reason.
  ASSERT_EQ(std::remove(ctb.c_str()), 0);
  // 0xE9 is 351 in octal, the form used for a byte without a printable replacement.
  const std::string fields1 =
      "\n"
      "   FIELD                    CONTENTS\n"
      "     0 cust_name            Ren\\351e\n"
      "     1 cust_id              1001\n"
      "     2 rating               0.10000000149011611938\n";
  // The code holds a backslash and 0xE9. The first escaping gives two backslashes plus \351, three
  // in all, and the second doubles them to six. With the table the byte is a plain e, so only the
  // backslash grows, from one to four.
  const std::string fields5 =
      "\n"
      "   FIELD                    CONTENTS\n"
      "     3 order_no             4661\n"
      "     4 lines                {1,\"a\"},3*{3,\"\\\\\\\\\\\\351\"}\n"
      "     7 counts               3*-3,1,1,2\n";
  std::string expected = shop_page_zero;
  // The loop must bind by reference: the address comparisons below pick out slots 1 and 5, and a
  // copy would match neither. These are the two slots that hold the byte 0xE9, so the other texts
  // stay as they are.
  for (const slot_text& s : slots) {
    const char* fields = s.fields;
    if (&s == &slots[0]) fields = fields1.c_str();
    if (&s == &slots[4]) fields = fields5.c_str();
    // The temporary only borrows its pointers; fields1 and fields5 outlive the call, so their
    // c_str results stay valid.
    expected += slot_report({s.line, s.header, fields, s.hex}, {true, true, false});
  }
  run_result r = db.run({"-f"});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, banner);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace quarnel::fixture
