// The dump on a terminal shows names and file names with their control bytes escaped;
// to a pipe the same report goes byte for byte as stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixture/builder.h"
#include "fixture/run.h"

namespace quarnel::fixture {
namespace {

namespace fs = std::filesystem;

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

TEST(DumpOnATerminal, ControlBytesOfNamesAreEscaped) {
  temp_dir d;
  // A file name holding BEL, a record type and a field name holding ESC; a field name
  // with a backslash and a Latin-1 letter, but no control byte, stays as stored.
  const std::string file = "lib\a.d01", type = "BO\x1bOK", field = "TI\x1b]0;x\aTLE";
  const std::string plain = "A\\B\xe9";
  db_schema s;
  s.files = {{file, 'd', 4, 60, 0}};
  s.types = {
      {type,
       0,
       false,
       false,
       {db_field{field, 'c', 12, {}, false, -1, {}}, db_field{plain, 's', 2, {}, false, -1, {}}}}};
  db_records r;
  db_record rec;
  rec.type = type;
  rec.values = {{field, 0, std::string("Emma"), false}};
  r.records = {rec};
  write_db(build(s, r), d.path, "lib");
  write_file(d / "ombrix.ctb", std::string());
  run_options pipe;
  run_options tty;
  tty.terminal = true;
  run_result p = run_tool({"-f", "lib", file}, d.path, pipe);
  run_result t = run_tool({"-f", "lib", file}, d.path, tty);
  ASSERT_EQ(p.status, 0) << p.err;
  ASSERT_EQ(t.status, 0) << t.err;
  // To the pipe, the names as stored.
  EXPECT_NE(p.out.find("DATA FILE     : " + file + "\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find(field), std::string::npos) << p.out;
  EXPECT_NE(p.out.find(plain), std::string::npos) << p.out;
  // On the terminal, the same report with each name escaped as the checker escapes it
  // (BEL \007, ESC \033) and no control byte left but the newlines.
  // The field's name stands in a cell of 20: 11 bytes stored, 17 escaped.
  const std::string escaped_field = "TI\\033]0;x\\007TLE";
  std::string want = replaced(replaced(replaced(p.out, file, "lib\\007.d01"), type, "BO\\033OK"),
                              field + std::string(20 - field.size(), ' '),
                              escaped_field + std::string(20 - escaped_field.size(), ' '));
  EXPECT_EQ(t.out, want);
  for (char ch : t.out)
    EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << static_cast<int>(ch);
  EXPECT_NE(t.out.find(plain), std::string::npos) << t.out;
}

}  // namespace
}  // namespace quarnel::fixture
