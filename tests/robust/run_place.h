// Where an in-process run on one fuzz input happens: a private directory for the files
// it reads and two memory files of fixed size for what it writes, shared by the input
// harnesses of the dump, the checker and the exporter.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::robust {

// Made once per process: the directory under /dev/shm when it exists (else the
// temporary directory), removed with everything in it at exit.
struct run_place {
  std::string root;
  int out = -1, err = -1;

  run_place(const std::string& prefix, std::size_t out_cap, std::size_t err_cap) {
    std::string base = std::filesystem::is_directory("/dev/shm")
                           ? std::string("/dev/shm")
                           : std::filesystem::temp_directory_path().string();
    std::string tmpl = base + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    out = sink((prefix + "-out").c_str(), out_cap);
    err = sink((prefix + "-err").c_str(), err_cap);
  }
  ~run_place() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    ::close(out);
    ::close(err);
  }
  run_place(const run_place&) = delete;
  run_place& operator=(const run_place&) = delete;

  // Both memory files written again from their start.
  void rewind() const {
    ::lseek(out, 0, SEEK_SET);
    ::lseek(err, 0, SEEK_SET);
  }

  // A memory file of fixed size that refuses to grow, so that writes past `cap` fail.
  static int sink(const char* name, std::size_t cap) {
    int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(cap)) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0)
      throw std::runtime_error("memfd failed");
    return fd;
  }
};

// Writes `b` as the whole file `path`; a name the file system refuses makes no file,
// and the tool then finds none.
inline void write_bytes(const std::string& path, std::string_view b) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* p = b.data();
  std::size_t n = b.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) break;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  ::close(fd);
}

// What was written to memory file `fd` since it was rewound.
inline std::string read_back(int fd) {
  auto len = static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR));
  std::string s(len, '\0');
  if (len > 0 && ::pread(fd, s.data(), len, 0) != static_cast<ssize_t>(len)) s.clear();
  return s;
}

// The inputs in the directory fuzz/<dir> of the source tree, in name order (dot files
// are no inputs); none when it does not exist.
inline std::vector<std::filesystem::path> fuzz_inputs(const char* dir) {
  std::filesystem::path root =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root / "fuzz" / dir, ec))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

inline std::vector<unsigned char> read_input(const std::filesystem::path& p) {
  std::vector<unsigned char> v;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return v;
  unsigned char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) v.insert(v.end(), buf, buf + n);
  ::close(fd);
  return v;
}

}  // namespace quarnel::robust
