// Round trip: a database written with the builder, holding every type letter with its
// extremes, exported as JSON Lines and as CSV; the tests parse the output with parsers of
// their own choosing (nlohmann/json, and an RFC 4180 reader below), encode every field
// again from the parsed values by the dictionary, and compare the bytes with the stored
// ones. The CSV is also loaded with sqlite3's .import when sqlite3 is installed, and the
// --format=sqlite file is read back through the SQLite C library.
#include <unistd.h>
#ifdef QUARNEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "export/export_run.h"
#include "fixture/builder.h"

namespace quarnel::fixture {
namespace {

// ---------------------------------------------------------------- the database

db_field fld(std::string name, char type, int size, std::vector<int> dims = {},
             bool is_unsigned = false) {
  // The last two values are `key` and `members`. every_type_schema() overwrites them afterwards,
  // `key` for NAME and `members` for the groups G and GA.
  return {std::move(name), type, size, std::move(dims), is_unsigned, -1, {}};
}

// HEAD is pushed before ALL, so ALL gets type number 1. The tests pick out its fields with that
// number (`record == 1`), so a type added before ALL would make them compare the wrong fields.
db_schema every_type_schema() {
  db_schema s;
  s.files = {{"rt.d01", 'd', 0, 0, 2048}};
  // Groups are passed size 0 and their members carry the sizes. GA is an array of groups whose
  // member T is itself an array, which makes the encoders below shift member offsets for each
  // element.
  db_field g = fld("G", 'g', 0);
  g.members = {fld("GS", 's', 2), fld("GC", 'c', 5), fld("GD", 'd', 8), fld("GF", 'f', 4, {2})};
  db_field ga = fld("GA", 'g', 0, {3});
  ga.members = {fld("K", 'c', 1), fld("N", 'i', 4, {}, true), fld("T", 'c', 1, {2, 3})};
  db_field name = fld("NAME", 'c', 24);
  name.key = 0;
  s.types.push_back({"HEAD", 0, false, false, {fld("TITLE", 'c', 8)}});
  // Text fields come in three shapes. NAME has no dimensions and CODE has one, and both are
  // exported as one string. In TAGS and GRID the last dimension is the string's length, so TAGS
  // {3,5} is three strings of 5 bytes and GRID {2,2,4} is a 2 by 2 array of 4-byte strings.
  s.types.push_back({"ALL",
                     0,
                     true,
                     false,
                     {fld("S", 's', 2),
                      fld("SU", 's', 2, {}, true),
                      fld("I", 'i', 4),
                      fld("IU", 'i', 4, {}, true),
                      fld("L", 'l', 4),
                      fld("LU", 'l', 4, {}, true),
                      fld("F", 'f', 4),
                      fld("D", 'F', 8),
                      fld("ADDR", 'd', 8),
                      name,
                      fld("FLAG", 'c', 1),
                      fld("CODE", 'c', 1, {6}),
                      fld("TAGS", 'c', 1, {3, 5}),
                      fld("GRID", 'c', 1, {2, 2, 4}),
                      fld("V1", 'i', 4, {3}),
                      fld("V2", 's', 2, {2, 3}),
                      fld("V3", 'F', 8, {2, 1, 2}),
                      fld("V4", 'f', 4, {1, 2, 1, 2}),
                      fld("VU", 's', 2, {4}, true),
                      g,
                      ga}});
  s.sets.push_back({"ITEMS", "HEAD", {"ALL"}, true});
  return s;
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// `element` counts the elements of an array in order, the last subscript moving fastest; in text
// arrays it counts strings, not characters. Element 3 of GRID {2,2,4} is therefore GRID[1][1], the
// cell the sqlite3 query below reads back.
db_value v(std::string field, db_scalar x, int element = 0) {
  return {std::move(field), element, std::move(x), false};
}

// The order of the records is relied on. The tests pair exported record n with `records[n]` and
// `db.places[n]`, the links name owner and member by index, and the expected slots 1 to 5 follow
// from it.
db_records every_type_records() {
  db_records r;
  db_record head{"HEAD", 0, false, false, 0, 0, {}, {v("TITLE", std::string("head"))}};
  // Values chosen to break a careless writer: integer limits, a negative zero, the smallest
  // subnormals, the largest float, and decimals such as 8.99 and 0.1 that no float holds exactly.
  // The texts hold commas, quotes, CR LF, control bytes and bytes above 0x7f, so both JSON escapes
  // and CSV quoting are exercised.
  db_record extremes{"ALL",
                     0,
                     false,
                     false,
                     11,
                     187,
                     {"NAME"},
                     {v("S", std::int64_t{-32768}),
                      v("SU", std::uint64_t{65535}),
                      v("I", std::int64_t{INT32_MIN}),
                      v("IU", std::uint64_t{4294967295u}),
                      v("L", std::int64_t{INT32_MAX}),
                      v("LU", std::uint64_t{0}),
                      v("F", 8.99),
                      v("D", -0.0),
                      v("ADDR", db_ref{0}),
                      v("NAME", std::string("L\xe9ger, \"Am\xe9lie\"\r\n\x01\x1f\x7f\xff")),
                      v("FLAG", std::string("Y")),
                      v("CODE", std::string("ab,c")),
                      v("TAGS", std::string("a,b"), 0),
                      v("TAGS", std::string("\xe9\xe8"), 1),
                      v("TAGS", std::string("q\"q\"q"), 2),
                      v("GRID", std::string("abcd"), 0),
                      v("GRID", std::string("x\ny"), 3),
                      v("V1", std::int64_t{1}, 0),
                      v("V1", std::int64_t{-2}, 1),
                      v("V1", std::int64_t{3}, 2),
                      v("V2", std::int64_t{7}, 4),
                      v("V3", 1e308, 0),
                      v("V3", 4.9e-324, 3),
                      v("V4", 1e-45, 0),
                      v("V4", -inf, 1),
                      v("V4", 0.1, 2),
                      v("V4", 3.4028234663852886e38, 3),
                      v("VU", std::uint64_t{65535}, 3),
                      v("GS", std::int64_t{-5}),
                      v("GC", std::string("gr\xfc")),
                      v("GD", db_ref{1}),
                      v("GF", nan, 0),
                      v("GF", inf, 1),
                      v("K", std::string("k"), 0),
                      v("N", std::uint64_t{4294967295u}, 1),
                      v("K", std::string("\xa0"), 2),
                      v("T", std::string("abc"), 1),
                      v("T", std::string("z"), 5)}};
  // A locked record that is not deleted. It carries the NaN and infinities of the scalar reals F
  // and D, and it is the second member of ITEMS.
  db_record reals{"ALL",
                  0,
                  true,
                  false,
                  12,
                  13,
                  {},
                  {v("F", nan), v("D", inf), v("NAME", std::string("plain")), v("V3", -inf, 1),
                   v("V3", 0.1, 2), v("V3", 123456789.0, 0), v("GF", -0.0, 1),
                   v("I", std::int64_t{-1}), v("IU", std::uint64_t{1})}};
  // A record with no value set and in no ITEMS occurrence. It shows that unset fields come back as
  // zero bytes and that the owner column stays empty for a live record too.
  db_record zero{"ALL", 0, false, false, 0, 0, {}, {}};
  // The deleted record appears only in runs with --deleted. CsvLoadsIntoSqlite leaves that option
  // out and so counts 3 rows of ALL, not 4.
  db_record dead{"ALL",
                 0,
                 false,
                 true,
                 5,
                 6,
                 {},
                 {v("NAME", std::string("gone")), v("S", std::int64_t{42}), v("D", -inf),
                  v("K", std::string("d"), 1)}};
  r.records = {head, extremes, reals, zero, dead};
  // Each link gives the set, the owner's index, the member's index and a time. HEAD's set is
  // expected to show the time of the last link, 78, and a count of 2.
  r.links = {{"ITEMS", 0, 1, 77}, {"ITEMS", 0, 2, 78}};
  r.stamps = {{300, 0}};
  return r;
}

// ---------------------------------------------------------------- encoding back

// A text read back as ISO-8859-1 bytes: every character must be U+0000 to U+00FF.
std::string latin1(const std::string& utf8) {
  // U+0080 to U+00FF take two bytes in UTF-8, with C2 or C3 as the lead. The low two bits of the
  // lead become the top two bits of the result: C3 A9 gives 0xC0 | 0x29 = 0xE9, and C2 A0 gives
  // 0x80 | 0x20 = 0xA0.
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xc2 || c == 0xc3) && i + 1 < utf8.size()) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3f));
    } else {
      ADD_FAILURE() << "a character beyond U+00FF in " << utf8;
    }
  }
  return out;
}

