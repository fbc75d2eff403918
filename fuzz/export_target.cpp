// libFuzzer target of quarnel-export: one input is a dictionary, a data file, option bits
// and --slots and --type texts (layout in tests/export/export_input.h), run through the
// whole exporter in-process. Besides the sanitizers, every run must keep the rules that
// fuzzing::check states (exit statuses, messages, ASCII JSON lines, UTF-8 CSV), and a
// run with two workers must give the same results as the run with one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "export/export_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel::exporter::fuzzing;
  outcome o = one_input(data, size);
  if (std::string broke = check(o); !broke.empty()) {
    std::fprintf(stderr, "quarnel-export run broke its rules: %s\n", broke.c_str());
    std::abort();
  }
  if (std::string differs = same_with_two_workers(data, size, o); !differs.empty()) {
    std::fprintf(stderr, "quarnel-export --jobs=2 differs from --jobs=1: %s\n", differs.c_str());
    std::abort();
  }
  return 0;
}
