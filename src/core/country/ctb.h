// The country table: an optional character map read from "ombrix.ctb", giving for
// each byte value a substitute character for display, a sort string and a number.
#pragma once

#include <cstddef>
#include <string>

namespace quarnel {

// 256 entries of 4 bytes (map_char, two sort_str characters, map_num), plus one
// byte never used; null until the first line that stores into it. Written by this
// module alone (ctbl_alloc, d_mapchar, ctbl_free); read by txtcpy.
extern unsigned char* country_tbl;
constexpr std::size_t ctb_size = 1025;
// Non-zero while a table is in force; written by this module alone (ctb_init,
// d_mapchar, ctbl_free).
extern int ctbl_activ;
// Longest directory of the table file, the '/' that may be appended to it included.
constexpr std::size_t ctb_dir_max = 1023;
// The table file's name inside that directory.
constexpr const char ctb_name[] = "ombrix.ctb";
// Directory of the table file, from CTBPATH; written by ctb_init.
extern char ctbpath[ctb_dir_max + 2];

// Loads the table from the directory in CTBPATH (or the current directory), after
// releasing one loaded before. A missing
// or unopenable file loads nothing and returns 0. Otherwise returns 0, or a status
// already announced through dberr: -35 the directory is too long, -904 no memory.
int ctb_init();

// The file ctb_init reads in a fresh process (ctbpath not yet set): the table file in
// the directory CTBPATH names (a '/' added after it when it ends in neither '/' nor ':')
// or, without CTBPATH, in the current directory. Empty when the directory is too long.
// Reads nothing and changes nothing.
std::string ctb_file_name();

// Allocates the zero-filled table into country_tbl; 0, or -904 through dberr.
int ctbl_alloc();

// Releases the table and clears ctbl_activ.
void ctbl_free();

// Stores the substitute, the sort string (at most two characters, else -47 through
// dberr) and the low 8 bits of `num` into the entry of byte value `ch`, allocating the
// table first when none is in force.
int d_mapchar(int ch, int map, const char* sort, int num);

// Forgets the table, ctbpath and the line reader.
void ctb_reset();

}  // namespace quarnel
