// Fault injection: a consistent generated database checks clean; one fault of every
// kind, injected at a place chosen from a seed, is reported (kind, file and slot) and
// nothing else is.
#ifdef QUARNEL_HAVE_JSON
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "check/check_run.h"
#include "check/state.h"
#include "fixture/builder.h"
#include "fixture/generated_db.h"
#include "fixture/run.h"

namespace quarnel::check::testing {
namespace {

namespace fx = quarnel::fixture;

// ---------------------------------------------------------------- the database

using fx::model;
using fx::occurrence;
using injection = fx::injector;

// Four data files' worth of schema, the third one SPARE's alone.
model generate(std::uint32_t seed) {
  return fx::generate(seed, false, {"test", true});
}

// ---------------------------------------------------------------- faults

// Where a finding is expected: a data file's slot, or the dictionary.
struct where {
  std::string file;  // test.dbd for the dictionary
  // Empty stands for a finding whose slot is null in the JSON output, as for the dictionary; slot
  // 0 is a real value and differs from it.
  std::optional<std::int64_t> slot;
  // Ordering by file and then slot lets findings be kept in a multiset; an empty optional sorts
  // before every slot number.
  bool operator<(const where& o) const { return std::tie(file, slot) < std::tie(o.file, o.slot); }
  bool operator==(const where& o) const { return file == o.file && slot == o.slot; }
};
// GoogleTest picks this up by argument-dependent lookup, so a failed comparison shows file:slot
// rather than raw bytes.
void PrintTo(const where& w, std::ostream* os) {
  *os << w.file << ":" << (w.slot ? std::to_string(*w.slot) : std::string("null"));
}

where at(injection& j, std::size_t r) {
  return {j.m.b.layout.files[static_cast<std::size_t>(j.place(r).file)].name, j.place(r).slot};
}
where dictionary() {
  return {"test.dbd", std::nullopt};
}
where slot_in(injection& j, int f, std::int64_t slot) {
  // For findings on slots that hold no record of the model, such as slot 0 or one past the slots
  // in use, where at() has no record to look up.
  return {j.m.b.layout.files[static_cast<std::size_t>(f)].name, slot};
}
std::size_t live_in(injection& j, int f) {
  return j.any(j.in_file(j.m.live, f));
}
std::size_t note_in(injection& j, int f) {
  return j.any(j.in_file(j.m.notes, f));
}

// The test calls before, writes the database, then calls after. Positions are picked at random
// inside before, so it has to return the expected place itself.
struct fault {
  const char* kind;
  // Damages the built database (before it is written) and says where the finding is.
  std::function<where(injection&)> before;
  // Damages the written files, when the fault needs it.
  std::function<void(injection&)> after = nullptr;
};

// Returned by reference: the edits must land in the dictionary that write_db later writes. The
// faults read the original positions from layout.types and change the entries here.
fx::dictionary& dict(injection& j) {
  return j.m.b.layout.dict;
}
// Faults in the dictionary go to SPARE and its set SPARESET where they can, so that the records
// and sets in the other two files still check clean and add no second finding.
int spare(injection& j) {
  return fx::type_number(j.m.b.layout, "SPARE");
}

const fault faults[] = {
    {"dict-short-table", [](injection&) { return dictionary(); },
     [](injection& j) {
       // The last key entry loses its last bytes (and the names section goes too).
       std::filesystem::resize_file(j.dir + "/test.dbd", fx::names_at(dict(j)) - 3);
     }},
    {"dict-record-file",
     [](injection& j) {
       dict(j).records[static_cast<std::size_t>(spare(j))].file_no = 3;  // the key file
       return dictionary();
     }},
    {"dict-outside-slot",
     [](injection& j) {
       int first = j.m.b.layout.types[static_cast<std::size_t>(spare(j))].first_field;
       dict(j).fields[static_cast<std::size_t>(first)].offset = 30000;
       return dictionary();
     }},
    {"dict-outside-record",
     [](injection& j) {
       // SPARE's last area, SPARE_NO, now ends 1 to 4 bytes past the record length.
       const fx::field_layout& f = fx::field_of(j.m.b.layout, spare(j), "SPARE_NO");
       dict(j).records[static_cast<std::size_t>(spare(j))].rec_len =
           static_cast<std::int16_t>(f.offset + f.len - 1 - static_cast<int>(j.pick(4)));
       return dictionary();
     }},
    {"dict-pointer-overlap",
     [](injection& j) {
       // SPARE's member pointer of SPARESET moved into its set pointer of SPARESET (28
       // bytes), which comes right before it; it still ends before SPARE_NO.
       int s = j.set_no("SPARESET");
       int owner = j.m.b.layout.types[static_cast<std::size_t>(spare(j))]
                       .owner_offset[static_cast<std::size_t>(s)];
       auto first = dict(j).sets[static_cast<std::size_t>(s)].first_member;
       dict(j).members[static_cast<std::size_t>(first)].member_offset =
           static_cast<std::int16_t>(owner + static_cast<int>(j.pick(28)));
       return dictionary();
     }},
    {"dict-field-overlap",
     [](injection& j) {
       // SPARE_NO (4 bytes) moved into the 10-byte slot header, clear of the set pointer
       // that starts at 12.
       int first = j.m.b.layout.types[static_cast<std::size_t>(spare(j))].first_field;
       dict(j).fields[static_cast<std::size_t>(first)].offset =
           static_cast<std::int16_t>(j.pick(8));
       return dictionary();
     }},
    {"dict-set-owner",
     [](injection& j) {
       dict(j).sets[static_cast<std::size_t>(j.set_no("SPARESET"))].owner_type = 999;
       return dictionary();
     }},
    {"dict-member-type",
     [](injection& j) {
       auto first = dict(j).sets[static_cast<std::size_t>(j.set_no("SPARESET"))].first_member;
       dict(j).members[static_cast<std::size_t>(first)].member_type = 999;
       return dictionary();
     }},
    {"dict-geometry",
     [](injection& j) {
       // test.d02's page length read as twice its own: its slots store their own
       // addresses under 512.
       dict(j).files[1].page_bytes = 1024;
       return slot_in(j, 1, 0);
     }},
    {"dict-type-file",
     [](injection& j) {
       // MEMO (of test.d02, in no set) said to be test.d01's.
       dict(j).records[static_cast<std::size_t>(fx::type_number(j.m.b.layout, "MEMO"))].file_no = 0;
       return dictionary();
     }},
    {"file-geometry",
     [](injection& j) {
       dict(j).files[2].page_slots = 1000;
       return slot_in(j, 2, 0);
     }},
    {"file-next-slot",
     [](injection& j) {
       j.m.b.files[2].next = -static_cast<std::int64_t>(j.pick(5));
       return slot_in(j, 2, 0);
     }},
    {"file-short",
     [](injection& j) {
       j.m.b.files[2].next = 2 + static_cast<std::int64_t>(j.pick(20));
       return slot_in(j, 2, 1);
     },
     [](injection& j) { std::filesystem::resize_file(j.dir + "/test.d03", 512); }},
    {"file-trailing",
     [](injection& j) {
       std::int64_t s = 1 + static_cast<std::int64_t>(j.pick(6));
       fx::buffer b(8, 0);
       b[j.pick(8)] = 0x41;
       j.m.b.files[2].slots[s] = b;
       return slot_in(j, 2, s);
     }},
    {"chain-head",
     [](injection& j) {
       int f = static_cast<int>(j.pick(2));
       j.m.b.files[static_cast<std::size_t>(f)].dchain =
           j.m.b.files[static_cast<std::size_t>(f)].next + static_cast<std::int64_t>(j.pick(9));
       return slot_in(j, f, 0);
     }},
    {"slot-type",
     [](injection& j) {
       std::size_t n = note_in(j, static_cast<int>(j.pick(2)));
       j.rid(n, static_cast<std::int16_t>(7 + j.pick(900)));
       return at(j, n);
     }},
    {"slot-file",
     [](injection& j) {
       std::size_t n = note_in(j, 0);
       j.rid(n, static_cast<std::int16_t>(fx::type_number(j.m.b.layout, "MEMO")));
       return at(j, n);
     }},
    {"slot-dba",
     [](injection& j) {
       std::size_t r = j.any(j.m.live);
       fx::put_i64(j.slot_of(r), 2, j.dba(r) + 1000);
       return at(j, r);
     }},
    {"slot-locked",
     [](injection& j) {
       std::size_t r = j.any(j.m.live);
       j.rid(r, static_cast<std::int16_t>(j.rid(r) | 0x4000));
       return at(j, r);
     }},
    {"chain-bad-link",
     [](injection& j) {
       int f = static_cast<int>(j.pick(2));
       std::size_t tail = j.deleted_in(f).front();
       fx::put_i64(
           j.slot_of(tail), 2,
           j.m.b.files[static_cast<std::size_t>(f)].next + static_cast<std::int64_t>(j.pick(50)));
       return at(j, tail);
     }},
    {"chain-live-link",
     [](injection& j) {
       int f = static_cast<int>(j.pick(2));
       std::size_t tail = j.deleted_in(f).front();
       fx::put_i64(j.slot_of(tail), 2, j.place(live_in(j, f)).slot);
       return at(j, tail);
     }},
    {"chain-loop",
     [](injection& j) {
       int f = static_cast<int>(j.pick(2));
       std::vector<std::size_t> d = j.deleted_in(f);
       fx::put_i64(j.slot_of(d.front()), 2, j.place(d[j.pick(d.size())]).slot);
       return at(j, d.front());
     }},
    {"chain-lost",
     [](injection& j) {
       std::size_t n = note_in(j, static_cast<int>(j.pick(2)));
       j.rid(n, static_cast<std::int16_t>(~j.rid(n)));
       fx::put_i64(j.slot_of(n), 2, 0);
       return at(j, n);
     }},
    {"set-bad-address",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::size_t last = o.members.back();
       j.put_member(last, o.set, 16, fx::dba(9 + static_cast<unsigned>(j.pick(200)), 3));
       return at(j, last);
     }},
    {"set-not-live",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::size_t last = o.members.back();
       std::vector<std::size_t> d = j.deleted_in(static_cast<int>(j.pick(2)));
       j.put_member(last, o.set, 16, j.dba(j.any(d)));
       return at(j, last);
     }},
    {"set-member-type",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::size_t last = o.members.back();
       j.put_member(last, o.set, 16, j.dba(j.any(j.m.notes)));
       return at(j, last);
     }},
    {"set-owner",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::size_t m = j.any(o.members);
       j.put_member(m, o.set, 0, j.dba(j.any(j.m.notes)));
       return at(j, m);
     }},
    {"set-previous",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::size_t m = j.any(o.members);
       j.put_member(m, o.set, 8, j.dba(j.any(j.m.notes)));
       return at(j, m);
     }},
    {"set-loop",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::size_t last = o.members.back();
       j.put_member(last, o.set, 16, j.dba(o.members[j.pick(o.members.size())]));
       return at(j, last);
     }},
    {"set-last",
     [](injection& j) {
       const occurrence& o = j.any_occ(2);
       j.put_owner(o.owner, o.set, 16, j.dba(o.members[j.pick(o.members.size() - 1)]));
       return at(j, o.owner);
     }},
    {"set-count",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::int64_t n = static_cast<std::int64_t>(o.members.size());
       j.put_owner(o.owner, o.set, 0,
                   j.pick(2) ? n + 1 + static_cast<std::int64_t>(j.pick(5)) : n - 1);
       return at(j, o.owner);
     }},
    {"set-orphan",
     [](injection& j) {
       std::size_t e = j.any(j.m.free_emps);
       std::vector<std::size_t> depts;
       for (const occurrence& o : j.m.occ)
         if (o.set == "DEPTS") depts = o.members;
       j.put_member(e, "STAFF", 0, j.dba(j.any(depts)));
       return at(j, e);
     }},
    {"set-half-disconnected",
     [](injection& j) {
       std::size_t e = j.any(j.m.free_emps);
       j.put_member(e, "STAFF", j.pick(2) ? 8 : 16, j.dba(j.any(j.m.live)));
       return at(j, e);
     }},
};

