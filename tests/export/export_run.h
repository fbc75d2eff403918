// What the exporter's tests share: running the built quarnel-export, and reading its
// output back with an independent JSON parser.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "fixture/run.h"

#ifndef QUARNEL_EXPORT_BIN
#error "QUARNEL_EXPORT_BIN must name the built quarnel-export"
#endif

namespace quarnel::fixture {

using json = nlohmann::json;

// Runs quarnel-export with `args` in `dir`.
inline run_result run_export(const std::vector<std::string>& args, const std::string& dir,
                             const std::map<std::string, std::string>& env = {}) {
  return run_program(QUARNEL_EXPORT_BIN, args, dir, env);
}

// Parses every line of `out`: each must end with a newline, hold only printable ASCII
// and be one JSON object. Failures are reported against the line.
inline std::vector<json> json_lines(const std::string& out) {
  std::vector<json> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t nl = out.find('\n', at);
    if (nl == std::string::npos) {
      ADD_FAILURE() << "last line has no newline: " << out.substr(at, 200);
      break;
    }
    std::string line = out.substr(at, nl - at);
    for (char ch : line)
      if (const auto c = static_cast<unsigned char>(ch); c < 0x20 || c > 0x7e) {
        ADD_FAILURE() << "byte " << int{c}
                      << " outside printable ASCII in: " << line.substr(0, 200);
        break;
      }
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object())
      ADD_FAILURE() << "not a JSON object: " << line.substr(0, 200);
    lines.push_back(std::move(j));
    at = nl + 1;
  }
  return lines;
}

// The "slot" of every line, in order.
inline std::vector<std::int64_t> slots_of(const std::vector<json>& lines) {
  std::vector<std::int64_t> s;
  for (const json& j : lines) s.push_back(j.value("slot", std::int64_t{-1}));
  return s;
}

// Writes dictionary `d` as DIR/db.dbd and `f` as DIR/db.d01.
inline void write_db(const std::string& dir, const dictionary& d, const data_file& f) {
  write_file(dir + "/db.dbd", dictionary_bytes(d));
  write_data_file(dir + "/db.d01", f);
}

}  // namespace quarnel::fixture
