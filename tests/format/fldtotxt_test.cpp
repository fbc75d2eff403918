// Tests of fldtotxt, one field as one line of text, and of its integer path of "%.20g".
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "core/country/ctb.h"
#include "core/dictionary/dict.h"
#include "core/format/format.h"
#include "fixture/fixture.h"
#include "fixture/state.h"

namespace quarnel {
namespace {

using namespace std::string_literals;
using fixture::buffer;
using fixture::slot_bytes;

using dims = std::array<std::int16_t, 4>;

// Builds one field-table row. The value initialisation leaves members not set here zero, and
// length and offset come in as int so that callers can pass expressions such as 8 * count. A type
// above 127, such as 0xe9, stays positive as an unsigned char.
field_entry fe(unsigned char type, int len, dims d, int offset, std::uint16_t flags = 0) {
  field_entry f{};
  f.fld_type = type;
  f.fld_len = static_cast<std::int16_t>(len);
  for (std::size_t k = 0; k < 4; ++k) f.fld_dims[k] = d[k];
  f.fld_offset = static_cast<std::int16_t>(offset);
  f.fld_flags = flags;
  return f;
}

// Marks a field as belonging to the group row before it in the table. It can be combined with the
// next flag, as in `member | uns`.
constexpr std::uint16_t member = fld_grouped;
constexpr std::uint16_t uns = fld_unsigned;

// A 40-byte slot with 32-bit integers from `at` on.
buffer ints(std::size_t at, std::initializer_list<std::int32_t> v, std::size_t len = 40) {
  // Bytes not written stay zero, which expected texts such as "4*0" and strings ended by padding
  // rely on. An empty list gives a slot of zeros.
  slot_bytes s(len);
  for (std::int32_t x : v) {
    s.i32(at, x);
    at += 4;
  }
  return s;
}

buffer i16s(std::size_t at, std::initializer_list<std::int16_t> v) {
  slot_bytes s(40);
  for (std::int16_t x : v) {
    s.i16(at, x);
    at += 2;
  }
  return s;
}

buffer i64s(std::size_t at, std::initializer_list<std::int64_t> v) {
  slot_bytes s(40);
  for (std::int64_t x : v) {
    s.i64(at, x);
    at += 8;
  }
  return s;
}

// The text is copied by its std::string length, so a literal with an embedded NUL needs the s
// suffix: "ab\0cd"s brings five bytes, "ab\0cd" only two. The copy is not cut at a field's end, so
// a case can place bytes beyond it.
buffer chars(std::size_t at, const std::string& text, std::size_t len = 40) {
  return slot_bytes(len).str(at, text);
}

// `field` is the index into `fields` of the row to format. It comes last with a default of 0 so
// that a case needs to give it only when its row is not the first.
struct fld_case {
  const char* what;
  std::vector<field_entry> fields;
  buffer slot;
  std::string want;
  int field = 0;
};

class Fldtotxt : public fixture::fresh_state {
 protected:
  // Formats field `c.field` of `c.fields` from its own offset in `c.slot`.
  static std::string format(const fld_case& c) {
    // fldtotxt receives only a field number, so the table and its row count must be in the globals
    // before the call.
    field_table = c.fields;
    size_fd = static_cast<std::int16_t>(c.fields.size());
    // The x filler makes a missing terminator visible as trailing x's in the result, and the NUL
    // in the last byte keeps the std::string below from reading past the array.
    std::memset(fld, 'x', sizeof fld);
    fld[sizeof fld - 1] = '\0';
    const field_entry& f = c.fields[static_cast<std::size_t>(c.field)];
    char* r = fldtotxt(c.field, bytes(c.slot), f.fld_offset, fld);
    // Compares pointers, not text: the function must return the very buffer it was given. The text
    // is then copied out, since the next case overwrites fld.
    EXPECT_EQ(r, fld) << c.what;
    return std::string(fld);
  }

