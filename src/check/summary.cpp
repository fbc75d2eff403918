// The checker's summary (text or JSON) and its hints.
#include <cstdio>
#include <initializer_list>
#include <string>

#include "check/state.h"
#include "core/common/out.h"
#include "core/companion/json.h"
#include "core/dictionary/dict.h"

namespace quarnel::check {

namespace {

using companion::json_int;
using companion::json_str;
using std::to_string;

// A hint: one cause the findings clearly point at.
struct hint {
  // Points at a string literal, so nothing has to free it.
  const char* id;  // "next-slot" or "delete-chain-head"
  // Index into the context's files; the printers turn it into a name.
  int file;
  std::string message;
};

// NEXT SLOT below records that are there and that set links name, and a delete chain
// broken at its head: one hint each, only for checked files where the evidence is plain.
std::vector<hint> hints(const context& c) {
  // Built afresh from the finished figures on each call. Both output forms use this list, so they
  // give the same hints in the same order.
  std::vector<hint> v;
  for (std::size_t e = 0; e < c.files.size(); ++e) {
    const data_file& d = c.files[e];
    // Files that were not checked or not readable give no hint, whatever their figures say.
    if (!d.checked || !d.readable) continue;
    int ei = static_cast<int>(e);
    // Records past NEXT SLOT alone may be debris; set links naming them as well say
    // that NEXT SLOT is what is wrong.
    if (d.held_beyond > 0 && d.linked_beyond > 0) {
      // The wording depends on whether both kinds of evidence point at one slot. With l = 7 and h
      // = 7 the text names slot 7 once; with l = 9 and h = 7 it names slot 9 for the links, then
      // slot 7 for the record.
      std::int64_t l = d.linked_beyond, h = d.held_beyond;
      std::string which;
      if (l == h)
        which = "slot " + to_string(h) + ", which set links name and which holds a record";
      else if (l > h)
        which = "slot " + to_string(l) + ", which set links name, and slot " + to_string(h) +
                ", which holds a record";
      else
        which = "slot " + to_string(h) + ", which holds a record, and slot " + to_string(l) +
                ", which set links name";
      v.push_back({"next-slot", ei,
                   "page zero's NEXT SLOT " + to_string(d.pz.next) + " leaves out " + which +
                       ": the findings above follow from it; `quarnel-export --all-slots` "
                       "reads past it"});
    }
    // Tested apart from the case above, so one file can get both hints, next-slot first. A broken
    // head with no lost slots gives none, since there would be nothing to explain.
    if (d.head_broken && d.lost > 0)
      v.push_back({"delete-chain-head", ei,
                   "the delete chain is broken at its head (DELETE CHAIN " +
                       to_string(d.pz.dchain) + "): the file's " + to_string(d.lost) +
                       (d.lost == 1 ? " deleted slot is" : " deleted slots are") +
                       " not reached, so they are counted as lost free slots, not listed"});
  }
  return v;
}

// A left-aligned name cell and right-aligned number cells, then `tail`.
void row(const std::string& name, std::initializer_list<std::int64_t> v, const char* tail = "") {
  // The tail follows the last number directly, so a marked row keeps its columns in line with the
  // others.
  out_put("  ");
  out_put(name);
  // Pads short names to 24 bytes; longer ones are printed whole and shift the row's numbers.
  for (std::size_t n = name.size(); n < 24; ++n) out_putc(' ');
  for (std::int64_t x : v) {
    out_putc(' ');
    // The table headings below are spaced by hand for this width plus the space before it.
    out_int(x, 10);
  }
  out_put(tail);
  out_putc('\n');
}

void print_text(const context& c) {
  out_printf("\nsummary of %s: ", c.opts.dbname);
  out_int(c.errors, 0);
  out_put(c.errors == 1 ? " error, " : " errors, ");
  out_int(c.warnings, 0);
  out_put(c.warnings == 1 ? " warning" : " warnings");
  // Ignored findings are stated apart from the errors and warnings, and only when there are some.
  if (c.ignored > 0) {
    out_put(", ");
    out_int(c.ignored, 0);
    out_put(" ignored");
  }
  // Ignored findings are not part of this sum. With 3 errors, 2 warnings and 4 printed, the line
  // ends in "(4 shown)".
  if (c.printed < c.errors + c.warnings) {
    out_put(" (");
    out_int(c.printed, 0);
    out_put(" shown)");
  }
  out_put(
      "\n\n  data file                     slots       live    deleted     locked      chain       "
      "lost\n");
  for (std::size_t e = 0; e < c.files.size(); ++e) {
    const data_file& d = c.files[e];
    if (!d.checked) continue;
    row(file_name(c, static_cast<int>(e)), {d.held, d.live, d.dels, d.locked, d.chain_len, d.lost});
  }
  bool any = false;
  for (std::size_t t = 0; t < c.type_figures.size(); ++t) {
    const type_counts& n = c.type_figures[t];
    // A type with no live or deleted record still gets a row if a finding names it.
    if (n.live == 0 && n.deleted == 0 && n.findings == 0) continue;
    if (!any) out_put("\n  record type                    live    deleted     locked   findings\n");
    any = true;
    row(type_name(c, static_cast<int>(t)), {n.live, n.deleted, n.locked, n.findings});
  }
  if (!c.sets.empty()) out_put("\n  set                     occurrences    members     broken\n");
  for (std::size_t s = 0; s < c.sets.size(); ++s)
    row(set_name(c, static_cast<int>(s)),
        {c.sets[s].occurrences, c.sets[s].reached, c.sets[s].broken});
  // This table depends on the counted figure, not on errors + warnings, because it also lists
  // ignored kinds, marked by the tail.
  if (c.counted > 0) {
    out_put("\n  kind                        findings\n");
    for (int k = 0; k < kind_count; ++k)
      if (c.kind_figures[k] > 0)
        row(kinds[k].name, {c.kind_figures[k]}, c.opts.ignored[k] ? " (ignored)" : "");
  }
  // Hints come last, after all tables. Each starts with a newline, which sets it off with a blank
  // line.
  for (const hint& h : hints(c)) {
    out_put("\nhint: ");
    out_put(file_name(c, h.file));
    out_put(": ");
    out_put(h.message);
    out_putc('\n');
  }
}

// Writes a comma first, so the object must already hold a member; in the objects below that is the
// database, file, type or set name.
void json_field(const char* name, std::int64_t v) {
  out_put(",\"");
  out_put(name);
  out_put("\":");
  json_int(v);
}

void print_json(const context& c) {
  out_put("{\"summary\":{\"database\":");
  json_str(c.opts.dbname);
  json_field("errors", c.errors);
  json_field("warnings", c.warnings);
  json_field("ignored", c.ignored);
  json_field("shown", c.printed);
  // Written as a literal because json_field() only writes integers.
  out_put(c.opts.strict ? ",\"strict\":true" : ",\"strict\":false");
  json_field("member_pointers", c.member_pointers);
  out_put(",\"files\":[");
  // Tracks what was written, not the index, since unchecked files are skipped and the first one
  // written may not be file 0.
  bool first = true;
  for (std::size_t e = 0; e < c.files.size(); ++e) {
    const data_file& d = c.files[e];
    if (!d.checked) continue;
    out_put(first ? "{\"file\":" : ",{\"file\":");
    first = false;
    json_str(file_name(c, static_cast<int>(e)));
    json_field("slots", d.held);
    json_field("live", d.live);
    json_field("deleted", d.dels);
    json_field("locked", d.locked);
    json_field("delete_chain", d.chain_len);
    json_field("lost_free_slots", d.lost);
    out_putc('}');
  }
  out_put("],\"record_types\":[");
  first = true;
  for (std::size_t t = 0; t < c.type_figures.size(); ++t) {
    const type_counts& n = c.type_figures[t];
    // The same filter as in the text form, so both list the same types.
    if (n.live == 0 && n.deleted == 0 && n.findings == 0) continue;
    out_put(first ? "{\"record_type\":" : ",{\"record_type\":");
    first = false;
    json_str(type_name(c, static_cast<int>(t)));
    json_field("live", n.live);
    json_field("deleted", n.deleted);
    json_field("locked", n.locked);
    json_field("findings", n.findings);
    out_putc('}');
  }
  out_put("],\"sets\":[");
  for (std::size_t s = 0; s < c.sets.size(); ++s) {
    out_put(s == 0 ? "{\"set\":" : ",{\"set\":");
    json_str(set_name(c, static_cast<int>(s)));
    json_field("occurrences", c.sets[s].occurrences);
    json_field("members", c.sets[s].reached);
    json_field("broken", c.sets[s].broken);
    out_putc('}');
  }
  out_put("],\"kinds\":{");
  first = true;
  for (int k = 0; k < kind_count; ++k) {
    // Ignored kinds with findings appear here too, without a mark; a reader has to match them
    // against ignored_kinds.
    if (c.kind_figures[k] == 0) continue;
    if (!first) out_putc(',');
    first = false;
    json_str(kinds[k].name);
    out_putc(':');
    json_int(c.kind_figures[k]);
  }
  out_put("},\"ignored_kinds\":[");
  first = true;
  for (int k = 0; k < kind_count; ++k) {
    // Lists what the options ignore, whether or not such a finding turned up, so a kind can be
    // here and not in the kinds object.
    if (!c.opts.ignored[k]) continue;
    if (!first) out_putc(',');
    first = false;
    json_str(kinds[k].name);
  }
  // Unlike the text form, which prints nothing without hints, this array is always present and may
  // be empty.
  out_put("],\"hints\":[");
  first = true;
  for (const hint& h : hints(c)) {
    out_put(first ? "{\"hint\":" : ",{\"hint\":");
    first = false;
    json_str(h.id);
    out_put(",\"file\":");
    json_str(file_name(c, h.file));
    out_put(",\"message\":");
    json_str(h.message);
    out_putc('}');
  }
  // Closes the hints array, the summary object and the outer object, then ends the line, so the
  // whole summary is a single line of JSON.
  out_put("]}}\n");
}

}  // namespace

void print_summary(const context& c) {
  if (c.opts.json)
    print_json(c);
  else
    print_text(c);
}

}  // namespace quarnel::check