// Warnings leave the exit status at 0, errors make it 1. This list must agree with the severities
// the check gives, since both the status and the severity are tested against it.
bool is_warning(const std::string& kind) {
  return kind == "slot-locked" || kind == "chain-lost" || kind == "file-trailing";
}

// Where each finding of a run lies.
std::multiset<std::pair<std::string, where>> found(const outcome& o) {
  // A multiset, so that the same finding reported twice does not pass for one.
  std::multiset<std::pair<std::string, where>> s;
  for (const nlohmann::json& f : o.findings) {
    where w{f.at("file").get<std::string>(), std::nullopt};
    if (!f.at("slot").is_null()) w.slot = f.at("slot").get<std::int64_t>();
    s.insert({f.at("kind").get<std::string>(), w});
  }
  return s;
}

constexpr std::uint32_t seeds[] = {1, 29, 4242, 918273};

// The parameters are the seed and an index into faults.
class FaultInjection : public ::testing::TestWithParam<std::tuple<std::uint32_t, std::size_t>> {};

TEST_P(FaultInjection, ReportsTheFaultAndNothingElse) {
  auto [seed, n] = GetParam();
  const fault& fl = faults[n];
  model m = generate(seed);
  fx::temp_dir dir;
  // Each pair of seed and fault has its own repeatable random sequence, while the database depends
  // on the seed alone. The product is unsigned and may wrap: 918273 * 7919 is past 32 bits and
  // becomes 2976836591, which is well defined.
  injection j{
      std::mt19937(seed * 7919u + static_cast<std::uint32_t>(n)), m, dir.path, {}, {}, {}, {}, {}};
  where w = fl.before(j);
  // The changes made through j are in m, so this must come after before() and ahead of after(),
  // which works on the files.
  fx::write_db(m.b, dir.path, "test");
  if (fl.after) fl.after(j);

  outcome o = run_in_process(dir.path, {"--json", "test"});
  ASSERT_TRUE(o.parsed) << o.out;
  std::multiset<std::pair<std::string, where>> want = {{fl.kind, w}};
  EXPECT_EQ(found(o), want) << o.out << o.err;
  EXPECT_EQ(o.status, is_warning(fl.kind) ? 0 : 1) << o.err;
  ASSERT_TRUE(o.summary.is_object()) << o.out;
  EXPECT_EQ(o.summary.at("kinds"), (nlohmann::json{{fl.kind, 1}}));
  // Stops the test here if the number is off, as the next line reads the first finding.
  ASSERT_EQ(o.findings.size(), 1u);
  EXPECT_EQ(o.findings[0].at("severity"), is_warning(fl.kind) ? "warning" : "error");
}

