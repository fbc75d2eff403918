// The hex dump of a slot: its record's bytes, twelve to a line, with their file offset
// and a character column.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/common/out.h"
#include "core/dictionary/dict.h"
#include "quarnel/report.h"

namespace quarnel {

namespace {

constexpr int per_line = 12;
// Room for the longest line: 16 offset digits, ": ", 12 values of 3 columns, two
// spaces, 12 character pairs and the newline come to 81.
constexpr std::size_t hex_line_room = 128;

// For each byte value: its two hex digits and a space, and its character-column pair.
struct byte_text {
  char hex[4];
  char chr[2];
};
constexpr auto byte_table = [] {
  std::array<byte_text, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    char d[16] = {};
    int n = hex_digits(b, d);
    t[b].hex[0] = n == 2 ? d[0] : '0';
    t[b].hex[1] = d[n - 1];
    t[b].hex[2] = ' ';
    t[b].hex[3] = ' ';
    t[b].chr[0] = ' ';
    t[b].chr[1] = b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '.';
  }
  return t;
}();

// Builds one data line of the dump: the offset as "%8.5llx" (wider offsets push the
// rest right), ": ", the byte values padded or cut to 37 columns, two spaces and the
// character column.
std::size_t hex_line(char* p, std::uint64_t off, const unsigned char* b, int n) {
  char digits[16];
  int d = hex_digits(off, digits);
  int width = d < 5 ? 5 : d;
  char* q = p;
  for (int i = width; i < 8; ++i) *q++ = ' ';
  for (int i = width; i > d; --i) *q++ = '0';
  std::memcpy(q, digits, static_cast<std::size_t>(d));
  q += d;
  *q++ = ':';
  *q++ = ' ';
  for (int k = 0; k < n; ++k, q += 3) std::memcpy(q, byte_table[b[k]].hex, 4);
  // The cut drops the space after a twelfth value; shorter lines are padded.
  if (n == per_line) {
    --q;
  } else {
    for (int k = n; k < per_line; ++k, q += 3) std::memcpy(q, "   ", 3);
    q -= 1;
  }
  *q++ = ' ';
  *q++ = ' ';
  for (int k = 0; k < n; ++k, q += 2) std::memcpy(q, byte_table[b[k]].chr, 2);
  *q++ = '\n';
  return static_cast<std::size_t>(q - p);
}

}  // namespace

void pr_hex() {
  std::int64_t n = static_cast<std::int64_t>(rec.size());
  if (rtn_valid())
    n = std::min<std::int64_t>(record_table[static_cast<std::size_t>(rtn)].rec_len, n);
  out_spaces(47);
  out_putc('\n');
  for (std::int64_t i = 0; i < n; i += per_line) {
    int k = static_cast<int>(std::min<std::int64_t>(per_line, n - i));
    char* p = out_reserve(hex_line_room);
    out_commit(hex_line(p, static_cast<std::uint64_t>(addr + i), rec.data() + i, k));
  }
}

}  // namespace quarnel
