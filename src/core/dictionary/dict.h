// The compiled dictionary: header counts and the seven tables, decoded once into
// named fields. Offsets and indices are kept exactly as stored; every user checks
// them against the table or slot it reaches into.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/common/fd.h"

namespace quarnel {

// Layout of the dictionary file: the header, then the seven tables in order, then the
// names section. Every value in the native byte order of the writer.
namespace dbd {
// Header:
//   version  char[6]    @0   one of compat_dbd
//   counts   int16[8]   @6   page_size, size_ft, size_rt, size_fd, size_st, size_mt,
//                            size_srt, size_kt
constexpr int version_len = 6;
constexpr int counts_at = version_len;
constexpr int counts_len = 8 * 2;
constexpr int header_len = counts_at + counts_len;  // 22

// File table entry:
//   file_name   char[1025]  @0     NUL-padded
//   (4 bytes not read)      @1025
//   file_kind   char        @1029  'd' for a data file
//   page_slots  int16       @1030
//   slot_bytes  int16       @1032
//   page_bytes  int16       @1034
//   (2 bytes not read)      @1036
constexpr int file_name_len = 1025;
constexpr int file_kind_at = file_name_len + 4;
constexpr int page_slots_at = file_kind_at + 1;
constexpr int slot_bytes_at = page_slots_at + 2;
constexpr int page_bytes_at = slot_bytes_at + 2;
constexpr int file_entry = page_bytes_at + 2 + 2;  // 1038

// Record table entry: file_no uint16 @0, rec_len int16 @2, (2 bytes not read) @4,
// first_field int16 @6, field_count int16 @8, rec_flags uint16 @10.
constexpr int record_entry = 12;
// Field table entry: (1 byte not read) @0, fld_type char @1, fld_len int16 @2,
// fld_dims int16[4] @4, (2 bytes not read) @12, fld_offset int16 @14,
// fld_record int16 @16, fld_flags uint16 @18.
constexpr int field_entry = 20;
// Set table entry: (2 bytes not read) @0, owner_type int16 @2, owner_offset int16 @4,
// first_member int16 @6, member_count int16 @8, set_flags int16 @10.
constexpr int set_entry = 12;
// Member table entry: member_type int16 @0, member_offset int16 @2, (4 bytes not
// read) @4.
constexpr int member_entry = 8;
// Sort and key table entries are kept as raw bytes.
constexpr int sort_entry = 4;
constexpr int key_entry = 8;
}  // namespace dbd

struct file_entry {
  std::string file_name;  // up to its first NUL, or all 1025 bytes without one
  char file_kind;         // 'd' marks a data file
  std::int16_t page_slots;
  std::int16_t slot_bytes;
  std::int16_t page_bytes;
};

struct record_entry {
  std::uint16_t file_no;
  std::int16_t rec_len;
  std::int16_t first_field;
  std::int16_t field_count;  // -1 for the system record
  std::uint16_t rec_flags;   // bit 0: creation and update times in the slot
};

// An array field has at most this many dimensions; a 0 in fld_dims ends the list.
constexpr int max_dims = 4;

struct field_entry {
  unsigned char fld_type;
  std::int16_t fld_len;
  std::int16_t fld_dims[max_dims];
  std::int16_t fld_offset;
  std::int16_t fld_record;
  std::uint16_t fld_flags;
};

struct set_entry {
  std::int16_t owner_type;
  std::int16_t owner_offset;
  std::int16_t first_member;
  std::int16_t member_count;
  std::int16_t set_flags;  // bit 0: the set pointer carries an update time
};

struct member_entry {
  std::int16_t member_type;
  std::int16_t member_offset;
};

constexpr std::uint16_t rec_timestamped = 0x0001;
constexpr std::uint16_t fld_grouped = 0x0002;
constexpr std::uint16_t fld_unsigned = 0x0004;
constexpr std::int16_t set_timestamped = 0x0001;

// For each table in file order (file, record, field, set, member, sort, key).
constexpr int table_count = 7;
extern const char* const table_names[table_count];

// Record, field and set names, from the names section at the end of the dictionary.
struct name_lists {
  std::vector<std::string> rec_names;  // size_rt entries, by record type number
  std::vector<std::string> fld_names;  // size_fd entries, by field number
  std::vector<std::string> set_names;  // size_st entries, by set number
};

// A whole dictionary as a value: its header counts, its tables and its names. A tool
// that compares two databases holds one for each.
struct dictionary {
  // Header counts, as stored.
  std::int16_t page_size = 0, size_ft = 0, size_rt = 0, size_fd = 0, size_st = 0, size_mt = 0,
               size_srt = 0, size_kt = 0;
  // The tables; empty when their count is 0. Sort and key entries stay raw bytes.
  std::vector<file_entry> file_table;
  std::vector<record_entry> record_table;
  std::vector<field_entry> field_table;
  std::vector<set_entry> set_table;
  std::vector<member_entry> member_table;
  std::vector<unsigned char> sort_table;
  std::vector<unsigned char> key_table;
  // For each table, how many of its entries the file did not hold in full (they read
  // as zeros).
  std::int64_t table_missing[table_count] = {};
  name_lists names;
};

// The dictionary in use, which every reader of the tables and names sees through the
// names below. Written by tabinit, names_init, tables_reset and names_reset alone,
// and swapped whole by use_dictionary.
extern dictionary loaded_dictionary;

// Header counts, as stored.
extern std::int16_t &page_size, &size_ft, &size_rt, &size_fd, &size_st, &size_mt, &size_srt,
    &size_kt;

// The tables; empty when their count is 0. Sort and key entries stay raw bytes.
extern std::vector<file_entry>& file_table;
extern std::vector<record_entry>& record_table;
extern std::vector<field_entry>& field_table;
extern std::vector<set_entry>& set_table;
extern std::vector<member_entry>& member_table;
extern std::vector<unsigned char>& sort_table;
extern std::vector<unsigned char>& key_table;

// For each table in file order, how many of its entries the file did not hold in full;
// written by tabinit.
extern std::int64_t (&table_missing)[table_count];

// Makes `d` the dictionary in use and leaves in `d` the one that was, in constant
// time: a tool holding two dictionaries puts in use the one a slot belongs to.
inline void use_dictionary(dictionary& d) {
  std::swap(loaded_dictionary, d);
}

// Accepted version strings.
extern const char* const compat_dbd[];
extern const int size_compat;

// Loads the dictionary file `path`, opened read-only. Returns 0, or a status already
// announced through dberr: -4 cannot open, -21 unknown version, -904 a table cannot be
// allocated (a negative count), -914 a read failed. Bytes a truncated file lacks read
// as zero, and table_missing says how many entries of each table that touched.
int tabinit(const char* path);

// File offset of the names section that follows the key table.
std::int64_t names_offset();

// Optional key number of a field (0 to 62), or -1 when it is no optional key.
inline int opt_key(const field_entry& f) {
  return ((f.fld_flags >> 10) & 0x3f) - 1;
}

// True when record type `type` lies in the record table and its slots carry creation
// and update times after the slot header.
inline bool timestamped(std::int64_t type) {
  return type >= 0 && static_cast<std::uint64_t>(type) < record_table.size() &&
         (record_table[static_cast<std::size_t>(type)].rec_flags & rec_timestamped) != 0;
}

// Empties the tables and counts.
void tables_reset();

}  // namespace quarnel
