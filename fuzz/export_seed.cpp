// Writes the exporter fuzzer's seed inputs: a small database with every type letter,
// groups, arrays, sets, deleted and locked records, exported with different options, and
// damaged variants of it; each in the layout of tests/export/export_input.h.
//
//   quarnel_export_fuzz_seed DIR
//
// writes one file per input into DIR, named after what it holds.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "export/export_input.h"
#include "fixture/builder.h"

using namespace quarnel::fixture;
namespace xopt = quarnel::exporter::fuzzing::xopt;
using quarnel::exporter::fuzzing::parts;

namespace {

std::string out_dir;
int written = 0;

void emit(const std::string& label, const parts& p) {
  char name[32];
  std::snprintf(name, sizeof name, "%03d-", written++);
  write_file(out_dir + "/" + name + label, quarnel::exporter::fuzzing::encode(p));
}

db_field fld(std::string name, char type, int size, std::vector<int> dims = {}) {
  return {std::move(name), type, size, std::move(dims), false, -1, {}};
}

built_db small_db() {
  db_schema s;
  s.files = {{"x.d01", 'd', 0, 0, 512}};
  db_field g = fld("G", 'g', 0, {2});
  g.members = {fld("GS", 's', 2), fld("GC", 'c', 3), fld("GT", 'c', 1, {2, 2})};
  db_field key = fld("K", 'c', 6);
  key.key = 0;
  db_field u = fld("U", 'i', 4);
  u.is_unsigned = true;
  s.types.push_back({"O", 0, true, false, {key, fld("N", 'l', 4)}});
  s.types.push_back({"R",
                     0,
                     false,
                     false,
                     {fld("S", 's', 2), u, fld("F", 'f', 4), fld("D", 'F', 8, {2}),
                      fld("A", 'd', 8), fld("C", 'c', 1), fld("M", 'c', 1, {2, 3}),
                      fld("Q", 'x', 2), fld("V", 's', 2, {2, 1, 2}), g}});
  s.sets.push_back({"OR", "O", {"R"}, true});
  db_records r;
  auto v = [](std::string f, db_scalar x, int e = 0) {
    return db_value{std::move(f), e, std::move(x), false};
  };
  r.records = {
      {"O",
       0,
       false,
       false,
       5,
       9,
       {"K"},
       {v("K", std::string("k\xe9y")), v("N", std::int64_t{-7})}},
      {"R",
       0,
       true,
       false,
       0,
       0,
       {},
       {v("S", std::int64_t{-1}), v("U", std::uint64_t{4000000000u}), v("F", 8.99), v("D", -0.0, 1),
        v("A", db_ref{0}), v("C", std::string("\"")), v("M", std::string("a,b"), 1),
        v("GC", std::string("\n"), 1)}},
      {"R", 0, false, true, 0, 0, {}, {v("S", std::int64_t{3})}},
      {"R", 0, false, false, 0, 0, {}, {v("V", std::int64_t{2}, 3)}},
  };
  r.links = {{"OR", 0, 1, 3}, {"OR", 0, 3, 4}};
  return build(s, r);
}

buffer put16(buffer b, std::size_t at, std::int16_t v) {
  put_i16(b, at, v);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarnel_export_fuzz_seed DIR\n");
    return 2;
  }
  out_dir = argv[1];
  try {
    built_db db = small_db();
    buffer dict = dictionary_bytes(db.layout.dict);
    buffer data = data_file_bytes(db.files[0]);
    const dictionary& d = db.layout.dict;
    emit("plain", {0, dict, data, "", ""});
    emit("deleted-all-slots", {xopt::deleted | xopt::all_slots, dict, data, "", ""});
    emit("csv", {xopt::csv | xopt::type | xopt::deleted, dict, data, "", "R"});
    emit("csv-owner", {xopt::csv | xopt::type, dict, data, "", "O"});
    emit("slots", {xopt::slots, dict, data, "1-2,4-", ""});
    emit("slots-beyond", {xopt::slots | xopt::all_slots, dict, data, "3,9-12", ""});
    emit("types", {xopt::type | xopt::deleted, dict, data, "", "R,O"});
    emit("bad-type", {xopt::type, dict, data, "", "NONE"});
    emit("bad-slots", {xopt::slots, dict, data, "5-1", ""});
    emit("progress", {xopt::progress | xopt::deleted, dict, data, "", ""});
    emit("sqlite", {xopt::sqlite | xopt::deleted, dict, data, "", ""});
    emit("sqlite-type", {xopt::sqlite | xopt::type, dict, data, "", "R"});
    emit("sqlite-findings", {xopt::sqlite | xopt::findings, dict, put16(data, 8, 30000), "", ""});
    // Damage: NEXT SLOT too large and too small, a file cut inside a slot and inside
    // page zero, a negative dimension, narrow elements, a field past the slot, a group
    // inside a group, a record type beyond the table, a set pointer past the slot.
    emit("next-huge", {0, dict, put16(data, 8, 30000), "", ""});
    emit("next-small", {xopt::all_slots | xopt::deleted, dict, put16(data, 8, 2), "", ""});
    emit("cut-slot", {xopt::all_slots, dict, truncated(data, data.size() - 600), "", ""});
    emit("cut-page-zero", {0, dict, truncated(data, 12), "", ""});
    std::size_t f3 =
        field_entry_at(d, 10);  // V of R: type at +1, length +2, dimensions +4, offset +14
    emit("negative-dim", {xopt::csv | xopt::type, put16(dict, f3 + 4, -2), data, "", "R"});
    emit("narrow", {0, put16(dict, f3 + 2, 3), data, "", ""});
    emit("past-slot", {0, put16(dict, f3 + 14, 500), data, "", ""});
    std::size_t gm = field_entry_at(d, 12);  // GS, the first member of G
    buffer nested = dict;
    nested[gm + 1] = 'g';
    emit("group-in-group", {xopt::csv | xopt::type, nested, data, "", "R"});
    buffer stray = data;
    std::size_t s2 = static_cast<std::size_t>(db.places[1].offset);
    stray[s2] = 0x33;
    stray[s2 + 1] = 0x12;
    emit("type-beyond-table", {0, dict, stray, "", ""});
    emit("set-past-slot", {0, put16(dict, set_entry_at(d, 0) + 4, 510), data, "", ""});
    emit("no-data-file", {0, dict, {}, "", ""});
    emit("empty", {0, {}, {}, "", ""});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarnel_export_fuzz_seed: %s\n", e.what());
    return 1;
  }
  return 0;
}
