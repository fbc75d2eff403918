// libFuzzer target of quarnel-browse: one input is a database (the checker's layout,
// tests/check/check_input.h), examined in-process and asked for its pages' JSON answers.
// Besides the sanitizers, every run must keep the rules that fuzzing::rules states.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "browse/browse_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarnel::browse::fuzzing::outcome o = quarnel::browse::fuzzing::one_view(data, size);
  if (std::string broke = quarnel::browse::fuzzing::rules(o); !broke.empty()) {
    std::fprintf(stderr, "quarnel-browse run broke its rules: %s\n", broke.c_str());
    std::abort();
  }
  return 0;
}
