// The dictionary weighed against the data: a data file's geometry against where its slots
// store their own addresses, a record type's file against where its records sit, and a
// set's pointer offsets and record types against the links its records hold.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/fd.h"
#include "core/common/layout.h"
#include "core/companion/companion.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/entries.h"
#include "core/integrity/integrity.h"

namespace quarnel::integrity {

namespace {

using companion::num;

// The sample of a file's geometry: at most this many slots that are not zero slots,
// read from at most this many of the file's first bytes.
constexpr std::int64_t sample_slots = 4096;
constexpr std::size_t sample_bytes = std::size_t{4} << 20;

// Where the dictionary's tables start in its file, by their counts.
std::int64_t records_at() {
  return dbd::header_len + std::int64_t{size_ft} * dbd::file_entry;
}
std::int64_t sets_at() {
  return records_at() + std::int64_t{size_rt} * dbd::record_entry +
         std::int64_t{size_fd} * dbd::field_entry;
}
std::int64_t members_at() {
  return sets_at() + std::int64_t{size_st} * dbd::set_entry;
}

// ---------------------------------------------------------------- geometry

std::string geometry_text(const geometry& g) {
  return "page " + num(g.pgsize) + ", " + num(g.spp) + (g.spp == 1 ? " slot" : " slots") + " of " +
         num(g.slot_len) + " bytes";
}

// Why slots cannot be read with geometry `g` (the dump refuses it, or its slots do not
// fit in a page), or "".
std::string unworkable(const geometry& g) {
  if (g.spp < 1) return "slots per page " + num(g.spp) + " is below 1";
  if (g.slot_len < slot::header_len)
    return "slot length " + num(g.slot_len) + " is below " + num(slot::header_len);
  if (g.pgsize < 1) return "page size " + num(g.pgsize) + " is below 1";
  if (page_header_len + std::int64_t{g.spp} * g.slot_len > g.pgsize)
    return num(g.spp) + " slots of " + num(g.slot_len) + " bytes do not fit in a page of " +
           num(g.pgsize) + " bytes";
  return "";
}

// What the sample says of a geometry: the sampled slots that hold a live id word, and
// those of them that store their own address.
struct weight {
  std::int64_t sampled = 0, live = 0, own = 0;
  std::int64_t typed = 0;  // live slots whose id word names a record type of the file
  bool complete = false;   // every slot inside NEXT SLOT was sampled
};

// The sample of file `e` under workable geometry `g`, from the file's first bytes `pre`;
// the census of the slots that store their own address goes to `census` when given.
weight weigh_sample(const context& c, bytes pre, const geometry& g, int e, std::int64_t next,
                    std::vector<std::int32_t>* census) {
  weight w;
  std::int64_t s = 1;
  for (; s < next && w.sampled < sample_slots; ++s) {
    std::int64_t at = 0;
    if (!slot_offset(s, g.pgsize, g.spp, g.slot_len, at) ||
        at + g.slot_len > static_cast<std::int64_t>(pre.size()))
      break;
    bytes b = pre.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(g.slot_len));
    if (std::all_of(b.begin(), b.end(), [](unsigned char ch) { return ch == 0; })) continue;
    ++w.sampled;
    rid_word r = decode_rid(get<std::int16_t>(b, slot::rid_at));
    if (r.deleted) continue;
    ++w.live;
    if (r.rtn >= 0 && static_cast<std::size_t>(r.rtn) < c.plans.size() &&
        c.plans[static_cast<std::size_t>(r.rtn)].usable &&
        c.plans[static_cast<std::size_t>(r.rtn)].file == e)
      ++w.typed;
    if (get<std::int64_t>(b, slot::dba_at) != make_dba(static_cast<unsigned>(e), s)) continue;
    ++w.own;
    if (census != nullptr && r.rtn >= 0 && static_cast<std::size_t>(r.rtn) < census->size())
      ++(*census)[static_cast<std::size_t>(r.rtn)];
  }
  w.complete = s >= next;
  return w;
}

bool fits(const weight& w) {
  return w.live > 0 && w.own * 10 >= w.live * 9;
}

// Too few whole slots for NEXT SLOT, and fewer than 8.
bool too_short(const data_file& d, const geometry& g) {
  const std::int64_t whole = whole_slots(d.size, g.pgsize, g.spp, g.slot_len);
  return whole < std::max<std::int64_t>(d.pz.next, 1) - 1 && whole < 8;
}

// Offsets `p` from `from` to before `to` in `pre` where the int64 `v` is stored after a
// live id word (at p - 2), at most `max` of them.
std::vector<std::int64_t> stored_at(bytes pre, std::int64_t v, std::int64_t from, std::int64_t to,
                                    std::size_t max) {
  std::vector<std::int64_t> out;
  unsigned char want[8];
  std::memcpy(want, &v, sizeof want);
  const std::int64_t end = std::min<std::int64_t>(to, static_cast<std::int64_t>(pre.size()) - 8);
  for (std::int64_t p = std::max<std::int64_t>(from, slot::dba_at); p <= end && out.size() < max;
       ++p) {
    const unsigned char* at = pre.data() + p;
    if (at[0] != want[0] || std::memcmp(at, want, sizeof want) != 0) continue;
    if (get<std::int16_t>(pre, static_cast<std::size_t>(p - slot::dba_at)) < 0) continue;
    out.push_back(p);
  }
  return out;
}

void add_unique(std::vector<int>& v, std::int64_t x) {
  if (x >= 1 && x <= 32767 && std::find(v.begin(), v.end(), x) == v.end())
    v.push_back(static_cast<int>(x));
}

// The geometries the positions of the first slots' own addresses give, the stored
// numbers kept wherever the evidence leaves them open: two of the first slots give the
// slot length, the first of them (slot 1, or the first live one) the page length, the
// first slot of the second page the slots a page.
std::vector<geometry> candidates(bytes pre, const data_file& d, int e, const geometry& stored) {
  constexpr std::int64_t first_slots = 6;
  constexpr std::size_t most = 8;
  const std::int64_t next = std::max<std::int64_t>(d.pz.next, 1);
  const auto size = static_cast<std::int64_t>(pre.size());
  // Where each of the first slots may store its own address (after a page header).
  std::vector<std::vector<std::int64_t>> at(static_cast<std::size_t>(first_slots + 1));
  for (std::int64_t k = 1; k <= first_slots && k < next; ++k)
    at[static_cast<std::size_t>(k)] = stored_at(pre, make_dba(static_cast<unsigned>(e), k),
                                                page_header_len + 1 + slot::dba_at, size, 4);
  std::vector<int> lens{stored.slot_len};
  for (std::int64_t i = 1; i <= first_slots && lens.size() < most; ++i)
    for (std::int64_t j = i + 1; j <= first_slots && lens.size() < most; ++j)
      for (std::int64_t pi : at[static_cast<std::size_t>(i)])
        for (std::int64_t pj : at[static_cast<std::size_t>(j)])
          if (pj > pi && (pj - pi) % (j - i) == 0 && (pj - pi) / (j - i) >= slot::header_len)
            add_unique(lens, (pj - pi) / (j - i));
  std::vector<int> pages{stored.pgsize};
  for (int len : lens)
    for (std::int64_t k = 1; k <= first_slots && pages.size() < most; ++k)
      for (std::int64_t p : at[static_cast<std::size_t>(k)])
        add_unique(pages, p - slot::dba_at - page_header_len - (k - 1) * len);
  std::vector<geometry> out;
  for (int pg : pages) {
    for (int len : lens) {
      std::vector<int> spps{stored.spp};
      const std::int64_t second = 2 * std::int64_t{pg} + page_header_len + slot::dba_at;
      if (pg >= 1 && second + 8 <= size &&
          get<std::int16_t>(pre, static_cast<std::size_t>(second - slot::dba_at)) >= 0) {
        const std::int64_t v = get<std::int64_t>(pre, static_cast<std::size_t>(second));
        if (dba_file(v) == static_cast<unsigned>(e)) add_unique(spps, dba_slot(v) - 1);
      }
      // A file of one page says nothing of its slots a page: the most that fit.
      if (len >= slot::header_len && d.size < 2 * std::int64_t{pg})
        add_unique(spps, (pg - page_header_len) / len);
      for (int spp : spps) {
        geometry g{pg, spp, len};
        if (g != stored && unworkable(g).empty()) out.push_back(g);
      }
    }
  }
  return out;
}

void record_fixes(context& c, int e, const geometry& stored, const geometry& g, const weight& w) {
  const std::int64_t entry = dbd::header_len + std::int64_t{e} * dbd::file_entry;
  const std::string evidence = num(w.own) + " of " + num(w.live) +
                               " sampled live slots store their own address under " +
                               geometry_text(g);
  struct number {
    const char* name;
    int at, was, now;
  };
  for (const number& n : {number{"page length", dbd::page_bytes_at, stored.pgsize, g.pgsize},
                          number{"slots a page", dbd::page_slots_at, stored.spp, g.spp},
                          number{"slot length", dbd::slot_bytes_at, stored.slot_len, g.slot_len}}) {
    if (n.was == n.now) continue;
    dict_fix f;
    f.k = kind::dict_geometry;
    f.at = entry + n.at;
    f.stored = static_cast<std::int16_t>(n.was);
    f.shown = static_cast<std::int16_t>(n.now);
    f.unanimous = w.own == w.live;
    f.what = "file " + file_name(c, e) + ": " + n.name;
    f.evidence = evidence;
    c.dict_fixes.push_back(f);
  }
}

}  // namespace

