// The buffered report writer, the message writer and quit().
#include "core/common/out.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common/fd.h"

namespace quarnel {

int out_fd = 1;
int err_fd = 2;

namespace {

constexpr std::size_t buf_size = 1 << 20;
// What out_printf reserves for one line; a longer line is formatted again in full.
constexpr std::size_t printf_room = 512;
char buf[buf_size];
std::size_t used = 0;
// The calling thread's run buffer, or null where it writes the report buffer; while it is
// set, `run_reserved` is where the last out_reserve's room starts in its text.
thread_local out_run* run_to = nullptr;
// The program a failed write names, or null for the plain "error writing report".
const char* failure_prog = nullptr;

// Writes all of [p, p+n) to `fd`; false on a failed or short write.
bool write_all(int fd, const char* p, std::size_t n) {
  return write_full(fd, p, n) == static_cast<long>(n);
}

[[noreturn]] void write_failed() {
  int e = errno;
  used = 0;
  if (e != EPIPE) {
    if (failure_prog)
      err_put(std::string(failure_prog) + ": error writing standard output: " + std::strerror(e) +
              "\n");
    else
      err_put("error writing report\n");
  }
  throw stop{1};
}

}  // namespace

void out_run::reserve(std::size_t n) {
  if (room - used >= n) return;
  std::size_t want = room < 4096 ? 4096 : room;
  while (want - used < n) want *= 2;
  char* bigger = new char[want];
  if (used > 0) std::memcpy(bigger, data, used);
  delete[] data;
  data = bigger;
  room = want;
}

void out_to_run(out_run* r) {
  run_to = r;
}

void out_put_run(const out_run& r) {
  if (r.used == 0) return;  // (an empty run may hold no buffer at all)
  // A large run goes out as it stands rather than through the buffer: one copy less.
  if (r.used < buf_size / 4) {
    out_put(r.data, r.used);
    return;
  }
  out_flush();
  if (!write_all(out_fd, r.data, r.used)) write_failed();
}

void out_flush() {
  if (run_to != nullptr || used == 0) return;
  std::size_t n = used;
  used = 0;
  if (!write_all(out_fd, buf, n)) write_failed();
}

void quit(int status) {
  out_flush();
  throw stop{status};
}

char* out_reserve(std::size_t n) {
  if (run_to != nullptr) {
    run_to->reserve(n);
    return run_to->data + run_to->used;
  }
  if (buf_size - used < n) out_flush();
  return buf + used;
}

void out_commit(std::size_t n) {
  if (run_to != nullptr) {
    run_to->used += n;
    return;
  }
  used += n;
}

void out_put(const char* p, std::size_t n) {
  if (run_to != nullptr) {
    if (n == 0) return;
    run_to->reserve(n);
    std::memcpy(run_to->data + run_to->used, p, n);
    run_to->used += n;
    return;
  }
  if (buf_size - used < n) {
    out_flush();
    if (n >= buf_size) {
      if (!write_all(out_fd, p, n)) write_failed();
      return;
    }
  }
  std::memcpy(buf + used, p, n);
  used += n;
}

void out_putc(char c) {
  if (run_to != nullptr) {
    if (run_to->used == run_to->room) run_to->reserve(1);
    run_to->data[run_to->used++] = c;
    return;
  }
  if (used == buf_size) out_flush();
  buf[used++] = c;
}

void out_spaces(std::size_t n) {
  assert(n <= out_room);
  std::memset(out_reserve(n), ' ', n);
  out_commit(n);
}

void out_vprintf(const char* fmt, va_list ap) {
  char* p = out_reserve(printf_room);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(p, printf_room, fmt, ap);
  if (n >= 0 && static_cast<std::size_t>(n) < printf_room) {
    out_commit(static_cast<std::size_t>(n));
  } else if (n >= 0) {
    // A long name made the line longer than the reserve: format it again in full.
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, again);
    out_put(s.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
}

void out_int(std::int64_t v, int width, align a) {
  // Twenty characters hold any number: a sign and nineteen digits, or twenty digits.
  char* p = out_reserve(static_cast<std::size_t>(width > 20 ? width : 20));
  out_commit(static_cast<std::size_t>(put_int(p, v, width, a) - p));
}

void out_hex(std::uint64_t v, int digits) {
  char* p = out_reserve(static_cast<std::size_t>(digits > 16 ? digits : 16));
  out_commit(static_cast<std::size_t>(put_hex(p, v, digits) - p));
}

void out_cell(std::string_view s, int width) {
  std::size_t w = static_cast<std::size_t>(width);
  std::size_t n = s.size() < w ? s.size() : w;
  out_put(s.data(), n);
  out_spaces(w - n);
}

void out_dba(std::int64_t v) {
  char* p = out_reserve(dba_text_len);
  out_commit(static_cast<std::size_t>(put_dba(p, v) - p));
}

void out_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  out_vprintf(fmt, ap);
  va_end(ap);
}

void err_put(std::string_view s) {
  // The report goes first, so that both streams stay in order on a terminal. When it
  // cannot be written the message still goes out, and the failed write then ends the
  // run as any other would.
  bool flushed = true;
  int e = 0;
  if (used != 0) {
    flushed = write_all(out_fd, buf, used);
    e = errno;
    used = 0;
  }
  // A message that cannot be written has nowhere else to go.
  (void)write_all(err_fd, s.data(), s.size());
  if (!flushed) {
    errno = e;
    write_failed();
  }
}

void err_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return;
  }
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(s.data(), s.size(), fmt, ap2);
  va_end(ap2);
  s.resize(static_cast<std::size_t>(n));
  err_put(s);
}

void out_discard() {
  used = 0;
}

void out_name_failures(const char* prog) {
  failure_prog = prog;
}

void out_reset() {
  used = 0;
  out_fd = 1;
  err_fd = 2;
  failure_prog = nullptr;
}

}  // namespace quarnel
