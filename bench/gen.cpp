// quarnel_benchgen: writes a database for the benchmark, a dictionary `NAME.dbd` and
// a data file `NAME.d01` of a chosen size, into a directory.
//
// The data file is written page by page from one reused block, so memory stays small
// whatever its size. Its contents are made up from a fixed seed (the same arguments
// give the same bytes) and look like a small order-entry database: six record types
// of different lengths, every field type, arrays with and without runs of equal
// elements, groups and group arrays, owners and members of several sets, optional
// keys, time stamps, some locked records and a share of deleted slots on a delete
// chain.
//
//   quarnel_benchgen [--seed N] [--name NAME] DIR MIB

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture/fixture.h"

namespace {

namespace fx = quarnel::fixture;

// ---------------------------------------------------------------- random numbers

struct rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A number from 0 to n - 1.
  std::uint32_t below(std::uint32_t n) {
    return static_cast<std::uint32_t>((next() >> 32) * n >> 32);
  }
  std::int32_t range(std::int32_t lo, std::int32_t hi) {
    return lo + static_cast<std::int32_t>(below(static_cast<std::uint32_t>(hi - lo + 1)));
  }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// ---------------------------------------------------------------- word lists

// Latin-1 bytes in a few names, so that escaped output shows up as in real data.
const char* const first_names[] = {"Anna", "Bruno", "Clara", "Dieter", "Elise", "Franz",
                                   "Greta", "Hugo", "Ines", "Jonas", "Karin", "Lukas",
                                   "Marta", "Nils", "Olga", "Paul", "Ren\xe9", "Sofia",
                                   "Tom\xe1s", "Ulla", "Viktor", "Wanda", "Yusuf", "Zo\xeb"};
const char* const last_names[] = {"Adler", "Becker", "Costa", "Dubois", "Eriksen", "Fischer",
                                  "Garcia", "Hansen", "Ivanova", "Jensen", "Keller", "Lange",
                                  "M\xfcller", "Novak", "Olsen", "Peters", "Quist", "Rossi",
                                  "Schmidt", "Tanaka", "Uhl", "Vogel", "Weber", "Zimmer"};
const char* const cities[] = {"Amsterdam", "Basel", "Cork", "Dresden", "Esbjerg", "Faro",
                              "Graz", "Helsinki", "Innsbruck", "Krak\xf3w", "Lyon", "Malm\xf6",
                              "Nantes", "Oslo", "Porto", "Riga", "Salzburg", "Turku",
                              "Utrecht", "Valencia", "Wien", "Z\xfcrich"};
const char* const streets[] = {"Main Street", "Harbour Road", "Mill Lane", "Station Square",
                               "Church Walk", "Market Place", "Bridge Street", "Park Avenue",
                               "Old Quay", "Garden Row", "King's Road", "Lime Grove"};
const char* const words[] = {"bolt",   "washer", "bracket", "hinge",  "spring", "gasket",
                             "valve",  "flange", "bearing", "sleeve", "clamp",  "rivet",
                             "pulley", "shaft",  "coupler", "seal",   "nozzle", "filter",
                             "sensor", "relay",  "switch",  "cable",  "fuse",   "lamp"};
const char* const phrases[] = {"customer called about delivery",
                               "invoice sent twice, credit note issued",
                               "prefers delivery before noon",
                               "price agreed by phone",
                               "back order until next week",
                               "damaged on arrival, replacement sent",
                               "ask for \"Mr. Lange\" at the gate",
                               "discount 5% on repeat orders",
                               "see also order history",
                               "new address from March"};

template <std::size_t N>
const char* pick(rng& r, const char* const (&list)[N]) {
  return list[r.below(static_cast<std::uint32_t>(N))];
}

// ---------------------------------------------------------------- dictionary layout

// How a field's bytes are made up.
enum class gen {
  id,        // a number that grows with the slot
  person,    // first and last name
  city,
  street,
  word,      // a part name
  code,      // letters and digits
  note,      // free text with tabs and line feeds now and then
  phones,    // array of strings, some empty
  tags,      // array of short words, the rest empty
  flag,      // one character
  money,     // double with cents
  ratio,     // float
  small,     // short count
  date,      // yyyymmdd as an integer
  ref,       // database address of some slot
  runs,      // array: a few values, then runs of equal values and zeros
  distinct,  // array: every element differs
  sparse,    // array of addresses, the tail empty
  group,     // group (or group array): some elements used, the rest zero
};

struct field_plan {
  const char* name;
  char type;
  std::int16_t elem_len;  // bytes of one element; for 'c' the bytes of one string
  std::array<std::int16_t, 4> dims;
  gen g;
  int key = -1;  // optional key number
  bool unsig = false;
  bool in_group = false;  // member of the group field before it
};

// A member of the group field in front of it.
field_plan member(field_plan f) {
  f.in_group = true;
  return f;
}

struct record_plan {
  const char* name;
  bool timestamped;
  int weight;  // share of the slots, out of the sum of all weights
  std::vector<field_plan> fields;
};

struct set_plan {
  const char* name;
  int owner;
  std::vector<int> members;
  bool timestamped;
};

constexpr int type_system = 0, type_customer = 1, type_order = 2, type_item = 3,
              type_note = 4, type_part = 5;
constexpr int key_count = 10;

std::vector<record_plan> record_plans() {
  using d = std::array<std::int16_t, 4>;
  return {
      {"SYSTEM", false, 0, {}},
      {"CUSTOMER",
       true,
       14,
       {{"cust_no", 'l', 4, d{}, gen::id},
        {"cust_name", 'c', 32, d{32}, gen::person, 0},
        {"city", 'c', 20, d{20}, gen::city, 1},
        {"address", 'g', 0, d{}, gen::group},
        member({"street", 'c', 28, d{28}, gen::street}),
        member({"zip", 'l', 4, d{}, gen::small}),
        member({"country", 's', 2, d{}, gen::small}),
        {"phones", 'c', 16, d{3, 16}, gen::phones},
        {"balance", 'F', 8, d{}, gen::money},
        {"credit_limit", 'f', 4, d{}, gen::ratio},
        {"status", 's', 2, d{}, gen::small, -1, true},
        {"vip", 'c', 1, d{}, gen::flag},
        {"last_orders", 'd', 8, d{4}, gen::sparse}}},
      {"ORDER",
       true,
       30,
       {{"order_no", 'i', 4, d{}, gen::id, -1, true},
        {"customer", 'd', 8, d{}, gen::ref},
        {"order_date", 'l', 4, d{}, gen::date},
        {"total", 'F', 8, d{}, gen::money},
        {"lines", 'g', 0, d{5}, gen::group},
        member({"item_no", 'i', 4, d{}, gen::small}),
        member({"descr", 'c', 16, d{16}, gen::word}),
        member({"price", 'f', 4, d{}, gen::ratio}),
        member({"qty", 's', 2, d{}, gen::small}),
        {"discounts", 'f', 4, d{6}, gen::runs},
        {"flags", 's', 2, d{8}, gen::runs}}},
      {"ITEM",
       false,
       32,
       {{"item_no", 'i', 4, d{}, gen::id},
        {"code", 'c', 8, d{8}, gen::code, 2},
        {"qty", 's', 2, d{}, gen::small},
        {"price", 'F', 8, d{}, gen::money},
        {"weights", 'f', 4, d{6}, gen::distinct},
        {"lot", 'l', 4, d{}, gen::id, -1, true}}},
      {"NOTE",
       true,
       10,
       {{"note_no", 'l', 4, d{}, gen::id},
        {"author", 'c', 20, d{20}, gen::person, 3},
        {"subject_of_the_note_in_full", 'c', 40, d{40}, gen::note},
        {"text", 'c', 96, d{96}, gen::note},
        {"tags", 'c', 10, d{4, 10}, gen::tags},
        {"counters", 'l', 4, d{4, 4}, gen::runs},
        {"refs", 'd', 8, d{3}, gen::sparse}}},
      {"PART",
       false,
       14,
       {{"part_no", 'i', 4, d{}, gen::id, 4},
        {"part_descr", 'c', 40, d{40}, gen::word, 5},
        {"unit_price", 'F', 8, d{}, gen::money, 6},
        {"dims", 'f', 4, d{3}, gen::distinct},
        {"stock", 'l', 4, d{12}, gen::runs},
        {"bins", 's', 2, d{4}, gen::runs, 7},
        {"supplier", 'd', 8, d{}, gen::ref, 8},
        {"grade", 'c', 1, d{}, gen::flag, 9}}},
  };
}

std::vector<set_plan> set_plans() {
  return {{"CUSTOMERS", type_system, {type_customer}, false},
          {"PARTS", type_system, {type_part}, false},
          {"CUST_ORDERS", type_customer, {type_order}, true},
          {"CUST_NOTES", type_customer, {type_note}, false},
          {"ORDER_LINES", type_order, {type_item}, false},
          {"PART_ITEMS", type_part, {type_item}, true},
          {"PART_NOTES", type_part, {type_note}, false}};
}

int elem_count(const std::array<std::int16_t, 4>& dims) {
  int n = 1;
  for (std::int16_t x : dims) {
    if (x == 0) break;
    n *= x;
  }
  return n;
}

// Bytes of a field that is no group: a character field's dimensions count characters.
int field_len(const field_plan& f) {
  return f.type == 'c' ? elem_count(f.dims) : f.elem_len * elem_count(f.dims);
}

int align_of(char type) {
  switch (type) {
    case 'c': return 1;
    case 's': return 2;
    case 'd':
    case 'F': return 8;
    default: return 4;
  }
}

int align_up(int v, int a) { return (v + a - 1) / a * a; }

// A field as laid out in the slot.
struct field_at {
  field_plan plan;
  int index;     // in the field table
  int offset;    // from the start of the slot
  int len;       // whole field
  int elem;      // one element (a group element holds all its members)
  int count;     // elements
  std::vector<int> members;  // of a group: indexes into the record's fields
};

struct record_at {
  record_plan plan;
  int rec_len = 0;
  std::vector<field_at> fields;
  std::vector<int> owner_offsets;   // one per set, -1 when not the owner
  std::vector<int> member_offsets;  // one per set, -1 when not a member
};

struct layout {
  fx::dictionary dict;
  std::vector<record_at> records;
  std::vector<set_plan> sets;
  int slot_len = 0;
  int page_slots = 0;
  int page_bytes = 4096;
  unsigned file_no = 1;  // the data file's place in the file table
};

layout make_layout(const std::string& name) {
  layout lay;
  lay.sets = set_plans();
  auto plans = record_plans();
  for (std::size_t r = 0; r < plans.size(); ++r) {
    record_at rec;
    rec.plan = plans[r];
    bool has_keys = std::any_of(rec.plan.fields.begin(), rec.plan.fields.end(),
                                [](const field_plan& f) { return f.key >= 0; });
    int at = rec.plan.timestamped ? 18 : 10;
    if (has_keys) at += (key_count + 7) / 8;
    at = align_up(at, 4);
    for (const set_plan& s : lay.sets) {
      rec.owner_offsets.push_back(s.owner == static_cast<int>(r) ? at : -1);
      if (s.owner == static_cast<int>(r)) at += 28;
    }
    for (const set_plan& s : lay.sets) {
      bool m = std::find(s.members.begin(), s.members.end(), static_cast<int>(r)) != s.members.end();
      at = align_up(at, 4);
      rec.member_offsets.push_back(m ? at : -1);
      if (m) at += 24;
    }
    // Fields in order; a group's members follow it and lie inside its first element.
    for (std::size_t i = 0; i < rec.plan.fields.size(); ++i) {
      const field_plan& f = rec.plan.fields[i];
      field_at fa{f, 0, 0, 0, 0, elem_count(f.dims), {}};
      if (f.type == 'g') {
        int a = 1, rel = 0;
        for (std::size_t j = i + 1; j < rec.plan.fields.size() && rec.plan.fields[j].in_group; ++j) {
          const field_plan& m = rec.plan.fields[j];
          a = std::max(a, align_of(m.type));
          rel = align_up(rel, align_of(m.type)) + field_len(m);
          fa.members.push_back(static_cast<int>(j));
        }
        fa.elem = align_up(rel, a);
        at = align_up(at, a);
        fa.len = fa.elem * fa.count;
      } else {
        fa.elem = f.elem_len;
        fa.len = field_len(f);
        fa.count = fa.len / fa.elem;
        if (!f.in_group) at = align_up(at, align_of(f.type));
      }
      if (f.in_group) {
        // Placed inside the first element of the group, which is already laid out.
        std::size_t g = i;
        while (g > 0 && rec.plan.fields[g].type != 'g') --g;
        const field_at& grp = rec.fields.at(g);
        int rel = 0;
        for (int j : grp.members) {
          const field_plan& m = rec.plan.fields[static_cast<std::size_t>(j)];
          rel = align_up(rel, align_of(m.type));
          if (j == static_cast<int>(i)) break;
          rel += field_len(m);
        }
        fa.offset = grp.offset + rel;
      } else {
        fa.offset = at;
        at += fa.len;
      }
      rec.fields.push_back(fa);
    }
    rec.rec_len = align_up(at, 4);
    lay.records.push_back(rec);
  }
  for (const record_at& r : lay.records) lay.slot_len = std::max(lay.slot_len, r.rec_len);
  lay.page_slots = (lay.page_bytes - 4) / lay.slot_len;

  fx::dictionary& d = lay.dict;
  d.page_size = static_cast<std::int16_t>(lay.page_bytes);
  d.files.push_back({name + ".k01", 'k', 0, 0, static_cast<std::int16_t>(lay.page_bytes)});
  d.files.push_back({name + ".d01", 'd', static_cast<std::int16_t>(lay.page_slots),
                     static_cast<std::int16_t>(lay.slot_len), static_cast<std::int16_t>(lay.page_bytes)});
  for (std::size_t r = 0; r < lay.records.size(); ++r) {
    record_at& rec = lay.records[r];
    int first = static_cast<int>(d.fields.size());
    bool system = rec.plan.fields.empty();
    d.records.push_back({static_cast<std::uint16_t>(lay.file_no), static_cast<std::int16_t>(rec.rec_len),
                         static_cast<std::int16_t>(system ? 0 : first),
                         static_cast<std::int16_t>(system ? -1 : static_cast<int>(rec.fields.size())),
                         static_cast<std::uint16_t>(rec.plan.timestamped ? 1 : 0)});
    d.rec_names.push_back(rec.plan.name);
    for (field_at& fa : rec.fields) {
      fa.index = static_cast<int>(d.fields.size());
      std::uint16_t flags = 0;
      if (fa.plan.in_group) flags |= 2;
      if (fa.plan.unsig) flags |= 4;
      if (fa.plan.key >= 0) flags = static_cast<std::uint16_t>(flags | fx::opt_key_flag(fa.plan.key));
      d.fields.push_back({fa.plan.type, static_cast<std::int16_t>(fa.len), fa.plan.dims,
                          static_cast<std::int16_t>(fa.offset), static_cast<std::int16_t>(r), flags});
      d.fld_names.push_back(fa.plan.name);
    }
  }
  for (std::size_t s = 0; s < lay.sets.size(); ++s) {
    const set_plan& ss = lay.sets[s];
    d.sets.push_back({static_cast<std::int16_t>(ss.owner),
                      static_cast<std::int16_t>(lay.records[static_cast<std::size_t>(ss.owner)].owner_offsets[s]),
                      static_cast<std::int16_t>(d.members.size()), static_cast<std::int16_t>(ss.members.size()),
                      static_cast<std::int16_t>(ss.timestamped ? 1 : 0)});
    for (int m : ss.members)
      d.members.push_back({static_cast<std::int16_t>(m),
                           static_cast<std::int16_t>(lay.records[static_cast<std::size_t>(m)].member_offsets[s])});
    d.set_names.push_back(ss.name);
  }
  d.sort_entries = 2;
  d.key_entries = key_count;
  return lay;
}

// ---------------------------------------------------------------- slot contents

struct writer {
  unsigned char* p;  // the slot
  template <class T>
  void put(int at, T v) { std::memcpy(p + at, &v, sizeof v); }
  void text(int at, int room, const std::string& s) {
    // Always leaves a NUL inside the field, as the engine stores strings.
    std::size_t n = std::min(s.size(), static_cast<std::size_t>(room - 1));
    std::memcpy(p + at, s.data(), n);
  }
};

struct filler {
  const layout& lay;
  rng r;
  std::int64_t slots;  // slots in the file