// The number of bytes written is the size of T, deduced from the argument, so callers must cast to
// the field's exact stored width first. An uncast 64-bit value for an 's' field would overwrite
// the fields after it.
template <class T>
void put_at(buffer& slot, std::int64_t at, T x) {
  // A failed ASSERT returns from this helper only, and the caller goes on. The bytes then stay 0
  // and the later field comparison can report them as well. The sign is tested first because a
  // negative offset cast to size_t would turn into a huge number.
  ASSERT_TRUE(at >= 0 && static_cast<std::size_t>(at) + sizeof x <= slot.size());
  std::memcpy(slot.data() + at, &x, sizeof x);
}

// A text shorter than `room` is accepted and the rest keeps the zeros the slot was created with:
// "ab,c" in the 6-byte CODE leaves two zero bytes. Longer text fails instead of running into the
// next field.
void put_bytes(buffer& slot, std::int64_t at, const std::string& b, std::int64_t room) {
  ASSERT_LE(static_cast<std::int64_t>(b.size()), room) << b;
  ASSERT_TRUE(at >= 0 && static_cast<std::size_t>(at) + b.size() <= slot.size());
  std::memcpy(slot.data() + at, b.data(), b.size());
}

// JSON has no literal for NaN or the infinities, so they arrive as strings. The quiet NaN returned
// is the kind the records were filled with, which matters because the result is compared byte by
// byte and not with ==.
template <class T>
T real_of(const json& x) {
  if (x.is_string()) {
    std::string s = x.get<std::string>();
    if (s == "NaN") return std::numeric_limits<T>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<T>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<T>::infinity();
    ADD_FAILURE() << "not a number: " << s;
  }
  return static_cast<T>(x.get<double>());
}

