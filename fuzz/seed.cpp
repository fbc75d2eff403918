// Writes the fuzzer's seed corpus: valid databases of the shapes the tests use and
// damaged ones, each as one input in the layout of tests/robust/one_input.h.
//
//   quarnel_fuzz_seed DIR
//
// writes one file per input into DIR, named after what it holds.
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixture/builder.h"
#include "fixture/fixture.h"
#include "robust/one_input.h"

using namespace quarnel::fixture;
namespace opt = quarnel::robust::opt;
using quarnel::robust::parts;

namespace {

std::string out_dir;
// Shared by the whole run: it numbers the output files and gives main its final total.
int written = 0;

// The running number keeps names unique where labels repeat, as with the three "dict-version"
// inputs. The fixed buffer holds just the number and its dash; the label is joined as a
// std::string, so its length does not matter. out_dir must be set before the first call.
void emit(const std::string& label, const parts& p) {
  std::vector<unsigned char> b = quarnel::robust::encode(p);
  char name[32];
  std::snprintf(name, sizeof name, "%03d-", written++);
  write_file(out_dir + "/" + name + label, b);
}

// Copies by iterators, so NUL bytes inside a table survive.
buffer text(const std::string& s) {
  return buffer(s.begin(), s.end());
}

// A string literal with its NUL bytes, without the final one.
template <std::size_t N>
std::string lit(const char (&s)[N]) {
  // The explicit length is what keeps embedded NULs; building from the pointer alone would stop at
  // the first one. The GRID text "ab\0\0cd\0\0" has N = 9 and becomes 8 characters, one for each
  // byte of the 2 by 4 array.
  return std::string(s, N - 1);
}

// A database that uses every part of the report: the system record, a timestamped
// owner type and a member type, optional keys, both set tables, every field type,
// arrays, a group array, character fields in their three modes and an unknown letter.
db_schema shop_schema() {
  // A key of -1 means the field has no optional key; other values are the key's number.
  // Unsignedness and group members have no parameter here and are set on the returned field.
  auto fld = [](const char* name, char type, int size, std::vector<int> dims = {}, int key = -1) {
    return db_field{name, type, size, std::move(dims), false, key, {}};
  };
  db_schema s;
  s.packed = true;
  s.files = {
      {"shop.d01", 'd', 4, 112, 512}, {"shop.k01", 'k', 8, 32, 512}, {"shop.d02", 'd', 2, 64, 256}};
  db_field id = fld("ID", 'i', 4, {}, 1);
  id.is_unsigned = true;
  db_field line = fld("LINE", 'g', 0, {2});
  line.members = {fld("LINE_NO", 'i', 4), fld("LINE_CODE", 'c', 2)};
  s.types = {
      {"SYSTEM", 0, false, true, {}},
      {"CUSTOMER", 0, true, false, {fld("NAME", 'c', 20, {}, 0), id, fld("BALANCE", 'F', 8)}},
      {"ORDER",
       0,
       false,
       false,
       {fld("CUSTREF", 'd', 8, {}, 2), fld("WEIGHT", 'f', 4), fld("QTY", 's', 2, {5}),
        fld("TOTAL", 'l', 4, {}, 9), line, fld("GRID", 'c', 1, {2, 4}), fld("FLAG", 'c', 1),
        fld("A_FIELD_NAME_OF_31_CHARACTERS_", 'z', 4)}}};
  // CUST_ORDERS is set 0 and timestamped, ALL_CUSTOMERS_OF_THE_SHOP is set 1 and not. The set
  // damage cases address them by these indexes.
  s.sets = {{"CUST_ORDERS", "CUSTOMER", {"ORDER"}, true},
            {"ALL_CUSTOMERS_OF_THE_SHOP", "SYSTEM", {"CUSTOMER"}, false}};
  return s;
}

// Slots 1 to 7 of shop.d01: the system record, two customers (the second locked), two
// orders of the first, and deleted slots 5 and 6 (6 was locked).
db_records shop_records() {
  auto v = [](const char* field, db_scalar x, int element = 0) {
    return db_value{field, element, std::move(x), false};
  };
  db_records r;
  // A record's position here is one less than its slot. Links and db_ref use the position, so
  // db_ref{1} is the first customer in slot 2, while the code that edits the built file uses slot
  // numbers.
  r.records = {
      {"SYSTEM", 0, false, false, 0, 0, {}, {}},
      {"CUSTOMER",
       0,
       false,
       false,
       1000,
       2000,
       {"NAME", "ID"},
       {v("NAME", std::string("Smith\tand\\Sons\xe9")), v("ID", std::uint64_t{0xffffffff}),
        v("BALANCE", 0.1)}},
      {"CUSTOMER", 0, true, false, 0, 0, {}, {v("NAME", std::string(20, 'X'))}},
      {"ORDER",
       0,
       false,
       false,
       0,
       0,
       {"CUSTREF", "TOTAL"},
       {v("CUSTREF", db_ref{1}),
        v("WEIGHT", static_cast<double>(0.1f)),
        v("QTY", std::int64_t{7}, 0),
        v("QTY", std::int64_t{7}, 1),
        v("QTY", std::int64_t{7}, 2),
        v("QTY", std::int64_t{-1}, 3),
        v("QTY", std::int64_t{3}, 4),
        v("TOTAL", std::int64_t{123456}),
        v("LINE_NO", std::int64_t{3}, 0),
        v("LINE_CODE", std::string("a\n"), 0),
        v("LINE_NO", std::int64_t{3}, 1),
        v("LINE_CODE", std::string("a\n"), 1),
        {"GRID", 0, lit("ab\0\0cd\0\0"), true},
        v("FLAG", std::string("Y")),
        v("A_FIELD_NAME_OF_31_CHARACTERS_", std::int64_t{9})}},
      {"ORDER", 0, false, true, 0, 0, {}, {v("TOTAL", std::int64_t{77})}},
      {"CUSTOMER", 0, true, true, 0, 0, {}, {}},
      {"ORDER",
       0,
       false,
       false,
       0,
       0,
       {},
       {v("CUSTREF", std::int64_t{dba(255, 7)}),
        {"GRID", 0, lit("\x7f\xff\x01\x1b\\\t\r\b"), true}}},
  };
  // Each link names a set, the owner's position, the member's position and a time. The third one
  // ties customer 1 to the order at position 3, which is slot 4, at time 1500; the set without
  // timestamps gets 0.
  r.links = {{"ALL_CUSTOMERS_OF_THE_SHOP", 0, 1, 0},
             {"ALL_CUSTOMERS_OF_THE_SHOP", 0, 2, 0},
             {"CUST_ORDERS", 1, 3, 1500},
             {"CUST_ORDERS", 1, 6, 1700}};
  r.stamps = {{42, 1700000000}};
  return r;
}

// Built on first use and then shared by all the shop variants. It is handed out const, and
// shop_dict and shop_data return copies, so damage done for one case cannot leak into the next.
const built_db& shop() {
  static const built_db b = build(shop_schema(), shop_records());
  return b;
}

dictionary shop_dict() {
  return shop().layout.dict;
}

// The consistent shop file, with two addresses that name other files: the locked
// customer's own (file 1) and the deleted customer's chain link (-1).
data_file shop_data() {
  data_file f = shop().files[0];
  // Offset 2 is the first byte after the two-byte record id word, and the keys of slots are slot
  // numbers counted from 1. at() throws if the slot does not exist instead of adding an empty one.
  put_i64(f.slots.at(3), 2, dba(1, 3));
  put_i64(f.slots.at(6), 2, -1);
  return f;
}

// Sets one value of the record in `slot` of a shop data file.
void shop_value(data_file& f, std::int64_t slot, const char* field, const db_scalar& v) {
  // The field is looked up in the type that the slot's own record id word names, so the field must
  // belong to that type. Only element 0 is written.
  const db_layout& l = shop().layout;
  buffer& b = f.slots.at(slot);
  std::uint16_t word = static_cast<std::uint16_t>(b[0] | b[1] << 8);
  // A word with the top bit set is stored complemented, so it is turned back before the type is
  // taken from the low 14 bits. For example 0xbffc becomes 0x4003, and the mask leaves type 3.
  if (word & 0x8000) word = static_cast<std::uint16_t>(~word);
  encode_value(l, field_of(l, word & 0x3fff, field).number, 0, v, false, b);
}

// The bytes E9 and backslash both occur in the first customer's NAME, so these rows meet matching
// data in the shop file.
const std::string shop_ctb = "\xe9,e,0,e\nignorecase\n\xe8,e,300,E\n\\,/,-1,ab\n";

// The baseline that the shop variants start from. A case replaces one or a few members of the
// result and leaves the others consistent. slot is passed together with opt::slot by the cases
// that request one.
parts shop_parts(unsigned flags = 0, std::int64_t slot = 0) {
  parts p;
  p.flags = flags;
  p.slot = slot;
  p.dict = dictionary_bytes(shop_dict());
  p.data = data_file_bytes(shop_data());
  p.ctb = text(shop_ctb);
  return p;
}

// A variant of the shop database with one change to the dictionary description.
void dict_case(const std::string& label, const std::function<void(dictionary&)>& change,
               unsigned flags = 0) {
  parts p = shop_parts(flags);
  dictionary d = shop_dict();
  change(d);
  // Only the dictionary is written again. The data file keeps the layout of the undamaged one, so
  // a changed offset, length or page geometry makes the two disagree, which is the point of these
  // cases.
  p.dict = dictionary_bytes(d);
  emit(label, p);
}

// A variant with one change to the data file description.
void data_case(const std::string& label, const std::function<void(data_file&)>& change,
               unsigned flags = 0, std::int64_t slot = 0) {
  // The counterpart of dict_case: the dictionary stays intact, and the change is made to a fresh
  // copy of the data file's description before it is turned into bytes.
  parts p = shop_parts(flags, slot);
  data_file f = shop_data();
  change(f);
  p.data = data_file_bytes(f);
  emit(label, p);
}

// A variant whose dictionary bytes are damaged after writing.
void raw_dict_case(const std::string& label, const std::function<void(buffer&)>& change) {
  parts p = shop_parts();
  // Edits the finished bytes in place, for damage such as a wrong version string that is applied
  // to the file and not to its description.
  change(p.dict);
  emit(label, p);
}

void valid_cases() {
  const std::pair<const char*, unsigned> flag_sets[] = {
      {"plain", 0},
      {"x", opt::hex_only},
      {"f", opt::formatted},
      {"h", opt::header_only},
      {"xh", opt::hex_only | opt::header_only},
      {"hf", opt::header_only | opt::formatted},
      {"listing", opt::no_datfile},
      {"datfile-dir", opt::datfile_dir},
      {"dict-dir", opt::dict_dir},
      {"no-ctb", opt::no_ctb},
  };
  for (auto [label, flags] : flag_sets) emit(std::string("shop-") + label, shop_parts(flags));
  // Slots 1, 2, 4 and 7 hold live records and 5 a deleted one; 8 is one past the seven records,
  // and 0 and -1 lie before the first slot.
  for (std::int64_t s : {1, 2, 4, 5, 7, 8, 0, -1}) {
    emit("shop-r" + std::to_string(s), shop_parts(opt::slot, s));
  }
  emit("shop-r-max", shop_parts(opt::slot, std::numeric_limits<std::int64_t>::max()));
  emit("shop-r-min", shop_parts(opt::slot, std::numeric_limits<std::int64_t>::min()));
  parts key = shop_parts();
  // Entries count from 0 through the schema's files: 1 is shop.k01, which has kind 'k', 2 is
  // shop.d02, and 7 is beyond the three entries.
  key.entry = 1;
  emit("shop-not-data-file", key);
  parts missing = shop_parts();
  missing.entry = 2;
  emit("shop-missing-data-file", missing);
  parts absent = shop_parts();
  absent.entry = 7;
  emit("shop-no-such-entry", absent);
  // The labels carry just the position in this list, so a new set belongs at the end if the
  // existing names are to stay. The runs of twenty nines are larger than a 64-bit integer can
  // hold, in both signs.
  const std::vector<std::string> arg_sets[] = {{"-y"},
                                               {"-r", "5"},
                                               {"-rabc"},
                                               {"-r 7"},
                                               {"-r99999999999999999999"},
                                               {"-r-99999999999999999999"},
                                               {"-"},
                                               {"-xf"},
                                               {"other"},
                                               {std::string(2000, 'n')},
                                               {"db", "shop.d01"},
                                               {"-r+3", "-r0"},
                                               {"x:db", "shop.d01"},
                                               {std::string(1019, 'd'), "shop.d01"},
                                               {std::string(1021, 'd'), "t"}};
  int n = 0;
  for (const auto& args : arg_sets) {
    parts p = shop_parts();
    p.args = args;
    emit("args-" + std::to_string(n++), p);
  }
  // Database names standing for "db": long ones and ones with a device prefix.
  for (const std::string& name :
       {std::string(600, 'a') + ":db", std::string(1019, 'b') + ":db",
        std::string(1030, 'c') + ":db", std::string("db"), std::string(":db")}) {
    parts p = shop_parts();
    // This entry value makes args[0] the database name itself. The label is the name's length, and
    // the five lengths differ: 603, 1022, 1033, 2 and 3.
    p.entry = quarnel::robust::dbname_arg;
    p.args = {name};
    emit("dbname-" + std::to_string(name.size()), p);
  }
  parts noctb = shop_parts();
  noctb.ctb.clear();
  emit("shop-empty-ctb", noctb);
}

void dictionary_cases() {
  // The undamaged bytes that each cut below shortens; d is kept beside it to compute where the
  // table entries start.
  buffer whole = dictionary_bytes(shop_dict());
  dictionary d = shop_dict();
  std::vector<std::size_t> cuts = {0, 3, 5, 6, 7, 8, 15, 21, 22, 23, 500, 1050, 1059, 1060};
  // The fixed offsets above stay put, while these and the following ones are computed from the
  // dictionary, so they still hit the same entries if the schema changes. Field 12 is the last
  // field entry.
  for (int i = 1; i < 3; ++i) cuts.push_back(file_entry_at(d, i) + 1030);
  for (std::size_t at : {record_entry_at(d, 0), record_entry_at(d, 1) + 7, field_entry_at(d, 0),
                         field_entry_at(d, 5) + 3, field_entry_at(d, 12) + 19, set_entry_at(d, 0),
                         set_entry_at(d, 1) + 5, member_entry_at(d, 0), member_entry_at(d, 1) + 2,
                         names_at(d), names_at(d) + 4, names_at(d) + 40})
    cuts.push_back(at);
  for (std::size_t at : cuts) {
    parts p = shop_parts();
    // The number is how many leading bytes are kept, so 0 gives an empty dictionary.
    p.dict = truncated(whole, at);
    emit("dict-cut-" + std::to_string(at), p);
  }
  for (const char* v : {"V3.00\x1b", "V3.01\x1a", "v3.00\x1a"}) {
    // Six bytes are copied, without the literal's terminating NUL, so the byte after the version
    // is left alone.
    raw_dict_case("dict-version", [v](buffer& b) { std::memcpy(b.data(), v, 6); });
  }
  raw_dict_case("dict-version-nul", [](buffer& b) { b[3] = 0; });

  // Header counts that disagree with the tables written.
  const std::array<std::int16_t, 7> count_sets[] = {
      {3, 3, 40, 2, 2, 0, 0},  {3, 3, 13, 2, 2, 5, 7},     {1, 1, 1, 1, 1, 0, 0},
      {0, 3, 13, 2, 2, 0, 0},  {3, 0, 13, 2, 2, 0, 0},     {3, 3, 0, 2, 2, 0, 0},
      {3, 3, 13, 0, 2, 0, 0},  {3, 3, 13, 2, 0, 0, 0},     {-1, 3, 13, 2, 2, 0, 0},
      {3, -1, 13, 2, 2, 0, 0}, {3, 3, -2, 2, 2, 0, 0},     {3, 3, 13, -1, 2, 0, 0},
      {3, 3, 13, 2, -1, 0, 0}, {3, 3, 13, 2, 2, -1, 0},    {3, 3, 13, 2, 2, 0, -1},
      {3, 30, 13, 2, 2, 0, 0}, {3, 3, 13, 200, 200, 0, 0}, {3, 3, 13, 2, 2, 32767, 0},
      {30, 3, 13, 2, 2, 0, 0},
  };
  int n = 0;
  // The tables really hold 3 files, 3 record types, 13 fields, 2 sets and 2 members. The row {3,
  // 3, 40, 2, 2, 0, 0} therefore claims 27 fields that have no entry, and {1, 1, 1, 1, 1, 0, 0}
  // claims fewer of everything than was written.
  for (const auto& c : count_sets) {
    // Capturing by reference is fine because dict_case runs the change before it returns.
    dict_case("dict-counts-" + std::to_string(n++), [&c](dictionary& x) { x.counts = c; });
  }

  // Record table damage.
  dict_case("rec-first-field-neg", [](dictionary& x) { x.records[2].first_field = -5; });
  dict_case("rec-first-field-far", [](dictionary& x) { x.records[2].first_field = 30000; });
  dict_case("rec-field-count-huge", [](dictionary& x) { x.records[1].field_count = 32767; });
  // ORDER owns the ten fields 3 to 12, so 14 fields starting at 3 would run to index 16, past the
  // end of the table.
  dict_case("rec-field-count-past", [](dictionary& x) { x.records[2].field_count = 14; });
  dict_case("rec-len-huge", [](dictionary& x) { x.records[2].rec_len = 32767; });
  dict_case("rec-len-neg", [](dictionary& x) { x.records[1].rec_len = -1; });
  dict_case("rec-system-fields", [](dictionary& x) { x.records[0].field_count = 2; });
  // Both changes are needed together: the flag marks ORDER as timestamped, and the slot shrinks
  // from 112 to 12 bytes.
  dict_case("rec-ts-short-slot", [](dictionary& x) {
    x.records[2].rec_flags = 1;
    x.files[0].slot_bytes = 12;
  });

  // Field table damage.
  for (std::int16_t off : {-1, -32768, 100, 111, 112, 32767}) {
    // With slots of 112 bytes, offset 111 is the last byte inside and 112 the first one outside.
    // At 111 a field longer than one byte already crosses the end.
    dict_case("fld-offset-" + std::to_string(off), [off](dictionary& x) {
      for (field_def& f : x.fields) f.offset = off;
    });
  }
  for (std::int16_t len : {-5, 0, 1, 3, 7, 200, 32767}) {
    // The same length goes to fields of every type, so 3 and 7 match none of the numeric sizes 2,
    // 4 and 8 the schema uses.
    dict_case("fld-len-" + std::to_string(len), [len](dictionary& x) {
      for (field_def& f : x.fields) f.len = len;
    });
  }
  // These aim at the product of the dimensions: 32767 four times is about 1.15e18, far beyond 32
  // bits, and -32768 twice gives the positive 1073741824, so a test of the product's sign alone
  // would miss it. {0, 5, 0, 0} and {3, 0, 7, 0} put a nonzero dimension after a zero.
  const std::array<std::int16_t, 4> dim_sets[] = {
      {32767, 32767, 32767, 32767}, {-1, 0, 0, 0}, {0, 5, 0, 0}, {3, 0, 7, 0},
      {-32768, -32768, 0, 0},       {2, -3, 0, 0}, {1, 1, 1, 1}, {100, 0, 0, 0}};
  // Restarts the count so that the dimension labels begin at 0 too.
  n = 0;
  for (const auto& dims : dim_sets) {
    dict_case("fld-dims-" + std::to_string(n++), [&dims](dictionary& x) {
      for (field_def& f : x.fields) f.dims = dims;
    });
  }
  dict_case("fld-record-far", [](dictionary& x) {
    for (field_def& f : x.fields) f.record = 99;
  });
  dict_case("fld-record-neg", [](dictionary& x) {
    for (field_def& f : x.fields) f.record = -1;
  });
  dict_case("fld-key-62", [](dictionary& x) { x.fields[3].flags = opt_key_flag(62); });
  dict_case("fld-key-all-bits", [](dictionary& x) {
    for (field_def& f : x.fields) f.flags = 0xffff;
  });
  // 2 is the flag that group members carry. Here the very first field has it, with no group before
  // it.
  dict_case("fld-all-grouped", [](dictionary& x) {
    for (field_def& f : x.fields) f.flags = 2;
  });
  // Fields 8 and 9 are the members of LINE, so this puts a group of three elements, and after it
  // another group, inside a group.
  dict_case("fld-nested-groups", [](dictionary& x) {
    x.fields[8].type = 'g';
    x.fields[8].dims = {3, 0, 0, 0};
    x.fields[9].type = 'g';
  });
  // Nothing follows the last entry of the table, so this group has no place where members could
  // be.
  dict_case("fld-group-last", [](dictionary& x) { x.fields[12].type = 'g'; });
  // Clearing the flags of LINE_NO and LINE_CODE takes them out of LINE, which stays a group with
  // nothing in it.
  dict_case("fld-group-no-members", [](dictionary& x) {
    x.fields[8].flags = 0;
    x.fields[9].flags = 0;
  });
  for (char t : {'c', 'd', 'f', 'F', 'g', 'i', 'l', 's', 'z', '\0', '\xff'}) {
    // The label shows the letter's code, which keeps the NUL and 0xff types out of the file name.
    // The cast to unsigned char makes the latter 255 and not a negative number.
    dict_case(std::string("fld-all-type-") + std::to_string(static_cast<unsigned char>(t)),
              [t](dictionary& x) {
                for (field_def& f : x.fields) f.type = t;
              });
  }
  // Bit 4 is added with OR so that the key and group flags remain as they were.
  dict_case("fld-unsigned-all", [](dictionary& x) {
    for (field_def& f : x.fields) f.flags = static_cast<std::uint16_t>(f.flags | 4);
  });

  // Set and member table damage.
  for (std::int16_t off : {-1, 85, 100, 32767, -32768}) {
    dict_case("set-offset-" + std::to_string(off), [off](dictionary& x) {
      x.sets[0].owner_offset = off;
      x.sets[1].owner_offset = off;
      x.members[0].member_offset = off;
      x.members[1].member_offset = off;
    });
  }
  dict_case("set-first-member-far", [](dictionary& x) { x.sets[0].first_member = 100; });
  dict_case("set-first-member-neg", [](dictionary& x) { x.sets[1].first_member = -3; });
  dict_case("set-member-count-huge", [](dictionary& x) { x.sets[0].member_count = 32767; });
  dict_case("set-member-count-neg", [](dictionary& x) { x.sets[0].member_count = -3; });
  // The two add up to 65534, which does not fit in the 16-bit type of either member.
  dict_case("set-first-member-max", [](dictionary& x) {
    x.sets[0].first_member = 32767;
    x.sets[0].member_count = 32767;
  });
  // 16383 is 0x3fff, the largest type that the 14 bits of a record id word can express.
  dict_case("set-owner-far", [](dictionary& x) {
    x.sets[0].owner_type = 16383;
    x.sets[1].owner_type = -1;
  });
  dict_case("member-type-far", [](dictionary& x) {
    x.members[0].member_type = 16383;
    x.members[1].member_type = -1;
  });
  // CUSTOMER now owns both sets, the first in the table without timestamps and the second with
  // them, the reverse of what the schema declares.
  dict_case("set-untimestamped-first", [](dictionary& x) {
    x.sets[1].owner_type = 1;
    x.sets[1].set_flags = 1;
    x.sets[0].set_flags = 0;
  });
  // ORDER becomes owner and member of the same set, and set 1 covers both member entries, so entry
  // 0 is shared by two sets.
  dict_case("set-owner-is-member", [](dictionary& x) {
    x.sets[0].owner_type = 2;
    x.members[1].member_type = 2;
    x.sets[1].first_member = 0;
    x.sets[1].member_count = 2;
  });

  // Geometry.
  for (std::int16_t v : {0, -1, 1, 32767}) {
    dict_case("geo-page-slots-" + std::to_string(v),
              [v](dictionary& x) { x.files[0].page_slots = v; });
  }
  for (std::int16_t v : {0, -1, 9, 10, 11, 511, 32767}) {
    dict_case("geo-slot-bytes-" + std::to_string(v),
              [v](dictionary& x) { x.files[0].slot_bytes = v; });
  }
  for (std::int16_t v : {0, -1, 1, 4, 100, 32767}) {
    dict_case("geo-page-bytes-" + std::to_string(v),
              [v](dictionary& x) { x.files[0].page_bytes = v; });
  }
  // 300 slots of 10 bytes need 3000 bytes, but a page is one byte long, so the slots of
  // neighbouring pages overlap.
  dict_case("geo-overlapping", [](dictionary& x) {
    x.files[0].page_bytes = 1;
    x.files[0].page_slots = 300;
    x.files[0].slot_bytes = 10;
  });

  // Names.
  dict_case("names-long", [](dictionary& x) {
    x.rec_names[0] = std::string(31, 'R');
    x.rec_names[1] = std::string(40, 'S');
    x.fld_names[0] = std::string(200, 'F');
  });
  dict_case("names-crlf", [](dictionary& x) { x.eol = "\r\n"; });
  // names_raw stands in for the whole names text. lit is needed for the NUL inside it, and the 300
  // letters at the end have no line feed after them.
  dict_case("names-raw-odd", [](dictionary& x) {
    x.names_raw = lit("A\rB\nC\0D\n\n\xff\xfe\n") + std::string(300, 'z');
  });
  dict_case("names-no-final-lf", [](dictionary& x) { x.names_raw = "SYSTEM\nCUSTOMER\nORD"; });
  dict_case("names-none", [](dictionary& x) { x.names_raw = ""; });
  dict_case("file-name-1025", [](dictionary& x) { x.files[0].name = std::string(1025, 'n'); });
  dict_case("file-name-dots", [](dictionary& x) { x.files[0].name = ".."; });
  dict_case("file-name-slash", [](dictionary& x) { x.files[0].name = "sub/shop.d01"; });
  dict_case("file-name-colon", [](dictionary& x) { x.files[0].name = "c:shop.d01"; });
  dict_case("file-name-empty", [](dictionary& x) { x.files[0].name = ""; });
  dict_case("file-kind-zero", [](dictionary& x) { x.files[0].kind = '\0'; });
}

void data_cases() {
  buffer whole = data_file_bytes(shop_data());
  for (std::size_t at : {0, 1, 8, 16, 23, 24, 516, 600, 628, 1300}) {
    parts p = shop_parts();
    // With pages of 512 bytes, lengths 516, 600 and 628 end in the file's second page and 1300 in
    // its third; the smaller ones end within the first.
    p.data = truncated(whole, at);
    emit("data-cut-" + std::to_string(at), p);
  }
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  for (std::int64_t next :
       {big, small, std::int64_t{0}, std::int64_t{-1}, std::int64_t{1}, std::int64_t{1} << 40}) {
    data_case("pz-next-" + std::to_string(next), [next](data_file& f) {
      f.next = next;
      // The negation is done unsigned because the lowest 64-bit value has no positive counterpart
      // and negating it as signed would overflow. That value maps to itself, while 1 becomes -1.
      f.dchain = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(next));
    });
  }
  data_case("pz-times", [](data_file& f) {
    f.timestamp = std::numeric_limits<std::int32_t>::min();
    f.db_time = std::numeric_limits<std::int32_t>::min();
  });
  data_case("pz-time-max",
            [](data_file& f) { f.db_time = std::numeric_limits<std::int32_t>::max(); });
  // next is raised along with the slot, since the requested number would otherwise lie far beyond
  // the few slots the file records. Multiplied by the slot size, a slot of this value no longer
  // fits in 64 bits.
  data_case(
      "r-overflow", [big](data_file& f) { f.next = big; }, opt::slot, big);
  data_case(
      "r-far", [big](data_file& f) { f.next = big; }, opt::slot, std::int64_t{1} << 40);
  // With four slots to a page, slot 9 is the first of a third page, and the seven records fill no
  // more than two.
  data_case(
      "r-page-edge", [big](data_file& f) { f.next = big; }, opt::slot, 9);