  std::int64_t any_dba() {
    return fx::dba(lay.file_no, 1 + static_cast<std::int64_t>(r.next() % static_cast<std::uint64_t>(slots)));
  }
  std::int32_t when() { return 1420070400 + r.range(0, 315'000'000); }  // 2015 to 2024

  std::string make_text(gen g, int room) {
    std::string s;
    switch (g) {
      case gen::person:
        s = std::string(pick(r, first_names)) + " " + pick(r, last_names);
        break;
      case gen::city: s = pick(r, cities); break;
      case gen::street: s = std::to_string(r.range(1, 240)) + " " + pick(r, streets); break;
      case gen::word:
        s = std::string(pick(r, words)) + " " + std::to_string(r.range(4, 60)) + "mm " + pick(r, words);
        break;
      case gen::code: {
        static const char alnum[] = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
        for (int i = 0; i < 7; ++i) s += alnum[r.below(sizeof alnum - 1)];
        break;
      }
      case gen::note:
        s = pick(r, phrases);
        while (static_cast<int>(s.size()) < room * 3 / 4) {
          s += r.chance(15) ? "\n" : r.chance(10) ? "\t" : "; ";
          s += pick(r, phrases);
        }
        break;
      case gen::tags: s = pick(r, words); break;
      default: break;
    }
    return s;
  }

