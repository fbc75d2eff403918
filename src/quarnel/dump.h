// The data file report as a whole: the name lists and the country table it needs,
// page zero, and the one slot asked for or every slot in use.
#pragma once

namespace quarnel {

// Reports the data file of file-table entry `entry`, open as `fd` (which it closes):
// loads the name lists and the country table, hands the file to the slot report,
// reads page zero, then prints the slot asked for with -r, or the page-zero report
// and every slot from 1 to below NEXT SLOT. Ends the run: status 0 after a complete
// report, 1 after a message.
[[noreturn]] void dump_file(int entry, int fd);

}  // namespace quarnel
