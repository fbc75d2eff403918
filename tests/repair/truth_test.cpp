// The repair's restoring power: generated databases damaged where the damaged fact survives
// elsewhere in the database, singly and two or three faults at once, must come back as
// they were before the damage, every file byte for byte.
#ifdef QUARNEL_HAVE_JSON
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixture/builder.h"
#include "fixture/generated_db.h"
#include "fixture/run.h"
#include "repair/repair_run.h"

namespace quarnel::repair::testing {
namespace {

namespace fx = quarnel::fixture;
using fx::generate;
using fx::model;
using fx::occurrence;

using occ_key = std::pair<std::string, std::size_t>;  // set name, owner record

// Words of a member pointer and of an owner's set pointer.
constexpr int owner_word = 0, previous_word = 8, next_word = 16;
constexpr int count_word = 0, first_word = 8, last_word = 16;

// The pieces written one after another.
template <class... A>
std::string cat(const A&... a) {
  std::ostringstream s;
  (s << ... << a);
  return s.str();
}

std::string address(std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  return cat("[", u >> 56, ":", u & 0x00ffffffffffffffULL, "]");
}

// ---------------------------------------------------------------- damage

// The faults of one trial. Each fault takes occurrences, records and delete chains that
// no earlier fault of the trial took, so that what it destroys is still told by the rest.
struct damage {
  std::uint32_t seed;
  std::mt19937 rng;
  model& m;
  std::vector<std::int64_t> next;  // NEXT SLOT of each file before the damage
  std::set<occ_key> occs;          // occurrences a fault changed
  std::set<std::size_t> records;   // records a fault changed or points at
  std::set<int> chains;            // files whose delete chain or page zero a fault changed
  std::vector<std::string> done;   // one line a fault, for the failure message

  damage(std::uint32_t s, std::uint32_t salt, model& md) : seed(s), rng(s * 7919u + salt), m(md) {
    for (const fx::data_file& f : m.b.files) next.push_back(f.next);
  }

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
  template <class T>
  const T& any(const std::vector<T>& v) {
    return v[pick(v.size())];
  }

  const fx::record_place& place(std::size_t r) const { return m.b.places[r]; }
  fx::buffer& slot_of(std::size_t r) {
    return m.b.files[static_cast<std::size_t>(place(r).file)].slots[place(r).slot];
  }
  std::int64_t dba(std::size_t r) const { return place(r).dba; }
  int type_no(std::size_t r) const { return fx::type_number(m.b.layout, m.type[r]); }
  std::string name(std::size_t r) const { return m.type[r] + " " + address(dba(r)); }
  std::int16_t rid(std::size_t r) {
    std::int16_t v;
    std::memcpy(&v, slot_of(r).data(), 2);
    return v;
  }

  void put_rid(std::size_t r, std::int16_t v) { fx::put_i16(slot_of(r), 0, v); }
  void put_member(std::size_t r, const std::string& set, int word, std::int64_t v) {
    int at = fx::member_offset(m.b.layout, fx::set_number(m.b.layout, set), type_no(r));
    fx::put_i64(slot_of(r), static_cast<std::size_t>(at + word), v);
  }
  void put_owner(std::size_t r, const std::string& set, int word, std::int64_t v) {
    int at = m.b.layout.types[static_cast<std::size_t>(type_no(r))]
                 .owner_offset[static_cast<std::size_t>(fx::set_number(m.b.layout, set))];
    fx::put_i64(slot_of(r), static_cast<std::size_t>(at + word), v);
  }

  bool free(const occurrence& o) const {
    if (occs.count({o.set, o.owner}) || records.count(o.owner)) return false;
    return std::none_of(o.members.begin(), o.members.end(),
                        [&](std::size_t r) { return records.count(r) > 0; });
  }
  // The occurrences `r` owns or belongs to.
  std::vector<const occurrence*> occs_of(std::size_t r) const {
    std::vector<const occurrence*> v;
    for (const occurrence& o : m.occ)
      if (o.owner == r || std::count(o.members.begin(), o.members.end(), r)) v.push_back(&o);
    return v;
  }
  bool free_record(std::size_t r) const {
    if (records.count(r)) return false;
    for (const occurrence* o : occs_of(r))
      if (!free(*o)) return false;
    return true;
  }
  std::vector<const occurrence*> free_occs(std::size_t min_members) const {
    std::vector<const occurrence*> v;
    for (const occurrence& o : m.occ)
      if (o.members.size() >= min_members && free(o)) v.push_back(&o);
    return v;
  }
  // Members of the free occurrences of o's set but o, each with its occurrence.
  std::vector<std::pair<std::size_t, const occurrence*>> members_elsewhere(
      const occurrence& o) const {
    std::vector<std::pair<std::size_t, const occurrence*>> v;
    for (const occurrence& x : m.occ)
      if (&x != &o && x.set == o.set && free(x))
        for (std::size_t r : x.members) v.push_back({r, &x});
    return v;
  }
  // Live records of o's owner type but o's owner that no fault took.
  std::vector<std::size_t> owners_elsewhere(const occurrence& o) const {
    std::vector<std::size_t> v;
    for (std::size_t r : m.live)
      if (r != o.owner && m.type[r] == m.type[o.owner] && free_record(r)) v.push_back(r);
    return v;
  }
  // Live records of file `f` that no fault took.
  std::vector<std::size_t> live_in(int f) const {
    std::vector<std::size_t> v;
    for (std::size_t r : m.live)
      if (place(r).file == f && free_record(r)) v.push_back(r);
    return v;
  }
  // The deleted records of file `f` in the order of its delete chain, followed from the
  // head as it stands.
  std::vector<std::size_t> chain_of(int f) {
    std::map<std::int64_t, std::size_t> at;
    for (std::size_t r = 0; r < m.type.size(); ++r)
      if (m.deleted[r] && place(r).file == f) at[place(r).slot] = r;
    std::vector<std::size_t> v;
    for (std::int64_t s = m.b.files[static_cast<std::size_t>(f)].dchain;
         at.count(s) && v.size() < at.size();) {
      std::size_t r = at[s];
      v.push_back(r);
      std::memcpy(&s, slot_of(r).data() + 2, 8);
    }
    return v;
  }
  std::vector<int> free_chains() const {
    std::vector<int> v;
    for (int f = 0; f < static_cast<int>(m.b.files.size()); ++f)
      if (m.b.layout.files[static_cast<std::size_t>(f)].kind == 'd' && !chains.count(f))
        v.push_back(f);
    return v;
  }

