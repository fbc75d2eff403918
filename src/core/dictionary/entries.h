// The dictionary's questions about one record type or set: which field entries a record
// type has, which member entries a set has, and which sets each type owns or joins with
// where their pointers stand. Every companion asks here, so that a damaged entry reads
// the same way in each tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/dictionary/dict.h"

namespace quarnel {

// A range [first, end) of a table's entry numbers.
struct entry_range {
  std::size_t first = 0;
  std::size_t end = 0;
  bool empty() const { return first >= end; }
  std::size_t size() const { return end > first ? end - first : 0; }
};

// The entries [first, first + count) that lie inside a table of `size` entries. A range
// that starts before entry 0 keeps its entries from 0 on (those before it name none); a
// count of 0 or less, or a range wholly outside the table, is empty.
entry_range cut_range(std::int64_t first, std::int64_t count, std::size_t size);

// Record type `t`'s field entries in the dictionary in use, cut to the field table;
// empty for a type outside the record table and for the system record (count -1).
entry_range fields_of(int t);

// Set `s`'s member entries in the dictionary in use, cut to the member table; empty for
// a set outside the set table.
entry_range members_of(int s);

// A set's pointer in a record type's slot.
struct pointer_entry {
  int set;
  std::int16_t offset;
};

// For each type number below `types`, the sets it owns and the sets it is a member of,
// in set order, with the offset of the set or member pointer: one pass over the set and
// member tables of the dictionary in use. A negative type number, or one from `types`
// on, is in no list; a set whose member entries name a type twice gives it one entry for
// each. `types` is usually the record table's size; a tool that shows the pointers of
// slots whose type number lies past the table passes the highest number the set and
// member tables name, plus one (types_named).
struct type_sets {
  std::vector<std::vector<pointer_entry>> owns;   // by record type
  std::vector<std::vector<pointer_entry>> joins;  // by record type
};
type_sets index_type_sets(std::size_t types);

// One more than the highest type number the set and member tables name (0 for none).
std::size_t types_named();

}  // namespace quarnel
