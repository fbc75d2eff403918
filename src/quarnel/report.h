// The report of an open data file's slots: slot line, record header, stored optional
// keys, set and member pointers, field listing and hex dump. The report owns the
// state below; each variable says which function writes it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/common/layout.h"
#include "core/dictionary/dict.h"

namespace quarnel {

// Sections to print; written by report_select alone (from the command line).
extern int header, formatted, hex;

// Geometry of the open data file and its descriptor; written by report_open alone and
// cleared by report_close and report_reset.
extern int slots_per_pg, slot_len, pgsize;
extern int df;

// The current slot: its slot_len bytes (inside the slot reader's block, valid until
// the next slot is read), its file offset, record id word as stored, record type
// number, deleted and lock state, and the database address field of its header;
// written by pr_record alone (rec also emptied by report_open and report_reset).
extern bytes rec;
extern std::int64_t addr;
extern std::int16_t rid;
extern std::int16_t rtn;
extern int deleted;
extern int rlb_clear;
extern std::int64_t dba;

// The last set pointer and member pointer printed; written by pr_sets and pr_members.
extern set_pointer sp;
extern member_pointer mp;

// Chooses the sections every slot report prints.
void report_select(int with_header, int with_formatted, int with_hex);

// Takes over the open data file `fd` of file-table entry `f` (the report closes it):
// sets the geometry and the descriptor, points the slot reader at the file, and
// indexes the sets by owner type and the member entries by member type, so that each
// slot visits only the entries of its own type. A negative slot length ends the run
// with "unable to allocate sufficient memory" and status 1. The geometry is checked here too, but a
// geometry no slot can be read with (fewer than one slot a page, a slot shorter than its header, an
// empty page) ends the run only when a slot is to be read: see pr_record.
void report_open(const file_entry& f, int fd);

// Closes the data file, if one is open.
void report_close();

// Prints the report of slot `slot_no`. Before the slot's address is worked out, a
// geometry report_open refused ends the run with "invalid page geometry" and status 1;
// a slot that cannot be read whole ends it with "error reading file" and status 1.
// Every later read of the slot header relies on rec holding at least
// slot::header_len bytes, which the geometry check guarantees.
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
// inside it are visited. Only when rtn_valid().
struct field_span {
  std::int64_t first, end;
};
field_span rtn_fields();

// Within the report: pointers.cpp indexes the sets and member entries of each record
// type for report_open, and forgets them for report_reset.
void pointers_index();
void pointers_reset();

// Closes the data file and forgets the sections, the geometry, the current slot, the
// slot reader's block and the indexes.
void report_reset();

}  // namespace quarnel
