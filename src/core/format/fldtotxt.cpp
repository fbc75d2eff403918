// One field of a slot as one line of text: numbers, addresses, strings, arrays with
// repeat counts and groups.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/common/out.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/types.h"
#include "core/format/format.h"

namespace quarnel {

namespace {

// Appends text made only of plain printable characters (digits, signs, punctuation):
// what txtcpy would write for it, without looking at each byte. The line's NUL is left
// to fldtotxt.
void put_plain(int* pos, char* text, const char* s, std::size_t n) {
  int p = *pos;
  if (p <= line_limit) {
    std::size_t room = static_cast<std::size_t>(line_limit + 1 - p);
    if (n > room) n = room;
    std::memcpy(text + p, s, n);
    *pos = p + static_cast<int>(n);
  }
}

// Appends one plain character.
void put_char(int* pos, char* text, char c) {
  if (*pos <= line_limit) text[(*pos)++] = c;
}

// Room a number needs at most: an integer, or "%.20g" of a double.
constexpr int number_room = 32;

// True when a number written in place at *pos cannot reach the line limit, so that it
// need not be cut.
bool number_fits(int pos) {
  return pos + number_room <= line_limit + 1;
}

template <class T>
void put_number(int* pos, char* text, T v) {
  if (number_fits(*pos)) {
    *pos = static_cast<int>(std::to_chars(text + *pos, text + *pos + number_room, v).ptr - text);
    return;
  }
  char num[number_room];
  auto r = std::to_chars(num, num + sizeof num, v);
  put_plain(pos, text, num, static_cast<std::size_t>(r.ptr - num));
}

// "%.20g" as printf writes it: g20_fast where it can, else std::to_chars with general
// format and precision 20, which writes the same digits as printf for a finite value;
// infinities and NaNs go through printf, which spells them.
int put_g20(double v, char* num) {
  if (int n = g20_fast(v, num)) return n;
  if (std::isfinite(v))
    return static_cast<int>(
        std::to_chars(num, num + number_room, v, std::chars_format::general, 20).ptr - num);
  return std::snprintf(num, number_room, "%.20g", v);
}

void put_double(int* pos, char* text, double v) {
  if (number_fits(*pos)) {
    *pos += put_g20(v, text + *pos);
    return;
  }
  char num[number_room];
  int n = put_g20(v, num);
  put_plain(pos, text, num, static_cast<std::size_t>(n));
}

int format_field(int field, bytes slot, std::int64_t at, char* text, bool in_group);

// Appends "{", the members of group `field` for the element at `elem`, and "}".
void put_group(int* pos, char* text, int field, bytes slot, std::int64_t elem) {
  const field_entry& g = field_table[static_cast<std::size_t>(field)];
  put_char(pos, text, '{');
  for (std::size_t m = static_cast<std::size_t>(field) + 1;
       m < field_table.size() && (field_table[m].fld_flags & fld_grouped) != 0; ++m) {
    if (*pos > line_limit) break;  // nothing more can be appended
    if (m != static_cast<std::size_t>(field) + 1) put_char(pos, text, ',');
    const field_entry& f = field_table[m];
    int n = format_field(static_cast<int>(m), slot, elem - g.fld_offset + f.fld_offset, sbuf, true);
    bool quoted = type_of(f.fld_type).type == value_type::chars;
    if (quoted) put_char(pos, text, '"');
    // The member's text, escaped once more; it holds no NUL, so its length says as much.
    if (n > 0) txtcpy(pos, text, sbuf, n);
    if (quoted) put_char(pos, text, '"');
  }
  put_char(pos, text, '}');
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
    put_char(pos, text, '?');
    return;
  }
  bytes v = slot.subspan(static_cast<std::size_t>(elem), static_cast<std::size_t>(t.width));
  switch (t.type) {
    case value_type::address: {
      auto dba = get<std::int64_t>(v, 0);
      put_char(pos, text, '[');
      put_number(pos, text, dba_file(dba));
      put_char(pos, text, ':');
      put_number(pos, text, dba_slot(dba));
      put_char(pos, text, ']');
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

// True when the `n` bytes at `a` and `b` are equal: elements of the usual sizes are
// compared as one word each, without a call.
bool same(const unsigned char* a, const unsigned char* b, std::size_t n) {
  switch (n) {
    case 2:
      return std::memcmp(a, b, 2) == 0;
    case 4:
      return std::memcmp(a, b, 4) == 0;
    case 8:
      return std::memcmp(a, b, 8) == 0;
    default:
      return std::memcmp(a, b, n) == 0;
  }
}

// Writes the line of fldtotxt without its NUL; returns its length.
int format_field(int field, bytes slot, std::int64_t at, char* text, bool in_group) {
  int pos = 0;
  if (field < 0 || static_cast<std::size_t>(field) >= field_table.size()) return pos;
  const field_entry& f = field_table[static_cast<std::size_t>(field)];
  if (!inside(slot, at, f.fld_len)) {
    put_plain(&pos, text, outside_slot.data(), outside_slot.size());
    return pos;
  }
  const unsigned char* data = slot.data() + at;
  std::int64_t count = 1;
  int dims = 0;
  for (; dims < max_dims && f.fld_dims[dims] != 0; ++dims) count *= f.fld_dims[dims];

  if (type_of(f.fld_type).type == value_type::chars) {
    if (f.fld_len == 0) return pos;
    int len = f.fld_len;
    if (len != 1 && dims < 2) {
      const void* nul = std::memchr(data, 0, static_cast<std::size_t>(len));
      len = nul ? static_cast<int>(static_cast<const unsigned char*>(nul) - data) : len;
      if (len == 0) return pos;
    }
    txtcpy(&pos, text, data, len);
    return pos;
  }
  if (count < 1) return pos;

  std::int64_t esize = f.fld_len / count;
  std::size_t cmp = static_cast<std::size_t>(esize);
  for (std::int64_t i = 0; i < count && pos <= line_limit;) {
    // Equal neighbours make a run; with elements of no size they are all equal.
    std::int64_t j = i + 1;
    if (esize == 0) {
      j = count;
    } else {
      while (j < count && same(data + i * esize, data + j * esize, cmp)) ++j;
    }
    std::int64_t run = j - i;
    if (i > 0) put_char(&pos, text, ',');
    std::int64_t shown = i;
    if (run > 2) {
      put_number(&pos, text, run);
      put_char(&pos, text, '*');
      shown = j - 1;
      i = j;
    } else {
      ++i;
    }
    put_value(&pos, text, f, field, slot, at + shown * esize, esize, in_group);
  }
  return pos;
}

}  // namespace

// ---------------------------------------------------------------- "%.20g" in integers

namespace {

__extension__ typedef unsigned __int128 u128;

// 5^0 to 5^27, the powers of five that fit in 64 bits.
constexpr auto pow5 = [] {
  std::array<std::uint64_t, 28> t{};
  t[0] = 1;
  for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 5;
  return t;
}();

constexpr std::uint64_t e19 = 10000000000000000000ULL;
constexpr u128 e20 = u128{e19} * 10;

// m * 2^e * 10^s as a whole part `q` and where the rest lies against one half: below
// (-1), at (0) or above (+1). False when 10^s is not in pow5 or q would not fit.
struct scaled {
  u128 q;
  int half;
};
bool scale(std::uint64_t m, int e, int s, scaled& out) {
  if (s < 0 || static_cast<std::size_t>(s) >= pow5.size()) return false;
  u128 p = u128{m} * pow5[static_cast<std::size_t>(s)];  // m < 2^53: below 2^117
  int t = s + e;                                         // p * 2^t
  if (t >= 0) {
    if (t > 70 || (p >> (127 - t)) != 0) return false;  // far past 20 digits
    out = scaled{p << t, -1};
    return true;
  }
  int sh = -t;
  if (sh >= 117) return false;
  u128 rest = p & ((u128{1} << sh) - 1);
  u128 half = u128{1} << (sh - 1);
  out = scaled{p >> sh, rest < half ? -1 : rest == half ? 0 : 1};
  return true;
}

// "00" to "99".
constexpr auto digit_pairs = [] {
  std::array<char, 200> t{};
  for (std::size_t i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// Writes the ten decimal digits of `v` (below 10^10), with leading zeros, two at a time.
void put_ten_digits(char* p, std::uint64_t v) {
  for (int i = 8; i >= 0; i -= 2, v /= 100) std::memcpy(p + i, &digit_pairs[2 * (v % 100)], 2);
}

}  // namespace

// The exact value of a double is m * 2^e with m below 2^53. Scaled by the power of ten
// that brings it to twenty digits, 10^19 <= m * 2^e * 10^s < 10^20, its whole part is
// the twenty digits printf shows before rounding, and what is cut off decides the
// rounding (to even on a tie). With 10^s = 5^s * 2^s and 5^s in 64 bits (s from 0 to
// 27) the product m * 5^s fits in 128 bits, and the scaling by 2^(e+s) is a shift.
int g20_fast(double v, char* out) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  char* p = out;
  if (b >> 63) *p++ = '-';
  int biased = static_cast<int>((b >> 52) & 0x7ff);
  std::uint64_t frac = b & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0 && frac == 0) {
    *p++ = '0';
    return static_cast<int>(p - out);
  }
  if (biased == 0 || biased == 0x7ff) return 0;  // subnormal, infinite or NaN
  std::uint64_t m = frac | (std::uint64_t{1} << 52);
  int e = biased - 1075;

  // floor(log10(2) * (e + 52)), the decimal exponent of 2^(e+52) <= |v|; |v| may lie
  // one decade above it, and the scaling is taken again one step further then.
  int x = ((e + 52) * 78913) >> 18;
  int s = 19 - x;
  scaled r{};
  if (!scale(m, e, s, r)) return 0;
  if (r.q >= e20) {
    if (!scale(m, e, --s, r)) return 0;
  } else if (r.q < e19) {
    if (!scale(m, e, ++s, r)) return 0;
  }
  if (r.q < e19 || r.q >= e20) return 0;
  x = 19 - s;
  if (r.half > 0 || (r.half == 0 && (r.q & 1) != 0)) ++r.q;
  if (r.q == e20) {
    r.q = e19;
    ++x;
  }

  // The twenty digits, as two halves of ten: q / 10^10 is (q / 2^10) / 5^10.
  char d[20];
  std::uint64_t hi = static_cast<std::uint64_t>(r.q >> 10) / pow5[10];
  std::uint64_t lo = static_cast<std::uint64_t>(r.q - u128{hi} * (u128{pow5[10]} << 10));
  put_ten_digits(d, hi);
  put_ten_digits(d + 10, lo);
  int n = 20;
  while (d[n - 1] == '0') --n;

  if (x < -4 || x >= 20) {
    *p++ = d[0];
    if (n > 1) {
      *p++ = '.';
      p = put_text(p, std::string_view(d + 1, static_cast<std::size_t>(n - 1)));
    }
    *p++ = 'e';
    *p++ = x < 0 ? '-' : '+';
    int ax = x < 0 ? -x : x;
    *p++ = static_cast<char>('0' + ax / 10);
    *p++ = static_cast<char>('0' + ax % 10);
  } else if (x >= 0) {
    p = put_text(p, std::string_view(d, static_cast<std::size_t>(x + 1)));
    if (n > x + 1) {
      *p++ = '.';
      p = put_text(p, std::string_view(d + x + 1, static_cast<std::size_t>(n - x - 1)));
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    p = put_fill(p, '0', -x - 1);
    p = put_text(p, std::string_view(d, static_cast<std::size_t>(n)));
  }
  return static_cast<int>(p - out);
}

char* fldtotxt(int field, bytes slot, std::int64_t at, char* text, int* len) {
  int n = format_field(field, slot, at, text, false);
  text[n] = '\0';
  if (len) *len = n;
  return text;
}

char* elemtotxt(int field, bytes slot, std::int64_t at, std::int64_t esize, char* text, int* len) {
  int pos = 0;
  if (field >= 0 && static_cast<std::size_t>(field) < field_table.size()) {
    const field_entry& f = field_table[static_cast<std::size_t>(field)];
    if (!inside(slot, at, esize)) {
      put_plain(&pos, text, outside_slot.data(), outside_slot.size());
    } else if (type_of(f.fld_type).type == value_type::chars) {
      const unsigned char* data = slot.data() + at;
      const void* nul = std::memchr(data, 0, static_cast<std::size_t>(esize));
      std::int64_t n = nul ? static_cast<const unsigned char*>(nul) - data : esize;
      if (n > 0) txtcpy(&pos, text, data, static_cast<int>(std::min<std::int64_t>(n, line_size)));
    } else {
      put_value(&pos, text, f, field, slot, at, esize, false);
    }
  }
  text[pos] = '\0';
  if (len) *len = pos;
  return text;
}

}  // namespace quarnel
