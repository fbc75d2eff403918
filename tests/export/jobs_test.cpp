// --jobs: the same standard output, messages, exit status and SQLite content with one
// worker as with several, over the samples and over files with deleted, locked,
// unlisted and damaged slots, cut short, or whose NEXT SLOT lies past their end.
#include <filesystem>
#include <sstream>

#include "export/export_run.h"
#ifdef QUARNEL_HAVE_SQLITE
#include "export/sqlite_read.h"
#endif

namespace quarnel::fixture {
namespace {

namespace fs = std::filesystem;

// Record types A (0: N at 10), B (1: N at 10, S a 20-byte string at 14) and C (2: N at
// 10 and W, 8 bytes at 56, past the end of the 60-byte slot: never readable). Set OWN:
// A owns B, its pointer at 30, B's member pointer at 40 (slots of 60 bytes hold them).
dictionary mixed_dict() {
  dictionary d;
  d.files = {{"db.d01", 'd', 4, 60, 256}};
  d.records = {{0, 60, 0, 1, 0}, {0, 60, 1, 2, 0}, {0, 60, 3, 2, 0}};
  d.rec_names = {"A", "B", "C"};
  d.fields = {{'i', 4, {}, 10, 0, 0},
              {'i', 4, {}, 10, 1, 0},
              {'c', 20, {}, 14, 1, 0},
              {'i', 4, {}, 10, 2, 0},
              {'l', 8, {}, 56, 2, 0}};
  d.fld_names = {"N", "N", "S", "N", "W"};
  d.sets = {{0, 30, 0, 1, 0}};
  d.members = {{1, 40}};
  d.set_names = {"OWN"};
  return d;
}

// `n` slots: every 7th deleted (chained), every 5th locked, every 11th of type number 9
// (outside the record table), the others A, B and C in turn; B's text holds a comma and
// a quote, and B's member pointer names the A before it as owner.
data_file mixed_file(int n, std::int64_t next) {
  data_file f;
  f.next = next;
  std::int64_t chain = 0;
  for (int s = 1; s <= n; ++s) {
    bool dead = s % 7 == 0;
    int type = s % 11 == 0 ? 9 : s % 3;
    slot_bytes b(60);
    b.head(type, dead ? chain : dba(0, s), s % 5 == 0, dead).i32(10, 1000 * s);
    if (type == 1) b.str(14, "b,\"" + std::to_string(s) + "\"").i64(40, dba(0, s - 1));
    if (type == 0) b.i32(30, 1).i64(34, dba(0, s + 1)).i64(42, dba(0, s + 1));
    if (dead) chain = s;
    f.slots[s] = b;
  }
  f.dchain = chain;
  return f;
}

struct db_case {
  const char* name;
  // Writes the database into the directory; returns its name.
  std::string (*make)(const std::string& dir);
};

std::string copy_of(const char* from, const std::string& dir) {
  for (const auto& e : fs::directory_iterator(from))
    fs::copy_file(e.path(), fs::path(dir) / e.path().filename());
  return "library";
}

std::string write_mixed(const std::string& dir, int n, std::int64_t next) {
  write_db(dir, mixed_dict(), mixed_file(n, next));
  return "db";
}

const db_case databases[] = {
    {"sample", [](const std::string& dir) { return copy_of(QUARNEL_SAMPLE_DIR, dir); }},
    {"damaged", [](const std::string& dir) { return copy_of(QUARNEL_DAMAGED_DIR, dir); }},
    {"mixed", [](const std::string& dir) { return write_mixed(dir, 400, 401); }},
    // NEXT SLOT lies far past the end of the file's 400 slots.
    {"next_past_end", [](const std::string& dir) { return write_mixed(dir, 400, 900); }},
    // The file ends part-way through slot 301.
    {"cut",
     [](const std::string& dir) {
       std::string db = write_mixed(dir, 400, 401);
       fs::resize_file(dir + "/db.d01",
                       static_cast<std::uintmax_t>(slot_offset(mixed_file(400, 401), 301) + 25));
       return db;
     }},
};

// The options of a case, after the database name (and the data file, added for jsonl and
// csv: the sample's first file, db.d01 for the others).
const std::vector<std::vector<std::string>> option_sets = {
    {},
    {"--deleted"},
    {"--all-slots", "--deleted"},
    {"--slots=2-9,40-,1000"},
    {"--slots=250-320,399-410"},
    {"--type=B"},
    {"--format=csv", "--type=B"},
    {"--format=csv", "--type=C", "--deleted", "--all-slots"},
};

std::string data_file_of(const std::string& db) {
  return db == "library" ? "library.d01" : "db.d01";
}

// Ways to cut runs: the default, and runs of a few slots whose output cap (300 bytes)
// a record or two reaches, so that the writer thread finishes runs as well.
const char* run_shapes[] = {nullptr, "3:300", "50:1000000"};

run_result run_with(const std::string& dir, std::vector<std::string> args, int jobs,
                    const char* shape) {
  args.insert(args.begin(), {"--no-progress", "--jobs=" + std::to_string(jobs)});
  std::map<std::string, std::string> env = {{"DBDPATH", dir}, {"DBFPATH", dir}};
  if (shape) env["QUARNEL_EXPORT_RUNS"] = shape;
  return run_export(args, dir, env);
}

TEST(Jobs, JsonAndCsvAreTheSameForEveryNumberOfWorkers) {
  int failed_runs = 0, outputs = 0;
  for (const db_case& dc : databases) {
    temp_dir dir;
    std::string db = dc.make(dir.path);
    for (const std::vector<std::string>& opts : option_sets) {
      std::vector<std::string> args = opts;
      args.push_back(db);
      args.push_back(data_file_of(db));
      std::string what = std::string(dc.name) + ":";
      for (const std::string& a : opts) what += " " + a;
      run_result one = run_with(dir.path, args, 1, nullptr);
      if (one.status != 0) ++failed_runs;
      if (!one.out.empty()) ++outputs;
      for (const char* shape : run_shapes)
        for (int jobs : {2, 3, 7}) {
          run_result many = run_with(dir.path, args, jobs, shape);
          SCOPED_TRACE(what + " --jobs=" + std::to_string(jobs) + " runs " +
                       (shape ? shape : "default"));
          EXPECT_EQ(many.status, one.status);
          EXPECT_EQ(many.err, one.err);
          EXPECT_TRUE(many.out == one.out) << "standard output differs: " << many.out.size()
                                           << " bytes against " << one.out.size();
        }
    }
  }
  // The cases reach both ends: output written, and runs that end on a slot not read or
  // a slot beyond the last (cut, next_past_end, the --slots lists).
  EXPECT_GT(outputs, 30);
  EXPECT_GT(failed_runs, 5);
}

// The cut file: every N says the same slot, once, and stops there.
TEST(Jobs, ACutFileStopsAtTheSameSlot) {
  temp_dir dir;
  std::string db = databases[4].make(dir.path);
  for (int jobs : {1, 2, 7}) {
    run_result r = run_with(dir.path, {db, "db.d01"}, jobs, "3:300");
    EXPECT_EQ(r.status, 1);
    // Slot 301 is the first of page 76 (four to a page after page zero): it starts at
    // 256 * 76 + the page's 4-byte header = 19460, and 25 bytes of it are there.
    EXPECT_EQ(r.err, "quarnel-export: " + dir.path +
                         "/db.d01: the file (19485 bytes) ends inside slot 301 (offset 19460, 60 "
                         "bytes); the selected slots up to 400 are not exported\n");
    std::vector<json> lines = json_lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["slot"], 300);
  }
}

TEST(Jobs, ABadNumberIsAUsageError) {
  for (const char* bad : {"0", "-1", "x", "257", ""}) {
    run_result r = run_export({"--jobs=" + std::string(bad), "db", "db.d01"}, ".");
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("invalid --jobs"), std::string::npos) << r.err;
  }
}

