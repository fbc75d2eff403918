// The field listing of a slot: every field of its record type, by number and name,
// with its value as text.
#include <cstring>

#include "core/common/out.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "core/format/format.h"
#include "quarnel/report.h"

namespace quarnel {

void pr_fields() {
  out_put("\n   FIELD                    CONTENTS\n");
  for (auto [i, end] = rtn_fields(); i < end; ++i) {
    const field_entry& f = field_table[static_cast<std::size_t>(i)];
    if (f.fld_flags & fld_grouped) continue;
    out_put("  ");
    out_int(i, 4);
    out_putc(' ');
    out_cell(name_of(names.fld_names, i), 20);
    out_putc(' ');
    fldtotxt(static_cast<int>(i), bytes(rec), f.fld_offset, fld);
    out_put(fld, std::strlen(fld));
    out_putc('\n');
  }
}

}  // namespace quarnel
