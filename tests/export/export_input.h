// One whole run of quarnel-export on one byte string: the entry shared by the fuzz target
// (fuzz/export_target.cpp) and the replay test (tests/export/replay_test.cpp).
//
// Layout of an input:
//   byte 0      option bits (see `xopt` below)
//   bytes 1-    dictionary bytes, `separator`, data file bytes, `separator`, the --slots
//               text, `separator`, the --type text; a missing separator leaves the later
//               parts empty.
// The data file is named as file-table entry 0 of the dictionary bytes (or "fuzz.dat"
// when that name is empty or holds a '/' or ':'). Both files go into a private directory
// (under /dev/shm when it exists), DBDPATH and DBFPATH point at it, and
// quarnel::exporter::run() runs in-process with its output going to a memory file that
// holds at most `out_cap` bytes: a longer output ends in the tool's own write failure,
// which bounds the work one input can cause.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifdef QUARNEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "core/common/out.h"
#include "export/export.h"
#include "fixture/fuzz_input.h"
#include "robust/run_place.h"

namespace quarnel::exporter::fuzzing {

namespace xopt {
constexpr unsigned deleted = 0x01;    // --deleted
constexpr unsigned all_slots = 0x02;  // --all-slots
constexpr unsigned csv = 0x04;        // --format=csv
constexpr unsigned slots = 0x08;      // --slots=<the slots text>
constexpr unsigned type = 0x10;       // --type=<the type text>
constexpr unsigned progress = 0x20;   // --progress
constexpr unsigned sqlite = 0x40;     // --format=sqlite --output=FILE --force (when built in)
constexpr unsigned findings = 0x80;   // and --findings, with sqlite only
}  // namespace xopt

constexpr std::string_view separator = "@@QX@@";
constexpr std::size_t out_cap = std::size_t{4} << 20;
constexpr std::size_t err_cap = std::size_t{1} << 20;

// The parts of an input, for writing seeds.
struct parts {
  unsigned flags = 0;
  std::vector<unsigned char> dict, data;
  std::string slots, type;
};

inline std::vector<unsigned char> encode(const parts& p) {
  std::vector<unsigned char> b;
  b.push_back(static_cast<unsigned char>(p.flags));
  auto add = [&b](std::string_view v) { b.insert(b.end(), v.begin(), v.end()); };
  auto add_bytes = [&b](const std::vector<unsigned char>& v) {
    b.insert(b.end(), v.begin(), v.end());
  };
  add_bytes(p.dict);
  add(separator);
  add_bytes(p.data);
  add(separator);
  add(p.slots);
  add(separator);
  add(p.type);
  return b;
}

struct outcome {
  int status = -1;
  bool csv = false;
  bool sqlite = false;     // --format=sqlite was asked for
  bool written = false;    // its file is there
  bool temp_left = false;  // a temporary file is left beside it
  std::string integrity;   // what PRAGMA integrity_check says of it
  std::string content;     // every row of every table in it, but the time and command rows
  std::string out;         // at most out_cap bytes
  std::string err;         // at most err_cap bytes
};

using robust::read_back;
using robust::run_place;
using robust::write_bytes;

namespace detail {

inline run_place& the_place() {
  static run_place p("quarnel-export-one", out_cap, err_cap);
  return p;
}

#ifdef QUARNEL_HAVE_SQLITE
// Every row of every table of `db` as text, in rowid order, but the time and command
// rows of quarnel_export.
inline std::string sqlite_content(sqlite3* db) {
  std::string out;
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1,
                         &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const std::string& t : tables) {
    std::string q = "SELECT * FROM \"" + t + "\"";
    if (t == "quarnel_export") q += " WHERE item NOT IN ('time','command')";
    out += "table " + t + "\n";
    if (sqlite3_prepare_v2(db, (q + " ORDER BY rowid").c_str(), -1, &st, nullptr) != SQLITE_OK) {
      out += "(cannot be read)\n";
      continue;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        out += std::to_string(sqlite3_column_type(st, c)) + ":";
        const unsigned char* v = sqlite3_column_text(st, c);
        if (v)
          out.append(reinterpret_cast<const char*>(v),
                     static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
        out += '|';
      }
      out += '\n';
    }
    sqlite3_finalize(st);
  }
  return out;
}
#endif

// Standard error without the progress line: each "\r\x1b[K" (which erases it) goes, and
// so does a line drawn after one up to the next (no message has a carriage return).
inline std::string without_progress(const std::string& err) {
  static const std::string erase = "\r\x1b[K";
  std::string out;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t e = err.find(erase, at);
    if (e == std::string::npos) {
      out += err.substr(at);
      break;
    }
    out += err.substr(at, e - at);
    at = e + erase.size();
    std::size_t next = err.find('\r', at);
    std::size_t nl = err.find('\n', at);
    if (nl == std::string::npos || (next != std::string::npos && next < nl))
      at = next == std::string::npos ? err.size() : next;
  }
  return out;
}

}  // namespace detail