template <class T>
T real_of(const std::string& s) {
  if (s == "NaN") return std::numeric_limits<T>::quiet_NaN();
  if (s == "Infinity") return std::numeric_limits<T>::infinity();
  if (s == "-Infinity") return -std::numeric_limits<T>::infinity();
  char* end = nullptr;
  // A float is parsed with strtof, so that the decimal text is rounded once, straight to float.
  // Going through strtod would round twice and could end one bit away from the stored value.
  T x = sizeof(T) == 4 ? static_cast<T>(std::strtof(s.c_str(), &end))
                       : static_cast<T>(std::strtod(s.c_str(), &end));
  // `end` must have reached the terminator, so "1.5x" fails. The empty string needs its own test,
  // since there `end` already points at a terminator although nothing was parsed.
  EXPECT_TRUE(end != nullptr && *end == '\0' && !s.empty()) << "not a number: '" << s << "'";
  return x;
}

// `count` is the product of the dimensions and stays 1 for a scalar, so callers can divide a
// field's length by it without a special case.
struct shape {
  int nd = 0;
  std::int64_t count = 1;
  std::vector<std::int64_t> dims;
};

shape shape_of(const field_def& f) {
  shape s;
  // A zero dimension ends the list. V4 {1,2,1,2} uses all four places and has no closing zero, so
  // the limit of 4 is what stops the loop there. GRID gives nd 3 and count 16.
  for (int k = 0; k < 4 && f.dims[static_cast<std::size_t>(k)] != 0; ++k) {
    s.dims.push_back(f.dims[static_cast<std::size_t>(k)]);
    s.count *= s.dims.back();
  }
  s.nd = static_cast<int>(s.dims.size());
  return s;
}

// The leaves of `x`, nested `levels` deep with the sizes of `dims`, in order.
void flatten(const json& x, const std::vector<std::int64_t>& dims, std::size_t level,
             std::size_t levels, std::vector<json>& out) {
  // With `levels` 0 the value itself is the single leaf, so scalars and arrays take the same path
  // in encode_json. A leaf can also be an object, for a group, or a string, for a text array.
  if (level == levels) {
    out.push_back(x);
    return;
  }
  ASSERT_TRUE(x.is_array()) << x;
  // The size of each nested array is checked, not just the total, so a 3 by 2 nesting of V2 {2,3}
  // fails although it holds the same six values.
  ASSERT_EQ(static_cast<std::int64_t>(x.size()), dims[level]) << x;
  for (const json& e : x) flatten(e, dims, level + 1, levels, out);
}

// Writes the scalar `x` of type `f` at `at`.
void put_scalar(const field_def& f, const json& x, buffer& slot, std::int64_t at) {
  // Bit 4 of a field's flags marks it unsigned. It picks the type the value is read as, so that
  // 65535 in SU and -32768 in S both keep their two stored bytes.
  bool uns = (f.flags & 4) != 0;
  switch (f.type) {
    case 'd':
      // An address is one 64-bit integer with the file number in the top byte and the slot below
      // it: file 0, slot 1 is 1, while file 128, slot 1 would be 0x8000000000000001. Note that 'd'
      // is this address type; the 8-byte real is 'F'.
      put_at(slot, at,
             static_cast<std::int64_t>((x["file"].get<std::uint64_t>() << 56) |
                                       x["slot"].get<std::uint64_t>()));
      break;
    case 'f':
      put_at(slot, at, real_of<float>(x));
      break;
    case 'F':
      put_at(slot, at, real_of<double>(x));
      break;
    case 'i':
    case 'l':
      if (uns)
        put_at(slot, at, static_cast<std::uint32_t>(x.get<std::uint64_t>()));
      else
        put_at(slot, at, static_cast<std::int32_t>(x.get<std::int64_t>()));
      break;
    case 's':
      if (uns)
        put_at(slot, at, static_cast<std::uint16_t>(x.get<std::uint64_t>()));
      else
        put_at(slot, at, static_cast<std::int16_t>(x.get<std::int64_t>()));
      break;
    // Only scalar letters may reach this function. Text and groups are handled by the callers
    // before they get here.
    default:
      ADD_FAILURE() << "type " << f.type;
  }
}

