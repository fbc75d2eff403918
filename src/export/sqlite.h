// --format=sqlite: the records of the database's data files as one new SQLite database,
// a table per record type with the sets as links between them.
#pragma once

#include <vector>

#include "core/common/slot_reader.h"
#include "export/options.h"
#include "export/plan.h"
#include "export/records.h"

namespace quarnel::exporter {

// Writes the data files `o` names (all of the loaded database's when none) into the new
// SQLite file o.output, through a temporary file renamed when complete (and removed on
// failure or on SIGINT, SIGTERM, SIGHUP or SIGPIPE). `wanted` (by type number, empty for
// all) chooses the record types whose rows are written; set positions are the places the
// integrity engine's walks give, from examining the whole database as the checker does
// (with o.findings its findings fill quarnel_findings). Returns exit_ok, exit_partial
// when slots could not be read or the file could not be written, or exit_usage (nothing
// written) for a bad name, a data file that cannot be opened, or an output file that
// exists or is a directory.
int export_sqlite(const options& o, const std::vector<bool>& wanted, plan_book& plans,
                  slot_reader& reader);

}  // namespace quarnel::exporter
