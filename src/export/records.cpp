// One record as a JSON line or a CSV row, written through the report writer from the
// record type's plan: no allocation per record.
#include "export/records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/common/latin1.h"
#include "core/common/out.h"
#include "core/companion/json.h"
#include "export/naming.h"

namespace quarnel::exporter {

using namespace std::string_view_literals;

using companion::json_int;
using companion::json_str;
using companion::json_uint;

namespace {

// Lists `v` at most once per record, and its first reason stays: a value already listed as
// unreadable is not listed again as cut. `listed` holds record numbers instead of flags, so moving
// to the next record needs no clearing. `v.mark` must lie below the size record_begin gave
// `listed`. The entry stored points at the plan's own string, so the plan must outlive its use in
// rs.damaged.
template <class T>
void mark_damaged(record_state& rs, const T& v, damage_why why = damage_why::unreadable) {
  std::uint64_t& listed = rs.listed[static_cast<std::size_t>(v.mark)];
  if (listed == rs.record_no) return;
  listed = rs.record_no;
  rs.damaged.push_back({&v.damaged_name, why});
}

// The names of header values that may be missing, as JSON strings.
const std::string ctime_name = "\"ctime\"";
// These two are objects at namespace scope because a damage entry keeps a pointer to its name, not
// a copy.
const std::string utime_name = "\"utime\"";

// A view into the slot, not a copy, and without a bounds check: put_value and csv_value test the
// field's range before they get here.
std::string_view chars_at(bytes s, std::int64_t at, std::int64_t n) {
  return std::string_view(reinterpret_cast<const char*>(s.data()) + at,
                          static_cast<std::size_t>(n));
}

// The bytes of a plain string: up to its first NUL.
std::string_view up_to_nul(bytes s, std::int64_t at, std::int64_t n) {
  std::string_view b = chars_at(s, at, n);
  // Without a NUL, find gives npos and substr keeps all `n` bytes, so a string that fills its
  // field needs no terminator.
  return b.substr(0, b.find('\0'));
}

// ---------------------------------------------------------------- JSON

// An integer element at `at`, unsigned where the field is; false for a letter of any
// other kind.
bool put_integer(const value_plan& v, bytes s, std::size_t at) {
  // Nothing has been written when this returns false, so csv_scalar can go on to try the other
  // types for the same cell.
  if (v.shape.vtype != value_type::integer) return false;
  integer_value i = get_integer(s, at, v.shape.width, v.shape.uns);
  if (i.uns)
    json_uint(i.u);
  else
    json_int(i.s);
  return true;
}

// True when the record's text has reached its bound; the value `v` being written is then
// listed as cut.
template <class T>
bool over_bound(record_state& rs, const T& v) {
  // Text of exactly `limit` bytes still passes. Once `cut` is set it holds for the rest of the
  // record, so the loops further out stop at their next test too.
  if (!rs.cut && rs.line.size() <= rs.limit) return false;
  rs.cut = true;
  mark_damaged(rs, v, damage_why::cut);
  return true;
}

// Declared ahead because groups make the two recursive: put_value reaches put_element, which calls
// put_value for each member.
void put_value(record_state& rs, const type_plan& tp, const value_plan& v, bytes s,
               std::int64_t base);

// `e` is the position of this one element in the slot, not of the field: put_array has already
// added the element's offset.
void put_element(record_state& rs, const type_plan& tp, const value_plan& v, bytes s,
                 std::int64_t e) {
  std::string& o = rs.line;
  switch (v.shape.kind) {
    case value_kind::scalar:
    case value_kind::chars:
      companion::json_element(o, v.shape, s, e);
      break;
    case value_kind::group: {
      o += '{';
      bool first = true;
      for (int m : v.members) {
        // The group is listed as cut here, not the member about to be written. The break leaves
        // only the loop, so the brace below still closes the object.
        if (over_bound(rs, v)) break;
        const value_plan& mv = tp.values[static_cast<std::size_t>(m)];
        if (!first) o += ',';
        first = false;
        o += mv.key;
        // A member's `rel` counts from the start of its group, so the element's position serves as
        // the base. With a group at 20, elements of 12 bytes and a member at rel 4, the third
        // element starts at 44 and its member is read at 48.
        put_value(rs, tp, mv, s, e);
      }
      rs.line += '}';
      break;
    }
    default:
      o += "null"sv;
      break;
  }
}

// The elements of dimension `level` on, nested by dimensions; `k` counts elements.
void put_array(record_state& rs, const type_plan& tp, const value_plan& v, bytes s, std::int64_t at,
               int level, std::int64_t& k) {
  rs.line += '[';
  // The last dimension runs fastest. With dims 2 and 3 and 4-byte elements, the offsets come out
  // as [[0,4,8],[12,16,20]].
  for (std::int64_t i = 0; i < v.shape.dims[level]; ++i) {
    if (over_bound(rs, v)) break;
    if (i > 0) rs.line += ',';
    if (level + 1 < v.shape.ndims && level + 1 < 4) {
      put_array(rs, tp, v, s, at, level + 1, k);
    } else {
      put_element(rs, tp, v, s, at + k * v.shape.esize);
      // `k` is shared by reference through all levels, so the second inner list goes on where the
      // first stopped. Elements skipped after a cut are not counted, which does no harm because no
      // element is written after them.
      ++k;
    }
  }
  rs.line += ']';
}

// The value of `v`, whose field starts at `base` + v.rel.
void put_value(record_state& rs, const type_plan& tp, const value_plan& v, bytes s,
               std::int64_t base) {
  // Kind none gives null without being listed as damage, so this test has to come before the one
  // for broken fields.
  if (v.shape.kind == value_kind::none) {
    rs.line += "null"sv;
    return;
  }
  std::int64_t at = base + v.rel;
  // The whole field must lie inside the slot. If its end does not, the value becomes one null,
  // even where its first elements could be read.
  if (v.shape.kind == value_kind::broken || !inside(s, at, v.len)) {
    mark_damaged(rs, v);
    rs.line += "null"sv;
    return;
  }
  // Text is tested before the dimensions, so it comes out as one string whatever `ndims` says.
  if (v.shape.kind == value_kind::text) {
    json_str(rs.line, up_to_nul(s, at, v.len));
  } else if (v.shape.ndims == 0) {
    put_element(rs, tp, v, s, at);
  } else {
    std::int64_t k = 0;
    put_array(rs, tp, v, s, at, 0, k);
  }
}

// An unreadable pointer keeps its row, with the same keys set to null, so a reader finds the same
// shape in either case. At the bound only the first row left out is listed as damaged; the rows
// after it are simply absent.
void put_sets(record_state& rs, const type_plan& tp, bytes s) {
  std::string& o = rs.line;
  o += ",\"sets\":["sv;
  bool first = true;
  for (const pointer_row& r : tp.sets) {
    if (over_bound(rs, r)) break;
    if (!first) o += ',';
    first = false;
    o += r.head;
    set_pointer p;
    if (read_set_pointer(s, r.offset, p)) {
      o += "\"count\":"sv;
      json_int(o, p.count);
      o += ",\"first\":"sv;
      companion::json_address(o, p.first);
      o += ",\"last\":"sv;
      companion::json_address(o, p.last);
      if (r.timestamped) {
        o += ",\"utime\":"sv;
        json_int(o, p.utime);
      }
    } else {
      mark_damaged(rs, r);
      o += r.timestamped ? "\"count\":null,\"first\":null,\"last\":null,\"utime\":null"
                         : "\"count\":null,\"first\":null,\"last\":null";
    }
    o += '}';
  }
  o += ']';
}

// Works as put_sets does, with its own test of the bound: if the sets already reached it, this
// list is empty and its first row, if there is one, is listed as cut.
void put_members(record_state& rs, const type_plan& tp, bytes s) {
  std::string& o = rs.line;
  o += ",\"members\":["sv;
  bool first = true;
  for (const pointer_row& r : tp.members) {
    if (over_bound(rs, r)) break;
    if (!first) o += ',';
    first = false;
    o += r.head;
    member_pointer p;
    if (read_member_pointer(s, r.offset, p)) {
      o += "\"owner\":"sv;
      companion::json_address(o, p.owner);
      o += ",\"previous\":"sv;
      companion::json_address(o, p.previous);
      o += ",\"next\":"sv;
      companion::json_address(o, p.next);
    } else {
      mark_damaged(rs, r);
      o += "\"owner\":null,\"previous\":null,\"next\":null"sv;
    }
    o += '}';
  }
  o += ']';
}

// ---------------------------------------------------------------- CSV

// Bytes that make a cell need quotes.
constexpr auto needs_quotes = [] {
  std::array<bool, 256> t{};
  t[','] = t['"'] = t['\r'] = t['\n'] = true;
  return t;
}();

// A cell of text: each byte an ISO-8859-1 character written as UTF-8, in quotes (with
// quotes doubled) when it holds a comma, a quote or a line break.
void csv_text(std::string_view b) {
  bool quoted = false;
  // The whole text is scanned before anything is written, because the opening quote has to come
  // first.
  for (char c : b) quoted = quoted || needs_quotes[static_cast<unsigned char>(c)];
  if (quoted) out_putc('"');
  constexpr std::size_t chunk = 4096;
  for (std::size_t i = 0; i < b.size(); i += chunk) {
    std::size_t n = b.size() - i < chunk ? b.size() - i : chunk;
    // Two output bytes per input byte are enough: a quote is doubled, and a character above 0x7F
    // takes two bytes in UTF-8, but no byte is both. A full chunk of 4096 reserves 8192.
    char* o = out_reserve(2 * n);
    char* w = o;
    for (std::size_t j = i; j < i + n; ++j) {
      unsigned char c = static_cast<unsigned char>(b[j]);
      if (c == '"') *w++ = '"';
      w = latin1_utf8(c, w);
    }
    out_commit(static_cast<std::size_t>(w - o));
  }
  if (quoted) out_putc('"');
}

// A template so that a 4-byte real reaches real_number as a float, not widened to a double first.
template <class T>
void csv_real(T v) {
  if (std::isnan(v)) {
    out_put("NaN");
  } else if (std::isinf(v)) {
    out_put(v > 0 ? "Infinity" : "-Infinity");
  } else {
    companion::real_number(v);
  }
}

void csv_scalar(const value_plan& v, bytes s, std::int64_t e) {
  std::size_t at = static_cast<std::size_t>(e);
  // The caller has already written the comma, so a type handled neither here nor in the switch
  // leaves an empty cell.
  if (put_integer(v, s, at)) return;
  switch (v.shape.vtype) {
    case value_type::address: {
      auto dba = get<std::int64_t>(s, at);
      // An address inside a field is written as file:slot, such as 3:120, unlike the record's own
      // address and the owner cells of write_csv_row, which are plain integers.
      json_uint(dba_file(dba));
      out_putc(':');
      json_int(dba_slot(dba));
      break;
    }
    case value_type::real:
      if (v.shape.width == 4)
        csv_real(get<float>(s, at));
      else
        csv_real(get<double>(s, at));
      break;
    default:
      break;
  }
}

// Each cell brings its own comma in front, so `n` commas are `n` empty cells. A value with 6 cells
// that cannot be read writes 6 commas, and the columns after it stay in place.
void empty_cells(std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) out_putc(',');
}

// The cells of `v`, each after a comma.
void csv_value(const type_plan& tp, const value_plan& v, bytes s, std::int64_t base) {
  std::int64_t at = base + v.rel;
  // No damage is recorded for CSV; none, broken and out-of-range values all become empty cells.
  if (v.shape.kind == value_kind::none || v.shape.kind == value_kind::broken ||
      !inside(s, at, v.len)) {
    empty_cells(v.cells);
    return;
  }
  switch (v.shape.kind) {
    case value_kind::text:
      out_putc(',');
      csv_text(up_to_nul(s, at, v.len));
      break;
    case value_kind::chars:
      // A CSV cell holds no NUL: a string ends at its first one.
      for (std::int64_t k = 0; k < v.shape.count; ++k) {
        out_putc(',');
        csv_text(up_to_nul(s, at + k * v.shape.esize, v.shape.esize));
      }
      break;
    case value_kind::scalar:
      for (std::int64_t k = 0; k < v.shape.count; ++k) {
        out_putc(',');
        csv_scalar(v, s, at + k * v.shape.esize);
      }
      break;
    case value_kind::group:
      // All members of the first element come before those of the second, so the header's columns
      // must follow the same order.
      for (std::int64_t k = 0; k < v.shape.count; ++k)
        for (int m : v.members)
          csv_value(tp, tp.values[static_cast<std::size_t>(m)], s, at + k * v.shape.esize);
      break;
    default:
      break;
  }
}

}  // namespace