// Encodes field `fi` of dictionary `d` from its JSON value into `slot` at `at`.
void encode_json(const dictionary& d, std::size_t fi, const json& x, buffer& slot,
                 std::int64_t at) {
  const field_def& f = d.fields[fi];
  shape s = shape_of(f);
  // Text with no dimension or one is a single string of up to `len` bytes. It is the only case
  // here that may be shorter than its room.
  if (f.type == 'c' && s.nd < 2) {
    put_bytes(slot, at, latin1(x.get<std::string>()), f.len);
    return;
  }
  std::vector<json> leaves;
  // For text the last dimension lies inside the string, so the JSON nests one level less. GRID
  // {2,2,4} has 2 levels and 4 leaves, each 4 bytes long.
  std::size_t levels = static_cast<std::size_t>(f.type == 'c' ? s.nd - 1 : s.nd);
  flatten(x, s.dims, 0, levels, leaves);
  // `len` covers the whole array, so one element is `len` divided by the element count. For GA
  // that is a third of the field, any gaps between members included.
  std::int64_t esize = f.len / s.count;
  if (f.type == 'c') {
    std::int64_t slen = s.dims.back() * esize;
    for (std::size_t k = 0; k < leaves.size(); ++k) {
      std::string b = latin1(leaves[k].get<std::string>());
      // In JSON a string of an array must come with its full length, trailing zero bytes included:
      // the two letters of TAGS[1] are exported as 5 characters. The CSV path has no such demand.
      EXPECT_EQ(static_cast<std::int64_t>(b.size()), slen) << "exact bytes of a string of an array";
      put_bytes(slot, at + static_cast<std::int64_t>(k) * slen, b, slen);
    }
    return;
  }
  for (std::size_t k = 0; k < leaves.size(); ++k) {
    std::int64_t e = at + static_cast<std::int64_t>(k) * esize;
    if (f.type != 'g') {
      put_scalar(f, leaves[k], slot, e);
      continue;
    }
    // A group's members follow it directly in the dictionary and carry flag 2, so the first field
    // without that flag ends the group. Member offsets are those of element 0, and `e - f.offset`
    // shifts them to the current element. With GA at 100, elements of 20 bytes and N at 104,
    // element 2 starts at 140 and its N goes to 140 - 100 + 104 = 144.
    for (std::size_t m = fi + 1; m < d.fields.size() && (d.fields[m].flags & 2) != 0; ++m)
      encode_json(d, m, leaves[k].at(d.fld_names[m]), slot, e - f.offset + d.fields[m].offset);
  }
}

// Reads the cells of a CSV row one after another and checks the header's names.
struct csv_cursor {
  // Both vectors are held by reference and must outlive the cursor. Because each call consumes one
  // cell, encode_csv has to visit the fields in exactly the order of the columns.
  const std::vector<std::string>& header;
  const std::vector<std::string>& row;
  std::size_t at = 3;  // after slot, deleted and dba
  const std::string& next(const std::string& name) {
    EXPECT_LT(at, row.size());
    // A wrong name is reported and reading goes on, so one misplaced column can yield several
    // failures. When the row is too short, at() throws instead of reading past its end.
    EXPECT_EQ(header.at(at), name);
    return row.at(at++);
  }
};

std::string indexed(const std::string& name, const std::vector<std::int64_t>& dims,
                    std::size_t levels, std::int64_t k) {
  // Turns the running number `k` into subscripts from the last dimension back to the first. For V2
  // {2,3} and k = 5: 5 % 3 = 2 and k becomes 1, then 1 % 2 = 1, which gives V2[1][2]. With 0
  // levels the name comes back unchanged.
  std::vector<std::int64_t> at(levels);
  for (std::size_t l = levels; l-- > 0;) {
    at[l] = k % dims[l];
    k /= dims[l];
  }
  std::string full = name;
  for (std::int64_t i : at) {
    full.push_back('[');
    full.append(std::to_string(i));
    full.push_back(']');
  }
  return full;
}

