// Field values in the JSON lines: every type letter, arrays, characters, groups, and the
// values that cannot be read (null, listed under "damaged"). The expected values are
// written from the rules in the man page; the output is parsed with nlohmann/json.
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
     [](slot_bytes& b) { b.i16(100, 1).i16(114, 2).i16(108, 3); },
     R"({"OUT":null,"NARROW":null,"NEG":null,"CNEG":null,"GA":[{"M1":1,"M2":2},{"M1":3,"M2":null}],
         "NEGLEN":null})",
     {"OUT", "NARROW", "NEG", "CNEG", "GA.M2", "NEGLEN"}},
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

// The same records as CSV: a column per element, strings up to their first NUL in UTF-8,
// quoted when they hold a quote, comma or line break; a value that cannot be read is
// an empty cell for each of its columns.
TEST(Values, AsCsv) {
  struct {
    std::size_t value_case;
    const char* csv;
  } cases[] = {
      {1,
       "slot,deleted,F,D,FN,DI,DZ,FI,FM\r\n1,0,8.99,0.1,NaN,-Infinity,-0.0,Infinity,3.4028235e+"
       "38\r\n"},
      {2, "slot,deleted,W,X,Z,E,V\r\n1,0,-107485184.0,1180591620717411303424.0,0.0,1e+21,5.0\r\n"},
      {3, "slot,deleted,A,B,C[0],C[1]\r\n1,0,1:5,255:72057594037927935,0:7,2:0\r\n"},
      {4,
       "slot,deleted,P,Q,E,N,Y,A2[0],A2[1],A3[0][0],A3[0][1],A3[1][0],A3[1][1],L,Z,X\r\n"
       "1,0,abc,abcd,,,Y,ab,cd,abc,def,ghi,jkl,\xc3\xa9t\xc3\xa9,,\"\x01\"\"\\\"\r\n"},
      {5,
       "slot,deleted,M[0][0],M[0][1],M[0][2],M[1][0],M[1][1],M[1][2],Q[0][0][0][0],Q[0][0][1][0],Z["
       "0],Z[1],Z[2]\r\n"
       "1,0,1,2,3,4,5,6,7,8,1,1,1\r\n"},
      {6, "slot,deleted,G.A,G.B,H[0].K,H[0].V,H[1].K,H[1].V,T\r\n1,0,3,ab,1,x,2,yz,9\r\n"},
      {7, "slot,deleted,OUT.IN,OUT.X,OUT.Y\r\n1,0,,5,6\r\n"},
      {9,
       "slot,deleted,OUT,NARROW,NEG,CNEG,GA[0].M1,GA[0].M2,GA[1].M1,GA[1].M2,NEGLEN\r\n1,0,,,,,1,2,"
       "3,,\r\n"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_case(dir, value_cases[c.value_case]);
    run_result r = run_export({"--format=csv", "--type=R", "db", "db.d01"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.csv) << value_cases[c.value_case].what;
  }
}

}  // namespace
}  // namespace quarnel::fixture
