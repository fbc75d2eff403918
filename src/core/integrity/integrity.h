// The integrity engine: the facts about a database that the checker reports, the repair
// works from and the SQLite export takes its set positions and findings from, kept in
// one context per run: options, the data files and their geometry, compact per-slot
// marks, the set and member pointers reduced to slot indexes, and the counters of the
// findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/chunked.h"
#include "core/common/layout.h"

namespace quarnel::integrity {

// ---------------------------------------------------------------- findings

// Every kind of finding, in the order the summary lists them, one row each:
//
//   X(id, "name", severity, pass, gate, decide)
//
//   id        the enum name (kind::id)
//   "name"    its stable kebab-case name
//   severity  error or warning
//   pass      the repair's pass that mends it (see `pass`)
//   gate      what the repair needs to mend it (see `gate`)
//   decide    the token of the repair's decide function for one finding: the repair
//             expands it to its function by_<decide>, so a token it has no function for
//             fails to build; `none` for the kinds its pass decides as a whole (NEXT SLOT,
//             before the facts are read again) and for the refused ones
//
// The enum, the name table, kind_count and the repair's decisions are all made from this
// one list, so a kind cannot be added without its name or its repair.
#define QUARNEL_CHECK_KINDS(X)                                                      \
  X(dict_short_table, "dict-short-table", error, dictionary, refused, none)         \
  X(dict_record_file, "dict-record-file", error, dictionary, refused, none)         \
  X(dict_outside_slot, "dict-outside-slot", error, dictionary, refused, none)       \
  X(dict_outside_record, "dict-outside-record", error, dictionary, refused, none)   \
  X(dict_pointer_overlap, "dict-pointer-overlap", error, dictionary, refused, none) \
  X(dict_field_overlap, "dict-field-overlap", error, dictionary, refused, none)     \
  X(dict_set_owner, "dict-set-owner", error, dictionary, refused, none)             \
  X(dict_member_type, "dict-member-type", error, dictionary, refused, none)         \
  X(dict_geometry, "dict-geometry", error, dictionary, unanimous, none)             \
  X(dict_type_file, "dict-type-file", error, dictionary, unanimous, none)           \
  X(dict_set_offset, "dict-set-offset", error, dictionary, unanimous, none)         \
  X(dict_set_type, "dict-set-type", error, dictionary, unanimous, none)             \
  X(file_geometry, "file-geometry", error, file, refused, none)                     \
  X(file_next_slot, "file-next-slot", error, file, always, none)                    \
  X(file_short, "file-short", error, file, evidence, none)                          \
  X(file_trailing, "file-trailing", warning, file, always, none)                    \
  X(chain_head, "chain-head", error, chain, always, chain)                          \
  X(slot_type, "slot-type", error, slot, always, quarantine)                        \
  X(slot_file, "slot-file", error, slot, always, quarantine)                        \
  X(slot_dba, "slot-dba", error, slot, always, address)                             \
  X(slot_locked, "slot-locked", warning, slot, clear_locks, unlock)                 \
  X(chain_bad_link, "chain-bad-link", error, chain, always, chain)                  \
  X(chain_live_link, "chain-live-link", error, chain, always, chain)                \
  X(chain_loop, "chain-loop", error, chain, always, chain)                          \
  X(chain_lost, "chain-lost", warning, chain, always, chain)                        \
  X(set_bad_address, "set-bad-address", error, set, always, set)                    \
  X(set_not_live, "set-not-live", error, set, always, set)                          \
  X(set_member_type, "set-member-type", error, set, always, set)                    \
  X(set_owner, "set-owner", error, set, always, set)                                \
  X(set_previous, "set-previous", error, set, always, set)                          \
  X(set_loop, "set-loop", error, set, always, set)                                  \
  X(set_last, "set-last", error, set, always, set)                                  \
  X(set_count, "set-count", error, set, always, set)                                \
  X(set_orphan, "set-orphan", error, set, always, set)                              \
  X(set_half_disconnected, "set-half-disconnected", error, set, always, set)

enum class kind : int {
#define QUARNEL_KIND_ID(id, name, severity, pass, gate, decide) id,
  QUARNEL_CHECK_KINDS(QUARNEL_KIND_ID)
#undef QUARNEL_KIND_ID
};

#define QUARNEL_KIND_ONE(id, name, severity, pass, gate, decide) +1
constexpr int kind_count = 0 QUARNEL_CHECK_KINDS(QUARNEL_KIND_ONE);
#undef QUARNEL_KIND_ONE

enum class severity { error, warning };

// The pass of the repair a kind of finding is mended in: the dictionary and the file
// geometry (never mended: the repair refuses them), page zero's NEXT SLOT, the slots one
// by one (quarantine, address, lock bit), the delete chains and the set occurrences.
enum class pass { dictionary, file, slot, chain, set };

// What the repair's fix of a kind needs:
//   always       applied by default
//   clear_locks  only with --clear-locks
//   accept_loss  only with --accept-loss
//   refused      never: a damaged dictionary or geometry; the repair does not run
//   unanimous    a dictionary number the data contradicts (see dict_fix): given back in
//                the copy's dictionary where every piece of evidence agrees, else refused
//   evidence     decided by the evidence at each finding: applied by default where it
//                restores (NEXT SLOT raised over records, lowered past slots never handed
//                out), only with --accept-loss where slots of the source are lost
enum class gate { always, clear_locks, accept_loss, refused, evidence, unanimous };

struct kind_info {
  const char* name;  // stable, kebab-case
  bool error;        // else a warning
  pass mended_in;
  gate needs;
};

constexpr kind_info kinds[kind_count] = {
#define QUARNEL_KIND_INFO(id, name, sev, p, g, decide) \
  {name, severity::sev == severity::error, pass::p, gate::g},
    QUARNEL_CHECK_KINDS(QUARNEL_KIND_INFO)
#undef QUARNEL_KIND_INFO
};

// The kind named `name`, or -1.
int kind_named(std::string_view name);

struct finding {
  kind k{};
  int file = -1;           // file-table entry; -1 for the dictionary
  std::int64_t slot = -1;  // slot number, 0 for page zero; -1 for the dictionary
  int rtype = -1;          // record type number, -1 for none
  int set = -1;            // set number, -1 for none
  // The data file whose being checked decides whether the finding is reported: the
  // file of the finding's slot, or for a finding of a set walk the owner's file; -1
  // for `file`.
  int scope = -1;
  std::string expected, found;
  std::string message;  // escaped names only
};

struct context;

// Counts a finding and prints it (text or JSON) unless its kind is ignored,
// --max-findings is reached or its scope is a data file that is not being checked.
// True when it was counted (its scope is checked). On a thread where a `gathering` is
// in force, a finding whose scope is checked is appended to the gathering's list instead,
// uncounted and unprinted, and true is returned as it would be: a worker's findings,
// reported again in order on the thread that runs the examination.
bool report(context& c, finding f);

// Makes report() on this thread gather into `into` while it lives (see report).
struct gathering {
  explicit gathering(std::vector<finding>& into);
  ~gathering();
  gathering(const gathering&) = delete;
  gathering& operator=(const gathering&) = delete;

