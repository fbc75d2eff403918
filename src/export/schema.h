// --schema: the database's files, record types with their fields, and sets as one JSON
// document.
#pragma once

namespace quarnel::exporter {

// Writes the schema of the loaded dictionary of `dbname` on the report writer: one JSON
// object, each file, record type and set on a line of its own. Every index the
// dictionary holds is checked against its table; what does not fit is listed under the
// entry's "damaged" and the entry is written as far as it can be. Returns exit_ok, or
// exit_partial after saying on standard error that entries are damaged.
int write_schema(const char* dbname);

}  // namespace quarnel::exporter
