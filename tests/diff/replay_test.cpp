// Replays quarnel-diff's fuzz corpus (fuzz/corpus-diff) and every input that once broke a
// run (fuzz/regressions-diff) through the fuzz target's own entry function; and the
// layout of an input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diff/diff_input.h"
#include "fixture/fixture.h"

namespace quarnel::diff::fuzzing {
namespace {

namespace fs = std::filesystem;

TEST(DiffReplay, CorpusAndRegressions) {
  std::vector<fs::path> files = robust::fuzz_inputs("corpus-diff");
  ASSERT_GE(files.size(), 20u) << "inputs missing from fuzz/corpus-diff";
  for (const fs::path& f : robust::fuzz_inputs("regressions-diff")) files.push_back(f);
  int same = 0, differ = 0;
  for (const fs::path& f : files) {
    std::vector<unsigned char> b = robust::read_input(f);
    outcome o = one_diff(b.data(), b.size());
    EXPECT_EQ(rules(o), "") << f << "\n" << o.err.substr(0, 2000) << o.out.substr(0, 2000);
    same += o.status == 0;
    differ += o.status == 1;
  }
  // The corpus reaches whole comparisons of both outcomes, not only early refusals.
  EXPECT_GT(same, 0);
  EXPECT_GT(differ, 0);
}

// The checker's corpus, each input a database compared with an unchanged copy of itself:
// every comparison that runs finds nothing.
TEST(DiffReplay, CheckerCorpusAgainstItself) {
  int ran = 0;
  for (const fs::path& f : robust::fuzz_inputs("corpus-check")) {
    std::vector<unsigned char> b = robust::read_input(f);
    outcome o = one_diff(b.data(), b.size());
    EXPECT_EQ(rules(o), "") << f << "\n" << o.err.substr(0, 2000) << o.out.substr(0, 2000);
    ran += o.status == 0;
  }
  EXPECT_GT(ran, 0);
}

// An edit lands where the layout says: a byte of data file 0 XORed with 0 changes
// nothing; XORed with another value it makes the copies differ there.
TEST(DiffReplay, InputLayout) {
  outcome none = one_diff(nullptr, 0);
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(rules(none), "");
  check::fuzzing::parts p;
  p.flags = opt::quiet;
  fixture::buffer dict = fixture::dictionary_bytes(fixture::tiny_dict());
  p.dict.assign(dict.begin(), dict.end());
  fixture::buffer data = fixture::data_file_bytes(fixture::tiny_data(1));
  p.data = {std::vector<unsigned char>(data.begin(), data.end())};
  std::vector<unsigned char> in = check::fuzzing::encode(p);
  std::string base(in.begin(), in.end());
  base += std::string(separator) + std::string(separator) + std::string(separator);
  // File 1 (data file 0), offset 0x000008: the low byte of NEXT SLOT.
  std::string zero = base + std::string("\x01\x08\x00\x00\x00", 5);
  outcome z = one_diff(reinterpret_cast<const unsigned char*>(zero.data()), zero.size());
  EXPECT_FALSE(z.edited);
  EXPECT_EQ(z.status, 0) << z.err << z.out;
  EXPECT_EQ(z.out, "");
  std::string one = base + std::string("\x01\x08\x00\x00\x02", 5);
  outcome d = one_diff(reinterpret_cast<const unsigned char*>(one.data()), one.size());
  EXPECT_TRUE(d.edited);
  EXPECT_EQ(d.status, 1) << d.err;
  EXPECT_EQ(d.out, "t:0: changed: page zero: NEXT SLOT: 1 -> 3\n");
  EXPECT_EQ(rules(d), "");
}

}  // namespace
}  // namespace quarnel::diff::fuzzing
