// The state of one quarnel-browse run: its options, the integrity engine's facts about
// the database, and what the pages are answered from (the findings by slot, each
// record type's slots, a summary map of each data file).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/chunked.h"
#include "core/integrity/integrity.h"

namespace quarnel::browse {

constexpr int status_stopped = 0;
constexpr int status_failed = 2;

struct options {
  const char* dbname = nullptr;
  std::string bind = "127.0.0.1";
  bool bind_given = false;  // --bind named an address
  int port = 0;             // 0: any free port
  bool open = false;
  bool progress = false;
  const char* plan = nullptr;  // --plan=FILE
  int jobs = 1;                // worker threads of the examinations (--jobs)
};

// A finding of the examination, kept to be shown where it lies.
struct kept {
  integrity::kind k{};
  int file = -1;           // file-table entry; -1 for the dictionary
  std::int64_t slot = -1;  // -1 for none
  int set = -1;
  int rtype = -1;
  std::string message;
};

// Findings kept at most; the rest are counted by kind (the summary) but not listed.
constexpr std::size_t findings_kept_max = 100000;

// What a cell of a file's map shows: a record type number, or one of these.
constexpr int cell_damaged = -1;  // a slot the examination found an error in
constexpr int cell_locked = -2;   // a live record left locked
constexpr int cell_deleted = -3;
constexpr int cell_unused = -4;  // past NEXT SLOT, or a slot no copy holds
// Cells of a map at most: a big file's cells are runs of slots.
constexpr std::int64_t map_cells_max = 4096;

struct map_cell {
  std::int64_t first = 0, last = 0;  // slots
  int shows = cell_unused;
  std::int64_t open = 0;  // the slot a click opens: the first that makes it what it shows
  // Of its slots: how many the examination found an error in, and how many live records
  // are left locked (marked on the cell, over the colour of what most slots hold).
  std::int64_t damaged = 0, locked = 0;
  std::int64_t most = 0;  // the slots that hold what it shows
};

// How a file's map is laid out and what it shows in all: a row holds `pages_per_row`
// whole pages, a cell `slots_per_cell` slots, `columns` cells a row; the slots of each
// record type (live), and the deleted, unused, damaged and locked ones.
constexpr std::int64_t map_columns_max = 64;
struct map_shape {
  std::int64_t pages_per_row = 1, slots_per_cell = 1, columns = 1;
  std::vector<std::int64_t> type_slots;  // by record type number
  std::int64_t deleted = 0, unused = 0, damaged = 0, locked = 0, unknown = 0;
};

// By record type: how many live records, and every `stride`th live slot's global index,
// so that a page of the type's list starts from the nearest.
constexpr std::int64_t type_stride = 256;
struct type_index {
  std::int64_t live = 0;
  std::vector<integrity::sidx> marks;  // the global index of live records 0, 256, ...
  std::vector<std::int64_t> per_file;  // live records by file-table entry
};

// ---------------------------------------------------------------- the repair's plan
// A change of the plan (`quarnel-browse --plan=FILE`): where its line stands in the plan's
// text, kept whole, and what the pages are found and ordered by.
struct plan_change {
  std::int64_t line_at = 0;                  // its line in plan_state::text
  std::int64_t slot = -1;                    // -1: none (a change to the dictionary)
  std::int64_t offset = 0;                   // in its file
  std::int64_t before_at = 0, after_at = 0;  // their hex digits in plan_state::text
  std::int32_t line_len = 0, line_no = 0;
  std::int32_t before_len = 0, after_len = 0;  // bytes
  int entry = -1;                              // file-table entry; -1 for the dictionary
  bool consent = false;                        // needs --accept-loss
};
// A line of the plan that is no change: a finding it leaves, or a summary.
struct plan_line {
  std::int64_t at = 0;
  std::int32_t len = 0, no = 0;
};
struct plan_state {
  bool loaded = false;
  std::string name;                    // as given
  std::string text;                    // the whole file
  std::vector<plan_change> changes;    // in the plan's order
  std::vector<std::uint32_t> shown;    // the plan page's order: the dictionary's, those that need
                                       // consent, the rest; each part by file and slot
  std::vector<std::uint32_t> by_slot;  // by file, slot and the plan's order
  std::vector<plan_line> remaining;    // the findings the plan leaves
  std::vector<plan_line> summaries;
  std::int64_t consent = 0, dictionary = 0;  // changes of each kind
};
// The text of a change's line, decoded.
struct plan_texts {
  std::string kind, file, what, before_value, after_value, evidence;
  bool has_evidence = false;
};

struct context {
  options opts;
  integrity::context eng;      // the examination's facts
  std::vector<kept> findings;  // sorted by file and slot, each slot's in report order
  std::int64_t findings_seen = 0;
  std::vector<type_index> types;            // by record type number
  std::vector<std::vector<map_cell>> maps;  // by file-table entry
  std::vector<map_shape> map_shapes;        // by file-table entry
  std::string token;                        // 32 hex digits
  std::string cookie;                       // the cookie's name
  std::string host;                         // ADDR:PORT as bound
  std::vector<std::string> hosts;           // the Host headers answered
  int port = 0;
  plan_state plan;
  std::mutex lock;                   // one request at a time: the core's state is process-wide
  std::vector<unsigned char> slot;   // scratch, one slot
  std::vector<unsigned char> named;  // scratch, the slot an address names
};

// browse.cpp: the examination and the indexes made from it.
bool examine(context& c);

// plan.cpp: reads --plan's file and checks each change against the database's bytes
// as the plan's earlier changes leave them; false after a message when it cannot be
// shown (a line that is no line of a plan, a change made for other bytes).
bool load_plan(context& c, const char* path);
// A change's texts; false when its line no longer reads (it always does once loaded).
bool plan_texts_of(const context& c, const plan_change& ch, plan_texts& t);
// The object a finding's or a summary's line holds, written anew as JSON into `out`
// (every string escaped as the view escapes its own); the file entry its "file" names
// (as plan_entry_named gives it).
int plan_object(const context& c, const plan_line& l, std::string& out);
// The file-table entry a plan or a finding names by `name`: a data file's, -1 for the
// dictionary, -2 for none.
int plan_entry_named(const context& c, const std::string& name);
// The changes of slot `s` of file entry `e`, as a range of c.plan.by_slot.
std::pair<std::size_t, std::size_t> plan_of_slot(const context& c, int e, std::int64_t s);

// server.cpp: serves until SIGINT or SIGTERM; the exit status.
int serve(context& c);

// api.cpp: the JSON answer to GET /api/PATH?QUERY, with its HTTP status (200, 400 or
// 404; a message as {"error":...} for the others).
struct answer {
  int status = 200;
  std::string body;
};
struct query {
  // The parameters a page takes; absent ones are empty.
  std::string page, field, value, from, kind, file, hex, offset;
};
// Each parameter's name in a request and its member, and the longest value taken.
inline constexpr std::array<std::pair<const char*, std::string query::*>, 8> query_params = {{
    {"page", &query::page},
    {"field", &query::field},
    {"value", &query::value},
    {"from", &query::from},
    {"kind", &query::kind},
    {"file", &query::file},
    {"hex", &query::hex},
    {"offset", &query::offset},
}};
constexpr std::size_t query_value_max = 256;
// Reads a number a request gives (a path part or a parameter): whole decimal digits, no
// sign, no space, of a value from `lo` to `hi`, into `v`. Text that is no such number,
// or one past either bound (however many digits), is refused, `v` untouched.
enum class number_read { ok, not_a_number, out_of_range };
number_read read_number(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t& v);
answer api(context& c, const std::string& path, const query& q);

// assets.cpp: the page, its style sheet, its script and its icon (SVG).
extern const char* const page_html;
extern const char* const page_css;
extern const char* const page_js;
extern const char* const page_icon;

}  // namespace quarnel::browse
