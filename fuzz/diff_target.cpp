// libFuzzer target of quarnel-diff: one input is a database and the edits that make a
// second copy of it (layout in tests/diff/diff_input.h), compared in-process. Besides
// the sanitizers, every run must keep the rules that fuzzing::rules states.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diff/diff_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarnel::diff::fuzzing::outcome o = quarnel::diff::fuzzing::one_diff(data, size);
  if (std::string broke = quarnel::diff::fuzzing::rules(o); !broke.empty()) {
    std::fprintf(stderr, "quarnel-diff run broke its rules: %s\n", broke.c_str());
    std::abort();
  }
  return 0;
}