  // One element of a scalar type.
  void scalar(writer& w, const field_plan& f, int at, std::int64_t slot) {
    switch (f.type) {
      case 'c':
        if (f.elem_len == 1) {
          w.put<char>(at, "YNAB-"[r.below(5)]);
        } else {
          w.text(at, f.elem_len, make_text(f.g, f.elem_len));
        }
        break;
      case 'd': w.put<std::int64_t>(at, any_dba()); break;
      case 'F': w.put<double>(at, static_cast<double>(r.range(0, 9'999'999)) / 100.0); break;
      case 'f': w.put<float>(at, static_cast<float>(r.unit() * 500.0)); break;
      case 's': w.put<std::int16_t>(at, static_cast<std::int16_t>(r.range(0, 999))); break;
      default:  // 'i', 'l'
        if (f.g == gen::id) {
          w.put<std::int32_t>(at, static_cast<std::int32_t>(slot * 7 + 100000));
        } else if (f.g == gen::date) {
          w.put<std::int32_t>(at, 20150101 + r.range(0, 9) * 10000 + r.range(0, 11) * 100 + r.range(0, 27));
        } else {
          w.put<std::int32_t>(at, r.range(0, 99999));
        }
        break;
    }
  }

  void field(writer& w, const record_at& rec, const field_at& fa, std::int64_t slot) {
    const field_plan& f = fa.plan;
    if (f.in_group) return;  // filled with its group
    switch (f.g) {
      case gen::group: {
        int used = fa.count == 1 ? 1 : r.range(1, fa.count);
        for (int e = 0; e < used; ++e)
          for (int j : fa.members) {
            const field_at& m = rec.fields[static_cast<std::size_t>(j)];
            scalar(w, m.plan, m.offset + e * fa.elem, slot);
          }
        return;
      }
      case gen::phones:
        for (int e = 0; e < fa.count; ++e)
          if (e == 0 || r.chance(40)) {
            char phone[24];
            std::snprintf(phone, sizeof phone, "+%d %d", r.range(30, 49), r.range(100000, 99999999));
            w.text(fa.offset + e * f.elem_len, f.elem_len, phone);
          }
        return;
      case gen::tags: {
        int used = r.range(0, fa.count);
        for (int e = 0; e < used; ++e) w.text(fa.offset + e * f.elem_len, f.elem_len, make_text(f.g, f.elem_len));
        return;
      }
      case gen::sparse: {
        int used = r.range(0, fa.count);
        for (int e = 0; e < used; ++e) w.put<std::int64_t>(fa.offset + e * 8, any_dba());
        return;
      }
      case gen::runs: {
        // A few values, then a run of one repeated value, then zeros.
        int e = 0, lead = r.range(0, fa.count / 3);
        for (; e < lead; ++e) scalar(w, f, fa.offset + e * fa.elem, slot);
        if (e < fa.count) {
          scalar(w, f, fa.offset + e * fa.elem, slot);
          int run = r.range(1, fa.count - e);
          for (int k = 1; k < run; ++k)
            std::memcpy(w.p + fa.offset + (e + k) * fa.elem, w.p + fa.offset + e * fa.elem,
                        static_cast<std::size_t>(fa.elem));
        }
        return;
      }
      case gen::distinct:
        for (int e = 0; e < fa.count; ++e)
          w.put<float>(fa.offset + e * 4, static_cast<float>(e + 1) * 0.75f + static_cast<float>(r.unit()));
        return;
      default:
        for (int e = 0; e < fa.count; ++e) scalar(w, f, fa.offset + e * fa.elem, slot);
        return;
    }
  }