bool weigh_geometry(context& c, data_file& d, int e) {
  const file_entry& fe = file_table[static_cast<std::size_t>(e)];
  const geometry stored{fe.page_bytes, fe.page_slots, fe.slot_bytes};
  const std::int64_t next = std::max<std::int64_t>(d.pz.next, 1);
  const std::string why = unworkable(stored);
  // The bytes the sample needs under the stored geometry; the whole of the first 4 MiB
  // only where a geometry is solved for.
  const std::int64_t most = std::min<std::int64_t>(d.size, sample_bytes);
  std::int64_t want = most, last = 0;
  if (why.empty() && slot_offset(std::clamp<std::int64_t>(next - 1, 1, sample_slots), stored.pgsize,
                                 stored.spp, stored.slot_len, last))
    want = std::min(most, last + stored.slot_len);
  std::vector<unsigned char> pre(static_cast<std::size_t>(want));
  if (!pre.empty() && pread_full(d.fd, pre.data(), pre.size(), 0) < 0) pre.clear();
  d.census.assign(record_table.size(), 0);

  weight w;
  if (why.empty()) {
    w = weigh_sample(c, bytes(pre), stored, e, next, &d.census);
    const bool contradicted =
        (w.live >= 8 && w.own * 2 < w.live) || (!fits(w) && too_short(d, stored));
    if (!contradicted) {
      d.pgsize = stored.pgsize;
      d.spp = stored.spp;
      d.slot_len = stored.slot_len;
      d.sampled_all = w.complete;
      return true;
    }
    d.census.assign(record_table.size(), 0);
  }
  if (static_cast<std::int64_t>(pre.size()) < most) {
    pre.resize(static_cast<std::size_t>(most));
    if (pread_full(d.fd, pre.data(), pre.size(), 0) < 0) pre.clear();
  }
  // Among the geometries that fit, the one that changes the fewest stored numbers.
  geometry best;
  weight best_w;
  int best_changes = 4;
  for (const geometry& g : candidates(bytes(pre), d, e, stored)) {
    const int changes =
        (g.pgsize != stored.pgsize) + (g.spp != stored.spp) + (g.slot_len != stored.slot_len);
    if (changes >= best_changes) continue;
    weight gw = weigh_sample(c, bytes(pre), g, e, next, nullptr);
    if (!fits(gw) || too_short(d, g)) continue;
    best = g;
    best_w = gw;
    best_changes = changes;
  }
  finding f;
  f.file = e;
  f.slot = 0;
  f.found = geometry_text(stored);
  if (best_changes < 4) {
    f.k = kind::dict_geometry;
    f.expected = geometry_text(best);
    f.message = "the dictionary's geometry (" + f.found +
                ") does not fit the file: " + num(best_w.own) + " of " + num(best_w.live) +
                " sampled live slots store their own address under " + f.expected +
                ", which the file is examined under";
    record_fixes(c, e, stored, best, best_w);
    report(c, f);
    d.pgsize = best.pgsize;
    d.spp = best.spp;
    d.slot_len = best.slot_len;
    d.sampled_all = weigh_sample(c, bytes(pre), best, e, next, &d.census).complete;
    return true;
  }
  if (!why.empty()) {
    f.k = kind::file_geometry;
    f.expected = "4 + slots per page x slot length <= page size";
    f.found = num(stored.spp) + " x " + num(stored.slot_len) + " in " + num(stored.pgsize);
    f.message = "geometry that cannot work: " + why + "; the file's slots are not checked";
    report(c, f);
    d.unexamined = true;
    return false;
  }
  // Slots whose id words name the file's own record types are records under the stored
  // geometry, whatever addresses they store (data damage): it stands.
  if (w.live >= 8 && w.own * 2 < w.live && w.typed * 10 < w.live * 9) {
    f.k = kind::dict_geometry;
    f.expected = "a geometry under which the slots store their own addresses";
    f.message = "the dictionary's geometry (" + f.found + ") does not fit the file: " + num(w.own) +
                " of " + num(w.live) +
                " sampled live slots store their own address, and no other geometry fits; the "
                "file's slots are not examined";
    dict_fix x;  // nothing to give back
    x.k = kind::dict_geometry;
    x.at = -1;
    x.what = "file " + file_name(c, e) + ": geometry";
    x.evidence = f.message;
    c.dict_fixes.push_back(x);
    report(c, f);
    d.unexamined = true;
    return false;
  }
  // Too short, or its slots' addresses wrong, and no other geometry fits: the slots the
  // file lacks are lost, the addresses are the data's damage.
  d.pgsize = stored.pgsize;
  d.spp = stored.spp;
  d.slot_len = stored.slot_len;
  d.sampled_all = weigh_sample(c, bytes(pre), stored, e, next, &d.census).complete;
  return true;
}

