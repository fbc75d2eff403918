// Opening, owning and reading whole the files the tools read.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace quarnel {

// Opens an existing file for reading only, whichever tool asks: no tool ever writes
// a file it reads, and a read-write open would need a permission never used and
// would mark the file as written for anything watching it. A negative value (errno
// set) when it cannot be opened, and also for anything but a regular file or a block
// device (a directory, or a pipe or a terminal that could stall the run), which is
// refused with EINVAL. The descriptor is close-on-exec.
int open_u(const char* name);

// Makes sure descriptors 0, 1 and 2 are open, filling a closed one with /dev/null
// opened read-only, so that no file a tool opens later can take a standard
// descriptor and receive its output. Called first thing by every program; false when
// a closed one could not be filled.
bool hold_std_fds();

// Closes the descriptor it holds when it goes out of scope.
struct fd_guard {
  int fd = -1;
  fd_guard() = default;
  explicit fd_guard(int f) : fd(f) {}
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  ~fd_guard() { close(); }
  // Hands the descriptor over to the caller, who closes it from then on.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

namespace detail {

// Repeats `step(done)`, which transfers bytes after the first `done` and returns what
// read(2) or write(2) returns, until `n` bytes are done: again after EINTR, -1 on an
// error, and short when a step transfers nothing (`writing`: errno ENOSPC then).
template <class Step>
long transfer_full(std::size_t n, bool writing, Step step) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = step(done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      if (writing) errno = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

}  // namespace detail

// Reads up to `n` bytes at the current position, stopping only at the end of the
// file; the count read, or -1 on a read error.
inline long read_full(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  return detail::transfer_full(n, false,
                               [&](std::size_t got) { return ::read(fd, p + got, n - got); });
}

// The same at file offset `off`, leaving the file position alone.
inline long pread_full(int fd, void* buf, std::size_t n, std::int64_t off) {
  auto* p = static_cast<unsigned char*>(buf);
  return detail::transfer_full(n, false, [&](std::size_t got) {
    return ::pread(fd, p + got, n - got, static_cast<off_t>(off) + static_cast<off_t>(got));
  });
}

// Writes all `n` bytes at the current position, writing again after a partial write
// or EINTR. The count written: `n`, or less when a write took no byte (errno is then
// ENOSPC, the usual reason a file takes fewer bytes than it was given); -1 (errno set)
// on a write error. A caller counts anything but `n` as a failure.
inline long write_full(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(buf);
  return detail::transfer_full(n, true,
                               [&](std::size_t done) { return ::write(fd, p + done, n - done); });
}

// The same at file offset `off`, leaving the file position alone.
inline long pwrite_full(int fd, const void* buf, std::size_t n, std::int64_t off) {
  const auto* p = static_cast<const unsigned char*>(buf);
  return detail::transfer_full(n, true, [&](std::size_t done) {
    return ::pwrite(fd, p + done, n - done, static_cast<off_t>(off) + static_cast<off_t>(done));
  });
}

}  // namespace quarnel
