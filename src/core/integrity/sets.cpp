// Set links: every occurrence walked from its owner over the member records kept in
// memory, then the members no walk reached (orphans, half-disconnected members).
#include <algorithm>
#include <string>

#include "core/common/bytes.h"
#include "core/common/layout.h"
#include "core/companion/companion.h"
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

std::int64_t dba_of(const context& c, sidx i) {
  int e;
  std::int64_t s;
  place_of(c, i, e, s);
  return e < 0 ? 0 : make_dba(static_cast<unsigned>(e), s);
}

finding at(const context& c, kind k, sidx i, int set, int type) {
  finding f;
  f.k = k;
  place_of(c, i, f.file, f.slot);
  f.set = set;
  f.rtype = type;
  return f;
}

// One occurrence of set `s`: the owner record `k`.
void walk(context& c, int s, set_state& st, std::size_t k) {
  owner_rec& o = st.owners[k];
  const sidx owner = o.slot & o_index;
  const int owner_type = set_table[static_cast<std::size_t>(s)].owner_type;
  auto occ = [&]() {
    return "set " + set_name(c, s) + " of " + type_name(c, owner_type) + " " +
           dba_text(dba_of(c, owner));
  };
  int owner_file;
  std::int64_t owner_slot;
  place_of(c, owner, owner_file, owner_slot);
  // Every finding of the occurrence is reported when its owner lies in a checked file,
  // wherever the slot it names lies.
  auto report_here = [&](finding& f) {
    f.scope = owner_file;
    report(c, f);
  };
  const std::int64_t findings = c.counted;
  if (c.opts.record) st.starts.push_back(static_cast<std::uint32_t>(st.order.size()));
  sidx prev = no_index, holder = owner, cur = o.first;
  std::int64_t n = 0;
  bool broken = false;
  while (cur != no_index) {
    // The pointer followed, as stored, for messages.
    auto pointer_text = [&]() {
      slot_view h = view(c, holder, s);
      std::int64_t raw = holder == owner ? h.sp.first : h.mp.next;
      return std::make_pair(std::string(holder == owner ? "first" : "next"), raw);
    };
    auto holder_type = [&]() { return holder == owner ? owner_type : view(c, holder, s).type; };
    if (cur == bad_index) {
      auto [which, raw] = pointer_text();
      finding f = at(c, kind::set_bad_address, holder, s, holder_type());
      f.expected = "a slot of the database";
      f.found = dba_text(raw);
      f.message = occ() + ": " + which + " " + f.found + " " + why_bad(c, raw);
      report_here(f);
      broken = true;
      break;
    }
    std::size_t mk = find_member(st, cur);
    if (mk == npos) {
      auto [which, raw] = pointer_text();
      slot_view v = view(c, cur, s);
      finding f = at(c, kind::set_member_type, holder, s, holder_type());
      f.found = dba_text(raw);
      if (c.marks[cur] & s_deleted) {
        f.k = kind::set_not_live;
        f.expected = "a live record";
        f.message = occ() + ": " + which + " " + f.found + " names a deleted slot";
      } else if (v.joins && (c.marks[cur] & s_bad)) {
        // A member type kept in a data file that does not hold it: no member of any
        // occurrence, and its pointers are not read.
        f.expected = "a member record in its own data file";
        f.message = occ() + ": " + which + " " + f.found + " names a " + type_name(c, v.type) +
                    " in a data file that does not hold that record type, not a member of the "
                    "set";
      } else if (v.joins) {
        // A record of a member type that belongs to no occurrence.
        f = at(c, kind::set_owner, cur, s, v.type);
        f.expected = dba_text(dba_of(c, owner));
        f.found = dba_text(v.mp.owner);
        f.message = occ() + ": member " + dba_text(raw) + " names owner " + f.found;
      } else {
        f.expected = "a member record type of the set";
        f.message =
            occ() + ": " + which + " " + f.found + " names " +
            (v.type >= 0 ? "a " + type_name(c, v.type) : std::string("a record of no known type")) +
            ", not a member type of the set";
      }
      report_here(f);
      broken = true;
      break;
    }
    member_rec& m = st.members[mk];
    if (m.owner != owner) {
      slot_view v = view(c, cur, s);
      m.slot |= m_seen;
      finding f = at(c, kind::set_owner, cur, s, v.type);
      f.expected = dba_text(dba_of(c, owner));
      f.found = dba_text(v.mp.owner);
      f.message = occ() + ": member " + dba_text(dba_of(c, cur)) + " names owner " + f.found;
      report_here(f);
      broken = true;
      break;
    }
    if (m.slot & m_reached) {
      auto [which, raw] = pointer_text();
      finding f = at(c, kind::set_loop, holder, s, holder_type());
      f.expected = "a member not reached yet";
      f.found = dba_text(raw);
      f.message = occ() + ": " + which + " " + f.found + " leads back to a member already reached";
      report_here(f);
      broken = true;
      break;
    }
    m.slot |= m_reached;
    ++n;
    if (c.opts.record) st.order.push_back(cur);
    if (m.prev != prev) {
      slot_view v = view(c, cur, s);
      finding f = at(c, kind::set_previous, cur, s, v.type);
      f.expected = prev == no_index ? dba_text(0) : dba_text(dba_of(c, prev));
      f.found = dba_text(v.mp.previous);
      f.message = occ() + ": member " + dba_text(dba_of(c, cur)) + " has previous " + f.found +
                  ", expected " + f.expected;
      report_here(f);
    }
    prev = cur;
    holder = cur;
    cur = m.next;
  }
  if (!broken && o.last != prev) {
    slot_view v = view(c, owner, s);
    finding f = at(c, kind::set_last, owner, s, owner_type);
    f.expected = prev == no_index ? dba_text(0) : dba_text(dba_of(c, prev));
    f.found = dba_text(v.sp.last);
    f.message = occ() + ": last is " + f.found + ", the last member reached is " + f.expected;
    report_here(f);
  }
  if (!broken && o.count != n) {
    slot_view v = view(c, owner, s);
    finding f = at(c, kind::set_count, owner, s, owner_type);
    f.expected = num(n);
    f.found = num(v.sp.count);
    f.message = occ() + ": count is " + f.found + ", " + num(n) +
                (n == 1 ? " member reached" : " members reached");
    report_here(f);
  }
  if (broken) o.slot |= o_broken;
  if (c.counted > findings) o.slot |= o_found;
  if (owner_file >= 0 && c.files[static_cast<std::size_t>(owner_file)].checked) {
    st.reached += n;
    if (c.counted > findings) ++st.broken;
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
    finding f = at(c, kind::set_orphan, me, s, v.type);
    if (m.owner == no_index) {
      f.k = kind::set_half_disconnected;
      f.expected = "previous and next " + dba_text(0);
      f.found = "previous " + dba_text(v.mp.previous) + ", next " + dba_text(v.mp.next);
      f.message = "set " + set_name(c, s) + ": member " + dba_text(dba_of(c, me)) +
                  " has no owner but " + f.found;
    } else {
      f.expected = "reached from owner " + dba_text(v.mp.owner);
      f.found = "not reached";
      f.message = "set " + set_name(c, s) + ": member " + dba_text(dba_of(c, me)) +
                  " names owner " + dba_text(v.mp.owner) +
                  ", whose walk never reaches it (an orphan)";
    }
    report(c, f);
  }
}

}  // namespace

