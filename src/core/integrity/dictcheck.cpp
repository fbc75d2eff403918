// Dictionary checks (short tables, record types outside their slots, sets naming no
// record type) and the plan of each record type's set and member pointers.
#include <cstdio>
#include <string>

#include "core/common/layout.h"
#include "core/companion/companion.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "core/format/format.h"
#include "core/integrity/integrity.h"

namespace quarnel::integrity {

namespace {

// A name through the dump's escaping, or "#n" when the dictionary holds none.
std::string escaped(const std::vector<std::string>& list, int n) {
  const std::string& s = name_of(list, n);
  if (s.empty()) {
    char t[16];
    std::snprintf(t, sizeof t, "#%d", n);
    return t;
  }
  char buf[line_room];
  int pos = 0;
  buf[0] = '\0';
  txtcpy(&pos, buf, reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  return std::string(buf, static_cast<std::size_t>(pos));
}

using companion::num;

bool type_exists(int t) {
  return t >= 0 && static_cast<std::size_t>(t) < record_table.size();
}

// The slot length of record type t's file, or -1 when that is no data file.
int slot_len_of(int t) {
  std::size_t f = record_table[static_cast<std::size_t>(t)].file_no;
  if (f >= file_table.size() || file_table[f].file_kind != 'd') return -1;
  return file_table[f].slot_bytes;
}

void outside(context& c, int t, int set, std::string what, std::int64_t off, std::int64_t len,
             int slot_len) {
  finding f;
  f.k = kind::dict_outside_slot;
  f.rtype = t;
  f.set = set;
  f.expected = "at most " + num(slot_len);
  f.found = num(off) + " to " + num(off + len);
  f.message = "record type " + type_name(c, t) + ": " + what + " at " + num(off) + ", " + num(len) +
              " bytes, reaches past the slot length " + num(slot_len);
  report(c, f);
}

bool fits(std::int64_t off, std::int64_t len, int slot_len) {
  return off >= 0 && len >= 0 && off + len <= slot_len;
}

}  // namespace

namespace {
const std::string unknown = "?";
}  // namespace

const std::string& type_name(const context& c, int t) {
  return name_of(c.type_names, t, unknown);
}
const std::string& set_name(const context& c, int s) {
  return name_of(c.set_names, s, unknown);
}
const std::string& file_name(const context& c, int e) {
  return name_of(c.file_names, e, unknown);
}

void check_dictionary(context& c) {
  c.type_names.clear();
  c.set_names.clear();
  c.file_names.clear();
  for (std::size_t t = 0; t < record_table.size(); ++t)
    c.type_names.push_back(escaped(names.rec_names, static_cast<int>(t)));
  for (std::size_t s = 0; s < set_table.size(); ++s)
    c.set_names.push_back(escaped(names.set_names, static_cast<int>(s)));
  std::vector<std::string> raw_files;
  for (const file_entry& e : file_table) raw_files.push_back(e.file_name);
  for (std::size_t e = 0; e < file_table.size(); ++e)
    c.file_names.push_back(escaped(raw_files, static_cast<int>(e)));

  for (int t = 0; t < table_count; ++t) {
    if (table_missing[t] <= 0) continue;
    std::int64_t total = 0;
    switch (t) {
      case 0:
        total = size_ft;
        break;
      case 1:
        total = size_rt;
        break;
      case 2:
        total = size_fd;
        break;
      case 3:
        total = size_st;
        break;
      case 4:
        total = size_mt;
        break;
      case 5:
        total = size_srt;
        break;
      default:
        total = size_kt;
        break;
    }
    finding f;
    f.k = kind::dict_short_table;
    f.expected = num(total) + " entries";
    f.found = num(total - table_missing[t]) + " entries";
    f.message = std::string(table_names[t]) + " table: " + num(table_missing[t]) + " of " +
                num(total) + " entries missing from the file (read as zeros)";
    report(c, f);
  }

  c.plans.assign(record_table.size(), type_plan{});
  for (std::size_t t = 0; t < record_table.size(); ++t) {
    const record_entry& r = record_table[t];
    int ti = static_cast<int>(t);
    int len = slot_len_of(ti);
    if (len < 0) {
      finding f;
      f.k = kind::dict_record_file;
      f.rtype = ti;
      f.expected = "a data file";
      f.found = "file " + num(r.file_no);
      f.message = "record type " + type_name(c, ti) + ": file " + num(r.file_no) +
                  " is no data file of the database";
      report(c, f);
      continue;
    }
    c.plans[t].usable = true;
    c.plans[t].file = r.file_no;
    if (r.field_count <= 0) continue;
    for (std::int64_t k = r.first_field; k < std::int64_t{r.first_field} + r.field_count; ++k) {
      if (k < 0 || static_cast<std::uint64_t>(k) >= field_table.size()) continue;
      const field_entry& fe = field_table[static_cast<std::size_t>(k)];
      if (fits(fe.fld_offset, fe.fld_len, len)) continue;
      outside(c, ti, -1, "field " + escaped(names.fld_names, static_cast<int>(k)), fe.fld_offset,
              fe.fld_len, len);
    }
  }

  for (std::size_t s = 0; s < set_table.size(); ++s) {
    const set_entry& se = set_table[s];
    int si = static_cast<int>(s);
    if (!type_exists(se.owner_type)) {
      finding f;
      f.k = kind::dict_set_owner;
      f.set = si;
      f.expected = "below " + num(static_cast<std::int64_t>(record_table.size()));
      f.found = num(se.owner_type);
      f.message = "set " + set_name(c, si) + ": owner record type " + num(se.owner_type) +
                  " does not exist";
      report(c, f);
    } else if (type_plan& p = c.plans[static_cast<std::size_t>(se.owner_type)]; p.usable) {
      int len = slot_len_of(se.owner_type);
      if (fits(se.owner_offset, set_pointer_len, len))
        p.owns.push_back({si, se.owner_offset});
      else
        outside(c, se.owner_type, si, "set pointer of " + set_name(c, si), se.owner_offset,
                set_pointer_len, len);
    }
    if (se.member_count <= 0) continue;
    std::int64_t lo = se.first_member, hi = lo + se.member_count;
    if (lo < 0 || hi > static_cast<std::int64_t>(member_table.size())) {
      finding f;
      f.k = kind::dict_member_type;
      f.set = si;
      f.expected = "entries 0 to " + num(static_cast<std::int64_t>(member_table.size()) - 1);
      f.found = "entries " + num(lo) + " to " + num(hi - 1);
      f.message = "set " + set_name(c, si) + ": member entries " + num(lo) + " to " + num(hi - 1) +
                  " lie outside the member table of " +
                  num(static_cast<std::int64_t>(member_table.size())) + " entries";
      report(c, f);
    }
    for (std::int64_t m = lo < 0 ? 0 : lo;
         m < hi && static_cast<std::uint64_t>(m) < member_table.size(); ++m) {
      const member_entry& me = member_table[static_cast<std::size_t>(m)];
      if (!type_exists(me.member_type)) {
        finding f;
        f.k = kind::dict_member_type;
        f.set = si;
        f.expected = "below " + num(static_cast<std::int64_t>(record_table.size()));
        f.found = num(me.member_type);
        f.message = "set " + set_name(c, si) + ": member entry " + num(m) + " names record type " +
                    num(me.member_type) + ", which does not exist";
        report(c, f);
        continue;
      }
      type_plan& p = c.plans[static_cast<std::size_t>(me.member_type)];
      if (!p.usable) continue;
      // Sets come in order, so a type named twice by this set has it last.
      if (!p.joins.empty() && p.joins.back().set == si) continue;
      int len = slot_len_of(me.member_type);
      if (fits(me.member_offset, member_pointer_len, len))
        p.joins.push_back({si, me.member_offset});
      else
        outside(c, me.member_type, si, "member pointer of " + set_name(c, si), me.member_offset,
                member_pointer_len, len);
    }
  }
}

}  // namespace quarnel::integrity
