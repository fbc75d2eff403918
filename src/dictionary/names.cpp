#include "dictionary/names.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "common/fd.h"
#include "dictionary/dict.h"
#include "driver/paths.h"
#include "status/status.h"

namespace quarnel {

name_lists names;

namespace {

// Line reader state; it lasts from one name to the next and across the three lists.
unsigned char buf[128];
int buflen = 0;
int cptr = -1;

// The next byte of the section, or -1 at its end (a failed read counts as the end).
int next_byte(int fd) {
  if (cptr < 0 || cptr >= buflen) {
    ssize_t r;
    do {
      r = ::read(fd, buf, sizeof buf);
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

// Reads one name: CR bytes are dropped, LF ends the line, and a line longer than
// name_len keeps its first name_len bytes while the rest of it is passed over.
std::string read_name(int fd) {
  char line[name_len + 1];
  int len = 0;
  for (;;) {
    int c = next_byte(fd);
    if (c < 0 || c == '\n') break;
    if (c == '\r') continue;
    if (len < name_len) line[len++] = static_cast<char>(c);
  }
  line[len] = '\0';
  return std::string(line);  // up to the first NUL
}

int read_list(int fd, std::int16_t count, std::vector<std::string>& list) {
  list.clear();
  if (count <= 0) return 0;
  try {
    list.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) list.push_back(read_name(fd));
  } catch (const std::bad_alloc&) {
    return dberr(-904);
  }
  return 0;
}

}  // namespace

int names_init(const char* path) {
  fd_guard fd{open_u(path)};
  if (fd.fd < 0) return dberr(-4);
  // A section placed beyond the end of the file reads as empty names.
  int in = ::lseek(fd.fd, static_cast<off_t>(names_offset()), SEEK_SET) < 0 ? -1 : fd.fd;
  if (int s = read_list(in, size_rt, names.rec_names)) return s;
  if (int s = read_list(in, size_fd, names.fld_names)) return s;
  if (int s = read_list(in, size_st, names.set_names)) return s;
  db_status = 0;
  return 0;
}

void names_reset() {
  names = name_lists{};
  buflen = 0;
  cptr = -1;
}

}  // namespace quarnel
