// Comparing the data files of the two copies: page zero, then both files read once, in
// order, block by block; only the slots whose bytes differ (or that a changed NEXT
// SLOT brings into or out of use) are decoded.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>
#include <unordered_map>

#include "core/common/bytes.h"
#include "core/common/fd.h"
#include "core/common/paths.h"
#include "core/companion/json.h"
#include "core/companion/values.h"
#include "core/dictionary/names.h"
#include "core/dictionary/types.h"
#include "core/format/format.h"
#include "diff/state.h"

namespace quarnel::diff {

namespace {

using companion::num;
using companion::say;

// Bytes of each file read and compared at once: two blocks stay in the processor's
// cache between the read and the comparison (two of 128 KiB took four times as long).
constexpr std::size_t block_len = std::size_t{1} << 16;

// An address is shown as its file and slot in brackets: file 2, slot 17 gives "[2:17]".
std::string dba_text(std::int64_t dba) {
  return join("[", num(dba_file(dba)), ":", num(dba_slot(dba)), "]");
}

std::string dba_json(std::int64_t dba) {
  std::string o;
  companion::json_address(o, dba);
  return o;
}

// Byte ranges as "40-47, 52".
struct ranges {
  // Holds the runs already closed, while from and to hold the run still open (-1 when there is
  // none). Offsets have to be added in rising order without repeats, since a run grows only when
  // the next offset is exactly to + 1. Adding 40 to 47 and then 52 writes "40-47" when 52 arrives,
  // and 52 stays open until flush.
  std::string text;
  std::int64_t from = -1, to = -1;
  void add(std::int64_t at) {
    if (from >= 0 && at == to + 1) {
      to = at;
      return;
    }
    flush();
    from = to = at;
  }
  void flush() {
    if (from < 0) return;
    if (!text.empty()) text += ", ";
    text += num(from);
    if (to > from) text += join("-", num(to));
    from = to = -1;
  }
  // An open run counts as content too, so this is right before done() has been called.
  bool empty() const { return text.empty() && from < 0; }
  // The last run reaches the text only through this flush; reading text directly would lose it.
  std::string done() {
    flush();
    return text;
  }
};

// A data file in both copies, or in one.
struct file_pair {
  std::array<file_copy, 2> f;
  std::string name;     // escaped
  std::string raw;      // the file-table name
  unsigned number = 0;  // file number in addresses: its entry in the new copy's table
  ~file_pair() {
    for (file_copy& x : f)
      if (x.fd >= 0) ::close(x.fd);
  }
};

// What a slot of one copy holds.
enum class holds { nothing, deleted, record };

// The default is a slot that is absent from the file. A slot that is in the file but at or past
// NEXT SLOT also holds nothing, with present set; w and pair have meaning only for a slot below
// NEXT SLOT.
struct slot_state {
  holds h = holds::nothing;
  bool present = false;  // the whole slot is in the file
  rid_word w{0, false, false};
  int pair = -1;  // the type pair of a record, -1 when its type pairs with none
};

// Opens data file entry `entry` of copy `which` (its dictionary in use); false when
// the comparison cannot go on.
bool open_copy(context& c, int which, int entry, file_copy& fc) {
  // file_table belongs to the dictionary in use, so the caller must have called use(c, which)
  // first; entry indexes both that table and the copy's file_names.
  const copy& cp = c.copies[static_cast<std::size_t>(which)];
  const file_entry& fe = file_table[static_cast<std::size_t>(entry)];
  const std::string& shown = cp.file_names[static_cast<std::size_t>(entry)];
  fc.entry = entry;
  std::string rel;
  switch (name_in_copy(fe.file_name, rel)) {
    case copy_name_outcome::ok:
      break;
    case copy_name_outcome::absolute:
      say("file %s: its name is absolute, so it does not stand in the copy %s", shown.c_str(),
          cp.dir.c_str());
      return false;
    case copy_name_outcome::leads_out:
      say("file %s: its name leads out of its directory (\"..\"), so it does not stand in the "
          "copy %s",
          shown.c_str(), cp.dir.c_str());
      return false;
    case copy_name_outcome::empty:
      say("file %s: its name names no file", shown.c_str());
      return false;
  }
  fc.path = cp.dir + "/" + rel;
  fc.fd = open_u(fc.path.c_str());
  if (fc.fd < 0) {
    // Returning true with present still false lets the other files go on; compare_one later turns
    // it into an "only in the old/new copy" line. Any other open failure ends the whole
    // comparison.
    if (errno == ENOENT) return true;  // not in this copy: said as a difference
    say("cannot open data file %s (%s): %s", shown.c_str(), fc.path.c_str(),
        companion::open_failure(fc.path.c_str(), errno).c_str());
    return false;
  }
  fc.present = true;
  struct stat st {};
  if (::fstat(fc.fd, &st) != 0) {
    say("cannot read data file %s (%s): %s", shown.c_str(), fc.path.c_str(), std::strerror(errno));
    return false;
  }
  fc.size = st.st_size;
  fc.pgsize = fe.page_bytes;
  fc.spp = fe.page_slots;
  fc.slot_len = fe.slot_bytes;
  // The slot count is worked out only for a geometry that passes this check. When it fails, whole
  // keeps its initial value and compare_one falls back to comparing raw bytes.
  fc.readable = geometry_readable(fc.spp, fc.slot_len, fc.pgsize);
  if (fc.readable) fc.whole = whole_slots(fc.size, fc.pgsize, fc.spp, fc.slot_len);
  // The buffer starts as zeros and only a negative result is an error, so a file shorter than page
  // zero's fields is decoded with zeros for what it lacks.
  unsigned char b[page_zero_len] = {};
  if (pread_full(fc.fd, b, sizeof b, 0) < 0) {
    say("cannot read data file %s (%s): %s", shown.c_str(), fc.path.c_str(), std::strerror(errno));
    return false;
  }
  fc.pz = decode_page_zero(bytes(b));
  return true;
}

// The difference `d` at slot `slot` of file `fp`.
void at_slot(difference& d, const file_pair& fp, std::int64_t slot) {
  d.file = &fp.name;
  d.file_raw = &fp.raw;
  d.slot = slot;
  if (slot > 0) {
    d.dba = make_dba(fp.number, slot);
    d.has_dba = true;
  }
}

// For differences that belong to no record_pair. The text is taken as it stands, so callers put
// "changed: " or another opening in it themselves; record_pair::out adds that word on its own.
void line(context& c, const file_pair& fp, std::int64_t slot, what w, type_pair* tp,
          std::string text, std::string oldj = {}, std::string newj = {}) {
  difference d;
  d.w = w;
  at_slot(d, fp, slot);
  d.type = tp;
  d.text = std::move(text);
  d.old_json = std::move(oldj);
  d.new_json = std::move(newj);
  report(c, d);
}

std::string int_json(std::int64_t v) {
  return num(v);
}

// ---------------------------------------------------------------- page zero

void compare_page_zero(context& c, const file_pair& fp) {
  // open_copy has already decoded both page zeros. Each unequal field becomes its own difference
  // at slot 0, with the same label in the text and in the field name.
  const page_zero& a = fp.f[0].pz;
  const page_zero& b = fp.f[1].pz;
  auto one = [&](const char* what_text, std::int64_t x, std::int64_t y, bool address) {
    if (x == y) return;
    std::string t = std::string("changed: page zero: ") + what_text + ": ";
    t += address ? dba_text(x) + " -> " + dba_text(y) : num(x) + " -> " + num(y);
    difference d;
    d.w = what::page_zero;
    at_slot(d, fp, 0);
    d.field = what_text;
    d.text = std::move(t);
    d.old_json = address ? dba_json(x) : int_json(x);
    d.new_json = address ? dba_json(y) : int_json(y);
    report(c, d);
  };
  one("NEXT SLOT", a.next, b.next, false);
  one("DELETE CHAIN", a.dchain, b.dchain, false);
  if (!c.opts.ignore_times) {
    one("time stamp", a.timestamp, b.timestamp, false);
    one("database time", a.db_time, b.db_time, false);
  }
}

// ---------------------------------------------------------------- slots

slot_state state_of(const context& c, int which, const file_copy& fc, std::int64_t s,
                    const std::vector<unsigned char>& b) {
  // The order of the tests matters: the slot has to lie whole in the file before its bytes are
  // decoded, and lie below NEXT SLOT before they mean anything. With NEXT SLOT 11, slot 10 is
  // decoded and slot 11 holds nothing, whatever bytes it has.
  slot_state st;
  if (!fc.present || !fc.readable || s > fc.whole) return st;
  st.present = true;
  if (s >= fc.pz.next) return st;  // past NEXT SLOT: not in use
  st.w = decode_rid(get<std::int16_t>(bytes(b), slot::rid_at));
  if (st.w.deleted) {
    st.h = holds::deleted;
    return st;
  }
  st.h = holds::record;
  const std::vector<int>& pairs = c.copies[static_cast<std::size_t>(which)].pair_of_type;
  // A record whose type number is outside the copy's table is still a record; it keeps pair -1,
  // and compare_slot then reports a type difference if the other copy has a record there too.
  if (st.w.rtn >= 0 && static_cast<std::size_t>(st.w.rtn) < pairs.size())
    st.pair = pairs[static_cast<std::size_t>(st.w.rtn)];
  return st;
}

std::string type_text(const context& c, int which, const slot_state& st) {
  // A type number with no name in this copy's table is shown as the number itself, such as "#7".
  const std::vector<std::string>& n = c.copies[static_cast<std::size_t>(which)].type_names;
  if (st.w.rtn >= 0 && static_cast<std::size_t>(st.w.rtn) < n.size())
    return n[static_cast<std::size_t>(st.w.rtn)];
  return join("#", num(st.w.rtn));
}

// One side is enough: a record of a chosen type that was removed, added or turned into another
// type is still reported. Once types are chosen, slots without a record in either copy are left
// out.
bool selected(const context& c, const slot_state& a, const slot_state& b) {
  if (c.opts.types.empty()) return true;
  auto sel = [&](const slot_state& s) {
    return s.h == holds::record && s.pair >= 0 &&
           c.types[static_cast<std::size_t>(s.pair)].selected;
  };
  return sel(a) || sel(b);
}

// Marks bytes of a slot as read by a comparison: `cov` holds, for each byte, the bits
// some item of the record reads (0xff for a whole byte, a key's bit alone in the key
// bitmap).
void cover(std::vector<unsigned char>& cov, std::int64_t at, std::int64_t n,
           unsigned char bits = 0xff) {
  for (std::int64_t i = std::max<std::int64_t>(at, 0);
       i < at + n && static_cast<std::size_t>(i) < cov.size(); ++i)
    cov[static_cast<std::size_t>(i)] |= bits;
}

// The bits of byte `i` of two slots that differ, a byte one slot lacks taken as zero.
unsigned char differing_bits(const std::array<std::vector<unsigned char>, 2>& b, std::size_t i) {
  unsigned char x = i < b[0].size() ? b[0][i] : 0, y = i < b[1].size() ? b[1][i] : 0;
  return static_cast<unsigned char>(x ^ y);
}

std::int64_t read_i64(const std::vector<unsigned char>& b, std::int64_t at, bool& ok) {
  std::int64_t v = 0;
  ok = load(bytes(b), at, v);
  return v;
}

// The text of an element of field `field` of copy `which`, spelled as the dump spells it.
std::string value_text(context& c, int which, int field, const std::vector<unsigned char>& b,
                       std::int64_t at, std::int64_t esize, bool whole) {
  // The field is passed by its index, which has meaning only in its own copy's dictionary, so that
  // dictionary is put in use first. It stays in use afterwards; code that depends on one
  // dictionary must call use() itself after calling this.
  use(c, which);
  char text[line_room];
  int len = 0;
  if (whole)
    fldtotxt(field, bytes(b), at, text, &len);
  else
    elemtotxt(field, bytes(b), at, esize, text, &len);
  // The length is passed along, so a NUL byte inside the text does not cut it short.
  return std::string(text, static_cast<std::size_t>(len));
}

// How a field's bytes split into the elements compared one by one, as a typed value
// splits them: a scalar array by element, a character array by string, a group by
// element; anything else is one element, the whole field.
struct elements {
  // The defaults describe one element with no index. elements_of sets size to the field's length
  // before deciding on a split, so an unsplit field has count 1 and covers all its bytes.
  std::int64_t count = 1, size = 0;
  std::vector<int> dims;  // the dimensions the elements are numbered by
  companion::value_shape shape;
};
elements elements_of(const field_entry& f) {
  elements e;
  e.shape = companion::shape_of(f, false);
  e.size = f.fld_len;
  bool split = e.shape.kind == companion::value_kind::scalar ||
               e.shape.kind == companion::value_kind::chars ||
               e.shape.kind == companion::value_kind::group;
  // An unsplit field leaves here with empty dims, which makes index_text add nothing to its name.
  // The test on esize also keeps a zero or negative step out of the element loops.
  if (!split || e.shape.ndims == 0 || e.shape.count < 1 || e.shape.esize <= 0) return e;
  e.count = e.shape.count;
  e.size = e.shape.esize;
  for (int d = 0; d < e.shape.ndims && d < max_dims; ++d)
    e.dims.push_back(static_cast<int>(e.shape.dims[d]));
  return e;
}

// Turns a flat element number into subscripts, the last dimension running fastest, so it divides
// from the last dimension back to the first. With dims 3 and 4, element 7 gives 7 % 4 = 3, then 7
// / 4 = 1, hence "[1][3]".
std::string index_text(const std::vector<int>& dims, std::int64_t i) {
  if (dims.empty()) return {};
  std::vector<std::int64_t> idx(dims.size());
  for (std::size_t d = dims.size(); d-- > 0;) {
    idx[d] = i % dims[d];
    i /= dims[d];
  }
  std::string t;
  for (std::int64_t x : idx) t += join("[", num(x), "]");
  return t;
}

struct record_pair {
  context& c;
  const file_pair& fp;
  std::int64_t slot;
  type_pair& tp;
  std::array<slot_state, 2> st;
  const std::array<std::vector<unsigned char>, 2>& b;

