// One field of a slot as one line of text: numbers, addresses, strings, arrays with
// repeat counts and groups.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/dictionary/dict.h"
#include "core/dictionary/types.h"
#include "core/format/format.h"

namespace quarnel {

namespace {

// Appends text made only of plain printable characters (digits, signs, punctuation):
// what txtcpy would write for it, without looking at each byte.
void put_plain(int* pos, char* text, const char* s, std::size_t n) {
  int p = *pos;
  if (p <= line_limit) {
    std::size_t room = static_cast<std::size_t>(line_limit + 1 - p);
    if (n > room) n = room;
    std::memcpy(text + p, s, n);
    p += static_cast<int>(n);
  }
  text[p] = '\0';
  *pos = p;
}

void put_plain(int* pos, char* text, const char* s) {
  put_plain(pos, text, s, std::strlen(s));
}

template <class T>
void put_number(int* pos, char* text, T v) {
  char num[24];
  auto r = std::to_chars(num, num + sizeof num, v);
  put_plain(pos, text, num, static_cast<std::size_t>(r.ptr - num));
}

// "%.20g": std::to_chars with general format and precision 20 writes the same
// digits as printf does for a finite value; infinities and NaNs go through printf,
// which spells them.
void put_double(int* pos, char* text, double v) {
  char num[64];
  if (std::isfinite(v)) {
    auto r = std::to_chars(num, num + sizeof num, v, std::chars_format::general, 20);
    put_plain(pos, text, num, static_cast<std::size_t>(r.ptr - num));
  } else {
    std::snprintf(num, sizeof num, "%.20g", v);
    put_plain(pos, text, num);
  }
}

void format_field(int field, bytes slot, std::int64_t at, char* text, bool in_group);

// Appends "{", the members of group `field` for the element at `elem`, and "}".
void put_group(int* pos, char* text, int field, bytes slot, std::int64_t elem) {
  const field_entry& g = field_table[static_cast<std::size_t>(field)];
  put_plain(pos, text, "{", 1);
  for (std::size_t m = static_cast<std::size_t>(field) + 1;
       m < field_table.size() && (field_table[m].fld_flags & fld_grouped) != 0; ++m) {
    if (*pos > line_limit) break;  // nothing more can be appended
    if (m != static_cast<std::size_t>(field) + 1) put_plain(pos, text, ",", 1);
    const field_entry& f = field_table[m];
    format_field(static_cast<int>(m), slot, elem - g.fld_offset + f.fld_offset, sbuf, true);
    bool quoted = type_of(f.fld_type).type == value_type::chars;
    if (quoted) put_plain(pos, text, "\"", 1);
    txtcpy(pos, text, sbuf);
    if (quoted) put_plain(pos, text, "\"", 1);
  }
  put_plain(pos, text, "}", 1);
}

// Appends the value of one element of a field of type `type`.
void put_value(int* pos, char* text, const field_entry& f, int field, bytes slot, std::int64_t elem,
               std::int64_t esize, bool in_group) {
  const type_letter& t = type_of(f.fld_type);
  if (t.type == value_type::group) {
    // A group inside a group has no value of its own: the outer group lists its members.
    if (!in_group) put_group(pos, text, field, slot, elem);
    return;
  }
  if (t.width == 0) return;
  if (esize < t.width) {
    put_plain(pos, text, "?", 1);
    return;
  }
  bytes v = slot.subspan(static_cast<std::size_t>(elem), static_cast<std::size_t>(t.width));
  switch (t.type) {
    case value_type::address: {
      auto dba = get<std::int64_t>(v, 0);
      put_plain(pos, text, "[", 1);
      put_number(pos, text, dba_file(dba));
      put_plain(pos, text, ":", 1);
      put_number(pos, text, dba_slot(dba));
      put_plain(pos, text, "]", 1);
      break;
    }
    case value_type::real:
      put_double(pos, text,
                 t.width == 4 ? static_cast<double>(get<float>(v, 0)) : get<double>(v, 0));
      break;
    case value_type::integer: {
      integer_value i = get_integer(v, 0, t.width, unsigned_field(f));
      if (i.uns)
        put_number(pos, text, i.u);
      else
        put_number(pos, text, i.s);
      break;
    }
    default:
      break;
  }
}

void format_field(int field, bytes slot, std::int64_t at, char* text, bool in_group) {
  int pos = 0;
  text[0] = '\0';
  if (field < 0 || static_cast<std::size_t>(field) >= field_table.size()) return;
  const field_entry& f = field_table[static_cast<std::size_t>(field)];
  if (!inside(slot, at, f.fld_len)) {
    txtcpy(&pos, text, outside_slot);
    return;
  }
  const unsigned char* data = slot.data() + at;
  std::int64_t count = 1;
  int dims = 0;
  for (; dims < 4 && f.fld_dims[dims] != 0; ++dims) count *= f.fld_dims[dims];

  if (type_of(f.fld_type).type == value_type::chars) {
    if (f.fld_len == 0) return;
    int len = f.fld_len;
    if (len != 1 && dims < 2) {
      const void* nul = std::memchr(data, 0, static_cast<std::size_t>(len));
      len = nul ? static_cast<int>(static_cast<const unsigned char*>(nul) - data) : len;
      if (len == 0) return;
    }
    txtcpy(&pos, text, data, len);
    return;
  }
  if (count < 1) return;

  std::int64_t esize = f.fld_len / count;
  std::size_t cmp = static_cast<std::size_t>(esize);
  for (std::int64_t i = 0; i < count && pos <= line_limit;) {
    // Equal neighbours make a run; with elements of no size they are all equal.
    std::int64_t j = i + 1;
    if (esize == 0) {
      j = count;
    } else {
      while (j < count && std::memcmp(data + i * esize, data + j * esize, cmp) == 0) ++j;
    }
    std::int64_t run = j - i;
    if (i > 0) put_plain(&pos, text, ",", 1);
    std::int64_t shown = i;
    if (run > 2) {
      put_number(&pos, text, run);
      put_plain(&pos, text, "*", 1);
      shown = j - 1;
      i = j;
    } else {
      ++i;
    }
    put_value(&pos, text, f, field, slot, at + shown * esize, esize, in_group);
  }
}

}  // namespace

char* fldtotxt(int field, bytes slot, std::int64_t at, char* text) {
  format_field(field, slot, at, text, false);
  return text;
}

}  // namespace quarnel