  // Record id words.
  for (int rid : {0x3fff, 0x7fff, 0x4003, 0x3, 0x2, 0x1, 0x0, 0xffff, 0x8000, 0xbffc, 0xc000}) {
    // Each word goes into all the slots, low byte first. Undoing the complement as shop_value
    // does, 0xbffc is 0x4003 and so type 3, one past the last type, while 0xffff is type 0.
    data_case("rid-" + std::to_string(rid), [rid](data_file& f) {
      for (auto& [n, s] : f.slots) {
        s[0] = static_cast<unsigned char>(rid & 0xff);
        s[1] = static_cast<unsigned char>(rid >> 8);
      }
    });
  }
  // assign with the old size keeps each slot's length and overwrites the record id word as well.
  data_case("slots-all-ff", [](data_file& f) {
    for (auto& [n, s] : f.slots) s.assign(s.size(), 0xff);
  });
  // Starts at byte 2 so that the record id word survives and the slot is still read as its own
  // type. The pattern differs by slot: byte 2 of slot 1 is 2 * 37 + 1 = 75.
  data_case("slots-bytes", [](data_file& f) {
    for (auto& [n, s] : f.slots)
      for (std::size_t i = 2; i < s.size(); ++i)
        s[i] = static_cast<unsigned char>(i * 37 + static_cast<std::size_t>(n));
  });
  // WEIGHT belongs to ORDER and BALANCE to CUSTOMER, so the first goes to slots 4 and 7 and the
  // second to 2 and 3; shop_value looks the field up in the slot's type.
  data_case("slots-floats", [](data_file& f) {
    shop_value(f, 4, "WEIGHT", std::numeric_limits<double>::infinity());
    shop_value(f, 7, "WEIGHT", std::numeric_limits<double>::quiet_NaN());
    shop_value(f, 2, "BALANCE", -0.0);
    shop_value(f, 3, "BALANCE", 1e308);
  });
}

