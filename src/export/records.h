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
};

// What the JSON writer keeps from one record to the next within a run.
struct record_state {
  std::string line_head;        // {"file":"NAME","slot":
  std::uint64_t record_no = 0;  // records written so far
  // Names of the values of the current record that could not be read, as JSON strings.
  std::vector<const std::string*> damaged;
};

// Starts `rs` for data file `datfile`, the name every JSON line carries.
void records_begin(record_state& rs, const std::string& datfile);

// Writes the slot `s` (its whole slot length) as one JSON line, decoded by `tp`, the
// plan of the type its record id word `w` names.
void write_json(record_state& rs, type_plan& tp, rid_word w, bytes s, const slot_place& at);

// Writes the CSV header row of record type `tp`: slot, deleted, then a column for
// every element of every field.
void write_csv_header(const type_plan& tp);

// Writes the slot `s` as one CSV row of `tp`'s columns.
void write_csv_row(const type_plan& tp, rid_word w, bytes s, const slot_place& at);

}  // namespace quarnel::exporter
