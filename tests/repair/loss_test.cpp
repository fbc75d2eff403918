// Tests of losses: a data file emptied or cut short needs --accept-loss.
// Without it: exit 4, nothing written, each lost range and what points into it said;
// with it the copy is written, the summary names the loss, and the log rebuilds the
// sources' sizes and bytes.
#ifdef QUARNEL_HAVE_JSON
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "check/check_run.h"
#include "fixture/builder.h"
#include "fixture/run.h"
#include "repair/repair_run.h"

namespace quarnel::repair::testing {
namespace {

namespace fx = quarnel::fixture;
namespace fs = std::filesystem;

// DEPT 0-2 in ls.d01 (slots 1-3), EMP 0-4 in ls.d02 (slots 1-5); set STAFF: DEPT 0 owns
// EMP 0, 1, 2, DEPT 1 owns EMP 3, DEPT 2 owns EMP 4. Each page zero holds both stamps.
fx::built_db staff_db() {
  auto fld = [](std::string n) { return fx::db_field{std::move(n), 'l', 4, {}, false, -1, {}}; };
  fx::db_schema s;
  s.files = {{"ls.d01", 'd', 0, 0, 256}, {"ls.d02", 'd', 0, 0, 256}};
  s.types = {{"DEPT", 0, false, false, {fld("DEPT_NO")}},
             {"EMP", 1, false, false, {fld("EMP_NO")}}};
  s.sets = {{"STAFF", "DEPT", {"EMP"}, false}};
  fx::db_records r;
  for (int i = 0; i < 3; ++i) r.records.push_back({"DEPT", 0, false, false, 0, 0, {}, {}});
  for (int i = 0; i < 5; ++i) r.records.push_back({"EMP", 0, false, false, 0, 0, {}, {}});
  r.links = {{"STAFF", 0, 3, 0},
             {"STAFF", 0, 4, 0},
             {"STAFF", 0, 5, 0},
             {"STAFF", 1, 6, 0},
             {"STAFF", 2, 7, 0}};
  r.stamps = {{1700000001, 1690000001}, {1700000002, 1690000002}};
  return fx::build(s, r);
}

// The names in a directory that are not temporary (do not start with a dot).
std::vector<std::string> final_names(const fs::path& dir) {
  std::vector<std::string> v;
  if (!fs::exists(dir)) return v;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] != '.') v.push_back(e.path().filename());
  return v;
}

