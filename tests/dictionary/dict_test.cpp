// The dictionary loader: version check, header counts, the seven tables in file
// order, truncated and damaged files, and the decoding of every named field.
#include "core/dictionary/dict.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "core/common/out.h"
#include "core/status/status.h"
#include "fixture/fixture.h"
#include "fixture/run.h"
#include "fixture/state.h"

namespace quarnel::fixture {
namespace {

using namespace std::string_literals;

// Descriptors open in this process, to see that the loader closes its own.
int open_fds() {
  // The iterator holds a descriptor of its own on this directory while it runs, so the count is
  // one too high. That does no harm, as callers only compare two counts taken the same way.
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Each test builds a dictionary in memory, has it written to a temporary directory and checks the
// globals that tabinit fills.
class DictLoader : public fixture::captured_state {
 protected:
  // Writes `b` as the dictionary and loads it.
  int load(const buffer& b) {
    // The file is overwritten on each load, so a test can load several dictionaries in turn under
    // one path.
    write_file(path_, b);
    return tabinit(path_.c_str());
  }
  int load(const dictionary& d) { return load(dictionary_bytes(d)); }

  temp_dir dir_;
  // Built from dir_, so it has to stay declared after it: members are initialised in order of
  // declaration.
  std::string path_ = dir_ / "db.dbd";
};

// Checks the counts as well as the tables, since a load that stops early can leave a count set
// beside an empty table, as a negative field count does.
void expect_no_tables() {
  EXPECT_EQ(size_ft, 0);
  EXPECT_EQ(size_rt, 0);
  EXPECT_EQ(size_fd, 0);
  EXPECT_EQ(size_st, 0);
  EXPECT_EQ(size_mt, 0);
  EXPECT_EQ(size_srt, 0);
  EXPECT_EQ(size_kt, 0);
  EXPECT_TRUE(file_table.empty());
  EXPECT_TRUE(record_table.empty());
  EXPECT_TRUE(field_table.empty());
  EXPECT_TRUE(set_table.empty());
  EXPECT_TRUE(member_table.empty());
  EXPECT_TRUE(sort_table.empty());
  EXPECT_TRUE(key_table.empty());
}

// The whole text expected from a refused load, with its leading newline. Tests compare it for
// equality, so a second message or a stray byte fails too.
const char* const incompatible = "\n*** Ombrix database error -21 - incompatible dictionary file\n";

TEST_F(DictLoader, VersionStringDecidesAcceptance) {
  struct row {
    const char* label;
    // A std::string, because two rows hold a NUL inside the six bytes and a plain C string would
    // end there.
    std::string head;  // the file's first bytes; a dictionary with one file entry follows
    bool whole;        // false: the file is `head` alone
    int status;
  };
  // clang-format off
  const row rows[] = {
      {"exact version", "V3.00\x1a"s, true, 0},
      {"only the six version bytes", "V3.00\x1a"s, false, 0},
      {"other sixth byte", "V3.00\x1b"s, true, -21},
      {"NUL as sixth byte", "V3.00\0"s, true, -21},
      {"NUL among the first six", "V3\0.0\x1a"s, true, -21},
      {"small letter", "v3.00\x1a"s, true, -21},
      {"five bytes", "V3.00"s, false, -21},
      {"empty file", ""s, false, -21},
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    // The rows share one fixture object, so the tables and the captured text of the row before
    // must be gone before this one is checked.
    restart();
    dictionary d;
    d.files = {{"data.dat"}};
    buffer b;
    if (r.whole) {
      b = dictionary_bytes(d);
      // Overwrites the version in place. Rows with `whole` set have a six-byte head, so the page
      // size and counts behind it stay valid and only the version can cause a refusal.
      std::copy(r.head.begin(), r.head.end(), b.begin());
    } else {
      b.assign(r.head.begin(), r.head.end());
    }
    // Taken after the buffer is built and right before the load, so that a difference afterwards
    // comes from the load alone.
    int before = open_fds();
    EXPECT_EQ(load(b), r.status);
    EXPECT_EQ(db_status, r.status);
    // Checked for accepted and refused files alike, as an early return on a bad version must close
    // the file too.
    EXPECT_EQ(open_fds(), before);
    if (r.status == 0) {
      EXPECT_EQ(report(), "");
      // A file of just the six version bytes is accepted: its missing counts read as zero, which
      // gives an empty file table.
      EXPECT_EQ(static_cast<int>(file_table.size()), r.whole ? 1 : 0);
    } else {
      EXPECT_EQ(report(), incompatible);
      // Nothing after the version string is read.
      expect_no_tables();
    }
  }
}

TEST_F(DictLoader, FileThatCannotBeOpenedIsAnInvalidDatabase) {
  EXPECT_EQ(tabinit((dir_ / "missing.dbd").c_str()), -4);
  EXPECT_EQ(db_status, -4);
  // A directory opens read-only but is no file to read.
  EXPECT_EQ(tabinit(dir_.path.c_str()), -4);
  // No restart stands between the two calls, so both messages are expected in one text.
  EXPECT_EQ(report(),
            "\n*** Ombrix database error -4 - invalid database\n"
            "\n*** Ombrix database error -4 - invalid database\n");
  expect_no_tables();
}

TEST_F(DictLoader, AllCountsZeroLoadsEmptyTables) {
  dictionary d;
  // An arbitrary value that shows the page size is read from the header even when there are no
  // tables.
  d.page_size = 777;
  const std::string section = "some trailing text\n";
  d.names_raw = section;
  // Preset to a failure value, so that the 0 below proves that a successful load writes the
  // status.
  db_status = -1;
  EXPECT_EQ(load(d), 0);
  EXPECT_EQ(db_status, 0);
  EXPECT_EQ(report(), "");
  EXPECT_EQ(page_size, 777);
  expect_no_tables();
  // The header alone is 22 bytes: 6 of version, 2 of page size and seven 2-byte counts. With no
  // tables the names section starts right there.
  EXPECT_EQ(names_offset(), 22);
}

TEST_F(DictLoader, ZeroCountConsumesNoBytes) {
  // No record, set or sort entries: the field table follows the file table directly,
  // the member table the field table, the key table the member table.
  dictionary d;
  d.files = {{"only.dat", 'd', 3, 40, 128}};
  d.fields = {{'l', 8, {}, 10, 0, 0}};
  d.members = {{2, 44}};
  d.key_entries = 1;
  d.names_raw = "";
  buffer b = dictionary_bytes(d);
  // Header, one file entry, one field entry, one member entry and one key entry make 1096 bytes.
  // The check also guards the next line, which counts back from the end of the buffer.
  ASSERT_EQ(b.size(), 22u + 1038 + 20 + 8 + 8);
  // With an empty names section the last 8 bytes are the key entry. Distinct values reveal a
  // loader that is off by even one byte.
  for (std::size_t i = 0; i < 8; ++i) b[b.size() - 8 + i] = static_cast<unsigned char>(0xa0 + i);

  EXPECT_EQ(load(b), 0);
  EXPECT_EQ(report(), "");
  EXPECT_TRUE(record_table.empty());
  EXPECT_TRUE(set_table.empty());
  EXPECT_TRUE(sort_table.empty());
  ASSERT_EQ(file_table.size(), 1u);
  EXPECT_EQ(file_table[0].file_name, "only.dat");
  EXPECT_EQ(file_table[0].page_bytes, 128);
  ASSERT_EQ(field_table.size(), 1u);
  EXPECT_EQ(field_table[0].fld_type, 'l');
  EXPECT_EQ(field_table[0].fld_len, 8);
  EXPECT_EQ(field_table[0].fld_offset, 10);
  ASSERT_EQ(member_table.size(), 1u);
  EXPECT_EQ(member_table[0].member_type, 2);
  EXPECT_EQ(member_table[0].member_offset, 44);
  EXPECT_EQ(key_table,
            (std::vector<unsigned char>{0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7}));
  // The names section starts at the end of the file here, since nothing follows the key table.
  EXPECT_EQ(names_offset(), static_cast<std::int64_t>(b.size()));
}

TEST_F(DictLoader, DecodesEveryNamedField) {
  dictionary d;
  d.page_size = 2048;
  // The second entry of each kind takes negative and extreme values, such as 32767 and -32768, to
  // expose a wrong sign or a swapped byte order.
  d.files = {{"customers.dat", 'd', 7, 132, 1024}, {"keys.key", 'k', -3, 32767, -32768}};
  d.records = {{0xfffe, 88, 0, 2, 0x8001}, {1, -5, 2, -1, 0}};
  d.fields = {{'c', 40, {4, 10, 0, 0}, 18, 0, static_cast<std::uint16_t>(opt_key_flag(62) | 6)},
              {'F', -1, {-1, 2, 3, 32767}, -20, 1, 0}};
  d.sets = {{1, 60, 0, 2, 1}, {-1, 32767, 5, -2, -32768}};
  d.members = {{0, 100}, {-7, 3}};
  d.sort_entries = 2;
  d.key_entries = 1;
  d.rec_names = {"CUSTOMER", "SYSTEM"};
  buffer b = dictionary_bytes(d);

  // Bytes the loader does not interpret, and the padding behind a name's NUL, hold
  // junk that must not reach any decoded field.
  auto junk = [&](std::size_t at, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b[at + i] = 0xee;
  };
  for (int i = 0; i < 2; ++i) {
    std::size_t f = file_entry_at(d, i);
    // Byte 20 lies behind the NUL of both names, which end at bytes 13 and 8, so the names must
    // stop at the NUL.
    junk(f + 20, 5);
    // These 4 bytes separate the 1025-byte name from the file kind at byte 1029; the 2 bytes at
    // 1036 close the 1038-byte entry.
    junk(f + 1025, 4);
    junk(f + 1036, 2);
    std::size_t r = record_entry_at(d, i);
    // The gap between rec_len at byte 2 and first_field at byte 6.
    junk(r + 4, 2);
    std::size_t fl = field_entry_at(d, i);
    junk(fl, 1);
    // The four dimensions take bytes 4 to 11, and fld_offset follows this gap at byte 14.
    junk(fl + 12, 2);
    std::size_t s = set_entry_at(d, i);
    junk(s, 2);
    std::size_t m = member_entry_at(d, i);
    junk(m + 4, 4);
  }
  // Index 2 is one past the last member, which is where the sort table begins.
  std::size_t sort_at = member_entry_at(d, 2);
  // Numbers the 16 bytes of both raw tables from 1 to 16: two 4-byte sort entries take 1 to 8, the
  // 8-byte key entry takes 9 to 16.
  for (std::size_t i = 0; i < 16; ++i) b[sort_at + i] = static_cast<unsigned char>(i + 1);

  EXPECT_EQ(load(b), 0);
  EXPECT_EQ(db_status, 0);
  EXPECT_EQ(report(), "");

  EXPECT_EQ(page_size, 2048);
  EXPECT_EQ(size_ft, 2);
  EXPECT_EQ(size_rt, 2);
  EXPECT_EQ(size_fd, 2);
  EXPECT_EQ(size_st, 2);
  EXPECT_EQ(size_mt, 2);
  EXPECT_EQ(size_srt, 2);
  EXPECT_EQ(size_kt, 1);

  ASSERT_EQ(file_table.size(), 2u);
  EXPECT_EQ(file_table[0].file_name, "customers.dat");
  EXPECT_EQ(file_table[0].file_kind, 'd');
  EXPECT_EQ(file_table[0].page_slots, 7);
  EXPECT_EQ(file_table[0].slot_bytes, 132);
  EXPECT_EQ(file_table[0].page_bytes, 1024);
  EXPECT_EQ(file_table[1].file_name, "keys.key");
  EXPECT_EQ(file_table[1].file_kind, 'k');
  EXPECT_EQ(file_table[1].page_slots, -3);
  EXPECT_EQ(file_table[1].slot_bytes, 32767);
  EXPECT_EQ(file_table[1].page_bytes, -32768);

  ASSERT_EQ(record_table.size(), 2u);
  // The file number is unsigned: read as signed, these bytes would give -2.
  EXPECT_EQ(record_table[0].file_no, 0xfffe);
  EXPECT_EQ(record_table[0].rec_len, 88);
  EXPECT_EQ(record_table[0].first_field, 0);
  EXPECT_EQ(record_table[0].field_count, 2);
  EXPECT_EQ(record_table[0].rec_flags, 0x8001);
  EXPECT_EQ(record_table[1].file_no, 1);
  EXPECT_EQ(record_table[1].rec_len, -5);
  EXPECT_EQ(record_table[1].first_field, 2);
  EXPECT_EQ(record_table[1].field_count, -1);
  EXPECT_EQ(record_table[1].rec_flags, 0);

  ASSERT_EQ(field_table.size(), 2u);
  const field_entry& f0 = field_table[0];
  EXPECT_EQ(f0.fld_type, 'c');
  EXPECT_EQ(f0.fld_len, 40);
  EXPECT_EQ(f0.fld_dims[0], 4);
  EXPECT_EQ(f0.fld_dims[1], 10);
  EXPECT_EQ(f0.fld_dims[2], 0);
  EXPECT_EQ(f0.fld_dims[3], 0);
  EXPECT_EQ(f0.fld_offset, 18);
  EXPECT_EQ(f0.fld_record, 0);
  EXPECT_EQ(f0.fld_flags, 0xfc06);
  // The flags hold the key number plus one in their top six bits: 62 + 1 = 63, shifted left by 10,
  // is 0xfc00, and the low bits add 6.
  EXPECT_EQ(opt_key(f0), 62);
  const field_entry& f1 = field_table[1];
  EXPECT_EQ(f1.fld_type, 'F');
  EXPECT_EQ(f1.fld_len, -1);
  EXPECT_EQ(f1.fld_dims[0], -1);
  EXPECT_EQ(f1.fld_dims[1], 2);
  EXPECT_EQ(f1.fld_dims[2], 3);
  EXPECT_EQ(f1.fld_dims[3], 32767);
  EXPECT_EQ(f1.fld_offset, -20);
  EXPECT_EQ(f1.fld_record, 1);
  EXPECT_EQ(f1.fld_flags, 0);
  // Zero in those bits means no optional key, which comes back as -1 and so stays distinct from
  // key 0.
  EXPECT_EQ(opt_key(f1), -1);

  ASSERT_EQ(set_table.size(), 2u);
  EXPECT_EQ(set_table[0].owner_type, 1);
  EXPECT_EQ(set_table[0].owner_offset, 60);
  EXPECT_EQ(set_table[0].first_member, 0);
  EXPECT_EQ(set_table[0].member_count, 2);
  EXPECT_EQ(set_table[0].set_flags, 1);
  EXPECT_EQ(set_table[1].owner_type, -1);
  EXPECT_EQ(set_table[1].owner_offset, 32767);
  EXPECT_EQ(set_table[1].first_member, 5);
  EXPECT_EQ(set_table[1].member_count, -2);
  EXPECT_EQ(set_table[1].set_flags, -32768);

  ASSERT_EQ(member_table.size(), 2u);
  EXPECT_EQ(member_table[0].member_type, 0);
  EXPECT_EQ(member_table[0].member_offset, 100);
  EXPECT_EQ(member_table[1].member_type, -7);
  EXPECT_EQ(member_table[1].member_offset, 3);

  EXPECT_EQ(sort_table, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(key_table, (std::vector<unsigned char>{9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(names_offset(), static_cast<std::int64_t>(names_at(d)));
  // The entry sizes are spelled out, 2218 bytes in all, so the offset is also checked without the
  // fixture's own arithmetic.
  EXPECT_EQ(names_offset(), 22 + 2 * 1038 + 2 * 12 + 2 * 20 + 2 * 12 + 2 * 8 + 2 * 4 + 8);
}

TEST_F(DictLoader, FileNameWithoutNulIsTakenWhole) {
  std::string name;
  // Fills the name field to its last byte and leaves no room for a NUL, so only the field's width
  // can end the name.
  for (int i = 0; i < 1025; ++i) name += static_cast<char>('a' + i % 26);
  dictionary d;
  d.files = {{name, 'd', 2, 30, 64}};
  buffer b = dictionary_bytes(d);
  // The bytes behind the name are not NUL either.
  for (std::size_t i = 1025; i < 1029; ++i) b[file_entry_at(d, 0) + i] = 'X';

  EXPECT_EQ(load(b), 0);
  ASSERT_EQ(file_table.size(), 1u);
  // A loader that looked for a NUL past the field would add at least the X bytes to the name.
  EXPECT_EQ(file_table[0].file_name, name);
  EXPECT_EQ(file_table[0].file_kind, 'd');
  EXPECT_EQ(file_table[0].page_slots, 2);
}

TEST_F(DictLoader, TruncatedFileLoadsWithMissingBytesZero) {
  dictionary d;
  d.files = {{"customers.dat", 'd', 7, 132, 1024}};
  // The values behind the cut are nonzero, so a zero found after the load can only stand for a
  // missing byte.
  d.records = {{3, 50, 1, 1, 1}, {9, 77, 3, 4, 1}};
  d.fields = {{'c', 40, {4, 0, 0, 0}, 18, 1, 2}};
  d.sets = {{1, 60, 0, 1, 1}};
  d.members = {{1, 20}};
  d.key_entries = 2;

  // Cut inside the second record entry, right after its rec_len.
  EXPECT_EQ(load(truncated(dictionary_bytes(d), record_entry_at(d, 1) + 4)), 0);
  EXPECT_EQ(db_status, 0);
  EXPECT_EQ(report(), "");
  // The table sizes come from the header, which is complete, and not from how much of the file is
  // left.
  EXPECT_EQ(size_rt, 2);
  ASSERT_EQ(record_table.size(), 2u);
  EXPECT_EQ(record_table[0].rec_len, 50);
  EXPECT_EQ(record_table[0].rec_flags, 1);
  EXPECT_EQ(record_table[1].file_no, 9);
  EXPECT_EQ(record_table[1].rec_len, 77);
  EXPECT_EQ(record_table[1].first_field, 0);
  EXPECT_EQ(record_table[1].field_count, 0);
  EXPECT_EQ(record_table[1].rec_flags, 0);
  ASSERT_EQ(field_table.size(), 1u);
  EXPECT_EQ(field_table[0].fld_type, 0);
  EXPECT_EQ(field_table[0].fld_len, 0);
  EXPECT_EQ(field_table[0].fld_dims[0], 0);
  EXPECT_EQ(field_table[0].fld_offset, 0);
  EXPECT_EQ(field_table[0].fld_flags, 0);
  ASSERT_EQ(set_table.size(), 1u);
  EXPECT_EQ(set_table[0].owner_offset, 0);
  EXPECT_EQ(set_table[0].member_count, 0);
  ASSERT_EQ(member_table.size(), 1u);
  EXPECT_EQ(member_table[0].member_offset, 0);
  // Two key entries of 8 bytes are still allotted and filled with zeros.
  EXPECT_EQ(key_table, std::vector<unsigned char>(16, 0));

  // Cut inside the first file name: the name keeps what was read.
  restart();
  EXPECT_EQ(load(truncated(dictionary_bytes(d), file_entry_at(d, 0) + 5)), 0);
  EXPECT_EQ(report(), "");
  ASSERT_EQ(file_table.size(), 1u);
  // Five bytes of the name are present, and the zeros that stand in for the rest end it.
  EXPECT_EQ(file_table[0].file_name, "custo");
  EXPECT_EQ(file_table[0].file_kind, '\0');
  EXPECT_EQ(file_table[0].page_slots, 0);
  EXPECT_EQ(file_table[0].slot_bytes, 0);
  EXPECT_EQ(file_table[0].page_bytes, 0);
  ASSERT_EQ(record_table.size(), 2u);
  EXPECT_EQ(record_table[0].rec_len, 0);
  EXPECT_EQ(record_table[1].rec_len, 0);
}

TEST_F(DictLoader, NegativeCountEndsTheLoadAfterEarlierTables) {
  dictionary d;
  d.files = {{"customers.dat", 'd', 7, 132, 1024}};
  d.records = {{0, 50, 0, 1, 0}};
  d.fields = {{'c', 40, {}, 18, 0, 0}};
  d.sets = {{0, 60, 0, 0, 0}};
  // Replaces the counts in the header, in file order; the third is the field count. The entries
  // themselves are still written, so only the count is at fault.
  d.counts = std::array<std::int16_t, 7>{1, 1, -1, 1, 0, 0, 0};

  EXPECT_EQ(load(d), -904);
  EXPECT_EQ(db_status, -904);
  EXPECT_EQ(report(), "\n*** Ombrix database error -904 - unable to allocate sufficient memory\n");
  // The count keeps the value read from the header, so after a failed load it does not tell the
  // size of its table.
  EXPECT_EQ(size_fd, -1);
  ASSERT_EQ(file_table.size(), 1u);
  EXPECT_EQ(file_table[0].file_name, "customers.dat");
  ASSERT_EQ(record_table.size(), 1u);
  EXPECT_EQ(record_table[0].rec_len, 50);
  EXPECT_TRUE(field_table.empty());
  // Its own count is a valid 1, but the load has ended at the field table before it.
  EXPECT_TRUE(set_table.empty());

  // A negative first count loads nothing at all.
  restart();
  // The smallest 16-bit value, now in the first count, so the load fails before any table is
  // filled.
  d.counts = std::array<std::int16_t, 7>{-32768, 1, 1, 1, 0, 0, 0};
  EXPECT_EQ(load(d), -904);
  EXPECT_EQ(report(), "\n*** Ombrix database error -904 - unable to allocate sufficient memory\n");
  EXPECT_TRUE(file_table.empty());
  EXPECT_TRUE(record_table.empty());
}

}  // namespace
}  // namespace quarnel::fixture
