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

// A file name as the log spells it: one character a byte, so the code points below 256
// that the JSON parser gives back in UTF-8 are the name's bytes again.
inline std::string name_of(const nlohmann::json& v) {
  const std::string u = v.get<std::string>();
  std::string b;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const auto c = static_cast<unsigned char>(u[i]);
    if (c >= 0xc2 && c <= 0xc3 && i + 1 < u.size()) {
      b += static_cast<char>(((c & 0x1f) << 6) | (static_cast<unsigned char>(u[++i]) & 0x3f));
    } else {
      b += static_cast<char>(c);
    }
  }
  return b;
}

// Rebuilds the sources from a copy (the files of OUTDIR by name, repair.log among them)
// as the log says to: each change undone, last first, by writing its "before" bytes at
// its offset (a change that reached past the source's end has fewer "before" bytes than
// "after"), then each data file cut back to its size before. The log is taken out of
// `files`. "" when the log could be replayed, else what stood in the way.
inline std::string undo_log(std::map<std::string, std::string>& files) {
  auto log = files.find("repair.log");
  if (log == files.end()) return "no repair.log";
  std::vector<nlohmann::json> lines = json_lines(log->second);
  files.erase(log);
  if (lines.empty() || !lines.back().contains("summary")) return "no summary line last";
  const nlohmann::json& sum = lines.back()["summary"];
  for (const nlohmann::json& f : sum.at("files")) {
    auto it = files.find(name_of(f.at("file")));
    if (it == files.end()) return "no file " + f.at("file").dump();
    if (it->second.size() != f.at("size_after").get<std::size_t>())
      return it->first + " is not size_after bytes";
  }
  auto bytes = [](const std::string& hex) {
    std::string b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      b += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return b;
  };
  for (auto it = lines.rbegin() + 1; it != lines.rend(); ++it) {
    const nlohmann::json& l = *it;
    if (!l.is_object()) return "a line that is no object";
    if (l.contains("remaining")) continue;
    auto f = files.find(name_of(l.at("file")));
    if (f == files.end()) return "no file " + l.at("file").dump();
    const std::string before = bytes(l.at("before")), after = bytes(l.at("after"));
    const std::size_t at = l.at("offset").get<std::size_t>();
    if (before.size() > after.size()) return "more bytes before than after: " + l.dump();
    if (f->second.compare(at, after.size(), after) != 0)
      return "after bytes not in the copy: " + l.dump();
    f->second.replace(at, before.size(), before);
  }
  for (const nlohmann::json& f : sum.at("files"))
    files.at(name_of(f.at("file"))).resize(f.at("size_before").get<std::size_t>());
  return "";
}

}  // namespace quarnel::repair::testing