void records_begin(record_state& rs, const std::string& datfile) {
  rs.line_head = "{\"file\":" + companion::json_quoted(datfile) + ",\"slot\":";
  rs.record_no = 0;
  rs.damaged.clear();
  rs.damaged.reserve(64);
  // Needed because record numbers start again at 1: a stamp left from the previous data file could
  // match and hide damage in this one.
  std::fill(rs.listed.begin(), rs.listed.end(), 0);
}

void record_begin(record_state& rs, const type_plan& tp, bytes s) {
  // `listed` only grows. Types share its places, but a stamp left by another type carries an older
  // record number and so does not match.
  if (rs.listed.size() < static_cast<std::size_t>(tp.marks))
    rs.listed.resize(static_cast<std::size_t>(tp.marks), 0);
  // Counted up before use, so the first record is 1 and a 0 in `listed` means not listed yet.
  ++rs.record_no;
  rs.damaged.clear();
  rs.line.clear();
  rs.cut = false;
  // A slot of 100 bytes may take 64 * 100 + 65536 = 71936 bytes of text before it is cut.
  rs.limit = output_per_slot_byte * s.size() + output_slack;
}

void value_json(record_state& rs, const type_plan& tp, const value_plan& v, bytes s) {
  // Unlike the lists, which stop at the bound, each later field still gets a null and its own
  // damage entry, so write_json's "fields" object keeps all its keys.
  if (rs.cut) {
    mark_damaged(rs, v, damage_why::cut);
    rs.line += "null"sv;
    return;
  }
  put_value(rs, tp, v, s, 0);
}

