// Messages, database opening and the progress line of the companion tools.
#include "core/companion/companion.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/common/out.h"
#include "core/common/paths.h"
#include "core/common/version.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "core/state/state.h"
#include "core/status/status.h"

namespace quarnel::companion {

const char* prog = "quarnel";
std::string dict_path;

namespace {

void vsay(const char* fmt, va_list ap, const char* after) {
  char text[4096];
  std::vsnprintf(text, sizeof text, fmt, ap);
  err_put(std::string(prog) + ": " + text + "\n" + after);
}

}  // namespace

void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsay(fmt, ap, "");
  va_end(ap);
}

void say_usage(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string pointer = std::string("Try '") + prog + " --help' for more information.\n";
  vsay(fmt, ap, pointer.c_str());
  va_end(ap);
}

void put_version() {
  out_printf("%s (Ombrix %s)\n%s\n", prog, version, rights);
  out_flush();
}

std::string option_problem(int c, char** argv) {
  std::string word = optind > 0 ? argv[optind - 1] : "";
  if (c == ':') return "option '" + word + "' needs a value";
  // A long option given a value it does not take names itself in optopt; an unknown
  // long one leaves optopt 0; an unknown short one is optopt.
  if (optopt != 0 && word.rfind("--", 0) == 0) return "option '" + word + "' takes no value";
  if (optopt > ' ' && optopt < 0x7f)
    return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
  return "unknown option '" + word + "'";
}

int usage_error(const std::string& what) {
  say_usage("%s", what.c_str());
  return status_cannot_run;
}

int guarded_run(const char* name, const std::function<int()>& body) {
  prog = name;
  out_name_failures(prog);
  try {
    return body();
  } catch (const stop&) {
    return status_cannot_run;  // the report could not be written
  } catch (const std::bad_alloc&) {
    out_discard();
    say("out of memory");
    return status_cannot_run;
  }
}

int read_options(int argc, char** argv, const char* shorts, const option* longs, const char* help,
                 const std::function<int(int code, const char* value)>& on) {
  opterr = 0;
  optind = 0;  // a fresh scan on every run
  for (;;) {
    int c = getopt_long(argc, argv, shorts, longs, nullptr);
    if (c == -1) return -1;
    if (c == 'h') {
      out_put(help);
      out_flush();
      return 0;
    }
    if (c == 'V') {
      put_version();
      return 0;
    }
    if (c == '?' || c == ':') return usage_error(option_problem(c, argv));
    if (int s = on(c, optarg); s >= 0) return s;
  }
}

namespace {

// Whether open_u failed with `err` on `path` because it is no regular file.
bool is_not_a_file(const char* path, int err) {
  return open_failure(path, err) != std::strerror(err);
}

}  // namespace

std::string open_failure(const char* path, int err) {
  // open_u refuses anything but a regular file or a block device with EINVAL.
  struct stat st {};
  if (err == EINVAL && ::stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return "is not a regular file";
  }
  return std::strerror(err);
}

bool open_database(const char* dbname) {
  char name[name_max + 1];
  if (con_dbd(name, dbname, get_element(std::getenv("DBDPATH"), 0)) != 0) {
    say("database name %s: the dictionary's full name would be too long", dbname);
    return false;
  }
  return load_dictionary(name);
}

