// The data files: opening and geometry, one sequential pass over each file's slots
// (slot findings, marks, delete links, pointer records) and the delete chain walk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/fd.h"
#include "core/common/layout.h"
#include "core/common/slot_reader.h"
#include "core/companion/companion.h"
#include "core/companion/runs.h"
#include "core/dictionary/dict.h"
#include "core/integrity/integrity.h"

namespace quarnel::integrity {

namespace {

using companion::say;

using companion::num;

// Bytes read at once in the pass over a file.
constexpr std::size_t block_bytes = std::size_t{4} << 20;

finding at(kind k, int e, std::int64_t slot) {
  finding f;
  f.k = k;
  f.file = e;
  f.slot = slot;
  return f;
}

// DELETE CHAIN's head must name a slot below NEXT SLOT (or be 0).
void check_head(context& c, const data_file& d, int e) {
  std::int64_t next = std::max<std::int64_t>(d.pz.next, 1);
  if (d.pz.dchain >= 0 && d.pz.dchain < next) return;
  finding f = at(kind::chain_head, e, 0);
  f.expected = "0 to " + num(next - 1);
  f.found = num(d.pz.dchain);
  f.message =
      "DELETE CHAIN head " + num(d.pz.dchain) + " is outside 0 to NEXT SLOT - 1 = " + num(next - 1);
  report(c, f);
}

// The deleted slot `slot`'s link as stored.
std::int64_t raw_link(const context& c, int e, std::int64_t slot) {
  std::vector<unsigned char> b;
  std::int64_t v = 0;
  if (read_slot(c, c.files[static_cast<std::size_t>(e)].base + static_cast<sidx>(slot), b))
    (void)load(bytes(b), slot::dba_at, v);
  return v;
}

// The delete chain of file `e`, from its head: every link must name a deleted slot
// below NEXT SLOT not reached before; the walk ends at the first bad link.
void walk_chain(context& c, int e) {
  data_file& d = c.files[static_cast<std::size_t>(e)];
  std::int64_t next = std::max<std::int64_t>(d.pz.next, 1);
  std::int64_t head = d.pz.dchain;
  bool broken = head < 0 || head >= next;  // reported with the page-zero findings
  d.head_broken = broken;
  std::int64_t holder = 0;  // the slot holding the link followed; 0: page zero
  std::int64_t cur = broken ? 0 : head;
  std::int64_t steps = 0;
  while (cur != 0) {
    finding f = at(kind::chain_bad_link, e, holder);
    const std::string from = (holder == 0 ? std::string("DELETE CHAIN head")
                                          : "the delete chain link of slot " + num(holder)) +
                             " names slot " + num(cur);
    if (cur < 1 || cur >= next || cur > d.held) {
      f.expected = "a slot from 1 to " + num(std::min(next - 1, d.held));
      f.found = num(cur);
      f.message =
          from + (cur >= 1 && cur < next ? ", which the file does not hold"
                                         : ", outside 1 to NEXT SLOT - 1 = " + num(next - 1));
      report(c, f);
      broken = true;
      d.head_broken = holder == 0;
      break;
    }
    std::uint8_t& m = c.marks[d.base + static_cast<sidx>(cur)];
    if (m & s_live) {
      f.k = kind::chain_live_link;
      f.expected = "a deleted slot";
      f.found = "slot " + num(cur) + ", live";
      f.message = from + ", which is live";
      report(c, f);
      broken = true;
      d.head_broken = holder == 0;
      break;
    }
    if ((m & s_chain) || ++steps > d.dels) {
      f.k = kind::chain_loop;
      f.expected = "a slot not on the chain yet";
      f.found = num(cur);
      f.message = from + ", already on the chain (a loop)";
      report(c, f);
      broken = true;
      break;
    }
    m |= s_chain;
    ++d.chain_len;
    if (c.opts.record) d.chain.push_back(static_cast<std::uint32_t>(cur));
    auto it = std::lower_bound(d.deleted.begin(), d.deleted.end(), static_cast<std::uint32_t>(cur),
                               [](const deleted_link& a, std::uint32_t s) { return a.slot < s; });
    if (it == d.deleted.end() || it->slot != cur) {  // every slot read is live or deleted
      broken = true;
      break;
    }
    holder = cur;
    cur = it->link == bad_index ? raw_link(c, e, holder) : std::int64_t{it->link};
    if (cur == 0 && it->link == bad_index) cur = -1;  // unreadable on the second look
  }
  d.chain_broken = broken;
  for (const deleted_link& l : d.deleted) {
    if (c.marks[d.base + l.slot] & s_chain) continue;
    ++d.lost;
    if (broken) continue;
    finding f = at(kind::chain_lost, e, l.slot);
    f.expected = "on the delete chain";
    f.found = "not reached";
    f.message = "deleted slot " + num(l.slot) + " is not on the delete chain (a lost free slot)";
    report(c, f);
  }
}

// Where the links that name a whole slot of a data file from NEXT SLOT on are kept for
// the hint: in each file's linked_beyond, or by a worker in its run's own list by file.
struct beyond_at {
  std::int64_t* run = nullptr;  // by file entry; null: the files' own figures
};

// The index of a set link's address; one that names a whole slot of its data file from
// NEXT SLOT on is kept for the hint.
sidx link_index(context& c, std::int64_t dba, beyond_at to) {
  sidx i = index_of(c, dba);
  if (i != bad_index) return i;
  unsigned f = dba_file(dba);
  std::int64_t s = dba_slot(dba);
  if (f < c.files.size()) {
    const data_file& d = c.files[f];
    std::int64_t& high = to.run != nullptr ? to.run[f] : c.files[f].linked_beyond;
    if (d.readable && s >= std::max<std::int64_t>(d.pz.next, 1) && s <= d.whole && s > high)
      high = s;
  }
  return i;
}

// What reading rewritten slots again changes in the records, applied once every such
// slot is read (the tables stay sorted for the searches until then).
struct reread {
  bool follows = true;  // false: a change these updates cannot follow
  std::vector<std::vector<std::size_t>> gone_members, gone_owners;  // by set: positions
  std::vector<std::vector<member_rec>> new_members;                 // by set, ascending
  std::vector<std::vector<owner_rec>> new_owners;
  std::vector<std::vector<deleted_link>> new_deleted;  // by file entry, ascending
};

// Takes the records at the positions `gone` (ascending) out of `a` and merges `added`
// (ascending by slot index, as `a` is) into it, in place.
template <class T>
void splice(chunked<T>& a, const std::vector<std::size_t>& gone, const std::vector<T>& added,
            std::uint32_t index_bits) {
  std::size_t n = a.size();
  if (!gone.empty()) {
    std::size_t w = gone.front(), g = 0;
    for (std::size_t r = gone.front(); r < n; ++r) {
      if (g < gone.size() && gone[g] == r) {
        ++g;
        continue;
      }
      a[w++] = a[r];
    }
    a.shrink(w);
    n = w;
  }
  if (added.empty()) return;
  for (const T& v : added) a.push_back(v);
  std::size_t i = n, j = added.size(), k = n + added.size();
  while (j > 0) {
    if (i > 0 && (a[i - 1].slot & index_bits) > (added[j - 1].slot & index_bits))
      a[--k] = a[--i];
    else
      a[--k] = added[--j];
  }
}

// What one slot below NEXT SLOT holds, as read: its marks (s_live or s_deleted, with
// s_bad, s_error and s_warning), its record type, and for a deleted slot its delete link.
struct slot_facts {
  std::uint8_t marks = 0;
  int type = -1;
  bool known = false;  // `type` is in the record table
  bool locked = false;
  deleted_link link{};
};

// Reads slot `s` of file `e` and reports its findings (lock bit, record type, file,
// stored address); changes nothing in the context but the finding counts.
slot_facts read_facts(context& c, int e, const data_file& d, std::int64_t s, bytes b) {
  slot_facts f;
  rid_word w = decode_rid(get<std::int16_t>(b, slot::rid_at));
  f.type = w.rtn;
  f.known = f.type >= 0 && static_cast<std::size_t>(f.type) < record_table.size();
  if (w.deleted) {
    f.marks = s_deleted;
    std::int64_t link = get<std::int64_t>(b, slot::dba_at);
    std::uint32_t l = link == 0 ? 0
                      : link >= 1 && link < d.pz.next && link <= d.held
                          ? static_cast<std::uint32_t>(link)
                          : bad_index;
    f.link = deleted_link{static_cast<std::uint32_t>(s), l};
    return f;
  }
  f.marks = s_live;
  const int t = f.type;
  if (w.locked) {
    f.locked = true;
    f.marks |= s_warning;
    finding k = at(kind::slot_locked, e, s);
    k.rtype = f.known ? t : -1;
    k.expected = "lock bit clear";
    k.found = "lock bit set";
    k.message = (f.known ? type_name(c, t) : "#" + num(t)) +
                ": the record lock bit is set (a record left locked)";
    report(c, k);
  }
  if (!f.known) {
    f.marks |= s_bad | s_error;
    finding k = at(kind::slot_type, e, s);
    k.expected = "below " + num(static_cast<std::int64_t>(record_table.size()));
    k.found = num(t);
    k.message = "record type " + num(t) + " does not exist";
    report(c, k);
    return f;
  }
  const type_plan& p = c.plans[static_cast<std::size_t>(t)];
  if (!p.usable || p.file != e) {
    f.marks |= s_bad | s_error;
    finding k = at(kind::slot_file, e, s);
    k.rtype = t;
    k.expected = "file " + num(e);
    k.found = "file " + num(record_table[static_cast<std::size_t>(t)].file_no);
    k.message = type_name(c, t) + ": the record type belongs to file " + k.found.substr(5) +
                ", not to this file";
    report(c, k);
    return f;
  }
  std::int64_t stored = get<std::int64_t>(b, slot::dba_at);
  std::int64_t want = make_dba(static_cast<unsigned>(e), s);
  if (stored != want) {
    finding k = at(kind::slot_dba, e, s);
    k.rtype = t;
    k.expected = dba_text(want);
    k.found = dba_text(stored);
    k.message =
        type_name(c, t) + ": stored database address " + k.found + " is not its own " + k.expected;
    report(c, k);
    f.marks |= s_error;
  }
  return f;
}

// The set and member pointer records of a live slot of a usable record type `t`.
owner_rec owner_of(context& c, sidx me, bytes b, const pointer_at& o, bool& empty,
                   beyond_at to = {}) {
  set_pointer sp{};
  (void)read_set_pointer(b, o.offset, sp);
  empty = sp.count == 0 && sp.first == 0 && sp.last == 0;
  std::uint32_t count =
      sp.count < 0 || sp.count >= 0xffffffffLL ? 0xffffffffu : static_cast<std::uint32_t>(sp.count);
  return empty ? owner_rec{}
               : owner_rec{me, link_index(c, sp.first, to), link_index(c, sp.last, to), count};
}
member_rec member_of(context& c, sidx me, bytes b, const pointer_at& j, bool& empty,
                     beyond_at to = {}) {
  member_pointer mp{};
  (void)read_member_pointer(b, j.offset, mp);
  empty = mp.owner == 0 && mp.previous == 0 && mp.next == 0;
  return empty ? member_rec{}
               : member_rec{me, link_index(c, mp.owner, to), link_index(c, mp.previous, to),
                            link_index(c, mp.next, to)};
}

// The first pass: the facts of slot `s` added to the context (marks, figures, delete
// links, pointer records).
void add_facts(context& c, data_file& d, std::int64_t s, bytes b, const slot_facts& f) {
  const sidx me = d.base + static_cast<sidx>(s);
  c.marks[me] = f.marks;
  if (c.opts.types) c.slot_types[me] = static_cast<std::int16_t>(f.type);
  type_counts* tc =
      f.known && d.checked ? &c.type_figures[static_cast<std::size_t>(f.type)] : nullptr;
  if (f.marks & s_deleted) {
    ++d.dels;
    if (tc != nullptr) ++tc->deleted;
    d.deleted.push_back(f.link);
    return;
  }
  ++d.live;
  if (tc != nullptr) ++tc->live;
  if (f.locked) {
    ++d.locked;
    if (tc != nullptr) ++tc->locked;
  }
  if (f.marks & s_bad) return;
  const type_plan& p = c.plans[static_cast<std::size_t>(f.type)];
  for (const pointer_at& o : p.owns) {
    set_state& st = c.sets[static_cast<std::size_t>(o.set)];
    if (d.checked) ++st.occurrences;
    bool empty;
    const owner_rec rec = owner_of(c, me, b, o, empty);
    if (!empty) st.owners.push_back(rec);
  }
  for (const pointer_at& j : p.joins) {
    bool empty;
    const member_rec rec = member_of(c, me, b, j, empty);
    if (empty) continue;
    c.sets[static_cast<std::size_t>(j.set)].members.push_back(rec);
    ++c.member_pointers;
  }
}

// The second look: the facts of rewritten slot `s` updated in place (its delete link, its
// pointer records), or `rr.follows` cleared for a change these updates cannot follow (a
// record deleted or made live, a slot of a usable type that was not or the reverse).
void update_facts(context& c, int e, data_file& d, std::int64_t s, bytes b, const slot_facts& f,
                  reread& rr) {
  const sidx me = d.base + static_cast<sidx>(s);
  const std::uint8_t was = c.marks[me];
  c.marks[me] = f.marks;
  if (f.marks & s_deleted) {
    if (was & s_deleted) {
      auto it = std::lower_bound(d.deleted.begin(), d.deleted.end(), f.link.slot,
                                 [](const deleted_link& a, std::uint32_t v) { return a.slot < v; });
      if (it != d.deleted.end() && it->slot == f.link.slot)
        *it = f.link;
      else
        rr.follows = false;
    } else if (was & s_bad) {  // a live slot of no usable type, deleted: it had no records
      ++d.dels;
      rr.new_deleted[static_cast<std::size_t>(e)].push_back(f.link);
    } else {
      rr.follows = false;  // a record deleted: its records would have to go
    }
    return;
  }
  if (!(was & s_live) || (was & s_bad) != (f.marks & s_bad)) {
    rr.follows = false;  // a deleted slot made live, or records that would come or go
    return;
  }
  if (f.marks & s_bad) return;
  const type_plan& p = c.plans[static_cast<std::size_t>(f.type)];
  for (const pointer_at& o : p.owns) {
    const auto set = static_cast<std::size_t>(o.set);
    set_state& st = c.sets[set];
    bool empty;
    const owner_rec rec = owner_of(c, me, b, o, empty);
    std::size_t k = find_owner(st, me);
    if (k != npos && empty)
      rr.gone_owners[set].push_back(k);
    else if (k != npos)
      st.owners[k] = rec;
    else if (!empty)
      rr.new_owners[set].push_back(rec);
  }
  for (const pointer_at& j : p.joins) {
    const auto set = static_cast<std::size_t>(j.set);
    set_state& st = c.sets[set];
    bool empty;
    const member_rec rec = member_of(c, me, b, j, empty);
    std::size_t k = find_member(st, me);
    if (k != npos && empty)
      rr.gone_members[set].push_back(k);
    else if (k != npos)
      st.members[k] = rec;
    else if (!empty)
      rr.new_members[set].push_back(rec);
  }
}

// Bytes of slots in one run of the pass on workers, the runs held at a time per worker
// (what the workers add to the memory of the pass on one thread), and the bytes a worker
// reads at once: few enough that they are still in its processor's cache when its slots
// are examined.
constexpr std::size_t run_bytes = std::size_t{4} << 20;
constexpr std::size_t runs_a_job = 3;
constexpr std::size_t worker_block = std::size_t{256} << 10;

// What a worker gathers from one run of slots, to be added to the context in slot order.
struct segment {
  std::vector<finding> found;  // in slot order
  std::vector<deleted_link> deleted;
  struct owner_at {
    int set;
    bool empty;
    owner_rec rec;
  };
  struct member_at {
    int set;
    member_rec rec;
  };
  std::vector<owner_at> owners;
  std::vector<member_at> members;
  std::vector<std::int64_t> beyond;  // by file entry, as data_file::linked_beyond
  std::vector<type_counts> types;    // by record type, in a checked file
  std::vector<int> touched;          // the record types counted in `types`
  std::int64_t live = 0, dels = 0, locked = 0;
  std::int64_t end = 0;  // file offset after the run's last slot read, or the slot that failed
  // How the run ended: whole, or the read of slot `end` failed (errno `error`).
  slot_read r = slot_read::whole;
  int error = 0;
};

// A worker's run: slots `from` to `to` of file `e` (all below NEXT SLOT and held) read and
// their facts gathered into `g`; the slot marks (and slot types) of its own slots it
// writes in place, since no other run has them.
void gather_run(context& c, int e, const data_file& d, std::int64_t from, std::int64_t to,
                segment& g) {
  g.found.clear();
  g.deleted.clear();
  g.owners.clear();
  g.members.clear();
  g.beyond.assign(c.files.size(), 0);
  for (int t : g.touched) g.types[static_cast<std::size_t>(t)] = type_counts{};
  g.touched.clear();
  if (g.types.size() != c.type_figures.size()) g.types.assign(c.type_figures.size(), {});
  g.live = g.dels = g.locked = 0;
  g.r = slot_read::whole;
  g.error = 0;
  const beyond_at to_run{g.beyond.data()};
  gathering gather(g.found);
  std::size_t ahead =
      static_cast<std::size_t>(to - from + 1) * static_cast<std::size_t>(d.slot_len);
  // Each worker reads through a block of its own, used again run after run.
  thread_local slot_reader rd;
  rd.open(d.fd, d.pgsize, d.spp, d.slot_len, std::min(ahead, worker_block), d.mapped);
  for (std::int64_t s = from; s <= to; ++s) {
    g.r = rd.read(s);
    if (g.r != slot_read::whole) {
      g.error = errno;
      g.end = s;
      return;
    }
    bytes b = rd.slot();
    const slot_facts f = read_facts(c, e, d, s, b);
    const sidx me = d.base + static_cast<sidx>(s);
    c.marks[me] = f.marks;
    if (c.opts.types) c.slot_types[me] = static_cast<std::int16_t>(f.type);
    type_counts* tc = nullptr;
    if (f.known && d.checked) {
      tc = &g.types[static_cast<std::size_t>(f.type)];
      if (tc->live == 0 && tc->deleted == 0 && tc->locked == 0) g.touched.push_back(f.type);
    }
    if (f.marks & s_deleted) {
      ++g.dels;
      if (tc != nullptr) ++tc->deleted;
      g.deleted.push_back(f.link);
      continue;
    }
    ++g.live;
    if (tc != nullptr) ++tc->live;
    if (f.locked) {
      ++g.locked;
      if (tc != nullptr) ++tc->locked;
    }
    if (f.marks & s_bad) continue;
    const type_plan& p = c.plans[static_cast<std::size_t>(f.type)];
    for (const pointer_at& o : p.owns) {
      bool empty;
      const owner_rec rec = owner_of(c, me, b, o, empty, to_run);
      g.owners.push_back(segment::owner_at{o.set, empty, rec});
    }
    for (const pointer_at& j : p.joins) {
      bool empty;
      const member_rec rec = member_of(c, me, b, j, empty, to_run);
      if (!empty) g.members.push_back(segment::member_at{j.set, rec});
    }
  }
  g.end = rd.offset() + d.slot_len;
}

// What the runs add up to that lies beside what the workers read (the file's figures and
// delete links, the figures of other files): kept apart until the last run is added, so
// that the workers' cache lines are not written while they run.
struct pass_sums {
  std::int64_t live = 0, dels = 0, locked = 0, member_pointers = 0;
  std::vector<deleted_link> deleted;
  std::vector<std::int64_t> beyond;  // by file entry
};

// A run's facts added to the context, as the pass on one thread adds them slot by slot.
void merge_run(context& c, const data_file& d, segment& g, pass_sums& sum) {
  for (finding& f : g.found) report(c, std::move(f));
  sum.live += g.live;
  sum.dels += g.dels;
  sum.locked += g.locked;
  for (int t : g.touched) {
    type_counts& to = c.type_figures[static_cast<std::size_t>(t)];
    const type_counts& from = g.types[static_cast<std::size_t>(t)];
    to.live += from.live;
    to.deleted += from.deleted;
    to.locked += from.locked;
  }
  sum.deleted.insert(sum.deleted.end(), g.deleted.begin(), g.deleted.end());
  for (const segment::owner_at& o : g.owners) {
    set_state& st = c.sets[static_cast<std::size_t>(o.set)];
    if (d.checked) ++st.occurrences;
    if (!o.empty) st.owners.push_back(o.rec);
  }
  for (const segment::member_at& m : g.members)
    c.sets[static_cast<std::size_t>(m.set)].members.push_back(m.rec);
  sum.member_pointers += static_cast<std::int64_t>(g.members.size());
  for (std::size_t f = 0; f < g.beyond.size(); ++f)
    sum.beyond[f] = std::max(sum.beyond[f], g.beyond[f]);
}

// The sums added to the context once the workers are done.
void add_sums(context& c, data_file& d, pass_sums& sum) {
  d.live += sum.live;
  d.dels += sum.dels;
  d.locked += sum.locked;
  c.member_pointers += sum.member_pointers;
  if (d.deleted.empty())
    d.deleted.swap(sum.deleted);
  else
    d.deleted.insert(d.deleted.end(), sum.deleted.begin(), sum.deleted.end());
  for (std::size_t f = 0; f < sum.beyond.size(); ++f)
    c.files[f].linked_beyond = std::max(c.files[f].linked_beyond, sum.beyond[f]);
}

// A read that failed in a run, as the pass on one thread says it.
struct run_failed {};

// Slots 1 to d.held of file `e` (every one below NEXT SLOT and in the file) read in runs
// on c.opts.jobs workers, their facts added in slot order. False after a message where a
// slot could not be read whole, the slots before it added.
bool scan_held(context& c, int e, companion::progress& pr, std::int64_t done, std::int64_t total) {
  data_file& d = c.files[static_cast<std::size_t>(e)];
  // Runs of up to run_bytes, and a file smaller than the runs the workers hold at a time
  // cut into that many: every worker has work.
  const auto window = static_cast<std::size_t>(c.opts.jobs) * runs_a_job;
  const std::int64_t per_run = std::clamp<std::int64_t>(
      d.held / static_cast<std::int64_t>(window), 1,
      std::max<std::int64_t>(1, static_cast<std::int64_t>(run_bytes) / d.slot_len));
  const std::int64_t runs = (d.held + per_run - 1) / per_run;
  pass_sums sum;
  sum.beyond.assign(c.files.size(), 0);
  try {
    companion::ordered_runs<segment>(
        runs, c.opts.jobs, window,
        [&](std::int64_t k, segment& g) {
          const std::int64_t from = 1 + k * per_run;
          gather_run(c, e, d, from, std::min(d.held, from + per_run - 1), g);
        },
        [&](std::int64_t, segment& g) {
          merge_run(c, d, g, sum);
          if (g.r != slot_read::whole) {
            errno = g.error;
            if (g.r == slot_read::error)
              say("error reading data file %s (%s): %s",
                  file_table[static_cast<std::size_t>(e)].file_name.c_str(), d.path.c_str(),
                  std::strerror(errno));
            else
              say("data file %s (%s) changed while it was checked",
                  file_table[static_cast<std::size_t>(e)].file_name.c_str(), d.path.c_str());
            throw run_failed{};
          }
          companion::progress_tick(pr, done + g.end, total);
        });
  } catch (const run_failed&) {
    add_sums(c, d, sum);
    return false;
  }
  add_sums(c, d, sum);
  return true;
}

// Reads file e front to back: slots below NEXT SLOT, then (when checked) the whole
// slots after them, which must be zero.
bool scan_one(context& c, int e, companion::progress& pr, std::int64_t& done, std::int64_t total) {
  data_file& d = c.files[static_cast<std::size_t>(e)];
  std::int64_t last = d.checked ? d.whole : d.held;
  std::int64_t next = std::max<std::int64_t>(d.pz.next, 1);
  std::int64_t trailing = 0, first_trailing = 0;
  // With workers they read the slots below NEXT SLOT; the slots after them are read here.
  std::int64_t first = 1;
  if (c.opts.jobs > 1) {
    if (!scan_held(c, e, pr, done, total)) return false;
    first = d.held + 1;
  }
  slot_reader rd;
  rd.open(d.fd, d.pgsize, d.spp, d.slot_len, block_bytes, d.mapped);
  for (std::int64_t s = first; s <= last; ++s) {
    if (s >= next && !rd.buffered(s)) {
      // Past NEXT SLOT only bytes that are not zero matter: skip the file's holes.
      std::int64_t page = (s - 1) / d.spp + 1;
      std::int64_t at = page * d.pgsize;
      off_t data = ::lseek(d.fd, static_cast<off_t>(at), SEEK_DATA);
      if (data < 0 && errno == ENXIO) break;
      if (std::int64_t skip = data > at ? (data - at) / d.pgsize : 0; skip > 0) {
        s = (page + skip - 1) * d.spp + 1;
        if (s > last) break;
      }
    }
    slot_read r = rd.read(s);
    if (r != slot_read::whole) {
      if (r == slot_read::error)
        say("error reading data file %s (%s): %s",
            file_table[static_cast<std::size_t>(e)].file_name.c_str(), d.path.c_str(),
            std::strerror(errno));
      else
        say("data file %s (%s) changed while it was checked",
            file_table[static_cast<std::size_t>(e)].file_name.c_str(), d.path.c_str());
      return false;
    }
    bytes b = rd.slot();
    if (s < next) {
      add_facts(c, d, s, b, read_facts(c, e, d, s, b));
    } else if (std::any_of(b.begin(), b.end(), [](unsigned char ch) { return ch != 0; })) {
      if (trailing++ == 0) first_trailing = s;
      d.held_beyond = s;
    }
    if ((s & companion::progress_mask) == 0)
      companion::progress_tick(pr, done + rd.offset(), total);
  }
  done += d.size;
  companion::progress_tick(pr, done, total);
  if (trailing > 0) {
    finding f = at(kind::file_trailing, e, first_trailing);
    f.expected = "zero slots after NEXT SLOT " + num(next);
    f.found = num(trailing) + " slots not all zero";
    f.message = "whole slots beyond NEXT SLOT " + num(next) +
                " that are not all zero: " + num(trailing) + ", the first slot " +
                num(first_trailing) + " (records the dump does not show)";
    report(c, f);
  }
  if (d.checked) walk_chain(c, e);
  d.deleted.shrink_to_fit();
  return true;
}

}  // namespace

bool open_files(context& c) {
  // Every data file opened and its geometry weighed first, so that a record type's file
  // is weighed against the samples of all of them before any slot is numbered.
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    data_file& d = c.files[i];
    if (!d.data) continue;
    int e = static_cast<int>(i);
    if (d.fd < 0) d.fd = companion::open_data_file(c.opts.dbname, e, d.path);
    if (d.fd < 0) return false;
    struct stat st {};
    if (::fstat(d.fd, &st) != 0) {
      say("cannot read data file %s (%s): %s", file_table[i].file_name.c_str(), d.path.c_str(),
          std::strerror(errno));
      return false;
    }
    d.size = st.st_size;
    unsigned char pz[page_zero_len] = {};
    if (pread_full(d.fd, pz, sizeof pz, 0) < 0) {
      say("error reading data file %s (%s): %s", file_table[i].file_name.c_str(), d.path.c_str(),
          std::strerror(errno));
      return false;
    }
    d.pz = decode_page_zero(bytes(pz));
    d.readable = weigh_geometry(c, d, e);
  }
  weigh_type_files(c);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    data_file& d = c.files[i];
    if (!d.readable) continue;
    int e = static_cast<int>(i);
    std::int64_t next = d.pz.next;
    if (next < 1) {
      finding f = at(kind::file_next_slot, e, 0);
      f.expected = "1 or more";
      f.found = num(next);
      f.message = "NEXT SLOT " + num(next) + " is below 1";
      report(c, f);
      next = 1;
    }
    d.whole = whole_slots(d.size, d.pgsize, d.spp, d.slot_len);
    d.held = std::min(next - 1, d.whole);
    if (d.held < next - 1) {
      std::int64_t end = 0;
      bool fits = slot_offset(next - 1, d.pgsize, d.spp, d.slot_len, end) &&
                  !__builtin_add_overflow(end, d.slot_len, &end);
      finding f = at(kind::file_short, e, d.held + 1);
      f.expected = fits ? num(end) + " bytes" : "more bytes than a file can hold";
      f.found = num(d.size) + " bytes";
      const std::int64_t lost = next - 1 - d.held;
      f.message = "the file is too short for NEXT SLOT " + num(next) + ": " +
                  (lost == 1 ? "slot " + num(d.held + 1) + " is lost (1 slot)"
                             : "slots " + num(d.held + 1) + " to " + num(next - 1) + " are lost (" +
                                   num(lost) + " slots)");
      report(c, f);
    }
    check_head(c, d, e);
    d.base = static_cast<std::uint32_t>(total);
    total += static_cast<std::uint64_t>(d.held);
    if (total >= index_limit) {
      say("database %s has more than %llu slots, more than this tool can check", c.opts.dbname,
          static_cast<unsigned long long>(index_limit - 1));
      return false;
    }
  }
  c.marks.assign(total + 1, 0);
  if (c.opts.types) c.slot_types.assign(total + 1, -1);
  return true;
}

