// quarnel_benchgen: writes a database for the benchmark, a dictionary `NAME.dbd` and
// a data file `NAME.d01` of a chosen size, into a directory.
//
// The data file is written slot by slot through the fixture builder's stream, so memory
// stays small whatever its size. Its contents are made up from a fixed seed (the same
// arguments give the same bytes) and look like a small order-entry database: six record
// types of different lengths, every field type, arrays with and without runs of equal
// elements, groups and group arrays, owners and members of several sets, optional keys,
// time stamps, some locked records and a share of deleted slots on a delete chain.
//
// The database is consistent: each slot's shape (record type, deleted, locked, which
// sets it joins) is a function of its slot number, and every member joins the nearest
// live owner before it, so the set and member pointers are worked out by looking a few
// slots ahead, and the delete chain runs from the highest deleted slot down.
//
// With --floats the same record types and sets hold mostly floats, doubles and
// character fields (the costliest values to print) in place of their usual fields.
//
// With --faults PERCENT the database is damaged, as the repair's benchmark wants it:
// PERCENT of the set occurrences get one fault each (a count off by one, a next link to
// no slot, a wrong previous link, a member naming itself as owner, or a member cut out
// of the chain with its neighbours linked past it), and PERCENT of the deleted slots
// damage the delete chain (a slot left off it, a link to no slot, a link to a live
// slot). Which occurrences and slots, and how, follows from the seed like the rest.
//
//   quarnel_benchgen [--seed N] [--name NAME] [--floats] [--faults PERCENT] DIR MIB

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "fixture/builder.h"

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
const char* const first_names[] = {"Anna",     "Bruno", "Clara",  "Dieter", "Elise",   "Franz",
                                   "Greta",    "Hugo",  "Ines",   "Jonas",  "Karin",   "Lukas",
                                   "Marta",    "Nils",  "Olga",   "Paul",   "Ren\xe9", "Sofia",
                                   "Tom\xe1s", "Ulla",  "Viktor", "Wanda",  "Yusuf",   "Zo\xeb"};
const char* const last_names[] = {"Adler",     "Becker", "Costa",   "Dubois", "Eriksen", "Fischer",
                                  "Garcia",    "Hansen", "Ivanova", "Jensen", "Keller",  "Lange",
                                  "M\xfcller", "Novak",  "Olsen",   "Peters", "Quist",   "Rossi",
                                  "Schmidt",   "Tanaka", "Uhl",     "Vogel",  "Weber",   "Zimmer"};
const char* const cities[] = {
    "Amsterdam", "Basel",     "Cork",    "Dresden",  "Esbjerg", "Faro",     "Graz",  "Helsinki",
    "Innsbruck", "Krak\xf3w", "Lyon",    "Malm\xf6", "Nantes",  "Oslo",     "Porto", "Riga",
    "Salzburg",  "Turku",     "Utrecht", "Valencia", "Wien",    "Z\xfcrich"};
const char* const streets[] = {"Main Street", "Harbour Road", "Mill Lane",     "Station Square",
                               "Church Walk", "Market Place", "Bridge Street", "Park Avenue",
                               "Old Quay",    "Garden Row",   "King's Road",   "Lime Grove"};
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
  id,      // a number that grows with the slot
  person,  // first and last name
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

constexpr int type_system = 0, type_customer = 1, type_order = 2, type_item = 3, type_note = 4,
              type_part = 5;
constexpr int key_count = 10;

// The float-heavy variant of a record type's fields: its number, then float and double
// arrays of distinct values, single values and character fields.
std::vector<field_plan> float_fields(const char* id, int key) {
  using d = std::array<std::int16_t, 4>;
  return {{id, 'l', 4, d{}, gen::id},
          {"label", 'c', 24, d{24}, gen::person, key},
          {"readings", 'F', 8, d{6}, gen::distinct},
          {"samples", 'f', 4, d{8}, gen::distinct},
          {"amount", 'F', 8, d{}, gen::money},
          {"rate", 'f', 4, d{}, gen::ratio},
          {"remark", 'c', 40, d{40}, gen::note},
          {"grid", 'f', 4, d{3, 4}, gen::distinct},
          {"place", 'c', 20, d{20}, gen::city}};
}

