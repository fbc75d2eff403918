// Loading the two copies' dictionaries, pairing their record types, fields and sets
// by name, and the schema differences between them.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/common/fd.h"
#include "core/common/out.h"
#include "core/common/paths.h"
#include "core/country/ctb.h"
#include "core/dictionary/names.h"
#include "core/dictionary/types.h"
#include "core/format/format.h"
#include "diff/state.h"

namespace quarnel::diff {

namespace {

using companion::num;
using companion::say;

std::vector<std::string> escaped_all(const std::vector<std::string>& list, std::size_t count) {
  std::vector<std::string> v;
  v.reserve(count);
  for (std::size_t i = 0; i < count; ++i) v.push_back(escaped_name(list, static_cast<int>(i)));
  return v;
}

bool read_whole(const std::string& path, std::string& bytes) {
  fd_guard fd{open_u(path.c_str())};
  if (fd.fd < 0) return false;
  char buf[1 << 16];
  for (;;) {
    long n = read_full(fd.fd, buf, sizeof buf);
    if (n < 0) return false;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof buf) return true;
  }
}

bool load_one(context& c, int which) {
  copy& cp = c.copies[static_cast<std::size_t>(which)];
  cp.dir = c.opts.dirs[static_cast<std::size_t>(which)];
  struct stat st {};
  if (::stat(cp.dir.c_str(), &st) != 0) {
    say("%s copy %s: %s", which == old_copy ? "old" : "new", cp.dir.c_str(), std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    say("%s copy %s is not a directory", which == old_copy ? "old" : "new", cp.dir.c_str());
    return false;
  }
  cp.dict_path = cp.dir + "/" + base_name(c.opts.dbname) + ".dbd";
  if (!companion::load_dictionary(cp.dict_path.c_str())) return false;
  cp.type_names = escaped_all(names.rec_names, record_table.size());
  cp.field_names = escaped_all(names.fld_names, field_table.size());
  cp.set_names = escaped_all(names.set_names, set_table.size());
  std::vector<std::string> raw_files;
  for (const file_entry& f : file_table) raw_files.push_back(f.file_name);
  cp.file_names = escaped_all(raw_files, raw_files.size());
  return true;
}

// The fields of record type `t` in the dictionary in use: its range of the field
// table, cut to the table.
std::pair<std::size_t, std::size_t> fields_of(int t) {
  if (t < 0 || static_cast<std::size_t>(t) >= record_table.size()) return {0, 0};
  const record_entry& r = record_table[static_cast<std::size_t>(t)];
  if (r.first_field < 0 || r.field_count <= 0) return {0, 0};
  std::size_t first = static_cast<std::size_t>(r.first_field);
  std::size_t end = std::min(field_table.size(), first + static_cast<std::size_t>(r.field_count));
  return {std::min(first, end), end};
}

// A field's name as pairing sees it: a group member's is its group's name, a dot and
// its own, so that members pair within their group.
struct named_field {
  int field;
  std::string key;
  int group;  // index in the list of the group field holding it, or -1
};

std::vector<named_field> named_fields(int t) {
  std::vector<named_field> v;
  auto [first, end] = fields_of(t);
  int group = -1;
  for (std::size_t f = first; f < end; ++f) {
    const std::string& n = name_of(names.fld_names, static_cast<std::int64_t>(f));
    std::string own = n.empty() ? join("#", std::to_string(f - first)) : n;
    if ((field_table[f].fld_flags & fld_grouped) != 0 && group >= 0) {
      v.push_back({static_cast<int>(f), v[static_cast<std::size_t>(group)].key + "." + own, group});
    } else {
      group = type_of(field_table[f].fld_type).type == value_type::group
                  ? static_cast<int>(v.size())
                  : -1;
      v.push_back({static_cast<int>(f), own, -1});
    }
  }
  return v;
}

// The sets each record type owns, and those it is a member of, with where their
// pointers stand, in the dictionary in use: one pass over the set and member tables.
void index_sets(set_index& x) {
  x.owns.assign(record_table.size(), {});
  x.joins.assign(record_table.size(), {});
  auto type_ok = [](std::int64_t t) {
    return t >= 0 && static_cast<std::size_t>(t) < record_table.size();
  };
  std::vector<std::int64_t> joined(record_table.size(), -1);  // the last set a type joined
  for (std::size_t s = 0; s < set_table.size(); ++s) {
    const set_entry& e = set_table[s];
    int si = static_cast<int>(s);
    if (type_ok(e.owner_type))
      x.owns[static_cast<std::size_t>(e.owner_type)].push_back({si, e.owner_offset});
    if (e.first_member < 0 || e.member_count <= 0) continue;
    std::size_t m0 = static_cast<std::size_t>(e.first_member);
    std::size_t m1 = std::min(member_table.size(), m0 + static_cast<std::size_t>(e.member_count));
    for (std::size_t m = m0; m < m1; ++m) {
      std::int64_t t = member_table[m].member_type;
      if (!type_ok(t) || joined[static_cast<std::size_t>(t)] == si) continue;
      joined[static_cast<std::size_t>(t)] = si;
      x.joins[static_cast<std::size_t>(t)].push_back({si, member_table[m].member_offset});
    }
  }
}

// Pairs the entries of two lists by key: the same key pairs, first with first; a key
// found in one list only stays alone. Calls `both(i, j)`, `only_old(i)`,
// `only_new(j)` in the new list's order, the old list's own entries last.
template <class Both, class OnlyOld, class OnlyNew>
void pair_by(const std::vector<std::string>& olds, const std::vector<std::string>& news, Both both,
             OnlyOld only_old, OnlyNew only_new) {
  // Each key's old entries in order, and how many of them are taken.
  std::unordered_map<std::string_view, std::pair<std::vector<std::size_t>, std::size_t>> by_key;
  by_key.reserve(olds.size());
  for (std::size_t i = 0; i < olds.size(); ++i) by_key[olds[i]].first.push_back(i);
  std::vector<bool> taken(olds.size());
  for (std::size_t j = 0; j < news.size(); ++j) {
    auto it = by_key.find(news[j]);
    if (it != by_key.end() && it->second.second < it->second.first.size()) {
      std::size_t i = it->second.first[it->second.second++];
      taken[i] = true;
      both(i, j);
    } else {
      only_new(j);
    }
  }
  for (std::size_t i = 0; i < olds.size(); ++i)
    if (!taken[i]) only_old(i);
}

std::vector<std::string> raw_names(const std::vector<std::string>& list, std::size_t count) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& n = name_of(list, static_cast<std::int64_t>(i));
    v.push_back(n.empty() ? join("#", std::to_string(i)) : n);
  }
  return v;
}

