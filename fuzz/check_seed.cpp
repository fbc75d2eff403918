// Writes the seed inputs of the checker's fuzz target into a directory: a small
// consistent database over two data files, and copies of it with one fault each
// (set count, a loop in a set, a bad delete chain link, a slot's type, a short
// dictionary, a short data file), under several option bits.
//
//   quarnel_check_fuzz_seed DIR
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "check/check_input.h"
#include "fixture/builder.h"

namespace {

namespace fx = quarnel::fixture;
namespace fz = quarnel::check::fuzzing;

// Builds the same small database on each call. SYSTEM, DEPT and NOTE records go to file 0 and EMP
// records to file 1, so the STAFF set links owners and members across files. The fault table in
// main addresses slots by fixed number, so adding, removing or reordering records here changes
// what those faults hit.
fx::built_db database() {
  auto fld = [](std::string n, char t, int size) {
    return fx::db_field{std::move(n), t, size, {}, false, -1, {}};
  };
  fx::db_schema s;
  s.files = {{"a.d01", 'd', 0, 0, 128}, {"a.d02", 'd', 0, 0, 128}, {"a.k01", 'k', 4, 20, 128}};
  s.types = {{"SYSTEM", 0, false, true, {}},
             {"DEPT", 0, true, false, {fld("DEPT_NO", 'i', 4)}},
             {"EMP", 1, false, false, {fld("EMP_NO", 'i', 4)}},
             {"NOTE", 0, false, false, {fld("NOTE_TEXT", 'c', 8)}}};
  s.sets = {{"DEPTS", "SYSTEM", {"DEPT"}, false}, {"STAFF", "DEPT", {"EMP"}, true}};
  fx::db_records r;
  // Returns the record's index in r.records, which is how the links below name their owner and
  // member.
  auto add = [&](const char* t, bool deleted = false) {
    fx::db_record rec;
    rec.type = t;
    rec.deleted = deleted;
    r.records.push_back(rec);
    return r.records.size() - 1;
  };
  std::size_t sys = add("SYSTEM");
  std::vector<std::size_t> depts = {add("DEPT"), add("DEPT"), add("DEPT")};
  add("NOTE");
  add("NOTE", true);
  add("NOTE");
  add("NOTE", true);
  std::vector<std::size_t> emps;
  for (int i = 0; i < 6; ++i) emps.push_back(add("EMP"));
  add("EMP", true);
  for (std::size_t d : depts) r.links.push_back({"DEPTS", sys, d, 0});
  // Alternates between the first two departments: the first gets employees 0, 2 and 4, the second
  // 1, 3 and 5. The third stays without members, so an empty occurrence is covered too.
  for (std::size_t i = 0; i < emps.size(); ++i)
    r.links.push_back({"STAFF", depts[i % 2], emps[i], 0});
  return fx::build(s, r);
}

std::vector<unsigned char> file_bytes(const fx::built_db& b, std::size_t f) {
  return fx::data_file_bytes(b.files[f]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarnel_check_fuzz_seed DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  using on_db = std::function<void(fx::built_db&)>;
  using on_bytes = std::function<void(fz::parts&)>;
  // Offsets from the builder's layout: DEPT's STAFF set pointer, EMP's STAFF member pointer.
  auto staff = [](fx::built_db& b) { return fx::set_number(b.layout, "STAFF"); };
  auto owner_at = [&](fx::built_db& b) {
    return static_cast<std::size_t>(
        b.layout.types[static_cast<std::size_t>(fx::type_number(b.layout, "DEPT"))]
            .owner_offset[static_cast<std::size_t>(staff(b))]);
  };
  auto member_at = [&](fx::built_db& b) {
    return static_cast<std::size_t>(
        fx::member_offset(b.layout, staff(b), fx::type_number(b.layout, "EMP")));
  };
  // One way to damage a seed: db edits the built database before it is turned into bytes, and
  // bytes edits the finished parts afterwards, which is what truncation needs.
  struct fault {
    const char* name;
    on_db db;
    on_bytes bytes;
  };
  // Do-nothing edits, so that the loop can call both functions of every row; calling an empty
  // std::function would throw.
  const on_db none = [](fx::built_db&) {};
  const on_bytes same = [](fz::parts&) {};
  // The slot numbers rely on the record order in database(). For example, "count" writes 9 for the
  // first department, which has 3 members, and "loop" points the last of them, in slot 5 of file
  // 1, back at slot 1, the first. "geometry" changes the dictionary alone, so it disagrees with
  // the data files.
  std::vector<fault> faults = {
      {"clean", none, same},
      {"count", [&](fx::built_db& b) { fx::put_i64(b.files[0].slots[2], owner_at(b), 9); }, same},
      {"loop",
       [&](fx::built_db& b) { fx::put_i64(b.files[1].slots[5], member_at(b) + 16, fx::dba(1, 1)); },
       same},
      {"chain", [](fx::built_db& b) { fx::put_i64(b.files[0].slots[8], 2, 6); }, same},
      {"type", [](fx::built_db& b) { fx::put_i16(b.files[1].slots[3], 0, 77); }, same},
      {"next", [](fx::built_db& b) { b.files[1].next = 40; }, same},
      {"geometry", [](fx::built_db& b) { b.layout.dict.files[1].page_slots = 50; }, same},
      {"short_dict", none, [](fz::parts& p) { p.dict.resize(p.dict.size() / 2); }},
      {"short_file", none, [](fz::parts& p) { p.data[1].resize(p.data[1].size() / 2); }},
  };
  const unsigned options[] = {0, fz::opt::json, fz::opt::quiet | fz::opt::json,
                              fz::opt::max | fz::opt::name};
  int n = 0;
  for (const fault& f : faults) {
    for (unsigned o : options) {
      // Built anew for each seed because the edits work in place; a shared copy would carry one
      // row's damage into the next.
      fx::built_db b = database();
      f.db(b);
      fz::parts p;
      p.flags = o;
      p.max = 2;
      p.entry = 1;
      p.dict = fx::dictionary_bytes(b.layout.dict);
      // Only the two data files go in; the key file appears just in the dictionary.
      p.data = {file_bytes(b, 0), file_bytes(b, 1)};
      f.bytes(p);
      std::vector<unsigned char> in = fz::encode(p);
      // The option bits in the name keep the four variants of a fault apart, giving 9 x 4 = 36
      // files. The stream does not create DIR, so it must exist beforehand.
      std::ofstream(dir + "/seed-" + f.name + "-" + std::to_string(o), std::ios::binary)
          .write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
      ++n;
    }
  }
  std::printf("%d seeds\n", n);
  return 0;
}