  // Uses EXPECT, so a failing case is reported under its label and the remaining ones still run.
  static void check(std::initializer_list<fld_case> cases) {
    for (const fld_case& c : cases) EXPECT_EQ(format(c), c.want) << c.what;
  }
};

TEST_F(Fldtotxt, IntegerValuesSignedAndUnsigned) {
  // The same bytes are read with and without the unsigned flag: two bytes holding only the sign
  // bit are -32768 or 32768. Odd offsets such as 5 and 9 require reads that do not depend on
  // alignment, and 305419896 is 0x12345678, four different bytes, so a swapped order would show.
  check({
      {"i minimum", {fe('i', 4, {}, 8)}, ints(8, {INT32_MIN}), "-2147483648"},
      {"i maximum", {fe('i', 4, {}, 8)}, ints(8, {INT32_MAX}), "2147483647"},
      {"i all bits", {fe('i', 4, {}, 8)}, ints(8, {-1}), "-1"},
      {"i all bits unsigned", {fe('i', 4, {}, 8, uns)}, ints(8, {-1}), "4294967295"},
      {"i sign bit unsigned", {fe('i', 4, {}, 8, uns)}, ints(8, {INT32_MIN}), "2147483648"},
      {"i unaligned", {fe('i', 4, {}, 5)}, ints(5, {305419896}), "305419896"},
      {"l all bits", {fe('l', 4, {}, 8)}, ints(8, {-1}), "-1"},
      {"l all bits unsigned", {fe('l', 4, {}, 8, uns)}, ints(8, {-1}), "4294967295"},
      {"l minimum", {fe('l', 4, {}, 8)}, ints(8, {INT32_MIN}), "-2147483648"},
      {"s all bits", {fe('s', 2, {}, 8)}, i16s(8, {-1}), "-1"},
      {"s all bits unsigned", {fe('s', 2, {}, 8, uns)}, i16s(8, {-1}), "65535"},
      {"s minimum", {fe('s', 2, {}, 8)}, i16s(8, {-32768}), "-32768"},
      {"s sign bit unsigned", {fe('s', 2, {}, 8, uns)}, i16s(8, {-32768}), "32768"},
      {"s maximum", {fe('s', 2, {}, 9)}, i16s(9, {32767}), "32767"},
      {"zero", {fe('i', 4, {}, 8)}, ints(8, {0}), "0"},
  });
}

TEST_F(Fldtotxt, DatabaseAddresses) {
  using fixture::dba;
  // The file number is the high 8 bits and the slot the low 56, so all bits set gives 255 and 2^56
  // - 1. File 128 sets the sign bit of the 64-bit value and must still print as 128, not as a
  // negative number.
  check({
      {"file 1 slot 5", {fe('d', 8, {}, 8)}, i64s(8, {dba(1, 5)}), "[1:5]"},
      {"file 255 small slot", {fe('d', 8, {}, 8)}, i64s(8, {dba(255, 7)}), "[255:7]"},
      {"all bits set", {fe('d', 8, {}, 8)}, i64s(8, {-1}), "[255:72057594037927935]"},
      {"file 128 slot 0", {fe('d', 8, {}, 8)}, i64s(8, {dba(128, 0)}), "[128:0]"},
      {"all zero", {fe('d', 8, {}, 8)}, i64s(8, {0}), "[0:0]"},
      {"unaligned", {fe('d', 8, {}, 11)}, i64s(11, {dba(2, 17)}), "[2:17]"},
  });
}

TEST_F(Fldtotxt, FloatingPointAsTwentySignificantDigits) {
  // Singles are widened to double first, so 0.1f shows the digits of its own binary value and not
  // 0.1. Trailing zeros are dropped. The switch to an exponent follows from twenty digits: 1e19
  // has exactly twenty and is written out, 1e20 has twenty-one and becomes 1e+20.
  check({
      {"single 0.1", {fe('f', 4, {}, 8)}, slot_bytes(40).f32(8, 0.1f), "0.10000000149011611938"},
      {"single -2.5", {fe('f', 4, {}, 8)}, slot_bytes(40).f32(8, -2.5f), "-2.5"},
      {"single 1e10", {fe('f', 4, {}, 8)}, slot_bytes(40).f32(8, 1e10f), "10000000000"},
      {"single zero", {fe('f', 4, {}, 8)}, slot_bytes(40).f32(8, 0.0f), "0"},
      {"double 0.1", {fe('F', 8, {}, 8)}, slot_bytes(40).f64(8, 0.1), "0.10000000000000000555"},
      {"double 1e19", {fe('F', 8, {}, 8)}, slot_bytes(40).f64(8, 1e19), "10000000000000000000"},
      {"double 1e20", {fe('F', 8, {}, 8)}, slot_bytes(40).f64(8, 1e20), "1e+20"},
      {"double 2^-20", {fe('F', 8, {}, 8)}, slot_bytes(40).f64(8, 0x1p-20), "9.5367431640625e-07"},
      {"double -0", {fe('F', 8, {}, 8)}, slot_bytes(40).f64(8, -0.0), "-0"},
      {"double unaligned", {fe('F', 8, {}, 13)}, slot_bytes(40).f64(13, 0.25), "0.25"},
  });
}

TEST_F(Fldtotxt, ArraysWalkRunsOfEqualElements) {
  // Three or more equal neighbours become count*value, while two are written singly, hence
  // "5,5,3*7". The element count is the product of the dimensions before the first zero, so {2, 0,
  // 5, 3} has 2 elements and {0, 5} has one. A negative product gives an empty text.
  check({
      {"4*0", {fe('i', 16, {4}, 8)}, ints(8, {0, 0, 0, 0}), "4*0"},
      {"1,1,2", {fe('i', 12, {3}, 8)}, ints(8, {1, 1, 2}), "1,1,2"},
      {"5,5,3*7", {fe('i', 20, {5}, 8)}, ints(8, {5, 5, 7, 7, 7}), "5,5,3*7"},
      {"3*7,1", {fe('i', 16, {4}, 8)}, ints(8, {7, 7, 7, 1}), "3*7,1"},
      {"run in the middle", {fe('i', 24, {6}, 8)}, ints(8, {1, 2, 2, 2, 2, 3}), "1,4*2,3"},
      {"two dimensions", {fe('i', 24, {2, 3}, 8)}, ints(8, {1, 2, 3, 4, 5, 6}), "1,2,3,4,5,6"},
      {"zero dimension ends the list", {fe('i', 8, {2, 0, 5, 3}, 8)}, ints(8, {1, 2}), "1,2"},
      {"first dimension zero", {fe('i', 4, {0, 5}, 8)}, ints(8, {9}), "9"},
      {"negative dimension", {fe('i', 4, {-1}, 8)}, ints(8, {9}), ""},
      {"negative product", {fe('i', 8, {2, -3}, 8)}, ints(8, {9, 9}), ""},
      {"unsigned shorts", {fe('s', 6, {3}, 8, uns)}, i16s(8, {-1, -1, -1}), "3*65535"},
      {"address pair",
       {fe('d', 16, {2}, 8)},
       i64s(8, {fixture::dba(2, 17), fixture::dba(2, 17)}),
       "[2:17],[2:17]"},
      {"doubles",
       {fe('F', 24, {3}, 8)},
       slot_bytes(40).f64(8, 0.5).f64(16, 0.5).f64(24, 0.5),
       "3*0.5"},
  });
}

TEST_F(Fldtotxt, ElementsNarrowerThanTheirTypeShowQuestionMarks) {
  // The element size is the field length divided by the count: 8 bytes over 4 elements is 2, too
  // few for an i. Runs are still found by comparing the bytes, so 1, 1, 1, 2 gives "3*?,?". With 4
  // bytes over 10 elements the size is 0, and all ten are equal.
  check({
      {"i of 2 bytes", {fe('i', 8, {4}, 8)}, i16s(8, {1, 1, 1, 2}), "3*?,?"},
      {"d of 4 bytes", {fe('d', 4, {}, 8)}, ints(8, {1}), "?"},
      {"F of 4 bytes", {fe('F', 8, {2}, 8)}, ints(8, {1, 2}), "?,?"},
      {"f of 3 bytes", {fe('f', 3, {}, 8)}, ints(8, {1}), "?"},
      {"s of 1 byte", {fe('s', 2, {2}, 8)}, chars(8, "\x05\x05"), "?,?"},
      {"i of no bytes", {fe('i', 0, {}, 8)}, ints(8, {1}), "?"},
      {"more elements than bytes", {fe('i', 4, {10}, 8)}, ints(8, {1}), "10*?"},
      {"unknown letter, no bytes", {fe('x', 0, {1000, 1000}, 8)}, ints(8, {}), "1000000*"},
  });
}

TEST_F(Fldtotxt, HugeElementCountOfEmptyElementsIsOneRun) {
  // 32767^4 elements of size 0: one run (visiting each element would never finish).
  check({
      {"i", {fe('i', 4, {32767, 32767, 32767, 32767}, 8)}, ints(8, {1}), "1152780773560811521*?"},
      {"g",
       {fe('g', 4, {32767, 32767, 32767, 32767}, 8), fe('i', 4, {}, 8, member)},
       ints(8, {3}),
       "1152780773560811521*{3}"},
      {"c follows its own rule",
       {fe('c', 4, {32767, 32767, 32767, 32767}, 8)},
       chars(8, "ab"),
       "ab\\0\\0"},
  });
}

TEST_F(Fldtotxt, CharacterFieldsInTheirThreeModes) {
  // A length of 1 shows its byte even when it is NUL. Otherwise two or more dimensions before the
  // first zero show every byte, and fewer make a string that ends at a NUL or the field's end. So
  // {0, 2, 2} over a, NUL, NUL, b gives "a", while {1, 2, 2} gives all four bytes. A negative
  // dimension still counts as one: {2, -2} is an array.
  check({
      {"plain string", {fe('c', 6, {6}, 8)}, chars(8, "abc"), "abc"},
      {"string starting with NUL", {fe('c', 6, {6}, 8)}, chars(8, "\0bc"s), ""},
      {"string without dimensions", {fe('c', 5, {}, 8)}, chars(8, "ab\0cd"s), "ab"},
      {"string without NUL stops at the field end",
       {fe('c', 3, {3}, 8)},
       chars(8, "abcdef"),
       "abc"},
      {"string with escapes", {fe('c', 4, {4}, 8)}, chars(8, "a\tb\\"), "a\\tb\\\\"},
      {"string with line feed", {fe('c', 3, {3}, 8)}, chars(8, "a\nb"), "a\\nb"},
      {"string of octal bytes", {fe('c', 3, {3}, 8)}, chars(8, "\x07\x7f\xff"), "\\007\\177\\377"},
      {"one character NUL", {fe('c', 1, {}, 8)}, chars(8, "\0"s), "\\0"},
      {"one character Y", {fe('c', 1, {1}, 8)}, chars(8, "Y"), "Y"},
      {"2x4 array shows every byte",
       {fe('c', 8, {2, 4}, 8)},
       chars(8, "ab\0\0cd\0\0"s),
       "ab\\0\\0cd\\0\\0"},
      {"3 dimensions", {fe('c', 4, {1, 2, 2}, 8)}, chars(8, "a\0\0b"s), "a\\0\\0b"},
      {"first dimension zero is a string", {fe('c', 4, {0, 2, 2}, 8)}, chars(8, "a\0\0b"s), "a"},
      {"negative dimension", {fe('c', 3, {-1}, 8)}, chars(8, "abc"), "abc"},
      {"two dimensions, one negative", {fe('c', 4, {2, -2}, 8)}, chars(8, "a\0b\0"s), "a\\0b\\0"},
      {"length 0", {fe('c', 0, {}, 8)}, chars(8, "abc"), ""},
      {"length 0 as an array", {fe('c', 0, {2, 2}, 8)}, chars(8, "abc"), ""},
  });
}

TEST_F(Fldtotxt, UnknownLettersShowOnlyCommasAndCounts) {
  // Only the value text is missing; elements are still compared and separated. Three different
  // ones leave two commas, and 7, 7, 7, 1 leaves "3*," with nothing after the comma.
  check({
      {"single", {fe('x', 4, {}, 8)}, ints(8, {5}), ""},
      {"upper case I", {fe('I', 4, {}, 8)}, ints(8, {5}), ""},
      {"high byte letter", {fe(0xe9, 4, {}, 8)}, ints(8, {5}), ""},
      {"run of four", {fe('x', 16, {4}, 8)}, ints(8, {0, 0, 0, 0}), "4*"},
      {"three different", {fe('x', 12, {3}, 8)}, ints(8, {1, 2, 3}), ",,"},
      {"run then one", {fe('x', 16, {4}, 8)}, ints(8, {7, 7, 7, 1}), "3*,"},
  });
}

TEST_F(Fldtotxt, GroupsListTheirMembersBetweenBraces) {
  // Group at offset 10 with elements of 8 bytes: an int and a 4-byte string.
  auto group_slot = [](std::initializer_list<std::pair<std::int32_t, std::string>> elems) {
    // Strings shorter than four bytes are filled up by the slot's zeros, so "x" ends at a NUL
    // inside its own element.
    slot_bytes s(40);
    std::size_t at = 10;
    for (const auto& [n, str] : elems) {
      s.i32(at, n).str(at + 4, str);
      at += 8;
    }
    return buffer(s);
  };
  // The group's length covers all elements, while each member row describes the first element
  // only. With elements of 8 bytes, the int at offset 10 is read at 18 for the second element.
  auto pair_group = [](int count) {
    return std::vector<field_entry>{fe('g', 8 * count, {static_cast<std::int16_t>(count)}, 10),
                                    fe('i', 4, {}, 10, member), fe('c', 4, {4}, 14, member)};
  };
  // Runs of groups are judged on the element's bytes, not on the printed text, so differing
  // padding yields {1},{1},{1} and not 3*{1}. An inner group adds an empty entry and its members
  // follow in the outer list, hence "{5,,7}". A member is checked against the slot by itself, so
  // its message appears inside the braces.
  check({
      {"array of three equal elements", pair_group(3),
       group_slot({{3, "ab\0\0"s}, {3, "ab\0\0"s}, {3, "ab\0\0"s}}), "3*{3,\"ab\"}"},
      {"array of different elements", pair_group(2), group_slot({{1, "x"}, {2, "yz"}}),
       "{1,\"x\"},{2,\"yz\"}"},
      {"members equal but padding differs",
       {fe('g', 24, {3}, 10), fe('i', 4, {}, 10, member)},
       group_slot({{1, "a"}, {1, "b"}, {1, "c"}}),
       "{1},{1},{1}"},
      {"group without members", {fe('g', 4, {}, 10), fe('i', 4, {}, 14)}, ints(10, {1, 2}), "{}"},
      {"group last in the table",
       {fe('i', 4, {}, 14), fe('g', 4, {}, 10)},
       ints(10, {1, 2}),
       "{}",
       1},
      {"group with negative count",
       {fe('g', 4, {-2}, 10), fe('i', 4, {}, 10, member)},
       ints(10, {1}),
       ""},
      {"member arrays and unsigned members",
       {fe('g', 14, {}, 10), fe('i', 12, {3}, 10, member), fe('s', 2, {}, 22, member | uns)},
       slot_bytes(40).i16(22, -1),
       "{3*0,65535}"},
      {"nested group member has no value text",
       {fe('g', 8, {}, 10), fe('i', 4, {}, 10, member), fe('g', 4, {}, 14, member),
        fe('s', 2, {}, 14, member)},
       slot_bytes(40).i32(10, 5).i16(14, 7),
       "{5,,7}"},
      {"member outside the slot",
       {fe('g', 4, {}, 10), fe('i', 4, {}, 40, member)},
       ints(10, {1}),
       "{*** field outside slot ***}"},
  });
}

TEST_F(Fldtotxt, MemberTextIsEscapedTwice) {
  auto one = [](int len) {
    return std::vector<field_entry>{fe('g', len, {}, 10),
                                    fe('c', len, {static_cast<std::int16_t>(len)}, 10, member)};
  };
  // The first pass turns a tab into \t and the second doubles that backslash. A backslash becomes
  // two and then four, and a bell becomes \007 and then \\007. A quote is not escaped in either
  // pass, so it stands unchanged beside the closing one.
  check({
      // a, LF, b: the member's \n comes out with its backslash doubled.
      {"line feed", one(3), chars(10, "a\nb"), R"({"a\\nb"})"},
      {"tab, backslash, bell, quote", one(4), chars(10, "\t\\\x07\""), R"({"\\t\\\\\\007""})"},
      {"NUL in a one-byte member", one(1), chars(10, "\0"s), R"({"\\0"})"},
      {"plain text unchanged", one(5), chars(10, "a,{}\""), R"({"a,{}""})"},
  });
}

