// The repairs, decided from the engine's facts about the copy: NEXT SLOT, quarantined
// slots, record addresses, lock bits, delete chains and sets, each change the least that
// makes the database consistent and keeps every record's data.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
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
// The kinds whose repair is `how`, as a mask of bit(kind).
constexpr std::uint64_t kinds_of(integrity::fix how) {
  std::uint64_t m = 0;
  for (int k = 0; k < kind_count; ++k)
    if (integrity::kinds[k].repair == how) m |= std::uint64_t{1} << k;
  return m;
}
constexpr std::uint64_t chain_kinds = kinds_of(integrity::fix::chain);
constexpr std::uint64_t set_kinds = kinds_of(integrity::fix::relink);
constexpr std::uint64_t quarantine_kinds = kinds_of(integrity::fix::quarantine);

// Works one repair out from the facts of one examined copy.
struct fixer {
  context& c;
  integrity::context& e;
  std::vector<integrity::kept_finding> found;  // sorted by file, slot, set
  std::vector<bool> quarantined;               // by global slot index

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
             const std::int64_t* stored = nullptr) {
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
               std::int16_t want, const char* what) {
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
    touch(entry, slot);
    return apply(c, ch);
  }

  // ------------------------------------------------------------ slots

  bool slots() {
    for (const integrity::kept_finding& f : found) {
      const integrity::fix how = integrity::kinds[static_cast<int>(f.k)].repair;
      if (how != integrity::fix::quarantine && how != integrity::fix::address &&
          !(how == integrity::fix::lock && c.opts.clear_locks))
        continue;
      sidx i = integrity::index_of(e, make_dba(static_cast<unsigned>(f.file), f.slot));
      std::int64_t at = 0;
      const integrity::data_file& d = e.files[static_cast<std::size_t>(f.file)];
      if (i == integrity::no_index || i == integrity::bad_index ||
          !slot_offset(f.slot, d.pgsize, d.spp, d.slot_len, at))
        continue;
      std::int16_t rid = rid_at(f.file, at);
      if (how == integrity::fix::address) {
        if (!put64(f.k, f.file, f.slot, at + slot::dba_at, "database address",
                   make_dba(static_cast<unsigned>(f.file), f.slot), true))
          return false;
      } else if (how == integrity::fix::lock) {
        if (quarantined[i] || (e.marks[i] & integrity::s_bad)) continue;
        if (!put_rid(f.k, f.file, f.slot, at, rid, static_cast<std::int16_t>(rid & ~slot::lock_bit),
                     "record id word: lock bit"))
          return false;
        ++c.locks_cleared;
      } else if (!quarantined[i]) {
        quarantined[i] = true;
        if (!put_rid(f.k, f.file, f.slot, at, rid, static_cast<std::int16_t>(~rid),
                     "record id word: quarantined, marked deleted"))
          return false;
        ++c.quarantined;
      }
    }
    return true;
  }

  // ------------------------------------------------------------ delete chains

  bool chain(int entry) {
    const integrity::data_file& d = e.files[static_cast<std::size_t>(entry)];
    std::vector<std::uint32_t> order = d.chain;
    for (std::int64_t s = 1; s <= d.held; ++s) {
      sidx i = d.base + static_cast<sidx>(s);
      bool del = (e.marks[i] & integrity::s_deleted) || quarantined[i];
      if (del && !(e.marks[i] & integrity::s_chain)) order.push_back(static_cast<std::uint32_t>(s));
    }
    std::int64_t head = order.empty() ? 0 : order.front();
    if (head != d.pz.dchain && !put64(kind_at(entry, 0, -1, chain_kinds, kind::chain_lost), entry,
                                      0, 0, "DELETE CHAIN head", head, false))
      return false;
    for (std::size_t k = 0; k < order.size(); ++k) {
      std::int64_t s = order[k];
      std::int64_t want = k + 1 < order.size() ? order[k + 1] : 0;
      sidx i = d.base + static_cast<sidx>(s);
      // The link as stored, when the engine's record of it is exact (a link it could not
      // take is read again).
      std::int64_t link = 0;
      bool known = false;
      if (!quarantined[i]) {
        auto it = std::lower_bound(
            d.deleted.begin(), d.deleted.end(), static_cast<std::uint32_t>(s),
            [](const integrity::deleted_link& a, std::uint32_t v) { return a.slot < v; });
        if (it != d.deleted.end() && it->slot == s && it->link != integrity::bad_index) {
          if (it->link == want) continue;
          link = it->link;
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
                 known ? &link : nullptr))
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

  std::int64_t dba_of(sidx i) const {
    if (i == integrity::no_index) return 0;
    int entry;
    std::int64_t slot;
    integrity::place_of(e, i, entry, slot);
    return entry < 0 ? 0 : make_dba(static_cast<unsigned>(entry), slot);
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
                  kind k) {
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
    for (int f = 0; f < 3; ++f)
      if (want[f] != have[f] &&
          !put64(k, entry, slot, at + off + 8 * f, what + field[f], dba_of(want[f]), true))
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
    return put64(k, entry, slot, base, what + "count", n, false) &&
           put64(k, entry, slot, base + 8, what + "first", dba_of(first), true) &&
           put64(k, entry, slot, base + 16, what + "last", dba_of(last), true);
  }

  kind member_kind(sidx i, int s, kind fallback) const {
    int entry;
    std::int64_t slot;
    integrity::place_of(e, i, entry, slot);
    return kind_at(entry, slot, s, set_kinds, fallback);
  }

  bool set(int s) {
    integrity::set_state& st = e.sets[static_cast<std::size_t>(s)];
    std::vector<std::pair<sidx, sidx>> extra;  // (owner, member), members ascending
    for (std::size_t k = 0; k < st.members.size(); ++k) {
      const integrity::member_rec m = st.members[k];
      if (m.slot & integrity::m_reached) continue;
      sidx me = m.slot & integrity::m_index;
      if (m.owner != integrity::no_index && c.opts.orphan == orphans::reconnect &&
          owner_ok(st, s, m.owner)) {
        extra.emplace_back(m.owner, me);
        continue;
      }
      kind why = member_kind(
          me, s, m.owner == integrity::no_index ? kind::set_half_disconnected : kind::set_orphan);
      if (!put_member(s, me, m, integrity::no_index, integrity::no_index, integrity::no_index, why))
        return false;
      ++c.disconnected;
    }
    std::stable_sort(extra.begin(), extra.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    c.reconnected += static_cast<std::int64_t>(extra.size());
    std::size_t x = 0;
    std::vector<sidx> list;
    for (std::size_t k = 0; k <= st.owners.size(); ++k) {
      sidx walked =
          k < st.owners.size() ? (st.owners[k].slot & integrity::o_index) : integrity::bad_index;
      // Owners with an empty set pointer that gain reconnected members, first.
      while (x < extra.size() && extra[x].first < walked) {
        sidx o = extra[x].first;
        list.clear();
        for (; x < extra.size() && extra[x].first == o; ++x) list.push_back(extra[x].second);
        if (!occurrence(s, st, o, list, nullptr)) return false;
      }
      if (k == st.owners.size()) break;
      // A walk that found nothing and gains no member: its pointers are right as they are.
      if (!(st.owners[k].slot & integrity::o_found) &&
          !(x < extra.size() && extra[x].first == walked))
        continue;
      list.clear();
      std::size_t from = st.starts[k];
      std::size_t to = k + 1 < st.owners.size() ? st.starts[k + 1] : st.order.size();
      for (std::size_t p = from; p < to; ++p) list.push_back(st.order[p]);
      for (; x < extra.size() && extra[x].first == walked; ++x) list.push_back(extra[x].second);
      if (!occurrence(s, st, walked, list, &st.owners[k])) return false;
    }
    return true;
  }

  bool occurrence(int s, integrity::set_state& st, sidx o, const std::vector<sidx>& list,
                  const integrity::owner_rec* have) {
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
      if (!put_member(s, list[p], m, o, prev, next, member_kind(list[p], s, cause()))) return false;
    }
    sidx first = list.empty() ? integrity::no_index : list.front();
    sidx last = list.empty() ? integrity::no_index : list.back();
    const auto n = static_cast<std::int64_t>(list.size());
    if (owner_same(have, n, first, last)) return true;
    return put_owner(s, o, n, first, last, cause(), have);
  }
};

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
      want = d.held_beyond > 0 ? d.held_beyond + 1 : 1;
      k = d.pz.next < 1 ? kind::file_next_slot : kind::file_trailing;
    }
    if (want == d.pz.next) continue;
    change ch;
    ch.k = k;
    ch.entry = entry;
    ch.slot = 0;
    ch.offset = 8;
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
  }
  return changed;
}

bool fix_all(context& c, integrity::context& e) {
  fixer f{c, e, {}, std::vector<bool>(e.marks.size(), false)};
  // The findings the repairs look at (lock bits only when they are to be cleared), moved
  // out of the engine's table, which goes.
  auto wanted = [&](const integrity::kept_finding& k) {
    return c.opts.clear_locks ||
           integrity::kinds[static_cast<int>(k.k)].repair != integrity::fix::lock;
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
  if (!f.slots()) return false;
  for (std::size_t i = 0; i < e.files.size(); ++i)
    if (e.files[i].readable && !f.chain(static_cast<int>(i))) return false;
  for (std::size_t s = 0; s < e.sets.size(); ++s)
    if (!f.set(static_cast<int>(s))) return false;
  return true;
}

}  // namespace quarnel::repair
