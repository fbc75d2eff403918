// The dictionary loader: the header, the seven tables decoded into entries.
#include "core/dictionary/dict.h"

#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "core/common/bytes.h"
#include "core/common/fd.h"
#include "core/status/status.h"

namespace quarnel {

// Reads a compiled dictionary file into one value, loaded_dictionary, whose members are reached
// through the references bound below. tabinit checks the version, stores the eight counts, then
// takes the seven tables strictly in file order, because nothing seeks and each table starts where
// the one before it ended. Five tables go through load_table, which gets raw bytes from read_table
// and hands one entry-sized slice at a time to a decoder; the sort and key tables stay raw. A
// failure returns at once, leaving the counts and tables stored so far in place.
dictionary loaded_dictionary;

// These are bound to the members, not copies of them, so they stay right when the whole dictionary
// is swapped or assigned.
std::int16_t &page_size = loaded_dictionary.page_size, &size_ft = loaded_dictionary.size_ft,
             &size_rt = loaded_dictionary.size_rt, &size_fd = loaded_dictionary.size_fd,
             &size_st = loaded_dictionary.size_st, &size_mt = loaded_dictionary.size_mt,
             &size_srt = loaded_dictionary.size_srt, &size_kt = loaded_dictionary.size_kt;
std::vector<file_entry>& file_table = loaded_dictionary.file_table;
std::vector<record_entry>& record_table = loaded_dictionary.record_table;
std::vector<field_entry>& field_table = loaded_dictionary.field_table;
std::vector<set_entry>& set_table = loaded_dictionary.set_table;
std::vector<member_entry>& member_table = loaded_dictionary.member_table;
std::vector<unsigned char>& sort_table = loaded_dictionary.sort_table;
std::vector<unsigned char>& key_table = loaded_dictionary.key_table;

std::int64_t (&table_missing)[table_count] = loaded_dictionary.table_missing;
const char* const table_names[table_count] = {"file",   "record", "field", "set",
                                              "member", "sort",   "key"};

const char* const compat_dbd[] = {"V3.00\x1a"};
// Bounds the version loop in tabinit, so it must grow with compat_dbd.
const int size_compat = 1;

namespace {

// Reads table `t` of `count` entries of `size` bytes into a zero-filled block and
// counts the entries the file does not hold in full.
int read_table(int fd, int t, std::int16_t count, int size, std::vector<unsigned char>& raw) {
  raw.clear();
  if (count == 0) return 0;
  // Must come before the cast below, which would turn a negative count into a huge size.
  if (count < 0) return dberr(-904);
  std::size_t n = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
  try {
    // The zeros are what an entry cut off by the end of the file decodes from.
    raw.assign(n, 0);
  } catch (const std::bad_alloc&) {
    return dberr(-904);
  }
  long got = read_full(fd, raw.data(), n);
  if (got < 0) return dberr(-914);
  // The division rounds down, so an entry read in part counts as missing: 3 entries of 12 bytes
  // with 30 bytes read give 3 - 2 = 1.
  table_missing[t] = count - got / size;
  return 0;
}

template <class Entry, class Decode>
int load_table(int fd, int t, std::int16_t count, int size, std::vector<Entry>& table,
               Decode decode) {
  std::vector<unsigned char> raw;
  if (int s = read_table(fd, t, count, size, raw)) return s;
  bytes b(raw);
  try {
    // The count cannot be negative here, since read_table has refused that; a count of 0 empties
    // the table.
    table.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return dberr(-904);
  }
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] =
        decode(b.subspan(i * static_cast<std::size_t>(size), static_cast<std::size_t>(size)));
  return 0;
}

file_entry decode_file(bytes e) {
  file_entry f{};
  const char* name = reinterpret_cast<const char*>(e.data());
  // A name that fills its field has no NUL, so the length is bounded by the field.
  f.file_name.assign(name, strnlen(name, dbd::file_name_len));
  f.file_kind = static_cast<char>(e[dbd::file_kind_at]);
  f.page_slots = get<std::int16_t>(e, dbd::page_slots_at);
  f.slot_bytes = get<std::int16_t>(e, dbd::slot_bytes_at);
  f.page_bytes = get<std::int16_t>(e, dbd::page_bytes_at);
  return f;
}

record_entry decode_record(bytes e) {
  // Values match the members of record_entry by position, so reordering that struct would
  // misassign them.
  return record_entry{get<std::uint16_t>(e, 0), get<std::int16_t>(e, 2), get<std::int16_t>(e, 6),
                      get<std::int16_t>(e, 8), get<std::uint16_t>(e, 10)};
}

field_entry decode_field(bytes e) {
  field_entry f{};
  f.fld_type = e[1];
  f.fld_len = get<std::int16_t>(e, 2);
  for (std::size_t d = 0; d < std::size(f.fld_dims); ++d)
    f.fld_dims[d] = get<std::int16_t>(e, 4 + 2 * d);
  f.fld_offset = get<std::int16_t>(e, 14);
  f.fld_record = get<std::int16_t>(e, 16);
  f.fld_flags = get<std::uint16_t>(e, 18);
  return f;
}

set_entry decode_set(bytes e) {
  return set_entry{get<std::int16_t>(e, 2), get<std::int16_t>(e, 4), get<std::int16_t>(e, 6),
                   get<std::int16_t>(e, 8), get<std::int16_t>(e, 10)};
}

member_entry decode_member(bytes e) {
  return member_entry{get<std::int16_t>(e, 0), get<std::int16_t>(e, 2)};
}

}  // namespace

