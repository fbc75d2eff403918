// The slot walk's state and one slot's report: reading a slot, its slot line, record
// header and stored optional keys.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/common/bytes.h"
#include "core/common/fd.h"
#include "core/common/layout.h"
#include "core/common/out.h"
#include "core/common/slot_reader.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "quarnel/report.h"

namespace quarnel {

int header = 1, formatted = 1, hex = 1;
int slots_per_pg = 0, slot_len = 0, pgsize = 0;
int df = -1;

bytes rec;
std::int64_t addr = 0;
std::int16_t rid = 0;
std::int16_t rtn = 0;
int deleted = 0;
int rlb_clear = 1;
std::int64_t dba = 0;

namespace {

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
  rec = {};
  if (geometry_ok) reader.open(df, pgsize, slots_per_pg, slot_len);
  pointers_index();
}

void report_close() {
  if (df >= 0) ::close(df);
  df = -1;
}

bool rtn_valid() {
  return rtn >= 0 && static_cast<std::size_t>(rtn) < record_table.size();
}

field_span rtn_fields() {
  const record_entry& t = record_table[static_cast<std::size_t>(rtn)];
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

  out_put("SLOT: ");
  out_int(slot_no, 14, align::left);
  out_put("  ADDR: ");
  out_hex(static_cast<std::uint64_t>(addr), 1);
  out_put("H    TYPE: ");
  if (valid) {
    out_put(name_of(names.rec_names, rtn));
  } else {
    out_put("*** invalid record type ");
    out_int(rtn, 0);
    out_put(" ***");
  }
  out_putc('\n');

  if (header || formatted) {
    dba = get_asserted<std::int64_t>(r, slot::dba_at);
    out_put(" RID: ");
    // The word widened with its sign: a deleted slot's id shows eight digits.
    std::uint32_t word = static_cast<std::uint32_t>(static_cast<std::int32_t>(rid));
    out_hex(word, 4);
    out_put(rlb_clear ? "             RLB: clear    " : "             RLB: set      ");
    if (deleted) {
      out_put("DELETED, NEXT AT ");
      out_int(dba, 0);
      out_putc('\n');
    } else {
      out_put("DBA: ");
      out_dba(dba);
      out_put("   ");
      if (valid && timestamped(rtn) && r.size() >= slot::header_len_timestamped) {
        out_put("CTIME: ");
        out_int(get_asserted<std::int32_t>(r, slot::ctime_at), 6, align::zero);
        out_put("   UTIME: ");
        out_int(get_asserted<std::int32_t>(r, slot::utime_at), 6, align::zero);
      }
      out_putc('\n');
      if (valid) pr_optkeys();
      if (size_st > 0) {
        pr_sets();
        pr_members();
      }
    }
  }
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
