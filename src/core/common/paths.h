// Search paths and file names: how the dictionary and a data file are found from
// DBDPATH, DBFPATH, the database name and the file table.
#pragma once

#include <cstddef>
#include <string>

namespace quarnel {

// Longest full name that con_dbd and con_dbf build; a name buffer holds this many
// characters and its terminating NUL (a file-table name may hold 1025 characters).
constexpr std::size_t name_max = 1025;

// Longest name con_dbf builds by putting a directory in front of a file-table name.
constexpr std::size_t joined_max = 1024;

// Longest name con_dbd takes, directory included, before it appends ".dbd": the
// dictionary name then stays within joined_max.
constexpr std::size_t dbd_stem_max = joined_max - 4;

// Element n (counted from 0; a negative n counts as 0) of a ';'-separated directory
// list, ending in '/' or ':'. A list without ';' is its own element for every n.
// Returns nullptr for an absent or empty list, an element the list does not have,
// or an empty element. The text lives in a static buffer, valid until the next call,
// with room for one more character after it.
char* get_element(const char* list, int n);

// Builds the dictionary name into `dst` (name_max + 1 bytes): `dir` (may be null;
// gets a '/' appended in place when it ends in neither '/' nor ':') followed by the
// base part of `dbname`, unless `dbname` is absolute, then ".dbd". Returns 0, or -35
// (also left in db_status, nothing printed) when the name would be too long.
int con_dbd(char* dst, const char* dbname, char* dir);

// Builds a data file name into `dst` (name_max + 1 bytes) from the file-table name
// `fname`, the directory part of `dbname` (may be null) and `dir` (may be null, may
// get a '/' appended in place). Returns 0, or -35 as con_dbd does.
int con_dbf(char* dst, const char* fname, const char* dbname, char* dir);

// True when `name` is absolute: the character after its last ':' is '/', or, with no
// ':', its first character is '/'.
bool is_absolute(const char* name);

// The part of a full name after its last '/': the file's own name (all of `path` when
// it holds no '/').
std::string base_name(const std::string& path);

// The part of a full name before its last '/': its directory, "." when it holds no '/',
// "/" for a file right under the root.
std::string dir_name(const std::string& path);

// Where a file of the file table stands in a directory that holds a copy of the
// database (as the repair writes one): the part of `table_name` after its last ':',
// without empty and "." pieces. `name` receives it; the outcome says why there is none.
enum class copy_name_outcome { ok, absolute, leads_out, empty };
copy_name_outcome name_in_copy(const std::string& table_name, std::string& name);

}  // namespace quarnel