void schema_line(context& c, type_pair* t, std::string text) {
  difference d;
  d.w = what::schema;
  d.type = t;
  d.text = std::move(text);
  report(c, d);
}

std::string field_shape(const field_entry& f) {
  std::string s = "type ";
  s += static_cast<char>(f.fld_type >= 0x20 && f.fld_type < 0x7f ? f.fld_type : '?');
  s += ", size " + num(f.fld_len) + ", offset " + num(f.fld_offset);
  if (f.fld_dims[0] != 0) {
    s += ", dimensions";
    for (int d = 0; d < max_dims && f.fld_dims[d] != 0; ++d) s += " " + num(f.fld_dims[d]);
  }
  if (unsigned_field(f)) s += ", unsigned";
  if (opt_key(f) >= 0) s += ", key " + num(opt_key(f));
  return s;
}

bool same_field(const field_entry& a, const field_entry& b) {
  if (a.fld_type != b.fld_type || a.fld_len != b.fld_len || a.fld_offset != b.fld_offset ||
      a.fld_flags != b.fld_flags)
    return false;
  for (int d = 0; d < max_dims; ++d)
    if (a.fld_dims[d] != b.fld_dims[d]) return false;
  return true;
}

// Pairs the fields and sets of the types of `tp`, each copy's dictionary in use in turn,
// writing a schema line for each one added, removed or changed when `lines`.
void pair_members(context& c, type_pair& tp, bool lines) {
  tp.paired = true;
  std::array<std::vector<named_field>, 2> nf;
  std::array<std::vector<field_entry>, 2> fe;
  std::array<std::vector<set_place>, 2> owns, joins;
  std::array<std::vector<std::string>, 2> own_names, join_names;
  for (int w : {old_copy, new_copy}) {
    std::size_t wi = static_cast<std::size_t>(w);
    if (tp.type[wi] < 0) continue;
    use(c, w);
    nf[wi] = named_fields(tp.type[wi]);
    for (const named_field& n : nf[wi])
      fe[wi].push_back(field_table[static_cast<std::size_t>(n.field)]);
    owns[wi] = c.sets[wi].owns[static_cast<std::size_t>(tp.type[wi])];
    joins[wi] = c.sets[wi].joins[static_cast<std::size_t>(tp.type[wi])];
    auto set_key = [](int s) {
      const std::string& n = name_of(names.set_names, s);
      return n.empty() ? join("#", std::to_string(s)) : n;
    };
    for (const set_place& p : owns[wi]) own_names[wi].push_back(set_key(p.set));
    for (const set_place& p : joins[wi]) join_names[wi].push_back(set_key(p.set));
  }
  if (tp.type[0] < 0 || tp.type[1] < 0) return;
  std::array<std::vector<std::string>, 2> keys;
  for (std::size_t w = 0; w < 2; ++w)
    for (const named_field& n : nf[w]) keys[w].push_back(n.key);
  std::vector<int> pair_of_new(nf[1].size(), -1);
  pair_by(
      keys[0], keys[1],
      [&](std::size_t i, std::size_t j) {
        field_pair p;
        p.field = {nf[0][i].field, nf[1][j].field};
        p.entry = {fe[0][i], fe[1][j]};
        p.name = c.copies[1].field_names[static_cast<std::size_t>(nf[1][j].field)];
        p.raw = keys[1][j];
        if (nf[1][j].group >= 0)
          p.member_of = pair_of_new[static_cast<std::size_t>(nf[1][j].group)];
        pair_of_new[j] = static_cast<int>(tp.fields.size());
        if (lines && !same_field(fe[0][i], fe[1][j]))
          schema_line(c, &tp,
                      "field " + tp.name + " " + p.name + " changed: " + field_shape(fe[0][i]) +
                          " -> " + field_shape(fe[1][j]));
        tp.fields.push_back(std::move(p));
      },
      [&](std::size_t i) {
        if (lines)
          schema_line(c, &tp,
                      "field " + tp.name + " " +
                          c.copies[0].field_names[static_cast<std::size_t>(nf[0][i].field)] +
                          " removed");
      },
      [&](std::size_t j) {
        if (lines)
          schema_line(c, &tp,
                      "field " + tp.name + " " +
                          c.copies[1].field_names[static_cast<std::size_t>(nf[1][j].field)] +
                          " added");
      });
  auto pair_sets = [&](std::array<std::vector<set_place>, 2>& places,
                       std::array<std::vector<std::string>, 2>& nm, std::vector<set_pair>& out,
                       const char* role) {
    pair_by(
        nm[0], nm[1],
        [&](std::size_t i, std::size_t j) {
          set_pair p;
          p.set = {places[0][i].set, places[1][j].set};
          p.offset = {places[0][i].offset, places[1][j].offset};
          p.name = c.copies[1].set_names[static_cast<std::size_t>(places[1][j].set)];
          p.raw = nm[1][j];
          out.push_back(p);
        },
        [&](std::size_t i) {
          if (lines)
            schema_line(c, &tp,
                        std::string("set ") +
                            c.copies[0].set_names[static_cast<std::size_t>(places[0][i].set)] +
                            ": " + tp.name + " no longer " + role);
        },
        [&](std::size_t j) {
          if (lines)
            schema_line(c, &tp,
                        std::string("set ") +
                            c.copies[1].set_names[static_cast<std::size_t>(places[1][j].set)] +
                            ": " + tp.name + " now " + role);
        });
  };
  pair_sets(owns, own_names, tp.owns, "its owner");
  pair_sets(joins, join_names, tp.joins, "a member");
  for (int w : {old_copy, new_copy}) {
    use(c, w);
    std::size_t wi = static_cast<std::size_t>(w);
    for (set_pair& p : tp.owns)
      p.timestamped[wi] =
          (set_table[static_cast<std::size_t>(p.set[wi])].set_flags & set_timestamped) != 0;
  }
}

}  // namespace

