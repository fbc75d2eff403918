// Fault injection for the repair: generated databases damaged at seeded places, one
// fault of every repairable kind and combinations of two and three; the copy must check
// clean, keep every record's data, leave the sources alone, repair to itself, and its
// log must undo it byte for byte.
#ifdef QUARNEL_HAVE_JSON
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "check/check_run.h"
#include "fixture/builder.h"
#include "fixture/generated_db.h"
#include "fixture/run.h"
#include "repair/repair_run.h"

namespace quarnel::repair::testing {
namespace {

namespace fx = quarnel::fixture;

// ---------------------------------------------------------------- faults

using fx::generate;
using fx::model;
using fx::occurrence;
using injection = fx::injector;

// The kind is more than a label: prove() compares it with "file-short" to decide on --accept-loss,
// and the test names are built from it. Two entries may share a kind.
struct fault {
  const char* kind;
  std::function<void(injection&)> damage;
};

// Position in this table matters. The index goes into the test names and into the random seed in
// prove(), and SeveralFaults draws modulo the table size, so adding or moving an entry changes
// which damage existing seeds produce.
const fault faults[] = {
    {"file-next-slot",
     [](injection& j) {
       // Gives a NEXT SLOT of 0 to -3, below the first slot number, 1.
       j.file(static_cast<int>(j.pick(2))).next = -static_cast<std::int64_t>(j.pick(4));
     }},
    {"file-short",
     [](injection& j) {
       // NEXT SLOT past the end of the file, which ends with a few bytes of a slot.
       int f = static_cast<int>(j.pick(2));
       // The number of slots, 1 to 6, that the header will claim beyond the end of the file.
       std::int64_t k = 1 + static_cast<std::int64_t>(j.pick(6));
       std::string p = j.path(f);
       // This damage needs the size of the real file, so it is queued and prove() runs it once
       // write_db has written the database. The captured reference to j holds because j outlives
       // the queue in prove().
       j.after.push_back([&j, f, k, p]() {
         std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(p));
         const fx::file_layout& g = j.m.b.layout.files[static_cast<std::size_t>(f)];
         // The first page holds no slots, hence the minus one. With 1024-byte pages of 4 slots, a
         // 5120-byte file has (5 - 1) * 4 = 16 slots; k = 3 then makes NEXT SLOT 20, claiming
         // slots 17 to 19.
         std::int64_t whole = (size / g.page_bytes - 1) * g.page_slots;
         fx::data_file& d = j.file(f);
         d.next = whole + 1 + k;
         // Opened for update without truncating, so that only the 8 bytes of NEXT SLOT at offset 8
         // are replaced and the tail is appended.
         std::FILE* out = std::fopen(p.c_str(), "r+b");
         std::fseek(out, 8, SEEK_SET);
         std::fwrite(&d.next, 8, 1, out);
         std::fseek(out, 0, SEEK_END);
         // Appends 4 to 7 bytes, so the file no longer ends on a page boundary.
         std::fwrite("\x07partial", 1, 4 + j.pick(4), out);
         std::fclose(out);
       });
     }},
    {"file-trailing",
     [](injection& j) {
       int f = static_cast<int>(j.pick(2));
       // Lowers NEXT SLOT by 1 to 3 and leaves the slots themselves as they were: from 12 down to
       // 10 hides slots 10 and 11. records_kept() then requires live records among them to lie
       // below NEXT SLOT again in the copy.
       j.file(f).next -= 1 + static_cast<std::int64_t>(j.pick(3));
     }},
    {"chain-head",
     [](injection& j) {
       fx::data_file& d = j.file(static_cast<int>(j.pick(2)));
       // NEXT SLOT itself is already one past the last slot in use, so adding 0 to 8 gives a head
       // that names no slot in use.
       d.dchain = d.next + static_cast<std::int64_t>(j.pick(9));
     }},
    {"slot-type",
     [](injection& j) {
       std::size_t n = j.fresh(j.m.notes);
       // Type numbers 7 to 906. The record is listed as quarantined, which makes records_kept()
       // expect its id word complemented instead of repaired.
       j.rid(n, static_cast<std::int16_t>(7 + j.pick(900)));
       j.quarantined.insert(n);
     }},
    {"slot-type",  // a member whose sets hold one record type in its file: the type comes back
     [](injection& j) {
       std::size_t e = j.fresh(j.members_of("STAFF"));
       // The good id word has to be saved before the next line overwrites it; the source files
       // will hold only the damaged one, so records_kept() takes the expected type from here.
       j.restored[e] = j.rid(e);
       j.rid(e, static_cast<std::int16_t>(7 + j.pick(900)));
     }},
    {"slot-file",
     [](injection& j) {
       std::size_t n = j.fresh(j.in_file(j.m.notes, 0));
       // The id word names a type that exists in the layout, unlike the made-up numbers of
       // slot-type; what is wrong is finding it in this file.
       j.rid(n, static_cast<std::int16_t>(fx::type_number(j.m.b.layout, "MEMO")));
       j.quarantined.insert(n);
     }},
    {"slot-dba",
     [](injection& j) {
       std::size_t r = j.any(j.m.live);
       // Bytes 2 to 9 of a live slot hold the record's own address. records_kept() compares the
       // repaired word with the address the builder assigned.
       fx::put_i64(j.slot_of(r), 2, j.dba(r) + 1000);
     }},
    {"slot-locked",
     [](injection& j) {
       std::size_t r = j.fresh(j.m.live);
       // Bit 0x4000 of the id word is the lock: type 3 becomes 0x4003. prove() passes
       // --clear-locks, and records_kept() expects the type number without the bit.
       j.rid(r, static_cast<std::int16_t>(j.rid(r) | 0x4000));
     }},
    {"chain-bad-link",
     [](injection& j) {
       int f = static_cast<int>(j.pick(2));
       // In a deleted slot, bytes 2 to 9 hold the chain link instead of an address. This link
       // lands 0 to 49 slots past the last one in use.
       fx::put_i64(j.slot_of(j.deleted_in(f).front()), 2,
                   j.file(f).next + static_cast<std::int64_t>(j.pick(50)));
     }},
    {"chain-live-link",
     [](injection& j) {
       int f = static_cast<int>(j.pick(2));
       // The link names a slot of the same file that holds a live record, so following the chain
       // without checking the id word would hand out a record's slot as free.
       fx::put_i64(j.slot_of(j.deleted_in(f).front()), 2,
                   j.place(j.any(j.in_file(j.m.live, f))).slot);
     }},
    {"chain-loop",
     [](injection& j) {
       std::vector<std::size_t> d = j.deleted_in(static_cast<int>(j.pick(2)));
       // The target may be the slot itself, when the pick is 0, which gives the shortest possible
       // loop.
       fx::put_i64(j.slot_of(d.front()), 2, j.place(d[j.pick(d.size())]).slot);
     }},
    {"chain-lost",
     [](injection& j) {
       std::size_t n = j.fresh(j.m.notes);
       // A negative id word marks a slot deleted: type 3 becomes ~3 = -4. No chain link is made to
       // lead here, so the slot is deleted yet unreachable. Listing the record in gone keeps
       // records_kept() from looking for it.
       j.rid(n, static_cast<std::int16_t>(~j.rid(n)));
       fx::put_i64(j.slot_of(n), 2, 0);
       j.gone.insert(n);
     }},
    {"set-bad-address",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       // Member pointers are three 8-byte words: owner at 0, previous at 8, next at 16. The last
       // member's next, normally 0, gets an address with a file number from 9 to 208.
       j.put_member(o.members.back(), o.set, 16,
                    fx::dba(9 + static_cast<unsigned>(j.pick(200)), 3));
     }},
    {"set-not-live",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       // The address is well formed but leads to a deleted slot, possibly in the other file.
       j.put_member(o.members.back(), o.set, 16,
                    j.dba(j.any(j.deleted_in(static_cast<int>(j.pick(2))))));
     }},
    {"set-member-type",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       // Here the target is a live record, so only its type shows that it cannot be the next
       // member.
       j.put_member(o.members.back(), o.set, 16, j.dba(j.any(j.m.notes)));
     }},
    {"set-owner",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       // Only the owner word of one member is changed; the previous and next words still hold it
       // in its old place in the list.
       j.put_member(j.any(o.members), o.set, 0, j.dba(j.any(j.m.notes)));
     }},
    {"set-previous",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       // The chain of next pointers stays whole, so the right previous pointer can still be
       // derived by walking forward.
       j.put_member(j.any(o.members), o.set, 8, j.dba(j.any(j.m.notes)));
     }},
    {"set-loop",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       // The last member points back to some member of its own list, or to itself, so a walk that
       // waits for a next of 0 would not end.
       j.put_member(o.members.back(), o.set, 16, j.dba(o.members[j.pick(o.members.size())]));
     }},
    {"set-last",
     [](injection& j) {
       const occurrence& o = j.any_occ(2);
       // Owner words are the count at 0, first at 8 and last at 16. Picking from size - 1 leaves
       // out the true last member: of three members only index 0 or 1 can be chosen. That is why
       // two members are required.
       j.put_owner(o.owner, o.set, 16, j.dba(o.members[j.pick(o.members.size() - 1)]));
     }},
    {"set-count",
     [](injection& j) {
       const occurrence& o = j.any_occ(1);
       std::int64_t n = static_cast<std::int64_t>(o.members.size());
       // Either n + 1 to n + 5 or n - 1, so the stored count differs from n in both cases; with
       // one member the low case stores 0.
       j.put_owner(o.owner, o.set, 0,
                   j.pick(2) ? n + 1 + static_cast<std::int64_t>(j.pick(5)) : n - 1);
     }},
    {"set-orphan",
     [](injection& j) {
       std::vector<std::size_t> depts;
       for (const occurrence& o : j.m.occ)
         if (o.set == "DEPTS") depts = o.members;
       // The employee gets an owner pointer, but neither the owner's words nor any member's next
       // is changed to include it.
       j.put_member(j.any(j.m.free_emps), "STAFF", 0, j.dba(j.any(depts)));
     }},
    {"set-half-disconnected",
     [](injection& j) {
       // Leaves the owner word alone and fills just one of previous and next, so the three words
       // no longer agree on whether the record is connected.
       j.put_member(j.any(j.m.free_emps), "STAFF", j.pick(2) ? 8 : 16, j.dba(j.any(j.m.live)));
     }},
};

