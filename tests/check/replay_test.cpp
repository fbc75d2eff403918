// Replays the checker's fuzz corpus (fuzz/corpus-check) and every input that once broke
// a run (fuzz/regressions-check) through the fuzz target's own entry function, so that
// both CI builds, the sanitizer one included, keep them fixed without libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "check/check_input.h"

namespace quarnel::check::fuzzing {
namespace {

namespace fs = std::filesystem;

using robust::fuzz_inputs;
using robust::read_input;

TEST(CheckReplay, CorpusAndRegressions) {
  std::vector<fs::path> files = fuzz_inputs("corpus-check");
  ASSERT_GE(files.size(), 20u) << "inputs missing from fuzz/corpus-check";
  for (const fs::path& f : fuzz_inputs("regressions-check")) files.push_back(f);
  int clean = 0, errors = 0;
  for (const fs::path& f : files) {
    std::vector<unsigned char> b = read_input(f);
    outcome o = one_check(b.data(), b.size());
    EXPECT_EQ(rules(o), "") << f << "\n" << o.err.substr(0, 2000);
    EXPECT_EQ(same_with_two_workers(b.data(), b.size(), o), "") << f;
    clean += o.status == 0;
    errors += o.status == 1;
  }
  // The corpus reaches whole checks, not only early refusals.
  EXPECT_GT(clean, 0);
  EXPECT_GT(errors, 0);
}

// The entry function itself: parts land as the files and options the layout says.
TEST(CheckReplay, InputLayout) {
  parts p;
  p.flags = opt::json | opt::quiet;
  outcome none = one_check(nullptr, 0);
  EXPECT_EQ(none.status, 2);  // no dictionary bytes: it cannot be loaded
  EXPECT_NE(none.err.find("quarnel-check: "), std::string::npos) << none.err;
  EXPECT_EQ(rules(none), "");
  std::vector<unsigned char> in = encode(p);
  ASSERT_EQ(in.size(), head_len);
  EXPECT_EQ(in[0], opt::json | opt::quiet);
  outcome o = one_check(in.data(), in.size());
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  // A bad outcome is caught.
  outcome bad;
  bad.status = 1;
  bad.out = "x\x1b\n";
  EXPECT_NE(rules(bad), "");
}

}  // namespace
}  // namespace quarnel::check::fuzzing