// The counterpart of encode_json for flat rows: every leaf is a column of its own, and `prefix`
// carries the path of the enclosing group. The first T string in the second element of GA is
// looked up as "GA[1].T[0]".
void encode_csv(const dictionary& d, std::size_t fi, csv_cursor& c, buffer& slot, std::int64_t at,
                const std::string& prefix) {
  const field_def& f = d.fields[fi];
  shape s = shape_of(f);
  std::string name = prefix + d.fld_names[fi];
  if (f.type == 'c' && s.nd < 2) {
    put_bytes(slot, at, latin1(c.next(name)), f.len);
    return;
  }
  std::size_t levels = static_cast<std::size_t>(f.type == 'c' ? s.nd - 1 : s.nd);
  std::int64_t esize = f.len / s.count;
  // Text arrays are walked by string, not by character: TAGS {3,5} has count 15, hence 3 elements
  // with a stride of 5 bytes. A scalar gives one element at `at`.
  std::int64_t elems = f.type == 'c' ? s.count / s.dims.back() : s.count;
  std::int64_t stride = f.type == 'c' ? s.dims.back() * esize : esize;
  for (std::int64_t k = 0; k < elems; ++k) {
    std::string full = indexed(name, s.dims, levels, k);
    std::int64_t e = at + k * stride;
    if (f.type == 'c') {
      put_bytes(slot, e, latin1(c.next(full)), stride);
    } else if (f.type == 'g') {
      for (std::size_t m = fi + 1; m < d.fields.size() && (d.fields[m].flags & 2) != 0; ++m)
        encode_csv(d, m, c, slot, e - f.offset + d.fields[m].offset, full + ".");
    } else if (f.type == 'd') {
      const std::string& cell = c.next(full);
      // CSV writes an address as "file:slot", so "0:1" is packed back into the integer 1. Without
      // a colon there is nothing to split, and this field is given up.
      std::size_t colon = cell.find(':');
      ASSERT_NE(colon, std::string::npos) << cell;
      std::uint64_t file = std::stoull(cell.substr(0, colon)),
                    sl = std::stoull(cell.substr(colon + 1));
      put_at(slot, e, static_cast<std::int64_t>(file << 56 | sl));
    } else if (f.type == 'f' || f.type == 'F') {
      const std::string& cell = c.next(full);
      if (f.type == 'f')
        put_at(slot, e, real_of<float>(cell));
      else
        put_at(slot, e, real_of<double>(cell));
    } else {
      const std::string& cell = c.next(full);
      bool uns = (f.flags & 4) != 0;
      // Signed and unsigned texts are parsed by different functions, because the cell itself does
      // not tell its type. put_scalar then narrows the number to the field's width, as it does for
      // JSON.
      if (uns)
        put_scalar(f, json(std::stoull(cell)), slot, e);
      else
        put_scalar(f, json(std::stoll(cell)), slot, e);
    }
  }
}

// RFC 4180: records end with CRLF; a quoted field may hold commas, quotes (doubled) and
// line breaks.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  std::size_t i = 0;
  while (i < text.size()) {
    // A quote opens a quoted field only as the first character of a cell. Later in an unquoted
    // cell it is taken literally.
    if (text[i] == '"') {
      ++i;
      while (true) {
        if (i >= text.size()) {
          ADD_FAILURE() << "unterminated quoted field";
          return rows;
        }
        if (text[i] == '"') {
          // Two quotes inside a quoted field stand for one, and a single quote closes it. The
          // stored q"q"q is written "q""q""q" between its outer quotes and comes back as five
          // characters.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cell += text[i++];
      }
    } else {
      // An empty cell takes no character here and is still pushed below, so the number of cells
      // always matches the number of separators.
      while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
        cell += text[i++];
    }
    if (i < text.size() && text[i] == ',') {
      row.push_back(cell);
      cell.clear();
      ++i;
    } else if (text.compare(i, 2, "\r\n") == 0) {
      row.push_back(cell);
      cell.clear();
      rows.push_back(row);
      row.clear();
      i += 2;
    } else {
      // Reached by a bare CR or LF, by anything after a closing quote, and by a last cell that
      // ends with the text. Parsing stops here because the cell borders can no longer be known.
      ADD_FAILURE() << "a field not followed by a comma or CRLF at byte " << i;
      return rows;
    }
  }
  // The loop can end with an unfinished record only when the text stops right after a comma, as in
  // "a,". Other endings without CRLF have already failed above.
  EXPECT_TRUE(row.empty() && cell.empty()) << "the last record has no CRLF";
  return rows;
}

// ---------------------------------------------------------------- the tests

class RoundTrip : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so each one gets its own directory and
  // database. `file` comes from the same built database that write_db puts on disk, which makes it
  // the reference for what the exporter read.
  void SetUp() override {
    db = build(every_type_schema(), every_type_records());
    write_db(db, dir.path, "rt");
    file = data_file_bytes(db.files[0]);
  }
  // The stored bytes of the slot at file offset `offset`.
  buffer stored(std::int64_t offset) const {
    // `offset` must be the offset of one of `db.places`, so that a whole slot follows it in
    // `file`.
    auto at = static_cast<std::size_t>(offset);
    std::size_t len = static_cast<std::size_t>(db.layout.files[0].slot_bytes);
    return buffer(file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + len));
  }
  // Compares every top-level field of record type ALL in `again` with the stored slot.
  void expect_fields_equal(const buffer& again, std::int64_t offset, const std::string& how) const {
    buffer s = stored(offset);
    const dictionary& d = db.layout.dict;
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
      const field_def& f = d.fields[i];
      // Members are skipped because the group's own range already covers them. Bytes in that range
      // which no member owns are compared too, and they must be 0, as `again` starts zeroed. Slot
      // bytes outside the fields are not compared here.
      if (f.record != 1 || (f.flags & 2) != 0) continue;
      auto b = static_cast<std::ptrdiff_t>(f.offset), e = b + f.len;
      EXPECT_TRUE(std::equal(s.begin() + b, s.begin() + e, again.begin() + b))
          << how << ": field " << d.fld_names[i] << " of the slot at " << offset << " differs";
    }
  }
  temp_dir dir;
  built_db db;
  buffer file;
};

