// Replays the exporter fuzzer's committed corpus (fuzz/corpus-export) and every input that
// ever broke a run (fuzz/regressions-export) through the fuzz target's own entry
// function, so that both CI builds, the sanitizer one included, keep them fixed. Here
// every JSON line is also parsed with nlohmann/json.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "export/export_input.h"
#include "export/export_run.h"

namespace quarnel::exporter::fuzzing {
namespace {

namespace fs = std::filesystem;

fs::path fuzz_dir() { return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz"; }

std::vector<fs::path> inputs(const char* dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fuzz_dir() / dir, ec))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ExportReplay, CorpusAndRegressions) {
  std::vector<fs::path> files = inputs("corpus-export");
  ASSERT_GE(files.size(), 20u) << "inputs missing from " << (fuzz_dir() / "corpus-export");
  for (const fs::path& f : inputs("regressions-export")) files.push_back(f);
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    outcome o = one_input(b.data(), b.size());
    EXPECT_EQ(check(o), "") << f;
    if (!o.csv) {
      std::string whole = o.out.substr(0, o.out.rfind('\n') + 1);  // a cut last line is left out
      fixture::json_lines(whole);
    }
  }
}

}  // namespace
}  // namespace quarnel::exporter::fuzzing
