// Dictionary checks (short tables, record types outside their slots, areas of a slot
// that overlap or reach past the record length, sets naming no record type) and the
// plan of each record type's set and member pointers.
#include <algorithm>
#include <string>
#include <vector>

#include "core/common/layout.h"
#include "core/companion/companion.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/entries.h"
#include "core/dictionary/names.h"
#include "core/integrity/integrity.h"

namespace quarnel::integrity {

namespace {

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

std::string bytes_text(std::int64_t n) {
  return num(n) + (n == 1 ? " byte" : " bytes");
}

void outside(context& c, int t, int set, std::string what, std::int64_t off, std::int64_t len,
             int slot_len) {
  finding f;
  f.k = kind::dict_outside_slot;
  f.rtype = t;
  f.set = set;
  f.expected = "at most " + num(slot_len);
  f.found = num(off) + " to " + num(off + len);
  f.message = "record type " + type_name(c, t) + ": " + what + " at " + num(off) + ", " +
              bytes_text(len) + ", reaches past the slot length " + num(slot_len);
  report(c, f);
}

bool fits(std::int64_t off, std::int64_t len, int slot_len) {
  return off >= 0 && len >= 0 && off + len <= slot_len;
}

// An area of a record type's slot that lies inside the slot: the slot header, the
// optional key bitmap, a set or member pointer, or a field.
enum class part { header, keys, set_pointer, member_pointer, field };
struct area {
  part what;
  int number;  // a pointer's set, a field's number in the field table; -1 for none
  std::int64_t off, len;
  std::int64_t end() const { return off + len; }
  bool pointer() const { return what == part::set_pointer || what == part::member_pointer; }
  int set() const { return pointer() ? number : -1; }
};

// What area `a` is, for a message: as the subject ("member pointer of COPIES") or the
// object ("the member pointer of COPIES") of its verb. Made only for a finding, since
// a record type may have thousands of areas.
std::string name(const context& c, const area& a, bool object) {
  std::string the = object ? "the " : "";
  switch (a.what) {
    case part::header:
      return the + "slot header";
    case part::keys:
      return the + "optional key bitmap";
    case part::set_pointer:
      return the + "set pointer of " + set_name(c, a.number);
    case part::member_pointer:
      return the + "member pointer of " + set_name(c, a.number);
    case part::field:
      break;
  }
  return "field " + escaped_name(names.fld_names, a.number);
}

bool overlap(const area& a, const area& b) {
  return a.off < b.end() && b.off < a.end();
}

std::string where(const area& a) {
  return " at " + num(a.off) + ", " + bytes_text(a.len);
}

// `a` overlaps `b`.
void overlapping(context& c, kind k, int t, const area& a, const area& b) {
  finding f;
  f.k = k;
  f.rtype = t;
  f.set = a.set();
  f.expected = "clear of " + num(b.off) + " to " + num(b.end());
  f.found = num(a.off) + " to " + num(a.end());
  f.message = "record type " + type_name(c, t) + ": " + name(c, a, false) + where(a) +
              ", overlaps " + name(c, b, true) + where(b);
  report(c, f);
}

// `a` reaches past the record length (it lies inside the slot).
void past_record(context& c, int t, const area& a, std::int64_t rec_len) {
  finding f;
  f.k = kind::dict_outside_record;
  f.rtype = t;
  f.set = a.set();
  f.expected = "at most " + num(rec_len);
  f.found = num(a.off) + " to " + num(a.end());
  f.message = "record type " + type_name(c, t) + ": " + name(c, a, false) + where(a) +
              ", reaches past the record length " + num(rec_len);
  report(c, f);
}

// The areas of usable record type `t` (its pointers those of its plan, which lie inside
// the slot), checked against one another, with one finding for each area at most per
// kind, so that the findings grow with the areas and not with their pairs:
//   a pointer that overlaps the slot header, the key bitmap, a pointer that starts at or
//   after it (the first such) or a field (the one that starts first): dict-pointer-overlap,
//   and both pointers' sets are marked in `unwalked`;
//   a field that overlaps the slot header or the key bitmap: dict-field-overlap (fields
//   may overlap one another: a group holds its members, and an area may have two names);
//   a pointer or field that reaches past the record length: dict-outside-record.
void check_areas(context& c, int t, int slot_len, std::vector<char>& unwalked) {
  const record_entry& r = record_table[static_cast<std::size_t>(t)];
  const type_plan& p = c.plans[static_cast<std::size_t>(t)];
  const bool stamped = timestamped(t);
  const area header{part::header, -1, 0, stamped ? slot::header_len_timestamped : slot::header_len};

  std::vector<area> fields;
  int max_key = -1;
  const entry_range range = fields_of(t);
  for (std::size_t k = range.first; k < range.end; ++k) {
    const field_entry& fe = field_table[k];
    max_key = std::max(max_key, opt_key(fe));
    if (fe.fld_len <= 0 || !fits(fe.fld_offset, fe.fld_len, slot_len)) continue;
    fields.push_back({part::field, static_cast<int>(k), fe.fld_offset, fe.fld_len});
  }
  // The bytes that hold the key bits: key k in byte k / 8 of the bitmap after the header.
  const std::int64_t keys_at = key_bit_of(0, stamped).byte;
  const area keys{part::keys, -1, keys_at,
                  max_key < 0 ? 0 : key_bit_of(max_key, stamped).byte + 1 - keys_at};

  std::vector<area> pointers;
  for (const pointer_at& o : p.owns)
    pointers.push_back({part::set_pointer, o.set, o.offset, set_pointer_len});
  for (const pointer_at& j : p.joins)
    pointers.push_back({part::member_pointer, j.set, j.offset, member_pointer_len});

  // Pointers by start (plan order among equal starts): the first pointer that starts at
  // or after one and overlaps it is the next in this order.
  std::vector<std::size_t> by_start(pointers.size());
  for (std::size_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](std::size_t a, std::size_t b) { return pointers[a].off < pointers[b].off; });
  std::vector<std::size_t> next_one(pointers.size(), pointers.size());
  for (std::size_t i = 0; i + 1 < by_start.size(); ++i) next_one[by_start[i]] = by_start[i + 1];

