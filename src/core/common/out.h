// The one buffered writer for the report on standard output, the writer for
// messages on standard error, and the single place where a run ends.
#pragma once

#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quarnel {

// Descriptors the report and the messages go to; out_reset sets them to 1 and 2, and
// only a test or fuzz harness points them elsewhere.
extern int out_fd;
extern int err_fd;

// Thrown by quit() and caught by run(): the only way a run ends early.
struct stop {
  int status;
};

// Flushes the report and ends the run with `status`.
[[noreturn]] void quit(int status);

// Appends to the report buffer; a full buffer is written out with write(2). A failed
// write ends the run with "error writing report" and status 1 (quietly on a closed pipe),
// or, after out_name_failures, with "PROG: error writing standard output: REASON".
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

// Writers into room that out_reserve handed out, so that a line is reserved once and
// built in place: each writes at `p` and returns the end of what it wrote. The caller
// reserves room for the longest text it may write.

// `s` as it stands.
inline char* put_text(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}
// `n` copies of `c`.
inline char* put_fill(char* p, char c, int n) {
  for (; n > 0; --n) *p++ = c;
  return p;
}
// The number of decimal digits of `u`: 1 to 20.
constexpr int decimal_len(std::uint64_t u) {
  int n = 1;
  for (; u >= 10; u /= 10) ++n;
  return n;
}
// As out_int: at most 20 characters, or `width` when that is more.
inline char* put_int(char* p, std::int64_t v, int width, align a = align::right) {
  std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  int n = decimal_len(mag);
  int len = n + (v < 0 ? 1 : 0);
  int pad = width > len ? width - len : 0;
  if (a == align::right) p = put_fill(p, ' ', pad);
  if (v < 0) *p++ = '-';
  if (a == align::zero) p = put_fill(p, '0', pad);
  p = std::to_chars(p, p + n, mag).ptr;
  if (a == align::left) p = put_fill(p, ' ', pad);
  return p;
}
// As out_hex: at most 16 characters, or `digits` when that is more.
inline char* put_hex(char* p, std::uint64_t v, int digits) {
  char text[16];
  int n = hex_digits(v, text);
  p = put_fill(p, '0', digits - n);
  std::memcpy(p, text, static_cast<std::size_t>(n));
  return p + n;
}
// As out_cell: exactly `width` characters.
inline char* put_cell(char* p, std::string_view s, int width) {
  std::size_t n =
      s.size() < static_cast<std::size_t>(width) ? s.size() : static_cast<std::size_t>(width);
  std::memcpy(p, s.data(), n);
  return put_fill(p + n, ' ', width - static_cast<int>(n));
}
// As out_dba: at most 23 characters.
constexpr int dba_text_len = 23;
inline char* put_dba(char* p, std::int64_t v) {
  std::uint64_t u = static_cast<std::uint64_t>(v);
  *p++ = '[';
  p = put_int(p, static_cast<std::int64_t>(u >> 56), 3, align::zero);
  *p++ = ':';
  p = put_int(p, static_cast<std::int64_t>(u & 0x00ffffffffffffffULL), 14, align::zero);
  *p++ = ']';
  return p;
}
// Writes out whatever the buffer holds.
void out_flush();

// Writes a message on standard error, after flushing the report so that both
// streams stay in order on a terminal. When the report cannot be flushed (standard
// output full or closed) the message still goes out, and the run then ends as a
// failed write of the report does: "error writing report", status 1.
void err_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err_put(std::string_view s);

// Makes a failed write say "<prog>: error writing standard output: <strerror>" instead
// of "error writing report"; until the next out_reset. `prog` must outlive the run.
void out_name_failures(const char* prog);

// A run's report made on a worker thread, for the one writer to hand on in order.
// While a thread has a run buffer (out_to_run), everything it writes through out_put,
// out_putc, out_reserve and the writers built on them is appended to the buffer, which
// grows as needed; it is never flushed or written, and out_flush does nothing on that
// thread. Such a thread must not call err_put, err_printf or quit: its messages travel
// with its run (as the caller's own data) and the writer says them when it emits the
// run with out_put_run. The report buffer itself and out_fd are the writer thread's
// alone.
struct out_run {
  out_run() = default;
  out_run(const out_run&) = delete;
  out_run& operator=(const out_run&) = delete;
  ~out_run() { delete[] data; }
  std::string_view text() const { return std::string_view(data, used); }
  std::size_t size() const { return used; }
  void clear() { used = 0; }
  // Makes room for `n` more bytes.
  void reserve(std::size_t n);
  char* data = nullptr;
  std::size_t used = 0, room = 0;
};

// Writes what run `r` holds after what the report buffer holds, in that order; a run
// of a quarter of the buffer or more goes out in a write of its own.
void out_put_run(const out_run& r);

// Makes the calling thread write into `r` (nullptr: into the report buffer again).
void out_to_run(out_run* r);

// Forgets what the buffer holds without writing it.
void out_discard();

// Forgets buffered output and restores the standard descriptors.
void out_reset();

}  // namespace quarnel