// ---------------------------------------------------------------- record type files

void weigh_type_files(context& c) {
  for (std::size_t t = 0; t < c.plans.size(); ++t) {
    type_plan& p = c.plans[t];
    if (!p.usable) continue;
    const data_file& own = c.files[static_cast<std::size_t>(p.file)];
    if (own.readable && own.census[t] > 0) continue;
    int other = -1, found = 0;
    for (std::size_t e = 0; e < c.files.size(); ++e) {
      const data_file& d = c.files[e];
      if (!d.readable || static_cast<int>(e) == p.file || d.census[t] == 0) continue;
      other = static_cast<int>(e);
      ++found;
    }
    if (found != 1) continue;
    const int ti = static_cast<int>(t);
    const std::int32_t n = c.files[static_cast<std::size_t>(other)].census[t];
    // Where the type's own file was not sampled whole its records may lie past the
    // sample: a few id words of it elsewhere are then the data's damage.
    if (!(own.readable && own.sampled_all) && n < 8) continue;
    finding f;
    f.k = kind::dict_type_file;
    f.rtype = ti;
    f.expected = "file " + num(other);
    f.found = "file " + num(p.file);
    f.message = "record type " + type_name(c, ti) + ": its records are in " + file_name(c, other) +
                " (file " + num(other) + "), not in file " + num(p.file) +
                " as the dictionary says: " + num(n) +
                (n == 1 ? " sampled slot of " : " sampled slots of ") + file_name(c, other) +
                " hold it and store their own address, none of file " + num(p.file) +
                "; its records are examined there";
    dict_fix x;
    x.k = kind::dict_type_file;
    x.at = records_at() + static_cast<std::int64_t>(t) * dbd::record_entry;
    x.stored = static_cast<std::int16_t>(p.file);
    x.shown = static_cast<std::int16_t>(other);
    x.unanimous = own.readable && own.sampled_all;
    x.what = "record type " + type_name(c, ti) + ": file";
    x.evidence =
        num(n) + " records of it in " + file_name(c, other) + ", none in file " + num(p.file);
    c.dict_fixes.push_back(x);
    report(c, f);
    p.file = other;
  }
}