  // A live record of type `t` in `slot`.
  void record(unsigned char* p, int t, std::int64_t slot, bool locked) {
    const record_at& rec = lay.records[static_cast<std::size_t>(t)];
    writer w{p};
    w.put<std::uint16_t>(0, static_cast<std::uint16_t>(t | (locked ? 0x4000 : 0)));
    w.put<std::int64_t>(2, fx::dba(lay.file_no, slot));
    int bitmap = 10;
    if (rec.plan.timestamped) {
      std::int32_t c = when();
      w.put<std::int32_t>(10, c);
      w.put<std::int32_t>(14, r.chance(70) ? c + r.range(0, 90'000'000) : c);
      bitmap = 18;
    }
    for (const field_at& fa : rec.fields)
      if (fa.plan.key >= 0 && r.chance(80)) p[bitmap + fa.plan.key / 8] |= static_cast<unsigned char>(0x80 >> (fa.plan.key % 8));
    for (std::size_t s = 0; s < lay.sets.size(); ++s) {
      if (rec.owner_offsets[s] >= 0) {
        int at = rec.owner_offsets[s];
        std::int64_t count = r.chance(20) ? 0 : r.range(1, t == type_system ? 900000 : 40);
        w.put<std::int64_t>(at, count);
        w.put<std::int64_t>(at + 8, count ? any_dba() : 0);
        w.put<std::int64_t>(at + 16, count ? any_dba() : 0);
        if (lay.sets[s].timestamped) w.put<std::int32_t>(at + 24, when());
      }
      if (rec.member_offsets[s] >= 0) {
        int at = rec.member_offsets[s];
        w.put<std::int64_t>(at, any_dba());
        w.put<std::int64_t>(at + 8, r.chance(25) ? 0 : any_dba());
        w.put<std::int64_t>(at + 16, r.chance(25) ? 0 : any_dba());
      }
    }
    for (const field_at& fa : rec.fields) field(w, rec, fa, slot);
  }
};

// ---------------------------------------------------------------- the files

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "quarnel_benchgen: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void write_all(int fd, const unsigned char* p, std::size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail("cannot write " + path);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: quarnel_benchgen [--seed N] [--name NAME] DIR MIB\n"
               "  writes DIR/NAME.dbd and a data file DIR/NAME.d01 of MIB MiB (NAME: bench)\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 20240601;
  std::string name = "bench";
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      usage();
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 2) usage();
  const std::string dir = pos[0];
  char* end = nullptr;
  double mib = std::strtod(pos[1].c_str(), &end);
  if (end == pos[1].c_str() || *end != '\0' || !(mib > 0)) usage();

  layout lay = make_layout(name);
  const std::string dbd = dir + "/" + name + ".dbd";
  const std::string dat = dir + "/" + name + ".d01";
  fx::write_file(dbd, fx::dictionary_bytes(lay.dict));

  const auto target = static_cast<std::int64_t>(mib * 1024 * 1024);
  const std::int64_t pages = std::max<std::int64_t>(1, target / lay.page_bytes - 1);
  const std::int64_t slots = pages * lay.page_slots;

  int fd = ::open(dat.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot create " + dat);

  // Record types by weight; slot 1 holds the system record.
  std::vector<int> wheel;
  for (std::size_t t = 0; t < lay.records.size(); ++t)
    for (int k = 0; k < lay.records[t].plan.weight; ++k) wheel.push_back(static_cast<int>(t));

  filler fill{lay, rng{seed}, slots};
  constexpr std::int64_t block_pages = 64;
  const auto page_len = static_cast<std::size_t>(lay.page_bytes);
  std::vector<unsigned char> block(page_len * block_pages);
  std::vector<std::int64_t> per_type(lay.records.size(), 0);
  std::int64_t deleted = 0, locked = 0, dchain = 0;

  // Page zero: its first 24 bytes are rewritten once the delete chain is known.
  std::vector<unsigned char> page0(page_len, 0);
  write_all(fd, page0.data(), page0.size(), dat);

  std::int64_t slot = 1;
  for (std::int64_t p = 0; p < pages; p += block_pages) {
    std::int64_t n = std::min(block_pages, pages - p);
    std::fill(block.begin(), block.end(), 0);
    for (std::int64_t q = 0; q < n; ++q) {
      unsigned char* page = block.data() + static_cast<std::size_t>(q) * page_len;
      std::uint32_t page_no = static_cast<std::uint32_t>(p + q + 1);
      std::memcpy(page, &page_no, 4);
      for (int k = 0; k < lay.page_slots; ++k, ++slot) {
        unsigned char* s = page + 4 + static_cast<std::size_t>(k) * static_cast<std::size_t>(lay.slot_len);
        int t = slot == 1 ? type_system : wheel[fill.r.below(static_cast<std::uint32_t>(wheel.size()))];
        bool lock = slot > 1 && fill.r.chance(2);
        fill.record(s, t, slot, lock);
        ++per_type[static_cast<std::size_t>(t)];
        if (slot > 1 && fill.r.chance(6)) {
          // Deleted: the old record's bytes stay, the id word is complemented and the
          // address field links to the slot deleted before it.
          std::uint16_t word;
          std::memcpy(&word, s, 2);
          word = static_cast<std::uint16_t>(~word);
          std::memcpy(s, &word, 2);
          std::memcpy(s + 2, &dchain, 8);
          dchain = slot;
          ++deleted;
        } else if (lock) {
          ++locked;
        }
      }
    }
    write_all(fd, block.data(), page_len * static_cast<std::size_t>(n), dat);
  }

  fx::buffer pz(24, 0);
  fx::put_i64(pz, 0, dchain);
  fx::put_i64(pz, 8, slots + 1);
  fx::put_i32(pz, 16, 4242);
  fx::put_i32(pz, 20, 1420070400);
  if (::pwrite(fd, pz.data(), pz.size(), 0) != static_cast<ssize_t>(pz.size())) fail("cannot write " + dat);
  if (::close(fd) != 0) fail("cannot close " + dat);

  std::printf("%s: %" PRId64 " bytes, %" PRId64 " pages of %d bytes, %" PRId64 " slots of %d bytes (%d a page)\n",
              dat.c_str(), (pages + 1) * lay.page_bytes, pages, lay.page_bytes, slots, lay.slot_len,
              lay.page_slots);
  std::printf("  record types:");
  for (std::size_t t = 0; t < lay.records.size(); ++t)
    std::printf(" %s %" PRId64 " (%d bytes)%s", lay.records[t].plan.name, per_type[t], lay.records[t].rec_len,
                t + 1 < lay.records.size() ? "," : "\n");
  std::printf("  deleted %" PRId64 ", locked %" PRId64 "\n", deleted, locked);
  return 0;
}
