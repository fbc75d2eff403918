// One whole quarnel-repair run on one byte string, and the property every run keeps: the
// entry shared by the repair's fuzz target (fuzz/repair_target.cpp) and its replay test
// (tests/repair/replay_test.cpp).
//
// An input is laid out as the checker's fuzz inputs are (tests/check/check_input.h: an
// option byte, two unused bytes, the dictionary and up to three data files after
// separators), so that the checker's corpus seeds this one. The option bits here:
// --json, -q, --clear-locks, --orphans=disconnect, --accept-loss.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "check/check_input.h"
#include "core/common/layout.h"
#include "core/common/out.h"
#include "core/companion/companion.h"
#include "core/companion/json.h"
#include "core/dictionary/dict.h"
#include "core/integrity/integrity.h"
#include "fixture/fuzz_input.h"
#include "repair/repair.h"
#include "robust/run_place.h"

namespace quarnel::repair::fuzzing {

namespace opt {
constexpr unsigned json = 0x01;         // --json
constexpr unsigned quiet = 0x02;        // -q
constexpr unsigned clear_locks = 0x04;  // --clear-locks
constexpr unsigned disconnect = 0x08;   // --orphans=disconnect
constexpr unsigned accept_loss = 0x10;  // --accept-loss
}  // namespace opt

constexpr std::size_t out_cap = std::size_t{4} << 20;
constexpr std::size_t err_cap = std::size_t{1} << 20;

struct outcome {
  int status = -1;           // the repair's
  int check = -1;            // quarnel-check on the copy, when the repair accepted the input
  int again = -1;            // the repair of the copy
  bool same = true;          // the second repair's copy is the first's, byte for byte
  bool unchanged = true;     // with status 0: the copy is the input, byte for byte
  bool final_names = false;  // a failed or refused run left a file with a final name
  // A slot live in the copy that was no live record of the source, no slot past its NEXT
  // SLOT storing its own address, and no slot whose record id word the log gives back:
  // "FILE:SLOT", or empty.
  std::string invented;
  // Without --accept-loss: a data file whose copy holds fewer slots below NEXT SLOT than
  // the source (but for zero slots that ended its used range), or empty.
  std::string lost_unasked;
  // A slot all zero in the source that is live in the copy: "FILE:SLOT", or empty.
  std::string zero_live;
  // Without --accept-loss: a live record of the source (its id word names a record type
  // of its own file, it stores its own address) that is not live in the copy, or whose
  // bytes changed with no change of the log naming its slot: "FILE:SLOT", or empty.
  std::string live_lost;
  std::string out, err;
};

namespace detail {

inline robust::run_place& the_place() {
  static robust::run_place p("quarnel-repair-one", out_cap, err_cap);
  return p;
}

// The regular files of a directory, with their bytes; the log left out.
inline std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> m;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (!e.is_regular_file() || n == "repair.log") continue;
    std::vector<unsigned char> b = robust::read_input(e.path());
    m[n] = std::string(b.begin(), b.end());
  }
  return m;
}

template <class F>
int run_tool(F run, const std::string& dir, std::vector<std::string> args, std::string* out,
             std::string* err) {
  robust::run_place& pl = the_place();
  std::vector<char*> argv = fixture::argv_of(args);
  fixture::use_dir(dir);
  pl.rewind();
  reset();
  check::reset();
  out_fd = pl.out;
  err_fd = pl.err;
  int status = run(static_cast<int>(args.size()), argv.data());
  out_flush();
  reset();
  if (out != nullptr) *out = robust::read_back(pl.out);
  if (err != nullptr) *err = robust::read_back(pl.err);
  return status;
}

