// The field and member entries of a record type or set, and the sets of each type.
#include "core/dictionary/entries.h"

#include <algorithm>

namespace quarnel {

// Clamps both ends separately, so a range hanging over either edge keeps its inner part: with size
// 10, first -2 and count 5 give [0, 3), while first 8 and count 5 give [8, 10).
entry_range cut_range(std::int64_t first, std::int64_t count, std::size_t size) {
  if (count <= 0) return {};
  const std::int64_t table = static_cast<std::int64_t>(size);
  const std::int64_t lo = std::clamp<std::int64_t>(first, 0, table);
  const std::int64_t hi = std::clamp<std::int64_t>(first + count, 0, table);
  if (lo >= hi) return {};
  return {static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)};
}

entry_range fields_of(int t) {
  // The sign test comes first because a negative number cast to size_t would turn into a huge
  // index.
  if (t < 0 || static_cast<std::size_t>(t) >= record_table.size()) return {};
  const record_entry& r = record_table[static_cast<std::size_t>(t)];
  return cut_range(r.first_field, r.field_count, field_table.size());
}

entry_range members_of(int s) {
  if (s < 0 || static_cast<std::size_t>(s) >= set_table.size()) return {};
  const set_entry& e = set_table[static_cast<std::size_t>(s)];
  return cut_range(e.first_member, e.member_count, member_table.size());
}

std::size_t types_named() {
  // Starting at -1 makes empty tables, or ones naming only negative types, give 0; a highest type
  // of 6 gives 7.
  std::int64_t top = -1;
  for (const set_entry& s : set_table) top = std::max<std::int64_t>(top, s.owner_type);
  for (const member_entry& e : member_table) top = std::max<std::int64_t>(top, e.member_type);
  return static_cast<std::size_t>(top + 1);
}

type_sets index_type_sets(std::size_t types) {
  type_sets x;
  x.owns.assign(types, {});
  x.joins.assign(types, {});
  // Guards the indexing of both lists, since type numbers are used as stored.
  auto known = [types](std::int64_t t) { return t >= 0 && static_cast<std::size_t>(t) < types; };
  for (std::size_t s = 0; s < set_table.size(); ++s) {
    const set_entry& e = set_table[s];
    const int si = static_cast<int>(s);
    if (known(e.owner_type))
      x.owns[static_cast<std::size_t>(e.owner_type)].push_back({si, e.owner_offset});
    // Members are listed even when the owner's type is unknown; members_of has already cut the
    // range, so k stays inside member_table.
    const entry_range m = members_of(si);
    for (std::size_t k = m.first; k < m.end; ++k) {
      const member_entry& me = member_table[k];
      if (known(me.member_type))
        x.joins[static_cast<std::size_t>(me.member_type)].push_back({si, me.member_offset});
    }
  }
  return x;
}

}  // namespace quarnel
