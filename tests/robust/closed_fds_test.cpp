// Runs with standard descriptors closed, as cron jobs and daemons may start the tool:
// no file it reads may take a standard descriptor, so none of them changes by a byte,
// and a report that could not be written never ends with status 0.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "fixture/run.h"

namespace quarnel::fixture {
namespace {

bool has(const std::vector<int>& fds, int fd) {
  for (int f : fds)
    if (f == fd) return true;
  return false;
}

// One run of the tiny database, with what it writes when every descriptor is open.
struct walk_case {
  const char* name;
  std::vector<std::string> args;
  std::int64_t next;       // NEXT SLOT of the data file
  std::int64_t last;       // slots 1 to `last` are stored
  std::size_t cut;         // the data file ends after this many bytes (0: not cut)
  int status;              // with standard output open
  std::string out_start;   // how standard output begins when open ("": it stays empty)
  std::string message;     // after the banner, with standard output open
  std::string closed_out;  // after the banner, when standard output is closed
};

const std::string first_line = "Ombrix Version 3.20\n";

// clang-format off
const walk_case walks[] = {
    // Slot 3 would start at 3 * 16 + 4 = 52; the file ends at 50, inside it.
    {"read_error", {"db", "t"}, 100, 3, 50, 1, first_line,
     "error reading file\n", "error reading file\nerror writing report\n"},
    // Nothing is written to the report before the refusal.
    {"refused_slot", {"-r9999", "db", "t"}, 3, 2, 0, 1, "",
     "invalid record slot number\n", "invalid record slot number\n"},
    // 20000 slots report some 4 MB: the buffer is written out long before the end.
    {"long_report", {"db", "t"}, 20001, 20000, 0, 0, first_line,
     "", "error writing report\n"},
};
// clang-format on

const std::vector<int> closed_sets[] = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};

TEST(ClosedDescriptors, FilesKeepEveryByteAndAClosedReportNeverSucceeds) {
  for (const walk_case& w : walks) {
    for (const std::vector<int>& closed : closed_sets) {
      std::string shown;
      for (int fd : closed) shown += std::to_string(fd);
      SCOPED_TRACE(std::string(w.name) + ", closed " + shown);
      temp_dir dir;
      write_file(dir / "db.dbd", dictionary_bytes(tiny_dict()));
      data_file f = tiny_data(w.next);
      for (std::int64_t s = 1; s <= w.last; ++s) f.slots[s] = slot_bytes(10).head(0, dba(0, s));
      buffer data = data_file_bytes(f);
      if (w.cut != 0) data = truncated(data, w.cut);
      write_file(dir / "t", data);
      const std::string dict_before = read_file(dir / "db.dbd");
      const std::string data_before = read_file(dir / "t");

      run_options o;
      o.closed = closed;
      run_result r = run_tool(w.args, dir.path, o);

      EXPECT_EQ(read_file(dir / "db.dbd"), dict_before);
      EXPECT_EQ(read_file(dir / "t"), data_before);
      bool out_closed = has(closed, 1);
      if (out_closed) {
        EXPECT_EQ(r.status, 1);  // never 0: the report could not be written
      } else {
        EXPECT_EQ(r.status, w.status);
        if (w.out_start.empty())
          EXPECT_EQ(r.out, "");
        else
          EXPECT_EQ(r.out.substr(0, w.out_start.size()), w.out_start);
      }
      if (!has(closed, 2))
        EXPECT_EQ(r.err, std::string(banner) + (out_closed ? w.closed_out : w.message));
      else
        EXPECT_EQ(r.err, "");
    }
  }
}

// The report over 1 MiB arrives whole when standard output is open and only standard
// input is closed.
TEST(ClosedDescriptors, LongReportWithStandardInputClosed) {
  temp_dir dir;
  write_file(dir / "db.dbd", dictionary_bytes(tiny_dict()));
  data_file f = tiny_data(20001);
  for (std::int64_t s = 1; s <= 20000; ++s) f.slots[s] = slot_bytes(10).head(0, dba(0, s));
  write_data_file(dir / "t", f);
  run_result all = run_quarnel({"db", "t"}, dir.path);
  run_options o;
  o.closed = {0};
  run_result no_input = run_tool({"db", "t"}, dir.path, o);
  EXPECT_GT(all.out.size(), std::size_t{1} << 20);
  EXPECT_EQ(no_input.out, all.out);
  EXPECT_EQ(no_input.status, 0);
}

}  // namespace
}  // namespace quarnel::fixture
