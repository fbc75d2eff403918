// The generated databases the repair's tests damage: one schema of two data files and four
// sets, and consistent databases of it drawn from a seed, with every set occurrence known.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fixture/builder.h"

namespace quarnel::repair::testing {

namespace fx = quarnel::fixture;

// Types name their data file by index into `files`: SYSTEM, DEPT, EMP and NOTE go to file 0
// (rp.d01), TASK and MEMO to file 1 (rp.d02), so DUTIES and TASKS have links that cross files.
// DUTIES also mixes two member types, while NOTE and MEMO belong to no set.
inline fx::db_schema schema() {
  auto fld = [](std::string n, char t, int size, int key = -1) {
    return fx::db_field{std::move(n), t, size, {}, false, key, {}};
  };
  fx::db_schema s;
  s.key_entries = 4;
  s.files = {{"rp.d01", 'd', 0, 0, 512}, {"rp.d02", 'd', 0, 0, 512}, {"rp.k01", 'k', 10, 48, 512}};
  s.types = {
      {"SYSTEM", 0, false, true, {}},
      {"DEPT", 0, true, false, {fld("DEPT_NAME", 'c', 12, 0), fld("BUDGET", 'i', 4)}},
      {"EMP", 0, false, false, {fld("EMP_NAME", 'c', 16), fld("SALARY", 'F', 8)}},
      {"NOTE", 0, false, false, {fld("NOTE_TEXT", 'c', 20)}},
      {"TASK", 1, false, false, {fld("TASK_NAME", 'c', 16), fld("HOURS", 's', 2)}},
      {"MEMO", 1, false, false, {fld("MEMO_TEXT", 'c', 20)}},
  };
  s.sets = {{"DEPTS", "SYSTEM", {"DEPT"}, false},
            {"STAFF", "DEPT", {"EMP"}, true},
            {"DUTIES", "DEPT", {"TASK", "EMP"}, false},
            {"TASKS", "EMP", {"TASK"}, false}};
  return s;
}

// One owner with its members in link order. `owner` and `members` are record numbers, usable as
// indexes into `model::type` and `model::deleted`. An owner without members in a set gets no
// entry.
struct occurrence {
  std::string set;
  std::size_t owner;
  std::vector<std::size_t> members;
};

// `live` includes SYSTEM. `free_emps` holds the EMPs outside STAFF, which may still be members of
// DUTIES. `notes` holds the live NOTEs, then the live MEMOs.
struct model {
  fx::built_db b;
  std::vector<std::string> type;  // by record number
  std::vector<bool> deleted;
  std::vector<occurrence> occ;
  std::vector<std::size_t> live, notes, free_emps;
};

// A database of 3-6 DEPTs, 10-20 EMPs and TASKs, a few NOTEs and MEMOs and three
// deleted slots of each file, in an order drawn from `seed`. Members join their
// occurrences in the order the links are made (address order, mostly), or with
// `shuffled` in an order drawn from the seed too, so that no occurrence follows address
// order by chance.
inline model generate(std::uint32_t seed, bool shuffled = false) {
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::vector<std::string> order(1, "SYSTEM");
  auto many = [&](const std::string& t, int lo, int hi) {
    // Both bounds are included: for 3 and 6, pick(4) yields 0 to 3, so n is 3 to 6.
    int n = lo + static_cast<int>(pick(static_cast<std::size_t>(hi - lo + 1)));
    for (int i = 0; i < n; ++i) order.push_back(t);
  };
  many("DEPT", 3, 6);
  many("EMP", 10, 20);
  many("NOTE", 3, 5);
  many("TASK", 10, 20);
  many("MEMO", 3, 5);
  for (const char* t : {"-NOTE", "-NOTE", "-NOTE", "-MEMO", "-MEMO", "-MEMO"}) order.push_back(t);
  // The shuffle starts after SYSTEM, which therefore stays record 0. The result of std::shuffle
  // depends on the standard library, so a seed need not give the same database everywhere.
  std::shuffle(order.begin() + 1, order.end(), rng);
  model m;
  fx::db_records r;
  std::map<std::string, std::vector<std::size_t>> by_type;
  for (const std::string& t : order) {
    bool del = t[0] == '-';
    fx::db_record rec;
    rec.type = del ? t.substr(1) : t;
    rec.deleted = del;
    std::size_t k = r.records.size();
    // The record number makes each text unique, such as "DEPT#7". At most 63 records exist, so the
    // text is at most 7 characters and fits every text field.
    std::string text = rec.type + "#" + std::to_string(k);
    if (rec.type == "DEPT") {
      rec.values = {{"DEPT_NAME", 0, text, false},
                    {"BUDGET", 0, static_cast<std::int64_t>(1000 + k), false}};
      rec.keys = {"DEPT_NAME"};
      rec.ctime = static_cast<std::int32_t>(1700000000 + k);
      rec.utime = static_cast<std::int32_t>(1700100000 + k);
    } else if (rec.type == "EMP") {
      rec.values = {{"EMP_NAME", 0, text, false},
                    {"SALARY", 0, 1234.5 + static_cast<double>(k), false}};
    } else if (rec.type == "NOTE") {
      rec.values = {{"NOTE_TEXT", 0, text, false}};
    } else if (rec.type == "TASK") {
      rec.values = {{"TASK_NAME", 0, text, false},
                    {"HOURS", 0, static_cast<std::int64_t>(k), false}};
    } else if (rec.type == "MEMO") {
      rec.values = {{"MEMO_TEXT", 0, text, false}};
    }
    r.records.push_back(rec);
    m.type.push_back(rec.type);
    m.deleted.push_back(del);
    // Deleted records stay out of `by_type`, so no link made below can name one.
    if (!del) {
      by_type[rec.type].push_back(k);
      m.live.push_back(k);
    }
  }
  std::map<std::pair<std::string, std::size_t>, std::size_t> occ_of;
  auto link = [&](const std::string& set, std::size_t owner, std::size_t member) {
    r.links.push_back({set, owner, member, static_cast<std::int32_t>(1700200000 + member)});
    // The candidate index is the current size of `occ`, so a fresh key must be followed at once by
    // its push_back.
    auto [it, fresh] = occ_of.try_emplace({set, owner}, m.occ.size());
    if (fresh) m.occ.push_back({set, owner, {}});
    m.occ[it->second].members.push_back(member);
  };
  const auto& depts = by_type["DEPT"];
  const auto& emps = by_type["EMP"];
  for (std::size_t d : depts) link("DEPTS", by_type["SYSTEM"][0], d);
  for (std::size_t i = 0; i < emps.size(); ++i) {
    // The first two EMPs are always left out of STAFF, so `free_emps` is never empty. They skip
    // the draw; changing this condition shifts every later draw for a given seed.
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
  if (shuffled) {
    // A second generator, used after all other draws, leaves records and memberships the same as
    // in the unshuffled database of this seed; only link order differs.
    std::mt19937 mix(seed ^ 0x5eed5eedu);
    std::shuffle(r.links.begin(), r.links.end(), mix);
    // Occurrences and their members were noted in the old link order, so both are rebuilt from the
    // shuffled links.
    m.occ.clear();
    occ_of.clear();
    for (const fx::db_link& k : r.links) {
      auto [it, fresh] = occ_of.try_emplace({k.set, k.owner}, m.occ.size());
      if (fresh) m.occ.push_back({k.set, k.owner, {}});
      m.occ[it->second].members.push_back(k.member);
    }
  }
  m.b = fx::build(schema(), r);
  return m;
}

}  // namespace quarnel::repair::testing
