// Runs quarnel-repair in-process on a database directory, and the helpers its tests
// share: a directory's files as bytes, and the change log parsed with nlohmann/json.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/common/out.h"
#include "fixture/capture.h"
#include "fixture/run.h"
#include "repair/repair.h"

namespace quarnel::repair::testing {

struct outcome {
  int status = -1;
  std::string out, err;
};

// Runs `quarnel-repair ARGS` with DBDPATH and DBFPATH set to `dir`.
inline outcome run_in_process(const std::string& dir, std::vector<std::string> args) {
  ::setenv("DBDPATH", dir.c_str(), 1);
  ::setenv("DBFPATH", dir.c_str(), 1);
  outcome o;
  o.status = fixture::run_captured("quarnel-repair", std::move(args), run, reset, o.out, o.err);
  return o;
}

inline std::string bytes_of(const std::filesystem::path& p) {
  return fixture::read_file(p.string());
}

// Every regular file of a directory by name, with its bytes.
inline std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) m[e.path().filename().string()] = bytes_of(e.path());
  return m;
}

// The lines of a JSON Lines text, each parsed; a line that is no object is null.
inline std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> v;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    nlohmann::json j = nlohmann::json::parse(text.substr(at, nl - at), nullptr, false);
    v.push_back(j.is_discarded() || !j.is_object() ? nlohmann::json() : j);
    at = nl + 1;
  }
  return v;
}

}  // namespace quarnel::repair::testing