void use(context& c, int which) {
  if (c.in_use == which) return;
  use_dictionary(c.other);
  c.in_use = which;
}

bool load_copies(context& c) {
  // Names and values are spelled as the dump spells them: through the country table,
  // found as the dump finds it.
  if (ctb_init() != 0) {
    out_discard();
    say("cannot load the country table %s from %s", ctb_name,
        ctbpath[0] != '\0' ? ctbpath : "the current directory");
    return false;
  }
  if (!load_one(c, old_copy)) return false;
  // The old copy's dictionary goes aside; the new one is loaded in its place, and from
  // here on use() swaps them.
  use_dictionary(c.other);
  if (!load_one(c, new_copy)) return false;
  c.in_use = new_copy;
  std::string a, b;
  c.same_dictionary =
      read_whole(c.copies[0].dict_path, a) && read_whole(c.copies[1].dict_path, b) && a == b;
  return true;
}

void compare_schemas(context& c) {
  std::array<std::vector<std::string>, 2> type_keys;
  for (int w : {old_copy, new_copy}) {
    use(c, w);
    type_keys[static_cast<std::size_t>(w)] = raw_names(names.rec_names, record_table.size());
    c.copies[static_cast<std::size_t>(w)].pair_of_type.assign(record_table.size(), -1);
  }
  auto add = [&](int o, int n) {
    type_pair tp;
    tp.type = {o, n};
    tp.name = n >= 0 ? c.copies[1].type_names[static_cast<std::size_t>(n)]
                     : c.copies[0].type_names[static_cast<std::size_t>(o)];
    tp.raw = n >= 0 ? type_keys[1][static_cast<std::size_t>(n)]
                    : type_keys[0][static_cast<std::size_t>(o)];
    if (!c.opts.types.empty()) {
      tp.selected = false;
      for (const std::string& t : c.opts.types) tp.selected |= t == tp.raw;
    }
    if (o >= 0)
      c.copies[0].pair_of_type[static_cast<std::size_t>(o)] = static_cast<int>(c.types.size());
    if (n >= 0)
      c.copies[1].pair_of_type[static_cast<std::size_t>(n)] = static_cast<int>(c.types.size());
    c.types.push_back(std::move(tp));
  };
  if (c.same_dictionary) {
    for (std::size_t t = 0; t < type_keys[1].size(); ++t)
      add(static_cast<int>(t), static_cast<int>(t));
  } else {
    pair_by(
        type_keys[0], type_keys[1],
        [&](std::size_t i, std::size_t j) { add(static_cast<int>(i), static_cast<int>(j)); },
        [&](std::size_t i) { add(static_cast<int>(i), -1); },
        [&](std::size_t j) { add(-1, static_cast<int>(j)); });
  }
  for (int w : {old_copy, new_copy}) {
    use(c, w);
    index_sets(c.sets[static_cast<std::size_t>(w)]);
  }
  // With one dictionary there is no schema difference to say: a type's fields and sets
  // are paired when a slot of it first differs.
  if (c.same_dictionary) return;
  for (type_pair& tp : c.types) {
    if (tp.selected) {
      if (tp.type[0] < 0) schema_line(c, &tp, "record type " + tp.name + " added");
      if (tp.type[1] < 0) schema_line(c, &tp, "record type " + tp.name + " removed");
    }
    pair_members(c, tp, tp.selected);
  }
}

void pair_fields(context& c, type_pair& tp) {
  if (!tp.paired) pair_members(c, tp, false);
}

}  // namespace quarnel::diff