// The tables vary line ends, blank lines, missing columns, numbers out of range and repeated
// characters, against the unchanged shop database. The row with NUL bytes goes through lit, as a
// plain literal would end at the first one.
void ctb_cases() {
  const std::string tables[] = {
      "",
      "\n\xe9,e,0,e\n",
      "\r\n\xe9,e,0,e\n",
      "ignorecase",
      "IGNORECASE\nignorecase \n",
      "\xe9,e\n",
      "\xe9,e,\n\xe8,f,5\n\xe7,g,5,\n",
      "\xe9,e,300,e\n\xe8,f,-1,ff\n\xea,g,99999999999999999999,gg\n",
      "\xe9,e,0,e\n\n\xe8,x,0,x\n",
      "1234567890123456789\n",
      "1234567890123456789012345\n",
      "\xe9,e,0,e\r\n\xe8,f,1,f\r\n",
      lit("\0,a,0,a\n\xe9\0,0\n"),
      "\t,T,0,t\n\n",
      "\\,/,0,/\n\x01,\x7f,0,x\n\x7f,\\,0,\\\n",
      ",,,0,,\n,,,,,\n",
      "a,b,+7,  xy  z\n",
      "\xe9,e,0,e\n\xe9,f,1,f\n",
  };
  int n = 0;
  for (const std::string& t : tables) {
    parts p = shop_parts();
    p.ctb = text(t);
    emit("ctb-" + std::to_string(n++), p);
  }
  // Every byte mapped to a substitute that needs escaping itself.
  std::string all;
  for (int c = 1; c < 256; ++c) {
    // A line feed or carriage return as the mapped character would end the row before its first
    // comma.
    if (c == '\n' || c == '\r') continue;
    all += static_cast<char>(c);
    all += ",";
    // Flipping the top bit pairs plain and high bytes: E9 is mapped to 69, the letter i, and 69
    // back to E9.
    all += static_cast<char>(c ^ 0x80);
    all += ",1,ab\n";
  }
  parts p = shop_parts();
  p.ctb = text(all);
  emit("ctb-all-bytes", p);
}

