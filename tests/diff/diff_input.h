// One whole quarnel-diff run on one byte string: the entry shared by its fuzz target
// (fuzz/diff_target.cpp) and its replay test (tests/diff/replay_test.cpp).
//
// An input is laid out as the checker's (tests/check/check_input.h): byte 0 option bits
// (see `opt` below), bytes 1 and 2 unused, then the dictionary and data files 0, 1 and
// 2, each after the separator; then, after one more separator, the edits that make the
// new copy: 5 bytes each, the file (0 the dictionary, 1 to 3 data files 0 to 2), a
// 3-byte offset (little-endian, taken modulo the file's length) and a byte XORed into
// the byte there. The old copy is written into one directory, the new one into
// another, and the database "db" compared; so the checker's corpus seeds it, each seed
// a comparison of a database with itself.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_input.h"
#include "core/common/out.h"
#include "diff/diff.h"
#include "fixture/fuzz_input.h"
#include "robust/run_place.h"

namespace quarnel::diff::fuzzing {

namespace opt {
constexpr unsigned json = 0x01;             // --json
constexpr unsigned quiet = 0x02;            // -q
constexpr unsigned summary = 0x04;          // --summary (not with -q)
constexpr unsigned ignore_pointers = 0x08;  // --ignore-pointers
constexpr unsigned ignore_times = 0x10;     // --ignore-times
constexpr unsigned ignore_locks = 0x20;     // --ignore-locks
constexpr unsigned ignore_deleted = 0x40;   // --ignore-deleted
}  // namespace opt

using check::fuzzing::data_parts;
using check::fuzzing::head_len;
using check::fuzzing::separator;
constexpr std::size_t out_cap = std::size_t{256} << 10;
constexpr std::size_t err_cap = std::size_t{1} << 20;
constexpr std::size_t edit_len = 5;

struct outcome {
  int status = -1;
  unsigned flags = 0;
  bool edited = false;  // the edits changed a byte of a file written
  // A byte of the dictionary changed; or, the dictionary unchanged, a byte of a data file
  // it names (of kind 'd', under a name no other piece takes).
  bool edited_dict = false, edited_named_data = false;
  std::string out;  // at most out_cap bytes
  std::string err;  // at most err_cap bytes
};

namespace detail {

inline robust::run_place& the_place() {
  static robust::run_place p("quarnel-diff-one", out_cap, err_cap);
  return p;
}

// A data file's name in the copies: the checker's harness's rule.
using check::fuzzing::detail::entry_name;

}  // namespace detail

// Runs quarnel-diff once on `data`.
inline outcome one_diff(const unsigned char* data, std::size_t size) {
  robust::run_place& pl = detail::the_place();
  std::filesystem::remove_all(pl.root + "/a");
  std::filesystem::remove_all(pl.root + "/b");
  std::string a = pl.root + "/a", b = pl.root + "/b";
  ::mkdir(a.c_str(), 0700);
  ::mkdir(b.c_str(), 0700);
  outcome o;
  fixture::fuzz_input in = fixture::cut_input(data, size, head_len, separator, 1 + data_parts + 1);
  o.flags = in.byte(0);
  std::string_view edits = in.pieces.size() > 1 + data_parts ? in.pieces.back() : "";
  if (in.pieces.size() > 1 + data_parts) in.pieces.pop_back();
  fixture::write_database(a, in, data_parts, detail::entry_name);
  // The new copy: the same pieces with the edits applied.
  std::vector<std::string> changed;
  for (std::string_view p : in.pieces) changed.emplace_back(p);
  for (std::size_t at = 0; at + edit_len <= edits.size(); at += edit_len) {
    auto u = [&](std::size_t k) { return std::size_t{static_cast<unsigned char>(edits[at + k])}; };
    std::size_t file = u(0) % (1 + data_parts);
    if (file >= changed.size() || changed[file].empty()) continue;
    std::size_t off = (u(1) | u(2) << 8 | u(3) << 16) % changed[file].size();
    auto x = static_cast<unsigned char>(u(4));
    changed[file][off] = static_cast<char>(static_cast<unsigned char>(changed[file][off]) ^ x);
    o.edited |= x != 0;
  }
  // What the edits leave changed (two edits of one byte may undo each other).
  for (std::size_t k = 0; k < changed.size(); ++k)
    if (changed[k] != in.pieces[k]) (k == 0 ? o.edited_dict : o.edited_named_data) = true;
  if (o.edited_named_data && !o.edited_dict) {
    // Only edits of data files that the (unchanged) dictionary names as data files count.
    std::string_view dict = in.piece(0);
    auto count = [&](std::size_t at) {
      return at + 2 <= dict.size()
                 ? static_cast<std::int16_t>(static_cast<unsigned char>(dict[at]) |
                                             static_cast<unsigned char>(dict[at + 1]) << 8)
                 : std::int16_t{0};
    };
    std::int16_t files = count(dbd::counts_at + 2);
    o.edited_named_data = false;
    for (std::size_t k = 1; k < in.pieces.size() && k <= data_parts; ++k) {
      if (changed[k] == in.pieces[k] ||
          k > static_cast<std::size_t>(std::max<std::int16_t>(files, 0)))
        continue;
      std::string n = detail::entry_name(dict, static_cast<unsigned>(k - 1));
      std::size_t kind_at =
          dbd::header_len + std::size_t{dbd::file_entry} * (k - 1) + dbd::file_kind_at;
      bool unique = !n.empty() && n != "db.dbd";
      for (std::size_t j = 1; j <= data_parts && unique; ++j)
        unique = j == k || detail::entry_name(dict, static_cast<unsigned>(j - 1)) != n;
      if (unique && kind_at < dict.size() && dict[kind_at] == 'd') o.edited_named_data = true;
    }
  } else {
    o.edited_named_data = false;
  }
  fixture::fuzz_input nin = in;
  for (std::size_t k = 0; k < nin.pieces.size(); ++k) nin.pieces[k] = changed[k];
  fixture::write_database(b, nin, data_parts, detail::entry_name);

  std::vector<std::string> args = {"quarnel-diff", "--no-progress"};
  if (o.flags & opt::json) args.push_back("--json");
  if (o.flags & opt::quiet) args.push_back("-q");
  if ((o.flags & opt::summary) && !(o.flags & opt::quiet)) args.push_back("--summary");
  if (o.flags & opt::ignore_pointers) args.push_back("--ignore-pointers");
  if (o.flags & opt::ignore_times) args.push_back("--ignore-times");
  if (o.flags & opt::ignore_locks) args.push_back("--ignore-locks");
  if (o.flags & opt::ignore_deleted) args.push_back("--ignore-deleted");
  args.insert(args.end(), {"db", a, b});
  std::vector<char*> argv = fixture::argv_of(args);

  ::setenv("CTBPATH", pl.root.c_str(), 1);
  pl.rewind();
  reset();
  out_fd = pl.out;
  err_fd = pl.err;
  o.status = run(static_cast<int>(args.size()), argv.data());
  out_flush();
  reset();
  o.out = robust::read_back(pl.out);
  o.err = robust::read_back(pl.err);
  return o;
}

// The rules every run keeps; "" when it keeps them all, else the first one broken.
inline std::string rules(const outcome& o) {
  if (o.status < 0 || o.status > 2) return "exit status " + std::to_string(o.status);
  if (o.status == 2) return o.err.empty() ? "status 2 without a message" : "";
  if (!o.err.empty()) return "a message with status " + std::to_string(o.status);
  for (char c : o.out) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\n' && (u < 0x20 || u >= 0x7f)) return "a control or non-ASCII byte in the report";
  }
  if (!o.out.empty() && o.out.back() != '\n' && o.out.size() < out_cap)
    return "a report line without its newline";
  // A database compared with an unchanged copy of itself differs nowhere; without an
  // ignore option, a changed byte of the dictionary or of a data file it names is said.
  if (!o.edited && o.status != 0) return "differences between two equal copies";
  constexpr unsigned ignoring =
      opt::ignore_pointers | opt::ignore_times | opt::ignore_locks | opt::ignore_deleted;
  if ((o.flags & ignoring) == 0 && o.status == 0 && (o.edited_dict || o.edited_named_data))
    return "a changed byte not said";
  bool json = (o.flags & opt::json) != 0;
  bool quiet = (o.flags & opt::quiet) != 0;
  bool summary = (o.flags & opt::summary) != 0 && !quiet;
  if (quiet && o.status == 0 && !o.out.empty()) return "output with -q and no difference";
  if (quiet && o.status == 1 && o.out.empty()) return "status 1 and no difference said";
  if (!quiet && o.out.size() < out_cap) {
    if (o.out.size() < 2) return "no summary";
    std::size_t nl = o.out.rfind('\n', o.out.size() - 2);
    std::string last = nl == std::string::npos ? o.out : o.out.substr(nl + 1);
    bool none = json ? o.out.rfind("{\"summary\":{\"database\":\"db\",\"differences\":0,", 0) ==
                           o.out.size() - last.size()
                     : o.out.find("summary of db: 0 differences\n") != std::string::npos;
    if (json && last.rfind("{\"summary\":", 0) != 0) return "no summary object at the end";
    if (none != (o.status == 0)) return "exit status and difference count disagree";
    if (summary && !json && o.out.rfind("summary of db: ", 0) != 0)
      return "lines before the summary with --summary";
  }
  return "";
}

}  // namespace quarnel::diff::fuzzing