TEST_F(RoundTrip, JsonLinesGiveBackEveryStoredByte) {
  run_result r = run_export({"--deleted", "rt", "rt.d01"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 5u);
  const dictionary& d = db.layout.dict;
  // every_type_records() yields the same records at each call, so this copy matches what SetUp()
  // built.
  const db_records in = every_type_records();
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const json& j = lines[n];
    const record_place& p = db.places[n];
    const db_record& rec = in.records[n];
    EXPECT_EQ(j["slot"], p.slot);
    EXPECT_EQ(j["offset"], p.offset);
    EXPECT_EQ(j["type"], rec.type);
    EXPECT_EQ(j["deleted"], rec.deleted);
    EXPECT_EQ(j["locked"], rec.locked);
    EXPECT_EQ(j.contains("address"), !rec.deleted);
    EXPECT_EQ(j.contains("sets"), !rec.deleted);
    if (!rec.deleted) {
      EXPECT_EQ(j["address"]["slot"], p.slot);
      EXPECT_EQ(j["address"]["file"], 0);
    }
    // HEAD is checked only for its common keys above; the re-encoding and the comparison deal with
    // type 1 fields alone.
    if (rec.type != "ALL") continue;
    EXPECT_EQ(j["ctime"], rec.ctime);
    EXPECT_EQ(j["utime"], rec.utime);
    EXPECT_FALSE(j.contains("damaged")) << j;
    // Starting from zeros means that every non-zero byte in the comparison must have come out of
    // the JSON. A copy of the stored slot would hide a field that was never written.
    buffer again(stored(p.offset).size(), 0);
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
      if (d.fields[i].record != 1 || (d.fields[i].flags & 2) != 0) continue;
      // This has to be an ASSERT: `j` is const, and operator[] on a const object requires that the
      // key exists.
      ASSERT_TRUE(j["fields"].contains(d.fld_names[i])) << d.fld_names[i];
      encode_json(d, i, j["fields"][d.fld_names[i]], again, d.fields[i].offset);
    }
    expect_fields_equal(again, p.offset, "JSON");
  }
  // The owner's set pointer and the members' pointers, as the builder linked them.
  EXPECT_EQ(lines[0]["sets"], json::parse(R"([{"set":"ITEMS","count":2,"first":{"file":0,"slot":2},
                                              "last":{"file":0,"slot":3},"utime":78}])"));
  // The first member has no predecessor, which is written as file 0, slot 0. Its next member is
  // the record in slot 3.
  EXPECT_EQ(lines[1]["members"], json::parse(R"([{"set":"ITEMS","owner":{"file":0,"slot":1},
                                                 "previous":{"file":0,"slot":0},"next":{"file":0,"slot":3}}])"));
  EXPECT_EQ(lines[1]["keys"], json::parse(R"(["NAME"])"));
  EXPECT_EQ(lines[2]["keys"], json::array());
}

