// The name lists: reading the names section at the end of the dictionary.
#include "core/dictionary/names.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "core/common/fd.h"
#include "core/common/lines.h"
#include "core/dictionary/dict.h"
#include "core/format/format.h"
#include "core/status/status.h"

namespace quarnel {

name_lists& names = loaded_dictionary.names;

namespace {

// The reader lasts from one name to the next and across the three lists of one
// dictionary; it starts afresh for each, so no byte of one names section is taken as
// a name of the next dictionary read.
line_reader<128> reader;

int read_list(int fd, std::int16_t count, std::vector<std::string>& list) {
  list.clear();
  if (count <= 0) return 0;
  try {
    list.reserve(static_cast<std::size_t>(count));
    char line[name_len + 1];
    for (int i = 0; i < count; ++i) {
      reader.read_line(fd, line, name_len);
      list.emplace_back(line);  // up to the first NUL
    }
  } catch (const std::bad_alloc&) {
    return dberr(-904);
  }
  return 0;
}

}  // namespace

int names_init(const char* path) {
  fd_guard fd{open_u(path)};
  if (fd.fd < 0) return dberr(-4);
  // Seeking past the end of the file succeeds, and the first read there finds the end:
  // a section placed beyond it reads as empty names. A seek that fails (an offset the
  // file cannot take) reads the same way, through a descriptor that is no file.
  int in = ::lseek(fd.fd, static_cast<off_t>(names_offset()), SEEK_SET) < 0 ? -1 : fd.fd;
  reader.reset();
  if (int s = read_list(in, size_rt, names.rec_names)) return s;
  if (int s = read_list(in, size_fd, names.fld_names)) return s;
  if (int s = read_list(in, size_st, names.set_names)) return s;
  db_status = 0;
  return 0;
}

std::string escaped_name(const std::vector<std::string>& list, std::int64_t i) {
  const std::string& s = name_of(list, i);
  if (s.empty()) {
    char t[24];
    std::snprintf(t, sizeof t, "#%lld", static_cast<long long>(i));
    return t;
  }
  return escaped_text(s);
}

std::string escaped_text(std::string_view s) {
  char buf[line_room];
  int pos = 0;
  buf[0] = '\0';
  txtcpy(&pos, buf, reinterpret_cast<const unsigned char*>(s.data()),
         static_cast<int>(std::min<std::size_t>(s.size(), line_size)));
  return std::string(buf, static_cast<std::size_t>(pos));
}

void names_reset() {
  names = name_lists{};
  reader.reset();
}

}  // namespace quarnel
