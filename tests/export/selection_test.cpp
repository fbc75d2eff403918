// Which slots are exported: --slots lists, --type, --deleted, --all-slots on a file
// whose NEXT SLOT is damaged and on files that end inside or before a slot.
#include <algorithm>

#include "export/export_run.h"

namespace quarnel::fixture {
namespace {

// Record types A (0) and B (1), each one integer field at offset 10. Slots 1 to 10 of
// 60 bytes, four to a 256-byte page: odd slots A, even slots B, field = 10 × slot.
// Slots 7 and 4 are deleted (chain 7 -> 4 -> 0). The file is padded to whole pages, so
// slots 11 and 12 (page 3) are all zero.
dictionary two_types() {
  dictionary d;
  d.files = {{"db.d01", 'd', 4, 60, 256}};
  d.records = {{0, 14, 0, 1, 0}, {0, 14, 1, 1, 0}};
  d.rec_names = {"A", "B"};
  d.fields = {{'i', 4, {}, 10, 0, 0}, {'i', 4, {}, 10, 1, 0}};
  d.fld_names = {"N", "M"};
  return d;
}

data_file ten_slots(std::int64_t next = 11) {
  data_file f;
  f.next = next;
  f.dchain = 7;
  for (int s = 1; s <= 10; ++s) {
    bool dead = s == 4 || s == 7;
    std::int64_t link = s == 7 ? 4 : 0;
    f.slots[s] =
        slot_bytes(60).head((s - 1) % 2, dead ? link : dba(0, s), false, dead).i32(10, 10 * s);
  }
  return f;
}

struct selection_case {
  std::vector<std::string> options;
  std::vector<std::int64_t> slots;  // exported, in order
  int status;
  const char* err;  // a part of standard error; "" for none at all
};

void PrintTo(const selection_case& c, std::ostream* os) {
  for (const std::string& o : c.options) *os << o << ' ';
}

const std::vector<std::int64_t> live = {1, 2, 3, 5, 6, 8, 9, 10};

const selection_case selection_cases[] = {
    {{}, live, 0, ""},
    {{"--slots=3"}, {3}, 0, ""},
    {{"--slots=2-5"}, {2, 3, 5}, 0, ""},
    {{"--slots=8-"}, {8, 9, 10}, 0, ""},
    {{"--slots=1-3,2-4"}, {1, 2, 3}, 0, ""},
    {{"--slots=9,1"}, {1, 9}, 0, ""},
    {{"--slots=3,3,3-3"}, {3}, 0, ""},
    {{"--slots=1", "--slots=10"}, {1, 10}, 0, ""},
    {{"--slots=4"}, {}, 0, ""},
    {{"--slots=20-"}, {}, 0, ""},
    {{"--slots=1-"}, live, 0, ""},
    {{"--slots=10-12"},
     {10},
     1,
     "db.d01: slots 11-12 not exported: the last slot is 10 (NEXT SLOT - 1)\n"},
    {{"--slots=15,2"}, {2}, 1, "db.d01: slot 15 not exported: the last slot is 10"},
    // A closed item beyond the last slot is asked for, whatever open range covers it.
    {{"--slots=5-,12"},
     {5, 6, 8, 9, 10},
     1,
     "db.d01: slot 12 not exported: the last slot is 10 (NEXT SLOT - 1)\n"},
    {{"--slots=8-12,9-"},
     {8, 9, 10},
     1,
     "db.d01: slots 11-12 not exported: the last slot is 10 (NEXT SLOT - 1)\n"},
    {{"--slots=3-,11-14", "--slots=13-20"},
     {3, 5, 6, 8, 9, 10},
     1,
     "db.d01: slots 11-20 not exported: the last slot is 10 (NEXT SLOT - 1)\n"},
    {{"--slots="}, {}, 2, "invalid slot list '': the list is empty"},
    {{"--slots=0"}, {}, 2, "invalid slot list '0'"},
    {{"--slots=a"}, {}, 2, "invalid slot list 'a'"},
    {{"--slots=3-1"}, {}, 2, "invalid slot list '3-1': '3-1' ends before it starts"},
    {{"--slots=1,,2"}, {}, 2, "invalid slot list '1,,2': an empty item"},
    {{"--slots=2,"}, {}, 2, "invalid slot list '2,': an empty item"},
    {{"--slots=-3"}, {}, 2, "invalid slot list '-3'"},
    {{"--slots=1-2-3"}, {}, 2, "invalid slot list '1-2-3'"},
    {{"--slots= 1"}, {}, 2, "invalid slot list ' 1'"},
    {{"--slots=99999999999999999999"}, {}, 2, "invalid slot list '99999999999999999999'"},
    {{"--type=B"}, {2, 6, 8, 10}, 0, ""},
    {{"--type=A,B"}, live, 0, ""},
    {{"--type=A", "--type=B"}, live, 0, ""},
    {{"--type=C"},
     {},
     2,
     "quarnel-export: unknown record type 'C'; the record types of db are: A, B\n"},
    {{"--type=A,"}, {}, 2, "invalid type list 'A,': an empty name"},
    {{"--deleted"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, ""},
    {{"--deleted", "--type=A"}, {1, 3, 5, 7, 9}, 0, ""},
    {{"--deleted", "--slots=4-7"}, {4, 5, 6, 7}, 0, ""},
};

class Selection : public ::testing::TestWithParam<selection_case> {};

TEST_P(Selection, ExportsTheSlotsAskedFor) {
  const selection_case& c = GetParam();
  temp_dir dir;
  write_db(dir.path, two_types(), ten_slots());
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"db", "db.d01"});
  run_result r = run_export(args, dir.path);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(slots_of(json_lines(r.out)), c.slots);
  if (*c.err == '\0')
    EXPECT_EQ(r.err, "");
  else
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Export, Selection, ::testing::ValuesIn(selection_cases));

TEST(Selection, DeletedSlotsCarryTheirChainLinkAndTheirFields) {
  temp_dir dir;
  write_db(dir.path, two_types(), ten_slots());
  run_result r = run_export({"--deleted", "--slots=6-7", "db", "db.d01"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  // Slot 6, a live B; slot 7 (page 2, third slot: 2 × 256 + 4 + 2 × 60 = 636), deleted A.
  EXPECT_EQ(lines[0]["deleted"], false);
  EXPECT_EQ(lines[0]["address"], json::parse(R"({"file":0,"slot":6})"));
  EXPECT_EQ(lines[0]["sets"], json::array());
  EXPECT_EQ(lines[0]["members"], json::array());
  json dead = json::parse(R"({"file":"db.d01","slot":7,"offset":636,"type":"A","type_number":0,
    "deleted":true,"locked":false,"next":4,"keys":[],"fields":{"N":70}})");
  EXPECT_EQ(lines[1], dead);
}

// Files of the same database with damage: NEXT SLOT too small or too large, a file that
// ends inside slot 10 (at offset 832 + 30), or just before it.
struct salvage_case {
  const char* what;
  std::int64_t next;
  std::size_t cut;  // file length; 0 for the whole file (1024 bytes)
  std::vector<std::string> options;
  std::vector<std::int64_t> slots;
  int status;
  const char* err;
};

void PrintTo(const salvage_case& c, std::ostream* os) {
  *os << c.what;
}

const salvage_case salvage_cases[] = {
    {"NEXT SLOT 3 hides slots", 3, 0, {}, {1, 2}, 0, ""},
    {"--all-slots reaches past NEXT SLOT and passes over zero slots",
     3,
     0,
     {"--all-slots"},
     live,
     0,
     ""},
    {"--all-slots --deleted",
     3,
     0,
     {"--all-slots", "--deleted"},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
     0,
     ""},
    {"--all-slots with an open range", 3, 0, {"--all-slots", "--slots=9-"}, {9, 10}, 0, ""},
    {"--all-slots: a slot beyond the last whole slot",
     3,
     0,
     {"--all-slots", "--slots=13"},
     {},
     1,
     "db.d01: slot 13 not exported: the last slot is 12 (the last whole slot of the file)\n"},
    {"NEXT SLOT beyond the end of the file",
     1000,
     0,
     {},
     {1, 2, 3, 5, 6, 8, 9, 10, 11, 12},
     1,
     "db.d01: the file (1024 bytes) ends before slot 13 (offset 1028); the selected slots up to "
     "999 are not "
     "exported\n"},
    {"the file ends inside slot 10",
     11,
     862,
     {},
     {1, 2, 3, 5, 6, 8, 9},
     1,
     "db.d01: the file (862 bytes) ends inside slot 10 (offset 832, 60 bytes); it is not "
     "exported\n"},
    {"--all-slots, the file ends inside slot 10",
     3,
     862,
     {"--all-slots"},
     {1, 2, 3, 5, 6, 8, 9},
     1,
     "db.d01: the file (862 bytes) ends inside slot 10 (offset 832, 60 bytes); it is not "
     "exported\n"},
    {"--all-slots, the partial slot not asked for",
     3,
     862,
     {"--all-slots", "--slots=1-3"},
     {1, 2, 3},
     0,
     ""},
    {"the file ends just before slot 10",
     11,
     832,
     {},
     {1, 2, 3, 5, 6, 8, 9},
     1,
     "db.d01: the file (832 bytes) ends before slot 10 (offset 832); it is not exported\n"},
    {"--all-slots, the file ends just before slot 10",
     3,
     832,
     {"--all-slots"},
     {1, 2, 3, 5, 6, 8, 9},
     0,
     ""},
    {"a file of page zero alone", 11, 256, {"--all-slots"}, {}, 0, ""},
    {"a file that ends inside page zero, after NEXT SLOT",
     11,
     20,
     {},
     {},
     1,
     "db.d01: the file (20 bytes) is too short to hold page zero (24 bytes); nothing exported\n"},
    {"a file that ends before NEXT SLOT",
     11,
     1,
     {},
     {},
     1,
     "db.d01: the file (1 bytes) is too short to hold page zero (24 bytes); nothing exported\n"},
    {"--all-slots reads no page zero: a short file holds no slot",
     11,
     20,
     {"--all-slots"},
     {},
     0,
     ""},
    {"a slot whose offset would overflow",
     INT64_MAX,
     0,
     {"--slots=4611686018427387904"},
     {},
     1,
     "db.d01: slot 4611686018427387904 lies beyond any file offset; it is not exported\n"},
};

class Salvage : public ::testing::TestWithParam<salvage_case> {};

TEST_P(Salvage, ExportsWhatTheFileHolds) {
  const salvage_case& c = GetParam();
  temp_dir dir;
  write_file(dir / "db.dbd", dictionary_bytes(two_types()));
  buffer b = data_file_bytes(ten_slots(c.next));
  ASSERT_EQ(b.size(), 1024u);
  if (c.cut > 0) b = truncated(b, c.cut);
  write_file(dir / "db.d01", b);
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"db", "db.d01"});
  run_result r = run_export(args, dir.path);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(slots_of(json_lines(r.out)), c.slots);
  if (*c.err == '\0')
    EXPECT_EQ(r.err, "");
  else
    EXPECT_EQ(r.err, std::string("quarnel-export: ") + c.err);
}