// Runs the exporter once on `data`, with `jobs` workers (cut into runs of two slots and
// a cap of 200 bytes when more than one, so that runs are many and some end early).
inline outcome one_input(const unsigned char* data, std::size_t size, int jobs = 1) {
  run_place& pl = detail::the_place();
  const fixture::fuzz_input in = fixture::cut_input(data, size, 1, separator, 4);
  unsigned flags = in.byte(0);
  std::string_view dict = in.piece(0), dat = in.piece(1);
  std::string datfile = fixture::table_name(dict, 0);
  if (datfile.empty() || datfile.find_first_of("/:") != std::string::npos || datfile == "." ||
      datfile == "..")
    datfile = "fuzz.dat";
  std::string dict_path = pl.root + "/db.dbd";
  std::string dat_path = pl.root + "/" + datfile;
  write_bytes(dict_path, dict);
  write_bytes(dat_path, dat);

  std::vector<std::string> args = {"quarnel-export",
                                   (flags & xopt::progress) ? "--progress" : "--no-progress"};
  if (flags & xopt::deleted) args.push_back("--deleted");
  if (flags & xopt::all_slots) args.push_back("--all-slots");
  if (flags & xopt::csv) args.push_back("--format=csv");
  // Option texts end at a NUL, as on a real command line.
  auto text = [](std::string_view v) { return std::string(v.substr(0, v.find('\0'))); };
  if (flags & xopt::slots) args.push_back("--slots=" + text(in.piece(2)));
  if (flags & xopt::type) args.push_back("--type=" + text(in.piece(3)));
  std::string sqlite_path = pl.root + "/out.sqlite";
#ifdef QUARNEL_HAVE_SQLITE
  if (flags & xopt::sqlite) {
    args.push_back("--format=sqlite");
    args.push_back("--output=" + sqlite_path);
    args.push_back("--force");
    if (flags & xopt::findings) args.push_back("--findings");
  }
#endif
  args.push_back("--jobs=" + std::to_string(jobs));
  args.push_back("db");
  args.push_back(datfile);
  std::vector<char*> argv = fixture::argv_of(args);
  if (jobs > 1)
    ::setenv("QUARNEL_EXPORT_RUNS", "2:200", 1);
  else
    ::unsetenv("QUARNEL_EXPORT_RUNS");

  fixture::use_dir(pl.root);
  pl.rewind();
  reset_all();
  out_fd = pl.out;
  err_fd = pl.err;
  outcome o;
  o.csv = (flags & xopt::csv) != 0;
#ifdef QUARNEL_HAVE_SQLITE
  o.sqlite = (flags & xopt::sqlite) != 0;
#endif
  o.status = run(static_cast<int>(args.size()), argv.data());
  out_fd = 1;
  err_fd = 2;
  o.out = read_back(pl.out);
  o.err = read_back(pl.err);
  ::unlink(dict_path.c_str());
  ::unlink(dat_path.c_str());
#ifdef QUARNEL_HAVE_SQLITE
  if (o.sqlite)
    for (const auto& e : std::filesystem::directory_iterator(pl.root))
      if (e.path().filename().string().rfind("out.sqlite.", 0) == 0) {
        o.temp_left = true;
        ::unlink(e.path().c_str());
      }
  if (o.sqlite && ::access(sqlite_path.c_str(), F_OK) == 0) {
    o.written = true;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(sqlite_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      o.integrity = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    o.content = detail::sqlite_content(db);
    sqlite3_close(db);
    ::unlink(sqlite_path.c_str());
  }
#endif
  return o;
}

// Runs `data` with one worker and with two: "" when both give the same exit status,
// standard output, messages and SQLite content, else what differs. `one` is the run
// with one worker.
inline std::string same_with_two_workers(const unsigned char* data, std::size_t size,
                                         const outcome& one) {
  outcome two = one_input(data, size, 2);
  if (two.status != one.status)
    return "exit status " + std::to_string(two.status) + " with two workers, " +
           std::to_string(one.status) + " with one";
  if (detail::without_progress(two.err) != detail::without_progress(one.err))
    return "messages differ with two workers: " + two.err.substr(0, 300) + " against " +
           one.err.substr(0, 300);
  if (two.out != one.out) return "standard output differs with two workers";
  if (two.written != one.written || two.content != one.content)
    return "the SQLite file differs with two workers";
  return "";
}

// True when `s` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
inline bool valid_utf8(std::string_view s) {
  static constexpr std::uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    if ((c & 0xe0) == 0xc0)
      n = 1, cp = c & 0x1fu;
    else if ((c & 0xf0) == 0xe0)
      n = 2, cp = c & 0x0fu;
    else if ((c & 0xf8) == 0xf0)
      n = 3, cp = c & 0x07u;
    else
      return false;
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xc0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3fu);
    }
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

