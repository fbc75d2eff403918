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
#include "fixture/run.h"

namespace quarnel::check::testing {
namespace {

namespace fx = quarnel::fixture;

// ---------------------------------------------------------------- the database

// Four data files' worth of schema: departments own staff and duties, staff own tasks
// (in the second file), notes and memos belong to no set, SPARE lives alone in the
// third data file, and a key file closes the file table.
fx::db_schema schema() {
  auto fld = [](std::string n, char t, int size) {
    return fx::db_field{std::move(n), t, size, {}, false, -1, {}};
  };
  fx::db_schema s;
  s.key_entries = 4;
  s.files = {{"test.d01", 'd', 0, 0, 512},
             {"test.d02", 'd', 0, 0, 512},
             {"test.d03", 'd', 0, 0, 512},
             {"test.k01", 'k', 10, 48, 512}};
  s.types = {
      {"SYSTEM", 0, false, true, {}},
      {"DEPT", 0, true, false, {fld("DEPT_NAME", 'c', 12), fld("BUDGET", 'i', 4)}},
      {"EMP", 0, false, false, {fld("EMP_NAME", 'c', 16), fld("SALARY", 'F', 8)}},
      {"NOTE", 0, false, false, {fld("NOTE_TEXT", 'c', 20)}},
      {"TASK", 1, false, false, {fld("TASK_NAME", 'c', 16), fld("HOURS", 's', 2)}},
      {"MEMO", 1, false, false, {fld("MEMO_TEXT", 'c', 20)}},
      {"SPARE", 2, false, false, {fld("SPARE_NO", 'l', 4)}},
  };
  s.sets = {{"DEPTS", "SYSTEM", {"DEPT"}, false},
            {"STAFF", "DEPT", {"EMP"}, true},
            {"DUTIES", "DEPT", {"TASK", "EMP"}, false},
            {"TASKS", "EMP", {"TASK"}, false},
            {"SPARESET", "SPARE", {"SPARE"}, false}};
  return s;
}

struct occurrence {
  std::string set;
  std::size_t owner;
  std::vector<std::size_t> members;
};

// The generated database and what the generator knows of it.
struct model {
  fx::built_db b;
  std::vector<std::string> type;  // by record number
  std::vector<bool> deleted;
  std::vector<occurrence> occ;
  std::vector<std::size_t> free_emps;  // EMP records in no STAFF occurrence
  std::vector<std::size_t> notes;      // NOTE and MEMO records (in no set)
  std::vector<std::size_t> live;       // every live record
};

model generate(std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  model m;
  fx::db_records r;
  auto add = [&](const std::string& type, bool deleted = false) {
    fx::db_record rec;
    rec.type = type;
    rec.deleted = deleted;
    r.records.push_back(rec);
    m.type.push_back(type);
    m.deleted.push_back(deleted);
    return r.records.size() - 1;
  };
  // Records in a shuffled order of types, so that slots of different types mix.
  std::vector<std::string> order(1, "SYSTEM");
  auto many = [&](const std::string& t, int lo, int hi) {
    int n = lo + static_cast<int>(pick(static_cast<std::size_t>(hi - lo + 1)));
    for (int i = 0; i < n; ++i) order.push_back(t);
  };
  many("DEPT", 4, 7);
  many("EMP", 12, 24);
  many("NOTE", 4, 6);
  many("TASK", 12, 24);
  many("MEMO", 4, 6);
  std::shuffle(order.begin() + 1, order.end(), rng);
  std::map<std::string, std::vector<std::size_t>> by_type;
  for (const std::string& t : order) by_type[t].push_back(add(t));
  // Deleted slots among them, two or three in each of the first two files.
  for (const char* t : {"NOTE", "NOTE", "MEMO", "MEMO", "NOTE", "MEMO"}) {
    std::size_t at = 1 + pick(order.size() - 1);
    order.insert(order.begin() + static_cast<long>(at), std::string("-") + t);
  }
  r.records.clear();
  m.type.clear();
  m.deleted.clear();
  by_type.clear();
  for (const std::string& t : order) {
    bool del = t[0] == '-';
    std::size_t k = add(del ? t.substr(1) : t, del);
    if (!del) {
      by_type[t].push_back(k);
      m.live.push_back(k);
    }
  }
  std::map<std::pair<std::string, std::size_t>, std::size_t> occ_of;
  auto link = [&](const std::string& set, std::size_t owner, std::size_t member) {
    r.links.push_back({set, owner, member, 0});
    auto [it, fresh] = occ_of.try_emplace({set, owner}, m.occ.size());
    if (fresh) m.occ.push_back({set, owner, {}});
    m.occ[it->second].members.push_back(member);
  };
  const auto& depts = by_type["DEPT"];
  const auto& emps = by_type["EMP"];
  for (std::size_t d : depts) link("DEPTS", by_type["SYSTEM"][0], d);
  for (std::size_t i = 0; i < emps.size(); ++i) {
    if (i < 2 || pick(100) < 15)
      m.free_emps.push_back(emps[i]);
    else
      link("STAFF", depts[pick(depts.size())], emps[i]);
    if (pick(100) < 50) link("DUTIES", depts[pick(depts.size())], emps[i]);
  }
  for (std::size_t t : by_type["TASK"]) {
    if (pick(100) < 80) link("TASKS", emps[pick(emps.size())], t);
    if (pick(100) < 70) link("DUTIES", depts[pick(depts.size())], t);
  }
  for (const char* t : {"NOTE", "MEMO"})
    for (std::size_t k : by_type[t]) m.notes.push_back(k);
  m.b = fx::build(schema(), r);
  return m;
}

// ---------------------------------------------------------------- faults

// Where a finding is expected: a data file's slot, or the dictionary.
struct where {
  std::string file;  // test.dbd for the dictionary
  std::optional<std::int64_t> slot;
  bool operator<(const where& o) const { return std::tie(file, slot) < std::tie(o.file, o.slot); }
  bool operator==(const where& o) const { return file == o.file && slot == o.slot; }
};
void PrintTo(const where& w, std::ostream* os) {
  *os << w.file << ":" << (w.slot ? std::to_string(*w.slot) : std::string("null"));
}

struct injection {
  std::mt19937& rng;
  model& m;
  std::string dir;
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
  template <class T>
  const T& any(const std::vector<T>& v) {
    return v[pick(v.size())];
  }

