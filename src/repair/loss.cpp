// Losses: the source slots a copy cannot hold, what points into them, and their words.
// A loss is a file cut short of its NEXT SLOT or emptied (too short for NEXT SLOT).
#include <algorithm>
#include <string>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/layout.h"
#include "core/companion/companion.h"
#include "repair/state.h"

namespace quarnel::repair {

namespace {

using companion::num;
using integrity::bad_index;
using integrity::sidx;

// A file shorter than this has lost NEXT SLOT itself, and with it how far its slots went.
constexpr std::int64_t next_slot_end = 16;

// The loss whose range holds the slot `dba` names, or null; an emptied file's range
// reaches as far as the links name.
loss* loss_at(std::vector<loss>& losses, std::int64_t dba) {
  const unsigned f = dba_file(dba);
  const std::int64_t s = dba_slot(dba);
  for (loss& l : losses)
    if (static_cast<unsigned>(l.entry) == f && s >= l.first && (l.emptied || s <= l.last)) {
      // The lookup changes the loss: an emptied file has no known last slot, so each link found
      // moves it up. Links to slots 5 and then 3 leave it at 5.
      if (l.emptied) l.last = std::max(l.last, s);
      return &l;
    }
  return nullptr;
}

// Counts one record of file `entry` that points into each loss of `hit` (once each).
void count(std::vector<loss*>& hit, int entry, bool member) {
  // A record may reach the same loss by several pointers, say both its previous and its next;
  // sorting brings the repeats together so that unique can drop them.
  std::sort(hit.begin(), hit.end());
  hit.erase(std::unique(hit.begin(), hit.end()), hit.end());
  for (loss* l : hit) {
    // `from` stays sorted by entry, so the search finds the file's tally or the place to insert a
    // new one.
    auto it = std::lower_bound(l->from.begin(), l->from.end(), entry,
                               [](const loss::pointing& p, int e) { return p.entry < e; });
    if (it == l->from.end() || it->entry != entry) it = l->from.insert(it, {entry, 0, 0});
    ++(member ? it->members : it->owners);
  }
  // Leaves the list empty for the caller's next record.
  hit.clear();
}

// The pointers of set `s` in the slot of index `i`, as stored; false when the slot
// cannot be read or its type has none.
bool pointers(const integrity::context& e, sidx i, int s, bool member, member_pointer& mp,
              set_pointer& sp) {
  // Goes from the slot's bytes to its record id, from there to the type's plan, and from the plan
  // to the offset of the set's pointers. `member` decides whether `mp` or `sp` is filled; the
  // other is left alone.
  std::vector<unsigned char> b;
  if (!integrity::read_slot(e, i, b)) return false;
  const bytes sb(b);
  std::int16_t rid = 0;
  if (!load(sb, slot::rid_at, rid)) return false;
  const rid_word w = decode_rid(rid);
  // The type number comes from stored data and is about to be an index, so it is checked against
  // the plans first.
  if (w.rtn < 0 || static_cast<std::size_t>(w.rtn) >= e.plans.size()) return false;
  const integrity::type_plan& p = e.plans[static_cast<std::size_t>(w.rtn)];
  const integrity::pointer_at* at = integrity::pointer_of(member ? p.joins : p.owns, s);
  if (at == nullptr) return false;
  return member ? read_member_pointer(sb, at->offset, mp) : read_set_pointer(sb, at->offset, sp);
}

std::string plural(std::int64_t n, const char* one, const char* many) {
  return num(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Gives at most one loss a file, in file order. Files that hold no data or could not be read are
// passed over.
std::vector<loss> find_losses(const integrity::context& src) {
  std::vector<loss> out;
  for (std::size_t e = 0; e < src.files.size(); ++e) {
    const integrity::data_file& d = src.files[e];
    if (!d.data || !d.readable) continue;
    loss l;
    l.entry = static_cast<int>(e);
    l.size = d.size;
    l.next = d.pz.next;
    if (d.size < next_slot_end) {
      // No range is set here; loss_at widens it later from the links it meets.
      l.emptied = true;
    } else if (d.pz.next >= 1 && d.held < d.pz.next - 1) {
      // With NEXT SLOT 11 and 7 slots held, slots 8 to 10 are lost.
      l.first = d.held + 1;
      l.last = d.pz.next - 1;
    } else {
      continue;
    }
    out.push_back(l);
  }
  return out;
}

// Fills `from` in each loss and the last slot of emptied files, so it has to run before the losses
// are put into words. `hit` holds pointers into `losses`, which must not grow meanwhile. A record
// is counted once for each set in which it points into a loss.
void count_pointing(const integrity::context& e, std::vector<loss>& losses) {
  if (losses.empty()) return;
  std::vector<loss*> hit;
  member_pointer mp{};
  set_pointer sp{};
  for (std::size_t s = 0; s < e.sets.size(); ++s) {
    const integrity::set_state& st = e.sets[s];
    const int set = static_cast<int>(s);
    for (std::size_t k = 0; k < st.members.size(); ++k) {
      const integrity::member_rec& m = st.members[k];
      // A record whose links were all resolved is skipped without reading its slot again; one bad
      // link is enough to look at the stored pointers.
      if (m.owner != bad_index && m.prev != bad_index && m.next != bad_index) continue;
      const sidx i = m.slot & integrity::m_index;
      if (!pointers(e, i, set, true, mp, sp)) continue;
      // A stored 0 is no pointer and is not looked up.
      for (std::int64_t dba : {mp.owner, mp.previous, mp.next})
        if (loss* l = dba != 0 ? loss_at(losses, dba) : nullptr) hit.push_back(l);
      if (hit.empty()) continue;
      int entry;
      std::int64_t slot;
      integrity::place_of(e, i, entry, slot);
      count(hit, entry, true);
    }
    for (std::size_t k = 0; k < st.owners.size(); ++k) {
      const integrity::owner_rec& o = st.owners[k];
      // Owners go the same way, with their first and last pointers.
      if (o.first != bad_index && o.last != bad_index) continue;
      const sidx i = o.slot & integrity::o_index;
      if (!pointers(e, i, set, false, mp, sp)) continue;
      for (std::int64_t dba : {sp.first, sp.last})
        if (loss* l = dba != 0 ? loss_at(losses, dba) : nullptr) hit.push_back(l);
      if (hit.empty()) continue;
      int entry;
      std::int64_t slot;
      integrity::place_of(e, i, entry, slot);
      count(hit, entry, false);
    }
  }
}

void tell_losses(const context& c, const std::vector<loss>& losses) {
  for (const loss& l : losses)
    companion::say("%s: %s lost (%s); %s", c.file_names[static_cast<std::size_t>(l.entry)].c_str(),
                   loss_range(l).c_str(), loss_why(l).c_str(), loss_pointing(c, l).c_str());
}

// The order of the tests matters: an emptied file that no link names has an empty range, and one
// with a single named slot must still say "to at least", not "slot 5".
std::string loss_range(const loss& l) {
  if (l.last < l.first) return "every slot";
  if (l.emptied) return "slots " + num(l.first) + " to at least " + num(l.last);
  if (l.first == l.last) return "slot " + num(l.first);
  return "slots " + num(l.first) + "-" + num(l.last);
}

// A zero slot is asked about first, as its reason lies in the slot and not in the file's size.
// Size 0 comes before `emptied`, which holds for such a file too.
std::string loss_why(const loss& l) {
  if (l.zero)
    return l.named ? "the slot is all zero: the record there is lost"
                   : "the slot is all zero and nothing names it: a slot of unknown kind";
  if (l.size == 0) return "the file is 0 bytes; its former size is unknown";
  if (l.emptied)
    return "the file is " + plural(l.size, "byte", "bytes") +
           ", too short for page zero; its former size is unknown";
  if (l.size < page_zero_len)
    return "the file is " + num(l.size) + " bytes, too short for page zero (NEXT SLOT " +
           num(l.next) + ")";
  return "the file is " + num(l.size) + " bytes, too short for NEXT SLOT " + num(l.next);
}

// Reads like "2 members and 1 owner in a, 1 member in b point into them". The verb follows the
// total over all files, "it" or "them" the number of slots lost.
std::string loss_pointing(const context& c, const loss& l) {
  const char* them = l.first == l.last ? "it" : "them";
  if (l.from.empty()) return std::string("nothing points into ") + them;
  std::string s;
  std::int64_t total = 0;
  for (const loss::pointing& p : l.from) {
    if (!s.empty()) s += ", ";
    if (p.members > 0) s += plural(p.members, "member", "members");
    if (p.members > 0 && p.owners > 0) s += " and ";
    if (p.owners > 0) s += plural(p.owners, "owner", "owners");
    s += " in " + c.file_names[static_cast<std::size_t>(p.entry)];
    total += p.members + p.owners;
  }
  return s + (total == 1 ? " points into " : " point into ") + them;
}

}  // namespace quarnel::repair
