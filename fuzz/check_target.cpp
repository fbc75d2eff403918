// libFuzzer target of quarnel-check: one input is a dictionary, up to three data files
// and option bits (layout in tests/check/check_input.h), checked in-process. Besides
// the sanitizers, every run must keep the rules that fuzzing::rules states, and give the
// same output, messages and exit status with two workers as with one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "check/check_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarnel::check::fuzzing::outcome o = quarnel::check::fuzzing::one_check(data, size);
  std::string broke = quarnel::check::fuzzing::rules(o);
  if (broke.empty()) broke = quarnel::check::fuzzing::same_with_two_workers(data, size, o);
  if (!broke.empty()) {
    std::fprintf(stderr, "quarnel-check run broke its rules: %s\n", broke.c_str());
    std::abort();
  }
  return 0;
}
