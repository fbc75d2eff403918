// The JSON answers of the view's pages: the database, a file's map, a record type's
// records, a record, a set occurrence and the findings. Every name and value goes
// through the JSON writer's escaping; every slot read is bounds-checked.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "browse/state.h"
#include "core/common/latin1.h"
#include "core/common/layout.h"
#include "core/common/slot_reader.h"
#include "core/companion/companion.h"
#include "core/companion/json.h"
#include "core/companion/values.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/entries.h"
#include "core/dictionary/names.h"
#include "core/format/format.h"

namespace quarnel::browse {

number_read read_number(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t& v) {
  if (text.empty()) return number_read::not_a_number;
  for (char ch : text)
    if (ch < '0' || ch > '9') return number_read::not_a_number;
  std::uint64_t n = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  if (r.ec == std::errc::result_out_of_range ||
      n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return number_read::out_of_range;
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return number_read::not_a_number;
  const auto x = static_cast<std::int64_t>(n);
  if (x < lo || x > hi) return number_read::out_of_range;
  v = x;
  return number_read::ok;
}

namespace {

using integrity::sidx;

// JSON text assembled in a string: commas and nesting kept here.
struct json_out {
  // The text grows in call order. The writer checks no nesting, so each open call needs its
  // matching close before s is handed out.
  std::string s;
  // One flag for each container now open, innermost last: true until that container has its first
  // key or value, so that no comma goes in front of it.
  std::vector<bool> first;
  // Set between a key and its value, where neither a comma nor a change of the container's flag is
  // wanted.
  bool after_key = false;

  void sep() {
    if (after_key) {
      after_key = false;
      return;
    }
    if (first.empty()) return;
    if (!first.back()) s += ',';
    first.back() = false;
  }
  json_out& open(char c) {
    sep();
    s += c;
    first.push_back(true);
    return *this;
  }
  json_out& close(char c) {
    s += c;
    first.pop_back();
    return *this;
  }
  json_out& obj() { return open('{'); }
  json_out& end() { return close('}'); }
  json_out& arr() { return open('['); }
  json_out& end_arr() { return close(']'); }
  json_out& key(std::string_view k) {
    sep();
    companion::json_str(s, k);
    s += ':';
    after_key = true;
    return *this;
  }
  json_out& str(std::string_view v) {
    sep();
    companion::json_str(s, v);
    return *this;
  }
  json_out& num(std::int64_t v) {
    sep();
    companion::json_int(s, v);
    return *this;
  }
  json_out& boolean(bool v) {
    sep();
    s += v ? "true" : "false";
    return *this;
  }
  json_out& null() {
    sep();
    s += "null";
    return *this;
  }
  // A JSON value already written (and escaped) elsewhere.
  json_out& raw(std::string_view v) {
    sep();
    s += v;
    return *this;
  }
  json_out& address(std::int64_t dba) {
    sep();
    s += "{\"file\":";
    companion::json_int(s, dba_file(dba));
    s += ",\"slot\":";
    companion::json_int(s, dba_slot(dba));
    s += '}';
    return *this;
  }
};

// Both error answers have the same shape, {"error":"..."}, and differ in the status: 404 where the
// thing asked for does not exist, 400 where a query value is malformed.
answer not_found(const std::string& why) {
  json_out j;
  j.obj().key("error").str(why).end();
  return {404, j.s};
}

answer bad_request(const std::string& why) {
  json_out j;
  j.obj().key("error").str(why).end();
  return {400, j.s};
}

// The repair's plan where it concerns a page (the section at the end).
void put_database_plan(json_out& j, const context& c);
void put_map_plan(json_out& j, const context& c, int e);
void put_record_plan(json_out& j, const context& c, int e, std::int64_t s, int t);

// Takes request number `name` (its text `text`) from `lo` to `hi` into `v`; false when it
// is none, with `refused` the answer: 404 for a number out of range or any part of a
// path (`in_path`) that is none, 400 for a parameter that is no number; each message
// names the bounds.
bool take(std::string_view name, std::string_view text, std::int64_t lo, std::int64_t hi,
          std::int64_t& v, answer& refused, bool in_path = true) {
  const number_read r = read_number(text, lo, hi, v);
  if (r == number_read::ok) return true;
  const std::string range = hi < lo ? std::string(" (there is none)")
                                    : " (" + companion::num(lo) + " to " + companion::num(hi) + ")";
  if (r == number_read::not_a_number && !in_path)
    refused = bad_request(std::string(name) + " must be a whole number" + range);
  else
    refused = not_found("no " + std::string(name) + " " + std::string(text) + range);
  return false;
}

// Takes parameter `name` as `take` does, `v` left as it is when the parameter is absent.
bool take_optional(std::string_view name, const std::string& text, std::int64_t lo, std::int64_t hi,
                   std::int64_t& v, answer& refused) {
  return text.empty() || take(name, text, lo, hi, v, refused, false);
}

// The path's parts after the first: "record/0/5" gives {"record", "0", "5"}.
std::vector<std::string_view> parts(std::string_view p) {
  std::vector<std::string_view> v;
  // The longest route in api() has four parts, so stopping at eight loses nothing: such a path
  // matches no route anyway. The views point into the caller's text and must not outlive it.
  while (!p.empty() && v.size() < 8) {
    // Leading, doubled and trailing slashes are skipped, so "/record//0/5/" gives the same three
    // parts as "record/0/5".
    if (p.front() == '/') {
      p.remove_prefix(1);
      continue;
    }
    std::size_t n = p.find('/');
    v.push_back(p.substr(0, n));
    if (n == std::string_view::npos) break;
    p.remove_prefix(n);
  }
  return v;
}

const std::string& type_raw(int t) {
  return name_of(names.rec_names, t);
}
const std::string& set_raw(int s) {
  return name_of(names.set_names, s);
}
const std::string& field_raw(int f) {
  return name_of(names.fld_names, f);
}

// Guards the indexing of record_table. The parameter is 64 bits wide so that a number from the
// path is tested before it is narrowed to int; types read from a slot may be negative or too large
// and are caught here as well.
bool known_type(std::int64_t t) {
  return t >= 0 && static_cast<std::uint64_t>(t) < record_table.size();
}

// The fields of record type `t` that are no group members, in table order, within the
// field table whatever the record entry says.
std::vector<int> top_fields(int t) {
  std::vector<int> v;
  const entry_range fields = fields_of(t);
  for (std::size_t i = fields.first; i < fields.end; ++i)
    if ((field_table[i].fld_flags & fld_grouped) == 0) v.push_back(static_cast<int>(i));
  return v;
}

// The dump's text of field `f` of slot `b`, cut to `room` characters; `cut` says so.
std::string field_text(int f, bytes b, std::size_t room, bool& cut) {
  // The whole text is formatted first and shortened afterwards, because the length is known only
  // then. f must be a valid index into field_table; nothing here checks it.
  char text[line_room];
  int len = 0;
  fldtotxt(f, b, field_table[static_cast<std::size_t>(f)].fld_offset, text, &len);
  std::string t(text, static_cast<std::size_t>(len));
  cut = t.size() > room;
  if (cut) t.resize(room);
  return t;
}

// Reads slot `s` of data file `e` into c.slot: any whole slot the file holds, in use or
// not. False when the file cannot be read or holds no such slot.
bool read_any(context& c, int e, std::int64_t s) {
  const integrity::data_file& d = c.eng.files[static_cast<std::size_t>(e)];
  // Slots count from 1, and d.whole is the last one that can be read. The entry number e is not
  // checked, so the caller must have done that.
  if (!d.readable || s < 1 || s > d.whole) return false;
  slot_reader rd;
  rd.open(d.fd, d.pgsize, d.spp, d.slot_len, 0);
  if (rd.read(s) != slot_read::whole) return false;
  // The bytes go into the context because the reader ends with this function. Whatever slot c.slot
  // held before is gone.
  c.slot.assign(rd.slot().begin(), rd.slot().end());
  return true;
}

// ---------------------------------------------------------------- values and names

// A value longer than this in JSON (an array, say) is shown by the dump's text, cut.
constexpr std::size_t value_json_max = 8192;

// Field `f` of slot `b` as quarnel-export writes it, as "value": a number, a string of
// its characters (each byte Latin-1), an address object, or arrays of them; a string
// cut to `room` bytes. A group, a field of no kind or a value too long for its JSON goes
// as the dump's "text" instead, cut to `room`. An address, or an array of them, gets
// "names" beside it (put_address_names) unless `room` is a name's. `cut` says whether
// anything was cut.
void put_value(json_out& j, context& c, int f, bytes b, std::size_t room, bool& cut);

// What `dba` names, as an object: "state" live, deleted, unused (a slot no record
// holds, at or past NEXT SLOT), "past the file" (a slot the file does not hold), "no
// file" or "none" (0); for a live record its type and the value of its naming field.
void put_names(json_out& j, context& c, std::int64_t dba);

// An address with what it names: {"file":F,"slot":S,"names":{...}}.
void put_named(json_out& j, context& c, std::int64_t dba) {
  j.obj().key("file").num(dba_file(dba)).key("slot").num(dba_slot(dba));
  j.key("names");
  put_names(j, c, dba);
  j.end();
}

// The field that names a record of type `t` beside its address: its first optional key,
// else its first field; -1 for none.
int naming_field(int t) {
  const entry_range fields = fields_of(t);
  for (std::size_t fi = fields.first; fi < fields.end; ++fi)
    if (opt_key(field_table[fi]) >= 0) return static_cast<int>(fi);
  const std::vector<int> top = top_fields(t);
  return top.empty() ? -1 : top.front();
}

constexpr std::size_t name_room = 60;

void put_names(json_out& j, context& c, std::int64_t dba) {
  j.obj();
  const unsigned f = dba_file(dba);
  const std::int64_t s = dba_slot(dba);
  const integrity::sidx i = integrity::index_of(c.eng, dba);
  if (dba == 0) {
    j.key("state").str("none");
  } else if (f >= c.eng.files.size() || !c.eng.files[f].readable) {
    j.key("state").str("no file");
  } else if (i == integrity::bad_index) {
    j.key("state").str(s >= 1 && s <= c.eng.files[f].whole ? "unused" : "past the file");
  } else if (c.eng.marks[i] & integrity::s_deleted) {
    j.key("state").str("deleted");
  } else if (!(c.eng.marks[i] & integrity::s_live)) {
    j.key("state").str("unused");
  } else {
    j.key("state").str("live");
    const int t = c.eng.slot_types[i];
    j.key("type").num(t);
    if (known_type(t)) {
      j.key("type_name").str(type_raw(t));
      const int nf = naming_field(t);
      // Read into a buffer of its own: c.slot may hold the record whose pointer this is.
      if (nf >= 0 && integrity::read_slot(c.eng, i, c.named)) {
        j.key("field").str(field_raw(nf));
        bool cut = false;
        put_value(j, c, nf, bytes(c.named), name_room, cut);
      }
    }
  }
  j.end();
}

// Elements of an array of addresses named at most.
constexpr std::int64_t names_max = 64;

// Beside an address field's value: "names", what it names, or for an array of them
// (up to names_max) what each element names, in the order of its JSON.
void put_address_names(json_out& j, context& c, const companion::value_shape& v,
                       const field_entry& fe, bytes b) {
  auto named = [&](std::int64_t at) {
    if (inside(b, at, 8))
      put_names(j, c, get<std::int64_t>(b, static_cast<std::size_t>(at)));
    else
      j.null();
  };
  j.key("names");
  if (v.ndims == 0) {
    named(fe.fld_offset);
    return;
  }
  j.arr();
  for (std::int64_t k = 0; k < v.count && k < names_max; ++k) named(fe.fld_offset + k * v.esize);
  j.end_arr();
}

void put_value(json_out& j, context& c, int f, bytes b, std::size_t room, bool& cut) {
  const field_entry& fe = field_table[static_cast<std::size_t>(f)];
  const companion::value_shape v = companion::shape_of(fe, false);
  cut = false;
  if (v.kind == companion::value_kind::text && inside(b, fe.fld_offset, fe.fld_len)) {
    std::string_view t(reinterpret_cast<const char*>(b.data()) + fe.fld_offset,
                       static_cast<std::size_t>(fe.fld_len));
    t = t.substr(0, t.find('\0'));
    cut = t.size() > room;
    j.key("value").str(cut ? t.substr(0, room) : t);
    return;
  }
  if (v.kind == companion::value_kind::scalar || v.kind == companion::value_kind::chars) {
    std::string o;
    companion::json_field(o, fe, b, fe.fld_offset);
    if (o.size() <= std::max(room, value_json_max)) {
      j.key("value").raw(o);
      if (v.vtype == value_type::address && room > name_room) put_address_names(j, c, v, fe, b);
      return;
    }
  }
  j.key("text").str(field_text(f, b, room, cut));
}

// The addresses a finding's message names ("[F:S]", the first few), each with what it
// names, as "mentions".
constexpr int mentions_max = 4;
void put_mentions(json_out& j, context& c, std::string_view m) {
  j.key("mentions").arr();
  int n = 0;
  for (std::size_t at = m.find('['); at != std::string_view::npos && n < mentions_max;
       at = m.find('[', at + 1)) {
    const std::size_t colon = m.find(':', at), close = m.find(']', at);
    if (colon == std::string_view::npos || close == std::string_view::npos || colon > close)
      continue;
    std::int64_t f = -1, s = -1;
    if (read_number(m.substr(at + 1, colon - at - 1), 0, 255, f) != number_read::ok ||
        read_number(m.substr(colon + 1, close - colon - 1), 0, dba_slot(-1), s) != number_read::ok)
      continue;
    put_named(j, c, make_dba(static_cast<unsigned>(f), s));
    ++n;
  }
  j.end_arr();
}

// The text a filter looks in, into `out`: the bytes of a character field (its characters,
// as the page shows them), a single address as [f:s], any other value as put_value's
// JSON, a group or a field of no kind as the dump's text.
const std::string& filter_text(int f, bytes b, std::string& out) {
  const field_entry& fe = field_table[static_cast<std::size_t>(f)];
  const companion::value_shape v = companion::shape_of(fe, false);
  out.clear();
  if ((v.kind == companion::value_kind::text || v.kind == companion::value_kind::chars) &&
      inside(b, fe.fld_offset, fe.fld_len)) {
    std::string_view t(reinterpret_cast<const char*>(b.data()) + fe.fld_offset,
                       static_cast<std::size_t>(fe.fld_len));
    out.assign(v.kind == companion::value_kind::text ? t.substr(0, t.find('\0')) : t);
  } else if (v.kind == companion::value_kind::scalar && v.vtype == value_type::address &&
             v.ndims == 0 && inside(b, fe.fld_offset, 8)) {
    const std::int64_t dba = get<std::int64_t>(b, static_cast<std::size_t>(fe.fld_offset));
    out += '[';
    companion::json_uint(out, dba_file(dba));
    out += ':';
    companion::json_int(out, dba_slot(dba));
    out += ']';
  } else if (v.kind == companion::value_kind::scalar) {
    companion::json_field(out, fe, b, fe.fld_offset);
  } else {
    char text[line_room];
    int len = 0;
    fldtotxt(f, b, fe.fld_offset, text, &len);
    out.assign(text, static_cast<std::size_t>(len));
  }
  return out;
}

void put_finding(json_out& j, context& c, const kept& f) {
  const integrity::kind_info& k = integrity::kinds[static_cast<int>(f.k)];
  j.obj();
  j.key("kind").str(k.name);
  j.key("severity").str(k.error ? "error" : "warning");
  j.key("file").num(f.file);
  if (f.file >= 0) j.key("file_name").str(file_table[static_cast<std::size_t>(f.file)].file_name);
  j.key("slot").num(f.slot);
  if (f.file >= 0 && f.file <= 255 && f.slot >= 1) {
    j.key("names");
    put_names(j, c, make_dba(static_cast<unsigned>(f.file), f.slot));
  }
  if (f.set >= 0) j.key("set").num(f.set).key("set_name").str(set_raw(f.set));
  if (f.rtype >= 0) j.key("type").num(f.rtype).key("type_name").str(type_raw(f.rtype));
  j.key("message").str(f.message);
  put_mentions(j, c, f.message);
  j.end();
}

// The kept findings of slot `s` of file `e`.
std::pair<const kept*, const kept*> findings_of(const context& c, int e, std::int64_t s) {
  // The binary search relies on c.findings being sorted by file and then by slot. When looking for
  // 1:8, the findings of file 0 and of 1:5 compare lower, and the first one of 1:8 or later ends
  // the search.
  auto lo = std::lower_bound(c.findings.begin(), c.findings.end(), std::pair{e, s},
                             [](const kept& k, const std::pair<int, std::int64_t>& p) {
                               return k.file != p.first ? k.file < p.first : k.slot < p.second;
                             });
  auto hi = lo;
  while (hi != c.findings.end() && hi->file == e && hi->slot == s) ++hi;
  // Both pointers are equal when the slot has no findings. They point into c.findings and hold
  // only while that vector is left unchanged.
  return {c.findings.data() + (lo - c.findings.begin()),
          c.findings.data() + (hi - c.findings.begin())};
}

// ---------------------------------------------------------------- the database

answer database(context& c) {
  const integrity::context& e = c.eng;
  json_out j;
  j.obj();
  j.key("database").str(c.opts.dbname);
  j.key("dictionary").str(e.dict_name);
  j.key("bound").str(c.host);
  j.key("loopback")
      .boolean(!c.opts.bind_given || c.opts.bind.rfind("127.", 0) == 0 || c.opts.bind == "::1" ||
               c.opts.bind == "localhost");
  j.key("files").arr();
  for (std::size_t f = 0; f < e.files.size(); ++f) {
    const integrity::data_file& d = e.files[f];
    j.obj().key("number").num(static_cast<std::int64_t>(f));
    j.key("name").str(file_table[f].file_name);
    j.key("data").boolean(d.data);
    if (d.data) {
      j.key("readable").boolean(d.readable);
      j.key("page_size").num(d.pgsize).key("slots_per_page").num(d.spp);
      j.key("slot_length").num(d.slot_len).key("size").num(d.size);
      j.key("slots").num(d.whole).key("next_slot").num(d.pz.next);
      j.key("live").num(d.live).key("deleted").num(d.dels).key("locked").num(d.locked);
    }
    j.end();
  }
  j.end_arr();
  j.key("types").arr();
  for (std::size_t t = 0; t < record_table.size(); ++t) {
    const integrity::type_counts& tc = e.type_figures[t];
    j.obj()
        .key("number")
        .num(static_cast<std::int64_t>(t))
        .key("name")
        .str(type_raw(static_cast<int>(t)));
    j.key("file").num(record_table[t].file_no);
    j.key("live").num(tc.live).key("deleted").num(tc.deleted).key("locked").num(tc.locked);
    j.key("findings").num(tc.findings);
    j.key("per_file").arr();
    for (std::size_t f = 0; f < c.types[t].per_file.size(); ++f)
      if (c.types[t].per_file[f] > 0)
        j.obj()
            .key("file")
            .num(static_cast<std::int64_t>(f))
            .key("live")
            .num(c.types[t].per_file[f])
            .end();
    j.end_arr();
    j.end();
  }
  j.end_arr();
  j.key("sets").arr();
  for (std::size_t s = 0; s < set_table.size(); ++s) {
    const set_entry& se = set_table[s];
    const integrity::set_state& st = e.sets[s];
    j.obj()
        .key("number")
        .num(static_cast<std::int64_t>(s))
        .key("name")
        .str(set_raw(static_cast<int>(s)));
    j.key("owner").num(se.owner_type).key("owner_name").str(type_raw(se.owner_type));
    j.key("members").arr();
    const entry_range members = members_of(static_cast<int>(s));
    for (std::size_t m = members.first; m < members.end; ++m) {
      const int mt = member_table[m].member_type;
      j.obj().key("number").num(mt).key("name").str(type_raw(mt)).end();
    }
    j.end_arr();
    j.key("occurrences").num(st.occurrences).key("members_reached").num(st.reached);
    j.key("broken").num(st.broken);
    j.end();
  }
  j.end_arr();
  j.key("check").obj();
  j.key("errors").num(e.errors).key("warnings").num(e.warnings);
  j.key("findings")
      .num(c.findings_seen)
      .key("kept")
      .num(static_cast<std::int64_t>(c.findings.size()));
  j.key("kinds").arr();
  for (int k = 0; k < integrity::kind_count; ++k) {
    if (e.kind_figures[k] == 0) continue;
    j.obj().key("kind").str(integrity::kinds[k].name);
    j.key("severity").str(integrity::kinds[k].error ? "error" : "warning");
    j.key("count").num(e.kind_figures[k]).end();
  }
  j.end_arr().end();
  put_database_plan(j, c);
  j.end();
  return {200, j.s};
}

// ---------------------------------------------------------------- a file's map

// The cells of a map: [first slot, last slot, what it shows, the slot a click opens,
// damaged slots, locked slots, slots that hold what it shows].
void put_map_cells(json_out& j, const std::vector<map_cell>& cells) {
  j.key("cells").arr();
  for (const map_cell& m : cells)
    j.arr()
        .num(m.first)
        .num(m.last)
        .num(m.shows)
        .num(m.open)
        .num(m.damaged)
        .num(m.locked)
        .num(m.most)
        .end_arr();
  j.end_arr();
}

answer file_map(context& c, std::string_view file) {
  std::int64_t f = -1;
  answer refused;
  if (!take("data file number", file, 0, static_cast<std::int64_t>(c.eng.files.size()) - 1, f,
            refused))
    return refused;
  if (!c.eng.files[static_cast<std::size_t>(f)].data)
    return not_found("no data file number " + std::string(file));
  const integrity::data_file& d = c.eng.files[static_cast<std::size_t>(f)];
  if (!d.readable) return not_found("data file " + std::string(file) + " cannot be read");
  const map_shape& m = c.map_shapes[static_cast<std::size_t>(f)];
  json_out j;
  j.obj().key("file").num(f).key("name").str(file_table[static_cast<std::size_t>(f)].file_name);
  j.key("slots").num(std::max(d.whole, d.held)).key("next_slot").num(d.pz.next);
  j.key("slots_per_page").num(d.spp).key("pages_per_row").num(m.pages_per_row);
  j.key("slots_per_cell").num(m.slots_per_cell).key("columns").num(m.columns);
  put_map_cells(j, c.maps[static_cast<std::size_t>(f)]);
  // The legend: what the file's slots hold, in all.
  j.key("types").arr();
  for (std::size_t t = 0; t < m.type_slots.size(); ++t)
    if (m.type_slots[t] > 0)
      j.obj()
          .key("number")
          .num(static_cast<std::int64_t>(t))
          .key("name")
          .str(type_raw(static_cast<int>(t)))
          .key("slots")
          .num(m.type_slots[t])
          .end();
  j.end_arr();
  j.key("deleted").num(m.deleted).key("unused").num(m.unused).key("unknown").num(m.unknown);
  j.key("damaged").num(m.damaged).key("locked").num(m.locked);
  put_map_plan(j, c, static_cast<int>(f));
  j.end();
  return {200, j.s};
}

// The slots of cell K of a file's map, a page of them: each with what it holds.
constexpr std::int64_t cell_slots_per_page = 200;

answer map_cell_slots(context& c, std::string_view file, std::string_view cell, const query& q) {
  std::int64_t f = -1, k = -1;
  answer refused;
  if (!take("data file number", file, 0, static_cast<std::int64_t>(c.eng.files.size()) - 1, f,
            refused))
    return refused;
  if (!c.eng.files[static_cast<std::size_t>(f)].readable)
    return not_found("no readable data file number " + std::string(file));
  const std::vector<map_cell>& cells = c.maps[static_cast<std::size_t>(f)];
  if (!take("map cell", cell, 0, static_cast<std::int64_t>(cells.size()) - 1, k, refused))
    return refused;
  const map_cell& m = cells[static_cast<std::size_t>(k)];
  const std::int64_t n = m.last - m.first + 1;
  const std::int64_t pages =
      std::max<std::int64_t>(1, (n + cell_slots_per_page - 1) / cell_slots_per_page);
  std::int64_t page = 0;
  if (!take_optional("page", q.page, 0, pages - 1, page, refused)) return refused;
  json_out j;
  j.obj().key("file").num(f).key("cell").num(k).key("first").num(m.first).key("last").num(m.last);
  j.key("page").num(page).key("pages").num(pages);
  j.key("slots").arr();
  const std::int64_t lo = m.first + page * cell_slots_per_page;
  const std::int64_t hi = std::min(m.last, lo + cell_slots_per_page - 1);
  for (std::int64_t s = lo; s <= hi; ++s) {
    const auto [flo, fhi] = findings_of(c, static_cast<int>(f), s);
    bool damaged = false;
    for (const kept* x = flo; x != fhi; ++x)
      damaged = damaged || integrity::kinds[static_cast<int>(x->k)].error;
    const std::int64_t dba = make_dba(static_cast<unsigned>(f), s);
    const integrity::sidx i = integrity::index_of(c.eng, dba);
    const bool locked = i != integrity::bad_index && i != integrity::no_index &&
                        (c.eng.marks[i] & integrity::s_live) &&
                        (c.eng.marks[i] & integrity::s_warning);
    damaged = damaged || (i != integrity::bad_index && i != integrity::no_index &&
                          (c.eng.marks[i] & integrity::s_error));
    j.obj().key("slot").num(s).key("damaged").boolean(damaged).key("locked").boolean(locked);
    j.key("names");
    put_names(j, c, dba);
    j.end();
  }
  j.end_arr().end();
  return {200, j.s};
}

// ---------------------------------------------------------------- a type's records

constexpr std::int64_t rows_per_page = 50;
// Limits a field's text in a list row; the page of a single record allows field_room, 400
// characters.
constexpr std::size_t cell_room = 120;
// A filter's scan reads at most this many slots of the type a request.
constexpr std::int64_t filter_budget = 200000;

void put_row(json_out& j, context& c, sidx i, const std::vector<int>& fields) {
  int e;
  std::int64_t s;
  integrity::place_of(c.eng, i, e, s);
  j.obj().key("file").num(e).key("slot").num(s);
  j.key("values").arr();
  if (integrity::read_slot(c.eng, i, c.slot)) {
    for (int f : fields) {
      bool cut = false;
      j.obj();
      put_value(j, c, f, bytes(c.slot), cell_room, cut);
      j.key("cut").boolean(cut).end();
    }
  }
  j.end_arr().end();
}

answer type_list(context& c, std::string_view type, const query& q) {
  std::int64_t t = -1;
  answer refused;
  if (!take("record type number", type, 0, static_cast<std::int64_t>(record_table.size()) - 1, t,
            refused))
    return refused;
  const int ti = static_cast<int>(t);
  const type_index& x = c.types[static_cast<std::size_t>(t)];
  std::vector<int> fields = top_fields(ti);
  json_out j;
  j.obj().key("type").num(t).key("name").str(type_raw(ti)).key("live").num(x.live);
  j.key("fields").arr();
  for (int f : fields) j.obj().key("number").num(f).key("name").str(field_raw(f)).end();
  j.end_arr();
  const std::vector<std::int16_t>& types = c.eng.slot_types;
  const std::vector<std::uint8_t>& marks = c.eng.marks;
  auto of_type = [&](std::size_t i) {
    return (marks[i] & integrity::s_live) != 0 && types[i] == ti;
  };
  if (q.field.empty() && q.value.empty()) {
    // The page is one of those the records fill, so that its first row lies within them.
    const std::int64_t pages =
        std::max<std::int64_t>(1, (x.live + rows_per_page - 1) / rows_per_page);
    std::int64_t page = 0;
    if (!take_optional("page", q.page, 0, pages - 1, page, refused)) return refused;
    j.key("page").num(page).key("pages").num(pages);
    j.key("records").arr();
    const std::int64_t start = page * rows_per_page;
    if (start < x.live) {
      std::int64_t k = (start / type_stride) * type_stride;
      std::size_t i = x.marks[static_cast<std::size_t>(start / type_stride)];
      std::int64_t shown = 0;
      for (; i < marks.size() && shown < rows_per_page; ++i) {
        if (!of_type(i)) continue;
        if (k++ < start) continue;
        put_row(j, c, static_cast<sidx>(i), fields);
        ++shown;
      }
    }
    j.end_arr().end();
    return {200, j.s};
  }
  // A filter: the records whose field's text holds the value, scanned from `from`.
  std::int64_t f = -1;
  if (!take("field number", q.field, 0, static_cast<std::int64_t>(field_table.size()) - 1, f,
            refused, false))
    return refused;
  if (std::find(fields.begin(), fields.end(), f) == fields.end())
    return bad_request("field " + q.field + " is no field of " + type_raw(ti));
  std::string want;
  if (!utf8_latin1(q.value, want)) want = q.value;
  std::int64_t from = 0;
  if (!take_optional("from", q.from, 0, static_cast<std::int64_t>(marks.size()), from, refused))
    return refused;
  j.key("field").num(f).key("value").str(want);
  j.key("records").arr();
  std::int64_t shown = 0, read = 0;
  std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(from, 1));
  slot_reader rd;
  int open_file = -1;
  std::string text;
  for (; i < marks.size() && shown < rows_per_page && read < filter_budget; ++i) {
    if (!of_type(i)) continue;
    int e;
    std::int64_t s;
    integrity::place_of(c.eng, static_cast<sidx>(i), e, s);
    if (e != open_file) {
      const integrity::data_file& d = c.eng.files[static_cast<std::size_t>(e)];
      rd.open(d.fd, d.pgsize, d.spp, d.slot_len, std::size_t{1} << 16);
      open_file = e;
    }
    ++read;
    if (rd.read(s) != slot_read::whole) continue;
    if (filter_text(static_cast<int>(f), rd.slot(), text).find(want) == std::string::npos) continue;
    put_row(j, c, static_cast<sidx>(i), fields);
    ++shown;
  }
  j.end_arr();
  j.key("scanned").num(read);
  if (i < marks.size())
    j.key("next").num(static_cast<std::int64_t>(i));
  else
    j.key("next").null();
  j.end();
  return {200, j.s};
}

// ---------------------------------------------------------------- a record

constexpr std::size_t field_room = 400;
// 256 lines of 16 bytes for one answer.
constexpr std::int64_t hex_room = 4096;

void put_hex(json_out& j, const std::vector<unsigned char>& b, std::int64_t offset) {
  static const char digits[] = "0123456789abcdef";
  const std::int64_t n = static_cast<std::int64_t>(b.size());
  // Rounds down to a full line, so offset 100 starts at 96. An offset past the end is pulled back
  // to n and gives no lines.
  const std::int64_t from = std::min(offset - offset % 16, n);
  // For a slot of 5000 bytes, the first answer covers 0 to 4095 and names 4096 as next; the second
  // covers the remaining 904 bytes and gives null.
  const std::int64_t to = std::min(from + hex_room, n);
  j.key("hex").obj().key("offset").num(from).key("length").num(n);
  j.key("lines").arr();
  for (std::int64_t at = from; at < to; at += 16) {
    std::string hex, text;
    for (std::int64_t k = at; k < at + 16 && k < to; ++k) {
      unsigned char v = b[static_cast<std::size_t>(k)];
      hex += digits[v >> 4];
      hex += digits[v & 15];
      hex += ' ';
      // Bytes outside printable ASCII show as a dot, so the text column has one character for each
      // byte and stays in line with the hex column.
      text += v >= 0x20 && v < 0x7f ? static_cast<char>(v) : '.';
    }
    j.obj().key("offset").num(at).key("hex").str(hex).key("text").str(text).end();
  }
  j.end_arr();
  if (to < n)
    j.key("next").num(to);
  else
    j.key("next").null();
  j.end();
}

// Whether a set finding on a record that both owns and belongs to its set concerns the
// member pointer (else the set pointer).
bool member_side(integrity::kind k) {
  using integrity::kind;
  return k == kind::set_owner || k == kind::set_previous || k == kind::set_orphan ||
         k == kind::set_half_disconnected;
}

answer record(context& c, std::string_view file, std::string_view slot, const query& q) {
  std::int64_t f = -1, s = -1;
  answer refused;
  if (!take("data file number", file, 0, static_cast<std::int64_t>(c.eng.files.size()) - 1, f,
            refused))
    return refused;
  if (!c.eng.files[static_cast<std::size_t>(f)].data)
    return not_found("no data file number " + std::string(file));
  const int e = static_cast<int>(f);
  const integrity::data_file& d = c.eng.files[static_cast<std::size_t>(e)];
  if (!d.readable) return not_found("data file " + std::string(file) + " cannot be read");
  if (read_number(slot, 1, d.whole, s) != number_read::ok)
    return not_found("no slot " + std::string(slot) + " in " +
                     file_table[static_cast<std::size_t>(e)].file_name + " (slots 1 to " +
                     companion::num(d.whole) + ")");
  std::int64_t whole_field = -1, off = 0;
  if (!take_optional("field", q.field, 0, static_cast<std::int64_t>(field_table.size()) - 1,
                     whole_field, refused) ||
      !take_optional("offset", q.offset, 0, d.slot_len, off, refused))
    return refused;
  if (!read_any(c, e, s)) return not_found("slot " + std::string(slot) + " cannot be read");
  const bytes b(c.slot);
  const rid_word w = decode_rid(get<std::int16_t>(b, slot::rid_at));
  const bool in_use = s < d.pz.next && s <= d.held;
  // An unused or deleted slot holds no record: no type, keys, fields or pointers.
  const bool live = in_use && !w.deleted;
  const int t = live ? w.rtn : -1;
  json_out j;
  j.obj()
      .key("file")
      .num(f)
      .key("file_name")
      .str(file_table[static_cast<std::size_t>(e)].file_name);
  j.key("slot").num(s).key("slots").num(d.whole);
  j.key("state").str(!in_use ? "unused" : w.deleted ? "deleted" : "live");
  if (live) {
    j.key("type").num(t).key("type_name").str(known_type(t) ? type_raw(t) : std::string());
    j.key("known").boolean(known_type(t));
  }
  const bool stamped = timestamped(t);
  j.key("header").obj();
  if (in_use) j.key("locked").boolean(w.locked);
  const std::int64_t stored = get<std::int64_t>(b, slot::dba_at);
  if (!in_use) {
    // An unused slot's bytes are no header.
  } else if (w.deleted) {
    j.key("chain").num(stored);
    // The link names a slot of this file (0 ends the chain).
    if (stored >= 1 && stored <= dba_slot(-1)) {
      j.key("chain_names");
      put_names(j, c, make_dba(static_cast<unsigned>(e), stored));
    }
  } else {
    j.key("address")
        .address(stored)
        .key("address_ok")
        .boolean(stored == make_dba(static_cast<unsigned>(e), s));
    // A stored address that is not the slot's own: what it names instead.
    if (stored != make_dba(static_cast<unsigned>(e), s)) {
      j.key("address_names");
      put_names(j, c, stored);
    }
  }
  if (stamped) {
    std::int32_t ct = 0, ut = 0;
    if (load(b, slot::ctime_at, ct) && load(b, slot::utime_at, ut))
      j.key("created").num(ct).key("updated").num(ut);
  }
  j.end();
  // Plain names, not a structured binding: the lambda below captures them.
  const std::pair<const kept*, const kept*> of_slot = findings_of(c, e, s);
  const kept* const lo = of_slot.first;
  const kept* const hi = of_slot.second;
  std::vector<bool> placed(static_cast<std::size_t>(hi - lo));
  const integrity::type_plan* plan =
      known_type(t) && static_cast<std::size_t>(t) < c.eng.plans.size()
          ? &c.eng.plans[static_cast<std::size_t>(t)]
          : nullptr;
  auto put_set_findings = [&](int set, bool member) {
    j.key("findings").arr();
    for (const kept* k = lo; k != hi; ++k) {
      if (k->set != set) continue;
      const bool owns = plan && integrity::pointer_of(plan->owns, set) != nullptr;
      const bool joins = plan && integrity::pointer_of(plan->joins, set) != nullptr;
      const bool here = member ? (!owns || member_side(k->k)) : (!joins || !member_side(k->k));
      if (!here) continue;
      placed[static_cast<std::size_t>(k - lo)] = true;
      put_finding(j, c, *k);
    }
    j.end_arr();
  };
  j.key("keys").arr();
  if (known_type(t)) {
    const entry_range fields = fields_of(t);
    for (std::size_t fi = fields.first; fi < fields.end; ++fi) {
      const int k = opt_key(field_table[fi]);
      if (k < 0) continue;
      j.obj().key("name").str(field_raw(static_cast<int>(fi)));
      j.key("stored").boolean(key_stored(b, key_bit_of(k, stamped))).end();
    }
  }
  j.end_arr();
  j.key("fields").arr();
  if (known_type(t)) {
    for (int fi : top_fields(t)) {
      bool cut = false;
      const bool whole = whole_field == fi;
      j.obj().key("number").num(fi).key("name").str(field_raw(fi));
      put_value(j, c, fi, b, whole ? static_cast<std::size_t>(line_room) : field_room, cut);
      j.key("cut").boolean(cut).end();
    }
  }
  j.end_arr();
  j.key("sets").arr();
  if (plan)
    for (const integrity::pointer_at& p : plan->owns) {
      set_pointer sp{};
      if (!read_set_pointer(b, p.offset, sp)) continue;
      j.obj().key("set").num(p.set).key("name").str(set_raw(p.set));
      j.key("count").num(sp.count).key("first");
      put_named(j, c, sp.first);
      j.key("last");
      put_named(j, c, sp.last);
      put_set_findings(p.set, false);
      j.end();
    }
  j.end_arr();
  j.key("members").arr();
  if (plan)
    for (const integrity::pointer_at& p : plan->joins) {
      member_pointer mp{};
      if (!read_member_pointer(b, p.offset, mp)) continue;
      j.obj().key("set").num(p.set).key("name").str(set_raw(p.set));
      j.key("owner");
      put_named(j, c, mp.owner);
      j.key("previous");
      put_named(j, c, mp.previous);
      j.key("next");
      put_named(j, c, mp.next);
      put_set_findings(p.set, true);
      j.end();
    }
  j.end_arr();
  j.key("findings").arr();
  for (const kept* k = lo; k != hi; ++k)
    if (!placed[static_cast<std::size_t>(k - lo)]) put_finding(j, c, *k);
  j.end_arr();
  put_record_plan(j, c, e, s, t);
  if (!q.hex.empty()) put_hex(j, c.slot, off);
  j.end();
  return {200, j.s};
}

// ---------------------------------------------------------------- a set occurrence

constexpr std::int64_t members_per_page = 1000;

answer occurrence(context& c, std::string_view set, std::string_view file, std::string_view slot,
                  const query& q) {
  std::int64_t sn = -1, f = -1, s = -1;
  answer refused;
  if (!take("set number", set, 0, static_cast<std::int64_t>(set_table.size()) - 1, sn, refused))
    return refused;
  const int si = static_cast<int>(sn);
  // A slot past its file's end would name another slot once cut to an address's 56 bits.
  if (read_number(file, 0, std::min<std::int64_t>(255, std::ssize(c.eng.files) - 1), f) !=
          number_read::ok ||
      read_number(slot, 1, c.eng.files[static_cast<std::size_t>(f)].whole, s) != number_read::ok)
    return not_found("no record " + std::string(file) + ":" + std::string(slot));
  const std::int64_t dba = make_dba(static_cast<unsigned>(f), s);
  const sidx owner = integrity::index_of(c.eng, dba);
  const int owner_type = set_table[static_cast<std::size_t>(si)].owner_type;
  if (!known_type(owner_type) || static_cast<std::size_t>(owner_type) >= c.eng.plans.size())
    return not_found("set " + set_raw(si) + " names no record type as its owner");
  if (owner == integrity::no_index || owner == integrity::bad_index ||
      !(c.eng.marks[owner] & integrity::s_live) || c.eng.slot_types[owner] != owner_type)
    return not_found("record " + std::string(file) + ":" + std::string(slot) + " is no live " +
                     type_raw(owner_type) + ", the owner type of set " + set_raw(si));
  // An occurrence holds at most every slot once: pages past that are refused before the
  // walk, the rest once it has counted the members.
  std::int64_t page = 0;
  if (!take_optional("page", q.page, 0, std::ssize(c.eng.marks) / members_per_page, page, refused))
    return refused;
  integrity::set_state& st = c.eng.sets[static_cast<std::size_t>(si)];
  json_out j;
  j.obj().key("set").num(si).key("name").str(set_raw(si));
  j.key("owner")
      .address(dba)
      .key("owner_type")
      .num(owner_type)
      .key("owner_name")
      .str(type_raw(owner_type));
  set_pointer sp{};
  const integrity::type_plan& plan = c.eng.plans[static_cast<std::size_t>(owner_type)];
  const integrity::pointer_at* p = integrity::pointer_of(plan.owns, si);
  if (p != nullptr && integrity::read_slot(c.eng, owner, c.slot))
    (void)read_set_pointer(bytes(c.slot), p->offset, sp);
  j.key("count").num(sp.count).key("first");
  put_named(j, c, sp.first);
  j.key("last");
  put_named(j, c, sp.last);
  j.key("page").num(page);
  j.key("members").arr();
  const std::size_t k = integrity::find_owner(st, owner);
  // The members the evidence reaches, part after part: the walk from the owner's first
  // pointer ("first"); where that walk does not account for the occurrence, the walk
  // from its last pointer back along the previous links until it meets a member reached
  // already ("last"), then the members whose owner pointer names this owner that neither
  // walk reached ("owner"). Each is listed with its place in its part.
  std::vector<bool> reached(k != integrity::npos ? st.members.size() : 0);
  std::int64_t n = 0, listed = 0, part_place = 0;
  const std::int64_t from = page * members_per_page, to = from + members_per_page;
  // `link_ok`: for the walk from first, whether its previous pointer names the member
  // before it; from last, whether its next pointer names the member after it.
  auto put_member = [&](std::size_t mk, const char* part, bool link_ok) {
    const integrity::sidx i = st.members[mk].slot & integrity::m_index;
    ++part_place;
    if (listed >= from && listed < to) {
      j.obj().key("part").str(part).key("place").num(part_place).key("address");
      put_named(j, c, integrity::dba_of_index(c.eng, i));
      j.key("type").num(c.eng.slot_types[i]).key("type_name").str(type_raw(c.eng.slot_types[i]));
      if (part[0] == 'f') j.key("previous_ok").boolean(link_ok);
      if (part[0] == 'l') j.key("next_ok").boolean(link_ok);
      j.end();
    }
    ++listed;
  };
  sidx last = owner;  // the record whose pointer the walk followed last
  sidx at = integrity::no_index;
  integrity::walk_step why = integrity::walk_step::end;
  if (k != integrity::npos) {
    why = integrity::walk_members(
        st, k,
        [&](std::size_t mk, bool previous_ok) {
          reached[mk] = true;
          put_member(mk, "first", previous_ok);
          ++n;
          last = st.members[mk].slot & integrity::m_index;
          return true;
        },
        at);
  }
  const bool last_ok = sp.last == (n == 0 ? 0 : integrity::dba_of_index(c.eng, last));
  const bool whole = why == integrity::walk_step::end && last_ok && sp.count == n;
  // From the last pointer back.
  integrity::walk_step back = integrity::walk_step::end;
  sidx back_at = integrity::no_index;
  std::int64_t from_last = 0, by_owner = 0;
  if (k != integrity::npos && !whole) {
    part_place = 0;
    sidx after = integrity::no_index;
    back_at = st.owners[k].last;
    for (;;) {
      std::size_t mk = integrity::npos;
      back = integrity::step(st, owner, back_at, mk, &reached);
      if (back != integrity::walk_step::member) break;
      reached[mk] = true;
      const integrity::member_rec& m = st.members[mk];
      put_member(mk, "last", m.next == after);
      ++from_last;
      after = back_at;
      back_at = m.prev;
    }
    part_place = 0;
    for (std::size_t mk = 0; mk < st.members.size(); ++mk)
      if (!reached[mk] && st.members[mk].owner == owner) {
        put_member(mk, "owner", true);
        ++by_owner;
      }
  }
  j.end_arr();
  const std::int64_t pages =
      std::max<std::int64_t>(1, (listed + members_per_page - 1) / members_per_page);
  if (page >= pages)
    return not_found("no page " + q.page + " (pages 0 to " + companion::num(pages - 1) + ")");
  j.key("reached").num(n).key("from_last").num(from_last).key("by_owner").num(by_owner);
  j.key("listed").num(listed);
  j.key("pages").num(pages);
  // Where and why each walk ended.
  static const char* const ends[] = {"member",     "end",         "bad-address",
                                     "not-member", "other-owner", "loop"};
  j.key("end").obj().key("why").str(ends[static_cast<int>(why)]);
  j.key("after").address(integrity::dba_of_index(c.eng, last));
  if (why != integrity::walk_step::end && at != integrity::bad_index && at != integrity::no_index) {
    j.key("at");
    put_named(j, c, integrity::dba_of_index(c.eng, at));
  }
  if (why == integrity::walk_step::end) {
    j.key("last_ok").boolean(last_ok);
    j.key("count_ok").boolean(sp.count == n);
  }
  j.end();
  if (k != integrity::npos && !whole) {
    // A loop here is the meeting with a member reached already.
    j.key("back_end").obj().key("why").str(ends[static_cast<int>(back)]);
    if (back != integrity::walk_step::end && back_at != integrity::bad_index &&
        back_at != integrity::no_index) {
      j.key("at");
      put_named(j, c, integrity::dba_of_index(c.eng, back_at));
    }
    j.end();
  }
  j.end();
  return {200, j.s};
}

// ---------------------------------------------------------------- the findings

constexpr std::int64_t findings_per_page = 200;

answer findings(context& c, const query& q) {
  int kind = -1;
  if (!q.kind.empty()) {
    kind = integrity::kind_named(q.kind);
    if (kind < 0) return not_found("no kind of finding named " + q.kind);
  }
  std::int64_t file = -2, page = 0;
  answer refused;
  // Pages past those the kept findings fill are refused before the count, the rest after.
  if (!take_optional("file number", q.file, 0, std::ssize(c.eng.files) - 1, file, refused) ||
      !take_optional("page", q.page, 0, std::ssize(c.findings) / findings_per_page, page, refused))
    return refused;
  json_out j;
  j.obj()
      .key("seen")
      .num(c.findings_seen)
      .key("kept")
      .num(static_cast<std::int64_t>(c.findings.size()));
  j.key("page").num(page);
  j.key("findings").arr();
  std::int64_t n = 0;
  const std::int64_t from = page * findings_per_page;
  for (const kept& k : c.findings) {
    if (kind >= 0 && static_cast<int>(k.k) != kind) continue;
    if (file >= -1 && k.file != file) continue;
    if (n >= from && n < from + findings_per_page) put_finding(j, c, k);
    ++n;
  }
  j.end_arr();
  const std::int64_t pages =
      std::max<std::int64_t>(1, (n + findings_per_page - 1) / findings_per_page);
  if (page >= pages)
    return not_found("no page " + q.page + " (pages 0 to " + companion::num(pages - 1) + ")");
  j.key("total").num(n);
  j.key("pages").num(pages);
  j.end();
  return {200, j.s};
}

// ---------------------------------------------------------------- the repair's plan

constexpr std::int64_t plan_per_page = 200;
// The dictionary's changes the database page lists at most (the plan page has them all).
constexpr std::size_t dictionary_changes_shown = 200;

const char* part_of(const plan_change& ch) {
  return ch.entry < 0 ? "dictionary" : ch.consent ? "consent" : "change";
}

// Change `ch` as an object; `place` adds where in its slot it lies (the record page's).
void put_change(json_out& j, const context& c, const plan_change& ch) {
  plan_texts t;
  (void)plan_texts_of(c, ch, t);
  const std::string_view text = c.plan.text;
  j.key("line").num(ch.line_no).key("kind").str(t.kind);
  j.key("file").num(ch.entry).key("file_name").str(t.file);
  if (ch.slot >= 0)
    j.key("slot").num(ch.slot);
  else
    j.key("slot").null();
  j.key("offset").num(ch.offset).key("what").str(t.what);
  j.key("before").str(text.substr(static_cast<std::size_t>(ch.before_at),
                                  static_cast<std::size_t>(ch.before_len) * 2));
  j.key("after").str(text.substr(static_cast<std::size_t>(ch.after_at),
                                 static_cast<std::size_t>(ch.after_len) * 2));
  j.key("before_value").str(t.before_value).key("after_value").str(t.after_value);
  if (t.has_evidence)
    j.key("evidence").str(t.evidence);
  else
    j.key("evidence").null();
  j.key("consent").boolean(ch.consent).key("part").str(part_of(ch));
}

void put_plan_figures(json_out& j, const context& c) {
  const plan_state& p = c.plan;
  j.key("name").str(p.name);
  j.key("changes").num(std::ssize(p.changes)).key("dictionary").num(p.dictionary);
  j.key("consent").num(p.consent).key("remaining").num(std::ssize(p.remaining));
}

void put_database_plan(json_out& j, const context& c) {
  if (!c.plan.loaded) {
    j.key("plan").null();
    return;
  }
  j.key("plan").obj();
  put_plan_figures(j, c);
  j.key("dictionary_changes").arr();
  const auto [lo, hi] = plan_of_slot(c, -1, -1);
  for (std::size_t k = lo; k < hi && k - lo < dictionary_changes_shown; ++k) {
    j.obj();
    put_change(j, c, c.plan.changes[c.plan.by_slot[k]]);
    j.end();
  }
  j.end_arr().end();
}

// The cells of file `e`'s map that hold a slot the plan changes, by their index.
void put_map_plan(json_out& j, const context& c, int e) {
  if (!c.plan.loaded) return;
  const plan_state& p = c.plan;
  const std::vector<map_cell>& cells = c.maps[static_cast<std::size_t>(e)];
  const std::size_t from = plan_of_slot(c, e, 0).first, to = plan_of_slot(c, e + 1, -1).first;
  j.key("planned").arr();
  std::size_t k = from;
  for (std::size_t i = 0; i < cells.size() && k < to; ++i) {
    while (k < to && p.changes[p.by_slot[k]].slot < cells[i].first) ++k;
    if (k < to && p.changes[p.by_slot[k]].slot <= cells[i].last)
      j.num(static_cast<std::int64_t>(i));
  }
  j.end_arr();
}

// Where in slot `s` (of record type `t`) change `ch` lies: a set or member pointer, the
// slot header, a field (the one that starts last at or before it), or the slot at large.
void put_place(json_out& j, const context& c, const plan_change& ch, int e, std::int64_t s, int t) {
  const integrity::data_file& d = c.eng.files[static_cast<std::size_t>(e)];
  std::int64_t at = 0;
  j.key("place").obj();
  if (s < 1 || !slot_offset(s, d.pgsize, d.spp, d.slot_len, at) || ch.offset < at ||
      ch.offset - at >= d.slot_len) {
    j.key("at").str("slot").end();
    return;
  }
  const std::int64_t rel = ch.offset - at;
  const integrity::type_plan* tp = known_type(t) && static_cast<std::size_t>(t) < c.eng.plans.size()
                                       ? &c.eng.plans[static_cast<std::size_t>(t)]
                                       : nullptr;
  if (tp) {
    for (const integrity::pointer_at& p : tp->owns)
      if (rel >= p.offset && rel < p.offset + set_pointer_len) {
        j.key("at").str("set").key("set").num(p.set).end();
        return;
      }
    for (const integrity::pointer_at& p : tp->joins)
      if (rel >= p.offset && rel < p.offset + member_pointer_len) {
        j.key("at").str("member").key("set").num(p.set).end();
        return;
      }
  }
  int field = -1;
  for (int f : top_fields(t))
    if (field_table[static_cast<std::size_t>(f)].fld_offset <= rel &&
        (field < 0 || field_table[static_cast<std::size_t>(f)].fld_offset >
                          field_table[static_cast<std::size_t>(field)].fld_offset))
      field = f;
  const std::int64_t header = timestamped(t) ? slot::header_len_timestamped : slot::header_len;
  if (rel < header || field < 0)
    j.key("at").str("header");
  else
    j.key("at").str("field").key("field").num(field);
  j.end();
}

void put_record_plan(json_out& j, const context& c, int e, std::int64_t s, int t) {
  if (!c.plan.loaded) return;
  j.key("plan").arr();
  const auto [lo, hi] = plan_of_slot(c, e, s);
  for (std::size_t k = lo; k < hi; ++k) {
    const plan_change& ch = c.plan.changes[c.plan.by_slot[k]];
    j.obj();
    put_change(j, c, ch);
    put_place(j, c, ch, e, s, t);
    j.end();
  }
  j.end_arr();
}

// The plan page: its changes in the order of c.plan.shown, then the findings it leaves.
answer plan_page(context& c, const query& q) {
  const plan_state& p = c.plan;
  json_out j;
  j.obj().key("loaded").boolean(p.loaded);
  if (!p.loaded) {
    j.end();
    return {200, j.s};
  }
  const std::int64_t total = std::ssize(p.changes) + std::ssize(p.remaining);
  const std::int64_t pages = std::max<std::int64_t>(1, (total + plan_per_page - 1) / plan_per_page);
  std::int64_t page = 0;
  answer refused;
  if (!take_optional("page", q.page, 0, pages - 1, page, refused)) return refused;
  put_plan_figures(j, c);
  j.key("summaries").arr();
  std::string text;
  for (const plan_line& l : p.summaries) {
    text.clear();
    plan_object(c, l, text);
    j.raw(text);
  }
  j.end_arr();
  j.key("page").num(page).key("pages").num(pages).key("total").num(total);
  j.key("items").arr();
  for (std::int64_t k = page * plan_per_page; k < total && k < (page + 1) * plan_per_page; ++k) {
    j.obj();
    if (k < std::ssize(p.changes)) {
      j.key("change").obj();
      put_change(j, c, p.changes[p.shown[static_cast<std::size_t>(k)]]);
      j.end();
    } else {
      const plan_line& l = p.remaining[static_cast<std::size_t>(k - std::ssize(p.changes))];
      text.clear();
      const int e = plan_object(c, l, text);
      j.key("finding").raw(text).key("line").num(l.no).key("file").num(e);
    }
    j.end();
  }
  j.end_arr().end();
  return {200, j.s};
}

}  // namespace

answer api(context& c, const std::string& path, const query& q) {
  std::vector<std::string_view> p = parts(path);
  if (p.empty()) return database(c);
  if (p[0] == "map" && p.size() == 2) return file_map(c, p[1]);
  if (p[0] == "map" && p.size() == 3) return map_cell_slots(c, p[1], p[2], q);
  if (p[0] == "type" && p.size() == 2) return type_list(c, p[1], q);
  if (p[0] == "record" && p.size() == 3) return record(c, p[1], p[2], q);
  if (p[0] == "set" && p.size() == 4) return occurrence(c, p[1], p[2], p[3], q);
  if (p[0] == "findings" && p.size() == 1) return findings(c, q);
  if (p[0] == "plan" && p.size() == 1) return plan_page(c, q);
  return not_found("no such page");
}

}  // namespace quarnel::browse
