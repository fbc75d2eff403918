// Replays the exporter fuzzer's committed corpus (fuzz/corpus-export) and every input that
// ever broke a run (fuzz/regressions-export) through the fuzz target's own entry
// function, so that both CI builds, the sanitizer one included, keep them fixed. Here
// every JSON line is also parsed with nlohmann/json.
#include <filesystem>

#include "export/export_input.h"
#include "export/export_run.h"

namespace quarnel::exporter::fuzzing {
namespace {

namespace fs = std::filesystem;

using robust::fuzz_inputs;
using robust::read_input;

TEST(ExportReplay, CorpusAndRegressions) {
  std::vector<fs::path> files = fuzz_inputs("corpus-export");
  ASSERT_GE(files.size(), 20u) << "inputs missing from fuzz/corpus-export";
  for (const fs::path& f : fuzz_inputs("regressions-export")) files.push_back(f);
  int sqlite_files = 0;
  for (const fs::path& f : files) {
    std::vector<unsigned char> b = read_input(f);
    outcome o = one_input(b.data(), b.size());
    EXPECT_EQ(check(o), "") << f;
    EXPECT_EQ(same_with_two_workers(b.data(), b.size(), o), "") << f;
    sqlite_files += o.written ? 1 : 0;
    if (!o.csv) {
      std::string whole = o.out.substr(0, o.out.rfind('\n') + 1);  // a cut last line is left out
      fixture::json_lines(whole);
    }
  }
#ifdef QUARNEL_HAVE_SQLITE
  // The corpus holds --format=sqlite inputs whose files are written and checked.
  EXPECT_GE(sqlite_files, 3);
#endif
}

}  // namespace
}  // namespace quarnel::exporter::fuzzing