INSTANTIATE_TEST_SUITE_P(Export, Salvage, ::testing::ValuesIn(salvage_cases));

// 100-byte slots, four to a 256-byte page, so the last slot of a page runs 148 bytes into
// the next one: slot 4 lies at 560-659 and slot 5 at 516-615. A file of 616 bytes ends
// inside slot 4 but holds slot 5 whole: --all-slots passes over 4 and exports 5.
TEST(Salvage, OverlappingSlotsPastOneThatIsNotWhole) {
  temp_dir dir;
  dictionary d = two_types();
  d.files = {{"db.d01", 'd', 4, 100, 256}};
  data_file f;
  f.next = 3;
  f.slot_bytes = 100;
  f.whole_pages = false;
  for (int s : {1, 2, 3, 5})
    f.slots[s] = slot_bytes(100).head(0, dba(0, s), false, false).i32(10, 10 * s);
  write_db(dir.path, d, f);
  ASSERT_EQ(std::filesystem::file_size(dir / "db.d01"), 616u);
  run_result r = run_export({"--all-slots", "db", "db.d01"}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<json> lines = json_lines(r.out);
  EXPECT_EQ(slots_of(lines), (std::vector<std::int64_t>{1, 2, 3, 5}));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3]["offset"], 516);
  EXPECT_EQ(lines[3]["fields"], json::parse(R"({"N":50})"));
}

}  // namespace
}  // namespace quarnel::fixture