// The index range follows the size of the table, so a new fault is run with every seed without a
// change here.
INSTANTIATE_TEST_SUITE_P(Seeds, FaultInjection,
                         ::testing::Combine(::testing::ValuesIn(seeds),
                                            ::testing::Range<std::size_t>(0, std::size(faults))),
                         [](const auto& c) {
                           std::string k = faults[std::get<1>(c.param)].kind;
                           // GoogleTest names may hold letters, digits and underscores but no
                           // hyphens: set-loop with seed 29 becomes set_loop_seed29.
                           std::replace(k.begin(), k.end(), '-', '_');
                           return k + "_seed" + std::to_string(std::get<0>(c.param));
                         });

// Every kind of finding has a fault above, but those whose fault needs room in a record
// that this schema's records do not have (a set pointer moved clear of every other
// area), which dict_weigh_test.cpp injects on a schema of its own.
TEST(FaultInjectionTable, CoversEveryKind) {
  const std::set<std::string> elsewhere = {"dict-set-offset", "dict-set-type"};
  std::set<std::string> injected;
  for (const fault& f : faults) injected.insert(f.kind);
  for (const integrity::kind_info& k : kinds)
    EXPECT_TRUE(injected.count(k.name) + elsewhere.count(k.name) == 1) << k.name;
  EXPECT_EQ(injected.size(), std::size(faults));
}

