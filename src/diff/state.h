// The state of one quarnel-diff run: its options, the two copies, how their record
// types, fields and sets pair up, and the counts of the differences found.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/layout.h"
#include "core/companion/companion.h"
#include "core/dictionary/dict.h"

namespace quarnel::diff {

// The texts of `parts` one after another (appended, which spares the compiler's
// false alarm on a literal followed by a string).
template <class... T>
std::string join(const T&... parts) {
  std::string s;
  (s.append(parts), ...);
  return s;
}

// Exit statuses: no difference, differences found, the comparison could not run.
constexpr int status_same = 0;
constexpr int status_differ = 1;
constexpr int status_failed = companion::status_cannot_run;

// The two copies, as indexes of the arrays below.
constexpr int old_copy = 0;
constexpr int new_copy = 1;

struct options {
  bool json = false;
  bool quiet = false;         // differences only, no summary
  bool summary_only = false;  // the summary only
  bool progress = false;
  bool ignore_pointers = false;    // set and member pointers
  bool ignore_times = false;       // time stamps
  bool ignore_locks = false;       // lock bits
  bool ignore_deleted = false;     // the bytes of slots deleted in both, but their chain link
  std::vector<std::string> types;  // --type: record type names as given; empty for all
  const char* dbname = nullptr;
  std::array<const char*, 2> dirs{};
};

// The classes of difference, in the order the summary lists them; `what_names` spells
// them for the summary and for the JSON "what".
enum class what {
  schema,
  file,
  page_zero,
  added,
  removed,
  type,
  header,
  key,
  field,
  pointer,
  chain,
  slack,
};
constexpr int what_count = 12;
inline constexpr const char* what_names[what_count] = {
    "schema", "file", "page-zero", "added",   "removed", "type",
    "header", "key",  "field",     "pointer", "chain",   "slack",
};

// The parts of a dictionary file, for naming the bytes that differ: `none` for a byte no
// entry reads.
enum class dict_part { none, header, files, records, fields, sets, members, sorts, keys, names };
constexpr int dict_part_count = 10;

// A field of a record type present in both copies under one name, with its entry in
// each; group members are listed after their group, with `member_of` naming it.
struct field_pair {
  std::array<int, 2> field{-1, -1};
  std::array<field_entry, 2> entry{};
  std::string name;    // escaped, as printed
  std::string raw;     // the dictionary's bytes (a member's own name), for JSON
  int member_of = -1;  // index in the type's `fields` of the group holding it
};

// A set a record type owns or belongs to in both copies, with where its pointer
// stands in each copy's slot.
struct set_pair {
  std::array<int, 2> set{-1, -1};
  std::array<std::int64_t, 2> offset{};
  std::array<bool, 2> timestamped{};
  std::string name, raw;
};

// A record type known by one name in both copies, or in one of them only.
struct type_pair {
  std::array<int, 2> type{-1, -1};
  std::string name, raw;
  bool selected = true;  // --type leaves it in
  std::vector<field_pair> fields;
  std::vector<set_pair> owns, joins;
  bool paired = false;  // `fields`, `owns` and `joins` are worked out
  std::int64_t differences = 0;
};

// Where a set's pointer stands in a slot.
struct set_place {
  int set;
  std::int64_t offset;
};

// By record type number of one copy: the sets it owns and those it is a member of.
struct set_index {
  std::vector<std::vector<set_place>> owns, joins;
};

// One data file of one copy.
struct file_copy {
  int entry = -1;  // in that copy's file table; -1 when the copy has no such file
  int fd = -1;
  std::string path;
  bool present = false;  // the file exists in the copy's directory
  int pgsize = 0, spp = 0, slot_len = 0;
  bool readable = false;  // its geometry lets slots be read
  std::int64_t size = 0;
  std::int64_t whole = 0;  // whole slots the file holds
  page_zero pz;
};

// One copy: its directory, its names (escaped) and, by record type number, the pair
// each type belongs to.
struct copy {
  std::string dir;
  std::string dict_path;
  std::vector<std::string> type_names, field_names, set_names, file_names;
  std::vector<int> pair_of_type;
};

// The blocks of both copies last read, at file offset `off`, so that a slot lying
// inside them is taken from them rather than read again; `len` 0 when there are none.
struct block_view {
  std::array<const unsigned char*, 2> data{};
  std::int64_t off = 0;
  std::array<long, 2> len{};
};

struct context {
  options opts;
  std::array<copy, 2> copies;
  // The dictionary that is not in use; `in_use` says which copy's is.
  dictionary other;
  int in_use = new_copy;
  // The two dictionary files hold the same bytes, or one cannot be loaded and the other
  // reads both copies' data.
  bool same_dictionary = false;
  int unloaded = -1;  // the copy whose dictionary cannot be loaded
  std::string unloaded_why;
  std::array<std::string, 2> dict_bytes;             // the dictionary files
  std::array<std::vector<dict_part>, 2> dict_parts;  // their bytes' parts, when they differ
  std::array<bool, dict_part_count> said_part{};     // a schema line spoke of the part
  std::vector<type_pair> types;
  std::array<set_index, 2> sets;
  std::array<std::int64_t, what_count> counts{};
  std::int64_t total = 0;
  std::int64_t unnamed_type = 0;  // differences of slots whose type pairs with none
  companion::progress pr;
  std::int64_t progress_done = 0, progress_total = 0;
  // Scratch, reused for every slot compared.
  std::array<std::vector<unsigned char>, 2> slot;
  std::array<std::vector<unsigned char>, 2> covered;  // bits read, by byte
  block_view block;
  std::string line;
};

// Puts copy `which`'s dictionary in use, so that the tables and the field formatter
// read it.
void use(context& c, int which);

// schema.cpp: loads both dictionaries and pairs their types, fields and sets, writing
// the schema differences; false (said) when a copy cannot be read.
bool load_copies(context& c);
void compare_schemas(context& c);
// Pairs the fields and sets of `tp` when that is not done yet.
void pair_fields(context& c, type_pair& tp);

// compare.cpp: every data file of either copy.
bool compare_files(context& c);

// report.cpp: one difference, and the summary.
struct difference {
  what w = what::field;
  const std::string* file = nullptr;  // escaped file name; null for a schema line
  std::int64_t slot = -1;             // -1: none
  std::int64_t dba = 0;
  bool has_dba = false;
  type_pair* type = nullptr;
  std::string field, set;                 // escaped, as printed
  std::string field_raw, set_raw;         // the dictionary's bytes, for JSON; empty: as printed
  const std::string* file_raw = nullptr;  // the file-table name, for JSON
  std::string text;                       // what follows "FILE:SLOT: " in the text form
  std::string old_json, new_json;         // the values as JSON, empty when none
};
void report(context& c, difference& d);
void print_summary(const context& c);

}  // namespace quarnel::diff