TEST_F(RoundTrip, CsvGivesBackEveryStoredByte) {
  run_result r = run_export({"--format=csv", "--type=ALL", "--deleted", "rt", "rt.d01"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> rows = read_csv(r.out);
  ASSERT_EQ(rows.size(), 5u);  // the header and four records of type ALL
  const std::vector<std::string>& header = rows[0];
  ASSERT_GE(header.size(), 4u);
  EXPECT_EQ(header[0], "slot");
  EXPECT_EQ(header[1], "deleted");
  EXPECT_EQ(header[2], "dba");
  EXPECT_EQ(header.back(), "ITEMS_owner");
  const dictionary& d = db.layout.dict;
  const db_records in = every_type_records();
  // Row 0 is the header and record 0 is HEAD, so the same `n` serves for the CSV row, the record
  // and its place.
  for (std::size_t n = 1; n < rows.size(); ++n) {
    const std::vector<std::string>& row = rows[n];
    ASSERT_EQ(row.size(), header.size());
    const record_place& p = db.places[n];
    EXPECT_EQ(row[0], std::to_string(p.slot));
    EXPECT_EQ(row[1], in.records[n].deleted ? "1" : "0");
    EXPECT_EQ(row[2], std::to_string(p.dba));
    buffer again(stored(p.offset).size(), 0);
    csv_cursor c{header, row};
    for (std::size_t i = 0; i < d.fields.size(); ++i)
      if (d.fields[i].record == 1 && (d.fields[i].flags & 2) == 0)
        encode_csv(d, i, c, again, d.fields[i].offset, "");
    // The builder links slots 2 and 3 to the owner in slot 1 (dba 1); a deleted slot's
    // owner is empty, as is that of a record in no occurrence.
    bool linked = !in.records[n].deleted && (p.slot == 2 || p.slot == 3);
    EXPECT_EQ(c.next("ITEMS_owner"), linked ? "1" : "") << "slot " << p.slot;
    // Together with the name check in the cursor, this shows that the header holds exactly the
    // expected columns and no extra one.
    EXPECT_EQ(c.at, header.size()) << "cells left over";
    expect_fields_equal(again, p.offset, "CSV");
  }
}

// The path of sqlite3, or "" when it is not installed.
std::string find_sqlite3() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/sqlite3").c_str(), X_OK) == 0) return dir + "/sqlite3";
  return "";
}

TEST_F(RoundTrip, CsvLoadsIntoSqlite) {
  std::string sqlite = find_sqlite3();
  if (sqlite.empty()) GTEST_SKIP() << "sqlite3 is not installed";
  run_result r = run_export({"--format=csv", "--type=ALL", "rt", "rt.d01"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(dir / "all.csv", r.out);
  // The import needs csv mode to parse the quoting, and list mode afterwards gives the '|' between
  // the results. The table is created from the header with text columns, hence slot = '2'. NAME is
  // read through hex() because its control bytes and line break would blur the output.
  run_result q = run_program(
      sqlite,
      {"-batch", "-cmd", ".mode csv", "-cmd", ".import all.csv t", "-cmd", ".mode list",
       ":memory:", "SELECT count(*) FROM t;",
       "SELECT hex(NAME), \"TAGS[2]\", \"GRID[1][1]\", \"GA[1].N\", D FROM t WHERE slot = '2';"},
      dir.path);
  ASSERT_EQ(q.status, 0) << q.err;
  // .import reports rows with a wrong number of cells on stderr, so an empty stderr is checked
  // besides the exit status.
  EXPECT_EQ(q.err, "");
  // NAME as UTF-8: L, C3 A9 (e acute), ger, ..., CR LF, 01, 1F, 7F, C3 BF (y diaeresis).
  std::string name_hex = "4CC3A96765722C2022416DC3A96C6965220D0A011F7FC3BF";
  // D is -0, written -0.0 as in JSON Lines; .import keeps the cell's text.
  EXPECT_EQ(q.out, "3\n" + name_hex + "|q\"q\"q|x\ny|4294967295|-0.0\n");
}

#ifdef QUARNEL_HAVE_SQLITE
// The SQLite file: each field's column made back into the JSON value it stands for
// (INTEGER and REAL scalars, an address's dba, TEXT strings; arrays and groups parsed
// from their JSON text) gives back every stored byte, the set columns name the owner and
// the places its chain gives, and the file passes the integrity check.
TEST_F(RoundTrip, SqliteGivesBackEveryStoredByte) {
  run_result r = run_export({"--format=sqlite", "--output=rt.sqlite", "--deleted", "rt"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  sqlite3* sq = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir / "rt.sqlite").c_str(), &sq, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  const dictionary& d = db.layout.dict;
  const db_records in = every_type_records();
  sqlite3_stmt* st = nullptr;
  // ALL is an SQL keyword and must be quoted as a table name. The order by slot lets `n` step
  // through `records` and `places` in parallel.
  ASSERT_EQ(sqlite3_prepare_v2(sq, "SELECT * FROM \"ALL\" ORDER BY slot", -1, &st, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(sq);
  std::size_t n = 1;  // the records of type ALL follow HEAD
  // Looks a column up by name, so the test does not depend on column order. After a failure it
  // returns 0 only so that the test can go on and report the rest.
  auto column = [&](const std::string& name) {
    for (int c = 0; c < sqlite3_column_count(st); ++c)
      if (name == sqlite3_column_name(st, c)) return c;
    ADD_FAILURE() << "no column " << name;
    return 0;
  };
  while (sqlite3_step(st) == SQLITE_ROW) {
    ASSERT_LT(n, db.places.size());
    const record_place& p = db.places[n];
    const db_record& rec = in.records[n];
    EXPECT_EQ(sqlite3_column_int64(st, column("slot")), p.slot);
    EXPECT_EQ(sqlite3_column_int64(st, column("dba")), dba(0, p.slot));
    EXPECT_EQ(sqlite3_column_int(st, column("deleted")), rec.deleted ? 1 : 0);
    EXPECT_EQ(sqlite3_column_int(st, column("locked")), rec.locked ? 1 : 0);
    EXPECT_EQ(sqlite3_column_int64(st, column("ctime")), rec.ctime);
    EXPECT_EQ(sqlite3_column_int64(st, column("utime")), rec.utime);
    buffer again(stored(p.offset).size(), 0);
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
      const field_def& f = d.fields[i];
      if (f.record != 1 || (f.flags & 2) != 0) continue;
      int c = column(d.fld_names[i]);
      shape sh = shape_of(f);
      json x;
      int type = sqlite3_column_type(st, c);
      // The length comes from sqlite3_column_bytes, so a zero byte inside a text would not cut it
      // short.
      std::string text =
          type == SQLITE_TEXT
              ? std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                            static_cast<std::size_t>(sqlite3_column_bytes(st, c)))
              : "";
      // Arrays and groups are stored as JSON text. A text field with one dimension, such as CODE
      // {6}, is excluded because it is one plain string.
      if (f.type == 'g' || (sh.nd > 0 && !(f.type == 'c' && sh.nd < 2))) {
        ASSERT_EQ(type, SQLITE_TEXT) << d.fld_names[i];
        x = json::parse(text);
      } else if (f.type == 'c') {
        ASSERT_EQ(type, SQLITE_TEXT) << d.fld_names[i];
        x = text;
      } else if (f.type == 'd') {
        ASSERT_EQ(type, SQLITE_INTEGER) << d.fld_names[i];
        // The dba is made unsigned before the shift. For file 128 and above the integer is
        // negative, and a signed shift would spread the sign into the file number.
        auto a = static_cast<std::uint64_t>(sqlite3_column_int64(st, c));
        x = json{{"file", a >> 56}, {"slot", a & 0x00ffffffffffffffULL}};
      } else if (f.type == 'f' || f.type == 'F') {
        if (type == SQLITE_TEXT) {
          // SQLite turns a NaN bound as REAL into NULL, so it is expected as text, which real_of
          // then reads. The infinities stay REAL values.
          EXPECT_EQ(text, "NaN") << d.fld_names[i];
          x = text;
        } else {
          ASSERT_EQ(type, SQLITE_FLOAT) << d.fld_names[i];
          double v = sqlite3_column_double(st, c);
          // SQLite stores a zero REAL without its sign (as documented): the sign is taken
          // from the stored bytes, the value must still be zero.
          if (v == 0) {
            buffer b = stored(p.offset);
            double was = 0;
            if (f.type == 'F') {
              std::memcpy(&was, b.data() + f.offset, sizeof was);
            } else {
              float w = 0;
              std::memcpy(&w, b.data() + f.offset, sizeof w);
              was = static_cast<double>(w);
            }
            EXPECT_EQ(was, 0.0) << d.fld_names[i];
            // The comparison with 0 is also true for -0.0, so D of the first ALL record comes here
            // and gets its sign back. Without this its top byte would differ from the stored 0x80.
            v = std::copysign(0.0, was);
          }
          x = v;
        }
      } else {
        ASSERT_EQ(type, SQLITE_INTEGER) << d.fld_names[i];
        x = sqlite3_column_int64(st, c);
      }
      encode_json(d, i, x, again, f.offset);
    }
    expect_fields_equal(again, p.offset, "SQLite");
    // The builder links slots 2 and 3 to the owner in slot 1, in that order.
    bool linked = !rec.deleted && (p.slot == 2 || p.slot == 3);
    int oc = column("ITEMS_owner"), pc = column("ITEMS_position");
    if (linked) {
      EXPECT_EQ(sqlite3_column_int64(st, oc), dba(0, 1));
      // Positions count from 1 along the chain: slot 2 is the first member and slot 3 the second,
      // so each position is the slot less 1.
      EXPECT_EQ(sqlite3_column_int64(st, pc), p.slot - 1);
    } else {
      EXPECT_EQ(sqlite3_column_type(st, pc), SQLITE_NULL) << "slot " << p.slot;
    }
    ++n;
  }
  // The loop also ends when a step returns an error, so this count is what shows that all four
  // rows of ALL were read. `n` runs from 1 to 5.
  EXPECT_EQ(n, db.places.size());
  // Each statement is finalized before `st` is used again. One left open would leak and make
  // sqlite3_close() refuse to close the connection.
  sqlite3_finalize(st);
  ASSERT_EQ(sqlite3_prepare_v2(sq, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  ASSERT_EQ(sqlite3_prepare_v2(sq, "PRAGMA foreign_key_check", -1, &st, nullptr), SQLITE_OK);
  // foreign_key_check returns a row for each violation, so being done at the first step means
  // there is none.
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(sq);
}
#endif

}  // namespace
}  // namespace quarnel::fixture
