#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/country/ctb.h"
#include "core/format/format.h"
#include "fixture/state.h"

namespace quarnel {
namespace {

using namespace std::string_literals;

// A line buffer of the size the report uses, filled with a marker byte so that a
// missing terminator or a stray write shows.
struct line {
  std::vector<char> buf = std::vector<char>(line_room, '#');
  int pos = 0;

  // Starts the line at `at`, as if `at` characters had been appended already.
  explicit line(int at = 0) : pos(at) {
    for (int i = 0; i < at; ++i) buf[static_cast<std::size_t>(i)] = 'p';
    buf[static_cast<std::size_t>(at)] = '\0';
  }
  void add(const std::string& text, int len) {
    txtcpy(&pos, buf.data(), reinterpret_cast<const unsigned char*>(text.data()), len);
  }
  // What lies between `from` and the position, checked to be followed by the NUL.
  std::string since(int from) const {
    EXPECT_EQ(buf[static_cast<std::size_t>(pos)], '\0') << "no NUL at the position";
    return std::string(buf.data() + from, static_cast<std::size_t>(pos - from));
  }
};

class Txtcpy : public fixture::fresh_state {};

struct escape_case {
  const char* what;
  std::string text;
  int len;  // as passed: 0 for NUL-terminated
  std::string want;
};

TEST_F(Txtcpy, EscapesEveryByteThatIsNotPlainPrintable) {
  const escape_case cases[] = {
      {"plain printable", "Az09 !~\"'{}", 0, "Az09 !~\"'{}"},
      {"NUL by length", "\0"s, 1, "\\0"},
      {"backspace", "\b", 0, "\\b"},
      {"tab", "\t", 0, "\\t"},
      {"line feed", "\n", 0, "\\n"},
      {"form feed", "\f", 0, "\\f"},
      {"carriage return", "\r", 0, "\\r"},
      {"backslash", "\\", 0, "\\\\"},
      {"a backslash b", "a\\b", 0, "a\\\\b"},
      {"vertical tab", "\x0b", 0, "\\013"},
      {"bell", "\x07", 0, "\\007"},
      {"escape", "\x1b", 0, "\\033"},
      {"0x01", "\x01", 0, "\\001"},
      {"0x0e", "\x0e", 0, "\\016"},
      {"0x1f", "\x1f", 0, "\\037"},
      {"delete", "\x7f", 0, "\\177"},
      {"0x80", "\x80", 0, "\\200"},
      {"0xe9", "\xe9", 0, "\\351"},
      {"0xff", "\xff", 0, "\\377"},
      {"NUL inside, by length", "a\0b"s, 3, "a\\0b"},
      {"NUL inside, NUL-terminated", "a\0b"s, 0, "a"},
      {"length shorter than the text", "abcdef", 2, "ab"},
      {"empty text", "", 0, ""},
      {"negative length", "abc", -1, ""},
      {"mixed", "x\t\x01\\\n", 5, "x\\t\\001\\\\\\n"},
  };
  for (const escape_case& c : cases) {
    line l;
    l.add(c.text, c.len);
    EXPECT_EQ(l.since(0), c.want) << c.what;
    EXPECT_EQ(l.pos, static_cast<int>(c.want.size())) << c.what;
  }
}

TEST_F(Txtcpy, SuccessiveCallsBuildOneLine) {
  line l;
  l.add("ab", 0);
  l.add("cd", 0);
  EXPECT_EQ(l.since(0), "abcd");
  EXPECT_EQ(l.pos, 4);

  // An empty text still writes the terminator at the position.
  line e(7);
  e.buf[7] = 'z';
  e.add("", 0);
  EXPECT_EQ(e.pos, 7);
  EXPECT_EQ(e.buf[7], '\0');
  e.add("abc", -5);
  EXPECT_EQ(e.pos, 7);
  EXPECT_EQ(e.buf[7], '\0');
}

struct limit_case {
  const char* what;
  int start;
  std::string text;
  int len;
  std::string want;  // appended from `start`
};

TEST_F(Txtcpy, StopsOnceThePositionPassesTheLimit) {
  const limit_case cases[] = {
      {"one below the limit", 1597, "xyz", 0, "xy"},
      {"two below the limit", 1596, "abcd", 0, "abc"},
      {"letter escape begun at the limit", 1598, "\t", 0, "\\t"},
      {"octal escape begun at the limit", 1598, "\xff", 0, "\\377"},
      {"escape crossing the limit drops the rest", 1597, "\tq", 0, "\\t"},
      {"above the limit on entry", 1599, "a", 0, ""},
      {"at the end of the buffer", 1600, "a", 1, ""},
      {"NUL by length at the limit", 1598, "\0\0"s, 2, "\\0"},
  };
  for (const limit_case& c : cases) {
    line l(c.start);
    l.add(c.text, c.len);
    EXPECT_EQ(l.since(c.start), c.want) << c.what;
    EXPECT_EQ(l.pos, c.start + static_cast<int>(c.want.size())) << c.what;
  }

  // After the tab at 1598 the line is full: later calls append nothing.
  line l(1598);
  l.add("\t", 0);
  l.add("more", 0);
  l.add("\n", 1);
  EXPECT_EQ(l.since(1598), "\\t");
  EXPECT_EQ(l.pos, 1600);
}

TEST_F(Txtcpy, LongTextIsCutAfterTheUnitThatPassesTheLimit) {
  // 800 tabs fill the line exactly: the 800th begins at 1598 and ends at 1600.
  line l;
  l.add(std::string(1000, '\t'), 1000);
  EXPECT_EQ(l.pos, 1600);
  std::string want;
  for (int i = 0; i < 800; ++i) want += "\\t";
  EXPECT_EQ(l.since(0), want);

  line m;
  m.add(std::string(2000, 'q'), 0);
  EXPECT_EQ(m.pos, 1599);
  EXPECT_EQ(m.since(0), std::string(1599, 'q'));
}

TEST_F(Txtcpy, CountryTableSubstitutesOnlyBytesThatNeedIt) {
  ASSERT_EQ(d_mapchar(0xe9, 'e', "", 0), 0);
  ASSERT_EQ(d_mapchar('A', 'Z', "", 0), 0);
  ASSERT_EQ(d_mapchar('\\', '/', "", 0), 0);
  ASSERT_EQ(d_mapchar(0x01, '\n', "", 0), 0);  // a control character, written as it is
  ASSERT_EQ(d_mapchar('\t', '\\', "", 0), 0);  // a backslash, written as it is
  ASSERT_EQ(d_mapchar(0x00, '@', "", 0), 0);
  ASSERT_EQ(d_mapchar(0xe8, 0, "ab", 5), 0);  // an entry without a substitute
  ASSERT_NE(ctbl_activ, 0);

  const escape_case cases[] = {
      {"defined substitute", "\xe9", 0, "e"},
      {"plain printable byte is never substituted", "ABA", 0, "ABA"},
      {"backslash with a substitute", "a\\b", 0, "a/b"},
      {"control substitute is not escaped", "\x01", 0, "\n"},
      {"backslash substitute is not doubled", "\t", 0, "\\"},
      {"NUL by length takes its substitute", "a\0"s, 2, "a@"},
      {"NUL still ends a NUL-terminated text", "a\0b"s, 0, "a"},
      {"entry with map_char 0 escapes", "\xe8", 0, "\\350"},
      {"byte without an entry escapes", "\xea\n", 0, "\\352\\n"},
  };
  for (const escape_case& c : cases) {
    line l;
    l.add(c.text, c.len);
    EXPECT_EQ(l.since(0), c.want) << c.what;
    EXPECT_EQ(l.pos, static_cast<int>(c.want.size())) << c.what;
  }

  // The same table out of force: every byte is escaped again.
  ctbl_activ = 0;
  line l;
  l.add("\xe9\\\x01", 0);
  EXPECT_EQ(l.since(0), "\\351\\\\\\001");
}

TEST_F(Txtcpy, SubstituteCountsAsOneCharacterAtTheLimit) {
  ASSERT_EQ(d_mapchar(0xe9, 'e', "", 0), 0);
  line l(1597);
  l.add("\xe9\xe9\xe9", 0);
  EXPECT_EQ(l.since(1597), "ee");
  EXPECT_EQ(l.pos, 1599);
}

}  // namespace
}  // namespace quarnel