// ---------------------------------------------------------------- the proof

// The bytes of a record's slot that a repair may change: its set pointers but their time
// stamps, its member pointers, the lock bit, and the address word (checked apart).
std::vector<bool> repairable(const model& m, std::size_t r, std::size_t slot_len) {
  // True means the byte may differ. Bytes 0 and 1 stay false, but records_kept() starts at byte 2
  // and checks the id word by value.
  std::vector<bool> mask(slot_len, false);
  const fx::type_layout& t =
      m.b.layout.types[static_cast<std::size_t>(fx::type_number(m.b.layout, m.type[r]))];
  // The offsets are indexed by set number, and a negative one means this type has no pointers for
  // that set. The 24 bytes cover the three words; what follows them is still compared.
  for (int off : t.owner_offset)
    if (off >= 0)
      for (int i = 0; i < 24; ++i) mask[static_cast<std::size_t>(off + i)] = true;
  for (int off : t.member_offset)
    if (off >= 0)
      for (int i = 0; i < 24; ++i) mask[static_cast<std::size_t>(off + i)] = true;
  for (int i = 2; i < 10; ++i) mask[static_cast<std::size_t>(i)] = true;
  return mask;
}

// Copies the bytes because fields such as the address at slot offset 2 need not be aligned. There
// is no bounds check: the caller must know that the field lies inside the string.
std::int16_t i16_at(const std::string& b, std::int64_t at) {
  std::int16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
std::int64_t i64_at(const std::string& b, std::int64_t at) {
  std::int64_t v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// Every live record of the source that was not quarantined is live in the copy at its
// address with the same bytes but for pointers and the lock bit; every quarantined slot
// keeps all its bytes but the record id word (complemented) and the chain link.
void records_kept(const model& m, const injection& j, const std::map<std::string, std::string>& src,
                  const std::map<std::string, std::string>& out) {
  // The model tells which records should exist, while src holds the bytes after damage. Expected
  // values therefore come from src only where the fault left them usable, and otherwise from the
  // builder's places or from j.restored.
  for (std::size_t r = 0; r < m.type.size(); ++r) {
    if (m.deleted[r] || j.gone.count(r)) continue;
    const fx::record_place& p = m.b.places[r];
    const std::string& name = m.b.layout.files[static_cast<std::size_t>(p.file)].name;
    const std::string& a = src.at(name);
    const std::string& b = out.at(name);
    std::size_t len =
        static_cast<std::size_t>(m.b.layout.files[static_cast<std::size_t>(p.file)].slot_bytes);
    // Must come before the substr calls: a short copy would give a short string, and the byte loop
    // would index past its end.
    ASSERT_LE(static_cast<std::size_t>(p.offset) + len, b.size()) << "record " << r;
    std::string sa = a.substr(static_cast<std::size_t>(p.offset), len);
    std::string sb = b.substr(static_cast<std::size_t>(p.offset), len);
    if (j.quarantined.count(r)) {
      // The complement is taken of the damaged word, not of the original type: a damaged type 7
      // must read as ~7 = -8 in the copy.
      EXPECT_EQ(i16_at(sb, 0), static_cast<std::int16_t>(~i16_at(sa, 0))) << "record " << r;
      EXPECT_EQ(sa.substr(10), sb.substr(10)) << "quarantined record " << r;
      continue;
    }
    // A record at or past NEXT SLOT would count as unused space even with all its bytes intact.
    EXPECT_LT(p.slot, i64_at(b, 8)) << "record " << r << " is past NEXT SLOT";
    const std::int16_t rid = j.restored.count(r) ? j.restored.at(r) : i16_at(sa, 0);
    EXPECT_EQ(i16_at(sb, 0), static_cast<std::int16_t>(rid & ~0x4000)) << "record " << r;
    EXPECT_EQ(i64_at(sb, 2), p.dba) << "record " << r;
    std::vector<bool> mask = repairable(m, r, len);
    for (std::size_t i = 2; i < len; ++i)
      if (!mask[i]) {
        ASSERT_EQ(sa[i], sb[i]) << "record " << r << " byte " << i;
      }
  }
}

// Undoing the log's changes, last first, gives the source files back.
void log_undoes(const std::map<std::string, std::string>& src,
                std::map<std::string, std::string> out) {
  // An empty string is the success result. The map is taken by value because undoing rewrites it,
  // and prove() still needs the repaired copy afterwards.
  ASSERT_EQ(undo_log(out), "");
  for (const auto& [name, b] : src) EXPECT_EQ(out.at(name), b) << name;
}

// The faults are indices into the table above and are applied in this order. The list must not be
// empty, since prove() reads its first element for the seed.
struct trial {
  std::uint32_t seed;
  std::vector<std::size_t> faults;
};

// The order is fixed: damage the model in memory, write it, run the queued edits on the files, and
// only then read src. Reading src earlier would miss the file-short edits and make the
// untouched-source check fail.
void prove(const trial& t) {
  model m = generate(t.seed);
  fx::temp_dir dir, outs;
  // The seed depends on the trial alone, so a failing trial can be repeated: seed 3 with fault 5
  // first gives 3 * 7919 + 5 = 23762.
  injection j{std::mt19937(t.seed * 7919u + static_cast<std::uint32_t>(t.faults.front())),
              m,
              dir.path,
              {},
              {},
              {},
              {},
              {}};
  for (std::size_t f : t.faults) faults[f].damage(j);
  fx::write_db(m.b, dir.path, "rp");
  for (auto& a : j.after) a();
  const std::map<std::string, std::string> src = files_of(dir.path);

  const std::string out = outs / "a";
  // A file cut short loses the slots it no longer holds: that needs consent.
  std::vector<std::string> args = {"--clear-locks", "rp", out};
  // The option goes to the front because the database name and the output directory come last.
  for (std::size_t f : t.faults)
    if (std::string(faults[f].kind) == "file-short") args.insert(args.begin(), "--accept-loss");
  outcome r = run_in_process(dir.path, args);
  // Status 1 means that changes were made, 0 that none were needed.
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(files_of(dir.path), src) << "a source file changed";
  std::map<std::string, std::string> copy = files_of(out);
  // The one extra file is repair.log.
  ASSERT_EQ(copy.size(), src.size() + 1);

  check::testing::outcome c = check::testing::run_in_process(out, {"--json", "rp"});
  EXPECT_EQ(c.status, 0) << c.out << "\nrepair:\n" << r.out;
  EXPECT_EQ(c.summary.value("errors", -1), 0);

  records_kept(m, j, src, copy);
  log_undoes(src, copy);

  // Repairing the copy again must find nothing to do. Only the names in src are compared below,
  // because the two logs differ.
  outcome again = run_in_process(out, {"--clear-locks", "rp", outs / "b"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  std::map<std::string, std::string> copy2 = files_of(outs / "b");
  for (const auto& [name, b] : src) EXPECT_EQ(copy2.at(name), copy.at(name)) << name;
}

constexpr std::uint32_t seeds[] = {3, 77, 5150};

// Runs every seed with every table entry, so each kind of damage meets several differently
// generated databases.
class OneFault : public ::testing::TestWithParam<std::tuple<std::uint32_t, std::size_t>> {};

TEST_P(OneFault, CopyChecksCleanAndKeepsEveryRecord) {
  auto [seed, f] = GetParam();
  prove({seed, {f}});
}

INSTANTIATE_TEST_SUITE_P(Seeds, OneFault,
                         ::testing::Combine(::testing::ValuesIn(seeds),
                                            ::testing::Range<std::size_t>(0, std::size(faults))),
                         [](const auto& c) {
                           // Test names allow letters, digits and underscores only, so the dashes
                           // are replaced. The index keeps the two slot-type entries apart:
                           // slot_type_4_seed3 and slot_type_5_seed3.
                           std::string k = faults[std::get<1>(c.param)].kind;
                           std::replace(k.begin(), k.end(), '-', '_');
                           return k + "_" + std::to_string(std::get<1>(c.param)) + "_seed" +
                                  std::to_string(std::get<0>(c.param));
                         });

class SeveralFaults : public ::testing::TestWithParam<std::uint32_t> {};

// Two or three faults of kinds chosen from the seed, anywhere in the database.
TEST_P(SeveralFaults, CopyChecksCleanAndKeepsEveryRecord) {
  std::mt19937 rng(GetParam());
  trial t{GetParam(), {}};
  // Gives 2 or 3 faults. The loop draws again on a repeated index, so the faults are distinct
  // entries, though both slot-type entries can occur together.
  std::size_t n = 2 + rng() % 2;
  while (t.faults.size() < n) {
    std::size_t f = rng() % std::size(faults);
    if (std::find(t.faults.begin(), t.faults.end(), f) == t.faults.end()) t.faults.push_back(f);
  }
  std::string kinds;
  for (std::size_t f : t.faults) kinds += std::string(" ") + faults[f].kind;
  // Puts the chosen kinds into any failure message, as the test name shows only the seed.
  SCOPED_TRACE("faults:" + kinds);
  prove(t);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeveralFaults, ::testing::Range<std::uint32_t>(100, 124));

// A consistent database: exit 0, files byte-identical, a log of the summary alone.
TEST(RepairConsistent, ChangesNothing) {
  for (std::uint32_t seed : seeds) {
    model m = generate(seed);
    fx::temp_dir dir, outs;
    fx::write_db(m.b, dir.path, "rp");
    outcome r = run_in_process(dir.path, {"--json", "rp", outs / "a"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::map<std::string, std::string> src = files_of(dir.path), copy = files_of(outs / "a");
    for (const auto& [name, b] : src) EXPECT_EQ(copy.at(name), b) << name;
    std::vector<nlohmann::json> log = json_lines(copy.at("repair.log"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["summary"]["changes"], 0);
    EXPECT_EQ(log[0]["summary"]["check"]["errors"], 0);
    // With --json, standard output must carry the same lines as the log file.
    EXPECT_EQ(json_lines(r.out), log);
  }
}

// An occurrence whose owner lost its set pointer: with --orphans=reconnect its members
// come back in ascending address order; with disconnect they are cut loose.
TEST(RepairOrphans, ReconnectOrDisconnect) {
  model m = generate(3);
  const occurrence* o = nullptr;
  // Takes the largest STAFF occurrence, the first one on a tie. At least two members are needed,
  // or the rebuilt order could not be seen.
  for (const occurrence& x : m.occ)
    if (x.set == "STAFF" && x.members.size() >= 2 && (!o || x.members.size() > o->members.size()))
      o = &x;
  ASSERT_NE(o, nullptr);
  injection j{std::mt19937(1), m, "", {}, {}, {}, {}, {}};
  // Clears the owner's count, first and last. The members still name it as their owner, which is
  // the evidence that reconnecting works from.
  for (int f : {0, 8, 16}) j.put_owner(o->owner, "STAFF", f, 0);
  fx::temp_dir dir, outs;
  fx::write_db(m.b, dir.path, "rp");
  std::vector<std::int64_t> want;
  for (std::size_t r : o->members) want.push_back(m.b.places[r].dba);
  // The expected list order is by address, whatever order the members had before the damage.
  std::sort(want.begin(), want.end());
  const int set = fx::set_number(m.b.layout, "STAFF");
  const int owner_at =
      m.b.layout.types[static_cast<std::size_t>(fx::type_number(m.b.layout, "DEPT"))]
          .owner_offset[static_cast<std::size_t>(set)];
  const int member_at = fx::member_offset(m.b.layout, set, fx::type_number(m.b.layout, "EMP"));
  // Finds a record's byte offset by its address. The file name serves only the failure message; it
  // does not narrow the search.
  auto slot_at = [&](const std::string& file, std::int64_t dba) {
    for (std::size_t r = 0; r < m.type.size(); ++r)
      if (m.b.places[r].dba == dba) return static_cast<std::int64_t>(m.b.places[r].offset);
    ADD_FAILURE() << "no record at " << dba << " in " << file;
    return std::int64_t{0};
  };
  const std::int64_t owner_dba = m.b.places[o->owner].dba;

  for (const char* mode : {"reconnect", "disconnect"}) {
    SCOPED_TRACE(mode);
    const bool re = std::string(mode) == "reconnect";
    std::string out = outs / mode;
    outcome r = run_in_process(dir.path, {std::string("--orphans=") + mode, "rp", out});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    std::string f = bytes_of(out + "/rp.d01");
    std::int64_t own = slot_at("rp.d01", owner_dba);
    std::int64_t n = static_cast<std::int64_t>(want.size());
    EXPECT_EQ(i64_at(f, own + owner_at), re ? n : 0);
    EXPECT_EQ(i64_at(f, own + owner_at + 8), re ? want.front() : 0);
    EXPECT_EQ(i64_at(f, own + owner_at + 16), re ? want.back() : 0);
    for (std::size_t k = 0; k < want.size(); ++k) {
      std::int64_t at = slot_at("rp.d01", want[k]) + member_at;
      EXPECT_EQ(i64_at(f, at), re ? owner_dba : 0);
      // The ends of the list hold 0. For members a, b, c in address order, a has previous 0 and
      // next b, b has a and c, and c has b and 0. After a disconnect every word is 0.
      EXPECT_EQ(i64_at(f, at + 8), re && k > 0 ? want[k - 1] : 0);
      EXPECT_EQ(i64_at(f, at + 16), re && k + 1 < want.size() ? want[k + 1] : 0);
    }
    // The summary is the last line of the log, after one line for each change.
    nlohmann::json s = json_lines(bytes_of(out + "/repair.log")).back()["summary"];
    EXPECT_EQ(s["reconnected"], re ? n : 0);
    EXPECT_EQ(s["disconnected"], re ? 0 : n);
    EXPECT_EQ(s["check"]["errors"], 0);
  }
}

// The text form of the log: one line a change in the checker's FILE:SLOT: shape, then
// the summary; --dry-run writes nothing.
TEST(RepairLog, TextLinesAndDryRun) {
  model m = generate(77);
  std::size_t r = m.live[1];
  const fx::record_place p = m.b.places[r];
  // Adding 5 to the address raises its slot part by 5, so for slot 4 of file 0 the expected line
  // reads [0:9] -> [0:4].
  fx::put_i64(m.b.files[static_cast<std::size_t>(p.file)].slots[p.slot], 2, p.dba + 5);
  fx::temp_dir dir, outs;
  fx::write_db(m.b, dir.path, "rp");
  const std::string file = m.b.layout.files[static_cast<std::size_t>(p.file)].name;
  const std::string slot = std::to_string(p.slot);
  const std::string want_line = file + ":" + slot + ": changed: database address: [" +
                                std::to_string(p.file) + ":" + std::to_string(p.slot + 5) +
                                "] -> [" + std::to_string(p.file) + ":" + slot + "] [slot-dba]\n";
  outcome dry = run_in_process(dir.path, {"-n", "rp", outs / "none"});
  // A dry run returns the same status as a real one, so 1 here means that changes are needed
  // although nothing was written.
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_EQ(dry.out.substr(0, want_line.size()), want_line);
  EXPECT_NE(dry.out.find("\nsummary of rp: 1 change (slot-dba 1), 0 slots quarantined"),
            std::string::npos)
      << dry.out;
  EXPECT_FALSE(std::filesystem::exists(outs / "none"));

  outcome run = run_in_process(dir.path, {"rp", outs / "a"});
  EXPECT_EQ(run.status, 1);
  // The two runs must print the same text but for one phrase, so the expected output is derived
  // from the dry run by replacing the 17 characters of "the repaired data".
  std::string want_run = dry.out;
  std::size_t at = want_run.find("the repaired data");
  ASSERT_NE(at, std::string::npos);
  want_run.replace(at, 17, "the copy");
  EXPECT_EQ(run.out, want_run);
  std::vector<nlohmann::json> log = json_lines(bytes_of(outs / "a/repair.log"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["kind"], "slot-dba");
  EXPECT_EQ(log[0]["file"], file);
  EXPECT_EQ(log[0]["slot"], p.slot);
  // The logged offset counts from the start of the file and points at the changed word, 2 bytes
  // into the slot, after the id word.
  EXPECT_EQ(log[0]["offset"], p.offset + 2);
  EXPECT_EQ(log[0]["what"], "database address");
  const std::string want_value = std::string("[") + std::to_string(p.file) + ":" + slot + "]";
  EXPECT_EQ(log[0]["after_value"], want_value);
  EXPECT_EQ(log[1]["summary"]["changes"], 1);
  EXPECT_EQ(log[1]["summary"]["kinds"], (nlohmann::json{{"slot-dba", 1}}));
}

}  // namespace
}  // namespace quarnel::repair::testing
#endif