// DELETE CHAIN's head at the edges of 0 to NEXT SLOT - 1: NEXT SLOT itself and one past it
// are reported as chain-head at page zero and nothing else; NEXT SLOT - 1 (the file's last
// slot, a deleted one here) and 0 (with the chain's slots then lost) are no head finding.
TEST(FaultInjectionEdges, ChainHeadAtNextSlot) {
  struct head_case {
    std::int64_t from_next;  // the head, as NEXT SLOT plus this
    bool reported;
  };
  for (const head_case hc : {head_case{0, true}, head_case{1, true}, head_case{-1, false}}) {
    model m = generate(1);
    fx::data_file& d = m.b.files[2];  // SPARE's file: no set names its slots
    // Slots 1 to 3 deleted, chained 3 -> 2 -> 1; NEXT SLOT 4.
    for (std::int64_t s = 1; s <= 3; ++s) {
      fx::buffer b(10, 0);  // zero-padded to a slot
      fx::put_i16(b, 0, static_cast<std::int16_t>(~fx::type_number(m.b.layout, "SPARE")));
      fx::put_i64(b, 2, s - 1);
      d.slots[s] = b;
    }
    d.next = 4;
    d.dchain = d.next + hc.from_next;
    fx::temp_dir dir;
    fx::write_db(m.b, dir.path, "test");
    outcome o = run_in_process(dir.path, {"--json", "test"});
    ASSERT_TRUE(o.parsed) << o.out;
    std::multiset<std::pair<std::string, where>> want;
    if (hc.reported) want.insert({"chain-head", where{"test.d03", 0}});
    EXPECT_EQ(found(o), want) << "head NEXT SLOT + " << hc.from_next << "\n" << o.out << o.err;
    EXPECT_EQ(o.status, hc.reported ? 1 : 0) << "head NEXT SLOT + " << hc.from_next;
  }
}