  void out(what w, std::string text, std::string field = {}, std::string set = {},
           std::string oldj = {}, std::string newj = {}, std::string field_raw = {},
           std::string set_raw = {}) {
    difference d;
    d.field_raw = std::move(field_raw);
    d.set_raw = std::move(set_raw);
    d.w = w;
    at_slot(d, fp, slot);
    d.type = &tp;
    d.field = std::move(field);
    d.set = std::move(set);
    d.text = "changed: " + std::move(text);
    d.old_json = std::move(oldj);
    d.new_json = std::move(newj);
    report(c, d);
  }

  // Whether the record type carries time stamps in copy `w`'s dictionary.
  std::array<bool, 2> stamped_flags{};
  // Both flags are false until header() has filled them.
  bool stamped(int w) const { return stamped_flags[static_cast<std::size_t>(w)]; }

  void header() {
    std::array<std::vector<unsigned char>, 2>& cov = c.covered;
    for (int w : {0, 1}) {
      use(c, w);
      stamped_flags[static_cast<std::size_t>(w)] =
          timestamped(tp.type[static_cast<std::size_t>(w)]);
      cover(cov[static_cast<std::size_t>(w)], 0,
            stamped(w) ? slot::header_len_timestamped : slot::header_len);
    }
    if (!c.opts.ignore_locks && st[0].w.locked != st[1].w.locked)
      out(what::header,
          tp.name + " header: locked: " + (st[0].w.locked ? "yes" : "no") + " -> " +
              (st[1].w.locked ? "yes" : "no"),
          "locked", {}, st[0].w.locked ? "true" : "false", st[1].w.locked ? "true" : "false");
    bool ok0, ok1;
    std::int64_t a = read_i64(b[0], slot::dba_at, ok0), z = read_i64(b[1], slot::dba_at, ok1);
    if (ok0 && ok1 && a != z)
      out(what::header, tp.name + " header: address: " + dba_text(a) + " -> " + dba_text(z),
          "address", {}, dba_json(a), dba_json(z));
    if (c.opts.ignore_times || !stamped(0) || !stamped(1)) return;
    for (auto [at, name] :
         {std::pair{slot::ctime_at, "created"}, std::pair{slot::utime_at, "updated"}}) {
      std::int32_t x = 0, y = 0;
      if (load(bytes(b[0]), at, x) && load(bytes(b[1]), at, y) && x != y)
        out(what::header, tp.name + " header: " + name + ": " + num(x) + " -> " + num(y), name, {},
            num(x), num(y));
    }
  }

