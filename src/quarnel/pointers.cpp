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

// Room for the longest row: the head (3 + 11 + 1 + 20 + 1), then a count of up to 20
// characters, two addresses and a time stamp, or three addresses, with their gaps, and
// the newline.
constexpr std::size_t row_room = 128;
constexpr std::size_t head_len = 3 + 11 + 1 + 20 + 1;
static_assert(head_len + 20 + 2 + dba_text_len + 2 + dba_text_len + 2 + 11 + 1 <= row_room);
static_assert(head_len + 3 * dba_text_len + 2 + 2 + 1 <= row_room);

// Writes the set number and name that begin every row at `p`; returns the end.
char* put_row_head(char* p, int j) {
  p = put_text(p, "   ");
  p = put_int(p, j, 3);
  *p++ = ' ';
  p = put_cell(p, name_of(names.set_names, j), 20);
  *p++ = ' ';
  return p;
}

// Ends a row built at `line` at `p`, with its newline.
void end_row(char* line, char* p) {
  *p++ = '\n';
  out_commit(static_cast<std::size_t>(p - line));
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
    char* line = out_reserve(row_room);
    char* p = put_row_head(line, j);
    if (!read_set_pointer(r, s.owner_offset, sp)) {
      end_row(line, put_text(p, "*** pointer outside slot ***"));
      continue;
    }
    p = put_int(p, sp.count, 6, align::zero);
    p = put_text(p, "  ");
    p = put_dba(p, sp.first);
    p = put_text(p, "  ");
    p = put_dba(p, sp.last);
    if (ts) {
      p = put_text(p, "  ");
      p = put_int(p, sp.utime, 6, align::zero);
    }
    end_row(line, p);
  }
}

void pr_members() {
  const std::vector<member_row>& rows = rows_of(static_cast<std::size_t>(rtn));
  if (rows.empty()) return;
  out_put("\n   MEMBER POINTER           OWNER                 PREVIOUS              NEXT\n");
  bytes r(rec);
  for (const member_row& row : rows) {
    const member_entry& m = member_table[static_cast<std::size_t>(row.entry)];
    char* line = out_reserve(row_room);
    char* p = put_row_head(line, row.set);
    if (!read_member_pointer(r, m.member_offset, mp)) {
      end_row(line, put_text(p, "*** pointer outside slot ***"));
      continue;
    }
    p = put_dba(p, mp.owner);
    p = put_text(p, "  ");
    p = put_dba(p, mp.previous);
    p = put_text(p, "  ");
    p = put_dba(p, mp.next);
    end_row(line, p);
  }
}

}  // namespace quarnel