 private:
  std::vector<finding>* was_;
};

// A finding kept for the repair (options::keep): its kind and where it lies.
struct kept_finding {
  kind k;
  int set;
  int file;
  std::int64_t slot;
};

// ---------------------------------------------------------------- options

struct options {
  bool json = false;
  bool quiet = false;
  bool progress = false;
  bool strict = false;             // warnings count for the exit status
  bool ignored[kind_count] = {};   // kinds neither printed nor counted for the exit status
  std::int64_t max_findings = -1;  // -1: no limit
  const char* dbname = nullptr;
  // For the repair; the checker leaves them off.
  bool silent = false;  // count findings, print none
  bool keep = false;    // keep every finding counted in context::kept
  bool record = false;  // keep the delete chain order and each set walk's order
  // When set, each finding counted and not ignored is also appended here as its JSON
  // line (as --json prints it), whether or not it is printed.
  std::string* json_copy = nullptr;
  // When set, called with each finding that json_copy would get, in the same order.
  std::function<void(const context&, const finding&)> sink;
  // For the export: keep each member's place in its owner's walk (set_state::places).
  bool places = false;
  // For the web view: keep each slot's record type number (context::slot_types).
  bool types = false;
  // Worker threads of the pass over the slots and of the set walks; 1 runs both on the
  // calling thread alone, as they always ran. The findings, figures and facts are the same
  // for every number.
  int jobs = 1;
};

// ---------------------------------------------------------------- dictionary plan

// A pointer of a record type: the set and the offset of its 28- or 24-byte pointer,
// kept only when the dictionary places every pointer of the set well: inside the slot
// and the record length, clear of the slot header, the key bitmap, the type's other
// pointers and its fields (a set with a pointer placed wrongly is walked for no type).
struct pointer_at {
  int set;
  int offset;
};

struct type_plan {
  bool usable = false;  // in the record table, in a data file that can be checked
  int file = -1;
  std::vector<pointer_at> owns;   // set pointers, in set order
  std::vector<pointer_at> joins;  // member pointers, in set order
};

// Checks the dictionary, builds the escaped names and `c.plans`.
void check_dictionary(context& c);

// Escaped names, ready for a message (never holding a control byte).
const std::string& type_name(const context& c, int t);
const std::string& set_name(const context& c, int s);
const std::string& file_name(const context& c, int entry);

// ---------------------------------------------------------------- the dictionary weighed

// A data file's geometry: page length, slots a page, slot length.
struct geometry {
  int pgsize = 0, spp = 0, slot_len = 0;
  bool operator==(const geometry&) const = default;
};

// A dictionary number that the data contradicts, as a finding of the weighing (the
// dict-geometry, dict-type-file, dict-set-offset and dict-set-type kinds) says it: the
// int16 at byte `at` of the dictionary file holds `stored` where the data shows `shown`.
// `unanimous` when every piece of evidence agrees, which is when the repair gives the
// number back. A finding with nothing to give back (no geometry fits) has one entry with
// `at` -1, never unanimous.
struct dict_fix {
  kind k{};
  std::int64_t at = 0;
  std::int16_t stored = 0, shown = 0;
  bool unanimous = false;
  std::string what;      // the entry and its number: "file library.d02: page length"
  std::string evidence;  // what in the data shows it
};

// ---------------------------------------------------------------- data files

// Global slot index: the slots of every readable data file numbered one after another
// (file entry order), 0 meaning "no slot"; `bad_index` marks an address that names no
// slot of the database.
using sidx = std::uint32_t;
constexpr sidx no_index = 0;
constexpr sidx bad_index = 0xffffffffu;
// Indexes stay below this, which leaves two flag bits in member and owner records.
constexpr std::uint64_t index_limit = (std::uint64_t{1} << 30) - 1;

struct deleted_link {
  std::uint32_t slot;
  std::uint32_t link;  // 0 for the end, bad_index for a link to no slot in the file
};

struct data_file {
  bool data = false;      // a data file of the file table
  bool readable = false;  // opened, geometry good: its slots are in the state
  bool checked = false;   // its slots and delete chain are reported on
  int fd = -1;
  // Read through a memory map rather than copied out: for files that nothing else
  // writes while they are examined (the repair's own copies; see slot_reader::open).
  bool mapped = false;
  std::string path;
  // The geometry the file is examined under: the dictionary's, or the one its slots fit
  // where they contradict the dictionary's (a dict-geometry finding).
  int pgsize = 0, spp = 0, slot_len = 0;
  // No geometry fits the file: its slots are not examined and links into it are not
  // reported (a dict-geometry or file-geometry finding says why).
  bool unexamined = false;
  // By record type: the live slots of the geometry's sample that hold that type and
  // store their own address.
  std::vector<std::int32_t> census;
  bool sampled_all = false;  // the sample held every slot inside NEXT SLOT
  page_zero pz;
  std::int64_t size = 0;
  std::int64_t whole = 0;  // whole slots the file holds
  std::int64_t held = 0;   // slots 1..held: below NEXT SLOT and in the file
  std::uint32_t base = 0;  // global index of slot s is base + s
  std::vector<deleted_link> deleted;
  // Summary figures.
  std::int64_t live = 0, dels = 0, locked = 0, chain_len = 0, lost = 0;
  bool chain_broken = false;
  bool head_broken = false;  // the chain's head itself is a bad link
  // For the hint: the highest slot from NEXT SLOT on that a set link names (0: none) and
  // the highest whole slot from NEXT SLOT on that is not all zero (0: none).
  std::int64_t linked_beyond = 0, held_beyond = 0;
  // With options::record: the slots the delete chain reached, in its order.
  std::vector<std::uint32_t> chain;
};

// Per-slot marks, by global index.
constexpr std::uint8_t s_live = 1;
constexpr std::uint8_t s_deleted = 2;
constexpr std::uint8_t s_chain = 4;     // reached by its file's delete chain
constexpr std::uint8_t s_bad = 8;       // live, but its record type cannot be used
constexpr std::uint8_t s_error = 16;    // the pass over the slots found an error in it
constexpr std::uint8_t s_warning = 32;  // and a warning (its lock bit)
constexpr std::uint8_t s_touched = 64;  // rewritten since it was read: see reexamine()

// Opens every data file read-only (a data file whose fd the caller has set is read
// through it), reads page zero and the geometry, reports
// geometry findings and numbers the slots. False (after a message) when a data file
// cannot be opened or the database has too many slots.
bool open_files(context& c);

// Weighs file `e`'s geometry against its slots, before the pass over them: a sample of
// up to 4,096 slots inside NEXT SLOT (zero slots left out) read from the file's first
// bytes. Sets the geometry the file is examined under and its census, reports a
// dict-geometry or file-geometry finding where the dictionary's does not stand, and
// returns false where the file cannot be examined under any geometry.
bool weigh_geometry(context& c, data_file& d, int e);

// Weighs each record type's file against the census of every data file: a type whose
// sampled records all sit in one other data file and none in its own (sampled whole, or
// at least 8 of them elsewhere) is examined in that file (a dict-type-file finding).
void weigh_type_files(context& c);

// Weighs each set's pointers against the records the pass read, before the walks: a set
// whose links fail in every occurrence (or in more than 90% of at least 8) where another
// pointer offset or record type makes them fit gets a dict-set-offset or dict-set-type
// finding and is not walked.
void weigh_sets(context& c);

// Reads every readable data file once, front to back, reporting slot findings and
// filling the slot marks, the delete links and the pointer records; then walks each
// checked file's delete chain. False after a message on a read error.
bool scan_files(context& c);

// Examines a context that examine() filled again, after the slots marked s_touched and
// page zero of its data files were rewritten (the repair's changes): reads those again,
// updates the slot marks, delete links and pointer records from them, and walks every
// delete chain and set anew, so that errors and warnings are then those a new
// examination would count; the other figures are not kept up to date, and nothing is
// kept or recorded. Follows what the repair rewrites: delete links, addresses, lock bits,
// set and member pointers, and slots of no usable type marked deleted. False for any
// other change (a record deleted or made live, a changed NEXT SLOT) or a read error:
// examine a new context then. No data file may be shortened meanwhile.
bool reexamine(context& c);

// The global index of a database address: no_index for 0, bad_index when it names no
// slot that the state holds.
sidx index_of(const context& c, std::int64_t dba);
// The data file entry and slot of a global index (1 or more).
void place_of(const context& c, sidx i, int& entry, std::int64_t& slot);
// The database address of a global index: 0 for no_index, bad_index or any index that
// names no slot the state holds.
std::int64_t dba_of_index(const context& c, sidx i);
// Reads the slot of global index `i` into `buf` (resized to the slot length); false
// when it cannot be read.
bool read_slot(const context& c, sidx i, std::vector<unsigned char>& buf);
// "[f:s]" as the dump prints a database address value.
std::string dba_text(std::int64_t dba);
// Why `dba` names no slot of the database, as a short phrase.
std::string why_bad(const context& c, std::int64_t dba);

// ---------------------------------------------------------------- sets

// A live record's member pointer of one set, 16 bytes: its own index (with two
// marks) and the owner, previous and next as indexes.
struct member_rec {
  std::uint32_t slot;
  sidx owner, prev, next;
};
constexpr std::uint32_t m_reached = 0x80000000u;  // reached by its own owner's walk
constexpr std::uint32_t m_seen = 0x40000000u;     // reached by another owner's walk
constexpr std::uint32_t m_index = 0x3fffffffu;

// A live owner's set pointer that is not the empty one (count, first, last all 0).
struct owner_rec {
  std::uint32_t slot;  // with o_broken and o_found
  sidx first, last;
  std::uint32_t count;  // 0xffffffff when the stored count is negative or larger
};
constexpr std::uint32_t o_broken = 0x80000000u;  // its walk ended at a bad link
constexpr std::uint32_t o_found = 0x40000000u;   // its walk reported a finding

// Aligned to a cache line: the walks of different sets run on different workers, and
// each writes its own search hint and figures all the time.
struct alignas(64) set_state {
  chunked<member_rec> members;  // ascending slot index
  chunked<owner_rec> owners;    // ascending slot index
  std::size_t hint = 0;
  // With options::record: the members each walk reached with m_reached, walk after walk
  // in owner order, and where owners[k]'s walk starts in it.
  chunked<sidx> order;
  chunked<std::uint32_t> starts;
  // With options::places: by member record, its place in its owner's walk (1 for the
  // first member reached), 0 when no walk reached it.
  chunked<std::uint32_t> places;
  // Summary figures, over owners in checked files.
  std::int64_t occurrences = 0, reached = 0, broken = 0;
};

constexpr std::size_t npos = static_cast<std::size_t>(-1);
constexpr std::uint32_t o_index = 0x3fffffffu;

// The member record of set `st` for slot index `i`, or npos; tries the records after
// the last one found first, since members mostly follow one another.
std::size_t find_member(set_state& st, sidx i);
// The owner record of set `st` for slot index `i`, or npos.
std::size_t find_owner(const set_state& st, sidx i);
// Where a walk of an occurrence goes from the address `cur` that its owner's first
// pointer or its last member's next pointer holds: to `mk`, the member record of set
// `st` it names (member), or it stops: at 0 (end), at an address that names no slot
// (bad_address) or no member record of the set (not_member), at a member whose owner
// pointer names another owner (other_owner; `mk` is that member), or at a member the walk
// reached already (loop): marked in `reached` by member record, or with m_reached when
// `reached` is null.
enum class walk_step { member, end, bad_address, not_member, other_owner, loop };
walk_step step(set_state& st, sidx owner, sidx cur, std::size_t& mk,
               const std::vector<bool>* reached);
// Walks the occurrence of owner record `k` of set `st` as check_sets walks it, changing
// nothing it found: `each` gets every member record reached, in order, and whether its
// previous pointer names the member reached before it (0 for the first), until it
// returns false. Returns why the walk stopped (member when `each` stopped it) and, in
// `at`, the address it stopped at.
walk_step walk_members(set_state& st, std::size_t k,
                       const std::function<bool(std::size_t, bool)>& each, sidx& at);
// The place that the walk of its owner gave the member record of set `st` for slot
// index `i` (options::places): 1 for the first member, 0 when no walk reached it or the
// slot holds no member record of the set.
std::uint32_t place_in_walk(set_state& st, sidx i);
// The same with the caller's own search hint in place of st.hint, so that threads that
// each keep one can ask at once while st is only read.
std::uint32_t place_in_walk(const set_state& st, sidx i, std::size_t& hint);
// The pointer of set `s` in a list kept in set order (type_plan::owns or joins), or null.
const pointer_at* pointer_of(const std::vector<pointer_at>& list, int s);

// Walks every occurrence of every set from its owner, then reports the members that
// no walk reached. A walk follows the owner's first pointer, then each member's next
// pointer, and reaches a member when the address names a member record of the set
// (a live record of a member type, in its own data file) whose owner pointer names the
// walking owner and which no walk of that owner reached yet; it stops at the first
// address that does not (reported), or at 0, the end.
void check_sets(context& c);

// ---------------------------------------------------------------- the run

// Finds and loads the dictionary of `dbname` and its names, read-only, and refuses one
// too short to hold its header. False after a message.
bool load_database(const char* dbname);

// Readies `c` for the loaded dictionary: its name, one entry per file-table entry
// (data files marked as such, none checked yet), the figures and the sets.
void begin(context& c);

// The checks in order over what begin() readied: the dictionary, opening the data
// files, the pass over their slots and the set walks. False (after a message) when the
// database cannot be read.
bool examine(context& c);

struct type_counts {
  std::int64_t live = 0, deleted = 0, locked = 0, findings = 0;
};

// Everything one check keeps, passed to every step; a new run is a new context. Its
// destructor closes the data files it opened.
struct context {
  options opts;
  std::string dict_name;                                       // without its directory
  std::vector<std::string> type_names, set_names, file_names;  // escaped
  std::vector<type_plan> plans;                                // by record type
  std::vector<data_file> files;                                // by file-table entry
  std::vector<std::uint8_t> marks;                             // by global slot index
  // With options::types, by global slot index: the record type number a live or
  // deleted slot's id word names (its 14 bits), -1 for none.
  std::vector<std::int16_t> slot_types;
  std::vector<set_state> sets;            // by set number
  std::int64_t member_pointers = 0;       // kept (not all zero)
  std::vector<type_counts> type_figures;  // by record type
  // The counts report() raises, on a cache line of their own: apart from what workers
  // read while findings are reported.
  alignas(64) std::int64_t kind_figures[kind_count] = {};  // ignored kinds included
  std::int64_t errors = 0, warnings = 0;                   // ignored kinds left out
  std::int64_t ignored = 0;                                // findings of ignored kinds
  std::int64_t printed = 0;
  std::int64_t counted = 0;    // every finding counted, ignored ones included
  chunked<kept_finding> kept;  // with options::keep
  // The dictionary numbers the weighing found contradicted, in the order of its findings.
  std::vector<dict_fix> dict_fixes;

  context() = default;
  context(const context&) = delete;
  context& operator=(const context&) = delete;
  ~context();
};

}  // namespace quarnel::integrity
