// Field values in the JSON lines: every type letter, arrays, characters, groups, and the
// values that cannot be read (null, listed under "damaged"). The expected values are
// written from the rules in the man page; the output is parsed with nlohmann/json.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "export/export_run.h"

namespace quarnel::fixture {
namespace {

struct value_case {
  const char* what;
  std::vector<field_def> fields;  // of the one record type, R; offsets from the slot start
  std::vector<std::string> names;
  std::function<void(slot_bytes&)> fill;
  const char* fields_json;  // the expected "fields" object
  std::vector<std::string> damaged;
};

constexpr std::uint16_t member = 2, uns = 4;

field_def fd(char type, std::int16_t len, std::int16_t offset,
             std::array<std::int16_t, 4> dims = {}, std::uint16_t flags = 0) {
  return field_def{type, len, dims, offset, 0, flags};
}

const value_case value_cases[] = {
    {"integers, signed and unsigned, at their extremes",
     {fd('s', 2, 10), fd('s', 2, 12, {}, uns), fd('i', 4, 14), fd('i', 4, 18, {}, uns),
      fd('l', 4, 22), fd('l', 4, 26, {}, uns), fd('s', 2, 30)},
     {"S", "SU", "I", "IU", "L", "LU", "SMAX"},
     [](slot_bytes& b) {
       b.i16(10, -1).i16(12, -1).i32(14, -1).i32(18, -1);
       b.i32(22, std::numeric_limits<std::int32_t>::min())
           .i32(26, std::numeric_limits<std::int32_t>::min());
       b.i16(30, 32767);
     },
     R"({"S":-1,"SU":65535,"I":-1,"IU":4294967295,"L":-2147483648,"LU":2147483648,"SMAX":32767})",
     {}},
    {"floating-point values at their own precision, NaN, infinities, -0",
     {fd('f', 4, 10), fd('F', 8, 14), fd('f', 4, 22), fd('F', 8, 26), fd('F', 8, 34),
      fd('f', 4, 42), fd('f', 4, 46)},
     {"F", "D", "FN", "DI", "DZ", "FI", "FM"},
     [](slot_bytes& b) {
       b.f32(10, 8.99f).f64(14, 0.1).f32(22, std::numeric_limits<float>::quiet_NaN());
       b.f64(26, -std::numeric_limits<double>::infinity()).f64(34, -0.0);
       b.f32(42, std::numeric_limits<float>::infinity()).f32(46, std::numeric_limits<float>::max());
     },
     R"({"F":8.99,"D":0.1,"FN":"NaN","DI":"-Infinity","DZ":-0.0,"FI":"Infinity","FM":3.4028235e38})",
     {}},
    {"floats that hold whole numbers still read as floats",
     {fd('f', 4, 10), fd('F', 8, 14), fd('f', 4, 22), fd('F', 8, 26), fd('F', 8, 34)},
     {"W", "X", "Z", "E", "V"},
     [](slot_bytes& b) {
       b.f32(10, -107485184.0f).f64(14, 1180591620717411303424.0).f32(22, 0.0f);
       b.f64(26, 1e21).f64(34, 5.0);
     },
     R"({"W":-107485184.0,"X":1180591620717411303424.0,"Z":0.0,"E":1e21,"V":5.0})",
     {}},
    {"database addresses",
     {fd('d', 8, 10), fd('d', 8, 18), fd('d', 16, 26, {2})},
     {"A", "B", "C"},
     [](slot_bytes& b) { b.i64(10, dba(1, 5)).i64(18, -1).i64(26, dba(0, 7)).i64(34, dba(2, 0)); },
     R"({"A":{"file":1,"slot":5},"B":{"file":255,"slot":72057594037927935},
         "C":[{"file":0,"slot":7},{"file":2,"slot":0}]})",
     {}},
    {"characters: strings up to NUL, single characters and arrays of strings exact",
     {fd('c', 6, 10), fd('c', 4, 16), fd('c', 4, 20), fd('c', 1, 24), fd('c', 1, 25),
      fd('c', 8, 26, {2, 4}), fd('c', 12, 34, {2, 2, 3}), fd('c', 5, 46, {5}), fd('c', 0, 51),
      fd('c', 3, 52, {3})},
     {"P", "Q", "E", "N", "Y", "A2", "A3", "L", "Z", "X"},
     [](slot_bytes& b) {
       b.str(10, "abc").str(16, "abcd").str(20, std::string("\0xyz", 4)).str(25, "Y");
       b.str(26, std::string("ab\0\0cd\0\0", 8)).str(34, "abcdefghijkl").str(46, "\xe9t\xe9");
       b.str(52, "\x01\"\\");
     },
     R"({"P":"abc","Q":"abcd","E":"","N":"\u0000","Y":"Y","A2":["ab\u0000\u0000","cd\u0000\u0000"],
         "A3":[["abc","def"],["ghi","jkl"]],"L":"\u00e9t\u00e9","Z":"","X":"\u0001\"\\"})",
     {}},
    {"arrays nested by their dimensions; a zero dimension ends them",
     {fd('i', 24, 12, {2, 3}), fd('s', 4, 36, {1, 1, 2, 1}), fd('s', 6, 40, {3, 0, 2, 0})},
     {"M", "Q", "Z"},
     [](slot_bytes& b) {
       for (int k = 0; k < 6; ++k) b.i32(static_cast<std::size_t>(12 + 4 * k), k + 1);
       b.i16(36, 7).i16(38, 8).i16(40, 1).i16(42, 1).i16(44, 1);
     },
     R"({"M":[[1,2,3],[4,5,6]],"Q":[[[[7],[8]]]],"Z":[1,1,1]})",
     {}},
    {"a group, a group array, and the field after them",
     {fd('g', 6, 10), fd('s', 2, 10, {}, member), fd('c', 4, 12, {}, member), fd('g', 12, 16, {2}),
      fd('s', 2, 16, {}, member), fd('c', 4, 18, {}, member), fd('i', 4, 28)},
     {"G", "A", "B", "H", "K", "V", "T"},
     [](slot_bytes& b) {
       b.i16(10, 3).str(12, "ab").i16(16, 1).str(18, "x").i16(22, 2).str(24, "yz").i32(28, 9);
     },
     R"({"G":{"A":3,"B":"ab"},"H":[{"K":1,"V":"x"},{"K":2,"V":"yz"}],"T":9})",
     {}},
    {"a group inside a group has no value of its own; its members belong to the outer one",
     {fd('g', 8, 10), fd('g', 4, 10, {}, member), fd('s', 2, 10, {}, member),
      fd('s', 2, 12, {}, member)},
     {"OUT", "IN", "X", "Y"},
     [](slot_bytes& b) { b.i16(10, 5).i16(12, 6); },
     R"({"OUT":{"IN":null,"X":5,"Y":6}})",
     {}},
    {"an unknown type letter is null, and no damage",
     {fd('x', 4, 10), fd('b', 4, 14, {2})},
     {"U", "UA"},
     [](slot_bytes& b) { b.i32(10, 1); },
     R"({"U":null,"UA":null})",
     {}},
    {"values that cannot be read are null and listed, a group member by its path",
     {fd('i', 4, 118), fd('i', 6, 10, {3}), fd('s', 4, 16, {-2}), fd('c', 4, 20, {2, -2}),
      fd('g', 16, 100, {2}), fd('s', 2, 100, {}, member), fd('s', 2, 114, {}, member),
      fd('s', -2, 30)},
     {"OUT", "NARROW", "NEG", "CNEG", "GA", "M1", "M2", "NEGLEN"},
     [](slot_bytes& b) { b.i16(100, 1).i16(114, 2).i16(108, 3).str(20, "ab"); },
     // CNEG: a character field is all of its bytes, whatever its dimensions say.
     R"({"OUT":null,"NARROW":null,"NEG":null,"CNEG":"ab\u0000\u0000",
         "GA":[{"M1":1,"M2":2},{"M1":3,"M2":null}],"NEGLEN":null})",
     {"OUT", "NARROW", "NEG", "GA.M2", "NEGLEN"}},
    {"what the dump shows is kept: character arrays the dimensions do not divide as one "
     "string of every byte, negative dimensions with a positive count as arrays of their sizes",
     {fd('c', 13, 10, {2, 5}), fd('c', 5, 23, {3, 4}), fd('c', 0, 28, {2, 3}),
      fd('c', 4, 28, {-2, -2}), fd('s', 8, 32, {-2, -2}), fd('i', 8, 40, {-2, 1}),
      fd('g', 4, 44, {-2, -2}), fd('c', 1, 44, {}, member), fd('g', 2, 48, {3}),
      fd('s', 2, 48, {}, member)},
     {"ODD", "MANY", "NONE", "CNN", "SNN", "INEG", "G", "C", "Z", "V"},
     [](slot_bytes& b) {
       b.str(10, "abcdeFGHIJxyz").str(23, std::string("pq\0rs", 5)).str(28, "wxyz");
       b.i16(32, 1).i16(34, 2).i16(36, 3).i16(38, 4).str(44, "klmn").i16(48, 9);
     },
     R"({"ODD":"abcdeFGHIJxyz","MANY":"pq\u0000rs","NONE":"","CNN":"wxyz","SNN":[[1,2],[3,4]],
         "INEG":null,"G":[[{"C":"k"},{"C":"l"}],[{"C":"m"},{"C":"n"}]],
         "Z":[{"V":9},{"V":9},{"V":9}]})",
     {"INEG"}},
};

