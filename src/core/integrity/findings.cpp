// Findings: counting them, and each one as a text line or a JSON Lines object.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/common/out.h"
#include "core/companion/json.h"
#include "core/dictionary/dict.h"
#include "core/integrity/integrity.h"

namespace quarnel::integrity {

// The result is the index into `kinds`, the same number report() gets by casting a finding's `k`.
// The match is exact, and an unknown name gives -1, which must not be used as an index.
int kind_named(std::string_view name) {
  for (int k = 0; k < kind_count; ++k)
    if (name == kinds[k].name) return k;
  return -1;
}

namespace {

using companion::json_int;
using companion::json_str;

// A finding without a slot prints 0 here, just as one in slot 0 does; only the JSON form tells
// them apart, with null.
void put_text(const context& c, const finding& f, const kind_info& k) {
  out_put(f.file < 0 ? c.dict_name : file_name(c, f.file));
  out_putc(':');
  out_int(f.slot < 0 ? 0 : f.slot, 0);
  out_put(k.error ? ": error: " : ": warning: ");
  out_put(f.message);
  out_put(" [");
  out_put(k.name);
  out_put("]\n");
}

// A name, or null when there is none.
void json_name(std::string& s, const context& c, int n,
               const std::string& (*name)(const context&, int)) {
  if (n < 0)
    s += "null";
  else
    json_str(s, name(c, n));
}

void json_text(std::string& s, const std::string& t) {
  if (t.empty())
    s += "null";
  else
    json_str(s, t);
}

// The finding's JSON object and its newline, appended to `s`.
void json_line(std::string& s, const context& c, const finding& f, const kind_info& k) {
  s += "{\"kind\":";
  json_str(s, k.name);
  s += k.error ? ",\"severity\":\"error\",\"file\":" : ",\"severity\":\"warning\",\"file\":";
  json_str(s, f.file < 0 ? c.dict_name : file_name(c, f.file));
  s += ",\"slot\":";
  if (f.slot < 0)
    s += "null";
  else
    json_int(s, f.slot);
  s += ",\"record_type\":";
  json_name(s, c, f.rtype, type_name);
  s += ",\"set\":";
  json_name(s, c, f.set, set_name);
  s += ",\"expected\":";
  json_text(s, f.expected);
  s += ",\"found\":";
  json_text(s, f.found);
  s += ",\"message\":";
  json_str(s, f.message);
  s += "}\n";
}

// The list report() gathers into on this thread, or null; owned by `gathering`.
thread_local std::vector<finding>* gathered = nullptr;

void put_json(const context& c, const finding& f, const kind_info& k) {
  // Clearing keeps the capacity, so later findings seldom allocate.
  thread_local std::string line;  // one string serves every finding of this thread
  line.clear();
  json_line(line, c, f, k);
  out_put(line);
}

}  // namespace

// Gatherings on one thread may nest: each remembers the list before it and must end in reverse
// order. `into` has to outlive the gathering.
gathering::gathering(std::vector<finding>& into) : was_(gathered) {
  gathered = &into;
}

gathering::~gathering() {
  gathered = was_;
}

// False means only that the finding was dropped because its file is not checked; ignored, silenced
// or over-limit findings still return true.
bool report(context& c, finding f) {
  // `scope` takes precedence over `file`. With both negative, as for dictionary findings, nothing
  // is dropped.
  int scope = f.scope >= 0 ? f.scope : f.file;
  if (scope >= 0 && !c.files[static_cast<std::size_t>(scope)].checked) return false;
  // A gathered finding touches no counter, so it counts only if it is reported again once no
  // gathering is active on the thread.
  if (gathered != nullptr) {
    gathered->push_back(std::move(f));
    return true;
  }
  const int ki = static_cast<int>(f.k);
  const kind_info& k = kinds[ki];
  ++c.kind_figures[ki];
  ++c.counted;
  if (f.rtype >= 0 && static_cast<std::size_t>(f.rtype) < c.type_figures.size())
    ++c.type_figures[static_cast<std::size_t>(f.rtype)].findings;
  if (c.opts.keep) c.kept.push_back(kept_finding{f.k, f.set, f.file, f.slot});
  // Ignored kinds are already in the kind and type figures and in `kept`, but never reach `errors`
  // or `warnings`.
  if (c.opts.ignored[ki]) {
    ++c.ignored;
    return true;
  }
  ++(k.error ? c.errors : c.warnings);
  if (c.opts.silent && c.opts.json_copy == nullptr && !c.opts.sink) return true;
  // A negative maximum means no limit. With 2, a third finding still raises `errors` or `warnings`
  // but reaches neither the copy, the sink nor the output.
  if (c.opts.max_findings >= 0 && c.printed >= c.opts.max_findings) return true;
  ++c.printed;
  if (c.opts.json_copy != nullptr) json_line(*c.opts.json_copy, c, f, k);
  if (c.opts.sink) c.opts.sink(c, f);
  if (c.opts.silent) return true;
  if (c.opts.json)
    put_json(c, f, k);
  else
    put_text(c, f, k);
  return true;
}

}  // namespace quarnel::integrity
