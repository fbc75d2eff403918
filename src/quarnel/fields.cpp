// The field listing of a slot: every field of its record type, by number and name,
// with its value as text.
#include "core/common/out.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "core/format/format.h"
#include "quarnel/report.h"

namespace quarnel {

namespace {

// Room for the longest line: two spaces, the field number (at most 20 characters), a
// space, the name cut to 20, a space, the value with its NUL, and the newline.
constexpr std::size_t field_line_room = 2 + 20 + 1 + 20 + 1 + line_room + 1;

}  // namespace

void pr_fields() {
  out_put("\n   FIELD                    CONTENTS\n");
  for (auto [i, end] = rtn_fields(); i < end; ++i) {
    const field_entry& f = field_table[static_cast<std::size_t>(i)];
    if (f.fld_flags & fld_grouped) continue;
    // The line is built in the report buffer itself, the value formatted in place.
    char* line = out_reserve(field_line_room);
    char* p = put_text(line, "  ");
    p = put_int(p, i, 4);
    *p++ = ' ';
    p = put_cell(p, name_of(names.fld_names, i), 20);
    *p++ = ' ';
    int len = 0;
    fldtotxt(static_cast<int>(i), bytes(rec), f.fld_offset, p, &len);
    p += len;
    *p++ = '\n';
    out_commit(static_cast<std::size_t>(p - line));
  }
}

}  // namespace quarnel
