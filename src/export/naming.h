// The names of the exporter's tables, columns and indexes: unique wherever SQLite compares
// names, and given by a rule that depends on the dictionary alone, so that one field or
// set has the same column name in CSV and in SQLite.
#pragma once

#include <string>
#include <vector>

#include "export/plan.h"

namespace quarnel::exporter {

// The columns every record type's table begins with, in this order; CSV has slot,
// deleted and dba of them.
enum record_col { col_dba, col_file, col_slot, col_deleted, col_locked, col_ctime, col_utime };
constexpr int record_cols = 7;

struct record_column {
  const char* name;
  const char* sql_type;
};
inline constexpr record_column record_columns[record_cols] = {{"dba", "INTEGER PRIMARY KEY"},
                                                              {"file", "TEXT"},
                                                              {"slot", "INTEGER"},
                                                              {"deleted", "INTEGER"},
                                                              {"locked", "INTEGER"},
                                                              {"ctime", "INTEGER"},
                                                              {"utime", "INTEGER"}};

// The tables an SQLite export may hold besides the record types', and the index of the
// findings (tables and indexes share one namespace): all reserved, made or not.
inline constexpr const char* fixed_tables[] = {"quarnel_export", "quarnel_damage",
                                               "quarnel_columns", "quarnel_findings",
                                               "quarnel_findings.dba"};

// Gives each of `wanted`, in order, a name unique among them and `fixed`, ASCII letters
// compared without case (as SQLite compares names); `fixed` names are kept as they are.
// Every name of `wanted` that is not empty is reserved first. Then each keeps its own
// name when no fixed name and no earlier one of `wanted` has it; any other, and an empty
// one, becomes NAME~K, K the next number (from 1, counted for that name without case)
// that gives a name neither reserved nor given.
std::vector<std::string> unique_names(const std::vector<std::string>& fixed,
                                      std::vector<std::string> wanted);

enum class column_kind { record, field, owner, position, count };

// The word for `k` in quarnel_columns.
const char* kind_word(column_kind k);

struct column_name {
  column_kind kind = column_kind::record;
  int number = -1;   // the field's or set's number in its table; -1 for a record column
  std::string name;  // the column's name: bytes as stored, each an ISO-8859-1 character
};

// The columns of record type `tp`'s table, in table order: the record columns, one per
// field that is no group member, SET_owner and SET_position for each set the type is a
// member of, SET_count for each set it owns. Names are given (unique_names) in the order
// record columns, set columns, fields, so that a set's columns keep their names.
std::vector<column_name> table_columns(const type_plan& tp);

// The CSV header of `tp`: slot, deleted, dba, the cells of each field (a column per
// element NAME[i], per group member GROUP.MEMBER), then SET_owner for each set the type
// is a member of. A field or set column has its table_columns name; the names of
// elements and members, built on those, are made unique after them (unique_names with
// every table column fixed).
std::vector<std::string> csv_header_names(const type_plan& tp);

// The CSV columns of `tp`: slot, deleted, dba, the field cells and the set owners
// (at most cells_max + the rest).
std::int64_t csv_width(const type_plan& tp);

// The table of each record type of the record table (at most type_numbers), by type
// number: its name as stored, "_" put before one that begins with "sqlite_" (SQLite keeps
// those for itself), made unique after fixed_tables.
std::vector<std::string> table_names();

}  // namespace quarnel::exporter
