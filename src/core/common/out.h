// The one buffered writer for the report on standard output, the writer for
// messages on standard error, and the single place where a run ends.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnel {

// Descriptors the report and the messages go to; out_reset sets them to 1 and 2, and
// only a test or fuzz harness points them elsewhere.
extern int out_fd;
extern int err_fd;

// The program name that starts the message of a failed write, then followed by the
// reason: "quarnel-check: error writing report: No space left on device". Null (the
// dump's way, and what out_reset restores) writes the plain "error writing report".
extern const char* out_prog;

// Thrown by quit() and caught by run(): the only way a run ends early.
struct stop {
  int status;
};

// Flushes the report and ends the run with `status`.
[[noreturn]] void quit(int status);

// Appends to the report buffer; a full buffer is written out with write(2). A failed
// write ends the run with "error writing report" (see out_prog) and status 1 (quietly on
// a closed pipe).
void out_put(const char* p, std::size_t n);
inline void out_put(std::string_view s) {
  out_put(s.data(), s.size());
}
void out_putc(char c);
void out_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out_vprintf(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
// `n` spaces; n at most out_room.
void out_spaces(std::size_t n);
// An integer as printf's "%[-][0]<width>lld": right-aligned and padded with spaces,
// or with zeros after the sign, or left-aligned.
enum class align { right, zero, left };
void out_int(std::int64_t v, int width, align a = align::right);
// Writes the lower-case hexadecimal digits of `v` into `text`, most significant first
// and without leading zeros (one digit for 0); returns how many, at most 16.
constexpr int hex_digits(std::uint64_t v, char* text) {
  int n = 1;
  for (std::uint64_t u = v >> 4; u != 0; u >>= 4) ++n;
  for (int i = n - 1; i >= 0; --i, v >>= 4) text[i] = "0123456789abcdef"[v & 0xf];
  return n;
}
// Lower-case hexadecimal with at least `digits` digits, as "%0<digits>llx".
void out_hex(std::uint64_t v, int digits);
// Text padded with spaces or cut to exactly `width` characters, as "%-<w>.<w>s".
void out_cell(std::string_view s, int width);
// A database address as "[%03d:%014lld]".
void out_dba(std::int64_t v);
// Reserves `n` bytes of the buffer (n at most out_room) for the caller to fill, and
// commits `used` of them with out_commit.
constexpr std::size_t out_room = 1 << 16;
char* out_reserve(std::size_t n);
void out_commit(std::size_t used);
// Writes out whatever the buffer holds.
void out_flush();

// Writes a message on standard error, after flushing the report so that both
// streams stay in order on a terminal. When the report cannot be flushed (standard
// output full or closed) the message still goes out, and the run then ends as a
// failed write of the report does: "error writing report", status 1.
void err_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err_put(std::string_view s);

// Forgets what the buffer holds without writing it.
void out_discard();

// Forgets buffered output and restores the standard descriptors.
void out_reset();

}  // namespace quarnel
