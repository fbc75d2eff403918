// The state one check keeps: options, the data files and their geometry, compact
// per-slot marks, the set and member pointers reduced to slot indexes, and the
// counters the summary prints. Internal to src/check/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/layout.h"

namespace quarnel::check {

// ---------------------------------------------------------------- findings

// Every kind of finding; names and severities in `kinds` (findings.cpp), in this order.
enum class kind : int {
  dict_short_table,
  dict_record_file,
  dict_outside_slot,
  dict_set_owner,
  dict_member_type,
  file_geometry,
  file_next_slot,
  file_short,
  file_trailing,
  chain_head,
  slot_type,
  slot_file,
  slot_dba,
  slot_locked,
  chain_bad_link,
  chain_live_link,
  chain_loop,
  chain_lost,
  set_bad_address,
  set_not_live,
  set_member_type,
  set_owner,
  set_previous,
  set_loop,
  set_last,
  set_count,
  set_orphan,
  set_half_disconnected,
};
constexpr int kind_count = static_cast<int>(kind::set_half_disconnected) + 1;

struct kind_info {
  const char* name;  // stable, kebab-case
  bool error;        // else a warning
};
extern const kind_info kinds[kind_count];

struct finding {
  kind k{};
  int file = -1;           // file-table entry; -1 for the dictionary
  std::int64_t slot = -1;  // slot number, 0 for page zero; -1 for the dictionary
  int rtype = -1;          // record type number, -1 for none
  int set = -1;            // set number, -1 for none
  std::string expected, found;
  std::string message;  // escaped names only
};

// Counts a finding and prints it (text or JSON) unless --max-findings is reached or
// its slot lies in a data file that is not being checked.
void report(finding f);

// Prints the summary (text or JSON).
void print_summary();

// ---------------------------------------------------------------- options

struct options {
  bool json = false;
  bool quiet = false;
  bool progress = false;
  std::int64_t max_findings = -1;  // -1: no limit
  const char* dbname = nullptr;
};
extern options opts;

// ---------------------------------------------------------------- dictionary plan

// A pointer of a record type: the set and the offset of its 28- or 24-byte pointer,
// kept only when the pointer lies inside the type's slot.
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
extern std::vector<type_plan> plans;

// Checks the dictionary and builds `plans` (after open_files, which knows which data
// files can be read).
void check_dictionary();

// Escaped names, ready for a message (never holding a control byte).
const std::string& type_name(int t);
const std::string& set_name(int s);
const std::string& file_name(int entry);
extern std::string dict_name;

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
  std::string path;
  int pgsize = 0, spp = 0, slot_len = 0;
  page_zero pz;
  std::int64_t size = 0;
  std::int64_t whole = 0;  // whole slots the file holds
  std::int64_t held = 0;   // slots 1..held: below NEXT SLOT and in the file
  std::uint32_t base = 0;  // global index of slot s is base + s
  std::vector<deleted_link> deleted;
  // Summary figures.
  std::int64_t live = 0, dels = 0, locked = 0, chain_len = 0, lost = 0;
  bool chain_broken = false;
};
extern std::vector<data_file> files;

// Per-slot marks, by global index.
constexpr std::uint8_t s_live = 1;
constexpr std::uint8_t s_deleted = 2;
constexpr std::uint8_t s_chain = 4;  // reached by its file's delete chain
constexpr std::uint8_t s_bad = 8;    // live, but its record type cannot be used
extern std::vector<std::uint8_t> marks;

// Opens every data file read-only, reads page zero and the geometry, reports
// geometry findings and numbers the slots. False (after a message) when a data file
// cannot be opened or the database has too many slots.
bool open_files();

// Reads every readable data file once, front to back, reporting slot findings and
// filling the slot marks, the delete links and the pointer records; then walks each
// checked file's delete chain. False after a message on a read error.
bool scan_files();

// The global index of a database address: no_index for 0, bad_index when it names no
// slot that the state holds.
sidx index_of(std::int64_t dba);
// The data file entry and slot of a global index (1 or more).
void place_of(sidx i, int& entry, std::int64_t& slot);
// Reads the slot of global index `i` into `buf` (resized to the slot length); false
// when it cannot be read.
bool read_slot(sidx i, std::vector<unsigned char>& buf);
// "[f:s]" as the dump prints a database address value.
std::string dba_text(std::int64_t dba);
// Why `dba` names no slot of the database, as a short phrase.
std::string why_bad(std::int64_t dba);

// ---------------------------------------------------------------- sets

// A table that grows in chunks (no reallocation of what it holds, so memory never
// briefly doubles); chunks grow from 256 entries to 65536.
template <class T>
class chunked {
 public:
  std::size_t size() const { return n_; }
  T& operator[](std::size_t i) {
    std::size_t c, at;
    locate(i, c, at);
    return chunks_[c][at];
  }
  void push_back(const T& v) {
    std::size_t c, at;
    locate(n_, c, at);
    if (c == chunks_.size()) chunks_.push_back(std::make_unique<T[]>(chunk_len(c)));
    chunks_[c][at] = v;
    ++n_;
  }
  void clear() {
    chunks_.clear();
    n_ = 0;
  }

 private:
  static constexpr std::size_t first = 256, top_shift = 8, top = first << top_shift;
  static constexpr std::size_t small_total = first * ((std::size_t{1} << (top_shift + 1)) - 1);
  static std::size_t chunk_len(std::size_t c) { return c <= top_shift ? first << c : top; }
  static void locate(std::size_t i, std::size_t& c, std::size_t& at) {
    if (i < small_total) {
      std::size_t q = i / first + 1;
      c = static_cast<std::size_t>(63 - __builtin_clzll(q));
      at = i - first * ((std::size_t{1} << c) - 1);
    } else {
      c = top_shift + 1 + (i - small_total) / top;
      at = (i - small_total) % top;
    }
  }
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t n_ = 0;
};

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
  std::uint32_t slot;  // with o_broken
  sidx first, last;
  std::uint32_t count;  // 0xffffffff when the stored count is negative or larger
};
constexpr std::uint32_t o_broken = 0x80000000u;  // its walk ended at a bad link

struct set_state {
  chunked<member_rec> members;  // ascending slot index
  chunked<owner_rec> owners;    // ascending slot index
  std::size_t hint = 0;
  // Summary figures, over owners in checked files.
  std::int64_t occurrences = 0, reached = 0, broken = 0;
};
extern std::vector<set_state> sets;
extern std::int64_t member_pointers;  // member pointers kept (not all zero)

// Walks every occurrence of every set from its owner, then reports the members that
// no walk reached.
void check_sets();

// ---------------------------------------------------------------- counts

struct type_counts {
  std::int64_t live = 0, deleted = 0, locked = 0, findings = 0;
};
extern std::vector<type_counts> type_figures;
extern std::int64_t kind_figures[kind_count];
extern std::int64_t errors, warnings, printed;

// Empties every table above.
void reset_state();

}  // namespace quarnel::check
