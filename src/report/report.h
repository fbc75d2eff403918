// The report of one record slot: slot line, record header, stored optional keys,
// set and member pointers, field listing and hex dump.
#pragma once

#include <cstdint>
#include <vector>

#include "common/layout.h"

namespace quarnel {

// Sections to print, set from the command line.
extern int header, formatted, hex;

// Geometry of the open data file and its descriptor.
extern int slots_per_pg, slot_len, pgsize;
extern int df;

// The current slot: its bytes, file offset, record id word as stored, record type
// number, deleted and lock state, and the database address field of its header.
extern std::vector<unsigned char> rec;
extern std::int64_t addr;
extern std::int16_t rid;
extern std::int16_t rtn;
extern int deleted;
extern int rlb_clear;
extern std::int64_t dba;

// The last set pointer and member pointer printed.
extern set_pointer sp;
extern member_pointer mp;

// Indexes the sets by owner type and the member entries by member type, once the
// dictionary is loaded, so that each slot visits only the entries of its own type.
void report_prepare();

// File offset of a slot (1 or more); false when the arithmetic would overflow.
bool slot_addr(std::int64_t slot_no, std::int64_t& at);

// Prints the report of slot `slot_no`. A slot that cannot be read whole ends the run
// with "error reading file" on standard error and status 1.
void pr_record(std::int64_t slot_no);

// The sections of a slot report, each over the current slot.
void pr_optkeys();
void pr_sets();
void pr_members();
void pr_fields();
void pr_hex();

// True when the current record type number names an entry of the record table.
bool rtn_valid();

// The field numbers of the current record type that lie inside the field table, as
// [first, end): a damaged range may reach far outside the table, and only the numbers
// inside it are visited.
struct field_span {
  std::int64_t first, end;
};
field_span rtn_fields();

// Forgets the slot buffer, the read-ahead block and the indexes.
void report_reset();

}  // namespace quarnel