TEST_F(Fldtotxt, CountrySubstitutesAreExaminedAgainInAGroup) {
  // These are assertions because the expected texts below mean nothing unless all four mappings
  // are in place. The last one maps the line feed that 0xea produces, so it shows whether a
  // substitute is looked up a second time.
  ASSERT_EQ(d_mapchar(0xe9, '\t', "", 0), 0);
  ASSERT_EQ(d_mapchar(0xe8, 'e', "", 0), 0);
  ASSERT_EQ(d_mapchar(0xea, '\n', "", 0), 0);
  ASSERT_EQ(d_mapchar('\n', '!', "", 0), 0);
  std::vector<field_entry> grp = {fe('g', 3, {}, 10), fe('c', 3, {3}, 10, member)};
  check({
      // Outside a group the substitute is written as it is, a raw tab.
      {"field", {fe('c', 3, {3}, 10)}, chars(10, "\xe9\xe8\xea"), "\te\n"},
      // In a group: the tab is escaped on the second pass, the e kept, the line feed
      // substituted again.
      {"member", grp, chars(10, "\xe9\xe8\xea"), "{\"\\te!\"}"},
  });
}

TEST_F(Fldtotxt, FieldsOutsideTheSlot) {
  // A field may end exactly at the slot's end: 36 + 4 is 40 and fits, 38 + 4 is 42 and does not.
  // Length -1 at offset 0 would pass a test of the end alone, so the sign matters too. A group is
  // checked as a whole: 36 + 8 is too far although its member would fit.
  check({
      {"past the end", {fe('i', 4, {}, 38)}, ints(0, {}), "*** field outside slot ***"},
      {"ending at the end", {fe('i', 4, {}, 36)}, ints(36, {42}), "42"},
      {"negative offset", {fe('i', 4, {}, -2)}, ints(0, {}), "*** field outside slot ***"},
      {"negative length", {fe('c', -1, {}, 0)}, ints(0, {}), "*** field outside slot ***"},
      {"string longer than the slot",
       {fe('c', 50, {50}, 0)},
       chars(0, "abc"),
       "*** field outside slot ***"},
      {"group past the end",
       {fe('g', 8, {}, 36), fe('i', 4, {}, 36, member)},
       ints(36, {1}),
       "*** field outside slot ***"},
  });
}

