// Writing whole: every byte lands where it was meant to, a write that stops part way is
// taken up again, and a file that takes no more bytes is a failure, never a success.
#include "core/common/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "fixture/run.h"

namespace quarnel {
namespace {

std::string bytes_at(const std::string& path) {
  fd_guard f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string s(4096, '\0');
  long n = read_full(f.fd, s.data(), s.size());
  s.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return s;
}

// Both calls, on a file: write_full at the position, pwrite_full at an offset without
// moving the position.
TEST(WriteFull, WritesEveryByteWhereAsked) {
  fixture::temp_dir dir;
  const std::string path = dir.path + "/f";
  fd_guard f(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(f.fd, 0);
  EXPECT_EQ(write_full(f.fd, "abcdef", 6), 6);
  EXPECT_EQ(pwrite_full(f.fd, "XY", 2, 2), 2);
  EXPECT_EQ(pwrite_full(f.fd, "Z", 1, 9), 1);  // past the end: a hole of zeros before it
  EXPECT_EQ(write_full(f.fd, "gh", 2), 2);     // still at 6
  EXPECT_EQ(write_full(f.fd, "", 0), 0);
  EXPECT_EQ(bytes_at(path), std::string("abXYefgh\0Z", 10));
}

// A file size limit lets the first write take 4 of the 10 bytes; the next one is refused
// (EFBIG), and that is what the caller hears, not the 4 bytes. The same for a device
// that is always full.
TEST(WriteFull, PartWrittenThenRefusedIsAFailure) {
  fixture::temp_dir dir;
  const std::string path = dir.path + "/f";
  fd_guard f(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(f.fd, 0);
  ASSERT_EQ(write_full(f.fd, "0123456789", 10), 10);

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim = old;
  lim.rlim_cur = 14;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  errno = 0;
  long w = write_full(f.fd, "abcdefghij", 10);
  int w_errno = errno;
  errno = 0;
  long pw = pwrite_full(f.fd, "klmnopqrst", 10, 12);
  int pw_errno = errno;
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(w, -1);
  EXPECT_EQ(w_errno, EFBIG);
  EXPECT_EQ(pw, -1);
  EXPECT_EQ(pw_errno, EFBIG);
  EXPECT_EQ(bytes_at(path), "0123456789abkl");

  fd_guard full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (full.fd >= 0) {
    errno = 0;
    EXPECT_EQ(write_full(full.fd, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
  }
}

}  // namespace
}  // namespace quarnel
