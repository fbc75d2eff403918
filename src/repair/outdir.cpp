// OUTDIR and the copies: the checks that keep every source file out of reach, copying
// the bulk of each file, temporary names, and the renames when the repair has succeeded.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/common/fd.h"
#include "core/common/paths.h"
#include "core/companion/companion.h"
#include "repair/state.h"

namespace quarnel::repair {

namespace {

using companion::say;

// Whether the directory open as `fd` holds nothing but "." and "..". False (errno set)
// when it cannot be read.
bool empty_dir(int fd, bool& empty) {
  int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return false;
  DIR* d = ::fdopendir(own);
  if (d == nullptr) {
    ::close(own);
    return false;
  }
  empty = true;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  ::closedir(d);
  return true;
}

// ---------------------------------------------------------------- copying by extents

// Bytes copied at once when copy_file_range cannot be used.
constexpr std::size_t copy_block = std::size_t{1} << 20;

// Copies bytes [at, end) of `from` to the same offsets of `to`; `plain` turns true, for
// this and every later range, when copy_file_range cannot be used between the two.
bool copy_range(int from, int to, off_t at, off_t end, bool& plain, std::vector<unsigned char>& b) {
  while (!plain && at < end) {
    off_t in = at, out = at;
    ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(end - at), 0);
    if (n > 0) {
      at += n;
      continue;
    }
    if (n == 0) return true;  // the source ended early
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != EBADF)
      return false;
    plain = true;
  }
  if (b.empty()) b.resize(copy_block);
  while (at < end) {
    std::size_t want = static_cast<std::size_t>(std::min<off_t>(end - at, off_t{copy_block}));
    long n = pread_full(from, b.data(), want, at);
    if (n < 0) return false;
    if (n == 0) return true;
    if (pwrite_full(to, b.data(), static_cast<std::size_t>(n), at) != n) return false;
    at += n;
  }
  return true;
}

// Copies `from` into the empty `to` one data extent at a time, so that a hole of the
// source stays a hole of the copy; a file system that cannot tell holes gives one
// extent, the whole file.
bool copy_bytes(int from, int to) {
  struct stat st {};
  if (::fstat(from, &st) != 0) return false;
  const off_t size = st.st_size;
  bool plain = false;
  std::vector<unsigned char> b;
  for (off_t at = 0; at < size;) {
    off_t data = ::lseek(from, at, SEEK_DATA);
    off_t hole = size;
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole from `at` on
      if (errno != EINVAL && errno != EOPNOTSUPP) return false;
      data = at;
    } else {
      hole = ::lseek(from, data, SEEK_HOLE);
      if (hole < 0 || hole > size) hole = size;
    }
    if (!copy_range(from, to, data, hole, plain, b)) return false;
    at = hole;
  }
  return ::ftruncate(to, size) == 0;
}

// An unnamed file for --dry-run: in TMPDIR (or /tmp) when it can be made there, else
// in memory.
int unnamed_file() {
  const char* dir = std::getenv("TMPDIR");
  int fd =
      ::open(dir != nullptr && *dir != '\0' ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) fd = ::memfd_create("quarnel-repair", MFD_CLOEXEC);
  return fd;
}

// ---------------------------------------------------------------- removal on a signal

// What the signal handler removes: each planned temporary name and subdirectory of
// OUTDIR, armed just before it is made and disarmed once it holds a final name. The
// table is filled before the handler is installed and not resized while it is.
struct cleanup_entry {
  const char* name = nullptr;  // relative to OUTDIR
  bool dir = false;
  volatile std::sig_atomic_t armed = 0;
};

std::unique_ptr<cleanup_entry[]> table;
std::size_t table_len = 0;
volatile std::sig_atomic_t table_dir = -1;  // OUTDIR's descriptor while the handler is in
cleanup_entry* volatile table_at = nullptr;
volatile std::size_t table_count = 0;

constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int caught_count = static_cast<int>(sizeof caught / sizeof caught[0]);
struct sigaction previous[caught_count];
bool replaced[caught_count] = {};

// Async-signal-safe only: removes the armed files, then the armed directories (children
// first), and raises the signal again under its default action.
extern "C" void on_signal(int sig) {
  int saved = errno;
  cleanup_entry* t = table_at;
  std::size_t n = table_count;
  int d = table_dir;
  if (t != nullptr && d >= 0) {
    for (std::size_t i = 0; i < n; ++i)
      if (t[i].armed && !t[i].dir) (void)::unlinkat(d, t[i].name, 0);
    for (std::size_t i = n; i-- > 0;)
      if (t[i].armed && t[i].dir) (void)::unlinkat(d, t[i].name, AT_REMOVEDIR);
  }
  (void)::raise(sig);  // SA_RESETHAND put the default action back
  errno = saved;
}

void install(const context& c) {
  table_len = c.temps.size() + c.dirs.size();
  table = std::make_unique<cleanup_entry[]>(table_len);
  for (std::size_t i = 0; i < c.temps.size(); ++i) table[i].name = c.temps[i].c_str();
  for (std::size_t i = 0; i < c.dirs.size(); ++i) {
    table[c.temps.size() + i].name = c.dirs[i].c_str();
    table[c.temps.size() + i].dir = true;
  }
  table_at = table.get();
  table_count = table_len;
  table_dir = c.dir_fd;
  for (int i = 0; i < caught_count; ++i) {
    struct sigaction now {};
    if (::sigaction(caught[i], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_flags = static_cast<int>(SA_RESETHAND);
    sigfillset(&sa.sa_mask);
    replaced[i] = ::sigaction(caught[i], &sa, &previous[i]) == 0;
  }
}

void uninstall() {
  for (int i = 0; i < caught_count; ++i)
    if (replaced[i]) {
      (void)::sigaction(caught[i], &previous[i], nullptr);
      replaced[i] = false;
    }
  table_dir = -1;
  table_at = nullptr;
  table_count = 0;
  table.reset();
  table_len = 0;
}

void arm(std::size_t i, bool on) {
  if (i < table_len) table[i].armed = on ? 1 : 0;
}

// A temporary name of at most 20 bytes, whatever the length of the final name.
std::string temp_name(std::size_t i, std::mt19937& r) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s = ".qr-tmp." + std::to_string(i) + ".";
  for (int k = 0; k < 6; ++k) s += digits[r() % 36];
  return s;
}

// Places temporary `from` at `to` (both relative to `dir`) unless `to` exists.
bool place(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link fails as well on a name taken.
  if (::linkat(dir, from, dir, to, 0) != 0) return false;
  (void)::unlinkat(dir, from, 0);
  return true;
}

}  // namespace

context::~context() {
  for (out_file& o : outs)
    if (o.fd >= 0) ::close(o.fd);
  if (dir_fd >= 0) ::close(dir_fd);  // and the lock with it
}

bool out_name(const std::string& table_name, const std::string& shown, std::string& name) {
  switch (name_in_copy(table_name, name)) {
    case copy_name_outcome::ok:
      return true;
    case copy_name_outcome::absolute:
      say("file %s: its name is absolute, so its copy could not stand in the output "
          "directory",
          shown.c_str());
      return false;
    case copy_name_outcome::leads_out:
      say("file %s: its name leads out of its directory (\"..\"), so its copy could not "
          "stand in the output directory",
          shown.c_str());
      return false;
    case copy_name_outcome::empty:
      break;
  }
  say("file %s: its name names no file", shown.c_str());
  return false;
}

