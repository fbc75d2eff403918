// Text between the stored names and values (each byte an ISO-8859-1 character) and UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

// Writes byte `c` as its ISO-8859-1 character in UTF-8 at `w` (one byte below 0x80, two
// from 0x80 on) and returns the position after it.
inline char* latin1_utf8(unsigned char c, char* w) {
  if (c < 0x80) {
    *w++ = static_cast<char>(c);
  } else {
    *w++ = static_cast<char>(0xc0 | (c >> 6));
    *w++ = static_cast<char>(0x80 | (c & 0x3f));
  }
  return w;
}

// Appends every byte of `b` to `to` as its ISO-8859-1 character, in UTF-8.
inline void latin1_append(std::string& to, std::string_view b) {
  std::size_t at = to.size();
  to.resize(at + 2 * b.size());
  char* w = to.data() + at;
  for (char c : b) w = latin1_utf8(static_cast<unsigned char>(c), w);
  to.resize(static_cast<std::size_t>(w - to.data()));
}

// The bytes whose ISO-8859-1 characters the UTF-8 text `u` spells, in `out`. False (and
// `out` unspecified) when `u` is not valid UTF-8 or holds a character above U+00FF.
inline bool utf8_latin1(std::string_view u, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < u.size(); ++i) {
    auto c = static_cast<unsigned char>(u[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Only C2 and C3 lead characters U+0080 to U+00FF; the byte after must continue them.
    if ((c != 0xc2 && c != 0xc3) || i + 1 >= u.size()) return false;
    auto d = static_cast<unsigned char>(u[++i]);
    if ((d & 0xc0) != 0x80) return false;
    out += static_cast<char>(((c & 0x03) << 6) | (d & 0x3f));
  }
  return true;
}

}  // namespace quarnel
