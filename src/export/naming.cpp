// Giving tables, columns and indexes their names: the originals reserved first, a clash
// renamed NAME~K by a counter per name.
#include "export/naming.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"

namespace quarnel::exporter {

namespace {

// `n` as SQLite compares names: ASCII letters in lower case.
std::string folded(std::string n) {
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return n;
}

const std::string& set_name(int set) {
  return name_of(names.set_names, set);
}

// Appends "[i]" for each level from `level` on, and hands every full name to `each`.
template <class F>
void indexed(const value_plan& v, std::string& name, int level, F each) {
  if (level >= v.shape.ndims || level >= 4) {
    each(name);
    return;
  }
  std::size_t keep = name.size();
  for (std::int64_t i = 0; i < v.shape.dims[level]; ++i) {
    name.push_back('[');
    name += std::to_string(i);
    name.push_back(']');
    indexed(v, name, level + 1, each);
    name.resize(keep);
  }
}

// Values with elements or members: a CSV column each, under names built on the field's.
bool shaped(const value_plan& v) {
  return v.shape.kind == value_kind::scalar || v.shape.kind == value_kind::chars ||
         v.shape.kind == value_kind::group;
}

// True when `v` takes one CSV column under its own name.
bool own_column(const value_plan& v) {
  return !shaped(v) || (v.shape.kind != value_kind::group && v.shape.ndims == 0);
}

// The CSV columns of `v` named `name` ("GROUP[1].MEMBER" inside a group array), added to
// `cols`: as many as the writer writes cells.
void cell_names(const type_plan& tp, const value_plan& v, const std::string& name,
                std::vector<std::string>& cols) {
  if (!shaped(v)) {
    cols.push_back(name);
    return;
  }
  // A group whose members make no column makes none, however many its elements.
  if (v.shape.kind == value_kind::group && v.cells == 0) return;
  std::string full = name;
  indexed(v, full, 0, [&](const std::string& n) {
    if (v.shape.kind != value_kind::group) {
      cols.push_back(n);
      return;
    }
    for (int m : v.members) {
      const value_plan& mv = tp.values[static_cast<std::size_t>(m)];
      cell_names(tp, mv, n + "." + mv.name, cols);
    }
  });
}

}  // namespace

std::vector<std::string> unique_names(const std::vector<std::string>& fixed,
                                      std::vector<std::string> wanted) {
  std::unordered_set<std::string> reserved, given;
  reserved.reserve(fixed.size() + wanted.size());
  given.reserve(fixed.size() + wanted.size());
  for (const std::string& n : fixed) {
    reserved.insert(folded(n));
    given.insert(folded(n));
  }
  for (const std::string& n : wanted)
    if (!n.empty()) reserved.insert(folded(n));
  std::unordered_map<std::string, std::uint64_t> counters;
  for (std::string& n : wanted) {
    std::string f = folded(n);
    if (!n.empty() && given.insert(f).second) continue;
    std::uint64_t& k = counters[f];
    std::string name;
    do {
      name = n + "~" + std::to_string(++k);
    } while (reserved.count(folded(name)) != 0 || given.count(folded(name)) != 0);
    given.insert(folded(name));
    n = std::move(name);
  }
  return wanted;
}

const char* kind_word(column_kind k) {
  switch (k) {
    case column_kind::record:
      return "record";
    case column_kind::field:
      return "field";
    case column_kind::owner:
      return "owner";
    case column_kind::position:
      return "position";
    case column_kind::count:
      return "count";
  }
  return "";
}

std::vector<column_name> table_columns(const type_plan& tp) {
  std::vector<column_name> cols;
  cols.reserve(record_cols + tp.top.size() + 2 * tp.members.size() + tp.sets.size());
  std::vector<std::string> fixed;
  for (const record_column& c : record_columns) {
    cols.push_back({column_kind::record, -1, c.name});
    fixed.push_back(c.name);
  }
  // The claims: set columns first, then fields; the columns: fields first.
  std::size_t fields_at = cols.size();
  for (int i : tp.top) {
    const value_plan& v = tp.values[static_cast<std::size_t>(i)];
    cols.push_back({column_kind::field, v.field, v.name});
  }
  std::size_t sets_at = cols.size();
  for (const pointer_row& r : tp.members) {
    cols.push_back({column_kind::owner, r.set, set_name(r.set) + "_owner"});
    cols.push_back({column_kind::position, r.set, set_name(r.set) + "_position"});
  }
  for (const pointer_row& r : tp.sets)
    cols.push_back({column_kind::count, r.set, set_name(r.set) + "_count"});
  std::vector<std::string> wanted;
  wanted.reserve(cols.size() - fields_at);
  for (std::size_t c = sets_at; c < cols.size(); ++c) wanted.push_back(cols[c].name);
  for (std::size_t c = fields_at; c < sets_at; ++c) wanted.push_back(cols[c].name);
  std::vector<std::string> got = unique_names(fixed, std::move(wanted));
  std::size_t g = 0;
  for (std::size_t c = sets_at; c < cols.size(); ++c) cols[c].name = std::move(got[g++]);
  for (std::size_t c = fields_at; c < sets_at; ++c) cols[c].name = std::move(got[g++]);
  return cols;
}

std::vector<std::string> csv_header_names(const type_plan& tp) {
  std::vector<column_name> table = table_columns(tp);
  std::vector<std::string> fixed;
  fixed.reserve(table.size());
  for (const column_name& c : table) fixed.push_back(c.name);
  std::vector<std::string> cols = {fixed[col_slot], fixed[col_deleted], fixed[col_dba]};
  // The element and member names, and where each stands in `cols`.
  std::vector<std::string> cells;
  std::vector<std::size_t> cells_at;
  for (std::size_t k = 0; k < tp.top.size(); ++k) {
    const value_plan& v = tp.values[static_cast<std::size_t>(tp.top[k])];
    const std::string& name = fixed[record_cols + k];
    if (own_column(v)) {
      cols.push_back(name);
      continue;
    }
    std::size_t from = cols.size();
    cell_names(tp, v, name, cols);
    for (std::size_t c = from; c < cols.size(); ++c) {
      cells.push_back(std::move(cols[c]));
      cells_at.push_back(c);
    }
  }
  for (const column_name& c : table)
    if (c.kind == column_kind::owner) cols.push_back(c.name);
  cells = unique_names(fixed, std::move(cells));
  for (std::size_t i = 0; i < cells.size(); ++i) cols[cells_at[i]] = std::move(cells[i]);
  return cols;
}

std::int64_t csv_width(const type_plan& tp) {
  return 3 + tp.cells + static_cast<std::int64_t>(tp.members.size());
}

std::vector<std::string> table_names() {
  std::size_t n = std::min<std::size_t>(record_table.size(), type_numbers);
  std::vector<std::string> wanted;
  wanted.reserve(n);
  for (std::size_t t = 0; t < n; ++t) {
    std::string name = name_of(names.rec_names, static_cast<std::int64_t>(t));
    if (folded(name.substr(0, 7)) == "sqlite_") name.insert(0, 1, '_');
    wanted.push_back(std::move(name));
  }
  return unique_names(std::vector<std::string>(std::begin(fixed_tables), std::end(fixed_tables)),
                      std::move(wanted));
}

}  // namespace quarnel::exporter