  const fx::record_place& place(std::size_t r) { return m.b.places[r]; }
  fx::buffer& slot_of(std::size_t r) {
    return m.b.files[static_cast<std::size_t>(place(r).file)].slots[place(r).slot];
  }
  where at(std::size_t r) {
    return {m.b.layout.files[static_cast<std::size_t>(place(r).file)].name, place(r).slot};
  }
  std::int64_t dba(std::size_t r) { return place(r).dba; }
  int type_no(std::size_t r) { return fx::type_number(m.b.layout, m.type[r]); }
  int set_no(const std::string& s) { return fx::set_number(m.b.layout, s); }
  int member_at(const std::string& s, std::size_t r) {
    return fx::member_offset(m.b.layout, set_no(s), type_no(r));
  }
  int owner_at(const std::string& s, std::size_t r) {
    return m.b.layout.types[static_cast<std::size_t>(type_no(r))]
        .owner_offset[static_cast<std::size_t>(set_no(s))];
  }
  // Member pointer fields: owner 0, previous 8, next 16; set pointer: count 0, first 8, last 16.
  void put_member(std::size_t r, const std::string& s, int field, std::int64_t v) {
    fx::put_i64(slot_of(r), static_cast<std::size_t>(member_at(s, r) + field), v);
  }
  void put_owner(std::size_t r, const std::string& s, int field, std::int64_t v) {
    fx::put_i64(slot_of(r), static_cast<std::size_t>(owner_at(s, r) + field), v);
  }
  const occurrence& any_occ(std::size_t min_members) {
    std::vector<const occurrence*> c;
    for (const occurrence& o : m.occ)
      if (o.members.size() >= min_members) c.push_back(&o);
    return *c[pick(c.size())];
  }
  std::vector<std::size_t> deleted_in(int file) {
    std::vector<std::size_t> d;
    for (std::size_t r = 0; r < m.type.size(); ++r)
      if (m.deleted[r] && place(r).file == file) d.push_back(r);
    std::sort(d.begin(), d.end(),
              [&](std::size_t x, std::size_t y) { return place(x).slot < place(y).slot; });
    return d;
  }
  std::size_t live_in(int file) {
    std::vector<std::size_t> c;
    for (std::size_t r : m.live)
      if (place(r).file == file) c.push_back(r);
    return any(c);
  }
  std::size_t note_in(int file) {
    std::vector<std::size_t> c;
    for (std::size_t r : m.notes)
      if (place(r).file == file) c.push_back(r);
    return any(c);
  }
  where dictionary() { return {"test.dbd", std::nullopt}; }
  where file(int f, std::int64_t slot) {
    return {m.b.layout.files[static_cast<std::size_t>(f)].name, slot};
  }
  void rid(std::size_t r, std::int16_t v) { fx::put_i16(slot_of(r), 0, v); }
  std::int16_t rid(std::size_t r) {
    std::int16_t v;
    std::memcpy(&v, slot_of(r).data(), 2);
    return v;
  }
};

struct fault {
  const char* kind;
  // Damages the built database (before it is written) and says where the finding is.
  std::function<where(injection&)> before;
  // Damages the written files, when the fault needs it.
  std::function<void(injection&)> after = nullptr;
};

fx::dictionary& dict(injection& j) {
  return j.m.b.layout.dict;
}
int spare(injection& j) {
  return fx::type_number(j.m.b.layout, "SPARE");
}

const fault faults[] = {
    {"dict-short-table", [](injection& j) { return j.dictionary(); },
     [](injection& j) {
       // The last key entry loses its last bytes (and the names section goes too).
       std::filesystem::resize_file(j.dir + "/test.dbd", fx::names_at(dict(j)) - 3);
     }},
    {"dict-record-file",
     [](injection& j) {
       dict(j).records[static_cast<std::size_t>(spare(j))].file_no = 3;  // the key file
       return j.dictionary();
     }},
    {"dict-outside-slot",
     [](injection& j) {
       int first = j.m.b.layout.types[static_cast<std::size_t>(spare(j))].first_field;
       dict(j).fields[static_cast<std::size_t>(first)].offset = 30000;
       return j.dictionary();
     }},
    {"dict-outside-record",
     [](injection& j) {
       // SPARE's last area, SPARE_NO, now ends 1 to 4 bytes past the record length.
       const fx::field_layout& f = fx::field_of(j.m.b.layout, spare(j), "SPARE_NO");
       dict(j).records[static_cast<std::size_t>(spare(j))].rec_len =
           static_cast<std::int16_t>(f.offset + f.len - 1 - static_cast<int>(j.pick(4)));
       return j.dictionary();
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
       return j.dictionary();
     }},
    {"dict-field-overlap",
     [](injection& j) {
       // SPARE_NO (4 bytes) moved into the 10-byte slot header, clear of the set pointer
       // that starts at 12.
       int first = j.m.b.layout.types[static_cast<std::size_t>(spare(j))].first_field;
       dict(j).fields[static_cast<std::size_t>(first)].offset =
           static_cast<std::int16_t>(j.pick(8));
       return j.dictionary();
     }},
    {"dict-set-owner",
     [](injection& j) {
       dict(j).sets[static_cast<std::size_t>(j.set_no("SPARESET"))].owner_type = 999;
       return j.dictionary();
     }},
    {"dict-member-type",
     [](injection& j) {
       auto first = dict(j).sets[static_cast<std::size_t>(j.set_no("SPARESET"))].first_member;
       dict(j).members[static_cast<std::size_t>(first)].member_type = 999;
       return j.dictionary();
     }},
    {"file-geometry",
     [](injection& j) {
       dict(j).files[2].page_slots = 1000;
       return j.file(2, 0);
     }},
    {"file-next-slot",
     [](injection& j) {
       j.m.b.files[2].next = -static_cast<std::int64_t>(j.pick(5));
       return j.file(2, 0);
     }},
    {"file-short",
     [](injection& j) {
       j.m.b.files[2].next = 2 + static_cast<std::int64_t>(j.pick(20));
       return j.file(2, 1);
     },
     [](injection& j) { std::filesystem::resize_file(j.dir + "/test.d03", 512); }},
    {"file-trailing",
     [](injection& j) {
       std::int64_t s = 1 + static_cast<std::int64_t>(j.pick(6));
       fx::buffer b(8, 0);
       b[j.pick(8)] = 0x41;
       j.m.b.files[2].slots[s] = b;
       return j.file(2, s);
     }},
    {"chain-head",
     [](injection& j) {
       int f = static_cast<int>(j.pick(2));
       j.m.b.files[static_cast<std::size_t>(f)].dchain =
           j.m.b.files[static_cast<std::size_t>(f)].next + static_cast<std::int64_t>(j.pick(9));
       return j.file(f, 0);
     }},
    {"slot-type",
     [](injection& j) {
       std::size_t n = j.note_in(static_cast<int>(j.pick(2)));
       j.rid(n, static_cast<std::int16_t>(7 + j.pick(900)));
       return j.at(n);
     }},
    {"slot-file",
     [](injection& j) {
       std::size_t n = j.note_in(0);
       j.rid(n, static_cast<std::int16_t>(fx::type_number(j.m.b.layout, "MEMO")));
       return j.at(n);
     }},
    {"slot-dba",
     [](injection& j) {
       std::size_t r = j.any(j.m.live);
       fx::put_i64(j.slot_of(r), 2, j.dba(r) + 1000);
       return j.at(r);
     }},
    {"slot-locked",
     [](injection& j) {
       std::size_t r = j.any(j.m.live);
       j.rid(r, static_cast<std::int16_t>(j.rid(r) | 0x4000));
       return j.at(r);
     }},
    {"chain-bad-link",
     [](injection& j) {
       int f = static_cast<int>(j.pick(2));
       std::size_t tail = j.deleted_in(f).front();
       fx::put_i64(
           j.slot_of(tail), 2,
           j.m.b.files[static_cast<std::size_t>(f)].next + static_cast<std::int64_t>(j.pick(50)));
       return j.at(tail);
     }},
    {"chain-live-link",
     [](injection& j) {
       int f = static_cast<int>(j.pick(2));
       std::size_t tail = j.deleted_in(f).front();
       fx::put_i64(j.slot_of(tail), 2, j.place(j.live_in(f)).slot);
       return j.at(tail);
     }},
    {"chain-loop",
     [](injection& j) {
       int f = static_cast<int>(j.pick(2));
       std::vector<std::size_t> d = j.deleted_in(f);
       fx::put_i64(j.slot_of(d.front()), 2, j.place(d[j.pick(d.size())]).slot);
       return j.at(d.front());
     }},
    {"chain-lost",
     [](injection& j) {
       std::size_t n = j.note_in(static_cast<int>(j.pick(2)));
       j.rid(n, static_cast<std::int16_t>(~j.rid(n)));
       fx::put_i64(j.slot_of(n), 2, 0);
       return j.at(n);
     }},
    {"set-bad-address",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::size_t last = o.members.back();
       j.put_member(last, o.set, 16, fx::dba(9 + static_cast<unsigned>(j.pick(200)), 3));
       return j.at(last);
     }},
    {"set-not-live",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::size_t last = o.members.back();
       std::vector<std::size_t> d = j.deleted_in(static_cast<int>(j.pick(2)));
       j.put_member(last, o.set, 16, j.dba(j.any(d)));
       return j.at(last);
     }},
    {"set-member-type",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::size_t last = o.members.back();
       j.put_member(last, o.set, 16, j.dba(j.any(j.m.notes)));
       return j.at(last);
     }},
    {"set-owner",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::size_t m = j.any(o.members);
       j.put_member(m, o.set, 0, j.dba(j.any(j.m.notes)));
       return j.at(m);
     }},
    {"set-previous",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::size_t m = j.any(o.members);
       j.put_member(m, o.set, 8, j.dba(j.any(j.m.notes)));
       return j.at(m);
     }},
    {"set-loop",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::size_t last = o.members.back();
       j.put_member(last, o.set, 16, j.dba(o.members[j.pick(o.members.size())]));
       return j.at(last);
     }},
    {"set-last",
     [](injection& j) {
       const occurrence& o = j.any_occ(2);
       j.put_owner(o.owner, o.set, 16, j.dba(o.members[j.pick(o.members.size() - 1)]));
       return j.at(o.owner);
     }},
    {"set-count",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::int64_t n = static_cast<std::int64_t>(o.members.size());
       j.put_owner(o.owner, o.set, 0,
                   j.pick(2) ? n + 1 + static_cast<std::int64_t>(j.pick(5)) : n - 1);
       return j.at(o.owner);
     }},
    {"set-orphan",
     [](injection& j) {
       std::size_t e = j.any(j.m.free_emps);
       std::vector<std::size_t> depts;
       for (const occurrence& o : j.m.occ)
         if (o.set == "DEPTS") depts = o.members;
       j.put_member(e, "STAFF", 0, j.dba(j.any(depts)));
       return j.at(e);
     }},
    {"set-half-disconnected",
     [](injection& j) {
       std::size_t e = j.any(j.m.free_emps);
       j.put_member(e, "STAFF", j.pick(2) ? 8 : 16, j.dba(j.any(j.m.live)));
       return j.at(e);
     }},
};

