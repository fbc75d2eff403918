// Findings and the summary: counting, the text lines and the JSON Lines objects.
#include <cstdio>
#include <initializer_list>
#include <string>

#include "check/state.h"
#include "core/common/out.h"
#include "core/companion/json.h"
#include "core/dictionary/dict.h"

namespace quarnel::check {

// report() indexes this table with the integer value of a finding's kind, so the entries must
// stand in the order of that enumeration; one out of place gives its findings another kind's name
// and severity. The flag is true for an error and false for a warning.
const kind_info kinds[kind_count] = {
    {"dict-short-table", true},  {"dict-record-file", true},
    {"dict-outside-slot", true}, {"dict-set-owner", true},
    {"dict-member-type", true},  {"file-geometry", true},
    {"file-next-slot", true},    {"file-short", true},
    {"file-trailing", false},    {"chain-head", true},
    {"slot-type", true},         {"slot-file", true},
    {"slot-dba", true},          {"slot-locked", false},
    {"chain-bad-link", true},    {"chain-live-link", true},
    {"chain-loop", true},        {"chain-lost", false},
    {"set-bad-address", true},   {"set-not-live", true},
    {"set-member-type", true},   {"set-owner", true},
    {"set-previous", true},      {"set-loop", true},
    {"set-last", true},          {"set-count", true},
    {"set-orphan", true},        {"set-half-disconnected", true},
};

// Indexed by record type. report() adds only to entries that already exist and does not grow the
// table.
std::vector<type_counts> type_figures;
std::int64_t kind_figures[kind_count];
// report() raises exactly one of the first two for each finding it counts, and printed only for
// those it writes, so errors + warnings - printed is the number held back by the limit.
std::int64_t errors = 0, warnings = 0, printed = 0;

namespace {

using companion::json_int;
using companion::json_str;

// A chain-loop error at slot 12 of a file named parts.dat reads "parts.dat:12: error: ...
// [chain-loop]".
void put_text(const finding& f, const kind_info& k) {
  // A negative file number marks a finding about the dictionary itself, which has no entry in the
  // files table.
  out_put(f.file < 0 ? dict_name : file_name(f.file));
  out_putc(':');
  // A finding without a slot prints 0 to keep the file:slot: shape, so only the JSON form tells it
  // from a finding at slot 0.
  out_int(f.slot < 0 ? 0 : f.slot, 0);
  out_put(k.error ? ": error: " : ": warning: ");
  out_put(f.message);
  out_put(" [");
  out_put(k.name);
  out_put("]\n");
}

// A name, or null when there is none.
void json_name(int n, const std::string& (*name)(int)) {
  // The test comes before the call, so the name function is not given a negative number.
  if (n < 0)
    out_put("null");
  else
    json_str(name(n));
}

void json_text(const std::string& s) {
  // An empty string stands for "nothing to state" and becomes null.
  if (s.empty())
    out_put("null");
  else
    json_str(s);
}

// Every key is written for every finding, with null where there is no value, so a reader can count
// on a fixed shape. The newline at the end keeps it to one object a line.
void put_json(const finding& f, const kind_info& k) {
  out_put("{\"kind\":");
  json_str(k.name);
  out_put(k.error ? ",\"severity\":\"error\",\"file\":" : ",\"severity\":\"warning\",\"file\":");
  json_str(f.file < 0 ? dict_name : file_name(f.file));
  out_put(",\"slot\":");
  if (f.slot < 0)
    out_put("null");
  else
    json_int(f.slot);
  out_put(",\"record_type\":");
  json_name(f.rtype, type_name);
  out_put(",\"set\":");
  json_name(f.set, set_name);
  out_put(",\"expected\":");
  json_text(f.expected);
  out_put(",\"found\":");
  json_text(f.found);
  out_put(",\"message\":");
  json_str(f.message);
  out_put("}\n");
}

}  // namespace

void report(finding f) {
  // This comes before any counter changes, so a finding on an unchecked file leaves no trace in
  // the totals or the output. Dictionary findings have a negative file number and pass.
  if (f.file >= 0 && !files[static_cast<std::size_t>(f.file)].checked) return;
  const kind_info& k = kinds[static_cast<int>(f.k)];
  ++kind_figures[static_cast<int>(f.k)];
  // The conditional picks the variable itself, not a copy, so the increment lands in the chosen
  // total.
  ++(k.error ? errors : warnings);
  // A finding with no record type, or one beyond the table, still counts in the totals above but
  // in no type's row.
  if (f.rtype >= 0 && static_cast<std::size_t>(f.rtype) < type_figures.size())
    ++type_figures[static_cast<std::size_t>(f.rtype)].findings;
  // Counting is already done here, so the limit cuts only the listing. With a limit of 2 and five
  // findings, two are printed and the summary still totals five; 0 prints none and a negative
  // limit prints all.
  if (opts.max_findings >= 0 && printed >= opts.max_findings) return;
  ++printed;
  if (opts.json)
    put_json(f, k);
  else
    put_text(f, k);
}

namespace {

// A left-aligned name cell and right-aligned number cells.
void row(const std::string& name, std::initializer_list<std::int64_t> v) {
  out_put("  ");
  out_put(name);
  // A name of 10 bytes gets 14 spaces. One of 24 or more is not cut, so it pushes its numbers to
  // the right.
  for (std::size_t n = name.size(); n < 24; ++n) out_putc(' ');
  for (std::int64_t x : v) {
    out_putc(' ');
    // With the space before it, a cell takes 11 columns. The headings in print_text() are literals
    // spaced to match, so the widths and headings must change together.
    out_int(x, 10);
  }
  out_putc('\n');
}

void print_text() {
  out_printf("\nsummary of %s: ", opts.dbname);
  out_int(errors, 0);
  out_put(errors == 1 ? " error, " : " errors, ");
  out_int(warnings, 0);
  out_put(warnings == 1 ? " warning" : " warnings");
  // The bracket appears only if the limit held something back.
  if (printed < errors + warnings) {
    out_put(" (");
    out_int(printed, 0);
    out_put(" shown)");
  }
  out_put(
      "\n\n  data file                     slots       live    deleted     locked      chain       "
      "lost\n");
  for (std::size_t e = 0; e < files.size(); ++e) {
    const data_file& d = files[e];
    if (!d.checked) continue;
    row(file_name(static_cast<int>(e)), {d.held, d.live, d.dels, d.locked, d.chain_len, d.lost});
  }
  bool any = false;
  for (std::size_t t = 0; t < type_figures.size(); ++t) {
    const type_counts& c = type_figures[t];
    if (c.live == 0 && c.deleted == 0 && c.findings == 0) continue;
    // The heading waits for the first row that survives the test above, so a database with no such
    // type gets no empty table.
    if (!any) out_put("\n  record type                    live    deleted     locked   findings\n");
    any = true;
    row(type_name(static_cast<int>(t)), {c.live, c.deleted, c.locked, c.findings});
  }
  // Sets are not filtered, so having any set at all is enough to need the heading.
  if (!sets.empty()) out_put("\n  set                     occurrences    members     broken\n");
  for (std::size_t s = 0; s < sets.size(); ++s)
    row(set_name(static_cast<int>(s)), {sets[s].occurrences, sets[s].reached, sets[s].broken});
  // report() raises a kind's figure along with one of these totals, so a nonzero sum means at
  // least one row follows.
  if (errors + warnings > 0) {
    out_put("\n  kind                        findings\n");
    for (int k = 0; k < kind_count; ++k)
      if (kind_figures[k] > 0) row(kinds[k].name, {kind_figures[k]});
  }
}

// The leading comma means this can only follow another member of the same object. The name is
// written unescaped, so it must be a plain key.
void json_field(const char* name, std::int64_t v) {
  out_put(",\"");
  out_put(name);
  out_put("\":");
  json_int(v);
}

void print_json() {
  out_put("{\"summary\":{\"database\":");
  json_str(opts.dbname);
  json_field("errors", errors);
  json_field("warnings", warnings);
  json_field("shown", printed);
  json_field("member_pointers", member_pointers);
  out_put(",\"files\":[");
  // The flag, not e == 0, decides on the comma: if file 0 is unchecked and skipped, the first
  // object written is a later one and must still have no comma before it.
  bool first = true;
  for (std::size_t e = 0; e < files.size(); ++e) {
    const data_file& d = files[e];
    if (!d.checked) continue;
    out_put(first ? "{\"file\":" : ",{\"file\":");
    first = false;
    json_str(file_name(static_cast<int>(e)));
    json_field("slots", d.held);
    json_field("live", d.live);
    json_field("deleted", d.dels);
    json_field("locked", d.locked);
    json_field("delete_chain", d.chain_len);
    json_field("lost_free_slots", d.lost);
    out_putc('}');
  }
  out_put("],\"record_types\":[");
  // Each array needs its own first element, so the flag is set again.
  first = true;
  for (std::size_t t = 0; t < type_figures.size(); ++t) {
    const type_counts& c = type_figures[t];
    if (c.live == 0 && c.deleted == 0 && c.findings == 0) continue;
    out_put(first ? "{\"record_type\":" : ",{\"record_type\":");
    first = false;
    json_str(type_name(static_cast<int>(t)));
    json_field("live", c.live);
    json_field("deleted", c.deleted);
    json_field("locked", c.locked);
    json_field("findings", c.findings);
    out_putc('}');
  }
  out_put("],\"sets\":[");
  for (std::size_t s = 0; s < sets.size(); ++s) {
    // No set is skipped, so the index alone tells the first.
    out_put(s == 0 ? "{\"set\":" : ",{\"set\":");
    json_str(set_name(static_cast<int>(s)));
    json_field("occurrences", sets[s].occurrences);
    json_field("members", sets[s].reached);
    json_field("broken", sets[s].broken);
    out_putc('}');
  }
  out_put("],\"kinds\":{");
  first = true;
  for (int k = 0; k < kind_count; ++k) {
    // Kinds without findings are left out; a run with none gives an empty object.
    if (kind_figures[k] == 0) continue;
    if (!first) out_putc(',');
    first = false;
    json_str(kinds[k].name);
    out_putc(':');
    json_int(kind_figures[k]);
  }
  out_put("}}}\n");
}

}  // namespace

void print_summary() {
  if (opts.json)
    print_json();
  else
    print_text();
}

}  // namespace quarnel::check
