// The dictionary weighed against intact data: with the sample's data files as they are
// and one byte of its dictionary changed, the checker refuses the dictionary (exit 2 with
// a reason), names the dictionary (a dict- finding), or finds what it finds in the
// undamaged sample; it never blames the data alone. Every byte, three values each, split
// into parts that run side by side.
#ifdef QUARNEL_HAVE_JSON
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>

#include "check/check_run.h"
#include "fixture/fixture.h"
#include "fixture/run.h"

namespace quarnel::check::testing {
namespace {

namespace fs = std::filesystem;
namespace fx = quarnel::fixture;

// A finding as the property compares it: kind, file, slot and set; with `names` false
// (the byte was a name's) the file and set are left out.
using key = std::tuple<std::string, std::string, std::int64_t, std::string>;

std::multiset<key> keys_of(const outcome& o, bool names) {
  std::multiset<key> s;
  for (const nlohmann::json& f : o.findings) {
    std::string file = names ? f.at("file").get<std::string>() : "";
    std::string set = names && !f.at("set").is_null() ? f.at("set").get<std::string>() : "";
    std::int64_t slot = f.at("slot").is_null() ? -1 : f.at("slot").get<std::int64_t>();
    s.insert({f.at("kind").get<std::string>(), file, slot, set});
  }
  return s;
}

bool names_dictionary(const outcome& o) {
  for (const nlohmann::json& f : o.findings)
    if (f.at("kind").get<std::string>().rfind("dict-", 0) == 0) return true;
  return false;
}

std::int16_t i16(const std::string& d, std::size_t at) {
  std::int16_t v;
  std::memcpy(&v, d.data() + at, 2);
  return v;
}

// True when byte `at` of dictionary `d` lies in a name: a file-table name or the names
// section after the key table.
bool in_a_name(const std::string& d, std::size_t at) {
  const std::size_t files = static_cast<std::size_t>(i16(d, 8));
  if (at >= 22 && at < 22 + files * 1038) return (at - 22) % 1038 < 1025;
  std::size_t names =
      22 + files * 1038 + static_cast<std::size_t>(i16(d, 10)) * 12 +
      static_cast<std::size_t>(i16(d, 12)) * 20 + static_cast<std::size_t>(i16(d, 14)) * 12 +
      static_cast<std::size_t>(i16(d, 16)) * 8 + static_cast<std::size_t>(i16(d, 18)) * 4 +
      static_cast<std::size_t>(i16(d, 20)) * 8;
  return at >= names;
}

constexpr int parts = 8;

class DictProperty : public ::testing::TestWithParam<int> {};

TEST_P(DictProperty, OneByteChangedNeverBlamesTheDataAlone) {
  fx::temp_dir dir;
  for (const char* f : {"library.dbd", "library.d01", "library.d02", "ombrix.ctb"})
    fs::copy_file(fs::path(QUARNEL_SAMPLE_DIR) / f, fs::path(dir.path) / f);
  const std::string dbd = dir.path + "/library.dbd";
  const std::string good = fx::read_file(dbd);
  const outcome base = run_in_process(dir.path, {"--json", "library"});
  ASSERT_EQ(base.status, 0) << base.out;
  ASSERT_EQ(base.findings.size(), 1u) << base.out;  // the locked BOOK

  const std::size_t n = good.size();
  const std::size_t from = n * static_cast<std::size_t>(GetParam()) / parts;
  const std::size_t to = n * static_cast<std::size_t>(GetParam() + 1) / parts;
  int failures = 0;
  for (std::size_t at = from; at < to && failures < 10; ++at) {
    const auto was = static_cast<unsigned char>(good[at]);
    for (unsigned char now :
         {static_cast<unsigned char>(was ^ 0x01), static_cast<unsigned char>(was ^ 0x24),
          static_cast<unsigned char>(was ^ 0x80)}) {
      std::string d = good;
      d[at] = static_cast<char>(now);
      fx::write_file(dbd, d);
      const outcome o = run_in_process(dir.path, {"--json", "library"});
      if (o.status == 2 && !o.err.empty()) continue;
      if (o.parsed && names_dictionary(o)) continue;
      const bool names = !in_a_name(good, at);
      if (o.parsed && (o.status == 0 || o.status == 1) && keys_of(o, names) == keys_of(base, names))
        continue;
      ADD_FAILURE() << "byte " << at << ": " << int{was} << " -> " << int{now} << ", exit "
                    << o.status << "\n"
                    << o.out.substr(0, 1500) << o.err;
      ++failures;
    }
  }
  fx::write_file(dbd, good);
}

INSTANTIATE_TEST_SUITE_P(Parts, DictProperty, ::testing::Range(0, parts));

}  // namespace
}  // namespace quarnel::check::testing
#endif
