// --schema: the whole document of a small dictionary worked out by hand, one entry a
// line, and damaged dictionary entries reported in place rather than followed.
#include <functional>

#include "export/export_run.h"

namespace quarnel::fixture {
namespace {

// Bits for the last value of a field entry. They can be combined: NUMBER carries both and must
// come out with a group and as unsigned.
constexpr std::uint16_t member = 2, uns = 4;

// Two data files and a key file; DEPT (timestamped, in s.d01) owns STAFF, whose members
// are EMP records (in s.d02); EMP has a group array PHONES of two members.
dictionary schema_dict() {
  dictionary d;
  // Each entry gives name, kind, slots per page, slot length and page size. An entry's position is
  // its file number, which the record entries below refer to.
  d.files = {{"s.d01", 'd', 4, 60, 256}, {"s.d02", 'd', 2, 100, 256}, {"s.k01", 'k', 8, 30, 256}};
  // Each entry gives file number, record length, first field, field count and timestamp flag. The
  // field ranges index one shared table: DEPT takes fields 0 and 1, EMP takes 2 to 5.
  d.records = {{0, 40, 0, 2, 1}, {1, 90, 2, 4, 0}};
  d.rec_names = {"DEPT", "EMP"};
  // Each entry gives type, length, dimensions, offset, owning record and flags. An array's length
  // covers all its elements: PHONES is 2 * (8 + 4) = 24. Its members give the length of one
  // element and offsets within the first, so KIND starts at 38 like the group and NUMBER at 38 + 8
  // = 46.
  d.fields = {{'c', 8, {}, 18, 0, opt_key_flag(0)},
              {'s', 12, {2, 3}, 26, 0, uns},
              {'l', 4, {}, 34, 1, 0},
              {'g', 24, {2}, 38, 1, 0},
              {'c', 8, {}, 38, 1, member},
              {'i', 4, {}, 46, 1, member | uns}};
  // Names pair with entries by position alone, so adding or moving a field means the same change
  // here.
  d.fld_names = {"CODE", "GRID", "EMP_NO", "PHONES", "KIND", "NUMBER"};
  // STAFF is timestamped, has owner record 0 at offset 10, and takes one entry of the member
  // table, starting at index 0.
  d.sets = {{0, 10, 0, 1, 1}};
  d.members = {{1, 10}};
  d.set_names = {"STAFF"};
  return d;
}

// The expected texts are parsed before comparison, so their line breaks and key order don't
// matter, only the values.
const char* const files_json = R"([
  {"name":"s.d01","number":0,"kind":"d","data":true,"page_size":256,"slots_per_page":4,
   "slot_length":60},
  {"name":"s.d02","number":1,"kind":"d","data":true,"page_size":256,"slots_per_page":2,
   "slot_length":100},
  {"name":"s.k01","number":2,"kind":"k","data":false,"page_size":256,"slots_per_page":8,
   "slot_length":30}])";

// The slot length of 60 comes from the entry of file 0, while the record length of 40 is the
// record's own.
const char* const dept_json = R"(
  {"name":"DEPT","number":0,"file":"s.d01","slot_length":60,"record_length":40,
   "timestamped":true,"keys":["CODE"],"fields":[
    {"name":"CODE","number":0,"type":"c","offset":18,"length":8,"dimensions":[],
     "group":null,"unsigned":false,"optional_key":0},
    {"name":"GRID","number":1,"type":"s","offset":26,"length":12,"dimensions":[2,3],
     "group":null,"unsigned":true,"optional_key":null}]})";

// Field numbers run on through the whole table, so EMP starts at 2. PHONES itself has a null
// group; only the members after it name it.
const char* const emp_json = R"(
  {"name":"EMP","number":1,"file":"s.d02","slot_length":100,"record_length":90,
   "timestamped":false,"keys":[],"fields":[
    {"name":"EMP_NO","number":2,"type":"l","offset":34,"length":4,"dimensions":[],
     "group":null,"unsigned":false,"optional_key":null},
    {"name":"PHONES","number":3,"type":"g","offset":38,"length":24,"dimensions":[2],
     "group":null,"unsigned":false,"optional_key":null},
    {"name":"KIND","number":4,"type":"c","offset":38,"length":8,"dimensions":[],
     "group":"PHONES","unsigned":false,"optional_key":null},
    {"name":"NUMBER","number":5,"type":"i","offset":46,"length":4,"dimensions":[],
     "group":"PHONES","unsigned":true,"optional_key":null}]})";

