// make_hostile_db: writes a database whose names and values are markup, for the browser test.
//
// The database "hostile" goes into DIR:
//
//   hostile.dbd   the dictionary
//   hostile.d01   slot 1: a &lt;OWNER&gt; record; slots 2 and 3: two records of the type
//                 <script>alert(1)</script>, members of the set <img src=y onerror=alert(2)>
//                 owned by slot 1, whose stored count 1729382256910270466 (past 2^53, which
//                 a float would make ...500) is not the 2 members linked (a set-count
//                 finding that names the set and the owner type)
//   ombrix.ctb    a copy of the country table given
//
// The field "><img src=x onerror=alert(1)> of slot 2 holds <script>alert(1)</script>, the
// same field of slot 3 holds "><img src=x onerror=alert(1)>.
//
// Usage: make_hostile_db DIR CTB
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "fixture/builder.h"

namespace {

namespace fx = quarnel::fixture;

const std::string owner_type = "&lt;OWNER&gt;";
const std::string hostile_type = "<script>alert(1)</script>";
const std::string hostile_field = "\"><img src=x onerror=alert(1)>";
const std::string hostile_set = "<img src=y onerror=alert(2)>";

void write_hostile(const std::string& dir, const std::string& ctb) {
  fx::db_schema s;
  s.files = {{"hostile.d01", 'd', 0, 0, 512}};
  s.types = {
      {owner_type, 0, false, false, {fx::db_field{"LABEL", 'c', 16, {}, false, -1, {}}}},
      {hostile_type, 0, false, false, {fx::db_field{hostile_field, 'c', 40, {}, false, -1, {}}}},
  };
  s.sets = {{hostile_set, owner_type, {hostile_type}, false}};

  fx::db_records r;
  r.records = {
      {owner_type, 1, false, false, 0, 0, {}, {{"LABEL", 0, std::string("owner"), false}}},
      {hostile_type, 2, false, false, 0, 0, {}, {{hostile_field, 0, hostile_type, false}}},
      {hostile_type, 3, false, false, 0, 0, {}, {{hostile_field, 0, hostile_field, false}}},
  };
  r.links = {{hostile_set, 0, 1, 0}, {hostile_set, 0, 2, 0}};
  fx::built_db b = fx::build(s, r);

  // The owner's set pointer counts far more than the two linked.
  const int set = fx::set_number(b.layout, hostile_set);
  const fx::type_layout& owner =
      b.layout.types[static_cast<std::size_t>(fx::type_number(b.layout, owner_type))];
  fx::buffer& slot = b.files[0].slots.at(1);
  fx::put_i64(slot, static_cast<std::size_t>(owner.owner_offset[static_cast<std::size_t>(set)]),
              std::int64_t{1729382256910270466});

  fx::write_db(b, dir, "hostile");
  std::filesystem::copy_file(ctb, std::filesystem::path(dir) / "ombrix.ctb",
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_hostile_db DIR CTB\n");
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    write_hostile(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_hostile_db: %s\n", e.what());
    return 1;
  }
  return 0;
}
