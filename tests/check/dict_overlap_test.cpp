// Dictionaries whose areas cannot be right: pointers over the slot header, the key
// bitmap, another pointer or a field, fields over the header or the key bitmap, areas
// past the record length. A table of cases on a small packed schema, with the findings
// worked out by hand, and the sample database with HOLDINGS' member pointer moved into
// COPIES', which is a dictionary finding (not set errors) and which the repair refuses.
#ifdef QUARNEL_HAVE_JSON
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check/check_run.h"
#include "fixture/builder.h"
#include "fixture/run.h"
#include "repair/repair_run.h"

namespace quarnel::check::testing {
namespace {

namespace fx = quarnel::fixture;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- the table

// Packed, one data file of 128-byte slots. A is timestamped, with optional keys 0 and
// 12, and owns S and U; B is a member of both. Every area ends where the next begins:
//   A: header 0-18, key bitmap 18-20 (keys 0 and 12: bytes 0 and 1 of it), set pointer
//      S 20-48, set pointer U 48-76, K 76-80, CODE 80-82, NAME 82-90; record length 90
//   B: header 0-10, member pointer S 10-34, member pointer U 34-58, V 58-62, group G
//      62-66 holding X 62-64 and Y 64-66; record length 66
// Records: A in slot 1, whose S holds the B records of slots 2 and 3; U is empty (every
// pointer of it zero), so that U can be moved anywhere that holds zeros.
fx::built_db table_db() {
  auto fld = [](std::string n, char t, int size, int key = -1) {
    return fx::db_field{std::move(n), t, size, {}, false, key, {}};
  };
  fx::db_schema s;
  s.packed = true;
  s.files = {{"t.d01", 'd', 0, 128, 1024}};
  fx::db_field g = fld("G", 'g', 0);
  g.members = {fld("X", 's', 2), fld("Y", 's', 2)};
  s.types = {
      {"A", 0, true, false, {fld("K", 'l', 4, 0), fld("CODE", 'c', 2, 12), fld("NAME", 'c', 8)}},
      {"B", 0, false, false, {fld("V", 'l', 4), g}}};
  s.sets = {{"S", "A", {"B"}, false}, {"U", "A", {"B"}, false}};
  fx::db_records r;
  for (const char* t : {"A", "B", "B"}) {
    fx::db_record rec;
    rec.type = t;
    if (rec.type == "A") rec.keys = {"K"};
    r.records.push_back(rec);
  }
  r.links = {{"S", 0, 1, 0}, {"S", 0, 2, 0}};
  return fx::build(s, r);
}

// What a case changes in the dictionary, by name.
struct edit {
  fx::built_db& b;
  int type(const char* t) { return fx::type_number(b.layout, t); }
  void owner_at(const char* set, int off) {
    b.layout.dict.sets[static_cast<std::size_t>(fx::set_number(b.layout, set))].owner_offset =
        static_cast<std::int16_t>(off);
  }
  void member_at(const char* set, int off) {  // of B, the set's one member type
    auto first =
        b.layout.dict.sets[static_cast<std::size_t>(fx::set_number(b.layout, set))].first_member;
    b.layout.dict.members[static_cast<std::size_t>(first)].member_offset =
        static_cast<std::int16_t>(off);
  }
  void field_at(const char* t, const char* f, int off) {
    b.layout.dict.fields[static_cast<std::size_t>(fx::field_of(b.layout, type(t), f).number)]
        .offset = static_cast<std::int16_t>(off);
  }
  void rec_len(const char* t, int len) {
    b.layout.dict.records[static_cast<std::size_t>(type(t))].rec_len =
        static_cast<std::int16_t>(len);
  }
};

// A finding as the table writes it: kind, and the set for a pointer ("" for none).
using seen = std::multiset<std::pair<std::string, std::string>>;

struct overlap_case {
  const char* name;
  std::function<void(edit&)> change;
  seen want;
  const char* message = nullptr;  // of the one finding, when given
};

const overlap_case cases[] = {
    {"as laid out, every area ending where the next begins", [](edit&) {}, {}},
    {"pointer over the header",
     [](edit& e) { e.member_at("S", 8); },  // B: 8-32 over the header 0-10
     {{"dict-pointer-overlap", "S"}},
     "record type B: member pointer of S at 8, 24 bytes, overlaps the slot header at 0, 10 "
     "bytes"},
    {"pointer over the timestamped header and the key bitmap: the header is named",
     [](edit& e) { e.owner_at("S", 16); },  // A: 16-44 over the header 0-18 and keys 18-20
     {{"dict-pointer-overlap", "S"}},
     "record type A: set pointer of S at 16, 28 bytes, overlaps the slot header at 0, 18 bytes"},
    {"pointer over the key bitmap",
     [](edit& e) { e.owner_at("S", 19); },  // A: 19-47 over keys 18-20, clear of U at 48
     {{"dict-pointer-overlap", "S"}},
     "record type A: set pointer of S at 19, 28 bytes, overlaps the optional key bitmap at 18, "
     "2 bytes"},
    {"pointer over pointer: reported once, on the one that starts first",
     [](edit& e) { e.member_at("U", 30); },  // B: U 30-54 over S 10-34, clear of V at 58
     {{"dict-pointer-overlap", "S"}},
     "record type B: member pointer of S at 10, 24 bytes, overlaps the member pointer of U at "
     "30, 24 bytes"},
    {"pointer over field",
     [](edit& e) { e.member_at("U", 36); },  // B: 36-60 over V 58-62
     {{"dict-pointer-overlap", "U"}},
     "record type B: member pointer of U at 36, 24 bytes, overlaps field V at 58, 4 bytes"},
    {"pointer over three fields: reported once, with the first to start",
     [](edit& e) { e.member_at("U", 40); },  // B: 40-64 over V, G and X
     {{"dict-pointer-overlap", "U"}},
     "record type B: member pointer of U at 40, 24 bytes, overlaps field V at 58, 4 bytes"},
    {"pointer over a field that starts before it",
     [](edit& e) { e.owner_at("U", 84); },  // A: 84-112 over NAME 82-90, and past 90
     {{"dict-pointer-overlap", "U"}, {"dict-outside-record", "U"}}},
    {"pointer past the record length",
     [](edit& e) { e.member_at("U", 66); },  // B: 66-90 after G, past 66
     {{"dict-outside-record", "U"}},
     "record type B: member pointer of U at 66, 24 bytes, reaches past the record length 66"},
    {"pointer past the slot: only dict-outside-slot",
     [](edit& e) { e.member_at("U", 110); },  // B: 110-134, the slot is 128
     {{"dict-outside-slot", "U"}}},
    {"field over the header",
     [](edit& e) { e.field_at("B", "V", 6); },  // B: 6-10
     {{"dict-field-overlap", ""}},
     "record type B: field V at 6, 4 bytes, overlaps the slot header at 0, 10 bytes"},
    {"field over the timestamped header",
     [](edit& e) { e.field_at("A", "K", 14); },  // A: 14-18, keys start at 18
     {{"dict-field-overlap", ""}}},
    {"field over the key bitmap",
     [](edit& e) { e.field_at("A", "CODE", 18); },  // A: 18-20, S starts at 20
     {{"dict-field-overlap", ""}},
     "record type A: field CODE at 18, 2 bytes, overlaps the optional key bitmap at 18, 2 "
     "bytes"},
    {"field past the record length (over fields too, which is no finding)",
     [](edit& e) { e.field_at("B", "V", 64); },  // B: 64-68 over G and Y, past 66
     {{"dict-outside-record", ""}},
     "record type B: field V at 64, 4 bytes, reaches past the record length 66"},
    {"record length short of a group: the group and both members",
     [](edit& e) { e.rec_len("B", 63); },  // G 62-66, X 62-64, Y 64-66
     {{"dict-outside-record", ""}, {"dict-outside-record", ""}, {"dict-outside-record", ""}}},
    {"fields over one another",
     [](edit& e) {
       e.field_at("B", "V", 62);     // on G and X
       e.field_at("A", "NAME", 76);  // 76-84 over K and CODE
     },
     {}},
    {"adjacent areas: a field and a pointer moved to end at the record length",
     [](edit& e) {
       e.field_at("B", "V", 66);  // 66-70, right after G
       e.rec_len("B", 94);
       e.member_at("U", 70);  // 70-94, right after V, ending at the record length
     },
     {}},
};

seen found_in(const outcome& o) {
  seen s;
  for (const nlohmann::json& f : o.findings)
    s.insert({f.at("kind").get<std::string>(),
              f.at("set").is_null() ? std::string() : f.at("set").get<std::string>()});
  return s;
}

TEST(DictOverlap, Table) {
  {
    // The layout the table is worked out on.
    fx::built_db b = table_db();
    const fx::db_layout& l = b.layout;
    int a = fx::type_number(l, "A"), bt = fx::type_number(l, "B");
    EXPECT_EQ(l.types[static_cast<std::size_t>(a)].key_bitmap, 18);
    EXPECT_EQ(l.types[static_cast<std::size_t>(a)].key_bytes, 2);
    EXPECT_EQ(l.types[static_cast<std::size_t>(a)].owner_offset, (std::vector<int>{20, 48}));
    EXPECT_EQ(fx::field_of(l, a, "K").offset, 76);
    EXPECT_EQ(fx::field_of(l, a, "CODE").offset, 80);
    EXPECT_EQ(fx::field_of(l, a, "NAME").offset, 82);
    EXPECT_EQ(l.types[static_cast<std::size_t>(a)].rec_len, 90);
    EXPECT_EQ(l.types[static_cast<std::size_t>(bt)].member_offset, (std::vector<int>{10, 34}));
    EXPECT_EQ(fx::field_of(l, bt, "V").offset, 58);
    EXPECT_EQ(fx::field_of(l, bt, "G").offset, 62);
    EXPECT_EQ(fx::field_of(l, bt, "Y").offset, 64);
    EXPECT_EQ(l.types[static_cast<std::size_t>(bt)].rec_len, 66);
    EXPECT_EQ(l.files[0].slot_bytes, 128);
  }
  for (const overlap_case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::built_db b = table_db();
    edit e{b};
    c.change(e);
    fx::temp_dir dir;
    fx::write_db(b, dir.path, "t");
    outcome o = run_in_process(dir.path, {"--json", "t"});
    ASSERT_TRUE(o.parsed) << o.out;
    // Exactly the dictionary's findings: a set with a pointer placed wrongly is not
    // walked, so the data written with the old layout gives no set finding.
    EXPECT_EQ(found_in(o), c.want) << o.out;
    EXPECT_EQ(o.status, c.want.empty() ? 0 : 1) << o.err;
    for (const nlohmann::json& f : o.findings) {
      EXPECT_EQ(f.at("file"), "t.dbd");
      EXPECT_TRUE(f.at("slot").is_null());
      EXPECT_EQ(f.at("severity"), "error");
    }
    if (c.message != nullptr && o.findings.size() == 1) {
      EXPECT_EQ(o.findings[0].at("message"), c.message);
    }
  }
}

// The sets whose pointers overlap are not walked; the others are.
TEST(DictOverlap, SetsWithAPointerPlacedWronglyAreNotWalked) {
  auto sets_of = [](const outcome& o) {
    std::vector<std::pair<std::string, std::int64_t>> v;
    for (const nlohmann::json& s : o.summary.at("sets"))
      v.emplace_back(s.at("set").get<std::string>(), s.at("occurrences").get<std::int64_t>());
    return v;
  };
  using row = std::vector<std::pair<std::string, std::int64_t>>;
  {
    fx::built_db b = table_db();
    fx::temp_dir dir;
    fx::write_db(b, dir.path, "t");
    outcome o = run_in_process(dir.path, {"--json", "t"});
    EXPECT_EQ(sets_of(o), (row{{"S", 1}, {"U", 1}})) << o.out;
  }
  {
    fx::built_db b = table_db();
    edit{b}.member_at("U", 36);  // over V: U is not walked, S is
    fx::temp_dir dir;
    fx::write_db(b, dir.path, "t");
    outcome o = run_in_process(dir.path, {"--json", "t"});
    EXPECT_EQ(sets_of(o), (row{{"S", 1}, {"U", 0}})) << o.out;
    ASSERT_TRUE(o.summary.is_object()) << o.out;
    EXPECT_EQ(o.summary.at("kinds"), (nlohmann::json{{"dict-pointer-overlap", 1}}));
  }
  {
    fx::built_db b = table_db();
    edit{b}.member_at("U", 30);  // over S: neither is walked
    fx::temp_dir dir;
    fx::write_db(b, dir.path, "t");
    outcome o = run_in_process(dir.path, {"--json", "t"});
    EXPECT_EQ(sets_of(o), (row{{"S", 0}, {"U", 0}})) << o.out;
  }
}

// ---------------------------------------------------------------- the sample

const char* const sample_files[] = {"library.dbd", "library.d01", "library.d02", "ombrix.ctb"};

// The sample database with the member entry of HOLDINGS (set 1, whose one member type is
// COPY) at 43 rather than 40: 43-67 over COPIES' member pointer at 64 in COPY.
void damaged_sample(const std::string& dir) {
  for (const char* f : sample_files)
    fs::copy_file(fs::path(QUARNEL_SAMPLE_DIR) / f, fs::path(dir) / f);
  std::string d = fx::read_file(dir + "/library.dbd");
  auto i16 = [&](std::size_t at) {
    std::int16_t v;
    std::memcpy(&v, d.data() + at, 2);
    return v;
  };
  // The header's counts: page size, then the entries of the file, record, field, set
  // and member tables.
  std::size_t sets = 22 + static_cast<std::size_t>(i16(8)) * 1038 +
                     static_cast<std::size_t>(i16(10)) * 12 +
                     static_cast<std::size_t>(i16(12)) * 20;
  std::size_t members = sets + static_cast<std::size_t>(i16(14)) * 12;
  const std::size_t holdings = 1;
  std::size_t first_member = static_cast<std::size_t>(i16(sets + holdings * 12 + 6));
  std::size_t entry = members + first_member * 8;
  ASSERT_EQ(i16(entry), 4);       // COPY
  ASSERT_EQ(i16(entry + 2), 40);  // its member pointer of HOLDINGS
  d[entry + 2] = 43;
  fx::write_file(dir + "/library.dbd", d);
}

const char* const overlap_line =
    "library.dbd:0: error: record type COPY: member pointer of HOLDINGS at 43, 24 bytes, "
    "overlaps the member pointer of COPIES at 64, 24 bytes [dict-pointer-overlap]\n";
const char* const locked_line =
    "library.d01:10: warning: BOOK: the record lock bit is set (a record left locked) "
    "[slot-locked]\n";

TEST(DictOverlap, SampleWithHoldingsOverCopiesIsADictionaryFinding) {
  fx::temp_dir dir;
  damaged_sample(dir.path);
  outcome text = run_in_process(dir.path, {"-q", "library"});
  EXPECT_EQ(text.out, std::string(overlap_line) + locked_line);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.status, 1);