  // Fields by start (field order among equal starts), with the furthest end so far, to
  // find the field that starts first among those a pointer overlaps.
  std::vector<std::size_t> fields_by_start(fields.size());
  for (std::size_t i = 0; i < fields_by_start.size(); ++i) fields_by_start[i] = i;
  std::stable_sort(fields_by_start.begin(), fields_by_start.end(),
                   [&](std::size_t a, std::size_t b) { return fields[a].off < fields[b].off; });
  std::vector<std::int64_t> furthest(fields.size());
  for (std::size_t i = 0; i < fields_by_start.size(); ++i)
    furthest[i] =
        std::max(i == 0 ? std::int64_t{0} : furthest[i - 1], fields[fields_by_start[i]].end());
  auto field_over = [&](const area& a) -> const area* {
    // Fields that start before `a` overlap it when they end inside it: the first whose
    // end raises the furthest end past a's start is the first of them to start.
    auto before =
        std::lower_bound(fields_by_start.begin(), fields_by_start.end(), a.off,
                         [&](std::size_t f, std::int64_t off) { return fields[f].off < off; });
    auto n = static_cast<std::size_t>(before - fields_by_start.begin());
    auto it = std::upper_bound(furthest.begin(), furthest.begin() + static_cast<long>(n), a.off);
    if (it != furthest.begin() + static_cast<long>(n))
      return &fields[fields_by_start[static_cast<std::size_t>(it - furthest.begin())]];
    if (n < fields.size() && fields[fields_by_start[n]].off < a.end())
      return &fields[fields_by_start[n]];
    return nullptr;
  };

