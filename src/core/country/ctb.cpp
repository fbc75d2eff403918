// The country table: reading "ombrix.ctb" and storing its mappings.
#include "core/country/ctb.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/common/fd.h"
#include "core/common/lines.h"
#include "core/status/status.h"

namespace quarnel {

// Loads a per-byte mapping table from a text file into process-wide state. ctb_init drops the old
// table, settles the directory and passes each parsed line to d_mapchar, which allocates the table
// on first use. country_tbl only views memory that the file-local table pointer owns, so a copy of
// it kept across ctbl_free or a reload dangles.
unsigned char* country_tbl = nullptr;
int ctbl_activ = 0;
char ctbpath[ctb_dir_max + 2];

namespace {

std::unique_ptr<unsigned char[]> table;

// The table file's own line reader.
constexpr int line_len = 19;
line_reader<30> reader;

bool blank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// A mapping line "%c,%c,%d,%2s": the byte, its substitute, a number and a sort string.
// Returns how many of the four fields were read; `num` is the number modulo 256.
int parse_mapping(const char* s, unsigned char& ch, unsigned char& map, int& num, char sort[3]) {
  num = 0;
  // Set before the early returns, so a line such as "x,y" yields 2 with num 0 and an empty sort,
  // which ctb_init still stores.
  sort[0] = '\0';
  if (s[0] == '\0') return 0;
  ch = static_cast<unsigned char>(s[0]);
  if (s[1] != ',' || s[2] == '\0') return 1;
  map = static_cast<unsigned char>(s[2]);
  if (s[3] != ',') return 2;
  const char* p = s + 4;
  while (blank(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return 2;
  unsigned v = 0;
  // Masking at each digit keeps v from overflowing however many digits follow: 300 ends as 44. A
  // minus sign then wraps, so -1 gives 255.
  for (; *p >= '0' && *p <= '9'; ++p) v = (v * 10 + static_cast<unsigned>(*p - '0')) & 0xff;
  num = static_cast<int>((negative ? 256 - v : v) & 0xff);
  if (*p != ',') return 3;
  ++p;
  while (blank(*p)) ++p;
  int n = 0;
  while (n < 2 && *p != '\0' && !blank(*p)) sort[n++] = *p++;
  sort[n] = '\0';
  return n > 0 ? 4 : 3;
}

}  // namespace

int ctbl_alloc() {
  try {
    table = std::make_unique<unsigned char[]>(ctb_size);  // zero-filled
  } catch (const std::bad_alloc&) {
    country_tbl = nullptr;
    return dberr(-904);
  }
  country_tbl = table.get();
  db_status = 0;
  return 0;
}

void ctbl_free() {
  table.reset();
  country_tbl = nullptr;
  ctbl_activ = 0;
}

int d_mapchar(int ch, int map, const char* sort, int num) {
  if (std::strlen(sort) > 2) return dberr(-47);
  if (!ctbl_activ) {
    if (int s = ctbl_alloc()) return s;
    ctbl_activ = 1;
  }
  // Four bytes per character: substitute, two sort characters, number. 'a' (97) starts at offset
  // 388; the mask keeps a negative ch inside the table.
  unsigned char* e = country_tbl + 4 * (ch & 0xff);
  e[0] = static_cast<unsigned char>(map);
  e[1] = static_cast<unsigned char>(sort[0]);
  // sort[1] is read only after a non-empty sort[0], since an empty string ends there.
  e[2] = sort[0] ? static_cast<unsigned char>(sort[1]) : 0;
  e[3] = static_cast<unsigned char>(num);
  db_status = 0;
  return 0;
}

int ctb_init() {
  ctbl_free();  // a table loaded before is no longer in force
  // A directory already in ctbpath wins over CTBPATH, and one copied here stays for later calls
  // until ctb_reset clears it.
  if (ctbpath[0] == '\0') {
    if (const char* env = std::getenv("CTBPATH"); env != nullptr && env[0] != '\0') {
      std::size_t len = std::strlen(env);
      bool sep = env[len - 1] == '/' || env[len - 1] == ':';
      if (len + (sep ? 0 : 1) > ctb_dir_max) return dberr(-35);
      std::memcpy(ctbpath, env, len + 1);
    }
  }
  std::size_t len = std::strlen(ctbpath);
  if (len > 0 && ctbpath[len - 1] != '/' && ctbpath[len - 1] != ':') {
    if (len + 1 > ctb_dir_max) return dberr(-35);
    ctbpath[len++] = '/';
    ctbpath[len] = '\0';
  }
  char name[ctb_dir_max + sizeof ctb_name];  // the directory, the name and its NUL
  std::memcpy(name, ctbpath, len);
  std::memcpy(name + len, ctb_name, sizeof ctb_name);

  fd_guard fd{open_u(name)};
  // A table file that cannot be opened is no error: the table stays off and the status is 0.
  if (fd.fd < 0) {
    db_status = 0;
    return 0;
  }
  char line[line_len + 1];
  for (;;) {
    reader.read_line(fd.fd, line, line_len);
    // An empty line ends the reading just as the end of the file does.
    if (line[0] == '\0') break;
    if (std::strcmp(line, "ignorecase") == 0) {
      if (!ctbl_activ) {
        if (int s = ctbl_alloc()) return s;
        ctbl_activ = 1;
      }
      // Sets only the first sort byte, 'a' getting 'A'; a later mapping line for the same letter
      // overwrites it.
      for (int c = 'a'; c <= 'z'; ++c)
        country_tbl[4 * c + 1] = static_cast<unsigned char>(c - 'a' + 'A');
      continue;
    }
    unsigned char ch = 0, map = 0;
    int num = 0;
    char sort[3];
    if (parse_mapping(line, ch, map, num, sort) < 2) continue;  // not a mapping: passed over
    if (d_mapchar(ch, map, sort, num) != 0) break;
  }
  return db_status;
}

// Works from CTBPATH alone, ignoring ctbpath; an empty result means the directory is too long.
std::string ctb_file_name() {
  std::string name;
  if (const char* env = std::getenv("CTBPATH"); env != nullptr && env[0] != '\0') {
    name = env;
    if (name.back() != '/' && name.back() != ':') name += '/';
    if (name.size() > ctb_dir_max) return "";
  }
  return name + ctb_name;
}

void ctb_reset() {
  ctbl_free();
  ctbpath[0] = '\0';
  reader.reset();
}

}  // namespace quarnel
