// Search paths and file names: building the dictionary and data file names.
#include "core/common/paths.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/status/status.h"

namespace quarnel {

namespace {

// Copy of the list handed to get_element; grown to fit any list.
std::vector<char> element(name_max + 1);
// Directory part of the database name, worked out by con_dbf.
char dirpath[name_max];

// Only ':' cuts here, so directories stay: "db:sub/f" gives "sub/f". The result points into
// `name`.
const char* base_part(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

bool ends_in_separator(const char* s, std::size_t len) {
  return len > 0 && (s[len - 1] == '/' || s[len - 1] == ':');
}

// Sets db_status and returns the same code, so callers can leave with one statement.
int too_long() {
  db_status = -35;
  return -35;
}

// Appends '/' to a directory that ends in neither '/' nor ':'.
void close_dir(char* dir) {
  std::size_t len = std::strlen(dir);
  // An empty directory would turn into "/", the root, so callers rule it out first. The buffer
  // needs room for one more character.
  if (!ends_in_separator(dir, len)) {
    dir[len] = '/';
    dir[len + 1] = '\0';
  }
}

// dst = dir followed by the base part of dst; the caller has checked the lengths.
void join(char* dst, const char* dir) {
  // The base part lies inside dst, so the name is put together in a separate buffer before dst is
  // overwritten.
  char joined[name_max + 1];
  std::size_t dl = std::strlen(dir);
  const char* base = base_part(dst);
  std::size_t bl = std::strlen(base);
  std::memcpy(joined, dir, dl);
  std::memcpy(joined + dl, base, bl + 1);
  std::memcpy(dst, joined, dl + bl + 1);
}

}  // namespace

// "db:/x" is absolute, while "/a:b" is not, because only what follows the last ':' counts.
bool is_absolute(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon[1] == '/' : name[0] == '/';
}

char* get_element(const char* list, int n) {
  if (list == nullptr || list[0] == '\0') return nullptr;
  std::size_t len = std::strlen(list);
  // Three extra bytes: the NUL, the '/' close_dir may add, and the spare character promised to the
  // caller. Growing may move the buffer.
  if (element.size() < len + 3) element.resize(len + 3);
  char* e = element.data();
  std::memcpy(e, list, len + 1);
  if (std::strchr(e, ';') == nullptr) {
    close_dir(e);
    return e;
  }
  if (n < 0) n = 0;
  char* start = e;
  for (int k = 0; k < n; ++k) {
    start = std::strchr(start, ';');
    if (start == nullptr) return nullptr;
    ++start;
  }
  // close_dir may then overwrite the first character of the next element, which does no harm
  // because each call copies the list afresh.
  if (char* end = std::strchr(start, ';')) *end = '\0';
  if (start[0] == '\0') return nullptr;  // an empty element names no directory
  close_dir(start);
  return start;
}

int con_dbd(char* dst, const char* dbname, char* dir) {
  if (dir != nullptr && dir[0] == '\0') dir = nullptr;
  if (is_absolute(dbname) || dir == nullptr) {
    if (std::strlen(dbname) > dbd_stem_max) return too_long();
    std::strcpy(dst, dbname);
  } else {
    close_dir(dir);
    std::size_t dl = std::strlen(dir);
    // Checked before the copy, since the directory alone could overrun dst.
    if (dl > dbd_stem_max) return too_long();
    std::memcpy(dst, dir, dl + 1);
    const char* base = base_part(dbname);
    std::size_t bl = std::strlen(base);
    if (dl + bl > dbd_stem_max) return too_long();
    std::memcpy(dst + dl, base, bl + 1);
  }
  std::strcat(dst, ".dbd");
  db_status = 0;
  return 0;
}

int con_dbf(char* dst, const char* fname, const char* dbname, char* dir) {
  if (dir != nullptr && dir[0] == '\0') dir = nullptr;
  std::size_t fl = std::strlen(fname);
  if (fl > name_max) return too_long();
  std::memcpy(dst, fname, fl + 1);
  // An absolute name is kept as it stands, even at 1025 characters, one more than a joined name
  // may have.
  if (is_absolute(fname)) {
    db_status = 0;
    return 0;
  }
  if (dbname != nullptr) {
    std::size_t nl = std::strlen(dbname);
    // One stricter than the test on fname, because dirpath has no extra byte for the NUL.
    if (nl >= name_max) return too_long();
    std::memcpy(dirpath, dbname, nl + 1);
    char* cut = std::strrchr(dirpath, '/');
    if (cut == nullptr) cut = std::strrchr(dirpath, ':');
    if (cut != nullptr) {
      cut[1] = '\0';
      // Counts all of dst, including a prefix up to ':' that join drops, so the joined name never
      // exceeds the limit.
      if (std::strlen(dst) + std::strlen(dirpath) > joined_max) return too_long();
      join(dst, dirpath);
      // A relative database directory falls through and gets `dir` in front: "a.dat" with database
      // "sub/db" and dir "/data" becomes "sub/a.dat", then "/data/sub/a.dat".
      if (is_absolute(dirpath)) {
        db_status = 0;
        return 0;
      }
    }
  }
  if (dir == nullptr) {
    db_status = 0;
    return 0;
  }
  close_dir(dir);
  if (std::strlen(dst) + std::strlen(dir) > joined_max) return too_long();
  join(dst, dir);
  db_status = 0;
  return 0;
}

std::string base_name(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dir_name(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at position 0 is kept, as cutting before it would leave an empty name for "/f".
  return slash == 0 ? "/" : path.substr(0, slash);
}

copy_name_outcome name_in_copy(const std::string& table_name, std::string& name) {
  std::size_t colon = table_name.rfind(':');
  std::string part = colon == std::string::npos ? table_name : table_name.substr(colon + 1);
  name.clear();
  // Tested before splitting, which drops empty pieces and would turn "/a" into "a".
  if (!part.empty() && part[0] == '/') return copy_name_outcome::absolute;
  for (std::size_t at = 0; at <= part.size();) {
    // Without a further '/' the piece runs to the end, and `at` then passes the size and ends the
    // loop. "a//./b" gives "a/b".
    std::size_t slash = std::min(part.find('/', at), part.size());
    std::string piece = part.substr(at, slash - at);
    at = slash + 1;
    if (piece.empty() || piece == ".") continue;
    // Any ".." is refused, even in "a/../b", which would stay inside the directory.
    if (piece == "..") {
      name.clear();
      return copy_name_outcome::leads_out;
    }
    if (!name.empty()) name += '/';
    name += piece;
  }
  return name.empty() ? copy_name_outcome::empty : copy_name_outcome::ok;
}

}  // namespace quarnel
