// The slot walk's state and one slot's report: reading a slot, its slot line, record
// header and stored optional keys.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "core/common/bytes.h"
#include "core/common/fd.h"
#include "core/common/layout.h"
#include "core/common/out.h"
#include "core/common/slot_reader.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "quarnel/report.h"

namespace quarnel {

// The starting values here and below must match those report_reset puts back, or a second run in
// the same process would start differently from the first.
int header = 1, formatted = 1, hex = 1;
int slots_per_pg = 0, slot_len = 0, pgsize = 0;
int df = -1;

bytes rec;
std::int64_t addr = 0;
std::int16_t rid = 0;
std::int16_t rtn = 0;
int deleted = 0;
int rlb_clear = 1;
// Read only when the header or formatted section is on; with both off it keeps its earlier value.
std::int64_t dba = 0;

namespace {

// Room for the slot line but its type name (6 + 20 + 8 + 16 + 11, then 24 + 6 + 4 for an
// invalid type, and the newline), or for the header line (6 + 8 + 27 + 5 + 23 + 3 + 7 +
// 11 + 10 + 11 + 1).
constexpr std::size_t header_line_room = 128;
// The sum is 96. The type name has no fixed limit, so pr_record adds its length to the
// reservation.
static_assert(6 + 20 + 8 + 16 + 11 + 24 + 6 + 4 + 1 <= header_line_room);
// The sum is 112. The deleted form is shorter, 6 + 8 + 27 + 17 + 20 + 1 = 79, so this check covers
// it too.
static_assert(6 + 8 + 27 + 5 + dba_text_len + 3 + 7 + 11 + 10 + 11 + 1 <= header_line_room);

// False until report_open has seen a geometry slots can be read with.
bool geometry_ok = false;

// The data file's slots, read ahead in blocks.
slot_reader reader;

}  // namespace

void report_select(int with_header, int with_formatted, int with_hex) {
  header = with_header;
  formatted = with_formatted;
  hex = with_hex;
}

void report_open(const file_entry& f, int fd) {
  df = fd;
  slots_per_pg = f.page_slots;
  slot_len = f.slot_bytes;
  pgsize = f.page_bytes;
  if (slot_len < 0) {
    err_put("unable to allocate sufficient memory\n");
    quit(1);
  }
  geometry_ok = geometry_readable(slots_per_pg, slot_len, pgsize);
  // rec points into the reader's block, so it is emptied before the reader is opened on another
  // file.
  rec = {};
  if (geometry_ok) reader.open(df, pgsize, slots_per_pg, slot_len);
  pointers_index();
}

void report_close() {
  if (df >= 0) ::close(df);
  // Makes a second call harmless: the number may by then belong to another open file.
  df = -1;
}

bool rtn_valid() {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  return rtn >= 0 && static_cast<std::size_t>(rtn) < record_table.size();
}

field_span rtn_fields() {
  const record_entry& t = record_table[static_cast<std::size_t>(rtn)];
  // Widened before adding, so a damaged pair cannot overflow. First field -3 with count 10 gives
  // [0, 7); a first field past the table gives first >= end, which callers' loops treat as empty.
  std::int64_t end = std::int64_t{t.first_field} + t.field_count;
  return field_span{t.first_field < 0 ? 0 : t.first_field, std::min(end, std::ssize(field_table))};
}

void pr_record(std::int64_t slot_no) {
  if (!geometry_ok) {
    err_put("invalid page geometry\n");
    quit(1);
  }
  if (reader.read(slot_no) != slot_read::whole) {
    err_put("error reading file\n");
    quit(1);
  }
  addr = reader.offset();
  rec = reader.slot();
  bytes r = rec;
  rid = get_asserted<std::int16_t>(r, slot::rid_at);
  rid_word w = decode_rid(rid);
  rtn = w.rtn;
  deleted = w.deleted ? 1 : 0;
  rlb_clear = w.locked ? 0 : 1;
  bool valid = rtn_valid();

  // Each line is built in room reserved for the longest it may be.
  std::string_view type_name = valid ? name_of(names.rec_names, rtn) : std::string_view();
  char* line = out_reserve(header_line_room + type_name.size());
  char* p = put_text(line, "SLOT: ");
  p = put_int(p, slot_no, 14, align::left);
  p = put_text(p, "  ADDR: ");
  p = put_hex(p, static_cast<std::uint64_t>(addr), 1);
  p = put_text(p, "H    TYPE: ");
  if (valid) {
    p = put_text(p, type_name);
  } else {
    p = put_text(p, "*** invalid record type ");
    p = put_int(p, rtn, 0);
    p = put_text(p, " ***");
  }
  *p++ = '\n';
  out_commit(static_cast<std::size_t>(p - line));

  if (header || formatted) {
    // In a deleted slot this field holds the next slot of the delete chain, so it is printed as a
    // plain number.
    dba = get_asserted<std::int64_t>(r, slot::dba_at);
    line = out_reserve(header_line_room);
    p = put_text(line, " RID: ");
    // The word widened with its sign: a deleted slot's id shows eight digits.
    std::uint32_t word = static_cast<std::uint32_t>(static_cast<std::int32_t>(rid));
    // An unlocked record of type 2 is stored as 2; deleted, it is stored as the complement -3,
    // which widens to 0xFFFFFFFD.
    p = put_hex(p, word, 4);
    p = put_text(p, rlb_clear ? "             RLB: clear    " : "             RLB: set      ");
    if (deleted) {
      p = put_text(p, "DELETED, NEXT AT ");
      p = put_int(p, dba, 0);
      *p++ = '\n';
      out_commit(static_cast<std::size_t>(p - line));
    } else {
      p = put_text(p, "DBA: ");
      p = put_dba(p, dba);
      p = put_text(p, "   ");
      // The geometry check guarantees only the plain header, so a slot too short for the
      // timestamps prints its line without them.
      if (valid && timestamped(rtn) && r.size() >= slot::header_len_timestamped) {
        p = put_text(p, "CTIME: ");
        p = put_int(p, get_asserted<std::int32_t>(r, slot::ctime_at), 6, align::zero);
        p = put_text(p, "   UTIME: ");
        p = put_int(p, get_asserted<std::int32_t>(r, slot::utime_at), 6, align::zero);
      }
      *p++ = '\n';
      out_commit(static_cast<std::size_t>(p - line));
      if (valid) pr_optkeys();
      if (size_st > 0) {
        pr_sets();
        pr_members();
      }
    }
  }
  // Deleted slots get here too. The valid test must come first, because rtn indexes the table.
  if (formatted && valid && record_table[static_cast<std::size_t>(rtn)].field_count > 0)
    pr_fields();
  if (hex) pr_hex();
  out_putc('\n');
}

void pr_optkeys() {
  bool label = false;
  for (auto [i, end] = rtn_fields(); i < end; ++i) {
    const field_entry& f = field_table[static_cast<std::size_t>(i)];
    int k = opt_key(f);
    if (k < 0) continue;
    // The label appears at the first optional key of the type, stored or not, so a type whose keys
    // are all unstored prints the label alone.
    if (!label) {
      out_put("\n   STORED OPT KEYS: ");
      label = true;
    }
    if (key_stored(rec, key_bit_of(k, timestamped(f.fld_record)))) {
      out_put(name_of(names.fld_names, i));
      out_put("  ");
    }
  }
  if (label) out_putc('\n');
}

void report_reset() {
  report_select(1, 1, 1);
  report_close();
  slots_per_pg = slot_len = pgsize = 0;
  geometry_ok = false;
  // Emptied before the reader drops the block it points into.
  rec = {};
  reader.clear();
  addr = 0;
  rid = rtn = 0;
  deleted = 0;
  rlb_clear = 1;
  dba = 0;
  pointers_reset();
}

}  // namespace quarnel
