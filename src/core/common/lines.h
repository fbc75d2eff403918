// Reading a text file line by line through a small buffer, for the name lists and
// the country table, each of which keeps a reader of its own.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quarnel {

template <std::size_t N>
struct line_reader {
  unsigned char buf[N];
  int buflen = 0;
  int cptr = -1;  // next byte to hand out; -1 while the buffer holds nothing

  // The next byte of `fd`, or -1 at its end (a failed read counts as the end). At the
  // end every later request reads again.
  int next(int fd) {
    if (cptr < 0 || cptr >= buflen) {
      ssize_t r;
      do {
        r = ::read(fd, buf, N);
      } while (r < 0 && errno == EINTR);
      if (r <= 0) {
        cptr = -1;
        return -1;
      }
      buflen = static_cast<int>(r);
      cptr = 0;
    }
    return buf[cptr++];
  }

  // Reads one line into `line` (max + 1 bytes) and terminates it: CR bytes are dropped
  // wherever they stand, LF ends the line, and a line longer than `max` keeps its first
  // `max` bytes while the rest of it, up to and including its LF, is passed over.
  void read_line(int fd, char* line, int max) {
    int len = 0;
    for (;;) {
      int c = next(fd);
      if (c < 0 || c == '\n') break;
      if (c == '\r') continue;
      if (len < max) line[len++] = static_cast<char>(c);
    }
    line[len] = '\0';
  }

  void reset() {
    buflen = 0;
    cptr = -1;
  }
};

}  // namespace quarnel