bool ready_outdir(context& c, const std::vector<std::string>& sources,
                  const std::vector<std::string>& names) {
  const char* dir = c.opts.outdir;
  struct stat st {};
  bool made = false;
  if (::stat(dir, &st) != 0) {
    if (errno != ENOENT) {
      say("output directory %s: %s", dir, std::strerror(errno));
      return false;
    }
    if (::mkdir(dir, 0777) == 0)
      made = true;
    else if (errno != EEXIST) {
      say("cannot create output directory %s: %s", dir, std::strerror(errno));
      return false;
    }
  }
  c.dir_fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (c.dir_fd < 0) {
    if (errno == ENOTDIR)
      say("output directory %s is not a directory", dir);
    else
      say("output directory %s: %s", dir, std::strerror(errno));
    return false;
  }
  if (::fstat(c.dir_fd, &st) != 0) {
    say("output directory %s: %s", dir, std::strerror(errno));
    return false;
  }
  if (!made)
    for (const std::string& s : sources) {
      struct stat sd {};
      if (::stat(dir_name(s).c_str(), &sd) == 0 && sd.st_dev == st.st_dev &&
          sd.st_ino == st.st_ino) {
        say("output directory %s is the directory of %s: the repair never writes beside its "
            "sources",
            dir, s.c_str());
        return false;
      }
    }
  if (::flock(c.dir_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      say("output directory %s is in use by another repair", dir);
    else
      say("cannot lock output directory %s: %s", dir, std::strerror(errno));
    return false;
  }
  bool empty = false;
  if (!empty_dir(c.dir_fd, empty)) {
    say("cannot read output directory %s: %s", dir, std::strerror(errno));
    return false;
  }
  if (!empty) {
    say("output directory %s is not empty", dir);
    return false;
  }

  // The plan: a short temporary name for every output (so that a final name of 255
  // bytes still has one), and every directory part of the final names, parents first.
  std::mt19937 r(std::random_device{}());
  c.temps.clear();
  for (std::size_t i = 0; i <= names.size(); ++i) c.temps.push_back(temp_name(i, r));
  c.dirs.clear();
  for (const std::string& n : names)
    for (std::size_t slash = n.find('/'); slash != std::string::npos;
         slash = n.find('/', slash + 1)) {
      std::string d = n.substr(0, slash);
      if (std::find(c.dirs.begin(), c.dirs.end(), d) == c.dirs.end()) c.dirs.push_back(d);
    }
  std::stable_sort(c.dirs.begin(), c.dirs.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
  });
  c.dirs_made = 0;
  install(c);
  return true;
}