  // An address that names no slot: far past NEXT SLOT of a data file, or in a file the
  // database does not have.
  std::int64_t garbage() {
    if (pick(2)) {
      unsigned f = static_cast<unsigned>(pick(2));
      return fx::dba(f, next[f] + 100 + static_cast<std::int64_t>(pick(5000)));
    }
    return fx::dba(3 + static_cast<unsigned>(pick(100)), 1 + static_cast<std::int64_t>(pick(40)));
  }

  void take(const occurrence& o) { occs.insert({o.set, o.owner}); }
  void take_all(std::size_t r) {
    records.insert(r);
    for (const occurrence* o : occs_of(r)) take(*o);
  }
};

// ---------------------------------------------------------------- the fault classes

std::string member_word_name(int w) {
  return w == owner_word ? "owner" : w == previous_word ? "previous" : "next";
}
std::string owner_word_name(int w) {
  return w == count_word ? "count" : w == first_word ? "first" : w == last_word ? "last" : "time";
}

// One word of a member pointer, in an occurrence of 3 or more members, of a member at its
// start, in its middle or at its end: to garbage (or, for the owner, to zero), or `other`:
// to a member of another occurrence of the set (an owner of another occurrence).
bool member_fault(damage& d, int word, bool other) {
  std::vector<const occurrence*> c;
  for (const occurrence* o : d.free_occs(3))
    if (!other ||
        (word == owner_word ? !d.owners_elsewhere(*o).empty() : !d.members_elsewhere(*o).empty()))
      c.push_back(o);
  if (c.empty()) return false;
  const occurrence& o = *d.any(c);
  std::size_t i = d.pick(o.members.size()), r = o.members[i];
  std::int64_t v = 0;
  if (!other) {
    v = word == owner_word && d.pick(2) ? 0 : d.garbage();
  } else if (word == owner_word) {
    std::size_t w = d.any(d.owners_elsewhere(o));
    d.take_all(w);
    v = d.dba(w);
  } else {
    auto [y, o2] = d.any(d.members_elsewhere(o));
    d.take(*o2);
    v = d.dba(y);
  }
  d.take(o);
  d.put_member(r, o.set, word, v);
  d.done.push_back(o.set + " of " + d.name(o.owner) + ": member " + std::to_string(i + 1) + " of " +
                   std::to_string(o.members.size()) + " " + d.name(r) + " " +
                   member_word_name(word) + " -> " + address(v));
  return true;
}

// The count of an owner's set pointer, too low or too high.
bool count_fault(damage& d) {
  std::vector<const occurrence*> c = d.free_occs(1);
  if (c.empty()) return false;
  const occurrence& o = *d.any(c);
  auto n = static_cast<std::int64_t>(o.members.size());
  std::int64_t v = d.pick(2) ? static_cast<std::int64_t>(d.pick(o.members.size()))
                             : n + 1 + static_cast<std::int64_t>(d.pick(5));
  d.take(o);
  d.put_owner(o.owner, o.set, count_word, v);
  d.done.push_back(o.set + " of " + d.name(o.owner) + ": count " + std::to_string(n) + " -> " +
                   std::to_string(v));
  return true;
}

// The first or last word of an owner's set pointer, of 3 or more members: to garbage, or
// `other`: to another member of the occurrence or of another occurrence of the set.
bool end_fault(damage& d, int word, bool other) {
  std::vector<const occurrence*> c = d.free_occs(3);
  if (c.empty()) return false;
  const occurrence& o = *d.any(c);
  std::size_t truth = word == first_word ? o.members.front() : o.members.back();
  std::int64_t v = d.garbage();
  if (other) {
    std::vector<std::pair<std::size_t, const occurrence*>> t = d.members_elsewhere(o);
    for (std::size_t r : o.members)
      if (r != truth) t.push_back({r, &o});
    auto [y, o2] = d.any(t);
    d.take(*o2);
    v = d.dba(y);
  }
  d.take(o);
  d.put_owner(o.owner, o.set, word, v);
  d.done.push_back(o.set + " of " + d.name(o.owner) + " (" + std::to_string(o.members.size()) +
                   " members): " + owner_word_name(word) + " " + address(d.dba(truth)) + " -> " +
                   address(v));
  return true;
}

// The link of one deleted slot of a delete chain: past NEXT SLOT, or `live`: to a live
// slot of the file. The seed chooses the place in the chain, so that the seeds take its
// head, middle and end in turn.
bool chain_link_fault(damage& d, bool live) {
  std::vector<int> c;
  for (int f : d.free_chains())
    if (!d.chain_of(f).empty() && (!live || !d.live_in(f).empty())) c.push_back(f);
  if (c.empty()) return false;
  int f = d.any(c);
  std::vector<std::size_t> chain = d.chain_of(f);
  std::size_t s = chain[d.seed % chain.size()];
  std::int64_t v = d.next[static_cast<std::size_t>(f)] + 1 + static_cast<std::int64_t>(d.pick(500));
  if (live) {
    std::size_t r = d.any(d.live_in(f));
    d.records.insert(r);
    v = d.place(r).slot;
  }
  d.chains.insert(f);
  d.records.insert(s);
  fx::put_i64(d.slot_of(s), 2, v);
  d.done.push_back(d.m.b.layout.files[static_cast<std::size_t>(f)].name + ": chain link of slot " +
                   std::to_string(d.place(s).slot) + " (" +
                   std::to_string(d.seed % chain.size() + 1) + " of " +
                   std::to_string(chain.size()) + ") -> " + std::to_string(v));
  return true;
}

// The delete chain head in page zero: past NEXT SLOT, or to a live slot.
bool chain_head_fault(damage& d) {
  std::vector<int> c = d.free_chains();
  if (c.empty()) return false;
  int f = d.any(c);
  std::int64_t v = d.next[static_cast<std::size_t>(f)] + 1 + static_cast<std::int64_t>(d.pick(500));
  std::vector<std::size_t> live = d.live_in(f);
  if (!live.empty() && d.pick(2)) {
    std::size_t r = d.any(live);
    d.records.insert(r);
    v = d.place(r).slot;
  }
  d.chains.insert(f);
  fx::data_file& df = d.m.b.files[static_cast<std::size_t>(f)];
  d.done.push_back(d.m.b.layout.files[static_cast<std::size_t>(f)].name + ": chain head " +
                   std::to_string(df.dchain) + " -> " + std::to_string(v));
  df.dchain = v;
  return true;
}

// A live record's stored address: another slot of its file, its slot in the other file,
// or an address naming no slot.
bool address_fault(damage& d) {
  std::vector<std::size_t> c;
  for (std::size_t r : d.m.live)
    if (d.free_record(r)) c.push_back(r);
  if (c.empty()) return false;
  std::size_t r = d.any(c);
  const fx::record_place& p = d.place(r);
  std::int64_t v;
  switch (d.pick(3)) {
    case 0:
      v = p.dba + 1 + static_cast<std::int64_t>(d.pick(50));
      break;
    case 1:
      v = fx::dba(p.file == 0 ? 1u : 0u, p.slot);
      break;
    default:
      v = d.garbage();
  }
  d.records.insert(r);
  fx::put_i64(d.slot_of(r), 2, v);
  d.done.push_back(d.name(r) + ": stored address -> " + address(v));
  return true;
}

// NEXT SLOT lowered over the last 1 to 3 slots of a file.
bool next_slot_fault(damage& d) {
  std::vector<int> c = d.free_chains();
  if (c.empty()) return false;
  int f = d.any(c);
  std::int64_t k = 1 + static_cast<std::int64_t>(d.pick(3));
  std::int64_t to = d.next[static_cast<std::size_t>(f)] - k;
  std::vector<std::size_t> hidden;
  for (std::size_t r = 0; r < d.m.type.size(); ++r)
    if (d.place(r).file == f && d.place(r).slot >= to) hidden.push_back(r);
  for (std::size_t r : hidden)
    if (!d.free_record(r)) return false;
  for (std::size_t r : hidden) d.take_all(r);
  d.chains.insert(f);
  d.m.b.files[static_cast<std::size_t>(f)].next = to;
  d.done.push_back(d.m.b.layout.files[static_cast<std::size_t>(f)].name + ": NEXT SLOT " +
                   std::to_string(to + k) + " -> " + std::to_string(to));
  return true;
}

// A live record marked deleted: its record id word complemented, all else kept.
bool deleted_fault(damage& d) {
  std::vector<std::size_t> c;
  for (std::size_t r : d.m.live)
    if (d.free_record(r) && !d.chains.count(d.place(r).file)) c.push_back(r);
  if (c.empty()) return false;
  std::size_t r = d.any(c);
  d.take_all(r);
  d.chains.insert(d.place(r).file);
  d.put_rid(r, static_cast<std::int16_t>(~d.rid(r)));
  d.done.push_back(d.name(r) + " (in " + std::to_string(d.occs_of(r).size()) +
                   " occurrences): marked deleted");
  return true;
}

// A set member's record id word set to a number that is no record type; each of its sets
// has one member type in its file (DUTIES: EMP in one, TASK in the other).
bool type_fault(damage& d) {
  std::vector<std::size_t> c;
  for (const occurrence& o : d.m.occ)
    for (std::size_t r : o.members)
      if (d.free_record(r) && !d.chains.count(d.place(r).file)) c.push_back(r);
  if (c.empty()) return false;
  std::size_t r = d.any(c);
  auto v = static_cast<std::int16_t>(d.m.b.layout.types.size() + 1 + d.pick(900));
  d.take_all(r);
  d.chains.insert(d.place(r).file);
  d.put_rid(r, v);
  d.done.push_back(d.name(r) + " (in " + std::to_string(d.occs_of(r).size()) +
                   " occurrences): record type -> " + std::to_string(v));
  return true;
}

struct fault_class {
  const char* name;
  std::function<bool(damage&)> inject;  // false when the database has no free place
};

const fault_class classes[] = {
    {"OwnerCount", count_fault},
    {"NextGarbage", [](damage& d) { return member_fault(d, next_word, false); }},
    {"NextOther", [](damage& d) { return member_fault(d, next_word, true); }},
    {"PreviousGarbage", [](damage& d) { return member_fault(d, previous_word, false); }},
    {"PreviousOther", [](damage& d) { return member_fault(d, previous_word, true); }},
    {"OwnerGarbage", [](damage& d) { return member_fault(d, owner_word, false); }},
    {"OwnerOther", [](damage& d) { return member_fault(d, owner_word, true); }},
    {"FirstGarbage", [](damage& d) { return end_fault(d, first_word, false); }},
    {"FirstOther", [](damage& d) { return end_fault(d, first_word, true); }},
    {"LastGarbage", [](damage& d) { return end_fault(d, last_word, false); }},
    {"LastOther", [](damage& d) { return end_fault(d, last_word, true); }},
    {"ChainLinkGarbage", [](damage& d) { return chain_link_fault(d, false); }},
    {"ChainLinkLive", [](damage& d) { return chain_link_fault(d, true); }},
    {"ChainHead", chain_head_fault},
    {"SlotAddress", address_fault},
    {"NextSlotLow", next_slot_fault},
    {"IdDeleted", deleted_fault},
    {"TypeGarbled", type_fault},
};

// ---------------------------------------------------------------- the comparison

std::int64_t i64_at(const std::string& b, std::size_t at) {
  std::int64_t v = 0;
  if (at + 8 <= b.size()) std::memcpy(&v, b.data() + at, 8);
  return v;
}
std::int16_t i16_at(const std::string& b, std::size_t at) {
  std::int16_t v = 0;
  if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
  return v;
}

// The part of a data file that byte `at` belongs to, named in the schema's terms: page
// zero's words, or a slot, its record type (as the truth has it) and the part of the slot.
// `start` is the part's first byte, `len` its length, `pointer` whether it holds an address.
struct part {
  std::string what;
  std::size_t start = 0, len = 1;
  bool pointer = false;
};

part part_of(const fx::db_layout& l, int f, const std::string& truth, std::size_t at) {
  const fx::file_layout& g = l.files[static_cast<std::size_t>(f)];
  auto pb = static_cast<std::size_t>(g.page_bytes), sb = static_cast<std::size_t>(g.slot_bytes);
  if (at < pb) {
    if (at < 8) return {"page zero: delete chain head", 0, 8};
    if (at < 16) return {"page zero: NEXT SLOT", 8, 8};
    return {cat("page zero +", at), at, 1};
  }
  std::size_t page = at / pb, in = at % pb;
  std::size_t idx = in < 4 ? 0 : (in - 4) / sb;
  if (in < 4 || idx >= static_cast<std::size_t>(g.page_slots))
    return {cat("page ", page, " +", in, " (no slot)"), at, 1};
  std::size_t slot = (page - 1) * static_cast<std::size_t>(g.page_slots) + idx + 1;
  std::size_t base = page * pb + 4 + idx * sb, off = at - base;
  std::int16_t id = i16_at(truth, base);
  bool deleted = id < 0;
  int t = deleted ? ~id : id & ~0x4000;
  std::string head = cat("slot ", slot, " (");
  const fx::type_layout* tl = nullptr;
  if (t >= 0 && t < static_cast<int>(l.types.size())) {
    tl = &l.types[static_cast<std::size_t>(t)];
    head += cat(deleted ? "deleted " : "", tl->name);
  } else {
    head += id == 0 ? std::string("empty") : cat("id ", id);
  }
  head += cat(") +", off, ", ");
  if (off < 2) return {head + "record id word", base, 2};
  if (off < 10) return {head + (deleted ? "chain link" : "stored address"), base + 2, 8, !deleted};
  if (tl != nullptr && !deleted)
    for (std::size_t s = 0; s < l.sets.size(); ++s) {
      int o = tl->owner_offset[s], mo = tl->member_offset[s];
      if (o >= 0 && off >= static_cast<std::size_t>(o) && off < static_cast<std::size_t>(o) + 28) {
        int w = static_cast<int>(off - static_cast<std::size_t>(o)) / 8 * 8;
        return {head + "set " + l.sets[s].name + " " + owner_word_name(w),
                base + static_cast<std::size_t>(o + w), w == 24 ? 4u : 8u,
                w == first_word || w == last_word};
      }
      if (mo >= 0 && off >= static_cast<std::size_t>(mo) &&
          off < static_cast<std::size_t>(mo) + 24) {
        int w = static_cast<int>(off - static_cast<std::size_t>(mo)) / 8 * 8;
        return {head + "member " + l.sets[s].name + " " + member_word_name(w),
                base + static_cast<std::size_t>(mo + w), 8, true};
      }
    }
  return {head + "data", at, 1};
}

std::string value_of(const part& p, const std::string& b) {
  if (p.start + p.len > b.size()) return "(past the end)";
  if (p.len == 8)
    return p.pointer ? address(i64_at(b, p.start)) : std::to_string(i64_at(b, p.start));
  if (p.len == 4) {
    std::int32_t v = 0;
    std::memcpy(&v, b.data() + p.start, 4);
    return std::to_string(v);
  }
  if (p.len == 2) return std::to_string(i16_at(b, p.start));
  return std::to_string(static_cast<unsigned char>(b[p.start]));
}

// "" when the copy is the truth; else the first differing byte, decoded, and the parts
// that differ (the first few of them).
std::string differences(const fx::db_layout& l, const std::map<std::string, std::string>& truth,
                        const std::map<std::string, std::string>& copy) {
  std::ostringstream s;
  for (const auto& [name, t] : truth) {
    auto it = copy.find(name);
    if (it == copy.end()) {
      s << name << ": missing from the copy\n";
      continue;
    }
    const std::string& c = it->second;
    int f = -1;
    for (std::size_t k = 0; k < l.files.size(); ++k)
      if (l.files[k].name == name) f = static_cast<int>(k);
    std::size_t n = std::min(t.size(), c.size()), shown = 0, parts = 0;
    if (t.size() != c.size())
      s << name << ": " << c.size() << " bytes in the copy, " << t.size() << " in the truth\n";
    for (std::size_t at = 0; at < n; ++at) {
      if (t[at] == c[at]) continue;
      if (f < 0) {
        s << name << ": first difference at byte " << at << "\n";
        break;
      }
      part p = part_of(l, f, t, at);
      if (parts == 0) s << name << ": first difference at byte " << at << "\n";
      ++parts;
      if (shown < 8) {
        s << "  " << name << " byte " << p.start << ": " << p.what << ": truth " << value_of(p, t)
          << ", copy " << value_of(p, c) << "\n";
        ++shown;
      }
      at = std::max(at, p.start + p.len - 1);
    }
    if (parts > shown) s << "  ... " << parts - shown << " more parts differ in " << name << "\n";
  }
  return s.str();
}

// ---------------------------------------------------------------- the proof

constexpr std::uint32_t seeds[] = {1, 2, 3, 4, 5, 6, 7, 8};

std::string listed(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += "\n  " + x;
  return s;
}

// Damages the database of `seed` with `inject`, repairs it into a new directory and
// compares the copy with the database before the damage. True when the repair exits 1,
// the copy is the truth byte for byte and a repair of the copy changes nothing.
bool restores(std::uint32_t seed, std::uint32_t salt, const std::function<void(damage&)>& inject) {
  model m = generate(seed, true);
  fx::temp_dir truth_dir, dir, outs;
  fx::write_db(m.b, truth_dir.path, "rp");
  damage d(seed, salt, m);
  inject(d);
  if (::testing::Test::HasFatalFailure()) return false;
  fx::write_db(m.b, dir.path, "rp");
  const std::map<std::string, std::string> truth = files_of(truth_dir.path);
  if (files_of(dir.path) == truth) {
    ADD_FAILURE() << "seed " << seed << ": the faults changed no byte:" << listed(d.done);
    return false;
  }

  const std::string out = outs / "a";
  outcome r = run_in_process(dir.path, {"rp", out});
  std::map<std::string, std::string> copy = files_of(out);
  copy.erase("repair.log");
  std::string diff = differences(m.b.layout, truth, copy);
  bool exact = r.status == 1 && diff.empty();
  if (r.status != 1 || !diff.empty())
    ADD_FAILURE() << "seed " << seed << ", faults:" << listed(d.done) << "\nexit status "
                  << r.status << " (1 wanted)\n"
                  << (diff.empty() ? std::string("the copy is the truth\n") : diff)
                  << "repair said:\n"
                  << r.out.substr(0, 3000) << r.err;
  if (r.status == 1 || r.status == 3) {
    outcome again = run_in_process(out, {"rp", outs / "b"});
    exact &= again.status == 0;
    EXPECT_EQ(again.status, 0) << "seed " << seed << ": a repair of the copy:\n"
                               << again.out.substr(0, 2000) << again.err;
  }
  return exact;
}

class Truth : public ::testing::TestWithParam<std::size_t> {};

// One fault of the class at a seeded place, for every seed.
TEST_P(Truth, CopyIsTheDatabaseBeforeTheDamage) {
  const fault_class& c = classes[GetParam()];
  std::vector<std::uint32_t> missed;
  for (std::uint32_t seed : seeds) {
    bool exact = restores(seed, static_cast<std::uint32_t>(GetParam()), [&](damage& d) {
      ASSERT_TRUE(c.inject(d)) << "seed " << seed << ": no place for " << c.name;
    });
    if (!exact) missed.push_back(seed);
  }
  std::string list;
  for (std::uint32_t s : missed) list += cat(" ", s);
  EXPECT_TRUE(missed.empty()) << c.name << ": restored exactly for "
                              << std::size(seeds) - missed.size() << " of " << std::size(seeds)
                              << " seeds; not for seeds" << list;
}

INSTANTIATE_TEST_SUITE_P(Single, Truth, ::testing::Range<std::size_t>(0, std::size(classes)),
                         [](const auto& p) { return std::string(classes[p.param].name); });

class TruthCombined : public ::testing::TestWithParam<std::size_t> {};

// Two or three faults of classes drawn from the seed, each in occurrences, records and
// chains of its own.
TEST_P(TruthCombined, CopyIsTheDatabaseBeforeTheDamage) {
  const std::size_t n = GetParam();
  std::vector<std::uint32_t> missed;
  for (std::uint32_t seed : seeds) {
    bool exact = restores(seed, 1000 + static_cast<std::uint32_t>(n), [&](damage& d) {
      std::set<std::size_t> used;
      for (int tries = 0; used.size() < n && tries < 200; ++tries) {
        std::size_t k = d.pick(std::size(classes));
        if (!used.count(k) && classes[k].inject(d)) used.insert(k);
      }
      ASSERT_EQ(used.size(), n) << "seed " << seed << ": no place for " << n << " faults";
    });
    if (!exact) missed.push_back(seed);
  }
  std::string list;
  for (std::uint32_t s : missed) list += cat(" ", s);
  EXPECT_TRUE(missed.empty()) << n << " faults: restored exactly for "
                              << std::size(seeds) - missed.size() << " of " << std::size(seeds)
                              << " seeds; not for seeds" << list;
}

INSTANTIATE_TEST_SUITE_P(Faults, TruthCombined, ::testing::Values(2, 3),
                         [](const auto& p) { return p.param == 2 ? "Two" : "Three"; });

// The databases the proof damages are consistent, and their occurrences do not follow
// address order (else a repair relinking in address order would pass by chance).
TEST(TruthDatabase, ConsistentAndOutOfAddressOrder) {
  for (std::uint32_t seed : seeds) {
    model m = generate(seed, true);
    fx::temp_dir dir, outs;
    fx::write_db(m.b, dir.path, "rp");
    outcome r = run_in_process(dir.path, {"rp", outs / "a"});
    EXPECT_EQ(r.status, 0) << "seed " << seed << "\n" << r.out << r.err;
    std::size_t unordered = 0, big = 0;
    for (const occurrence& o : m.occ) {
      big += o.members.size() >= 3;
      unordered += !std::is_sorted(o.members.begin(), o.members.end(), [&](auto a, auto b) {
        return m.b.places[a].dba < m.b.places[b].dba;
      });
    }
    EXPECT_GE(big, 3u) << "seed " << seed;
    EXPECT_GE(unordered, 3u) << "seed " << seed;
  }
}

// ---------------------------------------------------------------- cases worked by hand

// A small database where every type the evidence allows can be told apart:
//   hc.d01: O [0:1], O [0:2], M1 [0:3], M1 [0:4], M2 [0:5], M2 [0:6], M2 [0:7], then eight
//           deleted M2 slots [0:8]..[0:15] chained 15 -> 14 -> ... -> 8 -> 0, then N [0:16]
//           (in no set); NEXT SLOT 17
//   hc.d02: T [1:1], T [1:2], T [1:3]
// Sets: S1 O -> {M1}, S2 O -> {M1, M2}, S3 M1 -> {M2}, S4 O -> {T}.
//   S1 of [0:1]: [0:4]                S2 of [0:1]: [0:3], [0:5], [0:4]   S2 of [0:2]: [0:6]
//   S3 of [0:3]: [0:7]                S4 of [0:1]: [1:1], [1:2], [1:3]
// [0:4] is locked.
// Record numbers of the hand database, by slot.
enum : std::size_t { o1, o2, m1a, m1b, m2a, m2b, m2c, del0 = 7, n1 = 15, t1, t2, t3 };

fx::built_db hand_database() {
  auto text = [](const char* n) { return fx::db_field{n, 'c', 12, {}, false, -1, {}}; };
  fx::db_schema s;
  s.files = {{"hc.d01", 'd', 0, 0, 512}, {"hc.d02", 'd', 0, 0, 512}};
  s.types = {{"O", 0, false, false, {text("O_TEXT")}},
             {"M1", 0, false, false, {text("M1_TEXT")}},
             {"M2", 0, false, false, {text("M2_TEXT")}},
             {"N", 0, false, false, {text("N_TEXT")}},
             {"T", 1, false, false, {text("T_TEXT")}}};
  s.sets = {{"S1", "O", {"M1"}, false},
            {"S2", "O", {"M1", "M2"}, false},
            {"S3", "M1", {"M2"}, false},
            {"S4", "O", {"T"}, false}};
  fx::db_records r;
  auto add = [&](const char* type, bool deleted = false) {
    std::string t = std::string(type) + "#" + std::to_string(r.records.size());
    r.records.push_back(
        {type, 0, false, deleted, 0, 0, {}, {{std::string(type) + "_TEXT", 0, t, false}}});
  };
  for (const char* t : {"O", "O", "M1", "M1", "M2", "M2", "M2"}) add(t);
  for (int k = 0; k < 8; ++k) add("M2", true);
  for (const char* t : {"N", "T", "T", "T"}) add(t);
  r.records[m1b].locked = true;
  r.links = {{"S1", o1, m1b, 0}, {"S2", o1, m1a, 0}, {"S2", o1, m2a, 0},
             {"S2", o1, m1b, 0}, {"S2", o2, m2b, 0}, {"S3", m1a, m2c, 0},
             {"S4", o1, t1, 0},  {"S4", o1, t2, 0},  {"S4", o1, t3, 0}};
  r.stamps = {{1700000001, 1690000001}, {1700000002, 1690000002}};
  return fx::build(s, r);
}

struct hand_case {
  const char* name;
  std::function<void(fx::built_db&)> damage;      // to the database before it is written
  std::vector<std::string> args;                  // besides the database and OUTDIR
  int status;                                     // the repair's exit status
  std::function<void(fx::built_db&)> expect;      // the truth made into the expected copy
  std::vector<std::string> log_has;               // in the text the repair prints
  std::function<void(const std::string&)> after;  // more checks on OUTDIR, or none
};

fx::buffer& slot(fx::built_db& b, std::size_t r) {
  return b.files[static_cast<std::size_t>(b.places[r].file)].slots[b.places[r].slot];
}
int type_of(const fx::built_db& b, const char* t) {
  return fx::type_number(b.layout, t);
}
void put_member_word(fx::built_db& b, std::size_t r, const char* set, const char* type, int word,
                     std::int64_t v) {
  int at = fx::member_offset(b.layout, fx::set_number(b.layout, set), type_of(b, type));
  fx::put_i64(slot(b, r), static_cast<std::size_t>(at + word), v);
}
void put_set_word(fx::built_db& b, std::size_t r, const char* set, const char* type, int word,
                  std::int64_t v) {
  int at = b.layout.types[static_cast<std::size_t>(type_of(b, type))]
               .owner_offset[static_cast<std::size_t>(fx::set_number(b.layout, set))];
  fx::put_i64(slot(b, r), static_cast<std::size_t>(at + word), v);
}
void chain_link(fx::built_db& b, std::int64_t s, std::int64_t to) {
  fx::put_i64(b.files[0].slots[s], 2, to);
}

void run_hand_case(const hand_case& hc) {
  SCOPED_TRACE(hc.name);
  fx::built_db truth = hand_database(), damaged = truth, want = truth;
  hc.damage(damaged);
  if (hc.expect) hc.expect(want);
  fx::temp_dir want_dir, dir, outs;
  fx::write_db(want, want_dir.path, "hc");
  fx::write_db(damaged, dir.path, "hc");
  ASSERT_NE(files_of(dir.path), files_of(want_dir.path)) << "the damage changed nothing";
  const std::string out = outs / "a";
  std::vector<std::string> args = hc.args;
  args.push_back("hc");
  args.push_back(out);
  outcome r = run_in_process(dir.path, args);
  EXPECT_EQ(r.status, hc.status) << r.out << r.err;
  if (std::getenv("HC_SHOW")) std::printf("%s\n%s%s", hc.name, r.out.c_str(), r.err.c_str());
  for (const std::string& t : hc.log_has)
    EXPECT_NE((r.out + r.err).find(t), std::string::npos) << "no '" << t << "' in:\n"
                                                          << r.out << r.err;
  if (hc.status == status_loss) {
    EXPECT_FALSE(std::filesystem::exists(out) && !std::filesystem::is_empty(out));
    return;
  }
  std::map<std::string, std::string> copy = files_of(out);
  copy.erase("repair.log");
  EXPECT_EQ(differences(want.layout, files_of(want_dir.path), copy), "") << r.out << r.err;
  outcome again = run_in_process(out, {"hc", outs / "b"});
  EXPECT_EQ(again.status, 0) << "a repair of the copy:\n" << again.out << again.err;
  if (hc.after) hc.after(out);
}

std::int64_t dba_of(const fx::built_db& b, std::size_t r) {
  return b.places[r].dba;
}

// Two owners with the same evidence for one member: the owner first in address order
// keeps it, and the log says so as a guess. [0:6] is S2's only member under [0:2]; the
// damage cuts [0:2]'s first and last to 0 (its count 1 is no vote) and turns [0:1]'s last
// (truly [0:4]) to [0:6]: [0:6]'s own owner pointer votes [0:2], [0:1]'s last votes [0:1],
// one link each. [0:1] < [0:2] takes it: [0:1]'s S2 becomes [0:3], [0:5], [0:4], [0:6]
// (count 4, [0:4]'s next and [0:6]'s previous and owner rewritten), [0:2]'s is emptied.
TEST(TruthByHand, OwnershipTieGoesToTheLowerOwner) {
  run_hand_case({"tie",
                 [](fx::built_db& b) {
                   put_set_word(b, o2, "S2", "O", first_word, 0);
                   put_set_word(b, o2, "S2", "O", last_word, 0);
                   put_set_word(b, o1, "S2", "O", last_word, dba_of(b, m2b));
                 },
                 {},
                 status_repaired,
                 [](fx::built_db& b) {
                   put_set_word(b, o1, "S2", "O", count_word, 4);
                   put_set_word(b, o1, "S2", "O", last_word, dba_of(b, m2b));
                   put_member_word(b, m1b, "S2", "M1", next_word, dba_of(b, m2b));
                   put_member_word(b, m2b, "S2", "M2", owner_word, dba_of(b, o1));
                   put_member_word(b, m2b, "S2", "M2", previous_word, dba_of(b, m1b));
                   put_set_word(b, o2, "S2", "O", count_word, 0);
                   put_set_word(b, o2, "S2", "O", first_word, 0);
                   put_set_word(b, o2, "S2", "O", last_word, 0);
                 },
                 {"a guess: another owner has as many links"},
                 {}});
}

// The delete chain of hc.d01 is 15 -> 14 -> ... -> 8 -> 0. Of the repairs that make one chain
// of its deleted slots, the one with the fewest changed links is the truth each time: one
// link rewritten, at the link that skips or closes the loop.
TEST(TruthByHand, DeleteChainFewestChanges) {
  const hand_case cases[] = {
      // 15 -> 12: 14 and 13 left off, 13 still naming 12; mended at 15 (15 -> 14).
      {"skip of 2",
       [](fx::built_db& b) { chain_link(b, 15, 12); },
       {},
       status_repaired,
       {},
       {},
       {}},
      // 15 -> 9: 14 to 10 left off, 10 naming 9.
      {"skip of 5", [](fx::built_db& b) { chain_link(b, 15, 9); }, {}, status_repaired, {}, {}, {}},
      // A skip inside the chain: 13 -> 10 (12 and 11 left off).
      {"skip in the middle",
       [](fx::built_db& b) { chain_link(b, 13, 10); },
       {},
       status_repaired,
       {},
       {},
       {}},
      // The last link turned back to the head: ended at that link (8 -> 0), the head kept.
      {"loop to the head",
       [](fx::built_db& b) { chain_link(b, 8, 15); },
       {},
       status_repaired,
       {},
       {},
       {}},
      // The last link turned back to a middle slot.
      {"loop to the middle",
       [](fx::built_db& b) { chain_link(b, 8, 12); },
       {},
       status_repaired,
       {},
       {},
       {}},
  };
  for (const hand_case& hc : cases) run_hand_case(hc);
}

void put_rid(fx::built_db& b, std::size_t r, std::int16_t v) {
  fx::put_i16(slot(b, r), 0, v);
}

// A record id word given back from what every link naming the slot allows together, or
// left to the quarantine where they do not agree on one type. Type numbers: O 0, M1 1,
// M2 2, N 3, T 4; the lock bit is 0x4000.
TEST(TruthByHand, TypeFromEveryLink) {
  const hand_case cases[] = {
      // [0:3]: a member of S2 (M1 or M2) and the owner of S3 (M1): M1.
      {"owner of one set, member of a two-type set",
       [](fx::built_db& b) { put_rid(b, m1a, 99); },
       {},
       status_repaired,
       {},
       {"together allow only M1"},
       {}},
      // [0:4], locked: a member of S1 (M1) and of S2 (M1 or M2): M1, the lock bit kept as
      // the damaged word has it (0x4063: 99, locked).
      {"member of a one-type and a two-type set, locked",
       [](fx::built_db& b) { put_rid(b, m1b, 0x4063); },
       {},
       status_repaired,
       {},
       {"together allow only M1"},
       {}},
      // The same with --clear-locks: the restore writes the lock bit clear.
      {"the same with --clear-locks",
       [](fx::built_db& b) { put_rid(b, m1b, 0x4063); },
       {"--clear-locks"},
       status_repaired,
       [](fx::built_db& b) { put_rid(b, m1b, 1); },
       {"the lock bit cleared"},
       {}},
      // [0:7]: S3's member (M2 only).
      {"member of a one-type set",
       [](fx::built_db& b) { put_rid(b, m2c, 99); },
       {},
       status_repaired,
       {},
       {},
       {}},
      // [0:3]'s high byte garbled: 0x0001 -> 0xdc01, a negative word whose complement
      // (0x23fe) names no type: live by its own address and its links, M1 by them, its
      // lock bit unverified.
      {"high byte garbled",
       [](fx::built_db& b) { put_rid(b, m1a, static_cast<std::int16_t>(0xdc01)); },
       {},
       status_repaired,
       {},
       {"lock bit (clear) is unverified"},
       {}},
      // [0:5]: a member of S2 alone, which allows M1 and M2: quarantined (marked deleted,
      // its word complemented, put at the chain's end after slot 8) and unlinked from S2.
      {"links that allow two types",
       [](fx::built_db& b) { put_rid(b, m2a, 99); },
       {},
       status_repaired,
       [](fx::built_db& b) {
         put_rid(b, m2a, static_cast<std::int16_t>(~99));
         fx::put_i64(slot(b, m2a), 2, 0);
         fx::put_i64(b.files[0].slots[8], 2, 5);
         put_set_word(b, o1, "S2", "O", count_word, 2);
         put_member_word(b, m1a, "S2", "M1", next_word, dba_of(b, m1b));
         put_member_word(b, m1b, "S2", "M1", previous_word, dba_of(b, m1a));
       },
       {"quarantined"},
       {}},
  };
  for (const hand_case& hc : cases) run_hand_case(hc);
}

// A member's owner pointer of 0 is outvoted like any other: [0:6], S2's only member under
// [0:2], whose count (1), first and last name it, gets its owner pointer back; so does a
// member inside an occurrence ([0:5], the middle one of [0:1]'s three).
TEST(TruthByHand, OwnerPointerZeroOutvoted) {
  const hand_case cases[] = {
      {"the only member",
       [](fx::built_db& b) { put_member_word(b, m2b, "S2", "M2", owner_word, 0); },
       {},
       status_repaired,
       {},
       {"outvoted by first of [0:2], last of [0:2]"},
       {}},
      {"a middle member",
       [](fx::built_db& b) { put_member_word(b, m2a, "S2", "M2", owner_word, 0); },
       {},
       status_repaired,
       {},
       {},
       {}},
  };
  for (const hand_case& hc : cases) run_hand_case(hc);
}

// A slot all of whose bytes are zero is never made or kept a live record. Slot 12 (deleted
// M2, truly linked to 11), slot 7 (M2, S3's only member under [0:3]), slot 16 (N, the last
// slot, in no set) and slot 8 (the chain's end, its link from 9 cut to 0 too).
TEST(TruthByHand, ZeroSlots) {
  auto zero = [](fx::built_db& b, std::int64_t s) {
    fx::buffer& x = b.files[0].slots[s];
    std::fill(x.begin(), x.end(), 0);
  };
  // A zero slot made a free slot: its id word ffff, its link as the chain gives it.
  auto freed = [zero](fx::built_db& b, std::int64_t s, std::int64_t link) {
    zero(b, s);
    fx::put_i16(b.files[0].slots[s], 0, -1);
    chain_link(b, s, link);
  };
  const hand_case cases[] = {
      // The chain names it (13 -> 12): it stays a free slot, the chain mended at its link.
      {"a deleted slot on the chain",
       [zero](fx::built_db& b) { zero(b, 12); },
       {},
       status_repaired,
       [freed](fx::built_db& b) { freed(b, 12, 11); },
       {"an empty slot the delete chain names"},
       {}},
      // S3 of [0:3] names it: the record there is lost; nothing is written without consent.
      {"a live member, no consent",
       [zero](fx::built_db& b) { zero(b, 7); },
       {},
       status_loss,
       {},
       {"hc.d01: slot 7 lost (the slot is all zero: the record there is lost); 1 owner in "
        "hc.d01 points into it",
        "nothing written"},
       {}},
      // With consent: a free slot, put after the chain's end (8 -> 7), and [0:3]'s S3 emptied.
      {"a live member, --accept-loss",
       [zero](fx::built_db& b) { zero(b, 7); },
       {"--accept-loss"},
       status_repaired,
       [freed](fx::built_db& b) {
         freed(b, 7, 0);
         chain_link(b, 8, 7);
         put_set_word(b, m1a, "S3", "M1", count_word, 0);
         put_set_word(b, m1a, "S3", "M1", first_word, 0);
         put_set_word(b, m1a, "S3", "M1", last_word, 0);
       },
       {"a record lost to zeros, made a free slot", "lost with --accept-loss: hc.d01 slot 7"},
       [](const std::string& out) {
         // In repair.log, the one change that gives the slot up carries "consent":true.
         std::vector<nlohmann::json> consent;
         for (const nlohmann::json& l : json_lines(bytes_of(out + "/repair.log")))
           if (l.contains("consent")) consent.push_back(l);
         ASSERT_EQ(consent.size(), 1u);
         EXPECT_EQ(consent[0]["slot"], 7);
         EXPECT_EQ(consent[0]["after"], "ffff");
         EXPECT_EQ(consent[0]["consent"], true);
       }},
      // The last slot, named by nothing: never handed out, NEXT SLOT 17 -> 16, no loss.
      {"a run that ends the used range",
       [zero](fx::built_db& b) { zero(b, 16); },
       {},
       status_repaired,
       [zero](fx::built_db& b) {
         zero(b, 16);
         b.files[0].next = 16;
       },
       {"never handed out"},
       {}},
      // Slot 8, named by nothing since 9's link is 0 as well: a slot of unknown kind, lost.
      {"an unnamed slot, no consent",
       [zero](fx::built_db& b) {
         zero(b, 8);
         chain_link(b, 9, 0);
       },
       {},
       status_loss,
       {},
       {"slot 8 lost (the slot is all zero and nothing names it: a slot of unknown kind)"},
       {}},
      {"an unnamed slot, --accept-loss",
       [zero](fx::built_db& b) {
         zero(b, 8);
         chain_link(b, 9, 0);
       },
       {"--accept-loss"},
       status_repaired,
       [freed](fx::built_db& b) { freed(b, 8, 0); },
       {"a slot of unknown kind lost to zeros"},
       {}},
  };
  for (const hand_case& hc : cases) run_hand_case(hc);
}

// A dry run without --accept-loss prints its whole plan, the change that gives up the zero
// slot 7 marked "consent":true, and exits 4.
TEST(TruthByHand, DryRunPrintsThePlanOfALoss) {
  fx::built_db b = hand_database();
  std::fill(b.files[0].slots[7].begin(), b.files[0].slots[7].end(), 0);
  fx::temp_dir dir;
  fx::write_db(b, dir.path, "hc");
  outcome r = run_in_process(dir.path, {"-n", "--json", "hc"});
  EXPECT_EQ(r.status, status_loss) << r.err;
  std::vector<nlohmann::json> lines = json_lines(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;  // the zero slot freed, its chain link, S3 emptied...
  std::size_t consent = 0;
  for (const nlohmann::json& l : lines)
    if (l.value("consent", false)) {
      ++consent;
      EXPECT_EQ(l["slot"], 7);
    }
  EXPECT_EQ(consent, 1u) << r.out;
  EXPECT_EQ(lines.back()["summary"]["status"], status_loss);
  EXPECT_NE(r.err.find("slot 7 lost"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quarnel::repair::testing
#endif
