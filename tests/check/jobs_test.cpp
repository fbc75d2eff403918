// --jobs: quarnel-check, quarnel-repair (-n --json, and the copy it writes) and the
// examination quarnel-browse serves from give the same output, messages and exit status
// with 2, 3 and 7 workers as with one, on the sample, its damaged copy and generated
// databases with deleted, locked, unlisted and unreadable slots, a cut file and a NEXT
// SLOT past the end.
#ifdef QUARNEL_HAVE_JSON
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "browse/state.h"
#include "check/check_run.h"
#include "core/common/out.h"
#include "core/companion/companion.h"
#include "fixture/builder.h"
#include "fixture/generated_db.h"
#include "fixture/run.h"
#include "repair/repair_run.h"

namespace quarnel::check::testing {
namespace {

namespace fs = std::filesystem;
namespace fx = quarnel::fixture;

const char* const sample_files[] = {"library.dbd", "library.d01", "library.d02", "ombrix.ctb"};

// A database for the table: written into `dir` under the name it returns.
struct db_case {
  const char* name;
  std::function<std::string(const std::string& dir)> write;
};

std::string copy_sample(const std::string& dir, const char* from) {
  for (const char* f : sample_files) {
    fs::path src = fs::path(from) / f;
    if (!fs::exists(src)) src = fs::path(QUARNEL_SAMPLE_DIR) / f;  // the country table
    fs::copy_file(src, fs::path(dir) / f);
  }
  return "library";
}

// A generated database (three data files, the third one SPARE's) from `seed`, with
// `damage` done to it before it is written and `after` to the files written.
std::string generated(const std::string& dir, std::uint32_t seed,
                      const std::function<void(fx::model&)>& damage = {},
                      const std::function<void(const std::string&)>& after = {}) {
  fx::model m = fx::generate(seed, true, {"test", true});
  if (damage) damage(m);
  fx::write_db(m.b, dir, "test");
  if (after) after(dir);
  return "test";
}

// `n` bytes of the data files past page zero set to values drawn from `seed`: lock
// bits, record types, deleted marks, addresses and links, wherever they fall.
void scribble(const std::string& dir, std::uint32_t seed, int n) {
  std::mt19937 rng(seed);
  for (const char* f : {"test.d01", "test.d02"}) {
    const std::string path = dir + "/" + f;
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = static_cast<std::uint32_t>(fs::file_size(path));
    for (int i = 0; i < n; ++i) {
      io.seekp(static_cast<std::streamoff>(512 + rng() % (size - 512)));
      const char b = static_cast<char>(rng() % 4 == 0 ? 0 : rng() & 0xff);
      io.write(&b, 1);
    }
  }
}

const db_case databases[] = {
    {"sample", [](const std::string& d) { return copy_sample(d, QUARNEL_SAMPLE_DIR); }},
    {"damaged_sample", [](const std::string& d) { return copy_sample(d, QUARNEL_DAMAGED_DIR); }},
    {"generated_clean", [](const std::string& d) { return generated(d, 7); }},
    // Every deleted slot of test.d01 off its chain (the head cleared: unlisted), and the
    // lock bit of every live slot of test.d02.
    {"unlisted_and_locked",
     [](const std::string& d) {
       return generated(d, 11, [](fx::model& m) {
         m.b.files[0].dchain = 0;
         for (auto& [s, b] : m.b.files[1].slots)
           if (b.size() >= 2 && !(b[1] & 0x80)) b[1] = static_cast<unsigned char>(b[1] | 0x40);
       });
     }},
    {"scribbled_a_little",
     [](const std::string& d) {
       return generated(d, 29, {}, [](auto& p) { scribble(p, 1, 12); });
     }},
    {"scribbled_a_lot",
     [](const std::string& d) {
       return generated(d, 4242, {}, [](auto& p) { scribble(p, 2, 200); });
     }},
    // test.d02 cut inside a slot: the slots from there on cannot be read whole.
    {"cut_part_way",
     [](const std::string& d) {
       return generated(d, 31, {}, [](const std::string& p) {
         const fs::path f = fs::path(p) / "test.d02";
         fs::resize_file(f, fs::file_size(f) * 2 / 3 + 7);
       });
     }},
    // NEXT SLOT of test.d01 far past the file's end, and test.d02's below slots that
    // hold records (the bytes beyond NEXT SLOT, and links into them).
    {"next_slot_past_end_and_short",
     [](const std::string& d) {
       return generated(d, 918273, [](fx::model& m) {
         m.b.files[0].next += 1000;
         m.b.files[1].next = 5;
       });
     }},
    {"scribbled_and_cut",
     [](const std::string& d) {
       return generated(d, 5, {}, [](const std::string& p) {
         scribble(p, 3, 60);
         fs::resize_file(fs::path(p) / "test.d01", 512 + 3 * 512 + 100);
       });
     }},
};

// Option sets of the checker; "@1" is replaced by the database's first data file.
const std::vector<std::vector<std::string>> check_options = {
    {},
    {"--json"},
    {"-q"},
    {"--max-findings=3"},
    {"--json", "--max-findings=2", "--strict"},
    {"--max-findings=0", "--ignore=slot-locked,chain-lost"},
    {"--json", "@1"},
};

class Jobs : public ::testing::TestWithParam<db_case> {};

TEST_P(Jobs, CheckerGivesTheSameForEveryNumberOfWorkers) {
  fx::temp_dir dir;
  const std::string name = GetParam().write(dir.path);
  const std::string first = name == "library" ? "library.d01" : "test.d01";
  for (std::vector<std::string> opts : check_options) {
    for (std::string& o : opts)
      if (o == "@1") o = first;
    auto with = [&](int jobs) {
      std::vector<std::string> a = {"--no-progress", "--jobs=" + std::to_string(jobs)};
      bool named = false;
      for (const std::string& o : opts)
        if (o == first)
          named = true;
        else
          a.push_back(o);
      a.push_back(name);
      if (named) a.push_back(first);
      return run_in_process(dir.path, a);
    };
    const outcome one = with(1);
    // The run did check something: a summary, or findings, or a message.
    if (opts != std::vector<std::string>{"-q"}) {
      EXPECT_FALSE(one.out.empty() && one.err.empty()) << ::testing::PrintToString(opts);
    }
    for (int jobs : {2, 3, 7}) {
      const outcome n = with(jobs);
      const std::string what = ::testing::PrintToString(opts) + " --jobs=" + std::to_string(jobs);
      EXPECT_EQ(n.status, one.status) << what;
      EXPECT_EQ(n.out, one.out) << what;
      EXPECT_EQ(n.err, one.err) << what;
    }
  }
}

TEST_P(Jobs, RepairGivesTheSameForEveryNumberOfWorkers) {
  fx::temp_dir dir;
  const std::string name = GetParam().write(dir.path);
  auto dry = [&](int jobs) {
    return repair::testing::run_in_process(
        dir.path, {"--no-progress", "-n", "--json", "--jobs=" + std::to_string(jobs), name});
  };
  auto into = [&](int jobs, const std::string& out) {
    return repair::testing::run_in_process(
        dir.path, {"--no-progress", "--jobs=" + std::to_string(jobs), name, out});
  };
  const repair::testing::outcome one = dry(1);
  fx::temp_dir out1;
  const repair::testing::outcome copy1 = into(1, out1.path + "/copy");
  const auto files1 = repair::testing::files_of(out1.path + "/copy");
  for (int jobs : {2, 3, 7}) {
    const repair::testing::outcome n = dry(jobs);
    EXPECT_EQ(n.status, one.status) << jobs;
    EXPECT_EQ(n.out, one.out) << jobs;
    EXPECT_EQ(n.err, one.err) << jobs;
    fx::temp_dir outn;
    const repair::testing::outcome copyn = into(jobs, outn.path + "/copy");
    EXPECT_EQ(copyn.status, copy1.status) << jobs;
    EXPECT_EQ(copyn.out, copy1.out) << jobs;
    // The messages name the output directory, which differs.
    EXPECT_EQ(copyn.err.size() > 0, copy1.err.size() > 0) << jobs << copyn.err;
    EXPECT_EQ(repair::testing::files_of(outn.path + "/copy"), files1) << jobs;
  }
}

// What the view serves comes from its examination: the findings it keeps and each
// slot's record type.
TEST_P(Jobs, BrowseExaminationGivesTheSameForEveryNumberOfWorkers) {
  fx::temp_dir dir;
  const std::string name = GetParam().write(dir.path);
  ::setenv("DBDPATH", dir.path.c_str(), 1);
  ::setenv("DBFPATH", dir.path.c_str(), 1);
  ::setenv("CTBPATH", QUARNEL_SAMPLE_DIR, 1);
  auto examine = [&](int jobs, browse::context& c) {
    quarnel::companion::reset();
    c.opts.dbname = name.c_str();
    c.opts.jobs = jobs;
    const bool ok = browse::examine(c);
    out_discard();
    quarnel::companion::reset();
    return ok;
  };
  browse::context one;
  const bool ok1 = examine(1, one);
  for (int jobs : {2, 7}) {
    browse::context n;
    EXPECT_EQ(examine(jobs, n), ok1) << jobs;
    EXPECT_EQ(n.findings_seen, one.findings_seen) << jobs;
    ASSERT_EQ(n.findings.size(), one.findings.size()) << jobs;
    for (std::size_t i = 0; i < n.findings.size(); ++i)
      EXPECT_EQ(n.findings[i].message, one.findings[i].message) << jobs << " " << i;
    EXPECT_EQ(n.eng.slot_types, one.eng.slot_types) << jobs;
    EXPECT_EQ(n.eng.marks, one.eng.marks) << jobs;
  }
  ::unsetenv("CTBPATH");
}

// A number of workers that is not one from 1 to 256 is a usage error in each tool that
// takes --jobs, before anything is read.
TEST(JobsOption, OutsideOneTo256IsAUsageError) {
  fx::temp_dir dir;
  struct usage {
    std::string value;
    bool ok;
  };
  const usage values[] = {{"0", false}, {"257", false}, {"-1", false}, {"x", false},
                          {"", false},  {"2x", false},  {"1", true},   {"256", true}};
  const std::string tail = " --help' for more information.\n";
  for (const usage& u : values) {
    const std::string want =
        u.ok ? "" : "--jobs wants a number of workers from 1 to 256, not '" + u.value + "'\n";
    const outcome c = run_in_process(dir.path, {"--jobs=" + u.value, "--help"});
    EXPECT_EQ(c.status, u.ok ? 0 : 2) << u.value;
    EXPECT_EQ(c.err, u.ok ? "" : "quarnel-check: " + want + "Try 'quarnel-check" + tail) << u.value;
    const repair::testing::outcome r =
        repair::testing::run_in_process(dir.path, {"-j", u.value, "--help"});
    EXPECT_EQ(r.status, u.ok ? 0 : 2) << u.value;
    EXPECT_EQ(r.err, u.ok ? "" : "quarnel-repair: " + want + "Try 'quarnel-repair" + tail)
        << u.value;
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, Jobs, ::testing::ValuesIn(databases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace quarnel::check::testing
#endif