  void keys() {
    for (field_pair& fp2 : tp.fields) {
      std::array<int, 2> k{opt_key(fp2.entry[0]), opt_key(fp2.entry[1])};
      std::array<bool, 2> stored{};
      for (std::size_t w = 0; w < 2; ++w) {
        if (k[w] < 0) continue;
        key_bit kb = key_bit_of(k[w], stamped(static_cast<int>(w)));
        cover(c.covered[w], kb.byte, 1, kb.mask);
        stored[w] = key_stored(bytes(b[w]), kb);
      }
      if (k[0] < 0 || k[1] < 0 || stored[0] == stored[1]) continue;
      out(what::key,
          tp.name + " key " + fp2.name + ": " + (stored[0] ? "stored" : "not stored") + " -> " +
              (stored[1] ? "stored" : "not stored"),
          fp2.name, {}, stored[0] ? "true" : "false", stored[1] ? "true" : "false", fp2.raw);
    }
  }

  void sets() {
    for (set_pair& sp : tp.owns) {
      std::array<set_pointer, 2> p{};
      std::array<bool, 2> ok{};
      for (std::size_t w = 0; w < 2; ++w) {
        ok[w] = read_set_pointer(bytes(b[w]), sp.offset[w], p[w]);
        cover(c.covered[w], sp.offset[w], sp.timestamped[w] ? set_pointer_len : setp::utime_at);
      }
      if (!ok[0] || !ok[1] || c.opts.ignore_pointers) continue;
      std::string head =
          "set " + sp.name + " of " + tp.name + " " + dba_text(make_dba(fp.number, slot)) + ": ";
      if (p[0].count != p[1].count)
        out(what::pointer, head + "count: " + num(p[0].count) + " -> " + num(p[1].count), "count",
            sp.name, num(p[0].count), num(p[1].count), {}, sp.raw);
      if (p[0].first != p[1].first)
        out(what::pointer, head + "first: " + dba_text(p[0].first) + " -> " + dba_text(p[1].first),
            "first", sp.name, dba_json(p[0].first), dba_json(p[1].first), {}, sp.raw);
      if (p[0].last != p[1].last)
        out(what::pointer, head + "last: " + dba_text(p[0].last) + " -> " + dba_text(p[1].last),
            "last", sp.name, dba_json(p[0].last), dba_json(p[1].last), {}, sp.raw);
      if (sp.timestamped[0] && sp.timestamped[1] && !c.opts.ignore_times &&
          p[0].utime != p[1].utime)
        out(what::pointer, head + "updated: " + num(p[0].utime) + " -> " + num(p[1].utime),
            "updated", sp.name, num(p[0].utime), num(p[1].utime), {}, sp.raw);
    }
    for (set_pair& sp : tp.joins) {
      std::array<member_pointer, 2> p{};
      std::array<bool, 2> ok{};
      for (std::size_t w = 0; w < 2; ++w) {
        ok[w] = read_member_pointer(bytes(b[w]), sp.offset[w], p[w]);
        cover(c.covered[w], sp.offset[w], member_pointer_len);
      }
      if (!ok[0] || !ok[1] || c.opts.ignore_pointers) continue;
      std::string head = "member pointer " + sp.name + ": ";
      for (auto [x, y, name] : {std::tuple{p[0].owner, p[1].owner, "owner"},
                                std::tuple{p[0].previous, p[1].previous, "previous"},
                                std::tuple{p[0].next, p[1].next, "next"}})
        if (x != y)
          out(what::pointer, head + name + ": " + dba_text(x) + " -> " + dba_text(y), name, sp.name,
              dba_json(x), dba_json(y), {}, sp.raw);
    }
  }

