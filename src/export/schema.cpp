// The schema of a database as one JSON document, read from the loaded dictionary with
// every index checked against the table it points into.
#include "export/schema.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/common/out.h"
#include "core/companion/companion.h"
#include "core/companion/json.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/entries.h"
#include "core/dictionary/names.h"
#include "export/export.h"

namespace quarnel::exporter {

namespace {

using companion::json_int;
using companion::json_str;

// What is wrong with the entry being written; written as its "damaged" list.
struct damage {
  // The messages gathered for the current entry. Nested parts, such as a type's fields or a set's
  // members, add to the same list, and it is written once at the end of the entry.
  std::vector<std::string> why;
  std::int64_t entries = 0;  // entries of the document with damage

  void add(std::string s) { why.push_back(std::move(s)); }
  // Writes ,"damaged":[...] when there is something to say, and starts the next entry.
  void put() {
    if (!why.empty()) {
      // Counts the entry once, however many messages it has. A count above zero makes write_schema
      // return exit_partial.
      ++entries;
      out_put(",\"damaged\":[");
      for (std::size_t i = 0; i < why.size(); ++i) {
        if (i > 0) out_putc(',');
        json_str(why[i]);
      }
      out_putc(']');
    }
    // Without this the messages would be repeated under the next entry.
    why.clear();
  }
};

void put_bool(bool b) {
  out_put(b ? "true" : "false");
}

// "name":"..." of entry `i` of `list`; an empty name (one the names section lacks) is
// damage.
void put_name(const std::vector<std::string>& list, std::int64_t i, damage& d) {
  out_put("\"name\":");
  // The name is written even when empty, so every entry has its "name" key.
  const std::string& name = name_of(list, i);
  json_str(name);
  if (name.empty()) d.add("no name in the dictionary's names section");
}

// A record type number as its name, or null (and damage) outside the record table.
void put_type_ref(std::int64_t t, const char* what, damage& d) {
  // The negative test must stand beside the cast, which would turn -1 into a huge unsigned number.
  // A type inside the table but without a name is written as an empty string and is no damage
  // here; its own entry in "record_types" reports it.
  if (t >= 0 && static_cast<std::uint64_t>(t) < record_table.size()) {
    json_str(name_of(names.rec_names, t));
  } else {
    out_put("null");
    d.add(std::string(what) + " " + std::to_string(t) + " is outside the record table (" +
          std::to_string(static_cast<std::int64_t>(record_table.size())) + " entries)");
  }
}

// The part [lo, lo + n) of a table of `size` entries that lies inside it; damage when
// some of it does not. A count of -1 (the system record's) is no damage.
void clip(std::int64_t lo, std::int64_t n, std::size_t size, const char* what, damage& d,
          std::int64_t& from, std::int64_t& to) {
  const std::int64_t sz = static_cast<std::int64_t>(size);
  const entry_range in = cut_range(lo, n, size);
  from = static_cast<std::int64_t>(in.first);
  to = static_cast<std::int64_t>(in.end);
  // With lo 8, n 5 and a table of 10 entries, 8 + 5 = 13 passes the end, so the message names 8 to
  // 12. A count of 0 is no damage whatever `lo` is, but -2 is. The message picks the table's name
  // by the first letter of `what`, so a caller for another table needs a change there.
  if (n < -1 || (n > 0 && (lo < 0 || lo + n > sz)))
    d.add(std::string(what) + " " + std::to_string(lo) + " to " + std::to_string(lo + n - 1) +
          " (" + std::to_string(n) + ") are not all inside the " +
          (what[0] == 'f' ? "field" : "member") + " table (" + std::to_string(sz) + " entries)");
}

void put_files(damage& d) {
  out_put("\"files\":[");
  for (std::size_t i = 0; i < file_table.size(); ++i) {
    const file_entry& f = file_table[i];
    out_put(i == 0 ? "\n{\"name\":" : ",\n{\"name\":");
    json_str(f.file_name);
    out_put(",\"number\":");
    json_int(static_cast<std::int64_t>(i));
    out_put(",\"kind\":");
    // The kind is a single character, made into a string of length one so that json_str escapes it
    // where needed.
    json_str(std::string(1, f.file_kind));
    out_put(",\"data\":");
    put_bool(f.file_kind == 'd');
    out_put(",\"page_size\":");
    json_int(f.page_bytes);
    out_put(",\"slots_per_page\":");
    json_int(f.page_slots);
    out_put(",\"slot_length\":");
    json_int(f.slot_bytes);
    d.put();
    out_putc('}');
  }
  out_put("\n]");
}

// The group that field `i` (carrying the member bit) belongs to: the nearest group
// before it in [from, i) that is no member itself; -1 for none.
std::int64_t group_of(std::int64_t from, std::int64_t i) {
  // Other members are skipped, and the first field without the member bit decides. If field 4 is a
  // group and 5 and 6 are members, field 6 passes over 5 and finds 4; if field 4 were a plain
  // field, the answer would be -1 even with a group further back.
  for (std::int64_t g = i - 1; g >= from; --g) {
    const field_entry& f = field_table[static_cast<std::size_t>(g)];
    if ((f.fld_flags & fld_grouped) != 0) continue;
    return f.fld_type == 'g' ? g : -1;
  }
  return -1;
}

// Damage found here goes to the list of the record type around it: a field has no "damaged" of its
// own, since d.put is not called here. `from` is the type's first field.
void put_field(std::int64_t i, std::int64_t from, damage& d) {
  const field_entry& f = field_table[static_cast<std::size_t>(i)];
  out_putc('{');
  put_name(names.fld_names, i, d);
  out_put(",\"number\":");
  json_int(i);
  out_put(",\"type\":");
  json_str(std::string(1, static_cast<char>(f.fld_type)));
  out_put(",\"offset\":");
  json_int(f.fld_offset);
  out_put(",\"length\":");
  json_int(f.fld_len);
  out_put(",\"dimensions\":[");
  // The dimensions end at the first zero or after four: 3,4,0,0 gives [3,4], and a field without
  // dimensions gives an empty list.
  for (int k = 0; k < 4 && f.fld_dims[k] != 0; ++k) {
    if (k > 0) out_putc(',');
    json_int(f.fld_dims[k]);
  }
  out_put("],\"group\":");
  if ((f.fld_flags & fld_grouped) == 0) {
    out_put("null");
  } else if (std::int64_t g = group_of(from, i); g >= 0) {
    json_str(name_of(names.fld_names, g));
  } else {
    out_put("null");
    // The message carries the field's number because it appears in the type's list, away from the
    // field.
    d.add("field " + std::to_string(i) + " carries the group-member bit but follows no group");
  }
  out_put(",\"unsigned\":");
  put_bool((f.fld_flags & fld_unsigned) != 0);
  out_put(",\"optional_key\":");
  // A negative result means the field is no optional key; 0 is a valid key number, so the test is
  // for k >= 0.
  if (int k = opt_key(f); k >= 0)
    json_int(k);
  else
    out_put("null");
  out_putc('}');
}

void put_record_types(damage& d) {
  out_put("\"record_types\":[");
  for (std::size_t t = 0; t < record_table.size(); ++t) {
    const record_entry& r = record_table[t];
    auto ti = static_cast<std::int64_t>(t);
    out_put(t == 0 ? "\n{" : ",\n{");
    put_name(names.rec_names, ti, d);
    out_put(",\"number\":");
    json_int(ti);
    out_put(",\"file\":");
    // The slot length comes from the file's entry, so a file number outside the table loses both
    // values, and both are written as null to keep the keys.
    if (r.file_no < file_table.size()) {
      json_str(file_table[r.file_no].file_name);
      out_put(",\"slot_length\":");
      json_int(file_table[r.file_no].slot_bytes);
    } else {
      out_put("null,\"slot_length\":null");
      d.add("file number " + std::to_string(r.file_no) + " is outside the file table (" +
            std::to_string(static_cast<std::int64_t>(file_table.size())) + " entries)");
    }
    out_put(",\"record_length\":");
    json_int(r.rec_len);
    out_put(",\"timestamped\":");
    put_bool((r.rec_flags & rec_timestamped) != 0);
    std::int64_t from = 0, to = 0;
    // Cuts the range once, before the two loops below, so that keys and fields cover the same
    // entries and neither indexes past the field table.
    clip(r.first_field, r.field_count, field_table.size(), "fields", d, from, to);
    out_put(",\"keys\":[");
    // Fields that are no keys are skipped, so the comma cannot depend on `i > from` as it does in
    // the fields loop.
    bool first = true;
    for (std::int64_t i = from; i < to; ++i) {
      if (opt_key(field_table[static_cast<std::size_t>(i)]) < 0) continue;
      if (!first) out_putc(',');
      first = false;
      json_str(name_of(names.fld_names, i));
    }
    out_put("],\"fields\":[");
    for (std::int64_t i = from; i < to; ++i) {
      if (i > from) out_putc(',');
      // Passing `from` keeps the search for a group inside this type: a member bit on its first
      // field does not pick up the last group of the type before.
      put_field(i, from, d);
    }
    out_putc(']');
    // Has to follow the fields, whose damage it writes, and come before the closing brace, since
    // it adds one more key to the object.
    d.put();
    out_putc('}');
  }
  out_put("\n]");
}

void put_sets(damage& d) {
  out_put("\"sets\":[");
  for (std::size_t j = 0; j < set_table.size(); ++j) {
    const set_entry& s = set_table[j];
    auto ji = static_cast<std::int64_t>(j);
    out_put(j == 0 ? "\n{" : ",\n{");
    put_name(names.set_names, ji, d);
    out_put(",\"number\":");
    json_int(ji);
    out_put(",\"owner\":");
    put_type_ref(s.owner_type, "owner record type", d);
    out_put(",\"owner_number\":");
    // The number is written as stored, also when the name above is null, so a bad reference can
    // still be seen.
    json_int(s.owner_type);
    out_put(",\"owner_offset\":");
    json_int(s.owner_offset);
    out_put(",\"timestamped\":");
    put_bool((s.set_flags & set_timestamped) != 0);
    std::int64_t from = 0, to = 0;
    clip(s.first_member, s.member_count, member_table.size(), "members", d, from, to);
    out_put(",\"members\":[");
    for (std::int64_t m = from; m < to; ++m) {
      const member_entry& e = member_table[static_cast<std::size_t>(m)];
      if (m > from) out_putc(',');
      out_put("{\"type\":");
      // Damage in a member is listed under the set, since the set's d.put runs only after this
      // loop.
      put_type_ref(e.member_type, "member record type", d);
      out_put(",\"type_number\":");
      json_int(e.member_type);
      out_put(",\"offset\":");
      json_int(e.member_offset);
      out_putc('}');
    }
    out_putc(']');
    d.put();
    out_putc('}');
  }
  out_put("\n]");
}

}  // namespace

int write_schema(const char* dbname) {
  damage d;
  out_put("{\"database\":");
  json_str(dbname);
  out_put(",\"dictionary\":");
  json_str(companion::dict_path);
  out_put(",\"page_size\":");
  json_int(page_size);
  // Missing table entries were read as zeros, so they appear further down like ordinary entries;
  // this message is what tells them apart.
  for (int t = 0; t < table_count; ++t)
    if (table_missing[t] > 0)
      d.add("the dictionary ends inside the " + std::string(table_names[t]) +
            " table: " + std::to_string(table_missing[t]) + " entries read as zeros");
  // Written before the tables so that it belongs to the database object itself. It counts as one
  // damaged entry, even if several tables were short.
  d.put();
  out_put(",\n");
  put_files(d);
  out_put(",\n");
  put_record_types(d);
  out_put(",\n");
  put_sets(d);
  out_put("}\n");
  // Sends out the document before the message below is given, and before either return.
  out_flush();
  // Damage does not stop the document: it is written to its end either way, and only the exit code
  // and the message differ.
  if (d.entries == 0) return exit_ok;
  companion::say("%s: damaged entries: %lld, each listed under its \"damaged\"",
                 companion::dict_path.c_str(), static_cast<long long>(d.entries));
  return exit_partial;
}

}  // namespace quarnel::exporter
