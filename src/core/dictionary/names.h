// Record, field and set names, read from the names section at the end of the
// dictionary: one name a line, record names first, then field names, then set names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary/dict.h"

namespace quarnel {

// The lists of the dictionary in use (loaded_dictionary.names).
extern name_lists& names;

// The name a lookup gives for an entry that a list lacks, unless it says otherwise.
inline const std::string no_name;

// Entry `i` of a name list (rec_names, fld_names, set_names or a list of the same
// kind), or `none` when the list has no such entry (a damaged number, or a names
// section cut short). `none` must outlive the reference returned.
inline const std::string& name_of(const std::vector<std::string>& list, std::int64_t i,
                                  const std::string& none = no_name) {
  return i >= 0 && static_cast<std::uint64_t>(i) < list.size() ? list[static_cast<std::size_t>(i)]
                                                               : none;
}

// Entry `i` of `list` as the companions write a name in a message: through the dump's
// escaping (txtcpy), or "#i" when the entry is empty or the list has none.
std::string escaped_name(const std::vector<std::string>& list, std::int64_t i);

// Text as the companions write a name in a message, through the dump's escaping
// (txtcpy): every control byte, backslash and byte outside printable ASCII made visible.
std::string escaped_text(std::string_view s);

// Longest name kept; the rest of a longer line is passed over.
constexpr int name_len = 31;

// Reads the three lists from the dictionary `path` (opened read-only), whose tables
// tabinit has loaded.
// Names the section lacks are empty. Returns 0, or a status already announced through
// dberr: -4 the file cannot be opened again, -904 no memory.
int names_init(const char* path);

// Empties the lists and the line reader.
void names_reset();

}  // namespace quarnel
