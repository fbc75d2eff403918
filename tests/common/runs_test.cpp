// Runs of work on worker threads handed on in run order: the order, the bound on the
// runs held at once, a failing run, a failing hand-on, and the --jobs values.
#include "core/companion/runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarnel::companion {
namespace {

TEST(OrderedRuns, EmitsEveryRunInOrderWhateverTheWorkers) {
  // One job is the case without parallel work; with the others, runs may finish out of order, yet
  // the hand-on must still see 0, 1, 2 and so on.
  for (int jobs : {1, 2, 3, 7}) {
    // A plain vector with no lock: the test relies on hand-on calls never overlapping.
    std::vector<std::int64_t> seen;
    ordered_runs<std::vector<std::int64_t>>(
        100, jobs, 4,
        [](std::int64_t k, std::vector<std::int64_t>& r) {
          r.assign(static_cast<std::size_t>(k % 5 + 1), k);  // runs of unlike sizes
        },
        [&](std::int64_t k, std::vector<std::int64_t>& r) {
          // A failed ASSERT leaves only this lambda, so k is not recorded and the size check after
          // the call fails too.
          ASSERT_EQ(r.size(), static_cast<std::size_t>(k % 5 + 1));
          for (std::int64_t v : r) ASSERT_EQ(v, k);
          seen.push_back(k);
        });
    ASSERT_EQ(seen.size(), 100u) << jobs << " jobs";
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<std::int64_t>(i));
  }
}

TEST(OrderedRuns, HoldsNoMoreRunsThanTheWindow) {
  // A run counts as held from its work until its hand-on. With 6 workers and a window of 3, the
  // window is the tighter limit.
  std::atomic<int> held{0}, most{0};
  ordered_runs<int>(
      200, 6, 3,
      [&](std::int64_t, int& r) {
        int now = ++held;
        int m = most.load();
        // A failed exchange reloads m, so the loop ends once this thread's count is stored or
        // another has stored one at least as high.
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        r = now;
      },
      [&](std::int64_t, int&) { --held; });
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);
}

TEST(OrderedRuns, AFailingRunStopsAfterTheRunsBeforeIt) {
  for (int jobs : {1, 4}) {
    std::vector<std::int64_t> seen;
    try {
      ordered_runs<int>(
          1000, jobs, 8,
          [](std::int64_t k, int& r) {
            // Later runs may already be done when this throws, but they must not be handed on:
            // seen ends as 0 to 36, 37 entries.
            if (k == 37) throw std::runtime_error("run 37");
            r = static_cast<int>(k);
          },
          [&](std::int64_t k, int&) { seen.push_back(k); });
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "run 37");
    }
    ASSERT_EQ(seen.size(), 37u) << jobs << " jobs";
    EXPECT_EQ(seen.back(), 36);
  }
}

TEST(OrderedRuns, AFailingHandOnStopsTheWork) {
  // Runs 0 to 5 reach the hand-on, so with the window of 8 at most 14 of the 100000 may start.
  std::atomic<std::int64_t> worked{0};
  EXPECT_THROW(ordered_runs<int>(
                   100000, 4, 8, [&](std::int64_t, int& r) { r = static_cast<int>(++worked); },
                   [](std::int64_t k, int&) {
                     if (k == 5) throw std::runtime_error("broken pipe");
                   }),
               std::runtime_error);
  // The runs taken before the hand-on failed (at most the window past it), no more.
  EXPECT_LE(worked.load(), 6 + 8);
}

TEST(Jobs, Values) {
  struct row {
    const char* text;
    bool ok;
    int jobs;
  };
  const row rows[] = {{"1", true, 1},   {"8", true, 8},           {"256", true, 256},
                      {"0", false, 0},  {"257", false, 0},        {"-1", false, 0},
                      {"", false, 0},   {"2x", false, 0},         {" 2", false, 0},
                      {"+2", false, 0}, {"99999999999", false, 0}};
  for (const row& r : rows) {
    // A value no row expects, which shows that a refused text leaves the caller's variable
    // untouched.
    int jobs = -7;
    EXPECT_EQ(parse_jobs(r.text, jobs), r.ok) << r.text;
    EXPECT_EQ(jobs, r.ok ? r.jobs : -7) << r.text;
  }
  int unused = 0;
  EXPECT_FALSE(parse_jobs(nullptr, unused));
  const int d = default_jobs();
  EXPECT_GE(d, 1);
  EXPECT_LE(d, 8);
}

}  // namespace
}  // namespace quarnel::companion
