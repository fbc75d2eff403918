// Opening the files the tools read, and keeping the standard descriptors taken.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/common/fd.h"

namespace quarnel {

int open_u(const char* name) {
  int fd = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fd;
  // Only regular files and block devices are read: a pipe or a terminal could stall
  // the run forever, and a directory opens read-only but holds no records.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool hold_std_fds() {
  for (int want = 0; want <= 2; ++want) {
    if (::fcntl(want, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `want` itself, since the ones below it are open.
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0) return false;
    if (fd != want) {
      ::close(fd);
      return false;
    }
  }
  return true;
}

}  // namespace quarnel
