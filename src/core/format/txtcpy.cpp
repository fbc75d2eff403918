// Escaped text output: appending bytes to a line so that every one of them is visible.
#include <array>
#include <cstring>

#include "core/country/ctb.h"
#include "core/format/format.h"

namespace quarnel {

char fld[line_room];
char sbuf[line_room];

namespace {

// What follows the backslash for the bytes with a letter escape; 0 for octal.
constexpr char escape_letter(unsigned b) {
  switch (b) {
    case 0x00:
      return '0';
    case 0x08:
      return 'b';
    case 0x09:
      return 't';
    case 0x0a:
      return 'n';
    case 0x0c:
      return 'f';
    case 0x0d:
      return 'r';
    case 0x5c:
      return '\\';
    default:
      return 0;
  }
}

// Plain printable bytes, which pass unchanged: 0x20 to 0x7e but the backslash.
constexpr auto plain = [] {
  std::array<bool, 256> t{};
  for (unsigned b = 0x20; b <= 0x7e; ++b) t[b] = b != 0x5c;
  return t;
}();

}  // namespace

void txtcpy(int* pos, char* buf, const unsigned char* text, int len) {
  int p = *pos;
  if (p <= line_limit && len >= 0) {
    const unsigned char* t = text;
    const unsigned char* end = len > 0 ? text + len : nullptr;
    for (;;) {
      // A run of plain bytes is copied at once, as far as the limit lets it go.
      const unsigned char* run = t;
      while ((end ? run < end : true) && plain[*run]) ++run;
      std::size_t k = static_cast<std::size_t>(run - t);
      std::size_t room = static_cast<std::size_t>(line_limit + 1 - p);
      if (k > room) k = room;
      std::memcpy(buf + p, t, k);
      p += static_cast<int>(k);
      t += k;
      if (p > line_limit || (end ? t == end : *t == 0)) break;

      unsigned b = *t++;
      if (ctbl_activ && country_tbl[4 * b] != 0) {
        buf[p++] = static_cast<char>(country_tbl[4 * b]);
      } else if (char l = escape_letter(b)) {
        buf[p++] = '\\';
        buf[p++] = l;
      } else {
        buf[p++] = '\\';
        buf[p++] = static_cast<char>('0' + (b >> 6));
        buf[p++] = static_cast<char>('0' + ((b >> 3) & 7));
        buf[p++] = static_cast<char>('0' + (b & 7));
      }
      if (p > line_limit || (end ? t == end : *t == 0)) break;
    }
  }
  buf[p] = '\0';
  *pos = p;
}

}  // namespace quarnel