// What every run must show, whatever its input: exit status 0, 1 or 2; status 2 comes
// before any output; a status other than 0 comes with a message ending in a newline;
// status 0 comes with no message (a progress line, which has no newline, may be there). JSON Lines
// output is printable ASCII and newlines, each line an object between braces; CSV output is UTF-8
// without NUL bytes, its rows ended by CRLF. Returns "" when all holds, else what broke.
inline std::string check(const outcome& o) {
  if (o.status < 0 || o.status > 2) return "exit status " + std::to_string(o.status);
  if (o.status == 2 && !o.out.empty()) return "output before exit status 2";
  bool err_cut = o.err.size() >= err_cap;
  if (o.status != 0 && !err_cut && (o.err.empty() || o.err.back() != '\n'))
    return "no whole message with a failure";
  // The progress line has no newline: a message does.
  if (o.status == 0 && o.err.find('\n') != std::string::npos)
    return "a message with exit status 0: " + o.err.substr(0, 200);
  if (o.sqlite) {
    // The records go into the file alone; a file that is there passes SQLite's own check.
    if (!o.out.empty()) return "standard output with --format=sqlite";
    if (o.temp_left) return "a temporary file left beside the SQLite file";
    if (o.status == 0 && !o.written) return "no SQLite file after exit status 0";
    if (o.written && o.integrity != "ok") return "SQLite file fails its check: " + o.integrity;
    return "";
  }
  bool out_cut = o.out.size() >= out_cap;  // the write failed at the cap; the last line is cut
  std::string_view out = o.out;
  if (out_cut) out = out.substr(0, out.rfind('\n') + 1);
  if (!o.csv) {
    for (char c : out)
      if (c != '\n' && (c < 0x20 || c > 0x7e))
        return "a byte outside printable ASCII in JSON Lines";
    std::size_t at = 0;
    while (at < out.size()) {
      std::size_t nl = out.find('\n', at);
      if (nl == std::string_view::npos) return "a JSON line without its newline";
      if (out[at] != '{' || out[nl - 1] != '}') return "a JSON line that is no object";
      // A record's line is bounded by 64 times its slot plus 64 KiB, and one element
      // more: no slot is longer than 32767 bytes.
      if (nl - at > 71 * std::size_t{32767} + 65536 + 4096) return "a JSON line past its bound";
      at = nl + 1;
    }
  } else {
    if (out.find('\0') != std::string_view::npos) return "a NUL byte in CSV";
    if (!out_cut && !valid_utf8(out)) return "CSV that is not UTF-8";
    if (!out_cut && !out.empty() && (out.size() < 2 || out.substr(out.size() - 2) != "\r\n"))
      return "CSV not ended by CRLF";
  }
  return "";
}

}  // namespace quarnel::exporter::fuzzing
