// Turning the bytes of one field into one escaped line of text.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/common/bytes.h"

namespace quarnel {

// Line buffers hold line_size characters plus room for the last escape unit and its
// NUL, which may begin at the position limit.
constexpr int line_size = 1600;
constexpr int line_limit = 1598;
constexpr int line_room = line_size + 3;

// A line for whoever asks fldtotxt for one and has no room of its own (the field
// listing formats straight into the report buffer), and the scratch line of one group
// member (written by fldtotxt alone).
extern char fld[line_room];
extern char sbuf[line_room];

// Appends `text` to the line `buf` at `*pos`, making every byte visible: plain
// printable bytes (0x20 to 0x7e but the backslash) pass, others take the country
// table's substitute or a backslash escape (\0 \b \t \n \f \r \\ or three octal
// digits). `len` 0 takes the text up to its NUL, a positive `len` exactly that many
// bytes, a negative one nothing. No byte is taken once *pos is above line_limit.
// Always leaves a NUL at the final position.
void txtcpy(int* pos, char* buf, const unsigned char* text, int len);
inline void txtcpy(int* pos, char* buf, const char* text, int len = 0) {
  txtcpy(pos, buf, reinterpret_cast<const unsigned char*>(text), len);
}

// Shown in place of a value whose bytes do not lie inside the slot.
constexpr std::string_view outside_slot = "*** field outside slot ***";

// Formats field `field` of the field table, whose bytes start at offset `at` of the
// slot `slot`, into `text` (line_room characters) as one NUL-terminated line: the
// value, an array's elements with repeat counts ("4*0"), a group's members between
// braces. Returns `text`; `len`, when given, receives the line's length.
char* fldtotxt(int field, bytes slot, std::int64_t at, char* text, int* len = nullptr);

// Formats one element of field `field`, whose bytes of `esize` start at offset `at` of
// the slot, as fldtotxt writes an element: a number, an address, a group between
// braces, or, for a character field, the string up to its first NUL. Returns `text`.
char* elemtotxt(int field, bytes slot, std::int64_t at, std::int64_t esize, char* text,
                int* len = nullptr);

// Writes "%.20g" of the finite value `v` at `out` (at most 27 characters) as printf
// would, when 128-bit integers hold its digits exactly: from about 1e-8 up to 1e20
// and zero. Returns the characters written, or 0 when `v` lies outside that range.
int g20_fast(double v, char* out);

}  // namespace quarnel