std::size_t find_member(set_state& st, sidx i) {
  std::size_t n = st.members.size();
  for (std::size_t k = st.hint; k < n && k < st.hint + 3; ++k)
    if ((st.members[k].slot & m_index) == i) return st.hint = k;
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if ((st.members[mid].slot & m_index) < i)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < n && (st.members[lo].slot & m_index) == i) return st.hint = lo;
  return npos;
}

std::size_t find_owner(const set_state& st, sidx i) {
  std::size_t lo = 0, hi = st.owners.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if ((st.owners[mid].slot & o_index) < i)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < st.owners.size() && (st.owners[lo].slot & o_index) == i ? lo : npos;
}

// A search, so that a record type in thousands of sets costs no more than it must.
const pointer_at* pointer_of(const std::vector<pointer_at>& list, int s) {
  auto it = std::lower_bound(list.begin(), list.end(), s,
                             [](const pointer_at& a, int set) { return a.set < set; });
  return it != list.end() && it->set == s ? &*it : nullptr;
}

void check_sets(context& c) {
  std::int64_t total = 0, done = 0;
  for (set_state& st : c.sets) total += static_cast<std::int64_t>(st.owners.size());
  companion::progress pr;
  companion::progress_begin(pr, c.opts.progress, "following set links");
  for (std::size_t s = 0; s < c.sets.size(); ++s) {
    set_state& st = c.sets[s];
    st.hint = 0;
    for (std::size_t k = 0; k < st.owners.size(); ++k) {
      walk(c, static_cast<int>(s), st, k);
      if ((++done & 0xfff) == 0) companion::progress_tick(pr, done, total);
    }
  }
  for (std::size_t s = 0; s < c.sets.size(); ++s) orphans(c, static_cast<int>(s), c.sets[s]);
  companion::progress_end(pr);
}

}  // namespace quarnel::integrity
