// The core's process-wide state: which module owns each part of it, and the one reset
// that every tool and the test fixture call to run again in the same process.
#pragma once

namespace quarnel {

// Every process-wide variable of the core, by owner (each declared in the header named,
// and written only by the functions that header says):
//   core/common/out.h          the report buffer, out_fd and err_fd
//   core/status/status.h       db_status
//   core/dictionary/dict.h     the header counts, the seven tables, table_missing
//   core/dictionary/names.h    the three name lists and their line reader
//   core/country/ctb.h         the country table, ctbl_activ, ctbpath and its line reader
// The scratch buffers of core/common/paths.cpp (get_element's copy, con_dbf's directory)
// and core/format (fld, sbuf) are filled by each call before they are read, and carry
// nothing from one run to the next.
//
// Resets all of the above to their state at program start: buffered output forgotten,
// the standard descriptors restored, no status, no dictionary, no names, no country
// table. A tool resets its own state and then calls this.
void core_reset();

}  // namespace quarnel