  // Every field by name; a group by its members, element by element.
  void fields() {
    for (std::size_t i = 0; i < tp.fields.size(); ++i) {
      field_pair& f = tp.fields[i];
      if (type_of(f.entry[1].fld_type).type == value_type::group) continue;  // by its members
      if (f.member_of >= 0) {
        member(f, tp.fields[static_cast<std::size_t>(f.member_of)]);
        continue;
      }
      compare_field(f, f.entry[0].fld_offset, f.entry[1].fld_offset, f.name, f.raw);
    }
  }

  void member(field_pair& m, const field_pair& g) {
    elements ge0 = elements_of(g.entry[0]), ge1 = elements_of(g.entry[1]);
    std::int64_t n = std::min(ge0.count, ge1.count);
    for (std::int64_t e = 0; e < n; ++e) {
      std::int64_t a0 =
          g.entry[0].fld_offset + e * ge0.size + (m.entry[0].fld_offset - g.entry[0].fld_offset);
      std::int64_t a1 =
          g.entry[1].fld_offset + e * ge1.size + (m.entry[1].fld_offset - g.entry[1].fld_offset);
      compare_field(m, a0, a1, g.name + index_text(ge1.dims, e) + "." + m.name,
                    g.raw + index_text(ge1.dims, e) + "." + m.raw);
    }
  }