// A database with long character fields, to reach the line length limit.
void long_line_cases() {
  db_schema s;
  s.packed = true;
  s.files = {{"long.dat", 'd', 1, 0, 0}};
  db_field group{"GROUP",
                 'g',
                 0,
                 {},
                 false,
                 -1,
                 {{"MEMBER", 'c', 1700, {}, false, -1, {}}, {"NUM", 'i', 4, {}, false, -1, {}}}};
  s.types = {{"LONG", 0, false, false, {{"TEXT", 'c', 1700, {}, false, -1, {}}, group}}};
  std::string tabs(1700, '\t');
  // Repeats the letter a, the byte 01 and a backslash, so plain characters, control characters and
  // the escape character alternate along the whole field.
  std::string mix;
  for (int i = 0; i < 1700; ++i)
    mix += static_cast<char>(i % 3 == 0 ? 'a' : i % 3 == 1 ? '\x01' : '\\');
  db_records r;
  r.records = {
      {"LONG", 0, false, false, 0, 0, {}, {{"TEXT", 0, tabs, false}, {"MEMBER", 0, mix, false}}},
      {"LONG", 0, false, false, 0, 0, {}, {{"TEXT", 0, mix, false}, {"MEMBER", 0, tabs, false}}}};
  built_db b = build(s, r);
  parts p;
  p.dict = dictionary_bytes(b.layout.dict);
  p.data = data_file_bytes(b.files[0]);
  emit("long-lines", p);
  // Continues with the same dictionary and data. Slot 2 has the mixed text in TEXT, and its 01
  // bytes are what the table's single row maps.
  p.flags = opt::slot;
  p.slot = 2;
  p.ctb = text("\x01,\x02,0,a\n");
  emit("long-lines-ctb", p);
}

