// The repairs, decided from the engine's facts about the copy: NEXT SLOT, quarantined
// slots, record addresses, lock bits, delete chains and sets, each change the least that
// makes the database consistent and keeps every record's data.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/fd.h"
#include "core/common/layout.h"
#include "core/companion/companion.h"
#include "core/dictionary/dict.h"
#include "repair/state.h"

namespace quarnel::repair {

namespace {

using companion::num;
using integrity::dba_of_index;
using integrity::dba_text;
using integrity::sidx;

std::vector<unsigned char> i64_bytes(std::int64_t v) {
  std::vector<unsigned char> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

std::vector<unsigned char> i16_bytes(std::int16_t v) {
  std::vector<unsigned char> b(2);
  std::memcpy(b.data(), &v, 2);
  return b;
}

std::int64_t i64_of(const std::vector<unsigned char>& b) {
  std::int64_t v = 0;
  (void)load(bytes(b), 0, v);
  return v;
}

constexpr std::uint64_t bit(kind k) {
  return std::uint64_t{1} << static_cast<int>(k);
}
static_assert(kind_count <= 64, "a mask of kinds holds every kind");
// The kinds mended in pass `p`, as a mask of bit(kind).
constexpr std::uint64_t kinds_in(pass p) {
  std::uint64_t m = 0;
  for (int k = 0; k < kind_count; ++k)
    if (integrity::kinds[k].mended_in == p) m |= std::uint64_t{1} << k;
  return m;
}
constexpr std::uint64_t chain_kinds = kinds_in(pass::chain);
constexpr std::uint64_t set_kinds = kinds_in(pass::set);
// The slot kinds a quarantine answers: those whose decide token is `quarantine`.
constexpr std::uint64_t quarantine_kinds = 0
#define QUARNEL_QUARANTINE_BIT(id, name, sev, p, g, decide) \
  | (std::string_view(#decide) == "quarantine" ? bit(kind::id) : 0)
    QUARNEL_CHECK_KINDS(QUARNEL_QUARANTINE_BIT)
#undef QUARNEL_QUARANTINE_BIT
    ;

// Works one repair out from the facts of one examined copy.
struct fixer {
  context& c;
  integrity::context& e;
  std::vector<integrity::kept_finding> found;  // sorted by file, slot, set
  std::vector<bool> quarantined;               // by global slot index
  std::vector<bool> chains;                    // by file entry: its delete chain to rebuild
  std::vector<bool> set_marks;                 // by set: its occurrences to rebuild

  // The kind of a finding of the kinds `mask` kept at (file, slot, set), or `fallback`.
  kind kind_at(int file, std::int64_t slot, int set, std::uint64_t mask, kind fallback) const {
    auto key = [](const integrity::kept_finding& f) { return std::tie(f.file, f.slot, f.set); };
    integrity::kept_finding want{kind{}, set, file, slot};
    auto it = std::lower_bound(found.begin(), found.end(), want,
                               [&](const auto& a, const auto& b) { return key(a) < key(b); });
    for (; it != found.end() && key(*it) == key(want); ++it)
      if (mask & bit(it->k)) return it->k;
    return fallback;
  }

  // File entry, slot and file offset of global index `i`.
  bool locate(sidx i, int& entry, std::int64_t& slot, std::int64_t& at) const {
    integrity::place_of(e, i, entry, slot);
    if (entry < 0) return false;
    const integrity::data_file& d = e.files[static_cast<std::size_t>(entry)];
    return slot_offset(slot, d.pgsize, d.spp, d.slot_len, at);
  }

  bool read(int entry, std::int64_t at, std::vector<unsigned char>& b) const {
    const out_file& o =
        c.outs[static_cast<std::size_t>(c.out_of_entry[static_cast<std::size_t>(entry)])];
    return pread_full(o.fd, b.data(), b.size(), at) == static_cast<long>(b.size());
  }

  std::int16_t rid_at(int entry, std::int64_t at) const {
    std::vector<unsigned char> b(2);
    std::int16_t v = 0;
    if (read(entry, at + slot::rid_at, b)) std::memcpy(&v, b.data(), 2);
    return v;
  }

  // Marks slot `slot` of file `entry` as rewritten, for the proof (page zero is read
  // again in any case).
  void touch(int entry, std::int64_t slot) {
    const integrity::data_file& d = e.files[static_cast<std::size_t>(entry)];
    if (slot >= 1 && slot <= d.held)
      e.marks[d.base + static_cast<sidx>(slot)] |= integrity::s_touched;
  }

  // Rewrites the 8-byte address or number at `at` when it differs from `want`.
  // `was_address`: a number that held a record's address, spelt as its slot number.
  // `stored`, when given, is the value there as the engine read it (in a slot below NEXT
  // SLOT that nothing has rewritten since), which spares reading it again.
  bool put64(kind k, int entry, std::int64_t slot, std::int64_t at, std::string what,
             std::int64_t want, bool address, bool was_address = false,
             const std::int64_t* stored = nullptr, std::string why = {}) {
    change ch;
    if (stored != nullptr) {
      ch.before = i64_bytes(*stored);
    } else {
      ch.before.resize(8);
      if (!read(entry, at, ch.before)) return true;  // past the end: not ours to write
    }
    std::int64_t was = i64_of(ch.before);
    if (was == want) return true;
    ch.k = k;
    ch.entry = entry;
    ch.slot = slot;
    ch.offset = at;
    ch.what = std::move(what);
    ch.after = i64_bytes(want);
    ch.before_value = address ? dba_text(was) : num(was_address ? dba_slot(was) : was);
    ch.after_value = address ? dba_text(want) : num(want);
    ch.why = std::move(why);
    touch(entry, slot);
    return apply(c, ch);
  }

  std::string type_text(std::int16_t rid) const {
    rid_word w = decode_rid(rid);
    std::string t = w.rtn >= 0 && static_cast<std::size_t>(w.rtn) < record_table.size()
                        ? integrity::type_name(e, w.rtn)
                        : "record type #" + num(w.rtn);
    return (w.deleted ? "deleted " : "") + t + (w.locked ? ", locked" : "");
  }

  bool put_rid(kind k, int entry, std::int64_t slot, std::int64_t at, std::int16_t was,
               std::int16_t want, const char* what, std::string why = {}) {
    change ch;
    ch.k = k;
    ch.entry = entry;
    ch.slot = slot;
    ch.offset = at + slot::rid_at;
    ch.what = what;
    ch.before = i16_bytes(was);
    ch.after = i16_bytes(want);
    ch.before_value = type_text(was);
    ch.after_value = type_text(want);
    ch.why = std::move(why);
    touch(entry, slot);
    return apply(c, ch);
  }

  // ------------------------------------------------------------ slots

  // The slot of a finding and its offset in the file; false when the finding names no
  // slot the facts hold.
  bool slot_of(const integrity::kept_finding& f, sidx& i, std::int64_t& at) const {
    i = integrity::index_of(e, make_dba(static_cast<unsigned>(f.file), f.slot));
    const integrity::data_file& d = e.files[static_cast<std::size_t>(f.file)];
    return i != integrity::no_index && i != integrity::bad_index &&
           slot_offset(f.slot, d.pgsize, d.spp, d.slot_len, at);
  }

  // A slot that cannot be a record of its file: marked deleted (the record id word
  // complemented, every other byte kept) and put on the delete chain.
  bool quarantine(const integrity::kept_finding& f) {
    sidx i;
    std::int64_t at;
    if (!slot_of(f, i, at) || quarantined[i]) return true;
    quarantined[i] = true;
    chains[static_cast<std::size_t>(f.file)] = true;
    std::int16_t rid = rid_at(f.file, at);
    if (!put_rid(f.k, f.file, f.slot, at, rid, static_cast<std::int16_t>(~rid),
                 "record id word: quarantined, marked deleted"))
      return false;
    ++c.quarantined;
    return true;
  }

  // The stored database address rewritten to the slot's own.
  bool address(const integrity::kept_finding& f) {
    sidx i;
    std::int64_t at;
    if (!slot_of(f, i, at)) return true;
    return put64(f.k, f.file, f.slot, at + slot::dba_at, "database address",
                 make_dba(static_cast<unsigned>(f.file), f.slot), true);
  }

  // The lock bit cleared (a slot quarantined or of no usable type keeps its word).
  bool unlock(const integrity::kept_finding& f) {
    sidx i;
    std::int64_t at;
    if (!slot_of(f, i, at) || quarantined[i] || (e.marks[i] & integrity::s_bad)) return true;
    std::int16_t rid = rid_at(f.file, at);
    if (!put_rid(f.k, f.file, f.slot, at, rid, static_cast<std::int16_t>(rid & ~slot::lock_bit),
                 "record id word: lock bit"))
      return false;
    ++c.locks_cleared;
    return true;
  }

  // The file's delete chain, or the set, is rebuilt as a whole in its pass.
  bool mark_chain(const integrity::kept_finding& f) {
    if (f.file >= 0 && static_cast<std::size_t>(f.file) < chains.size())
      chains[static_cast<std::size_t>(f.file)] = true;
    return true;
  }
  bool mark_set(const integrity::kept_finding& f) {
    if (f.set >= 0 && static_cast<std::size_t>(f.set) < set_marks.size())
      set_marks[static_cast<std::size_t>(f.set)] = true;
    return true;
  }

  // ------------------------------------------------------------ record id words

  // The record types of data file `entry` that links of set `s` can name at slot `i`:
  // the owner type for an owner pointer (`as_owner`), else the member types.
  void candidates(int s, int entry, bool as_owner, std::vector<int>& out) const {
    const set_entry& se = set_table[static_cast<std::size_t>(s)];
    auto usable = [&](int t) {
      return t >= 0 && static_cast<std::size_t>(t) < e.plans.size() &&
             e.plans[static_cast<std::size_t>(t)].usable &&
             e.plans[static_cast<std::size_t>(t)].file == entry;
    };
    if (as_owner) {
      if (usable(se.owner_type)) out.push_back(se.owner_type);
      return;
    }
    for (std::size_t t = 0; t < e.plans.size(); ++t)
      if (usable(static_cast<int>(t)) && integrity::pointer_of(e.plans[t].joins, s) != nullptr)
        out.push_back(static_cast<int>(t));
  }

  // Gives a slot its record id word back where its own address, its set links and its
  // absence from the delete chain say it is a live record: a live record marked deleted
  // (the complement undone), and a record whose type number names no record type (the
  // type its set links allow in this file, when they allow exactly one).
  bool restore() {
    std::vector<sidx> garbled;
    for (std::size_t f = 0; f < e.files.size(); ++f) {
      const integrity::data_file& d = e.files[f];
      if (!d.readable) continue;
      const int entry = static_cast<int>(f);
      std::vector<unsigned char> word(8);
      for (std::int64_t s = 1; s <= d.held; ++s) {
        const sidx i = d.base + static_cast<sidx>(s);
        const std::uint8_t m = e.marks[i];
        const bool deleted = (m & integrity::s_deleted) && !(m & integrity::s_chain);
        if (!deleted && !(m & integrity::s_bad)) continue;
        std::int64_t at = 0;
        if (!slot_offset(s, d.pgsize, d.spp, d.slot_len, at) ||
            !read(entry, at + slot::dba_at, word))
          continue;
        if (i64_of(word) != make_dba(static_cast<unsigned>(entry), s)) continue;
        const std::int16_t rid = rid_at(entry, at);
        const rid_word w = decode_rid(rid);
        if (deleted) {
          const bool usable = w.rtn >= 0 && static_cast<std::size_t>(w.rtn) < e.plans.size() &&
                              e.plans[static_cast<std::size_t>(w.rtn)].usable &&
                              e.plans[static_cast<std::size_t>(w.rtn)].file == entry;
          if (!usable) continue;
          if (!put_rid(kind::chain_lost, entry, s, at, rid, static_cast<std::int16_t>(~rid),
                       "record id word: a live record marked deleted, restored",
                       "its own address " + dba_text(make_dba(static_cast<unsigned>(entry), s)) +
                           " is stored in it and the delete chain does not reach it"))
            return false;
          ++c.restored;
        } else if (w.rtn < 0 || static_cast<std::size_t>(w.rtn) >= record_table.size()) {
          garbled.push_back(i);
        }
      }
    }
    if (garbled.empty()) return true;
    // The links that name each garbled slot: (slot, set, as owner).
    std::vector<std::tuple<sidx, int, bool>> named;
    auto is_garbled = [&](sidx i) { return std::binary_search(garbled.begin(), garbled.end(), i); };
    for (std::size_t s = 0; s < e.sets.size(); ++s) {
      const integrity::set_state& st = e.sets[s];
      for (std::size_t k = 0; k < st.members.size(); ++k) {
        const integrity::member_rec& m = st.members[k];
        if (is_garbled(m.owner)) named.emplace_back(m.owner, static_cast<int>(s), true);
        if (is_garbled(m.prev)) named.emplace_back(m.prev, static_cast<int>(s), false);
        if (is_garbled(m.next)) named.emplace_back(m.next, static_cast<int>(s), false);
      }
      for (std::size_t k = 0; k < st.owners.size(); ++k) {
        const integrity::owner_rec& o = st.owners[k];
        if (is_garbled(o.first)) named.emplace_back(o.first, static_cast<int>(s), false);
        if (is_garbled(o.last)) named.emplace_back(o.last, static_cast<int>(s), false);
      }
    }
    std::sort(named.begin(), named.end());
    std::map<std::tuple<int, int, bool>, std::vector<int>> allowed_types;
    for (std::size_t a = 0; a < named.size();) {
      const sidx i = std::get<0>(named[a]);
      int entry;
      std::int64_t slot, at;
      int type = -1;
      bool agree = true;
      std::string sets;
      for (; a < named.size() && std::get<0>(named[a]) == i; ++a) {
        if (!locate(i, entry, slot, at)) {
          agree = false;
          continue;
        }
        // The types a set allows in a file, worked out once for each set, file and role.
        const auto key = std::make_tuple(std::get<1>(named[a]), entry, std::get<2>(named[a]));
        auto known = allowed_types.find(key);
        if (known == allowed_types.end()) {
          std::vector<int> t;
          candidates(std::get<1>(named[a]), entry, std::get<2>(named[a]), t);
          known = allowed_types.emplace(key, std::move(t)).first;
        }
        const std::vector<int>& types = known->second;
        if (types.size() != 1 || (type >= 0 && types[0] != type)) agree = false;
        if (!types.empty()) type = types[0];
        const std::string& sn = integrity::set_name(e, std::get<1>(named[a]));
        if (sets.find(sn) == std::string::npos) sets += (sets.empty() ? "" : ", ") + sn;
      }
      if (!agree || type < 0 || !locate(i, entry, slot, at)) continue;
      const std::int16_t rid = rid_at(entry, at);
      if (!put_rid(kind::slot_type, entry, slot, at, rid, static_cast<std::int16_t>(type),
                   "record id word: type restored",
                   "its own address is stored in it and links of set " + sets +
                       " name it, which hold only " + integrity::type_name(e, type) +
                       " in this file"))
        return false;
      ++c.restored;
    }
    return true;
  }

  // ------------------------------------------------------------ delete chains

  // The delete chain rebuilt from its fragments: runs of deleted slots each naming the
  // next, kept in their stored order, a slot left off the chain put back where its own
  // link says. The fragment holding the stored head comes first, then fragments that end
  // at a broken link, then fragments that end the chain (each group the way the chain's
  // links run), and last the quarantined slots in ascending order. One broken link is one
  // change.
  bool chain(int entry) {
    const integrity::data_file& d = e.files[static_cast<std::size_t>(entry)];
    // The deleted slots, ascending, with their links as stored (none when the link names
    // no deleted slot of the file).
    constexpr std::uint32_t none = 0xffffffffu;
    std::vector<std::uint32_t> slots;
    for (std::int64_t s = 1; s <= d.held; ++s) {
      sidx i = d.base + static_cast<sidx>(s);
      if ((e.marks[i] & integrity::s_deleted) || quarantined[i])
        slots.push_back(static_cast<std::uint32_t>(s));
    }
    const auto n = static_cast<std::uint32_t>(slots.size());
    auto id_of = [&](std::int64_t s) -> std::uint32_t {
      if (s < 1) return none;
      auto it = std::lower_bound(slots.begin(), slots.end(), static_cast<std::uint32_t>(s));
      return it != slots.end() && *it == s ? static_cast<std::uint32_t>(it - slots.begin()) : none;
    };
    std::vector<std::uint32_t> link(n, none);  // the stored link, as an id
    std::vector<std::uint8_t> ends(n, 0);      // the stored link is 0: the chain's end
    for (const integrity::deleted_link& l : d.deleted) {
      std::uint32_t k = id_of(l.slot);
      if (k == none || quarantined[d.base + l.slot]) continue;
      if (l.link == 0)
        ends[k] = 1;
      else if (l.link != integrity::bad_index && l.link != l.slot)
        link[k] = id_of(l.link);
    }
    // A slot named by two links keeps the one the walk from the stored head follows first.
    std::vector<std::uint32_t> succ(n, none), pred(n, none);
    std::vector<std::uint8_t> walked(n, 0);
    for (std::uint32_t k = id_of(d.pz.dchain), steps = 0; k != none && !walked[k] && steps <= n;
         ++steps) {
      walked[k] = 1;
      std::uint32_t x = link[k];
      if (x == none || pred[x] != none || walked[x]) break;
      succ[k] = x;
      pred[x] = k;
      k = x;
    }
    // Which way the stored links run (the chain grows at its head, so its slots mostly
    // run one way): of two links off the walk that name one slot, the one from nearer to
    // it that way keeps it, the other slot was linked past the nearer one.
    std::int64_t down = 0;
    for (std::uint32_t k = 0; k < n; ++k)
      if (link[k] != none && link[k] != k) down += slots[link[k]] < slots[k] ? 1 : -1;
    auto nearer = [&](std::uint32_t a, std::uint32_t b) {
      return down > 0 ? slots[a] < slots[b] : slots[a] > slots[b];
    };
    for (std::uint32_t k = 0; k < n; ++k) {
      std::uint32_t x = link[k];
      if (succ[k] != none || x == none || x == k || succ[x] == k) continue;
      if (std::uint32_t p = pred[x]; p != none) {
        if (walked[p] || !nearer(k, p)) continue;
        succ[p] = none;
      }
      succ[k] = x;
      pred[x] = k;
    }
    std::vector<std::uint8_t> put_back(n, 0);
    // A slot nothing names whose link names a slot another link names already: one of the
    // two was left off the chain and the other links past it. The walk from the head says
    // which (the slot it did not reach goes back between), else the way the links run (the
    // nearer one keeps its link, the farther one comes before it).
    for (std::uint32_t k = 0; k < n; ++k) {
      std::uint32_t x = link[k];
      if (pred[k] != none || succ[k] != none || walked[k] || x == none || x == k) continue;
      std::uint32_t p = pred[x];
      if (p == none || p == k || link[p] != x) continue;
      if (walked[p]) {
        succ[p] = k;
        pred[k] = p;
        succ[k] = x;
        pred[x] = k;
        put_back[k] = 1;
      } else if (pred[p] == none) {
        succ[k] = p;
        pred[p] = k;
        put_back[p] = 2;
      }
    }
    struct run {
      std::uint32_t head, tail, len;
      int rank;
    };
    std::vector<run> runs;
    std::vector<std::uint8_t> seen(n, 0);
    auto trace = [&](std::uint32_t h) {
      run r{h, h, 0, 0};
      for (std::uint32_t k = h; k != none && !seen[k]; k = succ[k]) {
        seen[k] = 1;
        r.tail = k;
        ++r.len;
      }
      succ[r.tail] = none;
      runs.push_back(r);
    };
    for (std::uint32_t k = 0; k < n; ++k)
      if (pred[k] == none) trace(k);
    for (std::uint32_t k = 0; k < n; ++k)
      if (!seen[k]) {
        if (pred[k] != none) succ[pred[k]] = none;
        trace(k);
      }
    const std::uint32_t head_id = id_of(d.pz.dchain);
    for (run& r : runs) {
      bool has_head = false;
      for (std::uint32_t k = r.head; k != none; k = succ[k]) has_head |= k == head_id;
      // The stored head's run first; then runs that end at a broken link (a lone slot
      // among them: its link is broken, not missing), then runs that end the chain, each
      // group the way the links run (a guess, logged); last the slots that never held a
      // link (quarantined here), in ascending order.
      if (has_head)
        r.rank = 0;
      else if (quarantined[d.base + slots[r.tail]])
        r.rank = 4;
      else if (!ends[r.tail])
        r.rank = 1;
      else
        r.rank = 2;
    }
    std::sort(runs.begin(), runs.end(), [&](const run& a, const run& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      if (a.rank == 4 || down <= 0) return slots[a.head] < slots[b.head];
      return slots[a.head] > slots[b.head];
    });
    std::vector<std::uint32_t> order;
    order.reserve(n);
    // Where each run after the first starts in `order`, with its rank: the link into it is
    // a join across a break, or a guess when several runs could follow.
    std::vector<std::pair<std::size_t, int>> joins;
    int joinable = 0;
    for (const run& r : runs) {
      if (!order.empty()) joins.emplace_back(order.size(), r.rank);
      joinable += r.rank == 1 || r.rank == 2 ? 1 : 0;
      for (std::uint32_t k = r.head; k != none; k = succ[k]) order.push_back(slots[k]);
    }
    auto why_link = [&](std::size_t k) -> std::string {
      if (k + 1 < order.size() && put_back[id_of(order[k + 1])] == 2)
        return "slot " + num(order[k + 1]) +
               " names the slot this one named, and lies nearer "
               "to it the way the chain runs: this slot was linked past it";
      if (k + 1 < order.size() && put_back[id_of(order[k + 1])] == 1)
        return "slot " + num(order[k + 1]) + " names slot " +
               num(k + 2 < order.size() ? order[k + 2] : 0) +
               " and no link names it: it goes back before that slot";
      auto it = std::lower_bound(joins.begin(), joins.end(), std::make_pair(k + 1, -1));
      if (it == joins.end() || it->first != k + 1) return "";
      if (it->second == 4) return "a free slot no link names, put at the end";
      return joinable > 1 ? "a guess: no link says which fragment of the chain follows; taken "
                            "in the order the chain's links run"
                          : "joins the one fragment of the chain that no link names";
    };
    std::int64_t head = order.empty() ? 0 : order.front();
    if (head != d.pz.dchain && !put64(kind_at(entry, 0, -1, chain_kinds, kind::chain_lost), entry,
                                      0, pz::dchain_at, "DELETE CHAIN head", head, false))
      return false;
    for (std::size_t k = 0; k < order.size(); ++k) {
      std::int64_t s = order[k];
      std::int64_t want = k + 1 < order.size() ? order[k + 1] : 0;
      sidx i = d.base + static_cast<sidx>(s);
      // The link as stored, when the engine's record of it is exact (a link it could not
      // take is read again).
      std::int64_t stored = 0;
      bool known = false;
      if (!quarantined[i]) {
        auto it = std::lower_bound(
            d.deleted.begin(), d.deleted.end(), static_cast<std::uint32_t>(s),
            [](const integrity::deleted_link& a, std::uint32_t v) { return a.slot < v; });
        if (it != d.deleted.end() && it->slot == s && it->link != integrity::bad_index) {
          if (it->link == want) continue;
          stored = it->link;
          known = true;
        }
      }
      std::int64_t at = 0;
      if (!slot_offset(s, d.pgsize, d.spp, d.slot_len, at)) continue;
      kind k2 = quarantined[i] ? kind_at(entry, s, -1, quarantine_kinds, kind::slot_type)
                               : kind_at(entry, s, -1, chain_kinds, kind::chain_lost);
      // A quarantined slot's word held its record's address, spelt by its slot number as
      // the links are.
      if (!put64(k2, entry, s, at + slot::dba_at, "delete chain link", want, false, quarantined[i],
                 known ? &stored : nullptr, why_link(k)))
        return false;
    }
    return true;
  }

  // ------------------------------------------------------------ sets

  // The offset in its slot of the member pointer of set `s` in the record at `at`, or -1.
  int member_offset(int entry, std::int64_t at, int s) const {
    rid_word w = decode_rid(rid_at(entry, at));
    if (w.deleted || w.rtn < 0 || static_cast<std::size_t>(w.rtn) >= e.plans.size()) return -1;
    const integrity::pointer_at* p =
        integrity::pointer_of(e.plans[static_cast<std::size_t>(w.rtn)].joins, s);
    return p == nullptr ? -1 : p->offset;
  }

  // True when slot `i` is a live record of the set's owner type that stays live.
  bool owner_ok(const integrity::set_state& st, int s, sidx i) const {
    if (i == integrity::no_index || i == integrity::bad_index || quarantined[i]) return false;
    if (!(e.marks[i] & integrity::s_live) || (e.marks[i] & integrity::s_bad)) return false;
    if (integrity::find_owner(st, i) != integrity::npos) return true;
    int entry;
    std::int64_t slot, at;
    if (!locate(i, entry, slot, at)) return false;
    rid_word w = decode_rid(rid_at(entry, at));
    return !w.deleted && w.rtn == set_table[static_cast<std::size_t>(s)].owner_type;
  }

  // Writes the member pointer of set `s` in slot `i`: fields that differ from the record
  // `m` the engine read.
  bool put_member(int s, sidx i, const integrity::member_rec& m, sidx owner, sidx prev, sidx next,
                  kind k, const std::string& owner_why = {}) {
    if (m.owner == owner && m.prev == prev && m.next == next) return true;
    int entry;
    std::int64_t slot, at;
    if (!locate(i, entry, slot, at)) return true;
    int off = member_offset(entry, at, s);
    if (off < 0) return true;
    const std::string what = "member pointer " + integrity::set_name(e, s) + ": ";
    const sidx want[3] = {owner, prev, next};
    const sidx have[3] = {m.owner, m.prev, m.next};
    const char* field[3] = {"owner", "previous", "next"};
    const int field_at[3] = {memp::owner_at, memp::previous_at, memp::next_at};
    // Cut loose, `owner_why` says why for every field; kept, it explains the owner and the
    // neighbours are those its occurrence's links put in order.
    for (int f = 0; f < 3; ++f)
      if (want[f] != have[f] &&
          !put64(k, entry, slot, at + off + field_at[f], what + field[f], dba_of_index(e, want[f]),
                 true, false, nullptr,
                 owner == integrity::no_index || f == 0 ? owner_why
                                                        : "the order its occurrence's links give"))
        return false;
    return true;
  }

  // True when the set pointer the engine read (`have`, null for an empty one) already
  // holds count `n`, `first` and `last`.
  static bool owner_same(const integrity::owner_rec* have, std::int64_t n, sidx first, sidx last) {
    if (have == nullptr) return n == 0;
    return have->first == first && have->last == last &&
           static_cast<std::int64_t>(have->count) == n;
  }

  bool put_owner(int s, sidx o, std::int64_t n, sidx first, sidx last, kind k,
                 const integrity::owner_rec* have) {
    if (owner_same(have, n, first, last)) return true;
    int entry;
    std::int64_t slot, at;
    if (!locate(o, entry, slot, at)) return true;
    int owner_type = set_table[static_cast<std::size_t>(s)].owner_type;
    const integrity::pointer_at* p =
        integrity::pointer_of(e.plans[static_cast<std::size_t>(owner_type)].owns, s);
    if (p == nullptr) return true;
    const std::string what = "set " + integrity::set_name(e, s) + " of " +
                             integrity::type_name(e, owner_type) + " " +
                             dba_text(make_dba(static_cast<unsigned>(entry), slot)) + ": ";
    std::int64_t base = at + p->offset;
    const std::string held = num(n) + (n == 1 ? " member" : " members");
    return put64(k, entry, slot, base + setp::count_at, what + "count", n, false, false, nullptr,
                 "the occurrence its links give holds " + held) &&
           put64(k, entry, slot, base + setp::first_at, what + "first", dba_of_index(e, first),
                 true, false, nullptr,
                 n == 0 ? "no member" : "the first of " + held + " in link order") &&
           put64(k, entry, slot, base + setp::last_at, what + "last", dba_of_index(e, last), true,
                 false, nullptr, n == 0 ? "no member" : "the last of " + held + " in link order");
  }

  kind member_kind(sidx i, int s, kind fallback) const {
    int entry;
    std::int64_t slot;
    integrity::place_of(e, i, entry, slot);
    return kind_at(entry, slot, s, set_kinds, fallback);
  }

  // A set's occurrences rebuilt from every link that names a member: its predecessor's
  // next, its successor's previous, its own owner pointer and, at the ends, the owner's
  // first and last. Members whose next and previous agree with each other make a
  // fragment; a fragment goes to the owner most of its links name; an owner's fragments
  // are put in order by the links that survive between them, from its first and from its
  // last, and only where no link is left, in address order. Occurrences whose walk found
  // nothing keep their members as they are, and their members are not weighed again.
  struct fragment {
    std::uint32_t head = 0, tail = 0;  // dirty ids
    sidx owner = integrity::no_index;  // the owner it goes to, no_index for none
    bool tie = false;                  // two owners had the same evidence
    bool first = false, last = false;  // named by the owner's first or last
    std::uint32_t votes = 0;           // owner pointers naming the owner
    bool placed = false;
    bool orphan = false;  // joined to its owner by owner pointers alone
  };

  bool set(int s) {
    integrity::set_state& st = e.sets[static_cast<std::size_t>(s)];
    // The members to weigh: those no walk reached and those reached by a walk that found
    // something or whose owner a member no walk reached names; the rest belong where their
    // clean walk put them.
    std::vector<std::uint32_t> dirty;  // positions in st.members, ascending
    std::vector<std::size_t> dirty_owners;
    for (std::size_t k = 0; k < st.members.size(); ++k)
      if (!(st.members[k].slot & integrity::m_reached)) {
        dirty.push_back(static_cast<std::uint32_t>(k));
        std::size_t ok = integrity::find_owner(st, st.members[k].owner);
        if (ok != integrity::npos) dirty_owners.push_back(ok);
      }
    for (std::size_t k = 0; k < st.owners.size(); ++k)
      if (st.owners[k].slot & integrity::o_found) dirty_owners.push_back(k);
    std::sort(dirty_owners.begin(), dirty_owners.end());
    dirty_owners.erase(std::unique(dirty_owners.begin(), dirty_owners.end()), dirty_owners.end());
    for (std::size_t k : dirty_owners) {
      std::size_t to = k + 1 < st.owners.size() ? st.starts[k + 1] : st.order.size();
      for (std::size_t p = st.starts[k]; p < to; ++p) {
        std::size_t mk = integrity::find_member(st, st.order[p]);
        if (mk != integrity::npos) dirty.push_back(static_cast<std::uint32_t>(mk));
      }
    }
    if (dirty.empty() && dirty_owners.empty()) return true;
    std::sort(dirty.begin(), dirty.end());
    dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
    constexpr std::uint32_t none = 0xffffffffu;
    const auto n = static_cast<std::uint32_t>(dirty.size());
    auto slot_of = [&](std::uint32_t d) { return st.members[dirty[d]].slot & integrity::m_index; };
    // The dirty id of the member at slot index `i`, or none.
    auto id_of = [&](sidx i) -> std::uint32_t {
      if (i == integrity::no_index || i == integrity::bad_index) return none;
      std::size_t mk = integrity::find_member(st, i);
      if (mk == integrity::npos) return none;
      auto it = std::lower_bound(dirty.begin(), dirty.end(), static_cast<std::uint32_t>(mk));
      return it != dirty.end() && *it == mk ? static_cast<std::uint32_t>(it - dirty.begin()) : none;
    };
    // Links both ways: a next that the member it names answers with its previous.
    std::vector<std::uint32_t> succ(n, none), pred(n, none);
    for (std::uint32_t d = 0; d < n; ++d) {
      const integrity::member_rec& m = st.members[dirty[d]];
      std::uint32_t x = id_of(m.next);
      if (x != none && x != d && pred[x] == none && st.members[dirty[x]].prev == slot_of(d)) {
        succ[d] = x;
        pred[x] = d;
      }
    }
    // A member that names both ends of a link it is missing from (cut out of its chain,
    // its neighbours linked past it, nothing naming it) goes back between them.
    for (std::uint32_t d = 0; d < n; ++d) {
      if (pred[d] != none || succ[d] != none) continue;
      const integrity::member_rec& m = st.members[dirty[d]];
      std::uint32_t p = id_of(m.prev), x = id_of(m.next);
      if (p == none || x == none || succ[p] != x) continue;
      if (st.members[dirty[p]].owner != m.owner || st.members[dirty[x]].owner != m.owner) continue;
      succ[p] = d;
      pred[d] = p;
      succ[d] = x;
      pred[x] = d;
    }
    // Fragments: from each member nothing links to; a ring is cut at its lowest member.
    std::vector<fragment> frags;
    std::vector<std::uint32_t> frag_of(n, none);
    auto trace = [&](std::uint32_t h) {
      fragment f;
      f.head = h;
      const auto id = static_cast<std::uint32_t>(frags.size());
      std::uint32_t d = h;
      for (;;) {
        frag_of[d] = id;
        f.tail = d;
        std::uint32_t x = succ[d];
        if (x == none || frag_of[x] != none) break;
        d = x;
      }
      succ[f.tail] = none;
      frags.push_back(f);
    };
    for (std::uint32_t d = 0; d < n; ++d)
      if (pred[d] == none) trace(d);
    for (std::uint32_t d = 0; d < n; ++d)
      if (frag_of[d] == none) {
        if (pred[d] != none) succ[pred[d]] = none;
        pred[d] = none;
        trace(d);
      }
    // The evidence: (fragment, owner, weight, what) for every link naming an owner.
    struct vote {
      std::uint32_t frag;
      sidx owner;
      std::uint8_t what;  // 0 owner pointer, 1 first, 2 last
    };
    std::vector<vote> votes;
    for (std::uint32_t d = 0; d < n; ++d) {
      sidx o = st.members[dirty[d]].owner;
      if (owner_ok(st, s, o)) votes.push_back({frag_of[d], o, 0});
    }
    for (std::size_t k : dirty_owners) {
      const integrity::owner_rec& r = st.owners[k];
      sidx o = r.slot & integrity::o_index;
      if (std::uint32_t x = id_of(r.first); x != none) votes.push_back({frag_of[x], o, 1});
      if (std::uint32_t x = id_of(r.last); x != none) votes.push_back({frag_of[x], o, 2});
    }
    std::sort(votes.begin(), votes.end(), [](const vote& a, const vote& b) {
      return std::tie(a.frag, a.owner) < std::tie(b.frag, b.owner);
    });
    for (std::size_t v = 0; v < votes.size();) {
      std::size_t w = v;
      fragment cand;
      std::uint32_t weight = 0;
      for (; w < votes.size() && votes[w].frag == votes[v].frag && votes[w].owner == votes[v].owner;
           ++w) {
        ++weight;
        if (votes[w].what == 0) ++cand.votes;
        cand.first |= votes[w].what == 1;
        cand.last |= votes[w].what == 2;
      }
      fragment& f = frags[votes[v].frag];
      std::uint32_t best = f.owner == integrity::no_index ? 0 : f.votes + f.first + f.last;
      if (weight > best) {
        f.owner = votes[v].owner;
        f.votes = cand.votes;
        f.first = cand.first;
        f.last = cand.last;
        f.tie = false;
      } else if (weight == best) {
        f.tie = true;  // the first owner in address order keeps it
      }
      v = w;
    }
    votes.clear();
    votes.shrink_to_fit();

    // Each owner's fragments in order.
    std::vector<std::pair<sidx, std::uint32_t>> by_owner;  // (owner, fragment)
    for (std::uint32_t f = 0; f < frags.size(); ++f) {
      if (frags[f].owner != integrity::no_index) by_owner.emplace_back(frags[f].owner, f);
    }
    for (std::size_t k : dirty_owners)
      by_owner.emplace_back(st.owners[k].slot & integrity::o_index, none);
    std::sort(by_owner.begin(), by_owner.end());
    std::vector<sidx> list;
    std::vector<std::uint32_t> mine, front, back, middle;
    for (std::size_t g = 0; g < by_owner.size();) {
      const sidx o = by_owner[g].first;
      mine.clear();
      for (; g < by_owner.size() && by_owner[g].first == o; ++g)
        if (by_owner[g].second != none) mine.push_back(by_owner[g].second);
      std::size_t ok = integrity::find_owner(st, o);
      const integrity::owner_rec* have = ok == integrity::npos ? nullptr : &st.owners[ok];
      const bool clean =
          have != nullptr && !std::binary_search(dirty_owners.begin(), dirty_owners.end(), ok);
      list.clear();
      front.clear();
      back.clear();
      middle.clear();
      sidx tail_slot = integrity::no_index;
      if (clean) {
        // Its walk stands; fragments that name it come after.
        std::size_t to = ok + 1 < st.owners.size() ? st.starts[ok + 1] : st.order.size();
        for (std::size_t p = st.starts[ok]; p < to; ++p) list.push_back(st.order[p]);
        if (!list.empty()) tail_slot = list.back();
      } else if (have != nullptr) {
        if (std::uint32_t x = id_of(have->first);
            x != none && frags[frag_of[x]].owner == o && !frags[frag_of[x]].placed) {
          frags[frag_of[x]].placed = true;
          front.push_back(frag_of[x]);
        }
        if (std::uint32_t x = id_of(have->last);
            x != none && frags[frag_of[x]].owner == o && !frags[frag_of[x]].placed) {
          frags[frag_of[x]].placed = true;
          back.push_back(frag_of[x]);
        }
      }
      // Joins across a break: a fragment whose head the tail's next names, or whose head's
      // previous names the tail (and the same backwards from a head), found through
      // sorted indexes of the owner's fragments, so that thousands of fragments cost no
      // more than a sort.
      using keyed = std::pair<sidx, std::uint32_t>;
      std::vector<keyed> by_head, by_head_prev, by_tail, by_tail_next;
      for (std::uint32_t f : mine) {
        by_head.emplace_back(slot_of(frags[f].head), f);
        by_head_prev.emplace_back(st.members[dirty[frags[f].head]].prev, f);
        by_tail.emplace_back(slot_of(frags[f].tail), f);
        by_tail_next.emplace_back(st.members[dirty[frags[f].tail]].next, f);
      }
      for (std::vector<keyed>* v : {&by_head, &by_head_prev, &by_tail, &by_tail_next})
        std::sort(v->begin(), v->end());
      // The first fragment not placed yet whose key in `v` is `key`, or none.
      auto take = [&](const std::vector<keyed>& v, sidx key) -> std::uint32_t {
        if (key == integrity::no_index || key == integrity::bad_index) return none;
        for (auto it = std::lower_bound(v.begin(), v.end(), keyed{key, 0});
             it != v.end() && it->first == key; ++it)
          if (!frags[it->second].placed) return it->second;
        return none;
      };
      auto link_of = [&](sidx m, bool next) {
        std::size_t k = integrity::find_member(st, m);
        return k == integrity::npos ? integrity::no_index
                                    : (next ? st.members[k].next : st.members[k].prev);
      };
      for (;;) {
        sidx t = front.empty() ? tail_slot : slot_of(frags[front.back()].tail);
        if (t == integrity::no_index) break;
        std::uint32_t f = take(by_head, link_of(t, true));
        if (f == none) f = take(by_head_prev, t);
        if (f == none) break;
        frags[f].placed = true;
        front.push_back(f);
      }
      while (!back.empty()) {
        sidx h = slot_of(frags[back.back()].head);
        std::uint32_t f = take(by_tail, link_of(h, false));
        if (f == none) f = take(by_tail_next, h);
        if (f == none) break;
        frags[f].placed = true;
        back.push_back(f);
      }
      for (std::uint32_t f : mine)
        if (!frags[f].placed) {
          frags[f].placed = true;
          frags[f].orphan = true;
          // Reached by no link from its owner's side: an orphan of the occurrence.
          if (c.opts.orphan == orphans::disconnect)
            frags[f].owner = integrity::no_index;
          else
            middle.push_back(f);
        }
      std::sort(middle.begin(), middle.end(), [&](std::uint32_t a, std::uint32_t b) {
        return slot_of(frags[a].head) < slot_of(frags[b].head);
      });
      auto add = [&](std::uint32_t f) {
        for (std::uint32_t d = frags[f].head; d != none; d = succ[d]) {
          list.push_back(slot_of(d));
          if (frags[f].orphan) ++c.reconnected;
        }
      };
      for (std::uint32_t f : front) add(f);
      for (std::uint32_t f : middle) add(f);
      for (std::size_t b = back.size(); b-- > 0;) add(back[b]);
      // Why a member's owner pointer is overruled: the links that named the owner.
      auto why = [&](sidx member) -> std::string {
        std::uint32_t d = id_of(member);
        if (d == none) return "";
        const fragment& f = frags[frag_of[d]];
        std::string t = f.orphan ? "reconnected by its owner pointer" : "outvoted by";
        auto add_part = [&t](const std::string& part) {
          t += (t.empty() ? "" : t.back() == 'y' ? " " : ", ") + part;
        };
        const std::string od = dba_text(dba_of_index(e, o));
        if (f.first) add_part("first of " + od);
        if (f.last) add_part("last of " + od);
        if (f.votes > 0) add_part("owner pointers of " + num(f.votes) + " linked members");
        if (f.tie) add_part("a guess: another owner has as many links");
        return t;
      };
      if (!occurrence(s, st, o, list, have, why)) return false;
    }
    // Members that no owner claims: cut loose.
    for (std::uint32_t d = 0; d < n; ++d) {
      if (frags[frag_of[d]].owner != integrity::no_index) continue;
      const integrity::member_rec m = st.members[dirty[d]];
      kind why = member_kind(
          slot_of(d), s,
          m.owner == integrity::no_index ? kind::set_half_disconnected : kind::set_orphan);
      const std::string loose =
          owner_ok(st, s, m.owner)
              ? "an orphan: only its owner pointer joins it to " +
                    dba_text(dba_of_index(e, m.owner)) + " (--orphans=disconnect)"
              : "its owner pointer names no live owner of the set and no link joins it to one";
      if (!put_member(s, slot_of(d), m, integrity::no_index, integrity::no_index,
                      integrity::no_index, why, loose))
        return false;
      ++c.disconnected;
    }
    return true;
  }

  // Rewrites the pointers of the occurrence of owner `o` so that it holds `list` in
  // order; `why` gives the evidence for overruling a member's owner pointer.
  template <class Why>
  bool occurrence(int s, integrity::set_state& st, sidx o, const std::vector<sidx>& list,
                  const integrity::owner_rec* have, const Why& why) {
    // The cause of the occurrence's changes, looked up only when there is a change: most
    // occurrences need none.
    std::optional<kind> owner_kind;
    auto cause = [&]() {
      if (!owner_kind) {
        int oe;
        std::int64_t os;
        integrity::place_of(e, o, oe, os);
        owner_kind = kind_at(oe, os, s, set_kinds, kind::set_orphan);
      }
      return *owner_kind;
    };
    for (std::size_t p = 0; p < list.size(); ++p) {
      std::size_t mk = integrity::find_member(st, list[p]);
      if (mk == integrity::npos) continue;
      sidx prev = p > 0 ? list[p - 1] : integrity::no_index;
      sidx next = p + 1 < list.size() ? list[p + 1] : integrity::no_index;
      const integrity::member_rec& m = st.members[mk];
      if (m.owner == o && m.prev == prev && m.next == next) continue;
      if (!put_member(s, list[p], m, o, prev, next, member_kind(list[p], s, cause()),
                      m.owner == o ? std::string() : why(list[p])))
        return false;
    }
    sidx first = list.empty() ? integrity::no_index : list.front();
    sidx last = list.empty() ? integrity::no_index : list.back();
    const auto n = static_cast<std::int64_t>(list.size());
    if (owner_same(have, n, first, last)) return true;
    return put_owner(s, o, n, first, last, cause(), have);
  }
};

// The decide function of each token of the kinds list (by_<token>): what the repair does
// about one finding of the kind. `none` for the kinds whose pass decides as a whole.
using decide_fn = bool (*)(fixer&, const integrity::kept_finding&);

constexpr decide_fn by_none = nullptr;
// The slot marked deleted and put on the delete chain.
constexpr decide_fn by_quarantine = [](fixer& f, const integrity::kept_finding& k) {
  return f.quarantine(k);
};
// The stored address rewritten to the slot's own.
constexpr decide_fn by_address = [](fixer& f, const integrity::kept_finding& k) {
  return f.address(k);
};
// The lock bit cleared.
constexpr decide_fn by_unlock = [](fixer& f, const integrity::kept_finding& k) {
  return f.unlock(k);
};
// The file's delete chain rebuilt in the chain pass.
constexpr decide_fn by_chain = [](fixer& f, const integrity::kept_finding& k) {
  return f.mark_chain(k);
};
// The set's occurrences rebuilt in the set pass.
constexpr decide_fn by_set = [](fixer& f, const integrity::kept_finding& k) {
  return f.mark_set(k);
};

// By kind, from the kinds list: a token without its function does not build.
constexpr decide_fn decide_of[kind_count] = {
#define QUARNEL_DECIDE_FN(id, name, sev, p, g, decide) by_##decide,
    QUARNEL_CHECK_KINDS(QUARNEL_DECIDE_FN)
#undef QUARNEL_DECIDE_FN
};

bool allowed(const context& c, gate g) {
  return g == gate::always || g == gate::evidence ||
         (g == gate::clear_locks && c.opts.clear_locks) ||
         (g == gate::accept_loss && c.opts.accept_loss);
}

// The last whole slot of a file that is not all zero, 0 for none; read from its end.
std::int64_t last_used(const context& c, const integrity::data_file& d, int entry) {
  const out_file& o =
      c.outs[static_cast<std::size_t>(c.out_of_entry[static_cast<std::size_t>(entry)])];
  std::vector<unsigned char> b(static_cast<std::size_t>(d.slot_len));
  for (std::int64_t s = d.whole; s >= 1; --s) {
    std::int64_t at = 0;
    if (!slot_offset(s, d.pgsize, d.spp, d.slot_len, at) ||
        pread_full(o.fd, b.data(), b.size(), at) != static_cast<long>(b.size()))
      return s;
    if (std::any_of(b.begin(), b.end(), [](unsigned char ch) { return ch != 0; })) return s;
  }
  return 0;
}

// The last slot from NEXT SLOT on that evidence says is in use, in `last` (0 or below
// NEXT SLOT for none): a live record of a record type of this file that stores its own
// address, or a deleted slot that a delete chain link (or the chain's head) names. False
// after a read error.
bool evidence_beyond(const context& c, const integrity::context& e, const integrity::data_file& d,
                     int entry, std::int64_t& last) {
  const out_file& o =
      c.outs[static_cast<std::size_t>(c.out_of_entry[static_cast<std::size_t>(entry)])];
  const std::int64_t from = std::max<std::int64_t>(d.pz.next, 1);
  const std::int64_t to = std::min(d.whole, std::max(d.held_beyond, from - 1));
  last = 0;
  std::vector<std::int64_t> named{d.pz.dchain};  // every link a deleted slot holds
  std::vector<unsigned char> b(static_cast<std::size_t>(d.slot_len));
  // Links below NEXT SLOT that the engine could not take (past NEXT SLOT) are read again.
  for (const integrity::deleted_link& l : d.deleted) {
    if (l.link != integrity::bad_index) continue;
    std::int64_t at = 0, v = 0;
    if (slot_offset(l.slot, d.pgsize, d.spp, d.slot_len, at) &&
        pread_full(o.fd, b.data(), b.size(), at) == static_cast<long>(b.size()) &&
        load(bytes(b), slot::dba_at, v))
      named.push_back(v);
  }
  std::vector<std::int64_t> deleted_beyond;
  for (std::int64_t s = from; s <= to; ++s) {
    std::int64_t at = 0;
    if (!slot_offset(s, d.pgsize, d.spp, d.slot_len, at)) break;
    long got = pread_full(o.fd, b.data(), b.size(), at);
    if (got < 0) {
      companion::say("error reading the copy of %s: %s", o.name.c_str(), std::strerror(errno));
      return false;
    }
    if (got != static_cast<long>(b.size())) break;
    const bytes sb(b);
    const rid_word w = decode_rid(get<std::int16_t>(sb, slot::rid_at));
    const std::int64_t word = get<std::int64_t>(sb, slot::dba_at);
    if (w.deleted) {
      named.push_back(word);
      deleted_beyond.push_back(s);
      continue;
    }
    const bool of_file = w.rtn >= 0 && static_cast<std::size_t>(w.rtn) < e.plans.size() &&
                         e.plans[static_cast<std::size_t>(w.rtn)].usable &&
                         e.plans[static_cast<std::size_t>(w.rtn)].file == entry;
    if (of_file && word == make_dba(static_cast<unsigned>(entry), s)) last = s;
  }
  std::sort(named.begin(), named.end());
  for (std::int64_t s : deleted_beyond)
    if (s > last && std::binary_search(named.begin(), named.end(), s)) last = s;
  return true;
}

// The slots from `from` up to (not including) `to`, now inside NEXT SLOT, that hold no
// evidence of a record: those of nothing but zeros are free slots, not records of type 0,
// and those that read as live without storing their own address as a record type of this
// file are not records either; both are marked deleted (the record id word complemented,
// every other byte kept) for the rebuilt delete chain to take. False after a write failure.
bool settle_slots(context& c, const integrity::context& e, const integrity::data_file& d, int entry,
                  std::int64_t from, std::int64_t to, kind k) {
  const out_file& o =
      c.outs[static_cast<std::size_t>(c.out_of_entry[static_cast<std::size_t>(entry)])];
  std::vector<unsigned char> b(static_cast<std::size_t>(d.slot_len));
  for (std::int64_t s = from; s < to && s <= d.whole; ++s) {
    std::int64_t at = 0;
    if (!slot_offset(s, d.pgsize, d.spp, d.slot_len, at) ||
        pread_full(o.fd, b.data(), b.size(), at) != static_cast<long>(b.size()))
      break;
    const bytes sb(b);
    const std::int16_t rid = get<std::int16_t>(sb, slot::rid_at);
    const rid_word w = decode_rid(rid);
    if (w.deleted) continue;
    const bool zero = std::none_of(b.begin(), b.end(), [](unsigned char ch) { return ch != 0; });
    const bool of_file = w.rtn >= 0 && static_cast<std::size_t>(w.rtn) < e.plans.size() &&
                         e.plans[static_cast<std::size_t>(w.rtn)].usable &&
                         e.plans[static_cast<std::size_t>(w.rtn)].file == entry;
    if (!zero && of_file &&
        get<std::int64_t>(sb, slot::dba_at) == make_dba(static_cast<unsigned>(entry), s))
      continue;
    change ch;
    ch.k = k;
    ch.entry = entry;
    ch.slot = s;
    ch.offset = at + slot::rid_at;
    ch.what = zero ? "record id word: an empty slot, marked deleted (a free slot)"
                   : "record id word: no evidence of a record, marked deleted";
    ch.before = i16_bytes(rid);
    ch.after = i16_bytes(static_cast<std::int16_t>(~rid));
    ch.before_value = zero ? "0 (all zero)" : num(rid);
    ch.after_value = "deleted";
    if (!zero) ch.why = "it does not store its own address as a record of this file";
    if (!apply(c, ch)) return false;
  }
  return true;
}

}  // namespace

bool fix_next_slots(context& c, const integrity::context& e, bool& ok) {
  bool changed = false;
  ok = true;
  for (std::size_t i = 0; i < e.files.size(); ++i) {
    const integrity::data_file& d = e.files[i];
    if (!d.readable) continue;
    int entry = static_cast<int>(i);
    std::int64_t want = d.pz.next;
    kind k = kind::file_next_slot;
    if (d.pz.next >= 1 && d.held < d.pz.next - 1) {
      // One past the last whole slot, less the zero slots that end the file: a zero slot
      // below NEXT SLOT would read as a record.
      want = last_used(c, d, entry) + 1;
      k = kind::file_short;
      std::int64_t at = 0;
      if (slot_offset(d.whole + 1, d.pgsize, d.spp, d.slot_len, at) && at < d.size) {
        change part;
        part.k = k;
        part.entry = entry;
        part.slot = d.whole + 1;
        part.offset = at;
        part.what = "partial slot " + num(d.whole + 1) + " (" + num(d.size - at) +
                    " bytes), past NEXT SLOT from now on";
        part.before.resize(static_cast<std::size_t>(d.size - at));
        const out_file& o =
            c.outs[static_cast<std::size_t>(c.out_of_entry[static_cast<std::size_t>(entry)])];
        if (pread_full(o.fd, part.before.data(), part.before.size(), at) ==
            static_cast<long>(part.before.size())) {
          part.after = part.before;
          note(c, part);
        }
      }
    } else if (d.pz.next < 1 || d.held_beyond > 0) {
      std::int64_t last = 0;
      if (!evidence_beyond(c, e, d, entry, last)) {
        ok = false;
        return changed;
      }
      want = last + 1;
      k = d.pz.next < 1 ? kind::file_next_slot : kind::file_trailing;
      // Bytes without evidence are not adopted: NEXT SLOT is never lowered here.
      if (d.pz.next >= 1 && want < d.pz.next) want = d.pz.next;
    }
    if (want == d.pz.next) continue;
    change ch;
    ch.k = k;
    ch.entry = entry;
    ch.slot = 0;
    ch.offset = pz::next_at;
    ch.what = "NEXT SLOT";
    ch.before = i64_bytes(d.pz.next);
    ch.after = i64_bytes(want);
    ch.before_value = num(d.pz.next);
    ch.after_value = num(want);
    if (!apply(c, ch)) {
      ok = false;
      return changed;
    }
    changed = true;
    // Slots of nothing but zeros that are now inside NEXT SLOT are free slots, not
    // records of type 0: marked deleted, the rebuilt delete chain takes them.
    if (!settle_slots(c, e, d, entry, std::max<std::int64_t>(d.pz.next, 1), want, k)) {
      ok = false;
      return changed;
    }
  }
  return changed;
}

bool restore_records(context& c, integrity::context& e, bool& ok) {
  fixer f{c, e, {}, std::vector<bool>(e.marks.size(), false), {}, {}};
  const std::int64_t before = c.changes;
  ok = f.restore();
  return c.changes > before;
}

bool fix_all(context& c, integrity::context& e) {
  fixer f{c,
          e,
          {},
          std::vector<bool>(e.marks.size(), false),
          std::vector<bool>(e.files.size(), false),
          std::vector<bool>(e.sets.size(), false)};
  // The findings whose repair runs, moved out of the engine's table, which goes.
  auto wanted = [&](const integrity::kept_finding& k) {
    return decide_of[static_cast<int>(k.k)] != nullptr && allowed(c, gate_of(k.k));
  };
  std::size_t n = 0;
  for (std::size_t k = 0; k < e.kept.size(); ++k) n += wanted(e.kept[k]) ? 1u : 0u;
  f.found.reserve(n);
  for (std::size_t k = 0; k < e.kept.size(); ++k)
    if (wanted(e.kept[k])) f.found.push_back(e.kept[k]);
  e.kept.clear();
  std::stable_sort(f.found.begin(), f.found.end(), [](const auto& a, const auto& b) {
    return std::tie(a.file, a.slot, a.set) < std::tie(b.file, b.slot, b.set);
  });
  // The slot pass decides finding by finding; the chain and set passes rebuild what it
  // marked.
  for (const integrity::kept_finding& k : f.found)
    if (!decide_of[static_cast<int>(k.k)](f, k)) return false;
  for (std::size_t i = 0; i < e.files.size(); ++i)
    if (f.chains[i] && e.files[i].readable && !f.chain(static_cast<int>(i))) return false;
  for (std::size_t s = 0; s < e.sets.size(); ++s)
    if (f.set_marks[s] && !f.set(static_cast<int>(s))) return false;
  return true;
}

}  // namespace quarnel::repair