  // The field's value at `at0` and `at1`, named `shown` (`raw`, the dictionary's bytes,
  // for JSON). Where the values spell alike but their bytes differ (after a NUL, another
  // NaN), both are spelled by their exact bytes, in the text line and in JSON alike.
  void compare_field(field_pair& f, std::int64_t at0, std::int64_t at1, const std::string& shown,
                     const std::string& raw) {
    bool in0 = inside(bytes(b[0]), at0, f.entry[0].fld_len);
    bool in1 = inside(bytes(b[1]), at1, f.entry[1].fld_len);
    // Bytes of a field that does not lie whole inside the slot are read by nothing.
    if (in0) cover(c.covered[0], at0, f.entry[0].fld_len);
    if (in1) cover(c.covered[1], at1, f.entry[1].fld_len);
    if (!in0 && !in1) return;
    bool same_shape =
        f.entry[0].fld_type == f.entry[1].fld_type && f.entry[0].fld_len == f.entry[1].fld_len &&
        std::memcmp(f.entry[0].fld_dims, f.entry[1].fld_dims, sizeof f.entry[0].fld_dims) == 0 &&
        unsigned_field(f.entry[0]) == unsigned_field(f.entry[1]);
    if (in0 && in1 && same_shape &&
        std::memcmp(b[0].data() + at0, b[1].data() + at1,
                    static_cast<std::size_t>(f.entry[0].fld_len)) == 0)
      return;
    elements e = elements_of(f.entry[1]);
    if (!same_shape || !in0 || !in1 || e.count == 1) {
      std::string x = value_text(c, 0, f.field[0], b[0], at0, 0, true);
      std::string y = value_text(c, 1, f.field[1], b[1], at1, 0, true);
      if (x == y && !same_shape) return;
      std::string xj, yj;
      if (x == y && in0 && in1) {
        exact(0, at0, f.entry[0].fld_len, x, xj);
        exact(1, at1, f.entry[1].fld_len, y, yj);
      } else {
        companion::json_field(xj, f.entry[0], bytes(b[0]), at0);
        companion::json_field(yj, f.entry[1], bytes(b[1]), at1);
      }
      out(what::field, tp.name + " " + shown + ": " + x + " -> " + y, shown, {}, std::move(xj),
          std::move(yj), raw);
      return;
    }
    for (std::int64_t i = 0; i < e.count; ++i) {
      std::int64_t o = i * e.size;
      if (std::memcmp(b[0].data() + at0 + o, b[1].data() + at1 + o,
                      static_cast<std::size_t>(e.size)) == 0)
        continue;
      std::string name = shown + index_text(e.dims, i);
      std::string x = value_text(c, 0, f.field[0], b[0], at0 + o, e.size, false);
      std::string y = value_text(c, 1, f.field[1], b[1], at1 + o, e.size, false);
      std::string xj, yj;
      if (x == y) {
        exact(0, at0 + o, e.size, x, xj);
        exact(1, at1 + o, e.size, y, yj);
      } else {
        companion::json_element(xj, e.shape, bytes(b[0]), at0 + o);
        companion::json_element(yj, e.shape, bytes(b[1]), at1 + o);
      }
      out(what::field, tp.name + " " + name + ": " + x + " -> " + y, name, {}, std::move(xj),
          std::move(yj), raw + index_text(e.dims, i));
    }
  }

  // The `n` bytes at `at` of copy `w`'s slot as they are: escaped as the dump escapes
  // text (a NUL as \0) in `text`, and as a JSON string in `json`.
  void exact(int w, std::int64_t at, std::int64_t n, std::string& text, std::string& json) const {
    const std::vector<unsigned char>& s = b[static_cast<std::size_t>(w)];
    char t[line_room];
    int pos = 0;
    t[0] = '\0';
    txtcpy(&pos, t, s.data() + at, static_cast<int>(std::min<std::int64_t>(n, line_size)));
    text.assign(t, static_cast<std::size_t>(pos));
    json = companion::json_quoted(std::string_view(reinterpret_cast<const char*>(s.data() + at),
                                                   static_cast<std::size_t>(n)));
  }