int tabinit(const char* path) {
  // Cleared first because read_table leaves its count alone for an empty table or a failed read.
  for (std::int64_t& m : table_missing) m = 0;
  fd_guard fd{open_u(path)};
  if (fd.fd < 0) return dberr(-4);

  // The extra byte stays zero and ends the string for strcmp.
  unsigned char version[dbd::version_len + 1] = {};
  if (read_full(fd.fd, version, dbd::version_len) < 0) return dberr(-914);
  bool accepted = false;
  for (int i = 0; i < size_compat && !accepted; ++i)
    accepted = std::strcmp(reinterpret_cast<const char*>(version), compat_dbd[i]) == 0;
  if (!accepted) return dberr(-21);

  unsigned char counts[dbd::counts_len] = {};
  // Counts missing from a short header stay 0, and their tables load as empty.
  if (read_full(fd.fd, counts, sizeof counts) < 0) return dberr(-914);
  bytes c(counts);
  page_size = get<std::int16_t>(c, 0);
  size_ft = get<std::int16_t>(c, 2);
  size_rt = get<std::int16_t>(c, 4);
  size_fd = get<std::int16_t>(c, 6);
  size_st = get<std::int16_t>(c, 8);
  size_mt = get<std::int16_t>(c, 10);
  size_srt = get<std::int16_t>(c, 12);
  size_kt = get<std::int16_t>(c, 14);

  if (int s = load_table(fd.fd, 0, size_ft, dbd::file_entry, file_table, decode_file)) return s;
  if (int s = load_table(fd.fd, 1, size_rt, dbd::record_entry, record_table, decode_record))
    return s;
  if (int s = load_table(fd.fd, 2, size_fd, dbd::field_entry, field_table, decode_field)) return s;
  if (int s = load_table(fd.fd, 3, size_st, dbd::set_entry, set_table, decode_set)) return s;
  if (int s = load_table(fd.fd, 4, size_mt, dbd::member_entry, member_table, decode_member))
    return s;
  if (int s = read_table(fd.fd, 5, size_srt, dbd::sort_entry, sort_table)) return s;
  if (int s = read_table(fd.fd, 6, size_kt, dbd::key_entry, key_table)) return s;

  db_status = 0;
  return 0;
}

std::int64_t names_offset() {
  // Depends on the counts tabinit stored: one record type and two fields alone give 22 + 12 + 40 =
  // 74.
  return std::int64_t{dbd::header_len} + std::int64_t{dbd::file_entry} * size_ft +
         std::int64_t{dbd::record_entry} * size_rt + std::int64_t{dbd::field_entry} * size_fd +
         std::int64_t{dbd::set_entry} * size_st + std::int64_t{dbd::member_entry} * size_mt +
         std::int64_t{dbd::sort_entry} * size_srt + std::int64_t{dbd::key_entry} * size_kt;
}

void tables_reset() {
  // The names are set aside because the assignment below would clear them too; names_reset empties
  // them separately.
  name_lists kept = std::move(loaded_dictionary.names);
  loaded_dictionary = dictionary{};
  loaded_dictionary.names = std::move(kept);
}

}  // namespace quarnel
