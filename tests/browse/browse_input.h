// One whole examination by quarnel-browse and the answers of its pages on one byte
// string: the entry shared by its fuzz target (fuzz/browse_target.cpp) and its replay
// test (tests/browse/replay_test.cpp). The input is the checker's (tests/check/
// check_input.h): a dictionary and up to three data files, written as database "db";
// no server is started, the pages' JSON answers are asked of the view directly, for the
// paths the database names and for paths made of the input's last bytes.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "browse/state.h"
#include "check/check_input.h"
#include "core/common/out.h"
#include "core/companion/companion.h"
#include "core/dictionary/dict.h"

namespace quarnel::browse::fuzzing {

struct outcome {
  bool examined = false;
  bool plan_given = false, planned = false;  // a plan in the input; read and shown
  std::string err;
  std::vector<std::string> paths;
  std::vector<answer> answers;  // beside paths
};

// Slots, record types and sets asked of each database at most.
constexpr std::int64_t slots_asked = 12;
constexpr std::size_t types_asked = 6, sets_asked = 6;
// Numbers asked in every place of every route that takes one: at and past each bound.
inline constexpr const char* bound_numbers[] = {"0",
                                                "1",
                                                "-1",
                                                "2147483648",
                                                "9007199254740992",
                                                "999999999999999999",
                                                "9223372036854775807",
                                                "9223372036854775808",
                                                "18446744073709551616",
                                                "+1",
                                                "1e3",
                                                "x"};
// What the input's bytes read as a plan follow (they are also the last data file's).
constexpr std::string_view plan_marker = "@@PLAN@@";
// The input's last bytes that also serve as paths (cut at newlines).
constexpr std::size_t random_tail = 96;

inline outcome one_view(const unsigned char* data, std::size_t size) {
  namespace cf = check::fuzzing;
  robust::run_place& pl = cf::detail::the_place();
  std::filesystem::remove_all(pl.root + "/d");
  const std::string dir = pl.root + "/d";
  ::mkdir(dir.c_str(), 0700);
  outcome o;
  const fixture::fuzz_input in = fixture::cut_input(data, size, cf::head_len, cf::separator);
  fixture::write_database(dir, in, cf::data_parts, cf::detail::entry_name);
  fixture::use_dir(dir);
  pl.rewind();
  companion::reset();
  out_fd = pl.out;
  err_fd = pl.err;
  companion::prog = "quarnel-browse";
  {
    context c;
    c.opts.dbname = "db";
    c.host = "127.0.0.1:1";
    o.examined = examine(c);
    if (o.examined) {
      // The input's bytes after its last plan_marker as a plan (--plan): read, and
      // checked against the database's bytes; one refused leaves the view without a plan.
      const std::string_view all(reinterpret_cast<const char*>(data), size);
      if (const std::size_t m = all.rfind(plan_marker); m != std::string_view::npos) {
        const std::string plan_path = dir + "/plan";
        robust::write_bytes(plan_path, all.substr(m + plan_marker.size()));
        o.plan_given = true;
        o.planned = load_plan(c, plan_path.c_str());
      }
      std::vector<std::string>& p = o.paths;
      p = {"/", "/findings", "/findings?kind=set-owner", "/findings?file=0", "/nothing", "/plan"};
      for (std::size_t e = 0; e < c.eng.files.size() && e < 4; ++e) {
        const std::string f = std::to_string(e);
        p.push_back("/map/" + f);
        p.push_back("/map/" + f + "/0");
        p.push_back("/map/" + f + "/1?page=1");
        for (std::int64_t s = 0; s <= slots_asked; ++s) {
          p.push_back("/record/" + f + "/" + std::to_string(s));
          for (std::size_t set = 0; set < set_table.size() && set < sets_asked; ++set)
            p.push_back("/set/" + std::to_string(set) + "/" + f + "/" + std::to_string(s));
        }
        p.push_back("/record/" + f + "/1?hex=1&offset=3");
      }
      for (std::size_t t = 0; t < record_table.size() && t < types_asked; ++t) {
        const std::string ts = std::to_string(t);
        p.push_back("/type/" + ts);
        p.push_back("/type/" + ts + "?page=1");
        const std::int64_t first = record_table[t].first_field;
        p.push_back("/type/" + ts + "?field=" + std::to_string(first) + "&value=a");
      }
      // Paths the database does not give: the input's last bytes after each route,
      // so that the routes' own parsing of numbers and names meets any text.
      const std::size_t tail = std::min(size, random_tail);
      std::string_view left(reinterpret_cast<const char*>(data) + (size - tail), tail);
      for (int piece = 0; piece < 3 && !left.empty(); ++piece) {
        const std::size_t nl = left.find('\n');
        const std::string t(left.substr(0, nl));
        left = nl == std::string_view::npos ? std::string_view() : left.substr(nl + 1);
        for (const char* route : {"/", "/record/", "/set/", "/type/", "/map/", "/findings?"})
          p.push_back(route + t);
      }
      // Every route with numbers at and past every bound in each of its places.
      for (const char* route : {"/map/N", "/type/N", "/type/0?page=N", "/type/0?field=N&value=a",
                                "/type/0?field=0&value=a&from=N", "/record/N/1", "/record/0/N",
                                "/record/0/1?hex=1&offset=N", "/record/0/1?field=N", "/set/N/0/1",
                                "/set/0/N/1", "/set/0/0/N", "/set/0/0/1?page=N", "/findings?page=N",
                                "/findings?file=N", "/plan?page=N"})
        for (const char* n : bound_numbers) {
          std::string path = route;
          path.replace(path.find('N'), 1, n);
          p.push_back(path);
        }
      for (const std::string& path : p) {
        std::size_t q = path.find('?');
        query qu;
        if (q != std::string::npos) {
          // Split as the server's query_of takes them, the text as it is (not %-decoded).
          std::string rest = path.substr(q + 1);
          while (!rest.empty()) {
            std::size_t amp = rest.find('&');
            std::string kv = rest.substr(0, amp);
            std::size_t eq = kv.find('=');
            std::string k = kv.substr(0, eq), v = eq == std::string::npos ? "" : kv.substr(eq + 1);
            for (const auto& [name, member] : query_params)
              if (k == name) qu.*member = v.substr(0, query_value_max);  // as the server does
            rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
          }
        }
        o.answers.push_back(api(c, path.substr(0, q), qu));
      }
    }
  }
  out_flush();
  companion::reset();
  o.err = robust::read_back(pl.err);
  return o;
}

// Whether `j` is one JSON value: ASCII, strings closed with valid escapes, brackets
// balanced (a check of shape, not a parser).
inline bool well_formed(const std::string& j) {
  std::vector<char> open;
  bool in_string = false;
  for (std::size_t i = 0; i < j.size(); ++i) {
    const auto c = static_cast<unsigned char>(j[i]);
    if (c < 0x20 || c >= 0x7f) return false;
    if (in_string) {
      if (c == '\\') {
        if (++i >= j.size()) return false;
        if (std::string_view("\"\\/bfnrtu").find(j[i]) == std::string_view::npos) return false;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '{' || c == '[') open.push_back(static_cast<char>(c));
    if (c == '}' || c == ']') {
      if (open.empty() || open.back() != (c == '}' ? '{' : '[')) return false;
      open.pop_back();
    }
  }
  return !in_string && open.empty() && !j.empty() && j.front() == '{';
}

// The rules every run keeps; "" when it keeps them all, else the first one broken.
inline std::string rules(const outcome& o) {
  if (!o.examined)
    return o.err.find("quarnel-browse: ") == std::string::npos ? "refused without a message" : "";
  if (o.plan_given && !o.planned && o.err.find("quarnel-browse: ") == std::string::npos)
    return "a plan refused without a message";
  for (std::size_t i = 0; i < o.answers.size(); ++i) {
    const answer& a = o.answers[i];
    if (a.status != 200 && a.status != 400 && a.status != 404)
      return o.paths[i] + ": status " + std::to_string(a.status);
    if (!well_formed(a.body)) return o.paths[i] + ": not one JSON object";
    if (a.status != 200 && a.body.rfind("{\"error\":\"", 0) != 0) return o.paths[i] + ": no error";
  }
  if (o.answers.empty() || o.answers[0].status != 200) return "the database page is not answered";
  return "";
}

}  // namespace quarnel::browse::fuzzing