TEST_F(Fldtotxt, LineLengthLimit) {
  // 1000 tabs: 800 escapes fill the line to 1600 characters.
  std::string tabs800;
  // Each tab takes two characters, so the other 200 tabs of the field are dropped.
  for (int i = 0; i < 800; ++i) tabs800 += "\\t";
  // In a group: "{\"" then three characters per tab from sbuf's "\\t"; after 532 tabs the
  // position is 1598, the next backslash takes it to 1600 and the rest is dropped.
  std::string group = "{\"";
  for (int i = 0; i < 532; ++i) group += "\\\\t";
  group += "\\\\";
  // The slots are made 1000 bytes long because in the default 40 bytes these fields would give
  // only the outside-slot message. The group's text lacks its closing quote and brace, since the
  // limit cuts them off as well.
  const fld_case cases[] = {
      {"field", {fe('c', 1000, {}, 0)}, chars(0, std::string(1000, '\t'), 1000), tabs800},
      {"member",
       {fe('g', 1000, {}, 0), fe('c', 1000, {}, 0, member)},
       chars(0, std::string(1000, '\t'), 1000),
       group},
  };
  for (const fld_case& c : cases) {
    std::string text = format(c);
    // The expected texts are built for 1600 characters, so a change of line_size means rebuilding
    // them. The terminator comes after these characters, so fld needs room for at least one more.
    EXPECT_EQ(text, c.want) << c.what;
    // The line stops exactly at the length the line buffers are sized for.
    EXPECT_EQ(text.size(), static_cast<std::size_t>(line_size)) << c.what;
  }
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// The integer path of "%.20g": ties at the twentieth digit round to even, the range
// ends go over to exponents, and what lies outside the range is left to the caller.
TEST(G20Fast, WorkedValues) {
  struct g20_case {
    double v;
    const char* want;  // "" when the value lies outside the integer path
  };
  const g20_case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      // 1 + 2^-20 = 1.00000095367431640625 and 1 + 3 * 2^-20 = 1.00000286102294921875:
      // 21 digits ending in a 5, so to even: down after a 2, up after a 7.
      {1 + 0x1p-20, "1.0000009536743164062"},
      {1 + 3 * 0x1p-20, "1.0000028610229492188"},
      // 0.000123 = 0.000123000000000000008198...: the last %f-style decade.
      {0.000123, "0.0001230000000000000082"},
      // 1e-5 = 0.0000100000000000000008180305...: below 1e-4, an exponent.
      {1e-5, "1.0000000000000000818e-05"},
      // 2^64 = 18446744073709551616 has exactly twenty digits.
      {0x1p64, "18446744073709551616"},
      // 2^-30 needs 10^29, past 5^27; 1e20 and 1e23 a negative power; subnormals, too.
      {0x1p-30, ""},
      {1e20, ""},
      {1e23, ""},
      {0x1p-1070, ""},
  };
  for (const g20_case& c : cases) {
    char out[64];
    int n = g20_fast(c.v, out);
    // The text is taken by the returned length, so a return of 0 becomes the empty string and
    // matches the cases that lie outside the path.
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.want) << c.v;
  }
}