// The smallest shapes: empty tables, an empty data file, one tiny slot.
void small_cases() {
  db_schema s;
  s.files = {{"t", 'd', 1, 10, 16}};
  s.types = {{"T", 0, false, false, {}}};
  db_records r;
  r.records = {{"T", 0, false, false, 0, 0, {}, {}},
               {"T", 0, false, true, 0, 0, {}, {}},
               {"T", 0, false, false, 0, 0, {}, {}}};
  built_db b = build(s, r);
  // Slot 3 names record type 5, which the dictionary does not have.
  b.files[0].slots.at(3)[0] = 5;
  parts p;
  p.dict = dictionary_bytes(b.layout.dict);
  p.data = data_file_bytes(b.files[0]);
  emit("tiny", p);
  // p is changed step by step: the dictionary stays, the data goes away, and then slot 1 is
  // requested from the empty file.
  p.data.clear();
  emit("tiny-empty-data", p);
  p.flags = opt::slot;
  p.slot = 1;
  emit("tiny-empty-data-r1", p);

  dictionary none;
  parts q;
  q.dict = dictionary_bytes(none);
  emit("dict-empty-tables", q);
  q.flags = opt::no_datfile;
  emit("dict-empty-tables-listing", q);
  // Here every part has its default value, so not even a dictionary is present.
  emit("all-empty", parts{});
  std::vector<unsigned char> bare = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Written directly, without encode, so the input is exactly these ten zero bytes. It takes its
  // number from the same counter, which keeps the total in main right.
  write_file(out_dir + "/" + std::to_string(written++) + "-header-only", bare);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarnel_fuzz_seed DIR\n");
    return 2;
  }
  // Must come before the cases, since emit builds its paths from it. The order of the calls below
  // sets the numbers in the file names, so a case added in the middle renumbers those after it.
  out_dir = argv[1];
  valid_cases();
  dictionary_cases();
  data_cases();
  ctb_cases();
  long_line_cases();
  small_cases();
  std::printf("%d seed inputs written to %s\n", written, out_dir.c_str());
  return 0;
}