  // The bits no item read in both copies: bytes in no field, key bitmap bits of no key
  // field, and bytes past the end of the shorter slot (taken as zero there).
  void slack() {
    std::size_t n = std::max(b[0].size(), b[1].size());
    ranges r;
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char read0 = i < c.covered[0].size() ? c.covered[0][i] : 0;
      unsigned char read1 = i < c.covered[1].size() ? c.covered[1][i] : 0;
      if ((differing_bits(b, i) & ~(read0 & read1)) != 0) r.add(static_cast<std::int64_t>(i));
    }
    if (r.empty()) return;
    std::string t = r.done();
    out(what::slack, tp.name + " bytes " + t + " (in no field)", {}, {}, "\"" + t + "\"", {});
  }
};

// Bytes of two slots that hold no record in either copy: a deleted slot's chain link,
// and the rest (past the end of the shorter slot, or of a slot one copy lacks, its bytes
// taken as zero; --ignore-locks leaves out the lock bit of two deleted slots).
void compare_empty(context& c, const file_pair& fp, std::int64_t s, const slot_state& a,
                   const slot_state& z) {
  const auto& b = c.slot;
  std::size_t n = std::max(b[0].size(), b[1].size());
  bool both_deleted = a.h == holds::deleted && z.h == holds::deleted;
  bool rid_same = false;  // the id words are the same but for what is left out
  if (both_deleted) {
    bool ok0, ok1;
    std::int64_t x = read_i64(b[0], slot::dba_at, ok0), y = read_i64(b[1], slot::dba_at, ok1);
    if (ok0 && ok1 && x != y)
      line(c, fp, s, what::chain, nullptr,
           "changed: deleted slot: chain: " + num(x) + " -> " + num(y), num(x), num(y));
    if (c.opts.ignore_deleted) return;
    std::int16_t r0 = get<std::int16_t>(bytes(b[0]), slot::rid_at);
    std::int16_t r1 = get<std::int16_t>(bytes(b[1]), slot::rid_at);
    std::int16_t left_out = c.opts.ignore_locks ? slot::lock_bit : std::int16_t{0};
    rid_same = ((r0 ^ r1) & ~left_out) == 0;
  }
  ranges r;
  for (std::size_t i = 0; i < n; ++i) {
    if (both_deleted && i >= slot::dba_at && i < slot::header_len)
      continue;  // the chain link, said above
    if (rid_same && i < slot::dba_at) continue;
    if (differing_bits(b, i) != 0) r.add(static_cast<std::int64_t>(i));
  }
  if (r.empty()) return;
  std::string where = both_deleted                                     ? "deleted slot"
                      : a.h == holds::nothing && z.h == holds::nothing ? "slot past NEXT SLOT"
                                                                       : "slot holding no record";
  std::string t = r.done();
  line(c, fp, s, what::slack, nullptr, "changed: " + where + " bytes " + t, "\"" + t + "\"");
}

// Reads slot `s` of both copies into c.slot; a slot a copy does not hold whole reads as
// no bytes.
void read_slots(context& c, const file_pair& fp, std::int64_t s) {
  for (std::size_t w = 0; w < 2; ++w) {
    const file_copy& fc = fp.f[w];
    std::vector<unsigned char>& b = c.slot[w];
    b.clear();
    std::int64_t at;
    // The bounds are tested for each copy on its own, so one side can be empty while the other has
    // bytes; callers treat the two vectors as possibly unequal in size.
    if (!fc.present || !fc.readable || s > fc.whole ||
        !slot_offset(s, fc.pgsize, fc.spp, fc.slot_len, at))
      continue;
    b.resize(static_cast<std::size_t>(fc.slot_len));
    const block_view& v = c.block;
    // The slot has to lie wholly inside the bytes read for this copy; one that crosses the block's
    // end is read from the file instead. With no block set, both lengths are 0 and the test fails,
    // so every slot is read from the file.
    if (at >= v.off && at + fc.slot_len <= v.off + v.len[w]) {
      // Within the block just read: no second read.
      std::memcpy(b.data(), v.data[w] + (at - v.off), b.size());
      continue;
    }
    // A short or failed read leaves no bytes at all, so a partly filled slot is never decoded.
    if (pread_full(fc.fd, b.data(), b.size(), at) != static_cast<long>(b.size())) b.clear();
  }
}

void compare_slot(context& c, const file_pair& fp, std::int64_t s) {
  read_slots(c, fp, s);
  std::array<slot_state, 2> st{state_of(c, 0, fp.f[0], s, c.slot[0]),
                               state_of(c, 1, fp.f[1], s, c.slot[1])};
  if (!selected(c, st[0], st[1])) return;
  if (st[0].h == holds::record && st[1].h == holds::record) {
    if (st[0].pair < 0 || st[0].pair != st[1].pair) {
      line(c, fp, s, what::type,
           st[1].pair >= 0 ? &c.types[static_cast<std::size_t>(st[1].pair)] : nullptr,
           "type: " + type_text(c, 0, st[0]) + " -> " + type_text(c, 1, st[1]),
           companion::json_quoted(type_text(c, 0, st[0])),
           companion::json_quoted(type_text(c, 1, st[1])));
      return;
    }
    type_pair& tp = c.types[static_cast<std::size_t>(st[1].pair)];
    pair_fields(c, tp);
    for (std::size_t w = 0; w < 2; ++w) c.covered[w].assign(c.slot[w].size(), 0);
    record_pair r{c, fp, s, tp, st, c.slot};
    r.header();
    r.keys();
    r.sets();
    r.fields();
    r.slack();
    return;
  }
  if (st[0].h == holds::record || st[1].h == holds::record) {
    int w = st[0].h == holds::record ? 0 : 1;
    type_pair* tp = st[static_cast<std::size_t>(w)].pair >= 0
                        ? &c.types[static_cast<std::size_t>(st[static_cast<std::size_t>(w)].pair)]
                        : nullptr;
    std::string name = type_text(c, w, st[static_cast<std::size_t>(w)]);
    line(c, fp, s, w == 0 ? what::removed : what::added, tp,
         std::string(w == 0 ? "removed: " : "added: ") + name);
    return;
  }
  if (!c.opts.types.empty()) return;
  compare_empty(c, fp, s, st[0], st[1]);
}

// The first offset from `i` on where the blocks `a` and `b` differ, among their first
// `n` bytes; `n` when none does (or `i`, when it is past `n`). Equal stretches are passed
// over a chunk at a time.
long first_difference(const unsigned char* a, const unsigned char* b, long i, long n) {
  // Chunks are passed while they are equal, then single bytes find the exact place. For a
  // difference at byte 600 the chunks at 0 and 256 are passed, and the byte loop runs from 512 to
  // 600.
  constexpr long chunk = 256;
  while (i + chunk <= n && std::memcmp(a + i, b + i, chunk) == 0) i += chunk;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Every slot up to `hi` of both copies, by number.
void compare_all(context& c, file_pair& fp, std::int64_t hi) {
  for (std::int64_t s = 1; s <= hi; ++s) {
    compare_slot(c, fp, s);
    if ((s & companion::progress_mask) == 0) companion::progress_tick(c.pr, s, hi);
  }
}

// Compares the slots of two copies that share their geometry: block by block, each slot
// whose bytes differ decoded, with the slots a changed NEXT SLOT brings into or out of
// use; bytes outside every slot said as ranges of the file. With `every`, the blocks
// give the bytes outside every slot alone, and every slot is compared afterwards (when
// the dictionaries differ, equal bytes may hold other values by name).
void compare_blocks(context& c, file_pair& fp, bool every) {
  const file_copy& g = fp.f[1];
  std::int64_t size = std::max(fp.f[0].size, fp.f[1].size);
  std::int64_t hi_slot = std::max(fp.f[0].whole, fp.f[1].whole);
  // Slots in use in one copy only by NEXT SLOT: [lo, hi).
  std::int64_t lo = std::max<std::int64_t>(1, std::min(fp.f[0].pz.next, fp.f[1].pz.next));
  std::int64_t hi = std::min(std::max(fp.f[0].pz.next, fp.f[1].pz.next), hi_slot + 1);
  std::int64_t next_range = lo;       // the first slot of [lo, hi) not yet compared
  std::int64_t done = 0;              // slots up to this one are compared
  auto up_to = [&](std::int64_t s) {  // compares the range's slots below `s`
    for (; next_range < hi && next_range < s; ++next_range)
      if (next_range > done) compare_slot(c, fp, next_range);
  };
  std::array<std::vector<unsigned char>, 2> buf;
  for (auto& x : buf) x.resize(block_len);
  ranges outside;
  auto said_outside = [&] {
    if (outside.empty()) return;
    line(c, fp, -1, what::slack, nullptr,
         "changed: bytes " + outside.done() + " of the file (in no slot)");
    outside = ranges{};
  };
  for (std::int64_t off = g.pgsize; off < size;) {
    std::array<long, 2> len{};
    for (std::size_t w = 0; w < 2; ++w) {
      const file_copy& fc = fp.f[w];
      len[w] = off < fc.size ? pread_full(fc.fd, buf[w].data(), block_len, off) : 0;
      if (len[w] < 0) len[w] = 0;
    }
    long n = std::max(len[0], len[1]);
    if (n == 0) break;
    c.block = {{buf[0].data(), buf[1].data()}, off, {len[0], len[1]}};
    c.progress_done += n;
    companion::progress_tick(c.pr, c.progress_done, c.progress_total);
    if (len[0] == len[1] &&
        std::memcmp(buf[0].data(), buf[1].data(), static_cast<std::size_t>(n)) == 0) {
      off += n;
      continue;
    }
    long both = std::min(len[0], len[1]);
    for (long i = 0; i < n; ++i) {
      i = first_difference(buf[0].data(), buf[1].data(), i, both);
      if (i >= n) break;
      // Past the end of the shorter file, a byte differs where it is not zero (the
      // file's length is said on its own).
      if (i >= both && buf[len[0] > len[1] ? 0 : 1][static_cast<std::size_t>(i)] == 0) continue;
      std::int64_t x = off + i;
      std::int64_t s = slot_at_offset(x, g.pgsize, g.spp, g.slot_len);
      if (s == 0 || s > hi_slot) {
        if (c.opts.types.empty()) outside.add(x);
        continue;
      }
      if (every || s <= done) continue;
      said_outside();
      up_to(s);
      compare_slot(c, fp, s);
      done = s;
      if (next_range == s) ++next_range;
      // On to the slot's last byte.
      std::int64_t at;
      if (slot_offset(s, g.pgsize, g.spp, g.slot_len, at))
        i = std::max(i, static_cast<long>(at + g.slot_len - 1 - off));
    }
    off += n;
  }
  c.block = {};
  said_outside();
  if (every) {
    compare_all(c, fp, hi_slot);
    return;
  }
  up_to(hi);
}

// The bytes of page zero after its fields, and of whole files whose slots cannot be
// read.
void compare_raw(context& c, const file_pair& fp, std::int64_t from, std::int64_t to,
                 const char* where) {
  ranges r;
  std::array<std::vector<unsigned char>, 2> buf;
  for (std::int64_t off = from; off < to;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(to - off, block_len));
    std::array<long, 2> len{};
    for (std::size_t w = 0; w < 2; ++w) {
      buf[w].assign(n, 0);
      len[w] = off < fp.f[w].size ? pread_full(fp.f[w].fd, buf[w].data(), n, off) : 0;
    }
    // Bytes past the end of the shorter file read as zero (its length is said apart).
    for (std::size_t w = 0; w < 2; ++w)
      if (len[w] < static_cast<long>(n))
        std::fill(buf[w].begin() + std::max(len[w], 0L), buf[w].end(), 0);
    for (std::size_t i = 0; i < n; ++i)
      if (buf[0][i] != buf[1][i]) r.add(off + static_cast<std::int64_t>(i));
    off += static_cast<std::int64_t>(n);
  }
  if (!r.empty())
    line(c, fp, -1, what::slack, nullptr, std::string("changed: ") + where + " bytes " + r.done());
}

bool compare_one(context& c, file_pair& fp) {
  std::array<bool, 2> has{fp.f[0].present, fp.f[1].present};
  if (!has[0] && !has[1]) {
    // Named by both dictionaries, it should stand in both copies: they are not whole.
    if (fp.f[0].entry >= 0 && fp.f[1].entry >= 0) {
      say("data file %s is in neither copy (%s, %s)", fp.name.c_str(), c.copies[0].dir.c_str(),
          c.copies[1].dir.c_str());
      return false;
    }
    // Named by one dictionary only (said with the schema), and missing from its copy.
    if (c.opts.types.empty()) line(c, fp, -1, what::file, nullptr, "file: in neither copy");
    return true;
  }
  if (!has[0] || !has[1]) {
    if (c.opts.types.empty())
      line(c, fp, -1, what::file, nullptr,
           std::string("file: only in the ") + (has[0] ? "old" : "new") + " copy");
    return true;
  }
  if (c.opts.types.empty()) {
    if (fp.f[0].size != fp.f[1].size)
      line(c, fp, -1, what::file, nullptr,
           "changed: file length: " + num(fp.f[0].size) + " -> " + num(fp.f[1].size) + " bytes",
           num(fp.f[0].size), num(fp.f[1].size));
    compare_page_zero(c, fp);
    compare_raw(c, fp, page_zero_len,
                std::min<std::int64_t>(
                    {fp.f[0].pgsize, fp.f[1].pgsize, std::max(fp.f[0].size, fp.f[1].size)}),
                "page zero");
  }
  bool same_geometry = fp.f[0].pgsize == fp.f[1].pgsize && fp.f[0].spp == fp.f[1].spp &&
                       fp.f[0].slot_len == fp.f[1].slot_len;
  if (!fp.f[0].readable || !fp.f[1].readable) {
    if (c.opts.types.empty())
      compare_raw(c, fp, page_zero_len, std::max(fp.f[0].size, fp.f[1].size), "file");
    return true;
  }
  if (same_geometry) {
    compare_blocks(c, fp, !c.same_dictionary);
    return true;
  }
  // Each copy's slots lie where its own geometry puts them: the bytes that differ said
  // by their offset in the file, and the records compared by slot number.
  if (c.opts.types.empty())
    compare_raw(c, fp, std::min(fp.f[0].pgsize, fp.f[1].pgsize),
                std::max(fp.f[0].size, fp.f[1].size), "file");
  compare_all(c, fp, std::max(fp.f[0].whole, fp.f[1].whole));
  return true;
}

}  // namespace

