// quarnel-diff accounts for every byte: random bytes of random files of generated
// databases changed, appended or cut (the dictionary among them) always give exit 1 and
// a line naming the place; and a slot right after a differing one is never passed over.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/common/layout.h"
#include "diff/diff.h"
#include "fixture/builder.h"
#include "fixture/capture.h"
#include "fixture/generated_db.h"
#include "fixture/run.h"

namespace quarnel::diff {
namespace {

namespace fx = quarnel::fixture;
namespace fs = std::filesystem;

int diff_q(const std::string& db, const std::string& a, const std::string& b, std::string& out) {
  std::string err;
  int s = fx::run_captured("quarnel-diff", {"-q", db, a, b}, run, reset, out, err);
  EXPECT_EQ(err, "");
  return s;
}

bool has_line_starting(const std::string& out, const std::string& prefix) {
  std::size_t at = 0;
  while (at < out.size()) {
    if (out.compare(at, prefix.size(), prefix) == 0) return true;
    at = out.find('\n', at);
    if (at == std::string::npos) break;
    ++at;
  }
  return false;
}

// Which line names an edit at `at` of data file `name` (of geometry `f`): the slot it
// lies in, page zero's fields as slot 0, any other byte of the file by the file alone
// (its bytes outside every slot, its length).
std::string place_of(const std::string& name, const fx::data_file& f, std::int64_t size,
                     std::int64_t at, bool resized) {
  std::string p = name;
  if (resized) return p.append(": changed: file length: ");
  if (at < page_zero_len) return p.append(":0: ");
  std::int64_t s = slot_at_offset(at, f.page_bytes, f.page_slots, f.slot_bytes);
  if (s > 0 && s <= whole_slots(size, f.page_bytes, f.page_slots, f.slot_bytes))
    return p.append(":").append(std::to_string(s)).append(":");
  return p.append(": ");
}

TEST(DiffEveryByte, RandomEditsOfRandomFilesAreAlwaysNamed) {
  fx::temp_dir work;
  std::mt19937 rng(31);
  int runs = 0;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    fx::model m = fx::generate(seed, seed % 2 == 0, fx::gen_shape{"rp", seed % 3 == 0});
    std::string a = work / (std::string("a").append(std::to_string(seed)));
    fs::create_directories(a);
    fx::write_db(m.b, a, "rp");
    std::vector<std::string> files{"rp.dbd"};
    std::vector<std::size_t> number{0};  // the file number of each data file
    for (std::size_t i = 0; i < m.b.layout.files.size(); ++i)
      if (m.b.layout.files[i].kind == 'd') {
        files.push_back(m.b.layout.files[i].name);
        number.push_back(i);
      }
    for (int round = 0; round < 40; ++round, ++runs) {
      std::string b = work / "b";
      fs::remove_all(b);
      fs::copy(a, b, fs::copy_options::recursive);
      std::size_t which = rng() % files.size();
      std::string path = b + "/" + files[which];
      std::string bytes = fx::read_file(path);
      int op = static_cast<int>(rng() % 4);  // 0, 1: change a byte; 2: append; 3: cut
      std::int64_t at = 0;
      if (op <= 1) {
        at = static_cast<std::int64_t>(rng() % bytes.size());
        bytes[static_cast<std::size_t>(at)] = static_cast<char>(
            static_cast<unsigned char>(bytes[static_cast<std::size_t>(at)]) ^ (1u + rng() % 255u));
      } else if (op == 2) {
        at = static_cast<std::int64_t>(bytes.size());
        bytes.append(1 + rng() % 300, static_cast<char>(rng() % 256));
      } else {
        at = static_cast<std::int64_t>(rng() % bytes.size());
        bytes.resize(static_cast<std::size_t>(at));
      }
      fx::write_file(path, bytes);
      SCOPED_TRACE(files[which] + " op " + std::to_string(op) + " at " + std::to_string(at) +
                   " seed " + std::to_string(seed));
      std::string out;
      EXPECT_EQ(diff_q("rp", a, b, out), 1) << out;
      std::string want =
          which == 0
              ? "schema: "
              : place_of(files[which], m.b.files[number[which]],
                         static_cast<std::int64_t>(fx::read_file(a + "/" + files[which]).size()),
                         at, op >= 2);
      EXPECT_TRUE(has_line_starting(out, want)) << want << "\n" << out;
    }
  }
  EXPECT_EQ(runs, 320);
}

// A slot compared because its bytes differ must not carry the scan past the first byte
// of the next slot: a type change there, in the id word's first byte, is the next line.
TEST(DiffEveryByte, TheSlotAfterAChangedOneIsCompared) {
  fx::temp_dir work;
  fx::model m = fx::generate(3);
  std::string a = work / "a", b = work / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  fx::write_db(m.b, a, "rp");
  // Two live records in slots next to each other of one file, their types told apart.
  std::size_t r = 0, q = 0;
  for (std::size_t k = 0; k < m.type.size() && q == 0; ++k)
    for (std::size_t j = 0; j < m.type.size(); ++j)
      if (!m.deleted[k] && !m.deleted[j] && m.type[k] != m.type[j] &&
          m.b.places[k].file == m.b.places[j].file &&
          m.b.places[j].slot == m.b.places[k].slot + 1) {
        r = k;
        q = j;
        break;
      }
  ASSERT_GT(q, 0u);
  const fx::record_place& p = m.b.places[r];
  fx::built_db nb = m.b;
  fx::data_file& f = nb.files[static_cast<std::size_t>(p.file)];
  // The last byte of r's slot, and the first of q's: its type number's low byte becomes
  // that of r's type.
  f.slots[p.slot][static_cast<std::size_t>(f.slot_bytes - 1)] ^= 0x5a;
  f.slots[p.slot + 1][0] = static_cast<unsigned char>(fx::type_number(m.b.layout, m.type[r]));
  fx::write_db(nb, b, "rp");
  std::string out;
  EXPECT_EQ(diff_q("rp", a, b, out), 1);
  const std::string& name = m.b.layout.files[static_cast<std::size_t>(p.file)].name;
  std::string next =
      name + ":" + std::to_string(p.slot + 1) + ": type: " + m.type[q] + " -> " + m.type[r] + "\n";
  EXPECT_NE(out.find(name + ":" + std::to_string(p.slot) + ": changed: "), std::string::npos)
      << out;
  EXPECT_NE(out.find(next), std::string::npos) << out;
}

}  // namespace
}  // namespace quarnel::diff
