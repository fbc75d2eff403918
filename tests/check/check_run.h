// Runs quarnel-check in-process on a database directory and parses each line of its
// JSON Lines output with nlohmann/json.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/check.h"
#include "core/common/out.h"
#include "fixture/capture.h"

namespace quarnel::check::testing {

struct outcome {
  int status = -1;
  std::string out, err;
  std::vector<nlohmann::json> findings;  // every object but the summary
  nlohmann::json summary;                // the "summary" member of the last object
  bool parsed = true;                    // every line was one JSON object
};

// Runs `quarnel-check ARGS` with DBDPATH and DBFPATH set to `dir`.
inline outcome run_in_process(const std::string& dir, std::vector<std::string> args) {
  ::setenv("DBDPATH", dir.c_str(), 1);
  ::setenv("DBFPATH", dir.c_str(), 1);
  outcome o;
  o.status = fixture::run_captured("quarnel-check", std::move(args), run, reset, o.out, o.err);
  std::size_t at = 0;
  while (at < o.out.size()) {
    std::size_t nl = o.out.find('\n', at);
    if (nl == std::string::npos) nl = o.out.size();
    nlohmann::json j = nlohmann::json::parse(o.out.substr(at, nl - at), nullptr, false);
    at = nl + 1;
    if (j.is_discarded() || !j.is_object()) {
      o.parsed = false;
      continue;
    }
    if (j.contains("summary"))
      o.summary = j["summary"];
    else
      o.findings.push_back(j);
  }
  return o;
}

}  // namespace quarnel::check::testing
