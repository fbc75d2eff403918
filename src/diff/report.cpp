// One difference as a line of text or a JSON object, and the summary that ends a run.
#include <string>

#include "core/common/out.h"
#include "core/companion/json.h"
#include "diff/state.h"

namespace quarnel::diff {

namespace {

using companion::json_int;
using companion::json_str;

// Writes the comma itself, so it can only follow a member already written; the first key of an
// object is spelled out by hand, as in {"what":.
void json_key(const char* key) {
  out_putc(',');
  json_str(key);
  out_putc(':');
}

// A difference with no file must be a schema one, since any other kind dereferences d.file. With
// file a.dat and slot 7 the line starts "a.dat:7: "; a negative slot leaves the number out.
void print_line(const difference& d) {
  if (d.w == what::schema && d.file == nullptr) {
    out_put("schema: ");
  } else {
    out_put(*d.file);
    out_putc(':');
    if (d.slot >= 0) {
      out_int(d.slot, 0);
      out_putc(':');
    }
    out_putc(' ');
  }
  out_put(d.text);
  out_putc('\n');
}

void print_json(const difference& d) {
  out_put("{\"what\":");
  // The enum's value indexes both what_names and c.counts, so the names must keep the order of the
  // enum.
  json_str(what_names[static_cast<int>(d.w)]);
  // Names as quarnel-export writes them: the dictionary's bytes, each an ISO-8859-1
  // character.
  if (d.file != nullptr) {
    json_key("file");
    json_str(d.file_raw != nullptr ? *d.file_raw : *d.file);
  }
  if (d.slot >= 0) {
    json_key("slot");
    json_int(d.slot);
  }
  if (d.has_dba) {
    json_key("dba");
    json_int(d.dba);
  }
  if (d.type != nullptr) {
    json_key("record_type");
    json_str(d.type->raw);
  }
  if (!d.field.empty()) {
    json_key("field");
    json_str(d.field_raw.empty() ? d.field : d.field_raw);
  }
  if (!d.set.empty()) {
    json_key("set");
    json_str(d.set_raw.empty() ? d.set : d.set_raw);
  }
  if (!d.old_json.empty()) {
    json_key("old");
    // Goes out as it stands, without quoting or escaping, so old_json must already hold a complete
    // JSON value; the same holds for new_json.
    out_put(d.old_json);
  }
  if (!d.new_json.empty()) {
    json_key("new");
    out_put(d.new_json);
  }
  json_key("message");
  json_str(d.text);
  out_put("}\n");
}

}  // namespace

// Counting comes before the summary_only return, so the closing summary has full totals even when
// no difference is printed.
void report(context& c, difference& d) {
  ++c.total;
  ++c.counts[static_cast<std::size_t>(d.w)];
  // A difference with neither a type nor a slot above 0 counts in the total and its class only, so
  // the record type counts can add up to less than the total.
  if (d.type != nullptr)
    ++d.type->differences;
  else if (d.slot > 0)
    ++c.unnamed_type;
  if (c.opts.summary_only) return;
  if (c.opts.json)
    print_json(d);
  else
    print_line(d);
}

void print_summary(const context& c) {
  if (c.opts.json) {
    out_put("{\"summary\":{\"database\":");
    json_str(c.opts.dbname);
    json_key("differences");
    json_int(c.total);
    out_put(",\"classes\":{");
    bool first = true;
    for (int w = 0; w < what_count; ++w) {
      if (c.counts[static_cast<std::size_t>(w)] == 0) continue;
      if (!first) out_putc(',');
      first = false;
      json_str(what_names[w]);
      out_putc(':');
      json_int(c.counts[static_cast<std::size_t>(w)]);
    }
    out_put("},\"record_types\":[");
    first = true;
    for (const type_pair& t : c.types) {
      if (t.differences == 0) continue;
      out_put(first ? "{\"record_type\":" : ",{\"record_type\":");
      first = false;
      json_str(t.raw);
      json_key("differences");
      json_int(t.differences);
      out_putc('}');
    }
    // Closes the record_types array, the summary object and the outer object, in that order.
    out_put("]}}\n");
    return;
  }
  // The blank line parts the summary from the difference lines above it, so it is left out when
  // none were printed.
  if (!c.opts.summary_only && c.total > 0) out_putc('\n');
  out_printf("summary of %s: %lld difference%s\n", c.opts.dbname, static_cast<long long>(c.total),
             c.total == 1 ? "" : "s");
  if (c.total == 0) return;
  out_put("\n  class                   differences\n");
  for (int w = 0; w < what_count; ++w) {
    std::int64_t n = c.counts[static_cast<std::size_t>(w)];
    if (n == 0) continue;
    out_put("  ");
    out_cell(what_names[w], 20);
    out_int(n, 15);
    out_putc('\n');
  }
  bool any = false;
  for (const type_pair& t : c.types) {
    if (t.differences == 0) continue;
    // The heading waits for the first type with a count, so a table without rows has no heading.
    if (!any) out_put("\n  record type             differences\n");
    any = true;
    out_put("  ");
    out_cell(t.name, 20);
    out_int(t.differences, 15);
    out_putc('\n');
  }
  if (c.unnamed_type > 0) {
    // Differences without a type may be the only rows, and then the heading has not been written
    // yet.
    if (!any) out_put("\n  record type             differences\n");
    out_put("  ");
    out_cell("(no record)", 20);
    out_int(c.unnamed_type, 15);
    out_putc('\n');
  }
}

}  // namespace quarnel::diff
