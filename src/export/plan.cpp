// Working out a record type's plan from the dictionary: value shapes, keys, pointer rows.
#include "export/plan.h"

#include <algorithm>
#include <memory>

#include "core/common/layout.h"
#include "core/companion/json.h"
#include "core/companion/values.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"

namespace quarnel::exporter {

namespace {

std::string json_string(const std::string& s) {
  return companion::json_quoted(s);
}

// Adds the plan of field `i` to `tp` and returns its index. `rel` is its offset from
// the base the writer passes; `group` the index of its group's plan, or -1.
int add_value(type_plan& tp, std::size_t i, std::int64_t rel, int group) {
  const field_entry& f = field_table[i];
  value_plan v;
  v.field = static_cast<int>(i);
  v.type = f.fld_type;
  v.rel = rel;
  v.len = f.fld_len;
  v.name = name_of(names.fld_names, static_cast<std::int64_t>(i));
  v.key = json_string(v.name) + ":";
  std::string path =
      group < 0 ? v.name : tp.values[static_cast<std::size_t>(group)].name + "." + v.name;
  v.damaged_name = json_string(path);

  v.shape = companion::shape_of(f, group >= 0);
  // A scalar array and an array of strings take a column an element.
  if ((v.shape.kind == value_kind::scalar || v.shape.kind == value_kind::chars) &&
      v.shape.ndims > 0)
    v.cells = v.shape.count;
  int at = static_cast<int>(tp.values.size());
  tp.values.push_back(std::move(v));
  if (tp.values.back().shape.kind == value_kind::group) {
    // The members are the entries after the group that carry the member bit.
    std::int64_t member_cells = 0;
    for (std::size_t m = i + 1;
         m < field_table.size() && (field_table[m].fld_flags & fld_grouped) != 0; ++m) {
      int k = add_value(tp, m, std::int64_t{field_table[m].fld_offset} - f.fld_offset, at);
      tp.values[static_cast<std::size_t>(at)].members.push_back(k);
      member_cells =
          std::min(cells_max, member_cells + tp.values[static_cast<std::size_t>(k)].cells);
    }
    value_plan& g = tp.values[static_cast<std::size_t>(at)];
    g.cells = member_cells > 0 && g.shape.count > cells_max / member_cells
                  ? cells_max
                  : g.shape.count * std::max<std::int64_t>(member_cells, 0);
  }
  return at;
}

// The set pointer rows and then the member rows of `tp`, in set order (a set's range
// may name the type more than once: a row each).
void add_pointer_rows(const plan_book& book, type_plan& tp) {
  const auto t = static_cast<std::size_t>(tp.number);
  if (t >= book.sets.owns.size()) return;  // named by no set
  for (const pointer_entry& d : book.sets.owns[t]) {
    std::string name = name_of(names.set_names, d.set);
    pointer_row r;
    r.set = d.set;
    r.offset = d.offset;
    r.timestamped = (set_table[static_cast<std::size_t>(d.set)].set_flags & set_timestamped) != 0;
    r.head = "{\"set\":" + json_string(name) + ",";
    r.damaged_name = json_string("sets." + name);
    tp.sets.push_back(std::move(r));
  }
  for (const pointer_entry& d : book.sets.joins[t]) {
    std::string name = name_of(names.set_names, d.set);
    pointer_row r;
    r.set = d.set;
    r.offset = d.offset;
    r.head = "{\"set\":" + json_string(name) + ",";
    r.damaged_name = json_string("members." + name);
    tp.members.push_back(std::move(r));
  }
}

// Gives each value, key and pointer row of `tp` its mark.
void number_marks(type_plan& tp) {
  int n = 0;
  for (value_plan& v : tp.values) v.mark = n++;
  for (key_plan& k : tp.keys) k.mark = n++;
  for (pointer_row& r : tp.sets) r.mark = n++;
  for (pointer_row& r : tp.members) r.mark = n++;
  tp.marks = n;
}

std::unique_ptr<type_plan> make_plan(const plan_book& book, int rtn) {
  auto tp = std::make_unique<type_plan>();
  tp->number = rtn;
  tp->valid = static_cast<std::size_t>(rtn) < record_table.size();
  std::string number = std::to_string(rtn);
  if (!tp->valid) {
    tp->head = ",\"type\":null,\"type_number\":" + number;
    add_pointer_rows(book, *tp);
    number_marks(*tp);
    return tp;
  }
  tp->timestamped = timestamped(rtn);
  tp->head =
      ",\"type\":" + json_string(name_of(names.rec_names, rtn)) + ",\"type_number\":" + number;
  add_pointer_rows(book, *tp);

  const entry_range fields = fields_of(rtn);
  const auto first = static_cast<std::int64_t>(fields.first);
  const auto end = static_cast<std::int64_t>(fields.end);
  for (std::int64_t i = first; i < end; ++i) {
    const field_entry& f = field_table[static_cast<std::size_t>(i)];
    int k = opt_key(f);
    if (k >= 0) {
      key_plan kp;
      kp.name = json_string(name_of(names.fld_names, i));
      kp.damaged_name = json_string("keys." + name_of(names.fld_names, i));
      kp.bit = key_bit_of(k, timestamped(f.fld_record));
      tp->keys.push_back(std::move(kp));
    }
  }
  for (std::int64_t i = first; i < end; ++i) {
    if ((field_table[static_cast<std::size_t>(i)].fld_flags & fld_grouped) != 0) continue;
    int k = add_value(*tp, static_cast<std::size_t>(i),
                      field_table[static_cast<std::size_t>(i)].fld_offset, -1);
    tp->top.push_back(k);
    tp->cells = std::min(cells_max, tp->cells + tp->values[static_cast<std::size_t>(k)].cells);
  }
  number_marks(*tp);
  return tp;
}

}  // namespace

const type_plan& plan_of(plan_book& book, int rtn) {
  if (book.plans.empty()) {
    book.plans.resize(type_numbers);
    // As many entries as the highest type number the tables name, not every type number.
    book.sets = index_type_sets(std::min(types_named(), static_cast<std::size_t>(type_numbers)));
  }
  std::unique_ptr<type_plan>& p = book.plans[static_cast<std::size_t>(rtn)];
  if (!p) p = make_plan(book, rtn);
  return *p;
}

void plans_for_workers(plan_book& book) {
  // The numbers past both the record table and what the sets name make plans of a
  // header alone (add_pointer_rows finds no row for them).
  std::size_t named = std::max(record_table.size(), types_named());
  named = std::min(named, static_cast<std::size_t>(type_numbers));
  (void)plan_of(book, 0);
  for (std::size_t t = 0; t < named; ++t) (void)plan_of(book, static_cast<int>(t));
}

const type_plan& plan_beyond(const plan_book& book, std::vector<std::unique_ptr<type_plan>>& own,
                             int rtn) {
  if (own.empty()) own.resize(type_numbers);
  std::unique_ptr<type_plan>& p = own[static_cast<std::size_t>(rtn)];
  if (!p) p = make_plan(book, rtn);
  return *p;
}

}  // namespace quarnel::exporter