class CleanDatabase : public ::testing::TestWithParam<std::uint32_t> {};

// The undamaged database: no finding, and the summary's figures are the generator's.
TEST_P(CleanDatabase, ChecksCleanWithTheRightFigures) {
  model m = generate(GetParam());
  fx::temp_dir dir;
  fx::write_db(m.b, dir.path, "test");
  outcome o = run_in_process(dir.path, {"--json", "test"});
  ASSERT_TRUE(o.parsed) << o.out;
  EXPECT_TRUE(o.findings.empty()) << o.out;
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.summary.at("errors"), 0);
  EXPECT_EQ(o.summary.at("warnings"), 0);

  // The expected figures are counted from the model. Looking up a name that was never counted
  // gives 0, which is what a type, file or set without records should show.
  std::map<std::string, std::int64_t> live, deleted;
  std::map<std::string, std::int64_t> per_file_live, per_file_deleted;
  for (std::size_t r = 0; r < m.type.size(); ++r) {
    const std::string& f = m.b.layout.files[static_cast<std::size_t>(m.b.places[r].file)].name;
    (m.deleted[r] ? deleted[m.type[r]] : live[m.type[r]]) += 1;
    (m.deleted[r] ? per_file_deleted[f] : per_file_live[f]) += 1;
  }
  for (const nlohmann::json& t : o.summary.at("record_types")) {
    std::string name = t.at("record_type");
    EXPECT_EQ(t.at("live"), live[name]) << name;
    EXPECT_EQ(t.at("deleted"), deleted[name]) << name;
  }
  ASSERT_EQ(o.summary.at("files").size(), 3u);
  for (const nlohmann::json& f : o.summary.at("files")) {
    std::string name = f.at("file");
    EXPECT_EQ(f.at("live"), per_file_live[name]) << name;
    EXPECT_EQ(f.at("deleted"), per_file_deleted[name]) << name;
    // In an undamaged file every deleted slot is on the chain, so its length equals the number of
    // deleted records.
    EXPECT_EQ(f.at("delete_chain"), per_file_deleted[name]) << name;
    EXPECT_EQ(f.at("lost_free_slots"), 0) << name;
  }
  std::map<std::string, std::int64_t> members;
  // A set can have several occurrences, and the summary gives one figure per set, so their members
  // are added up.
  for (const occurrence& c : m.occ) members[c.set] += static_cast<std::int64_t>(c.members.size());
  for (const nlohmann::json& s : o.summary.at("sets")) {
    std::string name = s.at("set");
    EXPECT_EQ(s.at("members"), members[name]) << name;
    EXPECT_EQ(s.at("broken"), 0) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CleanDatabase, ::testing::ValuesIn(seeds));

}  // namespace
}  // namespace quarnel::check::testing
#endif
