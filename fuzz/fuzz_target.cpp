// libFuzzer target: one input is a dictionary, a data file, a country table, option
// bits and a requested slot (layout in tests/robust/one_input.h), run through the whole
// tool in-process. Besides the sanitizers, every run must keep the exit-status and
// message rules that robust::check states.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "robust/one_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "UTC", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarnel::robust::outcome o = quarnel::robust::one_input(data, size);
  if (std::string broke = quarnel::robust::check(o); !broke.empty()) {
    std::fprintf(stderr, "quarnel run broke its rules: %s\n", broke.c_str());
    std::abort();
  }
  return 0;
}
