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
#include "core/dictionary/entries.h"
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

// The copy's directory, which must be one.
bool find_copy(context& c, int which) {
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
  return true;
}

// The escaped names of the dictionary in use, for copy `which`.
void take_names(context& c, int which) {
  copy& cp = c.copies[static_cast<std::size_t>(which)];
  cp.type_names = escaped_all(names.rec_names, record_table.size());
  cp.field_names = escaped_all(names.fld_names, field_table.size());
  cp.set_names = escaped_all(names.set_names, set_table.size());
  std::vector<std::string> raw_files;
  for (const file_entry& f : file_table) raw_files.push_back(f.file_name);
  cp.file_names = escaped_all(raw_files, raw_files.size());
}

// A field's name as pairing sees it: a group member's is its group's name, a dot and
// its own, so that members pair within their group.
struct named_field {
  int field;
  std::string key;
  std::string own;  // its own name
  int group;        // index in the list of the group field holding it, or -1
};

std::vector<named_field> named_fields(int t) {
  std::vector<named_field> v;
  const entry_range range = fields_of(t);
  const std::size_t first = range.first, end = range.end;
  int group = -1;
  for (std::size_t f = first; f < end; ++f) {
    const std::string& n = name_of(names.fld_names, static_cast<std::int64_t>(f));
    std::string own = n.empty() ? join("#", std::to_string(f - first)) : n;
    if ((field_table[f].fld_flags & fld_grouped) != 0 && group >= 0) {
      v.push_back(
          {static_cast<int>(f), v[static_cast<std::size_t>(group)].key + "." + own, own, group});
    } else {
      group = type_of(field_table[f].fld_type).type == value_type::group
                  ? static_cast<int>(v.size())
                  : -1;
      v.push_back({static_cast<int>(f), own, own, -1});
    }
  }
  return v;
}