inline std::int64_t i64_at(const std::string& b, std::int64_t at) {
  std::int64_t v = 0;
  if (at >= 0 && static_cast<std::size_t>(at) + 8 <= b.size()) std::memcpy(&v, b.data() + at, 8);
  return v;
}
inline std::int16_t i16_at(const std::string& b, std::int64_t at) {
  std::int16_t v = 0;
  if (at >= 0 && static_cast<std::size_t>(at) + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
  return v;
}

// The first slot live in the copy `copy` of the database in `in` that no evidence makes a
// record (see outcome::invented), or "".
inline std::string invented(const std::string& in, const std::string& copy, bool accept_loss,
                            std::string& lost_unasked, std::string& zero_live,
                            std::string& live_lost) {
  fixture::use_dir(in);
  std::string found;
  if (!integrity::load_database("db")) {
    companion::reset();
    return found;
  }
  std::map<std::string, std::string> src = files_of(in), out = files_of(copy);
  std::vector<unsigned char> log_bytes = robust::read_input(copy + "/repair.log");
  const std::string log(log_bytes.begin(), log_bytes.end());
  for (std::size_t e = 0; e < file_table.size() && found.empty(); ++e) {
    const file_entry& fe = file_table[e];
    if (fe.file_kind != 'd' || !out.count(fe.file_name)) continue;
    if (!geometry_readable(fe.page_slots, fe.slot_bytes, fe.page_bytes) ||
        std::int64_t{page_header_len} + std::int64_t{fe.page_slots} * fe.slot_bytes > fe.page_bytes)
      continue;
    const std::string& a = src[fe.file_name];
    const std::string& b = out[fe.file_name];
    const std::int64_t src_next = a.size() >= 16 ? i64_at(a, 8) : 0;
    // Slots given up below the source's NEXT SLOT, but for a run of zero slots that ended
    // the used range (never handed out).
    auto given_up = [&] {
      if (a.size() < 16) return true;
      for (std::int64_t s = std::max<std::int64_t>(i64_at(b, 8), 1); s < src_next; ++s) {
        std::int64_t at = 0;
        if (!slot_offset(s, fe.page_bytes, fe.page_slots, fe.slot_bytes, at) ||
            at + fe.slot_bytes > static_cast<std::int64_t>(a.size()))
          return true;
        if (!std::all_of(a.begin() + at, a.begin() + at + fe.slot_bytes,
                         [](char ch) { return ch == 0; }))
          return true;
      }
      return false;
    };
    if (!accept_loss && lost_unasked.empty() && i64_at(b, 8) < src_next && given_up())
      lost_unasked = fe.file_name;
    if (!accept_loss && lost_unasked.empty() && a.size() < 16) lost_unasked = fe.file_name;
    const std::int64_t next = std::min<std::int64_t>(i64_at(b, 8), 1 << 20);
    // Whether the log holds a change of slot `s` of this file.
    const std::string quoted = companion::json_quoted(fe.file_name);
    auto logged = [&](std::int64_t s) {
      return log.find("\"file\":" + quoted + ",\"slot\":" + std::to_string(s) + ",") !=
             std::string::npos;
    };
    const auto len = static_cast<std::size_t>(fe.slot_bytes);
    if (!accept_loss)
      for (std::int64_t s = 1; s < std::min<std::int64_t>(src_next, 1 << 20) && live_lost.empty();
           ++s) {
        std::int64_t at = 0;
        if (!slot_offset(s, fe.page_bytes, fe.page_slots, fe.slot_bytes, at) ||
            at + fe.slot_bytes > static_cast<std::int64_t>(a.size()))
          break;
        const rid_word w = decode_rid(i16_at(a, at));
        if (w.deleted || static_cast<std::size_t>(w.rtn) >= record_table.size() ||
            record_table[static_cast<std::size_t>(w.rtn)].file_no != e ||
            i64_at(a, at + slot::dba_at) != make_dba(static_cast<unsigned>(e), s))
          continue;
        const bool kept = s < next && at + fe.slot_bytes <= static_cast<std::int64_t>(b.size()) &&
                          i16_at(b, at) >= 0 &&
                          (a.compare(static_cast<std::size_t>(at), len, b,
                                     static_cast<std::size_t>(at), len) == 0 ||
                           logged(s));
        if (!kept) live_lost = fe.file_name + ":" + std::to_string(s);
      }
    for (std::int64_t s = 1; s < next; ++s) {
      std::int64_t at = 0;
      if (!slot_offset(s, fe.page_bytes, fe.page_slots, fe.slot_bytes, at) ||
          at + fe.slot_bytes > static_cast<std::int64_t>(b.size()))
        break;
      if (i16_at(b, at) < 0) continue;  // deleted in the copy
      const bool in_source = at + fe.slot_bytes <= static_cast<std::int64_t>(a.size());
      if (in_source && zero_live.empty() &&
          std::all_of(a.begin() + at, a.begin() + at + fe.slot_bytes,
                      [](char ch) { return ch == 0; }))
        zero_live = fe.file_name + ":" + std::to_string(s);
      if (in_source && s < src_next && i16_at(a, at) >= 0) continue;  // live in the source
      if (in_source && s >= src_next &&
          i64_at(a, at + slot::dba_at) == make_dba(static_cast<unsigned>(e), s))
        continue;  // past NEXT SLOT, storing its own address
      const std::string given = "\"file\":\"" + fe.file_name + "\",\"slot\":" + std::to_string(s) +
                                ",\"offset\":" + std::to_string(at) +
                                ",\"what\":\"record id word: ";
      const std::size_t k = log.find(given);
      if (k != std::string::npos && log.find("\"evidence\":", k) < log.find('\n', k)) continue;
      found = fe.file_name + ":" + std::to_string(s);
      break;
    }
  }
  companion::reset();
  return found;
}

}  // namespace detail