bool value_readable(record_state& rs, const value_plan& v, bytes s) {
  // Comes before the test of `cut`, so that a value with nothing to read is not listed even after
  // the bound.
  if (v.shape.kind == value_kind::none) return false;
  if (rs.cut) {
    mark_damaged(rs, v, damage_why::cut);
    return false;
  }
  if (v.shape.kind == value_kind::broken || !inside(s, v.rel, v.len)) {
    mark_damaged(rs, v);
    return false;
  }
  return true;
}

void write_json(record_state& rs, const type_plan& tp, rid_word w, bytes s, const slot_place& at) {
  record_begin(rs, tp, s);
  std::string& o = rs.line;
  o += rs.line_head;
  json_int(o, at.slot_no);
  o += ",\"offset\":"sv;
  json_int(o, at.offset);
  o += tp.head;
  o += w.deleted ? ",\"deleted\":true" : ",\"deleted\":false";
  o += w.locked ? ",\"locked\":true" : ",\"locked\":false";
  auto dba = get<std::int64_t>(s, slot::dba_at);
  // The same stored word has two uses: in a deleted slot it is written as a plain number under
  // "next", otherwise as the record's address.
  if (w.deleted) {
    o += ",\"next\":"sv;
    json_int(o, dba);
  } else {
    o += ",\"address\":"sv;
    companion::json_address(o, dba);
  }
  if (tp.valid && tp.timestamped) {
    if (s.size() >= slot::header_len_timestamped) {
      o += ",\"ctime\":"sv;
      json_int(o, get<std::int32_t>(s, slot::ctime_at));
      o += ",\"utime\":"sv;
      json_int(o, get<std::int32_t>(s, slot::utime_at));
    } else {
      // The slot is shorter than the header of a timestamped record.
      o += ",\"ctime\":null,\"utime\":null"sv;
      // Added directly because these header values have no mark; this branch runs at most once per
      // record, so neither name is listed twice.
      rs.damaged.push_back({&ctime_name, damage_why::unreadable});
      rs.damaged.push_back({&utime_name, damage_why::unreadable});
    }
  }
  if (tp.valid) {
    o += ",\"keys\":["sv;
    bool first = true;
    for (const key_plan& k : tp.keys) {
      if (over_bound(rs, k)) break;
      // The byte that holds the key's bit must be inside the slot before key_stored reads it.
      if (k.bit.byte >= static_cast<std::int64_t>(s.size())) {
        mark_damaged(rs, k);
        continue;
      }
      if (!key_stored(s, k.bit)) continue;
      if (!first) o += ',';
      first = false;
      o += k.name;
    }
    o += ']';
  }
  // A deleted slot gets no "sets" or "members" at all, while its keys and fields are still
  // decoded.
  if (!w.deleted) {
    put_sets(rs, tp, s);
    put_members(rs, tp, s);
  }
  if (tp.valid) {
    o += ",\"fields\":{"sv;
    bool first = true;
    for (int i : tp.top) {
      const value_plan& v = tp.values[static_cast<std::size_t>(i)];
      if (!first) o += ',';
      first = false;
      o += v.key;
      value_json(rs, tp, v, s);
    }
    o += '}';
  }
  // Comes last because any part above can add damage. The bound is not tested here, so the list is
  // complete even for a cut record.
  if (!rs.damaged.empty()) {
    o += ",\"damaged\":["sv;
    for (std::size_t i = 0; i < rs.damaged.size(); ++i) {
      if (i > 0) o += ',';
      o += *rs.damaged[i].name;
    }
    o += ']';
  }
  o += "}\n"sv;
  out_put(o);
}

void write_csv_header(const type_plan& tp) {
  std::vector<std::string> cols = csv_header_names(tp);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) out_putc(',');
    csv_text(cols[i]);
  }
  out_put("\r\n");
}

void write_csv_row(const type_plan& tp, rid_word w, bytes s, const slot_place& at) {
  json_int(at.slot_no);
  out_put(w.deleted ? ",1," : ",0,");
  json_int(at.dba);
  for (int i : tp.top) csv_value(tp, tp.values[static_cast<std::size_t>(i)], s, 0);
  // The owners as the member pointers store them: none in a deleted slot, nor where the
  // pointer is unset (slot 0) or does not lie inside the slot.
  for (const pointer_row& r : tp.members) {
    // The comma is written before the pointer is tested, so a missing owner leaves an empty cell
    // instead of shifting the later ones.
    out_putc(',');
    member_pointer p;
    if (!w.deleted && read_member_pointer(s, r.offset, p) && dba_slot(p.owner) != 0)
      json_int(p.owner);
  }
  out_put("\r\n");
}

}  // namespace quarnel::exporter