bool scan_files(context& c) {
  std::int64_t total = 0, done = 0;
  for (const data_file& d : c.files)
    if (d.readable) total += d.size;
  companion::progress pr;
  companion::progress_begin(pr, c.opts.progress, "reading data files");
  for (std::size_t e = 0; e < c.files.size(); ++e)
    if (c.files[e].readable && !scan_one(c, static_cast<int>(e), pr, done, total)) {
      companion::progress_end(pr);
      return false;
    }
  companion::progress_end(pr);
  return true;
}

bool reexamine(context& c) {
  reread rr;
  rr.gone_members.resize(c.sets.size());
  rr.gone_owners.resize(c.sets.size());
  rr.new_members.resize(c.sets.size());
  rr.new_owners.resize(c.sets.size());
  rr.new_deleted.resize(c.files.size());
  // The findings counted from here on are only those of the rewritten slots; the count
  // starts again below, from the marks.
  c.opts.keep = false;
  c.opts.record = false;
  c.kept.clear();
  for (set_state& st : c.sets) {
    st.order.clear();
    st.starts.clear();
  }
  for (std::size_t i = 0; i < c.files.size() && rr.follows; ++i) {
    data_file& d = c.files[i];
    if (!d.readable) continue;
    const int e = static_cast<int>(i);
    unsigned char pz[page_zero_len] = {};
    if (pread_full(d.fd, pz, sizeof pz, 0) < 0) return false;
    page_zero now = decode_page_zero(bytes(pz));
    if (now.next != d.pz.next) return false;  // the slots held would change
    d.pz = now;
    slot_reader rd;  // the rewritten slots lie apart: a smaller block
    rd.open(d.fd, d.pgsize, d.spp, d.slot_len, slot_reader::read_ahead, d.mapped);
    for (std::int64_t s = 1; s <= d.held && rr.follows; ++s) {
      if (!(c.marks[d.base + static_cast<sidx>(s)] & s_touched)) continue;
      if (rd.read(s) != slot_read::whole) return false;
      update_facts(c, e, d, s, rd.slot(), read_facts(c, e, d, s, rd.slot()), rr);
    }
  }
  if (!rr.follows) return false;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    std::vector<deleted_link>& add = rr.new_deleted[i];
    if (add.empty()) continue;
    std::vector<deleted_link>& del = c.files[i].deleted;
    std::size_t n = del.size();
    del.insert(del.end(), add.begin(), add.end());
    std::inplace_merge(
        del.begin(), del.begin() + static_cast<std::ptrdiff_t>(n), del.end(),
        [](const deleted_link& a, const deleted_link& b) { return a.slot < b.slot; });
  }
  for (std::size_t k = 0; k < c.sets.size(); ++k) {
    set_state& st = c.sets[k];
    splice(st.members, rr.gone_members[k], rr.new_members[k], m_index);
    splice(st.owners, rr.gone_owners[k], rr.new_owners[k], o_index);
  }

  // The count: the dictionary and file findings kept (the dictionary, the geometry, NEXT
  // SLOT and the bytes after it are as they were), the slot findings from the marks, the
  // chain's head, then the walks anew.
  std::int64_t kept_errors = 0, kept_warnings = 0;
  for (int k = 0; k < kind_count; ++k) {
    const std::string_view name = kinds[k].name;
    if (name.substr(0, 5) != "dict-" && name.substr(0, 5) != "file-") {
      c.kind_figures[k] = 0;
      continue;
    }
    if (c.opts.ignored[k]) continue;
    (kinds[k].error ? kept_errors : kept_warnings) += c.kind_figures[k];
  }
  c.errors = kept_errors;
  c.warnings = kept_warnings;
  c.counted = c.ignored = c.printed = 0;
  for (std::uint8_t& m : c.marks) {
    c.errors += (m & s_error) ? 1 : 0;
    c.warnings += (m & s_warning) ? 1 : 0;
    m &= static_cast<std::uint8_t>(~s_chain);
  }
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    data_file& d = c.files[i];
    if (!d.readable) continue;
    d.chain.clear();
    d.chain_len = d.lost = 0;
    d.chain_broken = d.head_broken = false;
    if (d.checked) {
      check_head(c, d, static_cast<int>(i));
      walk_chain(c, static_cast<int>(i));
    }
  }
  for (set_state& st : c.sets) {
    for (std::size_t k = 0; k < st.members.size(); ++k) st.members[k].slot &= m_index;
    for (std::size_t k = 0; k < st.owners.size(); ++k) st.owners[k].slot &= o_index;
    st.reached = st.broken = 0;
    st.hint = 0;
  }
  check_sets(c);
  return true;
}