#ifdef QUARNEL_HAVE_SQLITE
// Every table of an SQLite file as text, row by row in rowid order, but the time and
// command rows of quarnel_export.
std::string sqlite_content(const std::string& path) {
  sql::db_file f(path);
  std::ostringstream o;
  for (const auto& t : f.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    const std::string& name = t[0].t;
    o << "table " << name << "\n";
    std::string q = "SELECT * FROM \"" + name + "\"";
    if (name == "quarnel_export") q += " WHERE item NOT IN ('time','command')";
    for (const auto& row : f.rows(q + " ORDER BY rowid")) {
      for (const sql::cell& c : row) o << c.type << ':' << c.i << ':' << c.d << ':' << c.t << '|';
      o << "\n";
    }
  }
  return o.str();
}

TEST(Jobs, SqliteIsTheSameForEveryNumberOfWorkers) {
  for (const db_case& dc : databases) {
    temp_dir dir;
    std::string db = dc.make(dir.path);
    for (bool findings : {false, true}) {
      std::vector<std::string> args = {"--format=sqlite", "--deleted", "--output=out.db",
                                       "--force"};
      if (findings) args.push_back("--findings");
      args.push_back(db);
      run_result one = run_with(dir.path, args, 1, nullptr);
      std::string content = sqlite_content(dir / "out.db");
      EXPECT_GT(content.size(), 1000u) << dc.name;
      for (const char* shape : run_shapes)
        for (int jobs : {2, 3, 7}) {
          SCOPED_TRACE(std::string(dc.name) + (findings ? " --findings" : "") +
                       " --jobs=" + std::to_string(jobs) + " runs " + (shape ? shape : "default"));
          run_result many = run_with(dir.path, args, jobs, shape);
          EXPECT_EQ(many.status, one.status);
          EXPECT_EQ(many.err, one.err);
          EXPECT_EQ(many.out, one.out);
          EXPECT_TRUE(sqlite_content(dir / "out.db") == content) << "the SQLite content differs";
        }
    }
  }
}
#endif

}  // namespace
}  // namespace quarnel::fixture
