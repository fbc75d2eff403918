// Replays quarnel-browse's fuzz corpus (fuzz/corpus-browse), the checker's (the same
// layout of input) and every input that once broke a run (fuzz/regressions-browse)
// through the fuzz target's own entry function, each answer parsed as JSON.
#ifdef QUARNEL_HAVE_JSON
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "browse/browse_input.h"

namespace quarnel::browse::fuzzing {
namespace {

namespace fs = std::filesystem;

TEST(BrowseReplay, CorpusAndRegressions) {
  std::vector<fs::path> files = robust::fuzz_inputs("corpus-check");
  ASSERT_GE(files.size(), 20u) << "inputs missing from fuzz/corpus-check";
  for (const char* dir : {"corpus-browse", "regressions-browse"})
    for (const fs::path& f : robust::fuzz_inputs(dir)) files.push_back(f);
  int examined = 0, found = 0, planned = 0;
  for (const fs::path& f : files) {
    std::vector<unsigned char> b = robust::read_input(f);
    outcome o = one_view(b.data(), b.size());
    EXPECT_EQ(rules(o), "") << f << "\n" << o.err.substr(0, 2000);
    examined += o.examined;
    planned += o.planned;
    for (std::size_t i = 0; i < o.answers.size(); ++i) {
      nlohmann::json j = nlohmann::json::parse(o.answers[i].body, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << f << " " << o.paths[i];
      if (o.paths[i] == "/findings" && !j.is_discarded()) found += j["total"].get<int>() > 0;
    }
  }
  // The inputs reach whole examinations, with findings among them, and plans shown.
  EXPECT_GT(examined, 0);
  EXPECT_GT(found, 0);
  EXPECT_GT(planned, 0);
}

// The shape check of the fuzz target catches what it must.
TEST(BrowseReplay, WellFormed) {
  for (const char* good : {"{}", R"({"a":[1,{"b":"x\"]"}]})", R"({"e":"\u00e9"})"})
    EXPECT_TRUE(well_formed(good)) << good;
  for (const char* bad :
       {"", "[]", "{", R"({"a":[}])", R"({"a":"x})", "{\"a\":\"\x01\"}", R"({"a":"\q"})"})
    EXPECT_FALSE(well_formed(bad)) << bad;
}

}  // namespace
}  // namespace quarnel::browse::fuzzing
#endif
