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

// The copy's descriptor of file `entry`.
int copy_fd(const context& c, int entry) {
  return c.outs[static_cast<std::size_t>(c.out_of_entry[static_cast<std::size_t>(entry)])].fd;
}

// The reader of the copy of file `entry` (geometry from `d`), opened when first asked
// for: one slot a read, told of every write to the copy (write_at).
slot_reader& copy_reader(context& c, const integrity::data_file& d, int entry) {
  const auto k = static_cast<std::size_t>(entry);
  if (c.readers.size() <= k) c.readers.resize(k + 1);
  if (!c.readers[k]) {
    c.readers[k] = std::make_unique<slot_reader>();
    c.readers[k]->open(copy_fd(c, entry), d.pgsize, d.spp, d.slot_len, 0);
  }
  return *c.readers[k];
}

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

  // Slot `slot` of the copy of file `entry`, as it stands, in `out` (valid until the next
  // read of that file); false when the copy does not hold all of it.
  bool read(int entry, std::int64_t slot, bytes& out) const {
    slot_reader& r = copy_reader(c, e.files[static_cast<std::size_t>(entry)], entry);
    if (r.read(slot) != slot_read::whole) return false;
    out = r.slot();
    return true;
  }

  // The record id word of the slot at file offset `at` of the copy, 0 when unreadable.
  std::int16_t rid_at(int entry, std::int64_t at) const {
    std::int16_t v = 0;
    (void)read_field(copy_fd(c, entry), at + slot::rid_at, v);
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
      std::int64_t v = 0;
      if (!read_field(copy_fd(c, entry), at, v)) return true;  // past the end: not ours
      ch.before = i64_bytes(v);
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

  // A slot whose record id word may be given back: its index, place and the word as found.
  struct suspect {
    sidx i;
    int entry;
    std::int64_t slot, at;
    std::int16_t rid;
    bool flipped;  // marked deleted, its complement a record type of its file
  };

  bool usable_in(int t, int entry) const {
    return t >= 0 && static_cast<std::size_t>(t) < e.plans.size() &&
           e.plans[static_cast<std::size_t>(t)].usable &&
           e.plans[static_cast<std::size_t>(t)].file == entry;
  }

  // Step 1 of a restore: the slots below NEXT SLOT that store their own address but do
  // not read as a live record of their file: marked deleted and off the delete chain
  // (delete-flipped, or a garbled high byte that made the word negative), or live with a
  // type number that names no record type.
  bool restore_suspects(std::vector<suspect>& out) const {
    for (std::size_t f = 0; f < e.files.size(); ++f) {
      const integrity::data_file& d = e.files[f];
      if (!d.readable) continue;
      const int entry = static_cast<int>(f);
      for (std::int64_t s = 1; s <= d.held; ++s) {
        const sidx i = d.base + static_cast<sidx>(s);
        const std::uint8_t m = e.marks[i];
        const bool deleted = (m & integrity::s_deleted) && !(m & integrity::s_chain);
        if (!deleted && !(m & integrity::s_bad)) continue;
        std::int64_t at = 0, word = 0;
        if (!slot_offset(s, d.pgsize, d.spp, d.slot_len, at) ||
            !read_field(copy_fd(c, entry), at + slot::dba_at, word))
          continue;
        if (word != make_dba(static_cast<unsigned>(entry), s)) continue;
        const std::int16_t rid = rid_at(entry, at);
        const rid_word w = decode_rid(rid);
        if (deleted)
          out.push_back({i, entry, s, at, rid, usable_in(w.rtn, entry)});
        else if (w.rtn < 0 || static_cast<std::size_t>(w.rtn) >= record_table.size())
          out.push_back({i, entry, s, at, rid, false});
      }
    }
    return true;
  }

  // Step 2: the set links that name each suspect: (slot, set, as owner), sorted.
  std::vector<std::tuple<sidx, int, bool>> restore_links(const std::vector<suspect>& sus) const {
    std::vector<sidx> idx;
    for (const suspect& x : sus) idx.push_back(x.i);
    auto named = [&](sidx i) { return std::binary_search(idx.begin(), idx.end(), i); };
    std::vector<std::tuple<sidx, int, bool>> links;
    for (std::size_t s = 0; s < e.sets.size(); ++s) {
      const integrity::set_state& st = e.sets[s];
      for (std::size_t k = 0; k < st.members.size(); ++k) {
        const integrity::member_rec& m = st.members[k];
        if (named(m.owner)) links.emplace_back(m.owner, static_cast<int>(s), true);
        if (named(m.prev)) links.emplace_back(m.prev, static_cast<int>(s), false);
        if (named(m.next)) links.emplace_back(m.next, static_cast<int>(s), false);
      }
      for (std::size_t k = 0; k < st.owners.size(); ++k) {
        const integrity::owner_rec& o = st.owners[k];
        if (named(o.first)) links.emplace_back(o.first, static_cast<int>(s), false);
        if (named(o.last)) links.emplace_back(o.last, static_cast<int>(s), false);
      }
    }
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    return links;
  }

  // Step 3: the record type every link allows (the intersection of what each set allows
  // the slot in its file: the member types of a set whose links name it as a member, the
  // owner type of a set whose members name it as their owner), and the words for the log:
  // the sets, by role. -1 when the intersection is empty or holds several types.
  int restore_type(int entry, const std::tuple<sidx, int, bool>* from,
                   const std::tuple<sidx, int, bool>* to, std::string& members,
                   std::string& owns) const {
    std::vector<int> allowed, t;
    bool first = true;
    for (const auto* l = from; l != to; ++l) {
      t.clear();
      candidates(std::get<1>(*l), entry, std::get<2>(*l), t);
      if (first) {
        allowed = t;
        first = false;
      } else {
        std::vector<int> both;
        std::set_intersection(allowed.begin(), allowed.end(), t.begin(), t.end(),
                              std::back_inserter(both));
        allowed.swap(both);
      }
      std::string& list = std::get<2>(*l) ? owns : members;
      const std::string& sn = integrity::set_name(e, std::get<1>(*l));
      if ((", " + list + ",").find(", " + sn + ",") == std::string::npos)
        list += (list.empty() ? "" : ", ") + sn;
    }
    return allowed.size() == 1 ? allowed[0] : -1;
  }

  // Gives a slot its record id word back where its own address, its set links and its
  // absence from the delete chain say it holds a live record, its type the one every link
  // allows: a live record marked deleted (the complement undone; with no link naming it,
  // its own address alone), a record whose type number names no record type, and one whose
  // word a garbled high byte made negative. The lock bit stays as the damaged word reads
  // (cleared with --clear-locks, in the same change).
  bool restore() {
    std::vector<suspect> sus;
    restore_suspects(sus);
    if (sus.empty()) return true;
    const std::vector<std::tuple<sidx, int, bool>> links = restore_links(sus);
    const std::string own = "its own address is stored in it";
    for (const suspect& x : sus) {
      auto lo = std::lower_bound(links.begin(), links.end(), std::make_tuple(x.i, -1, false));
      auto hi = lo;
      while (hi != links.end() && std::get<0>(*hi) == x.i) ++hi;
      const rid_word w = decode_rid(x.rid);
      std::string members, owns;
      int type = lo == hi ? -1 : restore_type(x.entry, &*lo, &*lo + (hi - lo), members, owns);
      std::string why = own;
      if (x.flipped) {
        // The complement names a type of the file: links that name the slot must allow it.
        if (lo != hi && type != w.rtn) continue;
        type = w.rtn;
        why += " and the delete chain does not reach it";
      } else if (type < 0) {
        continue;  // no link, or links that do not agree on one type: quarantined
      }
      if (lo != hi) {
        why += std::string(x.flipped ? "; " : " and ") + "links of set";
        if (!members.empty()) why += " " + members + " name it as a member";
        if (!owns.empty())
          why += std::string(members.empty() ? " " : ", of set ") + owns + " as their owner";
        why += ", which together allow only " + integrity::type_name(e, type) + " in this file";
      }
      const bool lock = w.locked && !c.opts.clear_locks;
      const auto want = static_cast<std::int16_t>(type | (lock ? slot::lock_bit : 0));
      // The high byte as the damaged word holds it (the complement for one marked deleted
      // by a flip) differs from the type's: its lock bit is read from a garbled byte.
      const auto kept = static_cast<std::int16_t>(x.flipped ? ~x.rid : x.rid);
      if (!x.flipped && ((kept ^ type) & 0xbf00) != 0)
        why += "; the high byte was garbled, so its lock bit (" +
               std::string(w.locked ? "set" : "clear") + ") is unverified";
      if (w.locked && c.opts.clear_locks) why += "; the lock bit cleared (--clear-locks)";
      const char* what = x.flipped ? "record id word: a live record marked deleted, restored"
                                   : "record id word: type restored";
      if (!put_rid(x.flipped || x.rid < 0 ? kind::chain_lost : kind::slot_type, x.entry, x.slot,
                   x.at, x.rid, want, what, why))
        return false;
      ++c.restored;
      if (w.locked && c.opts.clear_locks) ++c.locks_cleared;
    }
    return true;
  }

  // ------------------------------------------------------------ delete chains

  // The delete chain rebuilt with the fewest changed links: of the chains of every deleted
  // slot the evidence names, the one that keeps most stored links and the stored head.
  // Four steps: the fragments of stored links, the links given up where two name one slot
  // or a loop closes (heads), the order of the fragments (joins), and the writes.
  struct chain_plan {
    static constexpr std::uint32_t none = 0xffffffffu;
    std::vector<std::uint32_t> slots;  // the deleted slots (and quarantined ones), ascending
    std::vector<std::uint32_t> link;   // by id: the stored link as an id, or none
    // By id, bits: the stored link is 0, the chain's end; quarantined here, no link of its
    // own; its link was given up on a guess; its link was given up as closing a loop.
    static constexpr std::uint8_t end = 1, loose = 2, guessed = 4, closes = 8;
    std::vector<std::uint8_t> flag;
    bool has(std::uint32_t k, std::uint8_t f) const { return (flag[k] & f) != 0; }
    std::uint32_t head = none;  // the stored head's id, when it names a deleted slot
    std::int64_t down = 0;      // > 0: the stored links mostly run to lower slots
    // The links kept (by id, none: given up), and for a link given up where another link
    // named the same slot, the id of the slot whose fragment leads back to it.
    std::vector<std::uint32_t> kept, leads_back;
    std::vector<std::uint32_t> order;  // the slots, in the rebuilt chain's order
    // (position in order, why the link into it), ascending, for the links that need saying.
    std::vector<std::pair<std::uint32_t, std::string>> why_at;
    std::string why_before(std::size_t k) const {
      auto it = std::lower_bound(why_at.begin(), why_at.end(), static_cast<std::uint32_t>(k),
                                 [](const auto& a, std::uint32_t v) { return a.first < v; });
      return it != why_at.end() && it->first == k ? it->second : std::string();
    }
    std::uint32_t id_of(std::int64_t s) const {
      if (s < 1) return none;
      auto it = std::lower_bound(slots.begin(), slots.end(), static_cast<std::uint32_t>(s));
      return it != slots.end() && *it == s ? static_cast<std::uint32_t>(it - slots.begin()) : none;
    }
    // `a` lies nearer than `b` the way the stored links run.
    bool nearer(std::uint32_t a, std::uint32_t b) const {
      return down > 0 ? slots[a] < slots[b] : slots[a] > slots[b];
    }
  };

  // Step 1: the deleted slots and their links as stored.
  chain_plan chain_fragments(int entry) const {
    const integrity::data_file& d = e.files[static_cast<std::size_t>(entry)];
    chain_plan p;
    for (std::int64_t s = 1; s <= d.held; ++s) {
      sidx i = d.base + static_cast<sidx>(s);
      if ((e.marks[i] & integrity::s_deleted) || quarantined[i])
        p.slots.push_back(static_cast<std::uint32_t>(s));
    }
    const auto n = p.slots.size();
    p.link.assign(n, chain_plan::none);
    p.flag.assign(n, 0);
    for (std::uint32_t k = 0; k < n; ++k)
      if (quarantined[d.base + p.slots[k]]) p.flag[k] = chain_plan::loose;
    for (const integrity::deleted_link& l : d.deleted) {
      std::uint32_t k = p.id_of(l.slot);
      if (k == chain_plan::none || p.has(k, chain_plan::loose)) continue;
      if (l.link == 0)
        p.flag[k] |= chain_plan::end;
      else if (l.link != integrity::bad_index && l.link != l.slot)
        p.link[k] = p.id_of(l.link);
    }
    if (std::uint32_t h = p.id_of(d.pz.dchain);
        h != chain_plan::none && !p.has(h, chain_plan::loose))
      p.head = h;
    for (std::uint32_t k = 0; k < n; ++k)
      if (p.link[k] != chain_plan::none) p.down += p.slots[p.link[k]] < p.slots[k] ? 1 : -1;
    return p;
  }

  // Step 2: which stored links are given up. Every link into the stored head (the head is
  // kept: a loop back to it ends at the link that closes it). Where several links name one
  // slot, one is kept: not one that closes a loop through the slot; not the one the walk
  // from the head comes by when the slot's own links end the chain (that link skipped the
  // slots whose links lead back to it: mended there, the head's fragment and the chain's
  // end stay apart); else the walk's one, else the nearest the way the links run (a
  // guess). A loop no link enters is cut before its lowest slot.
  void chain_heads(chain_plan& p) const {
    constexpr std::uint32_t none = chain_plan::none;
    const auto n = static_cast<std::uint32_t>(p.slots.size());
    p.kept = p.link;
    p.leads_back.assign(n, none);
    // By id, packed: where its stored links lead (`goes`: 1 to the end, 2 to a broken link,
    // 3 into a loop), how far the search below got (`state`: 0 new, 1 on the current path,
    // 2 done) and whether the walk from the head reached it; and the loop each slot on one
    // lies on (its lowest slot's id), none when on none.
    std::vector<std::uint8_t> bits(n, 0);
    auto state = [&](std::uint32_t k) { return bits[k] & 3; };
    auto set_state = [&](std::uint32_t k, int v) {
      bits[k] = static_cast<std::uint8_t>((bits[k] & ~3) | v);
    };
    auto goes = [&](std::uint32_t k) { return (bits[k] >> 2) & 3; };
    auto set_goes = [&](std::uint32_t k, int v) {
      bits[k] = static_cast<std::uint8_t>((bits[k] & ~12) | (v << 2));
    };
    constexpr std::uint8_t walked = 16;
    std::vector<std::uint32_t> ring(n, none), path;
    for (std::uint32_t s = 0; s < n; ++s) {
      if (state(s)) continue;
      path.clear();
      std::uint32_t k = s;
      while (k != none && state(k) == 0) {
        set_state(k, 1);
        path.push_back(k);
        k = p.link[k];
      }
      int g = k == none ? 0 : goes(k);
      if (k != none && state(k) == 1) {  // a new loop: from k to the path's end
        std::uint32_t low = k;
        auto at = std::find(path.begin(), path.end(), k);
        for (auto it = at; it != path.end(); ++it) low = std::min(low, *it);
        for (auto it = at; it != path.end(); ++it) ring[*it] = low;
        g = 3;
      }
      for (auto it = path.rbegin(); it != path.rend(); ++it) {
        std::uint32_t x = *it;
        set_state(x, 2);
        if (ring[x] != none) {
          set_goes(x, 3);
          continue;
        }
        if (p.link[x] == none) g = p.has(x, chain_plan::end) ? 1 : 2;
        set_goes(x, g);
      }
    }
    path = {};
    // The walk from the stored head: by id, the slot it came from.
    std::vector<std::uint32_t> walked_from(n, none);
    for (std::uint32_t k = p.head; k != none && !(bits[k] & walked); k = p.link[k]) {
      bits[k] |= walked;
      if (p.link[k] != none && !(bits[p.link[k]] & walked)) walked_from[p.link[k]] = k;
    }
    // The links naming a slot that more than one link names, or the head: (slot named,
    // slot naming), by the slot named. How many name each is counted first (up to 2).
    std::vector<std::uint8_t> named(n, 0);
    for (std::uint32_t k = 0; k < n; ++k)
      if (p.link[k] != none && named[p.link[k]] < 2) ++named[p.link[k]];
    std::vector<std::pair<std::uint32_t, std::uint32_t>> into;
    for (std::uint32_t k = 0; k < n; ++k)
      if (p.link[k] != none && (named[p.link[k]] > 1 || p.link[k] == p.head))
        into.emplace_back(p.link[k], k);
    named = {};
    std::sort(into.begin(), into.end());
    std::vector<std::uint32_t> cands;
    for (std::size_t a = 0; a < into.size();) {
      const std::uint32_t x = into[a].first;
      std::size_t b = a;
      while (b < into.size() && into[b].first == x) ++b;
      if (x == p.head) {
        for (std::size_t w = a; w < b; ++w) {
          p.kept[into[w].second] = none;
          p.flag[into[w].second] |= chain_plan::closes;
        }
        a = b;
        continue;
      }
      if (b - a == 1) {
        a = b;
        continue;
      }
      cands.clear();
      for (std::size_t w = a; w < b; ++w) {
        std::uint32_t q = into[w].second;
        if (ring[x] == none || ring[q] != ring[x]) cands.push_back(q);  // else it closes a loop
      }
      const std::uint32_t by_walk = walked_from[x];
      if (goes(x) == 1 && by_walk != none && cands.size() > 1)
        cands.erase(std::remove(cands.begin(), cands.end(), by_walk), cands.end());
      std::uint32_t keep = none;
      if (std::find(cands.begin(), cands.end(), by_walk) != cands.end()) keep = by_walk;
      for (std::uint32_t q : cands)
        if (keep == none || (keep != by_walk && p.nearer(q, keep))) keep = q;
      for (std::size_t w = a; w < b; ++w) {
        std::uint32_t q = into[w].second;
        if (q == keep) continue;
        p.kept[q] = none;
        if (ring[x] != none && ring[q] == ring[x]) p.flag[q] |= chain_plan::closes;
        if (keep != none) {
          p.leads_back[q] = keep;
          if (keep != by_walk && cands.size() > 1) p.flag[q] |= chain_plan::guessed;
        }
      }
      a = b;
    }
  }

  // Step 3: the fragments in order. The stored head's fragment first; a fragment whose
  // tail's link was given up for a slot another link names is followed by the fragment
  // that leads back to that slot; the other fragments after, those that end at a broken
  // link before those that end the chain, each group the way the links run (a guess when
  // more than one could follow, logged); last the quarantined slots in ascending order.
  void chain_joins(chain_plan& p) const {
    constexpr std::uint32_t none = chain_plan::none;
    const auto n = static_cast<std::uint32_t>(p.slots.size());
    std::vector<std::uint32_t> pred(n, none);
    for (std::uint32_t k = 0; k < n; ++k)
      if (p.kept[k] != none) pred[p.kept[k]] = k;
    // Fragments by their head: each slot's fragment head, loops cut before the lowest slot.
    std::vector<std::uint32_t> frag(n, none), tail_of(n, none);
    auto trace = [&](std::uint32_t h) {
      std::uint32_t k = h, t = h;
      for (; k != none && frag[k] == none; k = p.kept[k]) {
        frag[k] = h;
        t = k;
      }
      p.kept[t] = none;
      tail_of[h] = t;
    };
    for (std::uint32_t k = 0; k < n; ++k)
      if (pred[k] == none) trace(k);
    for (std::uint32_t k = 0; k < n; ++k)
      if (frag[k] == none) {
        p.kept[pred[k]] = none;
        pred[k] = none;
        trace(k);
      }
    // A fragment that follows another (by its head): the fragment leading back to the slot
    // the other's tail skipped to.
    std::vector<std::uint32_t> follows(n, none);
    std::vector<std::uint8_t> followed(n, 0);
    for (std::uint32_t k = 0; k < n; ++k) {
      std::uint32_t h = frag[k];
      if (h != k || p.leads_back[tail_of[h]] == none) continue;
      std::uint32_t to = frag[p.leads_back[tail_of[h]]];
      if (to == h || to == p.head || followed[to]) continue;
      // Never a ring of fragments: `to`'s run of followers must not come back to h.
      bool ring = false;
      for (std::uint32_t g = to; g != none && !ring; g = follows[g]) ring = g == h;
      if (ring) continue;
      follows[h] = to;
      followed[to] = 1;
    }
    struct run {
      std::uint32_t head, last;  // first fragment's head, last fragment's head
      int rank;
    };
    std::vector<run> runs;
    for (std::uint32_t h = 0; h < n; ++h) {
      if (frag[h] != h || followed[h]) continue;
      run r{h, h, 0};
      while (follows[r.last] != none) r.last = follows[r.last];
      const std::uint32_t t = tail_of[r.last];
      r.rank = h == p.head                   ? 0
               : p.has(t, chain_plan::loose) ? 4
               : !p.has(t, chain_plan::end)  ? 1
                                             : 2;
      runs.push_back(r);
    }
    std::sort(runs.begin(), runs.end(), [&](const run& a, const run& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      if (a.rank == 4 || p.down <= 0) return p.slots[a.head] < p.slots[b.head];
      return p.slots[a.head] > p.slots[b.head];
    });
    int joinable = 0;
    for (const run& r : runs) joinable += r.rank == 1 || r.rank == 2 ? 1 : 0;
    p.order.clear();
    p.why_at.clear();
    for (const run& r : runs) {
      for (std::uint32_t h = r.head; h != none; h = follows[h]) {
        std::string why;
        if (!p.order.empty()) {
          const std::uint32_t prev = p.id_of(p.order.back());
          if (h != r.head)
            why = "slot " + num(p.slots[p.link[prev]]) + ", which it named, is named by slot " +
                  num(p.slots[p.leads_back[prev]]) + " too, and the slots from " + num(p.slots[h]) +
                  " on lead back to it: the link skipped them" +
                  (p.has(prev, chain_plan::guessed) ? " (a guess: another link names it as well)"
                                                    : "");
          else if (r.rank == 4)
            why = "a free slot no link names, put at the end";
          else if (p.leads_back[prev] == none && p.link[prev] != none &&
                   p.slots[p.link[prev]] == p.slots[p.head])
            why = "";
          else
            why = joinable > 1 ? "a guess: no link says which fragment of the chain follows; "
                                 "taken in the order the chain's links run"
                               : "joins the one fragment of the chain that no link names";
        }
        for (std::uint32_t k = h; k != none; k = p.kept[k]) {
          p.order.push_back(p.slots[k]);
          if (k == h && !why.empty())
            p.why_at.emplace_back(static_cast<std::uint32_t>(p.order.size() - 1), why);
        }
      }
    }
  }

  // Step 4: the head and every link that differs from the order written, each logged with
  // why where a link is overruled.
  bool chain_write(int entry, const chain_plan& p) {
    const integrity::data_file& d = e.files[static_cast<std::size_t>(entry)];
    const std::vector<std::uint32_t>& order = p.order;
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
      std::string why = k + 1 < order.size() ? p.why_before(k + 1) : std::string();
      if (const std::uint32_t id = p.id_of(s);
          why.empty() && id != chain_plan::none && p.has(id, chain_plan::closes))
        why = "slot " + num(stored) +
              (stored == d.pz.dchain ? " is the chain's head" : " is on the chain already") +
              ": the link closed a loop";
      // A quarantined slot's word held its record's address, spelt by its slot number as
      // the links are.
      if (!put64(k2, entry, s, at + slot::dba_at, "delete chain link", want, false, quarantined[i],
                 known ? &stored : nullptr, why))
        return false;
    }
    return true;
  }

  bool chain(int entry) {
    chain_plan p = chain_fragments(entry);
    chain_heads(p);
    chain_joins(p);
    return chain_write(entry, p);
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

  // The only member of an occurrence whose member pointer is all zero (its owner pointer
  // 0, so the engine keeps no member record of it): the owner's count of 1, its first and
  // its last all name it, and outvote the 0. Its owner pointer is written and the
  // occurrence stands as it is, weighed no further.
  bool lone_members(int s, integrity::set_state& st) {
    for (std::size_t k = 0; k < st.owners.size(); ++k) {
      integrity::owner_rec& r = st.owners[k];
      if (!(r.slot & integrity::o_found) || r.count != 1 || r.first != r.last) continue;
      const sidx i = r.first, o = r.slot & integrity::o_index;
      if (i == integrity::no_index || i == integrity::bad_index || quarantined[i]) continue;
      if (!(e.marks[i] & integrity::s_live) || (e.marks[i] & integrity::s_bad)) continue;
      if (integrity::find_member(st, i) != integrity::npos) continue;
      int entry;
      std::int64_t slot, at;
      if (!locate(i, entry, slot, at)) continue;
      const int off = member_offset(entry, at, s);
      bytes sb;
      if (off < 0 || !read(entry, slot, sb) || !inside(sb, off, 24) ||
          std::any_of(sb.begin() + off, sb.begin() + off + 24,
                      [](unsigned char ch) { return ch != 0; }))
        continue;
      int oe;
      std::int64_t os;
      integrity::place_of(e, o, oe, os);
      const std::string od = dba_text(dba_of_index(e, o));
      if (!put_member(s, i, integrity::member_rec{i, 0, 0, 0}, o, 0, 0,
                      kind_at(oe, os, s, set_kinds, kind::set_not_live),
                      "outvoted by first of " + od + ", last of " + od + " and its count of 1"))
        return false;
      r.slot &= ~integrity::o_found;
    }
    return true;
  }

  // What the set pass works out for one set, step after step.
  struct set_plan {
    static constexpr std::uint32_t none = 0xffffffffu;
    int s;
    integrity::set_state& st;
    std::vector<std::uint32_t> dirty;       // positions in st.members, ascending: "dirty ids"
    std::vector<std::size_t> dirty_owners;  // positions in st.owners, ascending
    std::vector<std::uint32_t> succ, pred;  // by dirty id: the links kept both ways
    std::vector<fragment> frags;
    std::vector<std::uint32_t> frag_of;  // by dirty id

    sidx slot_of(std::uint32_t d) const { return st.members[dirty[d]].slot & integrity::m_index; }
    // The dirty id of the member at slot index `i`, or none.
    std::uint32_t id_of(sidx i) const {
      if (i == integrity::no_index || i == integrity::bad_index) return none;
      std::size_t mk = integrity::find_member(st, i);
      if (mk == integrity::npos) return none;
      auto it = std::lower_bound(dirty.begin(), dirty.end(), static_cast<std::uint32_t>(mk));
      return it != dirty.end() && *it == mk ? static_cast<std::uint32_t>(it - dirty.begin()) : none;
    }
    const integrity::member_rec& rec(std::uint32_t d) const { return st.members[dirty[d]]; }
  };

  // Step 1, gather: the members to weigh, those no walk reached and those reached by a
  // walk that found something or whose owner a member no walk reached names; the rest
  // belong where their clean walk put them. False when there are none.
  bool set_gather(set_plan& p) const {
    integrity::set_state& st = p.st;
    for (std::size_t k = 0; k < st.members.size(); ++k)
      if (!(st.members[k].slot & integrity::m_reached)) {
        p.dirty.push_back(static_cast<std::uint32_t>(k));
        std::size_t ok = integrity::find_owner(st, st.members[k].owner);
        if (ok != integrity::npos) p.dirty_owners.push_back(ok);
      }
    for (std::size_t k = 0; k < st.owners.size(); ++k)
      if (st.owners[k].slot & integrity::o_found) p.dirty_owners.push_back(k);
    std::sort(p.dirty_owners.begin(), p.dirty_owners.end());
    p.dirty_owners.erase(std::unique(p.dirty_owners.begin(), p.dirty_owners.end()),
                         p.dirty_owners.end());
    for (std::size_t k : p.dirty_owners) {
      std::size_t to = k + 1 < st.owners.size() ? st.starts[k + 1] : st.order.size();
      for (std::size_t q = st.starts[k]; q < to; ++q) {
        std::size_t mk = integrity::find_member(st, st.order[q]);
        if (mk != integrity::npos) p.dirty.push_back(static_cast<std::uint32_t>(mk));
      }
    }
    if (p.dirty.empty() && p.dirty_owners.empty()) return false;
    std::sort(p.dirty.begin(), p.dirty.end());
    p.dirty.erase(std::unique(p.dirty.begin(), p.dirty.end()), p.dirty.end());
    return true;
  }

  // Step 2, fragments: members whose next and previous agree with each other are linked
  // both ways; a member that names both ends of a link it is missing from (cut out of its
  // chain, its neighbours linked past it, nothing naming it) goes back between them; the
  // runs so linked are the fragments, a ring cut at its lowest member.
  static void set_fragments(set_plan& p) {
    constexpr std::uint32_t none = set_plan::none;
    const auto n = static_cast<std::uint32_t>(p.dirty.size());
    p.succ.assign(n, none);
    p.pred.assign(n, none);
    for (std::uint32_t d = 0; d < n; ++d) {
      std::uint32_t x = p.id_of(p.rec(d).next);
      if (x != none && x != d && p.pred[x] == none && p.rec(x).prev == p.slot_of(d)) {
        p.succ[d] = x;
        p.pred[x] = d;
      }
    }
    for (std::uint32_t d = 0; d < n; ++d) {
      if (p.pred[d] != none || p.succ[d] != none) continue;
      const integrity::member_rec& m = p.rec(d);
      std::uint32_t a = p.id_of(m.prev), x = p.id_of(m.next);
      if (a == none || x == none || p.succ[a] != x) continue;
      if (p.rec(a).owner != m.owner || p.rec(x).owner != m.owner) continue;
      p.succ[a] = d;
      p.pred[d] = a;
      p.succ[d] = x;
      p.pred[x] = d;
    }
    p.frag_of.assign(n, none);
    auto trace = [&](std::uint32_t h) {
      fragment f;
      f.head = h;
      const auto id = static_cast<std::uint32_t>(p.frags.size());
      std::uint32_t d = h;
      for (;;) {
        p.frag_of[d] = id;
        f.tail = d;
        std::uint32_t x = p.succ[d];
        if (x == none || p.frag_of[x] != none) break;
        d = x;
      }
      p.succ[f.tail] = none;
      p.frags.push_back(f);
    };
    for (std::uint32_t d = 0; d < n; ++d)
      if (p.pred[d] == none) trace(d);
    for (std::uint32_t d = 0; d < n; ++d)
      if (p.frag_of[d] == none) {
        if (p.pred[d] != none) p.succ[p.pred[d]] = none;
        p.pred[d] = none;
        trace(d);
      }
  }

  // Step 3, weigh owners: every link naming an owner is a vote for the fragment it names
  // (a member's owner pointer, an owner's first or last); a fragment goes to the owner
  // with the most votes. Where two owners have as many, the first in address order keeps
  // it and the choice is marked a guess.
  void set_weigh(set_plan& p) const {
    constexpr std::uint32_t none = set_plan::none;
    struct vote {
      std::uint32_t frag;
      sidx owner;
      std::uint8_t what;  // 0 owner pointer, 1 first, 2 last
    };
    std::vector<vote> votes;
    for (std::uint32_t d = 0; d < p.dirty.size(); ++d) {
      sidx o = p.rec(d).owner;
      if (owner_ok(p.st, p.s, o)) votes.push_back({p.frag_of[d], o, 0});
    }
    for (std::size_t k : p.dirty_owners) {
      const integrity::owner_rec& r = p.st.owners[k];
      sidx o = r.slot & integrity::o_index;
      if (std::uint32_t x = p.id_of(r.first); x != none) votes.push_back({p.frag_of[x], o, 1});
      if (std::uint32_t x = p.id_of(r.last); x != none) votes.push_back({p.frag_of[x], o, 2});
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
      fragment& f = p.frags[votes[v].frag];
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
  }

  // Step 4, order from both ends: the fragments of owner `o` (`mine`) in order. A clean
  // occurrence keeps its walk and the fragments come after it; else the fragment the
  // owner's first names leads and the one its last names ends. From each end, the
  // fragment the links across a break name follows (the tail's next names its head, or
  // its head's previous names the tail; the same backwards from the head), found through
  // sorted indexes, so that thousands of fragments cost no more than a sort. Fragments no
  // link from the owner's side reaches are orphans: joined in address order between the
  // two ends, or with --orphans=disconnect left to no owner. The members in order go to
  // `list`.
  void set_order(set_plan& p, sidx o, const std::vector<std::uint32_t>& mine,
                 const integrity::owner_rec* have, bool clean, std::size_t ok,
                 std::vector<sidx>& list) {
    constexpr std::uint32_t none = set_plan::none;
    integrity::set_state& st = p.st;
    std::vector<fragment>& frags = p.frags;
    std::vector<std::uint32_t> front, back, middle;
    list.clear();
    sidx tail_slot = integrity::no_index;
    if (clean) {
      std::size_t to = ok + 1 < st.owners.size() ? st.starts[ok + 1] : st.order.size();
      for (std::size_t q = st.starts[ok]; q < to; ++q) list.push_back(st.order[q]);
      if (!list.empty()) tail_slot = list.back();
    } else if (have != nullptr) {
      for (sidx end : {have->first, have->last}) {
        std::uint32_t x = p.id_of(end);
        if (x == none || frags[p.frag_of[x]].owner != o || frags[p.frag_of[x]].placed) continue;
        frags[p.frag_of[x]].placed = true;
        (end == have->first ? front : back).push_back(p.frag_of[x]);
      }
    }
    using keyed = std::pair<sidx, std::uint32_t>;
    std::vector<keyed> by_head, by_head_prev, by_tail, by_tail_next;
    for (std::uint32_t f : mine) {
      by_head.emplace_back(p.slot_of(frags[f].head), f);
      by_head_prev.emplace_back(p.rec(frags[f].head).prev, f);
      by_tail.emplace_back(p.slot_of(frags[f].tail), f);
      by_tail_next.emplace_back(p.rec(frags[f].tail).next, f);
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
      sidx t = front.empty() ? tail_slot : p.slot_of(frags[front.back()].tail);
      if (t == integrity::no_index) break;
      std::uint32_t f = take(by_head, link_of(t, true));
      if (f == none) f = take(by_head_prev, t);
      if (f == none) break;
      frags[f].placed = true;
      front.push_back(f);
    }
    while (!back.empty()) {
      sidx h = p.slot_of(frags[back.back()].head);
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
        if (c.opts.orphan == orphans::disconnect)
          frags[f].owner = integrity::no_index;
        else
          middle.push_back(f);
      }
    std::sort(middle.begin(), middle.end(), [&](std::uint32_t a, std::uint32_t b) {
      return p.slot_of(frags[a].head) < p.slot_of(frags[b].head);
    });
    auto add = [&](std::uint32_t f) {
      for (std::uint32_t d = frags[f].head; d != none; d = p.succ[d]) {
        list.push_back(p.slot_of(d));
        if (frags[f].orphan) ++c.reconnected;
      }
    };
    for (std::uint32_t f : front) add(f);
    for (std::uint32_t f : middle) add(f);
    for (std::size_t b = back.size(); b-- > 0;) add(back[b]);
  }

  // Why a member's owner pointer is overruled for owner `o`: the links that named it.
  std::string set_why(const set_plan& p, sidx o, sidx member) const {
    std::uint32_t d = p.id_of(member);
    if (d == set_plan::none) return "";
    const fragment& f = p.frags[p.frag_of[d]];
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
  }

  // Step 5, join and write: each owner's occurrence written in the order step 4 gives,
  // then the members no owner claims cut loose.
  bool set_write(set_plan& p) {
    constexpr std::uint32_t none = set_plan::none;
    integrity::set_state& st = p.st;
    std::vector<std::pair<sidx, std::uint32_t>> by_owner;  // (owner, fragment)
    for (std::uint32_t f = 0; f < p.frags.size(); ++f)
      if (p.frags[f].owner != integrity::no_index) by_owner.emplace_back(p.frags[f].owner, f);
    for (std::size_t k : p.dirty_owners)
      by_owner.emplace_back(st.owners[k].slot & integrity::o_index, none);
    std::sort(by_owner.begin(), by_owner.end());
    std::vector<sidx> list;
    std::vector<std::uint32_t> mine;
    for (std::size_t g = 0; g < by_owner.size();) {
      const sidx o = by_owner[g].first;
      mine.clear();
      for (; g < by_owner.size() && by_owner[g].first == o; ++g)
        if (by_owner[g].second != none) mine.push_back(by_owner[g].second);
      std::size_t ok = integrity::find_owner(st, o);
      const integrity::owner_rec* have = ok == integrity::npos ? nullptr : &st.owners[ok];
      const bool clean =
          have != nullptr && !std::binary_search(p.dirty_owners.begin(), p.dirty_owners.end(), ok);
      set_order(p, o, mine, have, clean, ok, list);
      if (!occurrence(p.s, st, o, list, have, [&](sidx m) { return set_why(p, o, m); }))
        return false;
    }
    for (std::uint32_t d = 0; d < p.dirty.size(); ++d) {
      if (p.frags[p.frag_of[d]].owner != integrity::no_index) continue;
      const integrity::member_rec m = p.rec(d);
      kind why = member_kind(
          p.slot_of(d), p.s,
          m.owner == integrity::no_index ? kind::set_half_disconnected : kind::set_orphan);
      const std::string loose =
          owner_ok(st, p.s, m.owner)
              ? "an orphan: only its owner pointer joins it to " +
                    dba_text(dba_of_index(e, m.owner)) + " (--orphans=disconnect)"
              : "its owner pointer names no live owner of the set and no link joins it to one";
      if (!put_member(p.s, p.slot_of(d), m, integrity::no_index, integrity::no_index,
                      integrity::no_index, why, loose))
        return false;
      ++c.disconnected;
    }
    return true;
  }

  // A set's occurrences rebuilt, in the steps above.
  bool set(int s) {
    integrity::set_state& st = e.sets[static_cast<std::size_t>(s)];
    if (!lone_members(s, st)) return false;
    set_plan p{s, st, {}, {}, {}, {}, {}, {}};
    if (!set_gather(p)) return true;
    set_fragments(p);
    set_weigh(p);
    return set_write(p);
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
std::int64_t last_used(context& c, const integrity::data_file& d, int entry) {
  slot_reader& r = copy_reader(c, d, entry);
  for (std::int64_t s = d.whole; s >= 1; --s) {
    if (r.read(s) != slot_read::whole) return s;
    const bytes b = r.slot();
    if (std::any_of(b.begin(), b.end(), [](unsigned char ch) { return ch != 0; })) return s;
  }
  return 0;
}

// The last slot from NEXT SLOT on that evidence says is in use, in `last` (0 or below
// NEXT SLOT for none): a live record of a record type of this file that stores its own
// address, or a deleted slot that a delete chain link (or the chain's head) names. False
// after a read error.
bool evidence_beyond(context& c, const integrity::context& e, const integrity::data_file& d,
                     int entry, std::int64_t& last) {
  slot_reader& r = copy_reader(c, d, entry);
  const std::int64_t from = std::max<std::int64_t>(d.pz.next, 1);
  const std::int64_t to = std::min(d.whole, std::max(d.held_beyond, from - 1));
  last = 0;
  std::vector<std::int64_t> named{d.pz.dchain};  // every link a deleted slot holds
  // Links below NEXT SLOT that the engine could not take (past NEXT SLOT) are read again.
  for (const integrity::deleted_link& l : d.deleted) {
    if (l.link != integrity::bad_index) continue;
    std::int64_t v = 0;
    if (r.read(l.slot) == slot_read::whole && load(r.slot(), slot::dba_at, v)) named.push_back(v);
  }
  std::vector<std::int64_t> deleted_beyond;
  for (std::int64_t s = from; s <= to; ++s) {
    const slot_read got = r.read(s);
    if (got == slot_read::error) {
      companion::say(
          "error reading the copy of %s: %s",
          c.outs[static_cast<std::size_t>(c.out_of_entry[static_cast<std::size_t>(entry)])]
              .name.c_str(),
          std::strerror(errno));
      return false;
    }
    if (got != slot_read::whole) break;
    const bytes sb = r.slot();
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
  slot_reader& r = copy_reader(c, d, entry);
  for (std::int64_t s = from; s < to && s <= d.whole; ++s) {
    if (r.read(s) != slot_read::whole) break;
    const std::int64_t at = r.offset();
    const bytes sb = r.slot();
    const bytes b = sb;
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

// A data file too short to hold page zero (emptied) becomes a valid empty data file: a
// whole page zero, NEXT SLOT 1, no delete chain, and each 4-byte stamp from the source
// where it holds all four bytes of it, else 0 (the same copy on every run). False after a
// write failure.
bool empty_file(context& c, const integrity::data_file& d, int entry) {
  std::vector<unsigned char> pz0(page_zero_len, 0);
  const std::int64_t next = 1;
  const std::int32_t stamp = d.size >= pz::timestamp_at + 4 ? d.pz.timestamp : 0;
  const std::int32_t db_time = d.size >= pz::db_time_at + 4 ? d.pz.db_time : 0;
  std::memcpy(pz0.data() + pz::next_at, &next, 8);
  std::memcpy(pz0.data() + pz::timestamp_at, &stamp, 4);
  std::memcpy(pz0.data() + pz::db_time_at, &db_time, 4);
  change ch;
  ch.k = kind::file_short;
  ch.entry = entry;
  ch.slot = 0;
  ch.offset = 0;
  ch.what = "page zero: an empty data file (NEXT SLOT 1, no delete chain)";
  unsigned char held[page_zero_len];
  if (read_page_zero(copy_fd(c, entry), held) < 0) std::fill(std::begin(held), std::end(held), 0);
  ch.before.assign(std::begin(held), std::end(held));  // cut back to the source's size by apply()
  ch.after = pz0;
  ch.before_value = num(d.size) + (d.size == 1 ? " byte" : " bytes");
  ch.after_value = num(page_zero_len) + " bytes";
  ch.why = d.size < pz::next_at + 8
               ? "the file is too short to hold page zero; its former size is unknown"
               : "the file is too short to hold page zero";
  ch.consent = true;
  return apply(c, ch);
}

bool fix_next_slots(context& c, const integrity::context& e, bool& ok) {
  bool changed = false;
  ok = true;
  for (std::size_t i = 0; i < e.files.size(); ++i) {
    const integrity::data_file& d = e.files[i];
    if (!d.readable) continue;
    int entry = static_cast<int>(i);
    if (d.size < page_zero_len) {
      if (!empty_file(c, d, entry)) {
        ok = false;
        return changed;
      }
      changed = true;
      continue;
    }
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
        slot_reader& r = copy_reader(c, d, entry);
        if (r.read(d.whole + 1) == slot_read::ends_inside) {
          const bytes held = r.partial();
          part.before.assign(held.begin(), held.end());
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
    ch.consent = k == kind::file_short;  // the slots past the file's end are given up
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

bool settle_zeros(context& c, integrity::context& e, bool& ok) {
  ok = true;
  fixer f{c, e, {}, std::vector<bool>(e.marks.size(), false), {}, {}};
  // The zero slots: a slot of nothing but zeros reads as a live record of type 0 that does
  // not store its own address, so the engine found something in it.
  std::vector<std::pair<sidx, kind>> found;  // with the kind found there
  for (std::size_t k = 0; k < e.kept.size(); ++k) {
    const integrity::kept_finding& kf = e.kept[k];
    if (kf.file < 0 || integrity::kinds[static_cast<int>(kf.k)].mended_in != pass::slot ||
        kf.k == kind::slot_locked)
      continue;
    sidx i;
    std::int64_t at;
    if (!f.slot_of(kf, i, at)) continue;
    const integrity::data_file& d = e.files[static_cast<std::size_t>(kf.file)];
    if (kf.slot > d.held || !(e.marks[i] & integrity::s_live)) continue;
    bytes b;
    if (f.read(kf.file, kf.slot, b) &&
        std::all_of(b.begin(), b.end(), [](unsigned char x) { return x == 0; }))
      found.emplace_back(i, kf.k);
  }
  if (found.empty()) return false;
  std::sort(found.begin(), found.end());
  std::vector<sidx> zeros;
  std::vector<kind> zero_kind;
  for (const auto& [i, k] : found)
    if (zeros.empty() || zeros.back() != i) {
      zeros.push_back(i);
      zero_kind.push_back(k);
    }
  auto zero_at = [&](sidx i) {
    auto it = std::lower_bound(zeros.begin(), zeros.end(), i);
    return it != zeros.end() && *it == i ? static_cast<std::size_t>(it - zeros.begin())
                                         : integrity::npos;
  };
  // What names each: the delete chain (its head or a deleted slot's link), and set links,
  // counted by the file of the record that holds them as members' and owners' links.
  std::vector<std::uint8_t> by_chain(zeros.size(), 0);
  std::vector<std::vector<loss::pointing>> from(zeros.size());
  for (std::size_t fe = 0; fe < e.files.size(); ++fe) {
    const integrity::data_file& d = e.files[fe];
    if (!d.readable) continue;
    auto name = [&](std::int64_t s) {
      if (s < 1 || s > d.held) return;
      if (std::size_t z = zero_at(d.base + static_cast<sidx>(s)); z != integrity::npos)
        by_chain[z] = 1;
    };
    name(d.pz.dchain);
    for (const integrity::deleted_link& l : d.deleted)
      if (l.link != integrity::bad_index) name(l.link);
  }
  auto count = [&](sidx named, sidx holder, bool member) {
    std::size_t z = zero_at(named);
    if (z == integrity::npos) return;
    int entry;
    std::int64_t slot;
    integrity::place_of(e, holder, entry, slot);
    std::vector<loss::pointing>& v = from[z];
    auto it =
        std::find_if(v.begin(), v.end(), [&](const loss::pointing& p) { return p.entry == entry; });
    if (it == v.end()) it = v.insert(v.end(), {entry, 0, 0});
    ++(member ? it->members : it->owners);
  };
  for (const integrity::set_state& st : e.sets) {
    for (std::size_t k = 0; k < st.members.size(); ++k) {
      const integrity::member_rec& m = st.members[k];
      const sidx i = m.slot & integrity::m_index;
      // One record counts once for each zero slot it names.
      count(m.owner, i, true);
      if (m.prev != m.owner) count(m.prev, i, true);
      if (m.next != m.owner && m.next != m.prev) count(m.next, i, true);
    }
    for (std::size_t k = 0; k < st.owners.size(); ++k) {
      const integrity::owner_rec& o = st.owners[k];
      const sidx i = o.slot & integrity::o_index;
      count(o.first, i, false);
      if (o.last != o.first) count(o.last, i, false);
    }
  }
  for (auto& v : from)
    std::sort(v.begin(), v.end(),
              [](const loss::pointing& a, const loss::pointing& b2) { return a.entry < b2.entry; });
  // Each file's run of unnamed zero slots that ends its used range: never handed out.
  std::vector<std::int64_t> lowered(e.files.size(), 0);  // the new NEXT SLOT, 0 for none
  for (std::size_t fe = 0; fe < e.files.size(); ++fe) {
    const integrity::data_file& d = e.files[fe];
    if (!d.readable || d.pz.next < 2 || d.held != d.pz.next - 1) continue;
    std::int64_t s = d.held;
    for (; s >= 1; --s) {
      std::size_t z = zero_at(d.base + static_cast<sidx>(s));
      if (z == integrity::npos || by_chain[z] || !from[z].empty()) break;
    }
    if (s < d.held) lowered[fe] = s + 1;
  }
  // The losses: every other zero slot nothing on the chain names.
  std::vector<loss> lost;
  for (std::size_t z = 0; z < zeros.size(); ++z) {
    if (by_chain[z]) continue;
    int entry;
    std::int64_t slot;
    integrity::place_of(e, zeros[z], entry, slot);
    if (lowered[static_cast<std::size_t>(entry)] > 0 &&
        slot >= lowered[static_cast<std::size_t>(entry)])
      continue;
    loss l;
    l.entry = entry;
    l.zero = true;
    l.named = !from[z].empty();
    l.first = l.last = slot;
    l.from = from[z];
    lost.push_back(std::move(l));
  }
  if (!lost.empty() && !c.opts.accept_loss) {
    c.loss_refused = true;
    tell_losses(c, lost);
    if (!c.opts.dry_run) return false;
    companion::say(
        "the plan gives up these slots: it needs --accept-loss (a dry run: nothing written)");
  }
  const std::int64_t before = c.changes;
  for (std::size_t z = 0; z < zeros.size() && ok; ++z) {
    int entry;
    std::int64_t slot, at;
    if (!f.locate(zeros[z], entry, slot, at)) continue;
    const std::int64_t low = lowered[static_cast<std::size_t>(entry)];
    if (low > 0 && slot >= low) continue;
    change ch;
    ch.k = zero_kind[z];
    ch.entry = entry;
    ch.slot = slot;
    ch.offset = at + slot::rid_at;
    ch.before = i16_bytes(0);
    ch.after = i16_bytes(static_cast<std::int16_t>(~0));
    ch.before_value = "0 (all zero)";
    ch.after_value = "deleted";
    if (by_chain[z]) {
      ch.what =
          "record id word: an empty slot the delete chain names, marked deleted (a free "
          "slot)";
      ch.why = "all its bytes are zero and the delete chain names it";
    } else {
      ch.consent = true;
      const bool named = !from[z].empty();
      ch.what = named ? "record id word: a record lost to zeros, made a free slot"
                      : "record id word: a slot of unknown kind lost to zeros, made a free slot";
      loss l;
      l.entry = entry;
      l.zero = true;
      l.named = named;
      l.first = l.last = slot;
      l.from = from[z];
      ch.why = loss_why(l) + "; " + loss_pointing(c, l) + "; given up with --accept-loss";
    }
    f.touch(entry, slot);
    ok = apply(c, ch);
  }
  for (std::size_t fe = 0; fe < e.files.size() && ok; ++fe) {
    if (lowered[fe] == 0) continue;
    const integrity::data_file& d = e.files[fe];
    change ch;
    ch.k = kind::file_next_slot;
    ch.entry = static_cast<int>(fe);
    ch.slot = 0;
    ch.offset = pz::next_at;
    ch.what = "NEXT SLOT";
    ch.before = i64_bytes(d.pz.next);
    ch.after = i64_bytes(lowered[fe]);
    ch.before_value = num(d.pz.next);
    ch.after_value = num(lowered[fe]);
    ch.why = (lowered[fe] == d.pz.next - 1
                  ? "slot " + num(lowered[fe]) + " is"
                  : "slots " + num(lowered[fe]) + " to " + num(d.pz.next - 1) + " are") +
             " all zero and nothing names them: never handed out";
    ok = apply(c, ch);
  }
  for (loss& l : lost) c.losses.push_back(std::move(l));
  return c.changes > before;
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