bool is_warning(const std::string& kind) {
  return kind == "slot-locked" || kind == "chain-lost" || kind == "file-trailing";
}

// Where each finding of a run lies.
std::multiset<std::pair<std::string, where>> found(const outcome& o) {
  std::multiset<std::pair<std::string, where>> s;
  for (const nlohmann::json& f : o.findings) {
    where w{f.at("file").get<std::string>(), std::nullopt};
    if (!f.at("slot").is_null()) w.slot = f.at("slot").get<std::int64_t>();
    s.insert({f.at("kind").get<std::string>(), w});
  }
  return s;
}

constexpr std::uint32_t seeds[] = {1, 29, 4242, 918273};

class FaultInjection : public ::testing::TestWithParam<std::tuple<std::uint32_t, std::size_t>> {};

TEST_P(FaultInjection, ReportsTheFaultAndNothingElse) {
  auto [seed, n] = GetParam();
  const fault& fl = faults[n];
  model m = generate(seed);
  std::mt19937 rng(seed * 7919u + static_cast<std::uint32_t>(n));
  fx::temp_dir dir;
  injection j{rng, m, dir.path};
  where w = fl.before(j);
  fx::write_db(m.b, dir.path, "test");
  if (fl.after) fl.after(j);

  outcome o = run_in_process(dir.path, {"--json", "test"});
  ASSERT_TRUE(o.parsed) << o.out;
  std::multiset<std::pair<std::string, where>> want = {{fl.kind, w}};
  EXPECT_EQ(found(o), want) << o.out << o.err;
  EXPECT_EQ(o.status, is_warning(fl.kind) ? 0 : 1) << o.err;
  ASSERT_TRUE(o.summary.is_object()) << o.out;
  EXPECT_EQ(o.summary.at("kinds"), (nlohmann::json{{fl.kind, 1}}));
  ASSERT_EQ(o.findings.size(), 1u);
  EXPECT_EQ(o.findings[0].at("severity"), is_warning(fl.kind) ? "warning" : "error");
}

INSTANTIATE_TEST_SUITE_P(Seeds, FaultInjection,
                         ::testing::Combine(::testing::ValuesIn(seeds),
                                            ::testing::Range<std::size_t>(0, std::size(faults))),
                         [](const auto& c) {
                           std::string k = faults[std::get<1>(c.param)].kind;
                           std::replace(k.begin(), k.end(), '-', '_');
                           return k + "_seed" + std::to_string(std::get<0>(c.param));
                         });

// Every kind of finding has a fault above.
TEST(FaultInjectionTable, CoversEveryKind) {
  std::set<std::string> injected;
  for (const fault& f : faults) injected.insert(f.kind);
  for (const integrity::kind_info& k : kinds) EXPECT_TRUE(injected.count(k.name)) << k.name;
  EXPECT_EQ(injected.size(), std::size(faults));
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
    EXPECT_EQ(f.at("delete_chain"), per_file_deleted[name]) << name;
    EXPECT_EQ(f.at("lost_free_slots"), 0) << name;
  }
  std::map<std::string, std::int64_t> members;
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