bool compare_files(context& c) {
  // The data files of either copy, by name: the new copy's order, then the old copy's
  // own.
  std::array<std::vector<std::string>, 2> names_of;
  std::array<std::vector<int>, 2> entries;
  for (int w : {old_copy, new_copy}) {
    use(c, w);
    for (std::size_t e = 0; e < file_table.size(); ++e)
      if (file_table[e].file_kind == 'd') {
        names_of[static_cast<std::size_t>(w)].push_back(file_table[e].file_name);
        entries[static_cast<std::size_t>(w)].push_back(static_cast<int>(e));
      }
  }
  std::vector<std::array<int, 2>> order;
  std::unordered_map<std::string_view, std::pair<std::vector<std::size_t>, std::size_t>> olds;
  for (std::size_t i = 0; i < names_of[0].size(); ++i) olds[names_of[0][i]].first.push_back(i);
  std::vector<bool> taken(names_of[0].size());
  for (std::size_t j = 0; j < names_of[1].size(); ++j) {
    int o = -1;
    auto it = olds.find(names_of[1][j]);
    if (it != olds.end() && it->second.second < it->second.first.size()) {
      std::size_t i = it->second.first[it->second.second++];
      taken[i] = true;
      o = entries[0][i];
    }
    order.push_back({o, entries[1][j]});
  }
  for (std::size_t i = 0; i < names_of[0].size(); ++i)
    if (!taken[i]) order.push_back({entries[0][i], -1});

  std::vector<file_pair> pairs(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    file_pair& fp = pairs[k];
    for (int w : {old_copy, new_copy}) {
      int e = order[k][static_cast<std::size_t>(w)];
      if (e < 0) continue;
      use(c, w);
      if (!open_copy(c, w, e, fp.f[static_cast<std::size_t>(w)])) return false;
    }
    int w = order[k][1] >= 0 ? 1 : 0;
    fp.number = static_cast<unsigned>(order[k][static_cast<std::size_t>(w)]);
    fp.name = c.copies[static_cast<std::size_t>(w)].file_names[fp.number];
    use(c, w);
    fp.raw = file_table[fp.number].file_name;
    c.progress_total += std::max(fp.f[0].size, fp.f[1].size);
  }
  for (file_pair& fp : pairs) {
    if (!c.same_dictionary && c.opts.types.empty()) {
      if (fp.f[0].entry < 0) line(c, fp, -1, what::schema, nullptr, "schema: file added");
      if (fp.f[1].entry < 0) line(c, fp, -1, what::schema, nullptr, "schema: file removed");
      if (fp.f[0].entry >= 0 && fp.f[1].entry >= 0 &&
          (fp.f[0].pgsize != fp.f[1].pgsize || fp.f[0].spp != fp.f[1].spp ||
           fp.f[0].slot_len != fp.f[1].slot_len))
        line(c, fp, -1, what::schema, nullptr,
             "schema: geometry: page " + num(fp.f[0].pgsize) + ", " + num(fp.f[0].spp) +
                 " slots of " + num(fp.f[0].slot_len) + " -> page " + num(fp.f[1].pgsize) + ", " +
                 num(fp.f[1].spp) + " slots of " + num(fp.f[1].slot_len));
    }
    if (!compare_one(c, fp)) return false;
  }
  return true;
}

}  // namespace quarnel::diff
