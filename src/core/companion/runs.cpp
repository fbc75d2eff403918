// How many workers a companion runs.
#include "core/companion/runs.h"

#include <sched.h>

#include <charconv>
#include <cstring>

namespace quarnel::companion {

int default_jobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This also fails where the kernel's CPU mask is wider than cpu_set_t, and one worker is the
  // answer then.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n < 1 ? 1 : (n > 8 ? 8 : n);
}

bool parse_jobs(const char* text, int& jobs) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  const char* end = text + std::strlen(text);
  int v = 0;
  auto r = std::from_chars(text, end, v);
  // "8x" parses as 8 but stops before `end`; digits too large for an int set `ec`. Any refusal
  // leaves `jobs` as it was.
  if (r.ec != std::errc{} || r.ptr != end || v < 1 || v > jobs_max) return false;
  jobs = v;
  return true;
}

}  // namespace quarnel::companion