  outcome o = run_in_process(dir.path, {"--json", "library"});
  ASSERT_TRUE(o.parsed) << o.out;
  ASSERT_EQ(o.findings.size(), 2u) << o.out;
  EXPECT_EQ(o.findings[0], (nlohmann::json{{"kind", "dict-pointer-overlap"},
                                           {"severity", "error"},
                                           {"file", "library.dbd"},
                                           {"slot", nullptr},
                                           {"record_type", "COPY"},
                                           {"set", "HOLDINGS"},
                                           {"expected", "clear of 64 to 88"},
                                           {"found", "43 to 67"},
                                           {"message",
                                            "record type COPY: member pointer of HOLDINGS at "
                                            "43, 24 bytes, overlaps the member pointer of "
                                            "COPIES at 64, 24 bytes"}}));
  EXPECT_EQ(o.findings[1].at("kind"), "slot-locked");
  // No set finding: neither HOLDINGS nor COPIES is walked.
  EXPECT_EQ(o.summary.at("kinds"),
            (nlohmann::json{{"dict-pointer-overlap", 1}, {"slot-locked", 1}}));
  EXPECT_EQ(o.summary.at("errors"), 1);
}

TEST(DictOverlap, SampleUndamagedHasNoDictionaryFinding) {
  fx::temp_dir dir;
  for (const char* f : sample_files)
    fs::copy_file(fs::path(QUARNEL_SAMPLE_DIR) / f, fs::path(dir.path) / f);
  outcome o = run_in_process(dir.path, {"-q", "library"});
  EXPECT_EQ(o.out, locked_line);
  EXPECT_EQ(o.status, 0);
}

TEST(DictOverlap, RepairRefusesTheSampleWithHoldingsOverCopies) {
  fx::temp_dir dir, outs;
  damaged_sample(dir.path);
  std::map<std::string, std::string> before = repair::testing::files_of(dir.path);
  std::string out = (fs::path(outs.path) / "repaired").string();
  repair::testing::outcome o = repair::testing::run_in_process(dir.path, {"library", out});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("the dictionary is damaged (dict-pointer-overlap): compile the schema "
                       "again"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(repair::testing::files_of(dir.path), before);
  // -n refuses as well.
  repair::testing::outcome dry = repair::testing::run_in_process(dir.path, {"-n", "library"});
  EXPECT_EQ(dry.status, 2);
  EXPECT_EQ(repair::testing::files_of(dir.path), before);
}

}  // namespace
}  // namespace quarnel::check::testing
#endif
