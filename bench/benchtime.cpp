// quarnel_benchtime: runs a command and reports its wall time and peak resident
// memory, for machines without /usr/bin/time.
//
//   quarnel_benchtime REPORT COMMAND [ARG...]
//
// The command inherits the standard streams. REPORT receives one line, "SECONDS
// MAXRSS_KIB CPU_SECONDS" (wall time, peak resident memory, user plus system time),
// and the exit status is the command's (128 + the signal number when a signal ended
// it).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quarnel_benchtime REPORT COMMAND [ARG...]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("quarnel_benchtime: fork");
    return 2;
  }
  if (pid == 0) {
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "quarnel_benchtime: cannot run %s: %s\n", argv[2], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  while (::wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      std::perror("quarnel_benchtime: wait4");
      return 2;
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) {
    std::perror("quarnel_benchtime: report");
    return 2;
  }
  auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  // ru_maxrss is in KiB on Linux.
  std::fprintf(f, "%.6f %ld %.6f\n", took.count(), ru.ru_maxrss,
               secs(ru.ru_utime) + secs(ru.ru_stime));
  std::fclose(f);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
