// Data files beyond 4 GiB, written sparse so that only the slots that matter take room:
// slot numbers, addresses and hex-dump offsets past 2^32, one slot alone and in a walk
// whose pz_next lies far beyond the end of the file.
#include <gtest/gtest.h>

#include <string>

#include "fixture/fixture.h"
#include "fixture/run.h"

namespace quarnel::fixture {
namespace {

std::string spaces(std::size_t n) {
  return std::string(n, ' ');
}

// One record type REC of 30 bytes, in pages of 16384 bytes holding one 32-byte slot:
// slot 262144 lies at 262144 * 16384 + 4 = 2^32 + 4.
TEST(LargeFile, OneSlotPastFourGiB) {
  temp_dir dir;
  dictionary d;
  d.files = {{"big.dat", 'd', 1, 32, 16384}};
  d.records = {{0, 30, 0, 0, 0}};
  d.rec_names = {"REC"};
  write_file(dir / "big.dbd", dictionary_bytes(d));
  data_file f = pz_file(0, 262146, 0, 0, 16384, 1, 32);
  f.slots[262144] = slot_bytes(32).head(0, dba(1, 262144)).str(10, "ABCDEFGHIJKLMNOPQRST");
  write_data_file(dir / "big.dat", f);

  run_result r = run_quarnel({"-r262144", "big", "big.dat"}, dir.path);
  EXPECT_EQ(r.err, banner);
  EXPECT_EQ(r.status, 0);
  // Nine-digit offsets take nine columns: the byte values start at column 11 and the
  // line is cut at 46 columns instead of 45.
  EXPECT_EQ(r.out, "SLOT: 262144" + spaces(10) + "ADDR: 100000004H    TYPE: REC\n" + " RID: 0000" +
                       spaces(13) + "RLB: clear    DBA: [001:00000000262144]   \n" + spaces(47) +
                       "\n" +
                       "100000004: 00 00 00 00 04 00 00 00 00 01 41 42   . . . . . . . . . . A B\n"
                       "100000010: 43 44 45 46 47 48 49 4a 4b 4c 4d 4e   C D E F G H I J K L M N\n"
                       "10000001c: 4f 50 51 52 53 54" +
                       spaces(18) +
                       "   O P Q R S T\n"
                       "\n");
}

// Pages of 32767 bytes with one 16-byte slot each: slot s lies at s * 32767 + 4, so
// slot 131075 at ffff8001, 131076 at 100000000 and 131077 at 100007fff, where the file
// ends. The walk reads the 131074 empty slots before them (type EMPTY, nothing to dump)
// and stops with an error at slot 131078, far below pz_next.
TEST(LargeFile, WalkPastFourGiBEndsAtTheLastWholeSlot) {
  temp_dir dir;
  dictionary d;
  d.files = {{"walk.dat", 'd', 1, 16, 32767}};
  d.records = {{0, 0, 0, 0, 0}, {0, 16, 0, 0, 0}};
  d.rec_names = {"EMPTY", "DATA"};
  write_file(dir / "big.dbd", dictionary_bytes(d));
  data_file f = pz_file(0, std::int64_t{1} << 40, 0, 0, 32767, 1, 16);
  f.whole_pages = false;
  for (std::int64_t s : {131075, 131076, 131077})
    f.slots[s] = slot_bytes(16).head(1, dba(2, s)).str(10, "abcdef");
  write_data_file(dir / "walk.dat", f);

  run_result r = run_quarnel({"-x", "big", "walk.dat"}, dir.path);
  EXPECT_EQ(r.err, std::string(banner) + "error reading file\n");
  EXPECT_EQ(r.status, 1);

  const std::string head = page_zero({.datfile = "walk.dat",
                                      .dbname = "big",
                                      .page = "32767",
                                      .slot = "16",
                                      .slots = "1",
                                      .next = "1099511627776 (10000000000)"}) +
                           "SLOT: 1" + spaces(15) + "ADDR: 8003H    TYPE: EMPTY\n" + spaces(47) +
                           "\n\n" + "SLOT: 2" + spaces(15) + "ADDR: 10002H    TYPE: EMPTY\n" +
                           spaces(47) + "\n\n";
  const std::string tail =
      "SLOT: 131074" + spaces(10) + "ADDR: ffff0002H    TYPE: EMPTY\n" + spaces(47) + "\n\n" +
      "SLOT: 131075" + spaces(10) + "ADDR: ffff8001H    TYPE: DATA\n" + spaces(47) + "\n" +
      "ffff8001: 01 00 03 00 02 00 00 00 00 02 61 62   . . . . . . . . . . a b\n"
      "ffff800d: 63 64 65 66" +
      spaces(24) + "   c d e f\n\n" + "SLOT: 131076" + spaces(10) +
      "ADDR: 100000000H    TYPE: DATA\n" + spaces(47) + "\n" +
      "100000000: 01 00 04 00 02 00 00 00 00 02 61 62   . . . . . . . . . . a b\n"
      "10000000c: 63 64 65 66" +
      spaces(24) + "   c d e f\n\n" + "SLOT: 131077" + spaces(10) +
      "ADDR: 100007fffH    TYPE: DATA\n" + spaces(47) + "\n" +
      "100007fff: 01 00 05 00 02 00 00 00 00 02 61 62   . . . . . . . . . . a b\n"
      "10000800b: 63 64 65 66" +
      spaces(24) + "   c d e f\n\n";
  ASSERT_GE(r.out.size(), head.size() + tail.size());
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);

  std::size_t slot_lines = 0;
  for (std::size_t at = r.out.find("\nSLOT: "); at != std::string::npos;
       at = r.out.find("\nSLOT: ", at + 1))
    ++slot_lines;
  EXPECT_EQ(slot_lines, 131077u);
}

}  // namespace
}  // namespace quarnel::fixture
