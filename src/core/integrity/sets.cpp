// Set links: every occurrence walked from its owner over the member records kept in
// memory (the one walk: the exporter's positions are its places), then the members no
// walk reached (orphans, half-disconnected members).
#include <algorithm>
#include <string>
#include <utility>

#include "core/common/bytes.h"
#include "core/common/layout.h"
#include "core/companion/companion.h"
#include "core/companion/runs.h"
#include "core/dictionary/dict.h"
#include "core/integrity/integrity.h"

namespace quarnel::integrity {

namespace {

using companion::num;

// What the slot of index `i` holds, read again for a message: its record type (-1
// when unknown) and its pointers of set `s` (zeros when it has none).
struct slot_view {
  int type = -1;
  bool deleted = false;
  bool joins = false;  // its type is a member type of the set
  set_pointer sp{};
  member_pointer mp{};
};

slot_view view(const context& c, sidx i, int s) {
  slot_view v;
  std::vector<unsigned char> b;
  if (i == no_index || i == bad_index || !read_slot(c, i, b)) return v;
  bytes sb(b);
  rid_word w = decode_rid(get<std::int16_t>(sb, slot::rid_at));
  v.deleted = w.deleted;
  if (w.rtn < 0 || static_cast<std::size_t>(w.rtn) >= c.plans.size()) return v;
  v.type = w.rtn;
  const type_plan& p = c.plans[static_cast<std::size_t>(v.type)];
  if (const pointer_at* o = pointer_of(p.owns, s)) (void)read_set_pointer(sb, o->offset, v.sp);
  if (const pointer_at* j = pointer_of(p.joins, s)) {
    v.joins = true;
    (void)read_member_pointer(sb, j->offset, v.mp);
  }
  return v;
}

finding at(const context& c, kind k, sidx i, int set, int type) {
  finding f;
  f.k = k;
  place_of(c, i, f.file, f.slot);
  f.set = set;
  f.rtype = type;
  return f;
}

// One occurrence being walked: set `s` from its owner, and where the walk stands.
struct occurrence {
  int s = -1;
  sidx owner = no_index;
  int owner_type = -1;
  int owner_file = -1;
  sidx prev = no_index;    // the last member reached
  sidx holder = no_index;  // the record whose pointer is followed: the owner, then a member
  sidx cur = no_index;     // the address that pointer holds
  std::uint32_t n = 0;     // members reached
  std::int64_t found = 0;  // findings counted
};

// "set S of T [f:s]", the occurrence a message is about.
std::string occ(const context& c, const occurrence& w) {
  return "set " + set_name(c, w.s) + " of " + type_name(c, w.owner_type) + " " +
         dba_text(dba_of_index(c, w.owner));
}

// Every finding of the occurrence is reported when its owner lies in a checked file,
// wherever the slot it names lies.
void report_here(context& c, occurrence& w, finding& f) {
  f.scope = w.owner_file;
  if (report(c, f)) ++w.found;
}

// The pointer followed, as stored: "first" or "next", and its value.
std::pair<std::string, std::int64_t> pointer_text(const context& c, const occurrence& w) {
  slot_view h = view(c, w.holder, w.s);
  if (w.holder == w.owner) return {"first", h.sp.first};
  return {"next", h.mp.next};
}

int holder_type(const context& c, const occurrence& w) {
  return w.holder == w.owner ? w.owner_type : view(c, w.holder, w.s).type;
}

// Member `w.cur`, just reached, names a previous other than the member reached before it.
void previous_wrong(context& c, occurrence& w) {
  slot_view v = view(c, w.cur, w.s);
  finding f = at(c, kind::set_previous, w.cur, w.s, v.type);
  f.expected = w.prev == no_index ? dba_text(0) : dba_text(dba_of_index(c, w.prev));
  f.found = dba_text(v.mp.previous);
  f.message = occ(c, w) + ": member " + dba_text(dba_of_index(c, w.cur)) + " has previous " +
              f.found + ", expected " + f.expected;
  report_here(c, w, f);
}

// Follows the occurrence's chain from its owner's first pointer along the members' next
// pointers. Each member reached gets m_reached and its place (and its slot in the walk
// order when recording), and has its previous pointer checked. Returns why the walk
// ended, with w.holder and w.cur at the pointer that ended it.
walk_step follow(context& c, set_state& st, occurrence& w) {
  for (;;) {
    std::size_t mk = npos;
    const walk_step why = step(st, w.owner, w.cur, mk, nullptr);
    if (why == walk_step::other_owner) st.members[mk].slot |= m_seen;
    if (why != walk_step::member) return why;
    member_rec& m = st.members[mk];
    m.slot |= m_reached;
    ++w.n;
    if (c.opts.record) st.order.push_back(w.cur);
    if (c.opts.places) st.places[mk] = w.n;
    if (m.prev != w.prev) previous_wrong(c, w);
    w.prev = w.holder = w.cur;
    w.cur = m.next;
  }
}

// The finding of an address that names no member record of the set.
finding not_a_member(const context& c, const occurrence& w) {
  auto [which, raw] = pointer_text(c, w);
  slot_view v = view(c, w.cur, w.s);
  finding f = at(c, kind::set_member_type, w.holder, w.s, holder_type(c, w));
  f.found = dba_text(raw);
  const std::string named = occ(c, w) + ": " + which + " " + f.found;
  if (c.marks[w.cur] & s_deleted) {
    f.k = kind::set_not_live;
    f.expected = "a live record";
    f.message = named + " names a deleted slot";
  } else if (v.joins && (c.marks[w.cur] & s_bad)) {
    // A member type kept in a data file that does not hold it: no member of any
    // occurrence, and its pointers are not read.
    f.expected = "a member record in its own data file";
    f.message = named + " names a " + type_name(c, v.type) +
                " in a data file that does not hold that record type, not a member of the set";
  } else if (v.joins) {
    // A record of a member type that belongs to no occurrence.
    f = at(c, kind::set_owner, w.cur, w.s, v.type);
    f.expected = dba_text(dba_of_index(c, w.owner));
    f.found = dba_text(v.mp.owner);
    f.message = occ(c, w) + ": member " + dba_text(raw) + " names owner " + f.found;
  } else {
    f.expected = "a member record type of the set";
    f.message =
        named + " names " +
        (v.type >= 0 ? "a " + type_name(c, v.type) : std::string("a record of no known type")) +
        ", not a member type of the set";
  }
  return f;
}

// True when `dba` names a data file that no geometry fits, whose slots are not examined:
// links into it are not reported (its dict-geometry or file-geometry finding says why).
bool into_unexamined(const context& c, std::int64_t dba) {
  const unsigned f = dba_file(dba);
  return f < c.files.size() && c.files[f].unexamined;
}

// Reports where a walk that did not reach the end stopped.
void report_stop(context& c, occurrence& w, walk_step why) {
  finding f;
  if (why == walk_step::bad_address) {
    auto [which, raw] = pointer_text(c, w);
    if (into_unexamined(c, raw)) return;
    f = at(c, kind::set_bad_address, w.holder, w.s, holder_type(c, w));
    f.expected = "a slot of the database";
    f.found = dba_text(raw);
    f.message = occ(c, w) + ": " + which + " " + f.found + " " + why_bad(c, raw);
  } else if (why == walk_step::not_member) {
    f = not_a_member(c, w);
  } else if (why == walk_step::other_owner) {
    slot_view v = view(c, w.cur, w.s);
    f = at(c, kind::set_owner, w.cur, w.s, v.type);
    f.expected = dba_text(dba_of_index(c, w.owner));
    f.found = dba_text(v.mp.owner);
    f.message =
        occ(c, w) + ": member " + dba_text(dba_of_index(c, w.cur)) + " names owner " + f.found;
  } else {
    auto [which, raw] = pointer_text(c, w);
    f = at(c, kind::set_loop, w.holder, w.s, holder_type(c, w));
    f.expected = "a member not reached yet";
    f.found = dba_text(raw);
    f.message =
        occ(c, w) + ": " + which + " " + f.found + " leads back to a member already reached";
  }
  report_here(c, w, f);
}

// A walk that reached the end: the owner's last pointer and count against what it found.
void check_end(context& c, occurrence& w, const owner_rec& o) {
  if (o.last != w.prev) {
    slot_view v = view(c, w.owner, w.s);
    finding f = at(c, kind::set_last, w.owner, w.s, w.owner_type);
    f.expected = w.prev == no_index ? dba_text(0) : dba_text(dba_of_index(c, w.prev));
    f.found = dba_text(v.sp.last);
    f.message = occ(c, w) + ": last is " + f.found + ", the last member reached is " + f.expected;
    report_here(c, w, f);
  }
  if (o.count != w.n) {
    slot_view v = view(c, w.owner, w.s);
    finding f = at(c, kind::set_count, w.owner, w.s, w.owner_type);
    f.expected = num(w.n);
    f.found = num(v.sp.count);
    f.message = occ(c, w) + ": count is " + f.found + ", " + num(w.n) +
                (w.n == 1 ? " member reached" : " members reached");
    report_here(c, w, f);
  }
}

// One occurrence of set `s`: the owner record `k`.
void walk(context& c, int s, set_state& st, std::size_t k) {
  owner_rec& o = st.owners[k];
  occurrence w;
  w.s = s;
  w.owner = w.holder = o.slot & o_index;
  w.owner_type = set_table[static_cast<std::size_t>(s)].owner_type;
  w.cur = o.first;
  std::int64_t owner_slot;
  place_of(c, w.owner, w.owner_file, owner_slot);
  if (c.opts.record) st.starts.push_back(static_cast<std::uint32_t>(st.order.size()));
  const walk_step why = follow(c, st, w);
  if (why == walk_step::end) {
    check_end(c, w, o);
  } else {
    report_stop(c, w, why);
    o.slot |= o_broken;
  }
  if (w.found > 0) o.slot |= o_found;
  if (w.owner_file >= 0 && c.files[static_cast<std::size_t>(w.owner_file)].checked) {
    st.reached += w.n;
    if (w.found > 0) ++st.broken;
  }
}

void orphans(context& c, int s, set_state& st) {
  for (std::size_t k = 0; k < st.members.size(); ++k) {
    const member_rec m = st.members[k];
    if (m.slot & (m_reached | m_seen)) continue;
    sidx me = m.slot & m_index;
    if (m.owner != no_index && m.owner != bad_index) {
      std::size_t ok = find_owner(st, m.owner);
      if (ok != npos && (st.owners[ok].slot & o_broken)) continue;  // past a break in its chain
    }
    slot_view v = view(c, me, s);
    if (m.owner == bad_index && into_unexamined(c, v.mp.owner)) continue;
    finding f = at(c, kind::set_orphan, me, s, v.type);
    if (m.owner == no_index) {
      f.k = kind::set_half_disconnected;
      f.expected = "previous and next " + dba_text(0);
      f.found = "previous " + dba_text(v.mp.previous) + ", next " + dba_text(v.mp.next);
      f.message = "set " + set_name(c, s) + ": member " + dba_text(dba_of_index(c, me)) +
                  " has no owner but " + f.found;
    } else {
      f.expected = "reached from owner " + dba_text(v.mp.owner);
      f.found = "not reached";
      f.message = "set " + set_name(c, s) + ": member " + dba_text(dba_of_index(c, me)) +
                  " names owner " + dba_text(v.mp.owner) +
                  ", whose walk never reaches it (an orphan)";
    }
    report(c, f);
  }
}

}  // namespace

namespace {

// The record for slot index `i` in `list` (ascending by the slot index in its `slot`
// field under `bits`), or npos; the records from `hint` on are tried first, so that a
// search for ascending slots, found or not, costs a step or two.
template <class Rec>
std::size_t search(const chunked<Rec>& list, sidx i, std::uint32_t bits, std::size_t hint) {
  const std::size_t n = list.size();
  for (std::size_t k = hint; k < n && k < hint + 3; ++k) {
    const sidx at = list[k].slot & bits;
    if (at == i) return k;
    if (at > i) {
      if (k == 0 || (list[k - 1].slot & bits) < i) return npos;  // between two records
      break;
    }
  }
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if ((list[mid].slot & bits) < i)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < n && (list[lo].slot & bits) == i ? lo : npos;
}

}  // namespace

std::size_t find_member(set_state& st, sidx i) {
  std::size_t k = search(st.members, i, m_index, st.hint);
  if (k != npos) st.hint = k;
  return k;
}

walk_step step(set_state& st, sidx owner, sidx cur, std::size_t& mk,
               const std::vector<bool>* reached) {
  if (cur == no_index) return walk_step::end;
  if (cur == bad_index) return walk_step::bad_address;
  mk = find_member(st, cur);
  if (mk == npos) return walk_step::not_member;
  const member_rec& m = st.members[mk];
  if (m.owner != owner) return walk_step::other_owner;
  if (reached != nullptr ? (*reached)[mk] : (m.slot & m_reached) != 0) return walk_step::loop;
  return walk_step::member;
}

walk_step walk_members(set_state& st, std::size_t k,
                       const std::function<bool(std::size_t, bool)>& each, sidx& at) {
  const owner_rec& o = st.owners[k];
  const sidx owner = o.slot & o_index;
  std::vector<bool> reached(st.members.size());
  sidx prev = no_index;
  at = o.first;
  for (;;) {
    std::size_t mk = npos;
    const walk_step why = step(st, owner, at, mk, &reached);
    if (why != walk_step::member) return why;
    reached[mk] = true;
    const member_rec& m = st.members[mk];
    if (!each(mk, m.prev == prev)) return walk_step::member;
    prev = at;
    at = m.next;
  }
}

std::size_t find_owner(const set_state& st, sidx i) {
  return search(st.owners, i, o_index, st.owners.size());
}

std::uint32_t place_in_walk(set_state& st, sidx i) {
  return place_in_walk(st, i, st.hint);
}

std::uint32_t place_in_walk(const set_state& st, sidx i, std::size_t& hint) {
  std::size_t k = search(st.members, i, m_index, hint);
  if (k != npos) hint = k;
  return k == npos || k >= st.places.size() ? 0 : st.places[k];
}

// A search, so that a record type in thousands of sets costs no more than it must.
const pointer_at* pointer_of(const std::vector<pointer_at>& list, int s) {
  auto it = std::lower_bound(list.begin(), list.end(), s,
                             [](const pointer_at& a, int set) { return a.set < set; });
  return it != list.end() && it->set == s ? &*it : nullptr;
}

namespace {

void ready_walks(const context& c, set_state& st) {
  st.hint = 0;
  st.places.clear();
  if (c.opts.places)
    for (std::size_t k = 0; k < st.members.size(); ++k) st.places.push_back(0);
}

// The walks and then the orphans of every set, one set at a time on each of the
// workers: a set's walks touch only its own records (a member's owner pointer names
// the one owner whose walk may mark it), and read the slot marks and files, which stay
// as they are. Each set's findings are gathered and reported in set order, as the walks
// on one thread report them.
void check_sets_jobs(context& c, companion::progress& pr, std::int64_t total) {
  const auto sets = static_cast<std::int64_t>(c.sets.size());
  const auto window = static_cast<std::size_t>(c.opts.jobs) * 4;
  std::int64_t done = 0;
  auto emit = [&](std::int64_t, std::vector<finding>& found) {
    for (finding& f : found) report(c, std::move(f));
  };
  companion::ordered_runs<std::vector<finding>>(
      sets, c.opts.jobs, window,
      [&](std::int64_t s, std::vector<finding>& found) {
        found.clear();
        gathering g(found);
        set_state& st = c.sets[static_cast<std::size_t>(s)];
        ready_walks(c, st);
        for (std::size_t k = 0; k < st.owners.size(); ++k) walk(c, static_cast<int>(s), st, k);
      },
      [&](std::int64_t s, std::vector<finding>& found) {
        emit(s, found);
        done += static_cast<std::int64_t>(c.sets[static_cast<std::size_t>(s)].owners.size());
        companion::progress_tick(pr, done, total);
      });
  companion::ordered_runs<std::vector<finding>>(
      sets, c.opts.jobs, window,
      [&](std::int64_t s, std::vector<finding>& found) {
        found.clear();
        gathering g(found);
        orphans(c, static_cast<int>(s), c.sets[static_cast<std::size_t>(s)]);
      },
      emit);
}

}  // namespace

void check_sets(context& c) {
  std::int64_t total = 0, done = 0;
  for (set_state& st : c.sets) total += static_cast<std::int64_t>(st.owners.size());
  companion::progress pr;
  companion::progress_begin(pr, c.opts.progress, "following set links");
  if (c.opts.jobs > 1) {
    check_sets_jobs(c, pr, total);
    companion::progress_end(pr);
    return;
  }
  for (std::size_t s = 0; s < c.sets.size(); ++s) {
    set_state& st = c.sets[s];
    ready_walks(c, st);
    for (std::size_t k = 0; k < st.owners.size(); ++k) {
      walk(c, static_cast<int>(s), st, k);
      if ((++done & companion::progress_mask) == 0) companion::progress_tick(pr, done, total);
    }
  }
  for (std::size_t s = 0; s < c.sets.size(); ++s) orphans(c, static_cast<int>(s), c.sets[s]);
  companion::progress_end(pr);
}

}  // namespace quarnel::integrity