void PrintTo(const value_case& c, std::ostream* os) {
  *os << c.what;
}

class Values : public ::testing::TestWithParam<value_case> {};

// Writes the database of case `c`: record type R, one record in slot 1.
void write_case(const temp_dir& dir, const value_case& c) {
  dictionary d;
  d.files = {{"db.d01", 'd', 2, 120, 256}};
  d.records = {{0, 120, 0, static_cast<std::int16_t>(c.fields.size()), 0}};
  d.rec_names = {"R"};
  d.fields = c.fields;
  d.fld_names = c.names;
  data_file f;
  f.page_bytes = 256;
  f.page_slots = 2;
  f.slot_bytes = 120;
  f.next = 2;
  slot_bytes s(120);
  s.head(0, dba(0, 1));
  c.fill(s);
  f.slots[1] = s;
  write_db(dir.path, d, f);
}

TEST_P(Values, DecodedByTheFieldTable) {
  const value_case& c = GetParam();
  temp_dir dir;
  write_case(dir, c);
  run_result r = run_export({"db", "db.d01"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(lines[0]["fields"], json::parse(c.fields_json)) << r.out;
  if (c.damaged.empty()) {
    EXPECT_FALSE(lines[0].contains("damaged")) << r.out;
  } else {
    EXPECT_EQ(lines[0]["damaged"], json(c.damaged)) << r.out;
  }
  // Every number of a float field reads back as a float, never as an integer.
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    const json& v = lines[0]["fields"][c.names[i]];
    if ((c.fields[i].type == 'f' || c.fields[i].type == 'F') && v.is_number()) {
      EXPECT_TRUE(v.is_number_float()) << c.names[i] << " in " << r.out;
    }
  }
  // -0 keeps its sign, and a single-precision value prints its own shortest digits.
  if (lines[0]["fields"].contains("DZ")) {
    EXPECT_TRUE(std::signbit(lines[0]["fields"]["DZ"].get<double>()));
    EXPECT_NE(r.out.find(R"("F":8.99,)"), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Export, Values, ::testing::ValuesIn(value_cases));

// The same records as CSV: slot, deleted, the dba (slot 1 of file 0: 1), a column per
// element, strings up to their first NUL in UTF-8,
// quoted when they hold a quote, comma or line break; a value that cannot be read is
// an empty cell for each of its columns.
TEST(Values, AsCsv) {
  struct {
    std::size_t value_case;
    const char* csv;
  } cases[] = {
      {1,
       "slot,deleted,dba,F,D,FN,DI,DZ,FI,FM\r\n1,0,1,8.99,0.1,NaN,-Infinity,-0.0,Infinity,3."
       "4028235e+"
       "38\r\n"},
      {2,
       "slot,deleted,dba,W,X,Z,E,V\r\n1,0,1,-107485184.0,1180591620717411303424.0,0.0,1e+21,5."
       "0\r\n"},
      {3, "slot,deleted,dba,A,B,C[0],C[1]\r\n1,0,1,1:5,255:72057594037927935,0:7,2:0\r\n"},
      {4,
       "slot,deleted,dba,P,Q,E,N,Y,A2[0],A2[1],A3[0][0],A3[0][1],A3[1][0],A3[1][1],L,Z,X\r\n"
       "1,0,1,abc,abcd,,,Y,ab,cd,abc,def,ghi,jkl,\xc3\xa9t\xc3\xa9,,\"\x01\"\"\\\"\r\n"},
      {5,
       "slot,deleted,dba,M[0][0],M[0][1],M[0][2],M[1][0],M[1][1],M[1][2],Q[0][0][0][0],Q[0][0][1]["
       "0],Z["
       "0],Z[1],Z[2]\r\n"
       "1,0,1,1,2,3,4,5,6,7,8,1,1,1\r\n"},
      {6, "slot,deleted,dba,G.A,G.B,H[0].K,H[0].V,H[1].K,H[1].V,T\r\n1,0,1,3,ab,1,x,2,yz,9\r\n"},
      {7, "slot,deleted,dba,OUT.IN,OUT.X,OUT.Y\r\n1,0,1,,5,6\r\n"},
      {9,
       "slot,deleted,dba,OUT,NARROW,NEG,CNEG,GA[0].M1,GA[0].M2,GA[1].M1,GA[1].M2,NEGLEN\r\n1,0,1,,,"
       ",ab,1,"
       "2,3,,\r\n"},
      {10,
       "slot,deleted,dba,ODD,MANY,NONE,CNN,SNN[0][0],SNN[0][1],SNN[1][0],SNN[1][1],INEG,G[0][0].C,"
       "G[0][1].C,G[1][0].C,G[1][1].C,Z[0].V,Z[1].V,Z[2].V\r\n"
       "1,0,1,abcdeFGHIJxyz,pq,,wxyz,1,2,3,4,,k,l,m,n,9,9,9\r\n"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_case(dir, value_cases[c.value_case]);
    run_result r = run_export({"--format=csv", "--type=R", "db", "db.d01"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.csv) << value_cases[c.value_case].what;
  }
}

// A carriage return alone is a line break too: the cell that holds one is quoted, and so
// is a line feed alone.
TEST(Values, CsvQuotesALoneCarriageReturn) {
  const value_case breaks = {"line breaks alone",
                             {fd('c', 4, 10), fd('c', 4, 14)},
                             {"CR", "LF"},
                             [](slot_bytes& b) { b.str(10, "a\rb").str(14, "c\nd"); },
                             "",
                             {}};
  temp_dir dir;
  write_case(dir, breaks);
  run_result r = run_export({"--format=csv", "--type=R", "db", "db.d01"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "slot,deleted,dba,CR,LF\r\n1,0,1,\"a\rb\",\"c\nd\"\r\n");
}

// Header values that cannot be read are null and listed: the times of a timestamped
// record type in a slot shorter than its header, and an optional key whose bit lies
// beyond the slot.
TEST(Values, UnreadableHeaderValuesAreListed) {
  temp_dir dir;
  dictionary d;
  d.files = {{"db.d01", 'd', 2, 12, 64}};
  d.records = {{0, 12, 0, 2, 1}};
  d.rec_names = {"T"};
  d.fields = {fd('s', 2, 10, {}, opt_key_flag(20)), fd('c', 4, 12)};
  d.fld_names = {"K", "OUT"};
  data_file f;
  f.page_bytes = 64;
  f.page_slots = 2;
  f.slot_bytes = 12;
  f.next = 2;
  slot_bytes s(12);
  s.head(0, dba(0, 1));
  s.i16(10, 77);
  f.slots[1] = s;
  write_db(dir.path, d, f);
  run_result r = run_export({"db", "db.d01"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_TRUE(lines[0]["ctime"].is_null()) << r.out;
  EXPECT_TRUE(lines[0]["utime"].is_null()) << r.out;
  EXPECT_EQ(lines[0]["keys"], json::array()) << r.out;
  EXPECT_EQ(lines[0]["fields"], json::parse(R"({"K":77,"OUT":null})")) << r.out;
  EXPECT_EQ(lines[0]["damaged"], json::parse(R"(["ctime","utime","keys.K","OUT"])")) << r.out;
}

// A CSV file has at most 2,000 columns (SQLite's default limit): one more is refused
// before anything is written.
TEST(Values, CsvColumnLimit) {
  // slot, deleted and dba, then a column per string.
  for (std::int16_t strings : {std::int16_t{1997}, std::int16_t{1998}}) {
    temp_dir dir;
    dictionary d;
    d.files = {{"db.d01", 'd', 1, 2100, 2200}};
    d.records = {{0, 2100, 0, 1, 0}};
    d.rec_names = {"WIDE"};
    d.fields = {fd('c', strings, 10, {strings, 1})};
    d.fld_names = {"C"};
    data_file f;
    f.page_bytes = 2200;
    f.page_slots = 1;
    f.slot_bytes = 2100;
    f.next = 2;
    slot_bytes s(2100);
    s.head(0, dba(0, 1));
    f.slots[1] = s;
    write_db(dir.path, d, f);
    run_result r = run_export({"--format=csv", "--type=WIDE", "db", "db.d01"}, dir.path);
    if (strings == 1997) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ','), 2 * 1999) << r.out.substr(0, 100);
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("record type 'WIDE' makes 2001 CSV columns, more than the 2000"),
                std::string::npos)
          << r.err;
    }
  }
}

// One record's text is bounded by 64 times its slot plus 64 KiB: a group array whose
// elements all lie on the same two bytes (2 bytes for 32767 x 32767 elements) is cut
// there, the fields after it are null, and both are listed as damaged.
TEST(Values, OutputOfARecordIsBounded) {
  temp_dir dir;
  value_case c{"amplifier",
               {fd('g', 2, 10, {32767, 32767}), fd('c', 1, 10, {}, member), fd('i', 4, 12)},
               {"G", "C", "T"},
               [](slot_bytes& b) { b.str(10, "a").i32(12, 5); },
               "",
               {}};
  write_case(dir, c);
  run_result r = run_export({"db", "db.d01"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  const std::size_t bound = 64 * 120 + 65536;
  EXPECT_GE(r.out.size(), bound);
  EXPECT_LE(r.out.size(), bound + 100);
  const json& g = lines[0]["fields"]["G"];
  ASSERT_EQ(g.size(), 1u);
  EXPECT_GT(g[0].size(), (bound - 1000) / 10);
  EXPECT_LT(g[0].size(), 32767u);
  // Every element is whole but the last, which may have been cut short of its member.
  for (std::size_t i = 0; i + 1 < g[0].size(); ++i) ASSERT_EQ(g[0][i], json::parse(R"({"C":"a"})"));
  EXPECT_TRUE(g[0].back() == json::parse(R"({"C":"a"})") || g[0].back() == json::object());
  EXPECT_TRUE(lines[0]["fields"]["T"].is_null());
  EXPECT_EQ(lines[0]["damaged"], json::parse(R"(["G","T"])"));
}

// The bound holds for the rows of sets too: 3000 sets of one owner type whose pointers all
// lie on the same bytes are cut where the line reaches it; the first row left out is
// listed, and so is the field after the rows.
TEST(Values, SetRowsAreBounded) {
  temp_dir dir;
  dictionary d;
  d.files = {{"db.d01", 'd', 2, 60, 256}};
  d.records = {{0, 60, 0, 1, 0}};
  d.rec_names = {"R"};
  d.fields = {fd('s', 2, 40)};
  d.fld_names = {"V"};
  for (int k = 0; k < 3000; ++k) {
    d.sets.push_back({0, 10, 0, 0, 0});
    std::string name(1, 'S');
    name += std::to_string(k);
    d.set_names.push_back(name);
  }
  data_file f;
  f.page_bytes = 256;
  f.page_slots = 2;
  f.slot_bytes = 60;
  f.next = 2;
  slot_bytes s(60);
  s.head(0, dba(0, 1)).i16(40, 7);
  f.slots[1] = s;
  write_db(dir.path, d, f);
  run_result r = run_export({"db", "db.d01"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  const std::size_t bound = 64 * 60 + 65536;
  EXPECT_GE(r.out.size(), bound);
  EXPECT_LE(r.out.size(), bound + 200);
  const json& sets = lines[0]["sets"];
  ASSERT_LT(sets.size(), 3000u);
  auto set_name = [](std::size_t k, const char* prefix) {
    std::string n(prefix);
    n += std::to_string(k);
    return n;
  };
  for (std::size_t k = 0; k < sets.size(); ++k) ASSERT_EQ(sets[k]["set"], set_name(k, "S"));
  EXPECT_EQ(lines[0]["members"], json::array());
  EXPECT_TRUE(lines[0]["fields"]["V"].is_null());
  EXPECT_EQ(lines[0]["damaged"], json({set_name(sets.size(), "sets.S"), "V"}));
}

}  // namespace
}  // namespace quarnel::fixture