sidx index_of(const context& c, std::int64_t dba) {
  if (dba == 0) return no_index;
  unsigned f = dba_file(dba);
  std::int64_t s = dba_slot(dba);
  if (f >= c.files.size() || !c.files[f].readable || s < 1 || s > c.files[f].held) return bad_index;
  return c.files[f].base + static_cast<sidx>(s);
}

void place_of(const context& c, sidx i, int& entry, std::int64_t& slot) {
  entry = -1;
  slot = 0;
  for (std::size_t e = 0; e < c.files.size(); ++e) {
    const data_file& d = c.files[e];
    if (d.readable && i > d.base && i <= d.base + static_cast<std::uint64_t>(d.held)) {
      entry = static_cast<int>(e);
      slot = i - d.base;
      return;
    }
  }
}

std::int64_t dba_of_index(const context& c, sidx i) {
  int e;
  std::int64_t s;
  place_of(c, i, e, s);
  return e < 0 ? 0 : make_dba(static_cast<unsigned>(e), s);
}

bool read_slot(const context& c, sidx i, std::vector<unsigned char>& buf) {
  int e;
  std::int64_t s;
  place_of(c, i, e, s);
  if (e < 0) return false;
  const data_file& d = c.files[static_cast<std::size_t>(e)];
  slot_reader rd;
  rd.open(d.fd, d.pgsize, d.spp, d.slot_len, 0);  // this slot alone
  if (rd.read(s) != slot_read::whole) return false;
  buf.assign(rd.slot().begin(), rd.slot().end());
  return true;
}

std::string dba_text(std::int64_t dba) {
  char t[40];
  std::snprintf(t, sizeof t, "[%u:%lld]", dba_file(dba), static_cast<long long>(dba_slot(dba)));
  return t;
}

std::string why_bad(const context& c, std::int64_t dba) {
  unsigned f = dba_file(dba);
  std::int64_t s = dba_slot(dba);
  if (f >= file_table.size()) return "names file " + num(f) + ", which the database does not have";
  if (!c.files[f].data) return "names file " + num(f) + ", which is no data file";
  if (!c.files[f].readable) return "names file " + num(f) + ", whose slots cannot be read";
  const data_file& d = c.files[f];
  if (s < 1 || s >= d.pz.next)
    return "names slot " + num(s) + ", not from 1 to NEXT SLOT - 1 of " +
           file_name(c, static_cast<int>(f));
  return "names slot " + num(s) + ", which the short file " + file_name(c, static_cast<int>(f)) +
         " does not hold";
}

}  // namespace quarnel::integrity
