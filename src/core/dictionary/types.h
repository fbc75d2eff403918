// The field type letters of the dictionary, in one table: what a value of each letter
// is, how many bytes it reads and whether the field's unsigned flag applies to it. The
// dump's formatter and the exporter's writers read it, so that a letter is added here.
#pragma once

#include <array>
#include <cstdint>

#include "core/common/bytes.h"
#include "core/dictionary/dict.h"

namespace quarnel {

// What a value of a type letter is.
enum class value_type : unsigned char {
  none,     // no letter of the table: the value is not shown
  integer,  // a signed integer, or unsigned where the field says so
  real,     // IEEE floating point: 4 bytes float, 8 bytes double
  address,  // a database address
  chars,    // characters: the field's length, a string or an array of strings
  group,    // the fields after it that carry the group bit
};

struct type_letter {
  unsigned char letter;
  value_type type;
  int width;          // bytes one element reads; 0 for chars and groups (the field's length)
  bool may_unsigned;  // the field's unsigned flag makes it unsigned
};

// Every letter a dictionary may give a field.
inline constexpr type_letter type_letters[] = {
    {'c', value_type::chars, 0, false},  {'d', value_type::address, 8, false},
    {'f', value_type::real, 4, false},   {'F', value_type::real, 8, false},
    {'i', value_type::integer, 4, true}, {'l', value_type::integer, 4, true},
    {'s', value_type::integer, 2, true}, {'g', value_type::group, 0, false},
};

namespace detail {
inline constexpr auto letter_index = [] {
  std::array<type_letter, 256> t{};
  for (unsigned b = 0; b < 256; ++b)
    t[b] = type_letter{static_cast<unsigned char>(b), value_type::none, 0, false};
  for (const type_letter& l : type_letters) t[l.letter] = l;
  return t;
}();
}  // namespace detail

// The table's row for `letter`; a letter it lacks reads as value_type::none, width 0.
constexpr const type_letter& type_of(unsigned char letter) {
  return detail::letter_index[letter];
}

// True when the values of field `f` are unsigned integers.
inline bool unsigned_field(const field_entry& f) {
  return type_of(f.fld_type).may_unsigned && (f.fld_flags & fld_unsigned) != 0;
}

// An integer element of `width` bytes (1, 2, 4 or 8) at `at` of `b`, which the caller
// has checked to lie inside it; `uns` reads it unsigned. Both halves hold the value,
// widened: `s` signed, `u` unsigned (only the one `uns` names is meaningful).
struct integer_value {
  bool uns;
  std::int64_t s;
  std::uint64_t u;
};
inline integer_value get_integer(bytes b, std::size_t at, int width, bool uns) {
  integer_value v{uns, 0, 0};
  switch (width) {
    case 1:
      v.s = static_cast<std::int8_t>(b[at]);
      v.u = b[at];
      break;
    case 2:
      v.s = get<std::int16_t>(b, at);
      v.u = get<std::uint16_t>(b, at);
      break;
    case 4:
      v.s = get<std::int32_t>(b, at);
      v.u = get<std::uint32_t>(b, at);
      break;
    default:
      v.s = get<std::int64_t>(b, at);
      v.u = get<std::uint64_t>(b, at);
      break;
  }
  return v;
}

}  // namespace quarnel