TEST(RepairLoss, NeedsConsentAndLogRebuildsTheSource) {
  const fx::built_db b = staff_db();
  ASSERT_EQ(b.places[5].file, 1);
  ASSERT_EQ(b.places[5].slot, 3);
  // ls.d02 cut 5 bytes into slot 3, which holds EMP 2.
  const std::int64_t cut = b.places[5].offset + 5;
  struct loss_case {
    const char* name;
    const char* file;
    std::int64_t size;
    std::string says;  // the message after "quarnel-repair: "
    nlohmann::json lost;
    std::string summary;  // in the summary line
  };
  const loss_case cases[] = {
      // Every EMP's owner pointer names a DEPT of ls.d01 (slots 1-3): five members.
      {"emptied",
       "ls.d01",
       0,
       "ls.d01: slots 1 to at least 3 lost (the file is 0 bytes; its former size is unknown); 5 "
       "members in ls.d02 point into them",
       {{"file", "ls.d01"},
        {"first", 1},
        {"last", 3},
        {"last_is_lower_bound", true},
        {"why", "the file is 0 bytes; its former size is unknown"},
        {"members", 5},
        {"owners", 0}},
       "; lost with --accept-loss: ls.d01 slots 1 to at least 3 (the file is 0 bytes; its former "
       "size is unknown);"},
      // NEXT SLOT is 6 and slots 1-2 remain: DEPT 0's last (EMP 2), DEPT 1's and DEPT 2's
      // first and last (EMP 3, EMP 4) name lost slots, and so does EMP 1's next (EMP 2).
      {"cut short",
       "ls.d02",
       cut,
       "ls.d02: slots 3-5 lost (the file is " + std::to_string(cut) +
           " bytes, too short for NEXT SLOT 6); 3 owners in ls.d01, 1 member in ls.d02 point "
           "into them",
       {{"file", "ls.d02"},
        {"first", 3},
        {"last", 5},
        {"why", "the file is " + std::to_string(cut) + " bytes, too short for NEXT SLOT 6"},
        {"members", 1},
        {"owners", 3}},
       "; lost with --accept-loss: ls.d02 slots 3-5 (the file is " + std::to_string(cut) +
           " bytes, too short for NEXT SLOT 6);"},
      // Shorter than page zero: the DEPTs' first and last name EMPs up to slot 5.
      {"shorter than page zero",
       "ls.d02",
       10,
       "ls.d02: slots 1 to at least 5 lost (the file is 10 bytes, too short for page zero; its "
       "former size is unknown); 3 owners in ls.d01 point into them",
       {{"file", "ls.d02"},
        {"first", 1},
        {"last", 5},
        {"last_is_lower_bound", true},
        {"why", "the file is 10 bytes, too short for page zero; its former size is unknown"},
        {"members", 0},
        {"owners", 3}},
       "; lost with --accept-loss: ls.d02 slots 1 to at least 5 (the file is 10 bytes, too short "
       "for page zero; its former size is unknown);"},
      // 20 bytes: NEXT SLOT (6) survives, so the range is exact; the EMPs that pointed
      // into it are lost with it, and the DEPTs' first and last name them.
      {"shorter than page zero, NEXT SLOT held",
       "ls.d02",
       20,
       "ls.d02: slots 1-5 lost (the file is 20 bytes, too short for page zero (NEXT SLOT 6)); 3 "
       "owners in ls.d01 point into them",
       {{"file", "ls.d02"},
        {"first", 1},
        {"last", 5},
        {"why", "the file is 20 bytes, too short for page zero (NEXT SLOT 6)"},
        {"members", 0},
        {"owners", 3}},
       "; lost with --accept-loss: ls.d02 slots 1-5 (the file is 20 bytes, too short for page "
       "zero (NEXT SLOT 6));"},
  };
  for (const loss_case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::temp_dir dir, outs;
    fx::write_db(b, dir.path, "ls");
    fs::resize_file(dir.path + "/" + c.file, static_cast<std::uintmax_t>(c.size));
    const auto src = files_of(dir.path);
    const std::string want_err = "quarnel-repair: " + c.says + "\n";

    for (const std::vector<std::string>& args : {std::vector<std::string>{"ls", outs / "a"},
                                                 {"-q", "ls", outs / "a"},
                                                 {"-n", "ls"},
                                                 {"-n", "--json", "ls"}}) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      outcome o = run_in_process(dir.path, args);
      EXPECT_EQ(o.status, 4);
      EXPECT_EQ(o.err.substr(0, want_err.size()), want_err);
      EXPECT_NE(o.err.find("--accept-loss"), std::string::npos) << o.err;
      EXPECT_EQ(final_names(outs / "a"), std::vector<std::string>{});
      EXPECT_EQ(files_of(dir.path), src);
      if (args[0] != "-n") {
        EXPECT_EQ(o.out, "");
      } else if (args[1] != "--json") {
        // The whole plan, the change that gives up the slots marked.
        EXPECT_NE(o.out.find(std::string(c.file) + ":0: changed: "), std::string::npos) << o.out;
        EXPECT_NE(o.out.find(" [needs --accept-loss]\n"), std::string::npos) << o.out;
      } else {
        // One change needs consent: page zero of the file (the emptied file's whole page
        // zero, or NEXT SLOT of the file cut short), marked "consent":true; the summary's
        // status is 4.
        std::vector<nlohmann::json> lines = json_lines(o.out);
        ASSERT_FALSE(lines.empty());
        std::vector<nlohmann::json> consent;
        for (const nlohmann::json& l : lines)
          if (l.contains("consent")) consent.push_back(l);
        ASSERT_EQ(consent.size(), 1u) << o.out;
        EXPECT_EQ(consent[0]["consent"], true);
        EXPECT_EQ(consent[0]["file"], c.file);
        EXPECT_EQ(consent[0]["slot"], 0);
        EXPECT_EQ(consent[0]["offset"], c.size < 24 ? 0 : 8);
        EXPECT_EQ(lines.back()["summary"]["status"], 4);
      }
    }

    outcome o = run_in_process(dir.path, {"--accept-loss", "ls", outs / "b"});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.out.find(c.summary), std::string::npos) << o.out;
    EXPECT_EQ(files_of(dir.path), src);
    check::testing::outcome chk = check::testing::run_in_process(outs / "b", {"--json", "ls"});
    EXPECT_EQ(chk.status, 0) << chk.out;
    // The copy of the file lost is a valid empty data file: 24 bytes of page zero (NEXT
    // SLOT 1 at 8, no chain, stamps 0 where the source did not hold them) that exports.
    const std::string lost_copy = fixture::read_file(outs / "b" + "/" + c.file);
    if (c.size < 24) {
      ASSERT_EQ(lost_copy.size(), 24u);
      std::string want_pz(24, '\0');
      want_pz[8] = 1;
      if (c.size >= 20) want_pz.replace(16, 4, "\x02\xf1\x53\x65");  // 1700000002
      EXPECT_EQ(lost_copy, want_pz);
    }
    fixture::run_result ex = fixture::run_program(
        QUARNEL_EXPORT_BIN, {"ls", c.file}, outs / "b",
        {{{"DBDPATH", outs / "b"}, {"DBFPATH", outs / "b"}}, {}, {}, false, false, false});
    EXPECT_EQ(ex.status, 0) << ex.err;

    std::map<std::string, std::string> copy = files_of(outs / "b");
    nlohmann::json sum = json_lines(copy.at("repair.log")).back()["summary"];
    EXPECT_EQ(sum["lost"], nlohmann::json::array({c.lost}));
    EXPECT_EQ(sum["status"], 1);
    for (const nlohmann::json& f : sum["files"]) {
      const std::string n = f["file"];
      EXPECT_EQ(f["size_before"], src.at(n).size()) << n;
      EXPECT_EQ(f["size_after"], copy.at(n).size()) << n;
    }
    EXPECT_EQ(undo_log(copy), "");
    for (const auto& [name, bytes] : src) EXPECT_EQ(copy.at(name), bytes) << name;
  }
}

}  // namespace
}  // namespace quarnel::repair::testing
#endif