bool load_dictionary(const char* name, std::string* why) {
  dict_path = name;
  auto fail = [why](std::string text) {
    if (why != nullptr)
      *why = std::move(text);
    else
      say("%s", text.c_str());
    return false;
  };
  // Open it once here to say why it cannot be read; the loader opens it again. A
  // dictionary that cannot be opened is always said.
  int fd = open_u(name);
  if (fd < 0) {
    int e = errno;
    if (is_not_a_file(name, e))
      say("dictionary %s %s", name, open_failure(name, e).c_str());
    else
      say("cannot open dictionary %s: %s", name, std::strerror(e));
    if (why != nullptr) why->clear();
    return false;
  }
  // A dictionary too short to hold its header: the loader reads the missing counts as
  // zeros, which would pass for an empty database.
  struct stat st {};
  bool short_header = ::fstat(fd, &st) == 0 && st.st_size < dbd::header_len;
  ::close(fd);
  if (short_header)
    return fail(std::string(name) +
                ": damaged dictionary: " + std::to_string(static_cast<long long>(st.st_size)) +
                " bytes, too short for its " + std::to_string(dbd::header_len) + "-byte header");
  // The loader announces its failures on the report; this tool says them on standard
  // error in its own words, so the announcement is dropped.
  int s = tabinit(name);
  if (s == 0) s = names_init(name);
  out_discard();
  switch (s) {
    case 0:
      return true;
    case -21:
      return fail(std::string(name) + ": not a dictionary this tool reads (incompatible version)");
    case -904:
      return fail(std::string(name) +
                  ": damaged dictionary (a negative table count) or out of memory");
    case -914:
      return fail(std::string(name) + ": error reading the dictionary");
    default:
      return fail(std::string(name) + ": cannot load the dictionary (status " + std::to_string(s) +
                  ")");
  }
}

void reset() {
  core_reset();
  dict_path.clear();
}

int find_file(const char* name) {
  for (std::size_t i = 0; i < file_table.size(); ++i)
    if (file_table[i].file_name == name) return static_cast<int>(i);
  return -1;
}

bool is_data_file(int entry) {
  return entry >= 0 && static_cast<std::size_t>(entry) < file_table.size() &&
         file_table[static_cast<std::size_t>(entry)].file_kind == 'd';
}

void list_data_files(const char* dbname) {
  std::string list;
  for (const file_entry& f : file_table) {
    if (f.file_kind != 'd') continue;
    if (!list.empty()) list += ", ";
    list += f.file_name;
  }
  say("data files of %s: %s", dbname, list.empty() ? "(none)" : list.c_str());
}

bool data_file_path(const char* dbname, int entry, std::string& path) {
  char name[name_max + 1];
  const std::string& fname = file_table[static_cast<std::size_t>(entry)].file_name;
  if (con_dbf(name, fname.c_str(), dbname, get_element(std::getenv("DBFPATH"), 0)) != 0)
    return false;
  path = name;
  return true;
}

int open_data_file(const char* dbname, int entry, std::string& path) {
  const std::string& fname = file_table[static_cast<std::size_t>(entry)].file_name;
  if (!data_file_path(dbname, entry, path)) {
    say("data file %s: its full name would be too long", fname.c_str());
    return -1;
  }
  int fd = open_u(path.c_str());
  if (fd < 0) {
    int e = errno;
    if (is_not_a_file(path.c_str(), e))
      say("data file %s (%s) %s", fname.c_str(), path.c_str(),
          open_failure(path.c_str(), e).c_str());
    else
      say("cannot open data file %s (%s): %s", fname.c_str(), path.c_str(), std::strerror(e));
  }
  return fd;
}

namespace {

std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Draws at most this often.
constexpr std::int64_t redraw_ms = 250;

}  // namespace

bool progress_default() {
  return ::isatty(2) == 1;
}

void progress_begin(progress& p, bool on, std::string what) {
  p.on = on;
  p.what = std::move(what);
  p.last_ms = -1;
  p.drawn = false;
}

void progress_tick(progress& p, std::int64_t done, std::int64_t total) {
  if (!p.on) return;
  std::int64_t t = now_ms();
  if (p.last_ms >= 0 && t - p.last_ms < redraw_ms) return;
  p.last_ms = t;
  int pct = total > 0 ? static_cast<int>(done * 100 / total) : 0;
  if (pct > 100) pct = 100;
  char line[512];
  int n = std::snprintf(line, sizeof line, "\r\033[K%s: %s %3d%%", prog, p.what.c_str(), pct);
  if (n > 0)
    err_put(std::string_view(line, static_cast<std::size_t>(n) < sizeof line
                                       ? static_cast<std::size_t>(n)
                                       : sizeof line - 1));
  p.drawn = true;
}

void progress_end(progress& p) {
  if (p.on && p.drawn) err_put("\r\033[K");
  p.drawn = false;
}

}  // namespace quarnel::companion