std::vector<record_plan> record_plans(bool floats) {
  using d = std::array<std::int16_t, 4>;
  if (floats)
    return {{"SYSTEM", false, 0, {}},
            {"CUSTOMER", true, 14, float_fields("cust_no", 0)},
            {"ORDER", true, 30, float_fields("order_no", 1)},
            {"ITEM", false, 32, float_fields("item_no", 2)},
            {"NOTE", true, 10, float_fields("note_no", 3)},
            {"PART", false, 14, float_fields("part_no", 4)}};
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

// The schema of the plans: one data file (file 1, after the key file), fields aligned.
fx::db_schema make_schema(const std::string& name, bool floats) {
  fx::db_schema s;
  s.page_size = 4096;
  s.sort_entries = 2;
  s.key_entries = key_count;
  s.files = {{name + ".k01", 'k', 0, 0, 4096}, {name + ".d01", 'd', 0, 0, 4096}};
  for (const record_plan& rp : record_plans(floats)) {
    fx::db_record_type t{rp.name, 1, rp.timestamped, rp.fields.empty(), {}};
    for (const field_plan& f : rp.fields) {
      // A character array's dimensions count characters.
      fx::db_field d{f.name, f.type, f.type == 'c' && f.dims[0] != 0 ? 1 : f.elem_len, {}, f.unsig,
                     f.key,  {}};
      for (std::int16_t x : f.dims)
        if (x != 0) d.dims.push_back(x);
      if (f.in_group) {
        t.fields.back().members.push_back(d);
      } else {
        t.fields.push_back(d);
      }
    }
    s.types.push_back(t);
  }
  for (const set_plan& sp : set_plans()) {
    fx::db_set d{sp.name, s.types[static_cast<std::size_t>(sp.owner)].name, {}, sp.timestamped};
    for (int m : sp.members) d.members.push_back(s.types[static_cast<std::size_t>(m)].name);
    s.sets.push_back(d);
  }
  return s;
}

// ---------------------------------------------------------------- slot shapes

constexpr unsigned file_no = 1;  // the data file's place in the file table

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// What a slot holds, as a function of its number alone, so that the pointers can look
// ahead without keeping anything.
struct shape {
  int type = 0;
  bool deleted = false;
  bool locked = false;
  std::uint64_t bits = 0;  // further random bits: which sets a member joins
};

struct shapes {
  std::uint64_t seed;
  std::vector<int> wheel;  // record types by weight
  std::int64_t slots;

  shape at(std::int64_t slot) const {
    if (slot == 1) return {type_system, false, false, 0};  // slot 1 holds the system record
    std::uint64_t h = mix(seed ^ (static_cast<std::uint64_t>(slot) * 0x9e3779b97f4a7c15ULL));
    shape s;
    s.type = wheel[static_cast<std::size_t>(h % wheel.size())];
    s.deleted = (h >> 16) % 100 < 6;
    s.locked = !s.deleted && (h >> 24) % 100 < 2;
    s.bits = h >> 32;
    return s;
  }
  // Whether the record in `slot` is a live owner of set `set`.
  bool owner(const shape& s, const fx::set_layout& set) const {
    return !s.deleted && s.type == set.owner_type;
  }
  // Whether it is a live member of the member type that joins set number `k` (7 in 8 do).
  bool joins(const shape& s, const fx::set_layout& set, std::size_t k) const {
    return !s.deleted && (s.bits >> (3 * k) & 7) != 0 &&
           std::find(set.member_types.begin(), set.member_types.end(), s.type) !=
               set.member_types.end();
  }
};

// ---------------------------------------------------------------- faults

// What goes wrong with a damaged set occurrence, and with a damaged deleted slot.
enum class set_fault { none, count, next, prev, owner, cut };
enum class chain_fault { lost, bad_link, live_link, none };

// Which set occurrences and deleted slots --faults damages: a share of them, chosen
// from the seed and the owner's or the deleted slot's number.
struct faults {
  std::uint64_t seed;
  std::uint64_t per_million = 0;

  // Whether thing `n` of family `family` is damaged; `more` gets further random bits.
  bool hit(std::uint64_t family, std::int64_t n, std::uint64_t& more) const {
    std::uint64_t h = mix(seed ^ (family * 0xd1b54a32d192ed03ULL) ^
                          (static_cast<std::uint64_t>(n) * 0x9e3779b97f4a7c15ULL));
    more = h >> 32;
    return (h & 0xffffffffu) % 1000000 < per_million;
  }
  // The fault of the occurrence of set `k` owned by slot `owner` with `members` members:
  // a count fits every occurrence, the links need a member, a cut needs two.
  set_fault of_set(std::size_t k, std::int64_t owner, std::int64_t members) const {
    std::uint64_t more = 0;
    if (per_million == 0 || !hit(1 + k, owner, more)) return set_fault::none;
    std::uint64_t choices = members == 0 ? 1 : members == 1 ? 4 : 5;
    return static_cast<set_fault>(1 + more % choices);
  }
  chain_fault of_deleted(std::int64_t slot) const {
    std::uint64_t more = 0;
    if (per_million == 0 || !hit(0, slot, more)) return chain_fault::none;
    return static_cast<chain_fault>(more % 3);
  }
};

// ---------------------------------------------------------------- slot contents

struct filler {
  const fx::db_layout& lay;
  rng r;
  std::int64_t slots;  // slots in the file

  std::int64_t any_dba() {
    return fx::dba(file_no,
                   1 + static_cast<std::int64_t>(r.next() % static_cast<std::uint64_t>(slots)));
  }
  std::int32_t when() { return 1420070400 + r.range(0, 315'000'000); }  // 2015 to 2024

  std::string make_text(gen g, int room) {
    std::string s;
    switch (g) {
      case gen::person:
        s = std::string(pick(r, first_names)) + " " + pick(r, last_names);
        break;
      case gen::city:
        s = pick(r, cities);
        break;
      case gen::street:
        s = std::to_string(r.range(1, 240)) + " " + pick(r, streets);
        break;
      case gen::word:
        s = std::string(pick(r, words)) + " " + std::to_string(r.range(4, 60)) + "mm " +
            pick(r, words);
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
      case gen::tags:
        s = pick(r, words);
        break;
      default:
        break;
    }
    // Always leaves a NUL inside the field, as the engine stores strings.
    if (static_cast<int>(s.size()) >= room) s.resize(static_cast<std::size_t>(room - 1));
    return s;
  }

  // One element's value of a scalar field.
  fx::db_scalar scalar(const fx::field_layout& f, gen g, std::int64_t slot) {
    switch (f.type) {
      case 'c':
        if (f.elem == 1) return std::string(1, "YNAB-"[r.below(5)]);
        return make_text(g, f.elem);
      case 'd':
        return any_dba();
      case 'F':
        return static_cast<double>(r.range(0, 9'999'999)) / 100.0;
      case 'f':
        return static_cast<double>(static_cast<float>(r.unit() * 500.0));
      case 's':
        return std::int64_t{r.range(0, 999)};
      default:  // 'i', 'l'
        if (g == gen::id)
          return static_cast<std::int64_t>(static_cast<std::int32_t>(slot * 7 + 100000));
        if (g == gen::date)
          return std::int64_t{20150101 + r.range(0, 9) * 10000 + r.range(0, 11) * 100 +
                              r.range(0, 27)};
        return std::int64_t{r.range(0, 99999)};
    }
  }

  void put(const fx::field_layout& f, int element, const fx::db_scalar& v,
           std::span<unsigned char> slot) {
    fx::encode_value(lay, f.number, element, v, false, slot);
  }

  void field(const fx::field_layout& f, gen g, const std::vector<gen>& gens, std::int64_t slot,
             std::span<unsigned char> out) {
    if (f.group >= 0) return;  // filled with its group
    switch (g) {
      case gen::group: {
        int used = f.count == 1 ? 1 : r.range(1, f.count);
        for (int e = 0; e < used; ++e)
          for (int m : f.members) {
            const fx::field_layout& mf = lay.fields[static_cast<std::size_t>(m)];
            put(mf, e, scalar(mf, gens[static_cast<std::size_t>(m)], slot), out);
          }
        return;
      }
      case gen::phones:
        for (int e = 0; e < f.count; ++e)
          if (e == 0 || r.chance(40)) {
            char phone[24];
            std::snprintf(phone, sizeof phone, "+%d %d", r.range(30, 49),
                          r.range(100000, 99999999));
            put(f, e, std::string(phone).substr(0, static_cast<std::size_t>(f.elem - 1)), out);
          }
        return;
      case gen::tags: {
        int used = r.range(0, f.count);
        for (int e = 0; e < used; ++e) put(f, e, make_text(g, f.elem), out);
        return;
      }
      case gen::sparse: {
        int used = r.range(0, f.count);
        for (int e = 0; e < used; ++e) put(f, e, any_dba(), out);
        return;
      }
      case gen::runs: {
        // A few values, then a run of one repeated value, then zeros.
        int e = 0, lead = r.range(0, f.count / 3);
        for (; e < lead; ++e) put(f, e, scalar(f, g, slot), out);
        if (e < f.count) {
          fx::db_scalar v = scalar(f, g, slot);
          int run = r.range(1, f.count - e);
          for (int k = 0; k < run; ++k) put(f, e + k, v, out);
        }
        return;
      }
      case gen::distinct:
        for (int e = 0; e < f.count; ++e)
          put(f, e,
              static_cast<double>(static_cast<float>(e + 1) * 0.75f + static_cast<float>(r.unit())),
              out);
        return;
      default:
        for (int e = 0; e < f.count; ++e) put(f, e, scalar(f, g, slot), out);
        return;
    }
  }
};

// ---------------------------------------------------------------- the files

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: quarnel_benchgen [--seed N] [--name NAME] [--floats] [--faults PERCENT] "
               "DIR MIB\n"
               "  writes DIR/NAME.dbd and a data file DIR/NAME.d01 of MIB MiB (NAME: bench),\n"
               "  with --faults PERCENT of its set occurrences and deleted slots damaged\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 20240601;
  std::string name = "bench";
  bool floats = false;
  double percent = 0;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (a == "--floats") {
      floats = true;
    } else if (a == "--faults" && i + 1 < argc) {
      char* stop = nullptr;
      percent = std::strtod(argv[++i], &stop);
      if (*stop != '\0' || !(percent >= 0 && percent <= 100)) usage();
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

  try {
    const fx::db_layout lay = fx::layout_of(make_schema(name, floats));
    const fx::file_layout& file = lay.files[file_no];
    fx::write_file(dir + "/" + name + ".dbd", fx::dictionary_bytes(lay.dict));

    // How each field is made up, by field number.
    std::vector<gen> gens;
    for (const record_plan& rp : record_plans(floats))
      for (const field_plan& f : rp.fields) gens.push_back(f.g);

    const auto target = static_cast<std::int64_t>(mib * 1024 * 1024);
    const std::int64_t pages = std::max<std::int64_t>(1, target / file.page_bytes - 1);
    const std::int64_t slots = pages * file.page_slots;

    shapes shp{seed, {}, slots};
    const auto plans = record_plans(floats);
    for (std::size_t t = 0; t < plans.size(); ++t)
      for (int k = 0; k < plans[t].weight; ++k) shp.wheel.push_back(static_cast<int>(t));

    filler fill{lay, rng{seed}, slots};
    fx::slot_stream out = fx::open_stream(dir + "/" + name + ".d01", file, true);
    std::vector<std::int64_t> per_type(lay.types.size(), 0);
    std::int64_t deleted = 0, locked = 0, dchain = 0, links = 0;
    // The latest live record of each type, and the latest member of each set's current
    // occurrence (that of the latest live owner).
    std::vector<std::int64_t> last_live(lay.types.size(), 0), last_member(lay.sets.size(), 0);
    // With --faults: each set's current occurrence's fault and the members it has had so
    // far, the latest live slot, and what was damaged.
    const faults flt{seed, static_cast<std::uint64_t>(percent * 10000 + 0.5)};
    std::vector<set_fault> occ_fault(lay.sets.size(), set_fault::none);
    std::vector<std::int64_t> occ_pos(lay.sets.size(), 0);
    std::int64_t live_any = 0;
    std::int64_t set_faults[6] = {}, chain_faults[3] = {};

    for (std::int64_t slot = 1; slot <= slots; ++slot) {
      const shape sh = shp.at(slot);
      const fx::type_layout& tl = lay.types[static_cast<std::size_t>(sh.type)];
      fx::slot_head h;
      h.type = sh.type;
      h.locked = sh.locked;
      h.deleted = sh.deleted;
      h.dba = sh.deleted ? dchain : fx::dba(file_no, slot);
      const chain_fault cf = sh.deleted ? flt.of_deleted(slot) : chain_fault::none;
      if (cf != chain_fault::none) ++chain_faults[static_cast<int>(cf)];
      if (cf == chain_fault::bad_link) h.dba = slots + 1000;  // past NEXT SLOT
      if (cf == chain_fault::live_link) h.dba = live_any;
      if (tl.timestamped) {
        h.ctime = fill.when();
        h.utime = fill.r.chance(70) ? h.ctime + fill.r.range(0, 90'000'000) : h.ctime;
      }
      for (const fx::field_layout& f : lay.fields)
        if (f.type_no == sh.type && f.key >= 0 && fill.r.chance(80))
          h.keys |= std::uint64_t{1} << f.key;
      for (std::size_t k = 0; k < lay.sets.size() && !sh.deleted; ++k) {
        const fx::set_layout& set = lay.sets[k];
        if (shp.owner(sh, set)) {
          // Its members: the joining members up to the next live owner of the set.
          fx::set_pointer sp{static_cast<int>(k), 0, 0, 0, set.timestamped ? fill.when() : 0};
          for (std::int64_t m = slot + 1; m <= slots; ++m) {
            shape ms = shp.at(m);
            if (shp.owner(ms, set)) break;
            if (!shp.joins(ms, set, k)) continue;
            if (sp.count++ == 0) sp.first = fx::dba(file_no, m);
            sp.last = fx::dba(file_no, m);
          }
          occ_fault[k] = flt.of_set(k, slot, sp.count);
          occ_pos[k] = 0;
          ++set_faults[static_cast<int>(occ_fault[k])];
          if (occ_fault[k] == set_fault::count) ++sp.count;
          h.sets.push_back(sp);
          last_member[k] = 0;
        }
        std::int64_t owner = last_live[static_cast<std::size_t>(set.owner_type)];
        if (shp.joins(sh, set, k) && owner > 0) {
          fx::member_pointer mp{static_cast<int>(k), fx::dba(file_no, owner),
                                last_member[k] > 0 ? fx::dba(file_no, last_member[k]) : 0, 0};
          const set_fault sf = occ_fault[k];
          const std::int64_t nth = occ_pos[k]++;
          // A cut member: the second; the first links past it, the third back past it.
          int skip = sf == set_fault::cut && nth == 0 ? 1 : 0;
          for (std::int64_t m = slot + 1; m <= slots; ++m) {
            shape ms = shp.at(m);
            if (shp.owner(ms, set)) break;
            if (!shp.joins(ms, set, k)) continue;
            if (skip-- > 0) continue;
            mp.next = fx::dba(file_no, m);
            break;
          }
          if (nth == 0 && sf == set_fault::next) mp.next = fx::dba(file_no, slots + 1000);
          if (nth == 0 && sf == set_fault::prev) mp.prev = fx::dba(file_no, owner);
          if (nth == 0 && sf == set_fault::owner) mp.owner = fx::dba(file_no, slot);
          h.members.push_back(mp);
          if (!(sf == set_fault::cut && nth == 1)) last_member[k] = slot;
          ++links;
        }
      }
      std::span<unsigned char> bytes = fx::next_slot(out);
      fx::encode_head(lay, h, bytes);
      for (int f = tl.first_field; f < tl.first_field + std::max(tl.field_count, 0); ++f)
        fill.field(lay.fields[static_cast<std::size_t>(f)], gens[static_cast<std::size_t>(f)], gens,
                   slot, bytes);
      ++per_type[static_cast<std::size_t>(sh.type)];
      if (sh.deleted) {
        if (cf != chain_fault::lost) dchain = slot;
        ++deleted;
      } else {
        last_live[static_cast<std::size_t>(sh.type)] = slot;
        live_any = slot;
        locked += sh.locked ? 1 : 0;
      }
    }
    fx::close_stream(out, dchain, {4242, 1420070400});

    std::printf("%s: %" PRId64 " bytes, %" PRId64 " pages of %d bytes, %" PRId64
                " slots of %d bytes (%d a page)\n",
                out.path.c_str(), (pages + 1) * file.page_bytes, pages, file.page_bytes, slots,
                file.slot_bytes, file.page_slots);
    std::printf("  record types:");
    for (std::size_t t = 0; t < lay.types.size(); ++t)
      std::printf(" %s %" PRId64 " (%d bytes)%s", lay.types[t].name.c_str(), per_type[t],
                  lay.types[t].rec_len, t + 1 < lay.types.size() ? "," : "\n");
    std::printf("  deleted %" PRId64 ", locked %" PRId64 ", member pointers in sets %" PRId64 "\n",
                deleted, locked, links);
    if (flt.per_million > 0)
      std::printf("  faults: %" PRId64 " set occurrences (count %" PRId64 ", next %" PRId64
                  ", previous %" PRId64 ", owner %" PRId64 ", cut %" PRId64 ") of %" PRId64
                  "; %" PRId64 " deleted slots (lost %" PRId64 ", bad link %" PRId64
                  ", live link %" PRId64 ")\n",
                  set_faults[1] + set_faults[2] + set_faults[3] + set_faults[4] + set_faults[5],
                  set_faults[1], set_faults[2], set_faults[3], set_faults[4], set_faults[5],
                  set_faults[0] + set_faults[1] + set_faults[2] + set_faults[3] + set_faults[4] +
                      set_faults[5],
                  chain_faults[0] + chain_faults[1] + chain_faults[2], chain_faults[0],
                  chain_faults[1], chain_faults[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarnel_benchgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