// The sets each record type owns, and those it is a member of, with where their
// pointers stand, in the dictionary in use. A set whose member entries name a type
// twice pairs by its first entry.
void index_sets(set_index& x) {
  const type_sets all = index_type_sets(record_table.size());
  x.owns.assign(all.owns.size(), {});
  x.joins.assign(all.joins.size(), {});
  for (std::size_t t = 0; t < all.owns.size(); ++t) {
    for (const pointer_entry& p : all.owns[t]) x.owns[t].push_back({p.set, p.offset});
    for (const pointer_entry& p : all.joins[t])
      if (x.joins[t].empty() || x.joins[t].back().set != p.set)
        x.joins[t].push_back({p.set, p.offset});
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

void schema_line(context& c, type_pair* t, std::string text,
                 std::initializer_list<dict_part> parts) {
  for (dict_part p : parts) c.said_part[static_cast<std::size_t>(p)] = true;
  difference d;
  d.w = what::schema;
  d.type = t;
  d.text = std::move(text);
  report(c, d);
}

std::string hex(unsigned v) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%x", v);
  return t;
}

// An entry of copy `which`'s names (escaped) by number, or "#N" outside the list.
std::string name_in(const std::vector<std::string>& list, std::int64_t i) {
  return i >= 0 && static_cast<std::uint64_t>(i) < list.size() ? list[static_cast<std::size_t>(i)]
                                                               : "#" + num(i);
}

// A record type's entry in words, in copy `which`'s dictionary: its file by name, its
// length, the range of fields it holds, its flags.
std::string record_shape(context& c, int which, int t) {
  use(c, which);
  const record_entry& r = record_table[static_cast<std::size_t>(t)];
  const copy& cp = c.copies[static_cast<std::size_t>(which)];
  return "file " + name_in(cp.file_names, r.file_no) + ", length " + num(r.rec_len) + ", " +
         num(r.field_count) + " fields from entry " + num(r.first_field) + ", flags " +
         hex(r.rec_flags);
}

// A set's entries in words, in copy `which`'s dictionary: its owner type and where its
// pointer stands, its flags, and each member entry's type and offset.
std::string set_shape(context& c, int which, int s) {
  use(c, which);
  const set_entry& e = set_table[static_cast<std::size_t>(s)];
  const copy& cp = c.copies[static_cast<std::size_t>(which)];
  std::string t = "owner " + name_in(cp.type_names, e.owner_type) + " at offset " +
                  num(e.owner_offset) + ", flags " + hex(static_cast<std::uint16_t>(e.set_flags)) +
                  ", " + num(e.member_count) +
                  (e.member_count == 1 ? " member entry" : " member entries") + " from " +
                  num(e.first_member) + ":";
  bool any = false;
  const entry_range members = members_of(s);
  for (std::size_t m = members.first; m < members.end; ++m) {
    const member_entry& me = member_table[m];
    t += std::string(any ? ", " : " ") + name_in(cp.type_names, me.member_type) + " at offset " +
         num(me.member_offset);
    any = true;
  }
  if (!any) t += " none";
  return t;
}

// A file-table entry in words: its kind and geometry.
std::string file_shape(const file_entry& f) {
  std::string kind(1, f.file_kind >= 0x20 && f.file_kind < 0x7f ? f.file_kind : '?');
  return "kind " + kind + ", page " + num(f.page_bytes) + ", " + num(f.page_slots) + " slots of " +
         num(f.slot_bytes);
}

// The dictionary's header counts in words.
std::string counts_shape() {
  return "page size " + num(page_size) + ", " + num(size_ft) + " files, " + num(size_rt) +
         " record types, " + num(size_fd) + " fields, " + num(size_st) + " sets, " + num(size_mt) +
         " members, " + num(size_srt) + " sort entries, " + num(size_kt) + " key entries";
}

std::string hex_bytes(const std::vector<unsigned char>& t, std::size_t from, std::size_t n) {
  std::string s;
  char b[4];
  for (std::size_t i = from; i < from + n && i < t.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", t[i]);
    if (!s.empty()) s += ' ';
    s += b;
  }
  return s;
}

// The part of the dictionary file each byte belongs to, as the dictionary in use reads
// it; dict_part::none for a byte nothing reads (a gap in an entry, what follows a name's
// NUL or its 31st byte, a CR in the names section, bytes after the last name).
std::vector<dict_part> parts_of(const std::string& file) {
  std::size_t len = file.size();
  std::vector<dict_part> v(len, dict_part::none);
  auto mark = [&](std::int64_t from, std::int64_t n, dict_part p) {
    for (std::int64_t i = std::max<std::int64_t>(from, 0);
         i < from + n && static_cast<std::uint64_t>(i) < len; ++i)
      v[static_cast<std::size_t>(i)] = p;
  };
  std::int64_t at = 0;
  mark(at, dbd::header_len, dict_part::header);
  at += dbd::header_len;
  for (const file_entry& f : file_table) {
    mark(at,
         std::min<std::int64_t>(static_cast<std::int64_t>(f.file_name.size()) + 1,
                                dbd::file_name_len),
         dict_part::files);
    mark(at + dbd::file_kind_at, dbd::file_entry - 2 - dbd::file_kind_at, dict_part::files);
    at += dbd::file_entry;
  }
  for (std::size_t i = 0; i < record_table.size(); ++i, at += dbd::record_entry) {
    mark(at, 4, dict_part::records);
    mark(at + 6, 6, dict_part::records);
  }
  // A field's dimensions are read up to the first 0, which ends them.
  for (std::size_t i = 0; i < field_table.size(); ++i, at += dbd::field_entry) {
    int dims = 0;
    while (dims < max_dims && field_table[i].fld_dims[dims] != 0) ++dims;
    mark(at + 1, 3 + 2 * std::min(dims + 1, max_dims), dict_part::fields);
    mark(at + 14, 6, dict_part::fields);
  }
  for (std::size_t i = 0; i < set_table.size(); ++i, at += dbd::set_entry)
    mark(at + 2, 10, dict_part::sets);
  for (std::size_t i = 0; i < member_table.size(); ++i, at += dbd::member_entry)
    mark(at, 4, dict_part::members);
  std::int64_t sorts = std::int64_t{dbd::sort_entry} * std::max<std::int16_t>(size_srt, 0);
  mark(at, sorts, dict_part::sorts);
  at += sorts;
  std::int64_t keys = std::int64_t{dbd::key_entry} * std::max<std::int16_t>(size_kt, 0);
  mark(at, keys, dict_part::keys);
  at = names_offset();
  // The names, read as the name lists read them: a line up to LF, CR dropped, its first
  // name_len other bytes kept, the name ending at the first NUL among them.
  std::int64_t lines = std::int64_t{std::max<std::int16_t>(size_rt, 0)} +
                       std::max<std::int16_t>(size_fd, 0) + std::max<std::int16_t>(size_st, 0);
  for (std::int64_t l = 0; l < lines && at >= 0 && static_cast<std::uint64_t>(at) < len; ++l) {
    int kept = 0;
    bool ended = false;  // the name's NUL is passed
    for (; static_cast<std::uint64_t>(at) < len; ++at) {
      unsigned char b = static_cast<unsigned char>(file[static_cast<std::size_t>(at)]);
      if (b == '\n') {
        v[static_cast<std::size_t>(at++)] = dict_part::names;
        break;
      }
      if (b == '\r') continue;
      if (kept++ < name_len && !ended) {
        v[static_cast<std::size_t>(at)] = dict_part::names;
        ended = b == 0;
      }
    }
  }
  return v;
}

// A field entry in words: all it says, its record type by name (`own` the number of
// the type holding it, `type_names` that copy's names).
std::string field_shape(const field_entry& f, int own, const std::vector<std::string>& type_names) {
  std::string s = "type ";
  s += static_cast<char>(f.fld_type >= 0x20 && f.fld_type < 0x7f ? f.fld_type : '?');
  s += ", size " + num(f.fld_len) + ", offset " + num(f.fld_offset);
  if (f.fld_dims[0] != 0) {
    s += ", dimensions";
    for (int d = 0; d < max_dims && f.fld_dims[d] != 0; ++d) s += " " + num(f.fld_dims[d]);
  }
  // Dimensions after the 0 that ends the list are read by nothing.
  if (unsigned_field(f)) s += ", unsigned";
  if (opt_key(f) >= 0) s += ", key " + num(opt_key(f));
  if ((f.fld_flags & fld_grouped) != 0) s += ", in a group";
  std::uint16_t other =
      static_cast<std::uint16_t>(f.fld_flags & ~(fld_unsigned | fld_grouped | 0xfc00));
  if (other != 0) s += ", flags " + hex(other);
  if (f.fld_record != own)
    s += ", of record type " +
         (f.fld_record >= 0 && static_cast<std::size_t>(f.fld_record) < type_names.size()
              ? type_names[static_cast<std::size_t>(f.fld_record)]
              : "#" + num(f.fld_record));
  return s;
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
        p.raw = nf[1][j].own;
        if (nf[1][j].group >= 0)
          p.member_of = pair_of_new[static_cast<std::size_t>(nf[1][j].group)];
        pair_of_new[j] = static_cast<int>(tp.fields.size());
        std::string was = field_shape(fe[0][i], tp.type[0], c.copies[0].type_names);
        std::string is = field_shape(fe[1][j], tp.type[1], c.copies[1].type_names);
        if (lines && was != is)
          schema_line(c, &tp, "field " + tp.name + " " + p.name + " changed: " + was + " -> " + is,
                      {dict_part::fields});
        tp.fields.push_back(std::move(p));
      },
      [&](std::size_t i) {
        if (lines)
          schema_line(c, &tp,
                      "field " + tp.name + " " +
                          c.copies[0].field_names[static_cast<std::size_t>(nf[0][i].field)] +
                          " removed",
                      {dict_part::fields, dict_part::names});
      },
      [&](std::size_t j) {
        if (lines)
          schema_line(c, &tp,
                      "field " + tp.name + " " +
                          c.copies[1].field_names[static_cast<std::size_t>(nf[1][j].field)] +
                          " added",
                      {dict_part::fields, dict_part::names});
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
                            ": " + tp.name + " no longer " + role,
                        {dict_part::sets, dict_part::members});
        },
        [&](std::size_t j) {
          if (lines)
            schema_line(c, &tp,
                        std::string("set ") +
                            c.copies[1].set_names[static_cast<std::size_t>(places[1][j].set)] +
                            ": " + tp.name + " now " + role,
                        {dict_part::sets, dict_part::members});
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

// The bytes of the two dictionary files that differ, as ranges of offsets: `pick`
// chooses the offsets to take, given the part each copy's dictionary gives the byte
// (dict_part::none past a file's end, where the byte counts as differing).
template <class Pick>
std::string differing(const context& c, Pick pick) {
  const std::array<std::string, 2>& f = c.dict_bytes;
  std::size_t n = std::max(f[0].size(), f[1].size());
  std::string text;
  std::int64_t from = -1, to = -1;
  auto flush = [&] {
    if (from < 0) return;
    if (!text.empty()) text += ", ";
    text += num(from);
    if (to > from) text += "-" + num(to);
    from = to = -1;
  };
  for (std::size_t i = 0; i < n; ++i) {
    bool differs = i >= f[0].size() || i >= f[1].size() || f[0][i] != f[1][i];
    if (!differs) continue;
    dict_part a = i < c.dict_parts[0].size() ? c.dict_parts[0][i] : dict_part::none;
    dict_part b = i < c.dict_parts[1].size() ? c.dict_parts[1][i] : dict_part::none;
    if (!pick(a, b)) continue;
    std::int64_t at = static_cast<std::int64_t>(i);
    if (from >= 0 && at == to + 1) {
      to = at;
      continue;
    }
    flush();
    from = to = at;
  }
  flush();
  return text;
}

// The words for a part of the dictionary in the lines that name its bytes.
const char* part_words(dict_part p) {
  switch (p) {
    case dict_part::header:
      return "the header";
    case dict_part::files:
      return "the file table";
    case dict_part::records:
      return "the record table";
    case dict_part::fields:
      return "the field table";
    case dict_part::sets:
      return "the set table";
    case dict_part::members:
      return "the member table";
    case dict_part::sorts:
      return "the sort table";
    case dict_part::keys:
      return "the key table";
    case dict_part::names:
      return "the names";
    case dict_part::none:
      break;
  }
  return "no entry";
}

// The differences of the entries no record type answers for: the header counts, the
// file table by name (the entries of data files in both copies are the data files'
// own lines), the sets by name, the sort and key tables entry by entry.
void compare_tables(context& c) {
  std::array<std::string, 2> counts;
  std::array<std::vector<std::string>, 2> file_keys, set_keys;
  std::array<std::vector<file_entry>, 2> files;
  std::array<std::vector<unsigned char>, 2> sorts, keys;
  for (int w : {old_copy, new_copy}) {
    std::size_t wi = static_cast<std::size_t>(w);
    use(c, w);
    counts[wi] = counts_shape();
    files[wi] = file_table;
    for (const file_entry& f : file_table) file_keys[wi].push_back(f.file_name);
    set_keys[wi] = raw_names(names.set_names, set_table.size());
    sorts[wi] = sort_table;
    keys[wi] = key_table;
  }
  if (counts[0] != counts[1])
    schema_line(c, nullptr, "dictionary counts: " + counts[0] + " -> " + counts[1],
                {dict_part::header});
  pair_by(
      file_keys[0], file_keys[1],
      [&](std::size_t i, std::size_t j) {
        const file_entry &a = files[0][i], &b = files[1][j];
        if (a.file_kind == 'd' && b.file_kind == 'd') {
          // The data file's own line says its geometry.
          if (file_shape(a) != file_shape(b))
            c.said_part[static_cast<std::size_t>(dict_part::files)] = true;
          return;
        }
        if (file_shape(a) != file_shape(b))
          schema_line(c, nullptr,
                      "file " + c.copies[1].file_names[j] + " changed: " + file_shape(a) + " -> " +
                          file_shape(b),
                      {dict_part::files});
      },
      // A data file's own line says it added or removed.
      [&](std::size_t i) {
        if (files[0][i].file_kind != 'd')
          schema_line(c, nullptr, "file " + c.copies[0].file_names[i] + " removed",
                      {dict_part::files});
        else
          c.said_part[static_cast<std::size_t>(dict_part::files)] = true;
      },
      [&](std::size_t j) {
        if (files[1][j].file_kind != 'd')
          schema_line(c, nullptr, "file " + c.copies[1].file_names[j] + " added",
                      {dict_part::files});
        else
          c.said_part[static_cast<std::size_t>(dict_part::files)] = true;
      });
  pair_by(
      set_keys[0], set_keys[1],
      [&](std::size_t i, std::size_t j) {
        std::string was = set_shape(c, old_copy, static_cast<int>(i));
        std::string is = set_shape(c, new_copy, static_cast<int>(j));
        if (was != is)
          schema_line(c, nullptr,
                      "set " + c.copies[1].set_names[j] + " changed: " + was + " -> " + is,
                      {dict_part::sets, dict_part::members});
      },
      [&](std::size_t i) {
        schema_line(c, nullptr, "set " + c.copies[0].set_names[i] + " removed",
                    {dict_part::sets, dict_part::members, dict_part::names});
      },
      [&](std::size_t j) {
        schema_line(c, nullptr, "set " + c.copies[1].set_names[j] + " added",
                    {dict_part::sets, dict_part::members, dict_part::names});
      });
  auto entries = [&](const std::array<std::vector<unsigned char>, 2>& t, std::size_t len,
                     const char* table, dict_part part) {
    std::size_t n = std::max(t[0].size(), t[1].size()) / len;
    for (std::size_t e = 0; e < n; ++e) {
      std::size_t at = e * len;
      bool in0 = at + len <= t[0].size(), in1 = at + len <= t[1].size();
      std::string head = std::string(table) + " entry " + num(static_cast<std::int64_t>(e));
      if (!in0 || !in1)
        schema_line(c, nullptr, head + (in1 ? " added" : " removed"), {part});
      else if (std::memcmp(t[0].data() + at, t[1].data() + at, len) != 0)
        schema_line(c, nullptr,
                    head + ": " + hex_bytes(t[0], at, len) + " -> " + hex_bytes(t[1], at, len),
                    {part});
    }
  };
  entries(sorts, dbd::sort_entry, "sort table", dict_part::sorts);
  entries(keys, dbd::key_entry, "key table", dict_part::keys);
}

// The dictionary bytes that differ and that no line above accounts for: those no entry
// of either copy reads, and those of a part whose entries showed no difference by name.
void compare_dictionary_bytes(context& c) {
  std::string none = differing(
      c, [](dict_part a, dict_part b) { return a == dict_part::none && b == dict_part::none; });
  if (!none.empty())
    schema_line(c, nullptr, "dictionary bytes " + none + " (read by no entry)", {});
  for (int p = 1; p < dict_part_count; ++p) {
    dict_part part = static_cast<dict_part>(p);
    if (c.said_part[static_cast<std::size_t>(p)]) continue;
    std::string r =
        differing(c, [part](dict_part a, dict_part b) { return a == part || b == part; });
    if (!r.empty())
      schema_line(
          c, nullptr,
          "dictionary bytes " + r + " (" + part_words(part) + ", no entry differing by name)", {});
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
  for (int w : {old_copy, new_copy})
    if (!find_copy(c, w)) return false;
  // The old copy's dictionary is loaded and put aside, the new one loaded in its place;
  // from here on use() swaps them.
  std::array<bool, 2> loaded{};
  std::array<std::string, 2> why;
  for (int w : {old_copy, new_copy}) {
    std::size_t wi = static_cast<std::size_t>(w);
    loaded[wi] = companion::load_dictionary(c.copies[wi].dict_path.c_str(), &why[wi]);
    if (!loaded[wi] && why[wi].empty()) return false;  // cannot be opened: said
    if (loaded[wi]) take_names(c, w);
    if (w == old_copy) use_dictionary(c.other);
  }
  c.in_use = new_copy;
  if (!loaded[0] && !loaded[1]) {
    say("%s", why[0].c_str());
    say("%s", why[1].c_str());
    return false;
  }
  for (int w : {old_copy, new_copy})
    if (!read_whole(c.copies[static_cast<std::size_t>(w)].dict_path,
                    c.dict_bytes[static_cast<std::size_t>(w)])) {
      say("cannot read dictionary %s: %s", c.copies[static_cast<std::size_t>(w)].dict_path.c_str(),
          std::strerror(errno));
      return false;
    }
  // A dictionary that cannot be loaded: the data of both copies is read through the
  // other one, and the reason is said with the schema differences.
  for (int w : {old_copy, new_copy}) {
    std::size_t wi = static_cast<std::size_t>(w);
    if (loaded[wi]) continue;
    c.unloaded = w;
    c.unloaded_why = why[wi];
    if (w == old_copy)
      c.other = loaded_dictionary;
    else
      loaded_dictionary = c.other;
    c.copies[wi].type_names = c.copies[1 - wi].type_names;
    c.copies[wi].field_names = c.copies[1 - wi].field_names;
    c.copies[wi].set_names = c.copies[1 - wi].set_names;
    c.copies[wi].file_names = c.copies[1 - wi].file_names;
  }
  c.same_dictionary = c.unloaded >= 0 || c.dict_bytes[0] == c.dict_bytes[1];
  if (!c.same_dictionary)
    for (int w : {old_copy, new_copy}) {
      use(c, w);
      c.dict_parts[static_cast<std::size_t>(w)] =
          parts_of(c.dict_bytes[static_cast<std::size_t>(w)]);
    }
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
  if (c.unloaded >= 0) {
    std::string r = differing(c, [](dict_part, dict_part) { return true; });
    schema_line(c, nullptr,
                std::string("the ") + (c.unloaded == old_copy ? "old" : "new") +
                    " copy's dictionary cannot be loaded (" + c.unloaded_why + "); bytes " + r +
                    " differ; the data of both copies is read through the " +
                    (c.unloaded == old_copy ? "new" : "old") + " copy's",
                {});
  }
  // With one dictionary there is no schema difference to say: a type's fields and sets
  // are paired when a slot of it first differs.
  if (c.same_dictionary) return;
  for (type_pair& tp : c.types) {
    if (tp.selected) {
      for (int w : {old_copy, new_copy})
        if (tp.type[static_cast<std::size_t>(w)] < 0)
          schema_line(c, &tp, "record type " + tp.name + (w == old_copy ? " added" : " removed"),
                      {dict_part::records, dict_part::fields, dict_part::names});
      if (tp.type[0] >= 0 && tp.type[1] >= 0) {
        std::string was = record_shape(c, old_copy, tp.type[0]);
        std::string is = record_shape(c, new_copy, tp.type[1]);
        if (was != is)
          schema_line(c, &tp, "record type " + tp.name + " changed: " + was + " -> " + is,
                      {dict_part::records});
      }
    }
    pair_members(c, tp, tp.selected);
  }
  if (!c.opts.types.empty()) return;
  compare_tables(c);
  compare_dictionary_bytes(c);
}

void pair_fields(context& c, type_pair& tp) {
  if (!tp.paired) pair_members(c, tp, false);
}

}  // namespace quarnel::diff
