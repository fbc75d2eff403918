// One whole quarnel-check run on one byte string: the entry shared by the checker's
// fuzz target (fuzz/check_target.cpp) and its replay test (tests/check/replay_test.cpp).
//
// Layout of an input:
//   byte 0      option bits (see `opt` below)
//   byte 1      the --max-findings number, with opt::max
//   byte 2      file-table entry named on the command line, with opt::name
//   bytes 3-    dictionary bytes, `separator`, then the bytes of data files 0, 1 and 2,
//               each after a `separator`; a missing separator leaves the later parts
//               empty (no file at all).
// Piece k is written under the name of file-table entry k as the dictionary bytes hold
// it, when that is a plain file name, into a private directory (under /dev/shm when it
// exists) that DBDPATH and DBFPATH point at; the database name is "db". The report
// goes to a memory file of at most `out_cap` bytes (a longer one ends in the checker's
// own write failure).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "core/common/out.h"
#include "fixture/fuzz_input.h"
#include "robust/run_place.h"

namespace quarnel::check::fuzzing {

namespace opt {
constexpr unsigned json = 0x01;   // --json
constexpr unsigned quiet = 0x02;  // -q
constexpr unsigned max = 0x04;    // --max-findings=byte 1
constexpr unsigned name = 0x08;   // the data file name of entry byte 2 after the database
}  // namespace opt

constexpr std::string_view separator = "@@QC@@";
constexpr std::size_t head_len = 3;
constexpr int data_parts = 3;
constexpr std::size_t out_cap = std::size_t{256} << 10;
constexpr std::size_t err_cap = std::size_t{1} << 20;

// The parts of an input, for writing seeds.
struct parts {
  unsigned flags = 0;
  unsigned max = 0;
  unsigned entry = 0;
  std::vector<unsigned char> dict;
  std::vector<std::vector<unsigned char>> data;  // at most data_parts
};

inline std::vector<unsigned char> encode(const parts& p) {
  std::string b(head_len, '\0');
  b[0] = static_cast<char>(p.flags);
  b[1] = static_cast<char>(p.max);
  b[2] = static_cast<char>(p.entry);
  b.append(reinterpret_cast<const char*>(p.dict.data()), p.dict.size());
  for (const auto& d : p.data) {
    b += separator;
    b.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  return std::vector<unsigned char>(b.begin(), b.end());
}

struct outcome {
  int status = -1;
  unsigned flags = 0;
  std::string out;  // at most out_cap bytes
  std::string err;  // at most err_cap bytes
};

using robust::read_back;
using robust::run_place;
using robust::write_bytes;

namespace detail {

inline run_place& the_place() {
  static run_place p("quarnel-check-one", out_cap, err_cap);
  return p;
}

// The name of file-table entry `entry` as the dictionary bytes hold it, or "" when the
// bytes do not reach it or it is no plain file name.
inline std::string entry_name(std::string_view dict, unsigned entry) {
  std::string n = fixture::table_name(dict, entry);
  if (n.empty() || n == "." || n == ".." || n.find('/') != n.npos || n.size() > 200) return "";
  return n;
}

}  // namespace detail

// Runs the checker once on `data`, with `jobs` workers.
inline outcome one_check(const unsigned char* data, std::size_t size, int jobs = 1) {
  run_place& pl = detail::the_place();
  std::filesystem::remove_all(pl.root + "/d");
  std::string dir = pl.root + "/d";
  ::mkdir(dir.c_str(), 0700);
  outcome o;
  const fixture::fuzz_input in = fixture::cut_input(data, size, head_len, separator);
  o.flags = in.byte(0);
  const unsigned max = in.byte(1), entry = in.byte(2);
  fixture::write_database(dir, in, data_parts, detail::entry_name);

  std::vector<std::string> args = {"quarnel-check", "--no-progress",
                                   "--jobs=" + std::to_string(jobs)};
  if (o.flags & opt::json) args.push_back("--json");
  if (o.flags & opt::quiet) args.push_back("-q");
  if (o.flags & opt::max) args.push_back("--max-findings=" + std::to_string(max));
  args.push_back("db");
  if (o.flags & opt::name) args.push_back(detail::entry_name(in.piece(0), entry));
  std::vector<char*> argv = fixture::argv_of(args);

  fixture::use_dir(dir);
  pl.rewind();
  reset();
  out_fd = pl.out;
  err_fd = pl.err;
  o.status = run(static_cast<int>(args.size()), argv.data());
  out_flush();
  reset();
  o.out = read_back(pl.out);
  o.err = read_back(pl.err);
  return o;
}

// The rules every run keeps; "" when it keeps them all, else the first one broken.
inline std::string rules(const outcome& o) {
  if (o.status < 0 || o.status > 2) return "exit status " + std::to_string(o.status);
  for (char c : o.out) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\n' && (u < 0x20 || u >= 0x7f)) return "a control or non-ASCII byte in the report";
  }
  if (!o.out.empty() && o.out.back() != '\n' && o.out.size() < out_cap)
    return "a report line without its newline";
  bool quiet = (o.flags & opt::quiet) != 0;
  bool json = (o.flags & opt::json) != 0;
  if (o.status != 2 && !quiet && o.out.size() < out_cap) {
    if (o.out.size() < 2) return "no summary";
    std::size_t nl = o.out.rfind('\n', o.out.size() - 2);
    std::string last = nl == std::string::npos ? o.out : o.out.substr(nl + 1);
    if (json && last.rfind("{\"summary\":", 0) != 0) return "no summary object at the end";
    if (!json && o.out.find("\nsummary of db: ") == std::string::npos) return "no summary";
    bool no_errors = json ? last.find("\"errors\":0,") != std::string::npos
                          : o.out.find("\nsummary of db: 0 errors") != std::string::npos;
    if (no_errors != (o.status == 0)) return "exit status and error count disagree";
  }
  if (o.status == 2 && o.err.empty()) return "status 2 without a message";
  return "";
}

// Runs `data` again with two workers: "" when the run gives what `one` (its run with one)
// gave, byte for byte on both streams and in its exit status, else what differs.
inline std::string same_with_two_workers(const unsigned char* data, std::size_t size,
                                         const outcome& one) {
  const outcome two = one_check(data, size, 2);
  if (two.status != one.status)
    return "exit status " + std::to_string(two.status) + " with two workers, " +
           std::to_string(one.status) + " with one";
  if (two.out != one.out) return "standard output differs with two workers";
  if (two.err != one.err) return "standard error differs with two workers";
  return "";
}

}  // namespace quarnel::check::fuzzing