// Against printf itself, over doubles of every kind and over the floats the dump widens:
// where the integer path answers, it answers as printf does.
TEST(G20Fast, AgreesWithPrintf) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 g(18);
  int answered = 0;
  auto agree = [&](double v) {
    char out[64], want[64];
    int n = g20_fast(v, out);
    // A declined value is not compared. The counter keeps the test from passing when the function
    // declines nearly everything.
    if (n == 0) return;
    ++answered;
    std::snprintf(want, sizeof want, "%.20g", v);
    // A failed assertion leaves only the lambda, so the loop goes on with the next value. Hexfloat
    // prints the exact bits of the double that failed.
    ASSERT_EQ(std::string(out, static_cast<std::size_t>(n)), want) << std::hexfloat << v;
  };
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t r = g();
    double d = 0;
    // Random bits taken as a double spread over all exponents and include NaNs, infinities and
    // subnormals. The low 32 bits, used as a float below, do the same for singles, which widen to
    // double without loss.
    std::memcpy(&d, &r, sizeof d);
    agree(d);
    auto r32 = static_cast<std::uint32_t>(r);
    float f = 0;
    std::memcpy(&f, &r32, sizeof f);
    agree(f);
    // Values in the range with all 53 bits, and dyadic values with few bits (ties).
    agree(std::ldexp(static_cast<double>(r >> 11), static_cast<int>(r % 120) - 100));
    // A 24-bit number, made odd and so never zero, divided by a power of two up to 2^69. Being
    // odd, it cannot be reduced, so the power sets the number of decimal places: 1048577 / 2^20 is
    // the tie 1 + 2^-20 of the worked values.
    agree(std::ldexp(static_cast<double>((r >> 40) | 1), -static_cast<int>(r % 70)));
  }
  // The loop makes 800000 calls, four in each round.
  EXPECT_GT(answered, 300000);  // most of the last three kinds
}

}  // namespace
}  // namespace quarnel