// Repairs `data`; when the repair accepts it (status 0 or 1), checks the copy and
// repairs the copy again.
inline outcome one_repair(const unsigned char* data, std::size_t size) {
  robust::run_place& pl = detail::the_place();
  const std::string in = pl.root + "/d", copy = pl.root + "/o", copy2 = pl.root + "/p";
  for (const std::string& d : {in, copy, copy2}) std::filesystem::remove_all(d);
  ::mkdir(in.c_str(), 0700);
  outcome o;
  const fixture::fuzz_input input =
      fixture::cut_input(data, size, check::fuzzing::head_len, check::fuzzing::separator);
  const unsigned flags = input.byte(0);
  // The checker's names, but the log's.
  fixture::write_database(in, input, check::fuzzing::data_parts,
                          [](std::string_view dict, unsigned entry) {
                            std::string n = check::fuzzing::detail::entry_name(dict, entry);
                            return n == "repair.log" ? std::string() : n;
                          });

  std::vector<std::string> args = {"quarnel-repair", "--no-progress"};
  if (flags & opt::json) args.push_back("--json");
  if (flags & opt::quiet) args.push_back("-q");
  if (flags & opt::clear_locks) args.push_back("--clear-locks");
  if (flags & opt::disconnect) args.push_back("--orphans=disconnect");
  if (flags & opt::accept_loss) args.push_back("--accept-loss");
  std::vector<std::string> again = args;
  args.insert(args.end(), {"db", copy});
  again.insert(again.end(), {"db", copy2});
  o.status = detail::run_tool(run, in, args, &o.out, &o.err);
  if (o.status == status_failed || o.status == status_loss) {
    for (const auto& [name, b] : detail::files_of(copy)) o.final_names |= name[0] != '.';
    o.final_names |= std::filesystem::exists(copy + "/repair.log");
  }
  if (o.status != status_unchanged && o.status != status_repaired) return o;
  if (o.status == status_unchanged) {
    std::map<std::string, std::string> a = detail::files_of(in), b = detail::files_of(copy);
    for (const auto& [name, bytes] : b) o.unchanged &= a.count(name) && a[name] == bytes;
  }
  o.invented = detail::invented(in, copy, (flags & opt::accept_loss) != 0, o.lost_unasked,
                                o.zero_live, o.live_lost);
  o.check = detail::run_tool(check::run, copy, {"quarnel-check", "--no-progress", "-q", "db"},
                             nullptr, nullptr);
  o.again = detail::run_tool(run, copy, again, nullptr, nullptr);
  o.same = detail::files_of(copy) == detail::files_of(copy2);
  return o;
}

// The rules every run keeps; "" when it keeps them all, else the first one broken.
inline std::string rules(const outcome& o) {
  if (o.status < 0 || o.status > 4) return "exit status " + std::to_string(o.status);
  for (char c : o.out) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\n' && (u < 0x20 || u >= 0x7f))
      return "a control or non-ASCII byte on standard output";
  }
  if (o.status == status_failed && o.err.empty()) return "status 2 without a message";
  if (o.status == status_loss && o.err.empty()) return "status 4 without a message";
  if (o.final_names) return "a failed or refused run left a file with a final name";
  if (o.status == status_unchanged && !o.unchanged) return "status 0 but the copy differs";
  if (o.status == status_unchanged || o.status == status_repaired) {
    if (o.check != 0)
      return "the checker finds errors in the copy (status " + std::to_string(o.check) + ")";
    if (o.again != status_unchanged)
      return "repairing the copy again changed it (status " + std::to_string(o.again) + ")";
    if (!o.same) return "repairing the copy again gave other bytes";
    if (!o.lost_unasked.empty())
      return "the copy of " + o.lost_unasked + " holds fewer slots, without --accept-loss";
    if (!o.invented.empty())
      return "slot " + o.invented + " is live in the copy with no evidence of a record";
    if (!o.zero_live.empty()) return "slot " + o.zero_live + ", all zero in the source, is live";
    if (!o.live_lost.empty())
      return "the live record at " + o.live_lost +
             " is not live in the copy, or changed unlogged, without --accept-loss";
  }
  return "";
}

}  // namespace quarnel::repair::fuzzing
