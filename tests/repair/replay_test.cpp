// Replays the repair's fuzz corpus (fuzz/corpus-repair) and every input that once broke
// a run (fuzz/regressions-repair) through the fuzz target's own entry function: each
// copy the repair accepts checks with no error and repairs to itself, and the log of
// every copy written undoes it to the input, sizes included (files emptied grow), and
// holds each error left.
#ifdef QUARNEL_HAVE_JSON
#include <gtest/gtest.h>

#include <filesystem>

#include "repair/repair_input.h"
#include "repair/repair_run.h"

namespace quarnel::repair::fuzzing {
namespace {

namespace fs = std::filesystem;

TEST(RepairReplay, CorpusAndRegressions) {
  std::vector<fs::path> files = robust::fuzz_inputs("corpus-repair");
  ASSERT_GE(files.size(), 20u) << "inputs missing from fuzz/corpus-repair";
  for (const fs::path& f : robust::fuzz_inputs("regressions-repair")) files.push_back(f);
  int unchanged = 0, repaired = 0, refused = 0, lost = 0, grown = 0, left = 0;
  for (const fs::path& f : files) {
    std::vector<unsigned char> b = robust::read_input(f);
    outcome o = one_repair(b.data(), b.size());
    EXPECT_EQ(rules(o), "") << f << "\n" << o.out.substr(0, 2000) << o.err.substr(0, 2000);
    unchanged += o.status == status_unchanged;
    repaired += o.status == status_repaired;
    refused += o.status == status_failed;
    lost += o.status == status_loss;
    if (o.status == status_unchanged || o.status == status_repaired ||
        o.status == status_errors_left) {
      const std::string root = detail::the_place().root;
      std::map<std::string, std::string> in = testing::files_of(root + "/d"),
                                         copy = testing::files_of(root + "/o");
      for (const auto& [name, bytes] : in)
        grown += copy.count(name) && copy[name].size() > bytes.size();
      if (o.status == status_errors_left) {
        // Every error left is in the log, -q or not.
        ++left;
        std::vector<nlohmann::json> log = testing::json_lines(copy["repair.log"]);
        long remaining = 0;
        for (const nlohmann::json& l : log)
          if (l.contains("remaining")) {
            ++remaining;
            EXPECT_EQ(l["remaining"]["severity"], "error") << f;
          }
        EXPECT_EQ(remaining, log.back()["summary"]["check"]["errors"]) << f;
      }
      EXPECT_EQ(testing::undo_log(copy), "") << f;
      for (const auto& [name, bytes] : copy)
        EXPECT_EQ(bytes, in[name]) << f << ": the log does not undo the copy of " << name;
    }
  }
  // The corpus reaches whole repairs, not only refusals.
  EXPECT_GT(unchanged, 0);
  EXPECT_GT(repaired, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GT(lost, 0);
  EXPECT_GT(grown, 0);
  // Errors left (exit 3) are checked above wherever an input leaves some; the inputs that
  // did had dictionaries whose pointers overlap the slot header, refused now (exit 2).
  (void)left;
}

// The rules catch what they are for.
TEST(RepairReplay, RulesCatchBadOutcomes) {
  outcome none = one_repair(nullptr, 0);
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(rules(none), "");
  outcome bad;
  bad.status = 1;
  bad.check = 1;
  bad.again = 0;
  EXPECT_NE(rules(bad), "");
  bad.check = 0;
  bad.again = 1;
  EXPECT_NE(rules(bad), "");
  bad.again = 0;
  bad.same = false;
  EXPECT_NE(rules(bad), "");
  bad.same = true;
  EXPECT_EQ(rules(bad), "");
  bad.invented = "a.d01:3";
  EXPECT_NE(rules(bad), "");
  bad.invented.clear();
  bad.lost_unasked = "a.d01";
  EXPECT_NE(rules(bad), "");
  bad.lost_unasked.clear();
  bad.zero_live = "a.d01:5";
  EXPECT_NE(rules(bad), "");
  bad.zero_live.clear();
  bad.live_lost = "a.d01:2";
  EXPECT_NE(rules(bad), "");
  bad.live_lost.clear();
  EXPECT_EQ(rules(bad), "");
}

}  // namespace
}  // namespace quarnel::repair::fuzzing
#endif
