// libFuzzer target of quarnel-repair: one input is laid out as the checker's fuzz inputs
// (tests/repair/repair_input.h), repaired in-process; every copy the repair accepts must
// check with no error and repair to itself, as fuzzing::rules states.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "repair/repair_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarnel::repair::fuzzing::outcome o = quarnel::repair::fuzzing::one_repair(data, size);
  if (std::string broke = quarnel::repair::fuzzing::rules(o); !broke.empty()) {
    std::fprintf(stderr, "quarnel-repair run broke its rules: %s\n", broke.c_str());
    std::abort();
  }
  return 0;
}
