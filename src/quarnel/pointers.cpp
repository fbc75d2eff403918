// The set and member pointer tables of a slot, and the indexes that find each record
// type's entries.
#include <algorithm>

#include "core/common/bytes.h"
#include "core/common/out.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "quarnel/report.h"

namespace quarnel {

set_pointer sp;
member_pointer mp;

namespace {

// Record type numbers a slot can hold (14 bits).
constexpr std::size_t type_count = 0x4000;

// For each record type, the sets it owns and the member entries that name it, each in
// ascending order.
std::vector<std::vector<int>> owned_sets;
std::vector<std::vector<int>> member_entries;

// For each record type, the rows of its member pointer table as (set, member entry),
// worked out the first time a slot of that type is shown: a type whose entries lie in
// no set's range then costs nothing on later slots.
struct member_row {
  int set;
  int entry;
};
std::vector<std::vector<member_row>> member_rows;
std::vector<bool> rows_known;

const std::vector<member_row>& rows_of(std::size_t type) {
  if (!rows_known[type]) {
    const std::vector<int>& entries = member_entries[type];
    std::vector<member_row>& rows = member_rows[type];
    for (std::size_t k = 0; k < set_table.size() && !entries.empty(); ++k) {
      const set_entry& s = set_table[k];
      if (s.member_count <= 0) continue;
      int lo = s.first_member;
      int hi = lo + s.member_count;
      for (auto it = std::lower_bound(entries.begin(), entries.end(), lo);
           it != entries.end() && *it < hi; ++it)
        rows.push_back(member_row{static_cast<int>(k), *it});
    }
    rows_known[type] = true;
  }
  return member_rows[type];
}

// The set number and name that begin every row.
void put_row_head(int j) {
  out_put("   ");
  out_int(j, 3);
  out_putc(' ');
  out_cell(name_of(names.set_names, j), 20);
  out_putc(' ');
}

}  // namespace

void pointers_index() {
  owned_sets.assign(type_count, {});
  member_entries.assign(type_count, {});
  member_rows.assign(type_count, {});
  rows_known.assign(type_count, false);
  for (std::size_t j = 0; j < set_table.size(); ++j) {
    std::int16_t t = set_table[j].owner_type;
    if (t >= 0 && static_cast<std::size_t>(t) < type_count)
      owned_sets[static_cast<std::size_t>(t)].push_back(static_cast<int>(j));
  }
  for (std::size_t m = 0; m < member_table.size(); ++m) {
    std::int16_t t = member_table[m].member_type;
    if (t >= 0 && static_cast<std::size_t>(t) < type_count)
      member_entries[static_cast<std::size_t>(t)].push_back(static_cast<int>(m));
  }
}

void pointers_reset() {
  owned_sets.clear();
  member_entries.clear();
  member_rows.clear();
  rows_known.clear();
  sp = {};
  mp = {};
}

void pr_sets() {
  const std::vector<int>& sets = owned_sets[static_cast<std::size_t>(rtn)];
  bytes r(rec);
  for (std::size_t n = 0; n < sets.size(); ++n) {
    int j = sets[n];
    const set_entry& s = set_table[static_cast<std::size_t>(j)];
    bool ts = (s.set_flags & set_timestamped) != 0;
    if (n == 0) {
      out_put("\n   SET POINTER              COUNT   FIRST                  LAST");
      if (ts) out_put("           UTIME");
      out_putc('\n');
    }
    put_row_head(j);
    if (!read_set_pointer(r, s.owner_offset, sp)) {
      out_put("*** pointer outside slot ***\n");
      continue;
    }
    out_int(sp.count, 6, align::zero);
    out_put("  ");
    out_dba(sp.first);
    out_put("  ");
    out_dba(sp.last);
    if (ts) {
      out_put("  ");
      out_int(sp.utime, 6, align::zero);
    }
    out_putc('\n');
  }
}

void pr_members() {
  const std::vector<member_row>& rows = rows_of(static_cast<std::size_t>(rtn));
  if (rows.empty()) return;
  out_put("\n   MEMBER POINTER           OWNER                 PREVIOUS              NEXT\n");
  bytes r(rec);
  for (const member_row& row : rows) {
    const member_entry& m = member_table[static_cast<std::size_t>(row.entry)];
    put_row_head(row.set);
    if (!read_member_pointer(r, m.member_offset, mp)) {
      out_put("*** pointer outside slot ***\n");
      continue;
    }
    out_dba(mp.owner);
    out_put("  ");
    out_dba(mp.previous);
    out_put("  ");
    out_dba(mp.next);
    out_putc('\n');
  }
}

}  // namespace quarnel
