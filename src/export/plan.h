// What the exporter works out for each record type on its first use in a run: how every field is
// read and written, the optional keys, and the rows of set and member pointers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/layout.h"
#include "core/companion/values.h"
#include "core/dictionary/entries.h"
#include "core/dictionary/types.h"

namespace quarnel::exporter {

using companion::value_kind;

struct value_plan {
  int field = 0;  // index in the field table
  unsigned char type = 0;
  companion::value_shape shape;  // how it is read: kind, elements, their size
  std::int64_t rel = 0;  // from the base: fld_offset, or for a member its offset less its group's
  std::int64_t len = 0;  // fld_len: bytes that must lie inside the slot
  std::vector<int> members;  // of a group: indices into type_plan::values
  std::int64_t cells = 1;    // CSV columns the value takes
  std::string name;          // the field's name as stored
  std::string key;           // "NAME": as JSON
  std::string damaged_name;  // as a JSON string: "NAME", or "GROUP.MEMBER" for a member
  int mark = 0;              // its place in record_state::listed (unique in the type)
};

struct key_plan {
  std::string name;  // as a JSON string
  key_bit bit{};
  std::string damaged_name;  // "keys.NAME", as a JSON string: its bit lies outside the slot
  int mark = 0;
};

// A set the type owns, or a member pointer row; the offset of its pointer in the slot.
struct pointer_row {
  int set = 0;
  std::int64_t offset = 0;
  bool timestamped = false;  // a set pointer with an update time
  std::string head;          // {"set":"NAME",
  std::string damaged_name;  // "sets.NAME" or "members.NAME", as a JSON string
  int mark = 0;
};

struct type_plan {
  int number = 0;
  bool valid = false;  // inside the record table: fields, keys and times
  bool timestamped = false;
  std::string head;  // ,"type":"NAME","type_number":N
  std::vector<key_plan> keys;
  std::vector<pointer_row> sets, members;
  std::vector<value_plan> values;  // every value, members included
  std::vector<int> top;            // the fields that are no group members, in table order
  std::int64_t cells = 0;          // CSV columns of all fields (at most cells_max)
  // Values, keys, set and member rows: each has a mark below this, by which a record
  // notes in its own state that it listed the entry as damaged.
  int marks = 0;
};

// Column counts stop growing here, so that no count overflows.
constexpr std::int64_t cells_max = std::int64_t{1} << 40;

// Record type numbers a slot can name (14 bits).
constexpr int type_numbers = 0x4000;

// The plans of one run, by record type number; each is worked out on its first use
// from the loaded dictionary and names, and lives as long as the book. A plan is never
// changed once made, so that worker threads can share a book: plans_for_workers makes
// the plans they may meet before they start, and they only read it.
struct plan_book {
  std::vector<std::unique_ptr<type_plan>> plans;
  // Made with the first plan, by record type number: the sets the type owns and the
  // member entries that name it, in set order.
  type_sets sets;
};

// The plan of record type `rtn` (0 to type_numbers - 1) from `book`.
const type_plan& plan_of(plan_book& book, int rtn);

// Makes in `book` the plan of every type number the dictionary's tables name (the
// record table and the sets' owner and member types); the plans of other numbers are
// shells without fields or rows, which a worker makes itself with plan_beyond.
void plans_for_workers(plan_book& book);

// A plan as plan_of makes it for record type `rtn`, from a book that plans_for_workers
// filled, kept in `own` (a worker's own, by type number): for the numbers it left out.
const type_plan& plan_beyond(const plan_book& book, std::vector<std::unique_ptr<type_plan>>& own,
                             int rtn);

// The plan for `rtn` from a book that plans_for_workers filled, made in `own` when it is
// not there.
inline const type_plan& worker_plan(const plan_book& book,
                                    std::vector<std::unique_ptr<type_plan>>& own, int rtn) {
  const std::unique_ptr<type_plan>& p = book.plans[static_cast<std::size_t>(rtn)];
  return p ? *p : plan_beyond(book, own, rtn);
}

}  // namespace quarnel::exporter