// ---------------------------------------------------------------- sets

namespace {

// True when the first pointer of owner record `k` names a member record that names it.
bool owner_fits(set_state& st, std::size_t k) {
  const owner_rec& o = st.owners[k];
  const std::size_t mk =
      o.first == no_index || o.first == bad_index ? npos : find_member(st, o.first);
  return mk != npos && st.members[mk].owner == (o.slot & o_index);
}

// A large set weighed from 1,024 of its owner records and 1,024 of its member records,
// taken evenly: false (the set's links do not fail alike) where at least 20% of the
// occurrences they stand for fit, twice the share below which the set is suspect, so
// that only a set near or below it is weighed in full.
bool sample_fails(set_state& st) {
  constexpr std::size_t taken = 1024;
  const std::size_t owners = st.owners.size(), members = st.members.size();
  std::size_t fit = 0, missing = 0, no = 0, mo = 0;
  for (std::size_t i = 0; owners > 0 && i < taken; ++i, ++no)
    if (owner_fits(st, i * owners / taken)) ++fit;
  for (std::size_t i = 0; members > 0 && i < taken; ++i, ++mo) {
    const sidx o = st.members[i * members / taken].owner;
    if (o == bad_index || (o != no_index && find_owner(st, o) == npos)) ++missing;
  }
  // Occurrences with links: the owner records, and at most one a member naming no owner
  // record; those that fit: the share of the owner records that fit.
  auto d = [](std::size_t v) { return static_cast<double>(v); };
  const double total = d(owners) + (mo == 0 ? 0.0 : d(missing) / d(mo) * d(members));
  const double fits = no == 0 ? 0.0 : d(fit) / d(no) * d(owners);
  return fits * 5 < total;
}

// The occurrences whose links fail, weighed: an owner whose first pointer names no
// member record that names it back fails, and so does an owner that member records name
// and that holds no links of the set. True when every occurrence with links fails, or
// more than 90% of at least 8. Stops as soon as enough fit for neither to hold; a large
// set is first weighed from a sample.
bool links_fail_alike(set_state& st) {
  const auto bound = static_cast<std::int64_t>(st.owners.size() + st.members.size());
  if (bound > 8192 && !sample_fails(st)) return false;
  std::int64_t fit = 0, failed = 0;
  for (std::size_t k = 0; k < st.owners.size(); ++k) {
    if (owner_fits(st, k))
      ++fit;
    else
      ++failed;
    if (fit > 0 && fit * 10 >= bound) return false;
  }
  std::vector<sidx> missing;
  sidx prev = no_index;
  for (std::size_t k = 0; k < st.members.size(); ++k) {
    const sidx o = st.members[k].owner;
    if (o == prev || o == no_index) continue;
    prev = o;
    if (o == bad_index || find_owner(st, o) == npos) missing.push_back(o);
  }
  std::sort(missing.begin(), missing.end());
  failed += std::unique(missing.begin(), missing.end()) - missing.begin();
  const std::int64_t total = fit + failed;
  return total > 0 && (fit == 0 || (total >= 8 && fit * 10 < total));
}

// At most this many occurrences are read again to test another offset or type; the
// evidence is unanimous only where every occurrence was tested.
constexpr std::size_t tested_limit = 256;

// A slot read again, with its record type (-1 unless live and of a usable type).
struct held_slot {
  sidx i = no_index;
  int type = -1;
  std::vector<unsigned char> b;
};

held_slot hold(const context& c, sidx i) {
  held_slot h;
  h.i = i;
  if (i == no_index || i == bad_index || !(c.marks[i] & s_live) || (c.marks[i] & s_bad) ||
      !read_slot(c, i, h.b))
    return h;
  h.type = decode_rid(get<std::int16_t>(bytes(h.b), slot::rid_at)).rtn;
  return h;
}

// True when an area of `len` bytes at `off` of type `t`'s slots lies clear of its slot
// header and of every pointer of its plan but those of set `s`.
bool clear_area(const context& c, int t, int s, std::int64_t off, int len) {
  if (off < (timestamped(t) ? slot::header_len_timestamped : slot::header_len)) return false;
  const type_plan& p = c.plans[static_cast<std::size_t>(t)];
  for (const pointer_at& o : p.owns)
    if (o.set != s && off < o.offset + set_pointer_len && o.offset < off + len) return false;
  for (const pointer_at& j : p.joins)
    if (j.set != s && off < j.offset + member_pointer_len && j.offset < off + len) return false;
  return true;
}

// What the weighing of a set found: the record type and the offset at which its links fit.
struct alternative {
  int type = -1, offset = -1;
  std::size_t tested = 0, fit = 0;  // occurrences read again, and those whose links fit
  bool unanimous = false;
};

// The record type most of the slots `held` hold, -1 for none.
int usual_type(const std::vector<held_slot>& held) {
  std::vector<int> types;
  for (const held_slot& h : held)
    if (h.type >= 0) types.push_back(h.type);
  std::sort(types.begin(), types.end());
  int best = -1;
  std::size_t most = 0;
  for (std::size_t i = 0; i < types.size();) {
    std::size_t j = i;
    while (j < types.size() && types[j] == types[i]) ++j;
    if (j - i > most) {
      most = j - i;
      best = types[i];
    }
    i = j;
  }
  return best;
}

// The offset in the slots `held` of type `t` at which `fits(slot, off)` holds for the
// most of them (slots of another type never fit), trying `first` before the others and
// never `skip`: found where it holds for all of them, or for at least 90% of two or
// more; `fit` says for how many. -1 for none. The offsets tried are those that fit the
// first or the second slot held.
template <class Fits>
int offset_fitting(const context& c, int t, int s, const std::vector<held_slot>& held, int len,
                   int first, int skip, Fits fits, std::size_t& fit) {
  auto count = [&](int off) {
    std::size_t n = 0;
    if (off == skip || !clear_area(c, t, s, off, len)) return n;
    for (std::size_t k = 0; k < held.size(); ++k)
      if (held[k].type == t && fits(k, off)) ++n;
    return n;
  };
  int best = -1;
  fit = 0;
  auto consider = [&](int off) {
    const std::size_t n = count(off);
    if (n > fit) {
      fit = n;
      best = off;
    }
  };
  if (first >= 0) consider(first);
  for (std::size_t k = 0; k < held.size() && k < 2 && fit < held.size(); ++k) {
    if (held[k].type != t) continue;
    const int slot_len = static_cast<int>(held[k].b.size());
    for (int off = 0; off + len <= slot_len && fit < held.size(); ++off)
      if (off != first && off != skip && fits(k, off)) consider(off);
  }
  const std::size_t n = held.size();
  return fit == n || (n >= 2 && fit * 10 >= n * 9) ? best : -1;
}

// The owners' side: the owners that the member records name, read again; their set
// pointers, at the offset found, name first and last members that name them back and
// count the members that name them.
alternative owner_side(context& c, int s, set_state& st) {
  alternative a;
  std::vector<std::pair<sidx, std::uint32_t>> named;  // owner, members naming it
  for (std::size_t k = 0; k < st.members.size(); ++k)
    if (sidx o = st.members[k].owner; o != no_index && o != bad_index) named.push_back({o, 0});
  std::sort(named.begin(), named.end());
  std::vector<std::pair<sidx, std::uint32_t>> counted;
  for (const auto& n : named) {
    if (counted.empty() || counted.back().first != n.first) counted.push_back({n.first, 0});
    ++counted.back().second;
  }
  if (counted.empty()) return a;
  std::vector<held_slot> held;
  for (std::size_t k = 0; k < counted.size() && k < tested_limit; ++k)
    held.push_back(hold(c, counted[k].first));
  const set_entry& se = set_table[static_cast<std::size_t>(s)];
  const int t = usual_type(held);
  if (t < 0) return a;
  auto fits = [&](std::size_t k, int off) {
    set_pointer sp{};
    if (!read_set_pointer(bytes(held[k].b), off, sp)) return false;
    const sidx o = held[k].i;
    for (std::int64_t end : {sp.first, sp.last}) {
      const sidx i = index_of(c, end);
      const std::size_t mk = i == no_index || i == bad_index ? npos : find_member(st, i);
      if (mk == npos || st.members[mk].owner != o) return false;
    }
    return sp.count == counted[k].second;
  };
  std::size_t fit = 0;
  a.offset = offset_fitting(c, t, s, held, set_pointer_len, se.owner_offset,
                            t == se.owner_type ? se.owner_offset : -1, fits, fit);
  if (a.offset < 0) return a;
  a.type = t;
  a.tested = held.size();
  a.fit = fit;
  a.unanimous = fit == held.size() && held.size() == counted.size();
  return a;
}

// The offset at which the member pointers of a set whose members are of type `t` are
// tried first, and the one never tried (the set's entry of that type, which failed).
void member_offsets(int s, int t, int& first, int& skip) {
  first = skip = -1;
  const entry_range members = members_of(s);
  for (std::size_t m = members.first; m < members.end; ++m) {
    const member_entry& me = member_table[m];
    if (first < 0) first = me.member_offset;
    if (me.member_type == t) first = skip = me.member_offset;
  }
}

// The members' side: the first and last members that the owner records name, read
// again; their member pointers, at the offset found, name the owner, the first no
// previous and the last no next.
alternative member_side(context& c, int s, set_state& st) {
  alternative a;
  std::vector<held_slot> firsts, lasts;
  std::size_t with_links = 0;
  for (std::size_t k = 0; k < st.owners.size(); ++k) {
    const owner_rec& o = st.owners[k];
    ++with_links;
    if (firsts.size() >= tested_limit) continue;
    firsts.push_back(hold(c, o.first));
    lasts.push_back(hold(c, o.last));
  }
  const int t = usual_type(firsts);
  if (t < 0) return a;
  int first_offset, skip;
  member_offsets(s, t, first_offset, skip);
  auto fits = [&](std::size_t k, int off) {
    member_pointer f{}, l{};
    if (lasts[k].type != t) return false;
    const sidx o = st.owners[k].slot & o_index;
    return read_member_pointer(bytes(firsts[k].b), off, f) &&
           read_member_pointer(bytes(lasts[k].b), off, l) && index_of(c, f.owner) == o &&
           f.previous == 0 && index_of(c, l.owner) == o && l.next == 0;
  };
  std::size_t fit = 0;
  a.offset = offset_fitting(c, t, s, firsts, member_pointer_len, first_offset, skip, fits, fit);
  if (a.offset < 0) return a;
  a.type = t;
  a.tested = firsts.size();
  a.fit = fit;
  a.unanimous = fit == firsts.size() && firsts.size() == with_links;
  return a;
}

std::string type_text(const context& c, int t) {
  if (t >= 0 && static_cast<std::size_t>(t) < c.type_names.size()) return type_name(c, t);
  std::string r = "#";
  r += num(t);
  return r;
}

void add_fix(context& c, kind k, std::int64_t at, int was, int now, bool unanimous,
             std::string what, const std::string& evidence) {
  dict_fix f;
  f.k = k;
  f.at = at;
  f.stored = static_cast<std::int16_t>(was);
  f.shown = static_cast<std::int16_t>(now);
  f.unanimous = unanimous;
  f.what = std::move(what);
  f.evidence = evidence;
  c.dict_fixes.push_back(f);
}

// A dictionary number of a set entry or member entry and the value the data shows.
struct number {
  std::int64_t at;
  int was, now;
  std::string what;
};

std::string set_entry_part(const context& c, int s, const char* part) {
  return "set " + set_name(c, s) + ": " + part;
}

// The finding of set `s` whose links fit alternative `a`, with the numbers it gives back.
void report_set(context& c, int s, kind k, const alternative& a, const std::string& expected,
                const std::string& found, const std::string& what,
                const std::vector<number>& numbers) {
  std::string evidence = "the links of ";
  if (a.fit != a.tested) evidence += num(static_cast<std::int64_t>(a.fit)) + " of ";
  evidence += num(static_cast<std::int64_t>(a.tested)) +
              (a.tested == 1 ? " occurrence fit " : " occurrences fit ") + type_text(c, a.type) +
              " records at " + num(a.offset);
  finding f;
  f.k = k;
  f.set = s;
  f.rtype = a.type;
  f.expected = expected;
  f.found = found;
  f.message = "set " + set_name(c, s) + ": " + what + " (" + evidence + "); the set is not walked";
  for (const number& n : numbers) add_fix(c, k, n.at, n.was, n.now, a.unanimous, n.what, evidence);
  report(c, f);
}

// The owners' side found: the owner type or the set pointer's offset given back.
bool report_owner_side(context& c, int s, const alternative& a) {
  const set_entry& se = set_table[static_cast<std::size_t>(s)];
  const std::int64_t entry = sets_at() + std::int64_t{s} * dbd::set_entry;
  std::vector<number> numbers;
  if (a.type != se.owner_type)
    numbers.push_back({entry + 2, se.owner_type, a.type, set_entry_part(c, s, "owner type")});
  if (a.offset != se.owner_offset)
    numbers.push_back(
        {entry + 4, se.owner_offset, a.offset, set_entry_part(c, s, "set pointer offset")});
  if (a.type == se.owner_type) {
    report_set(c, s, kind::dict_set_offset, a, "at " + num(a.offset), "at " + num(se.owner_offset),
               "the set pointer of " + type_text(c, a.type) + " lies at " + num(a.offset) +
                   ", not at " + num(se.owner_offset) + " as the dictionary says",
               numbers);
  } else {
    report_set(c, s, kind::dict_set_type, a, type_text(c, a.type), type_text(c, se.owner_type),
               "the owners are " + type_text(c, a.type) + " records, not " +
                   type_text(c, se.owner_type) + " as the dictionary says",
               numbers);
  }
  return true;
}

// The members' side found, for records of type a.type whose member pointers lie at
// a.offset: a member entry of the set of that type moved (its offset given back), else a
// member entry elsewhere in the table that fits (the set's first member entry or its
// count given back), else the set's one entry retyped (its type and offset given back).
// False when none of them says it.
bool report_member_side(context& c, int s, const alternative& a) {
  const set_entry& se = set_table[static_cast<std::size_t>(s)];
  const std::int64_t set_at = sets_at() + std::int64_t{s} * dbd::set_entry;
  const std::int64_t lo = se.first_member, count = se.member_count;
  const auto table = static_cast<std::int64_t>(member_table.size());
  auto entry_at = [](std::int64_t m) { return members_at() + m * dbd::member_entry; };
  const entry_range members = members_of(s);
  for (std::size_t mi = members.first; mi < members.end; ++mi) {
    const member_entry& me = member_table[mi];
    const auto m = static_cast<std::int64_t>(mi);
    if (me.member_type != a.type) continue;
    report_set(c, s, kind::dict_set_offset, a, "at " + num(a.offset), "at " + num(me.member_offset),
               "the member pointer of " + type_text(c, a.type) + " lies at " + num(a.offset) +
                   ", not at " + num(me.member_offset) + " as the dictionary says",
               {{entry_at(m) + 2, me.member_offset, a.offset,
                 set_entry_part(c, s, "member pointer offset of ") + type_text(c, a.type)}});
    return true;
  }
  const std::string not_declared =
      "the members are " + type_text(c, a.type) + " records, not of a member type of the set";
  std::int64_t fitting = -1;
  for (std::int64_t m = 0; m < table && fitting < 0; ++m)
    if (member_table[static_cast<std::size_t>(m)].member_type == a.type &&
        member_table[static_cast<std::size_t>(m)].member_offset == a.offset)
      fitting = m;
  if (fitting >= 0 && (count == 1 || (count <= 0 && fitting == lo))) {
    const std::string found =
        count == 1
            ? type_text(
                  c,
                  member_table[static_cast<std::size_t>(std::clamp<std::int64_t>(lo, 0, table - 1))]
                      .member_type)
            : "no member type";
    if (count == 1 && lo >= 0 && lo < table) {
      report_set(c, s, kind::dict_set_type, a, type_text(c, a.type), found,
                 not_declared + " (its member entry is " + num(fitting) + ", not " + num(lo) + ")",
                 {{set_at + 6, static_cast<int>(lo), static_cast<int>(fitting),
                   set_entry_part(c, s, "first member entry")}});
      return true;
    }
    if (count <= 0) {
      report_set(c, s, kind::dict_set_type, a, type_text(c, a.type), "no member type",
                 not_declared + " (its member entries are " + num(count) + ", not 1)",
                 {{set_at + 8, static_cast<int>(count), 1, set_entry_part(c, s, "member count")}});
      return true;
    }
  }
  if (fitting >= 0 && count >= 1 && fitting == lo + count) {
    report_set(
        c, s, kind::dict_set_type, a, type_text(c, a.type), "no such member type",
        not_declared + " (its member entries are " + num(count + 1) + ", not " + num(count) + ")",
        {{set_at + 8, static_cast<int>(count), static_cast<int>(count + 1),
          set_entry_part(c, s, "member count")}});
    return true;
  }
  if (count != 1 || lo < 0 || lo >= table) return false;
  const member_entry& me = member_table[static_cast<std::size_t>(lo)];
  std::vector<number> numbers{
      {entry_at(lo), me.member_type, a.type, set_entry_part(c, s, "member type")}};
  if (a.offset != me.member_offset)
    numbers.push_back({entry_at(lo) + 2, me.member_offset, a.offset,
                       set_entry_part(c, s, "member pointer offset")});
  report_set(c, s, kind::dict_set_type, a, type_text(c, a.type), type_text(c, me.member_type),
             "the members are " + type_text(c, a.type) + " records, not " +
                 type_text(c, me.member_type) + " as the dictionary says",
             numbers);
  return true;
}

}  // namespace

void weigh_sets(context& c) {
  for (std::size_t si = 0; si < c.sets.size(); ++si) {
    set_state& st = c.sets[si];
    if (st.owners.size() == 0 && st.members.size() == 0) continue;
    if (!links_fail_alike(st)) continue;
    const int s = static_cast<int>(si);
    alternative a = owner_side(c, s, st);
    bool found = a.offset >= 0 && report_owner_side(c, s, a);
    if (!found) {
      a = member_side(c, s, st);
      found = a.offset >= 0 && report_member_side(c, s, a);
    }
    if (!found) continue;
    st.owners.clear();
    st.members.clear();
    st.occurrences = 0;
  }
}

}  // namespace quarnel::integrity