const char* const staff_json = R"(
  {"name":"STAFF","number":0,"owner":"DEPT","owner_number":0,"owner_offset":10,
   "timestamped":true,"members":[{"type":"EMP","type_number":1,"offset":10}]})";

// The caller owns the directory, so the dictionary file is still there when the export runs in it.
run_result schema_of(const dictionary& d, const temp_dir& dir) {
  write_file(dir / "s.dbd", dictionary_bytes(d));
  return run_export({"--schema", "s"}, dir.path);
}

TEST(Schema, WholeDocument) {
  temp_dir dir;
  run_result r = schema_of(schema_dict(), dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The top-level page size is separate from those of the files, which are all 256 here.
  json want = {{"database", "s"},
               {"dictionary", "s.dbd"},
               {"page_size", 1024},
               {"files", json::parse(files_json)},
               {"record_types", json::array({json::parse(dept_json), json::parse(emp_json)})},
               {"sets", json::array({json::parse(staff_json)})}};
  EXPECT_EQ(json::parse(r.out), want);
  // One entry a line, each opening with its name, so line tools read the names too.
  std::vector<std::string> named;
  // The search pattern is 10 characters long, so adding 10 puts the position on the first letter
  // of the name, which runs to the next quote. Fields also open with a name, and they stay out of
  // the list only because they don't start a line.
  std::size_t at = 0;
  while ((at = r.out.find("\n{\"name\":\"", at)) != std::string::npos) {
    at += 10;
    named.push_back(r.out.substr(at, r.out.find('"', at) - at));
  }
  EXPECT_EQ(named, (std::vector<std::string>{"s.d01", "s.d02", "s.k01", "DEPT", "EMP", "STAFF"}));
}

// One change to a sound dictionary and the report it must lead to. Each change must damage a
// single entry, since the test expects a count of one.
struct damage_case {
  const char* what;
  std::function<void(dictionary&)> damage;
  const char* section;  // "record_types" or "sets"
  std::size_t entry;
  // Compared as a whole, so the number, wording and order of the messages all count.
  std::vector<std::string> damaged;  // the entry's list
  // Further checks on the damaged entry, skipped when null.
  std::function<void(const json&)> also = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// damage_case. Failures then show the description instead of raw bytes.
void PrintTo(const damage_case& c, std::ostream* os) {
  *os << c.what;
}

// Ranges in the messages are inclusive: first field 2 with count 9 ends at 2 + 9 - 1 = 10. Of
// these only 2 to 5 lie in the table of six, hence four fields written. From -1 to 0, only CODE
// remains.
const damage_case damage_cases[] = {
    {"a file number outside the file table",
     [](dictionary& d) { d.records[1].file_no = 7; },
     "record_types",
     1,
     {"file number 7 is outside the file table (3 entries)"},
     [](const json& e) {
       EXPECT_EQ(e["file"], nullptr);
       // The slot length is read through the file number, so it is lost together with the file
       // name, while the fields don't depend on the file and stay.
       EXPECT_EQ(e["slot_length"], nullptr);
       EXPECT_EQ(e["fields"].size(), 4u);
     }},
    {"fields beyond the field table: those inside are written",
     [](dictionary& d) { d.records[1].field_count = 9; },
     "record_types",
     1,
     {"fields 2 to 10 (9) are not all inside the field table (6 entries)"},
     [](const json& e) { EXPECT_EQ(e["fields"].size(), 4u); }},
    {"a negative first field",
     [](dictionary& d) { d.records[0].first_field = -1; },
     "record_types",
     0,
     {"fields -1 to 0 (2) are not all inside the field table (6 entries)"},
     [](const json& e) { EXPECT_EQ(e["fields"][0]["name"], "CODE"); }},
    {"a group member that follows no group",
     [](dictionary& d) { d.fields[2].flags = member; },
     "record_types",
     1,
     {"field 2 carries the group-member bit but follows no group"},
     [](const json& e) { EXPECT_EQ(e["fields"][0]["group"], nullptr); }},
    {"an owner outside the record table",
     [](dictionary& d) { d.sets[0].owner_type = 5; },
     "sets",
     0,
     {"owner record type 5 is outside the record table (2 entries)"},
     [](const json& e) {
       // The name can't be looked up and becomes null, but the bad number is kept as found.
       EXPECT_EQ(e["owner"], nullptr);
       EXPECT_EQ(e["owner_number"], 5);
     }},
    {"a member type outside the record table",
     [](dictionary& d) { d.members[0].member_type = -3; },
     "sets",
     0,
     {"member record type -3 is outside the record table (2 entries)"},
     [](const json& e) { EXPECT_EQ(e["members"][0]["type"], nullptr); }},
    {"members beyond the member table",
     [](dictionary& d) { d.sets[0].first_member = 1; },
     "sets",
     0,
     {"members 1 to 1 (1) are not all inside the member table (1 entries)"},
     [](const json& e) { EXPECT_EQ(e["members"], json::array()); }},
    {"a name the names section lacks",
     [](dictionary& d) { d.set_names.clear(); },
     "sets",
     0,
     {"no name in the dictionary's names section"},
     [](const json& e) { EXPECT_EQ(e["name"], ""); }},
};

class SchemaDamage : public ::testing::TestWithParam<damage_case> {};

TEST_P(SchemaDamage, ReportedInPlace) {
  const damage_case& c = GetParam();
  dictionary d = schema_dict();
  c.damage(d);
  temp_dir dir;
  run_result r = schema_of(d, dir);
  // Damage gives a failing status even though a complete document is still written.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "quarnel-export: s.dbd: damaged entries: 1, each listed under its \"damaged\"\n");
  // With exceptions turned off, bad output gives a discarded value, so the assertion below can
  // stop the test and print the text.
  json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  const json& e = doc[c.section][c.entry];
  EXPECT_EQ(e["damaged"], json(c.damaged));
  if (c.also) c.also(e);
  // Every other entry stays as it was: no "damaged" anywhere else.
  int listed = doc.contains("damaged") ? 1 : 0;
  // The damaged entry itself is counted here, so a total of one means that no other entry, nor the
  // document's top, carries a list.
  for (const char* s : {"files", "record_types", "sets"})
    for (const json& x : doc[s]) listed += x.contains("damaged") ? 1 : 0;
  EXPECT_EQ(listed, 1);
}

// The cases are numbered by their place in the table, so inserting one in the middle renumbers the
// tests after it.
INSTANTIATE_TEST_SUITE_P(Export, SchemaDamage, ::testing::ValuesIn(damage_cases));

// A dictionary cut inside its record table: the document says so at its top.
TEST(Schema, DictionaryCutShort) {
  temp_dir dir;
  buffer b = dictionary_bytes(schema_dict());
  // A record entry takes 12 bytes, so DEPT is whole and EMP keeps only its first 6. The sum is 22
  // + 3114 + 18 = 3154 bytes.
  b.resize(22 + 3 * 1038 + 12 + 6);  // the header, the files, one record and a half
  write_file(dir / "s.dbd", b);
  run_result r = run_export({"--schema", "s"}, dir.path);
  EXPECT_EQ(r.status, 1);
  json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  ASSERT_TRUE(doc.contains("damaged"));
  // The half entry counts as one read wholly as zeros. Only the first message is checked, as the
  // tables after the cut are gone too.
  EXPECT_EQ(doc["damaged"][0],
            "the dictionary ends inside the record table: 1 entries read as zeros");
  // The cut entry still holds its place in the list.
  EXPECT_EQ(doc["record_types"].size(), 2u);
}

}  // namespace
}  // namespace quarnel::fixture