int copy_out(context& c, int from, const std::string& name, int entry) {
  out_file o;
  o.name = name;
  o.entry = entry;
  std::size_t slot = c.outs.size();
  if (c.opts.dry_run) {
    o.fd = unnamed_file();
  } else if (slot < c.temps.size()) {
    arm(slot, true);
    o.fd = ::openat(c.dir_fd, c.temps[slot].c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (o.fd >= 0)
      o.temp = c.temps[slot];
    else
      arm(slot, false);
  } else {
    errno = EMFILE;  // more outputs than planned: never with the plan ready_outdir makes
  }
  if (o.fd < 0) {
    say("cannot create the copy of %s in %s: %s", name.c_str(),
        c.opts.dry_run ? "a temporary file" : c.opts.outdir, std::strerror(errno));
    return -1;
  }
  c.outs.push_back(o);
  // The copy takes its source's permissions; the log those of a plain file.
  struct stat st {};
  mode_t mode = from >= 0 && ::fstat(from, &st) == 0 ? st.st_mode & 0777 : 0644;
  if (!c.opts.dry_run) (void)::fchmod(o.fd, mode);
  if (from >= 0 && !copy_bytes(from, o.fd)) {
    say("error copying %s: %s", name.c_str(), std::strerror(errno));
    return -1;
  }
  if (entry >= 0) {
    if (c.out_of_entry.size() <= static_cast<std::size_t>(entry))
      c.out_of_entry.resize(static_cast<std::size_t>(entry) + 1, -1);
    c.out_of_entry[static_cast<std::size_t>(entry)] = static_cast<int>(c.outs.size() - 1);
  }
  return o.fd;
}

bool open_log(context& c) {
  if (c.opts.dry_run) return true;
  if (copy_out(c, -1, "repair.log", -1) < 0) return false;
  c.log_out = static_cast<int>(c.outs.size() - 1);
  return true;
}

bool write_at(context& c, int entry, const void* p, std::size_t n, std::int64_t off) {
  const out_file& o =
      entry < 0 ? c.outs.front()  // the dictionary, the first copy made
                : c.outs[static_cast<std::size_t>(c.out_of_entry[static_cast<std::size_t>(entry)])];
  if (pwrite_full(o.fd, p, n, off) != static_cast<long>(n)) {
    say("error writing the copy of %s: %s", o.name.c_str(), std::strerror(errno));
    return false;
  }
  if (static_cast<std::size_t>(entry) < c.readers.size() &&
      c.readers[static_cast<std::size_t>(entry)])
    c.readers[static_cast<std::size_t>(entry)]->written(off, n);
  return true;
}

bool commit(context& c) {
  if (c.opts.dry_run) return true;
  if (c.log_out >= 0 && !c.log_text.empty()) {
    const out_file& l = c.outs[static_cast<std::size_t>(c.log_out)];
    if (write_full(l.fd, c.log_text.data(), c.log_text.size()) !=
        static_cast<long>(c.log_text.size())) {
      say("error writing %s/repair.log: %s", c.opts.outdir, std::strerror(errno));
      return false;
    }
    c.log_text.clear();
  }
  for (const out_file& o : c.outs)
    if (::fsync(o.fd) != 0) {
      say("error writing the copy of %s: %s", o.name.c_str(), std::strerror(errno));
      return false;
    }
  for (; c.dirs_made < c.dirs.size(); ++c.dirs_made) {
    arm(c.temps.size() + c.dirs_made, true);
    if (::mkdirat(c.dir_fd, c.dirs[c.dirs_made].c_str(), 0777) != 0) {
      arm(c.temps.size() + c.dirs_made, false);
      say("cannot create directory %s in %s: %s", c.dirs[c.dirs_made].c_str(), c.opts.outdir,
          std::strerror(errno));
      return false;
    }
  }
  // The log last: its final name says the repair is whole.
  bool ok = true;
  for (int pass = 0; pass < 2 && ok; ++pass)
    for (std::size_t i = 0; i < c.outs.size() && ok; ++i) {
      out_file& o = c.outs[i];
      if ((static_cast<int>(i) == c.log_out) != (pass == 1)) continue;
      if (!place(c.dir_fd, o.temp.c_str(), o.name.c_str())) {
        say("cannot rename %s/%s to %s/%s: %s", c.opts.outdir, o.temp.c_str(), c.opts.outdir,
            o.name.c_str(), std::strerror(errno));
        ok = false;
        break;
      }
      o.placed = true;
      arm(i, false);
    }
  if (!ok) {
    for (out_file& o : c.outs)
      if (o.placed) {
        (void)::unlinkat(c.dir_fd, o.name.c_str(), 0);
        o.placed = false;
        o.temp.clear();
      }
    return false;
  }
  for (out_file& o : c.outs) o.temp.clear();
  for (std::size_t i = c.dirs.size(); i-- > 0;) {
    int d = ::openat(c.dir_fd, c.dirs[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
      (void)::fsync(d);
      ::close(d);
    }
  }
  (void)::fsync(c.dir_fd);
  c.dirs_made = 0;  // they hold the copies now
  uninstall();
  return true;
}

void discard(context& c) {
  if (c.dir_fd >= 0) {
    for (out_file& o : c.outs)
      if (!o.temp.empty()) {
        (void)::unlinkat(c.dir_fd, o.temp.c_str(), 0);
        o.temp.clear();
      }
    for (std::size_t i = c.dirs_made; i-- > 0;)
      (void)::unlinkat(c.dir_fd, c.dirs[i].c_str(), AT_REMOVEDIR);
    c.dirs_made = 0;
  }
  uninstall();
}

}  // namespace quarnel::repair
