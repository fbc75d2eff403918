// OUTDIR and the copies: the checks that keep every source file out of reach, copying
// the bulk of each file, temporary names, and the renames when the repair has succeeded.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common/fd.h"
#include "core/companion/companion.h"
#include "repair/state.h"

namespace quarnel::repair {

namespace {

using companion::say;

std::string dir_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool empty_dir(const char* dir, bool& empty) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) return false;
  empty = true;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  ::closedir(d);
  return true;
}

// Bytes copied at once when copy_file_range cannot be used.
constexpr std::size_t copy_block = std::size_t{1} << 20;

bool copy_bytes(int from, int to) {
  off_t in = 0, out = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(from, &in, to, &out, std::size_t{1} << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (in == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF))
      break;
    return false;
  }
  std::vector<unsigned char> b(copy_block);
  for (std::int64_t at = 0;;) {
    long n = pread_full(from, b.data(), b.size(), at);
    if (n < 0) return false;
    if (n == 0) return true;
    for (long done = 0; done < n;) {
      ssize_t w = ::pwrite(to, b.data() + done, static_cast<std::size_t>(n - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
    at += n;
  }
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

}  // namespace

context::~context() {
  for (out_file& o : outs)
    if (o.fd >= 0) ::close(o.fd);
}

bool ready_outdir(const context& c, const std::vector<std::string>& sources) {
  const char* dir = c.opts.outdir;
  struct stat st {};
  if (::stat(dir, &st) != 0) {
    if (errno != ENOENT) {
      say("output directory %s: %s", dir, std::strerror(errno));
      return false;
    }
    if (::mkdir(dir, 0777) != 0) {
      say("cannot create output directory %s: %s", dir, std::strerror(errno));
      return false;
    }
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    say("output directory %s is not a directory", dir);
    return false;
  }
  for (const std::string& s : sources) {
    struct stat sd {};
    if (::stat(dir_of(s).c_str(), &sd) == 0 && sd.st_dev == st.st_dev && sd.st_ino == st.st_ino) {
      say("output directory %s is the directory of %s: the repair never writes beside its "
          "sources",
          dir, s.c_str());
      return false;
    }
  }
  bool empty = false;
  if (!empty_dir(dir, empty)) {
    say("cannot read output directory %s: %s", dir, std::strerror(errno));
    return false;
  }
  if (!empty) {
    say("output directory %s is not empty", dir);
    return false;
  }
  return true;
}

int copy_out(context& c, int from, const std::string& name, int entry) {
  out_file o;
  o.name = name;
  o.entry = entry;
  if (c.opts.dry_run) {
    o.fd = unnamed_file();
  } else {
    std::string t = std::string(c.opts.outdir) + "/." + name + ".XXXXXX";
    o.fd = ::mkostemp(t.data(), O_CLOEXEC);
    if (o.fd >= 0) o.temp = t;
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
      c.outs[static_cast<std::size_t>(c.out_of_entry[static_cast<std::size_t>(entry)])];
  const char* b = static_cast<const char*>(p);
  for (std::size_t done = 0; done < n;) {
    ssize_t w = ::pwrite(o.fd, b + done, n - done,
                         static_cast<off_t>(off + static_cast<std::int64_t>(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      say("error writing the copy of %s: %s", o.name.c_str(), std::strerror(errno));
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool commit(context& c) {
  if (c.opts.dry_run) return true;
  if (c.log_out >= 0 && !c.log_text.empty()) {
    const out_file& l = c.outs[static_cast<std::size_t>(c.log_out)];
    if (::write(l.fd, c.log_text.data(), c.log_text.size()) !=
        static_cast<ssize_t>(c.log_text.size())) {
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
  for (out_file& o : c.outs) {
    std::string final_name = std::string(c.opts.outdir) + "/" + o.name;
    if (::rename(o.temp.c_str(), final_name.c_str()) != 0) {
      say("cannot rename %s to %s: %s", o.temp.c_str(), final_name.c_str(), std::strerror(errno));
      return false;
    }
    o.temp.clear();
  }
  int d = ::open(c.opts.outdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
  return true;
}

void discard(context& c) {
  for (out_file& o : c.outs)
    if (!o.temp.empty()) {
      ::unlink(o.temp.c_str());
      o.temp.clear();
    }
}

}  // namespace quarnel::repair
