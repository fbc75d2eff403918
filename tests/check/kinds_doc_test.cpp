// The finding kinds that the completion offers and the man page lists are those the
// checker has.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "check/state.h"
#include "fixture/run.h"

namespace {

const std::filesystem::path source_root =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();

std::set<std::string> checker_kinds() {
  std::set<std::string> k;
  for (const auto& info : quarnel::check::kinds) k.insert(info.name);
  return k;
}

// The words of the completion's _quarnel_check_kinds="..." list.
std::set<std::string> completion_kinds() {
  const std::string text =
      quarnel::fixture::read_file((source_root / "completion" / "quarnel-check").string());
  const std::string start = "_quarnel_check_kinds=\"";
  std::size_t a = text.find(start);
  if (a == std::string::npos) return {};
  a += start.size();
  std::istringstream words(text.substr(a, text.find('"', a) - a));
  std::set<std::string> k;
  for (std::string w; words >> w;) k.insert(w);
  return k;
}

// The names under KINDS in the man page: the tags of its .TP paragraphs (".B name", or
// ".BR name \" (warning)\""), with "\-" read as "-".
std::set<std::string> man_kinds() {
  const std::string text =
      quarnel::fixture::read_file((source_root / "man" / "quarnel-check.1").string());
  std::size_t a = text.find("\n.SH KINDS\n");
  std::size_t b = a == std::string::npos ? a : text.find("\n.SH ", a + 1);
  std::istringstream lines(a == std::string::npos ? "" : text.substr(a, b - a));
  std::set<std::string> k;
  std::string prev;
  for (std::string line; std::getline(lines, line); prev = line) {
    if (prev != ".TP" || (line.rfind(".B ", 0) != 0 && line.rfind(".BR ", 0) != 0)) continue;
    std::string name;
    for (std::size_t i = line.find(' ') + 1; i < line.size() && line[i] != ' '; ++i)
      if (line[i] != '\\') name += line[i];
    k.insert(name);
  }
  return k;
}

TEST(CheckKinds, CompletionAndManPageListEveryKindAndNoOther) {
  const std::set<std::string> kinds = checker_kinds();
  ASSERT_EQ(kinds.size(), static_cast<std::size_t>(quarnel::check::kind_count));
  EXPECT_EQ(completion_kinds(), kinds);
  EXPECT_EQ(man_kinds(), kinds);
}

}  // namespace