  for (std::size_t i = 0; i < pointers.size(); ++i) {
    const area& a = pointers[i];
    const area* b = nullptr;
    if (overlap(a, header))
      b = &header;
    else if (keys.len > 0 && overlap(a, keys))
      b = &keys;
    else if (next_one[i] < pointers.size() && overlap(a, pointers[next_one[i]]))
      b = &pointers[next_one[i]];
    else
      b = field_over(a);
    if (b != nullptr) {
      overlapping(c, kind::dict_pointer_overlap, t, a, *b);
      unwalked[static_cast<std::size_t>(a.set())] = 1;
      if (b->pointer()) unwalked[static_cast<std::size_t>(b->set())] = 1;
    }
    if (a.end() > r.rec_len) {
      past_record(c, t, a, r.rec_len);
      unwalked[static_cast<std::size_t>(a.set())] = 1;
    }
  }
  for (const area& a : fields) {
    if (overlap(a, header))
      overlapping(c, kind::dict_field_overlap, t, a, header);
    else if (keys.len > 0 && overlap(a, keys))
      overlapping(c, kind::dict_field_overlap, t, a, keys);
    if (a.end() > r.rec_len) past_record(c, t, a, r.rec_len);
  }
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

namespace {

// The escaped names of the record types, sets and files, for messages.
void build_names(context& c) {
  c.type_names.clear();
  c.set_names.clear();
  c.file_names.clear();
  for (std::size_t t = 0; t < record_table.size(); ++t)
    c.type_names.push_back(escaped_name(names.rec_names, static_cast<int>(t)));
  for (std::size_t s = 0; s < set_table.size(); ++s)
    c.set_names.push_back(escaped_name(names.set_names, static_cast<int>(s)));
  std::vector<std::string> raw_files;
  for (const file_entry& e : file_table) raw_files.push_back(e.file_name);
  for (std::size_t e = 0; e < file_table.size(); ++e)
    c.file_names.push_back(escaped_name(raw_files, static_cast<int>(e)));
}

// The tables the file holds fewer entries of than its header counts.
void check_tables(context& c) {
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
}

// Each record type's plan: usable when its file is a data file; and its fields lie in
// its slot.
void plan_types(context& c) {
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
    const entry_range fields = fields_of(ti);
    for (std::size_t k = fields.first; k < fields.end; ++k) {
      const field_entry& fe = field_table[k];
      if (fits(fe.fld_offset, fe.fld_len, len)) continue;
      outside(c, ti, -1, "field " + escaped_name(names.fld_names, static_cast<int>(k)),
              fe.fld_offset, fe.fld_len, len);
    }
  }
}

// Set `si`'s owner type exists, and its set pointer lies in the owner's slot: the
// owner's plan then owns the set, else the set is marked in `unwalked`.
void plan_owner(context& c, int si, std::vector<char>& unwalked) {
  const set_entry& se = set_table[static_cast<std::size_t>(si)];
  if (!type_exists(se.owner_type)) {
    finding f;
    f.k = kind::dict_set_owner;
    f.set = si;
    f.expected = "below " + num(static_cast<std::int64_t>(record_table.size()));
    f.found = num(se.owner_type);
    f.message =
        "set " + set_name(c, si) + ": owner record type " + num(se.owner_type) + " does not exist";
    report(c, f);
  } else if (type_plan& p = c.plans[static_cast<std::size_t>(se.owner_type)]; p.usable) {
    int len = slot_len_of(se.owner_type);
    if (fits(se.owner_offset, set_pointer_len, len)) {
      p.owns.push_back({si, se.owner_offset});
    } else {
      outside(c, se.owner_type, si, "set pointer of " + set_name(c, si), se.owner_offset,
              set_pointer_len, len);
      unwalked[static_cast<std::size_t>(si)] = 1;
    }
  }
}

// Set `si`'s member entries lie in the member table and name types that exist, and
// each member pointer lies in the member's slot: the member's plan then joins the set,
// else the set is marked in `unwalked`.
void plan_members(context& c, int si, std::vector<char>& unwalked) {
  const set_entry& se = set_table[static_cast<std::size_t>(si)];
  if (se.member_count <= 0) return;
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
  const entry_range members = members_of(si);
  for (std::size_t mi = members.first; mi < members.end; ++mi) {
    const member_entry& me = member_table[mi];
    const auto m = static_cast<std::int64_t>(mi);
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
    if (fits(me.member_offset, member_pointer_len, len)) {
      p.joins.push_back({si, me.member_offset});
    } else {
      outside(c, me.member_type, si, "member pointer of " + set_name(c, si), me.member_offset,
              member_pointer_len, len);
      unwalked[static_cast<std::size_t>(si)] = 1;
    }
  }
}

// Takes the sets marked in `unwalked` out of every plan.
void drop_unwalked(context& c, const std::vector<char>& unwalked) {
  // A set with a pointer placed wrongly is walked for no record type: its links cannot be
  // read with any confidence, and a walk would blame the data for the dictionary's fault
  // (the dictionary finding says it all, and the repair refuses it).
  for (type_plan& p : c.plans)
    for (std::vector<pointer_at>* list : {&p.owns, &p.joins})
      list->erase(std::remove_if(list->begin(), list->end(),
                                 [&](const pointer_at& a) {
                                   return unwalked[static_cast<std::size_t>(a.set)] != 0;
                                 }),
                  list->end());
}

}  // namespace

void check_dictionary(context& c) {
  build_names(c);
  check_tables(c);
  plan_types(c);
  // Sets with a pointer that the dictionary places wrongly, which are not walked.
  std::vector<char> unwalked(set_table.size(), 0);
  for (std::size_t s = 0; s < set_table.size(); ++s) {
    plan_owner(c, static_cast<int>(s), unwalked);
    plan_members(c, static_cast<int>(s), unwalked);
  }
  for (std::size_t t = 0; t < record_table.size(); ++t)
    if (c.plans[t].usable)
      check_areas(c, static_cast<int>(t), slot_len_of(static_cast<int>(t)), unwalked);

  drop_unwalked(c, unwalked);
}

}  // namespace quarnel::integrity
