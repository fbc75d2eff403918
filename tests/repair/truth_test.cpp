// The repair's restoring power: generated databases damaged where the damaged fact survives
// elsewhere in the database, singly and two or three faults at once, must come back as
// they were before the damage, every file byte for byte.
#ifdef QUARNEL_HAVE_JSON
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

}  // namespace
}  // namespace quarnel::repair::testing
#endif
