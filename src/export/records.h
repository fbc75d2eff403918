// Writing one record: a JSON line, or a CSV row under its header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/layout.h"
#include "export/plan.h"

namespace quarnel::exporter {

// Where a record came from.
struct slot_place {
  std::int64_t slot_no = 0;
  std::int64_t offset = 0;  // file offset of the slot
  std::int64_t dba = 0;     // its database address: its file's number and the slot number
};

// Why a value is listed as damaged.
enum class damage_why {
  unreadable,  // it does not lie inside the slot, or the dictionary leaves nothing to read
  cut,         // the record's output reached its bound: the value is cut short, or null
};

struct damage {
  const std::string* name;  // as a JSON string
  damage_why why;
};

// A record's JSON text is bounded: once it is longer than output_per_slot_byte times the
// slot length plus output_slack, no further key, set or member row, element, group member
// or field is written (the list or value being written is closed short; the fields after
// it are null), and each value cut is listed as damaged. One element started below the
// bound may pass it, by at most six times the field's length and its name; the list of
// damaged values comes after.
constexpr std::size_t output_per_slot_byte = 64;
constexpr std::size_t output_slack = 65536;

// What the JSON writer keeps from one record to the next within a run.
struct record_state {
  std::string line_head;        // {"file":"NAME","slot":
  std::uint64_t record_no = 0;  // records written so far
  std::string line;             // the record's text, assembled before it is written
  std::size_t limit = 0;        // the bound on the line's length for this record
  bool cut = false;             // the bound was reached
  // The values of the current record that could not be read, or were cut.
  std::vector<damage> damaged;
  // By the mark of a plan's entry (type_plan::marks): the number of the last record that
  // listed it in `damaged`. The record's own, so that plans are only read.
  std::vector<std::uint64_t> listed;
};

// Starts `rs` for data file `datfile`, the name every JSON line carries.
void records_begin(record_state& rs, const std::string& datfile);

// Writes the slot `s` (its whole slot length) as one JSON line, decoded by `tp`, the
// plan of the type its record id word `w` names.
void write_json(record_state& rs, const type_plan& tp, rid_word w, bytes s, const slot_place& at);

// Starts record `rs` of type `tp` for the slot `s` on its own (for a writer that takes
// its values one by one): no damage, an empty line, the bound for this slot.
void record_begin(record_state& rs, const type_plan& tp, bytes s);

// Appends to rs.line the JSON text of value `v` of `tp` in slot `s`, as write_json writes it
// in "fields"; damage is added to rs.damaged.
void value_json(record_state& rs, const type_plan& tp, const value_plan& v, bytes s);

// The most columns a CSV header may have: SQLite's default limit for a table, so that
// every file written can be loaded.
constexpr std::int64_t csv_columns_max = 2000;

// True when value `v` of slot `s` can be read as it stands (a typed value the caller then
// reads itself); otherwise lists it in rs.damaged as value_json would (unreadable, or cut
// after the bound) and returns false. A value of kind none is false, and not listed.
bool value_readable(record_state& rs, const value_plan& v, bytes s);

// Writes the CSV header row of record type `tp` (csv_header_names, export/naming.h).
void write_csv_header(const type_plan& tp);

// Writes the slot `s` as one CSV row of `tp`'s columns: its slot number, deleted, its
// address, the field cells, and the owner of each set the type is a member of, as its
// member pointer stores it (empty when unset, unreadable, or the slot is deleted).
void write_csv_row(const type_plan& tp, rid_word w, bytes s, const slot_place& at);

}  // namespace quarnel::exporter
