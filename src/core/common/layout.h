// Layout of a data file: page zero, the pages of slots, the slot header and the set
// and member pointers a slot holds, with the readers the tools share.
#pragma once

#include <cassert>
#include <cstdint>

#include "core/common/bytes.h"

namespace quarnel {

// Page zero, at the start of the file; only its first 24 bytes mean anything:
//   dchain    int64  @0   first slot of the delete chain
//   next      int64  @8   next slot to be handed out; slots 1 to next - 1 are in use
//   timestamp int32  @16  time stamp of the file
//   db_time   int32  @20  initialisation time, seconds since the epoch
struct page_zero {
  std::int64_t dchain = 0, next = 0;
  std::int32_t timestamp = 0, db_time = 0;
};
constexpr int page_zero_len = 24;
namespace pz {
constexpr int dchain_at = 0;
constexpr int next_at = 8;
constexpr int timestamp_at = 16;
constexpr int db_time_at = 20;
}  // namespace pz

// Decodes page zero from its first bytes; bytes `b` lacks read as zero.
page_zero decode_page_zero(bytes b);

// Every page after page zero starts with this many bytes before its first slot.
constexpr int page_header_len = 4;

// The slot header:
//   rid     int16  @0   record id word: type number (bits 0-13), lock bit (bit 14);
//                       a deleted slot stores the complement of the whole word
//   dba     int64  @2   the record's own database address; in a deleted slot the
//                       next slot of the delete chain
//   ctime   int32  @10  creation time   } timestamped record types only
//   utime   int32  @14  update time     }
// followed by the optional key bitmap (key k: bit 0x80 >> k % 8 of byte k / 8).
namespace slot {
constexpr int rid_at = 0;
constexpr int dba_at = 2;
constexpr int header_len = 10;
constexpr int ctime_at = 10;
constexpr int utime_at = 14;
constexpr int header_len_timestamped = 18;
constexpr int keys_at = header_len;
constexpr int keys_at_timestamped = header_len_timestamped;
constexpr std::int16_t lock_bit = 0x4000;
}  // namespace slot

// Where the bit of optional key `k` (0 to 62) stands in a slot: a byte of the key
// bitmap, which follows the header (the longer header of a timestamped record type),
// and the bit inside it.
struct key_bit {
  std::int64_t byte;
  unsigned char mask;
};
constexpr key_bit key_bit_of(int k, bool timestamped) {
  return key_bit{(timestamped ? slot::keys_at_timestamped : slot::keys_at) + k / 8,
                 static_cast<unsigned char>(0x80 >> (k % 8))};
}
// True when the slot stores the key: its bit lies inside the slot and is set.
inline bool key_stored(bytes slot_bytes, key_bit b) {
  unsigned char bits = 0;
  return load(slot_bytes, b.byte, bits) && (bits & b.mask) != 0;
}

// True when slots can be read with this geometry, as the tools require: at least one
// slot a page, slots no shorter than their header, pages of at least one byte.
inline bool geometry_readable(int slots_per_pg, int slot_len, int pgsize) {
  return slots_per_pg >= 1 && slot_len >= slot::header_len && pgsize >= 1;
}

// A record id word taken apart: the type number with the complement of a deleted slot
// undone and the lock bit removed.
struct rid_word {
  std::int16_t rtn;
  bool deleted;
  bool locked;
};
inline rid_word decode_rid(std::int16_t rid) {
  rid_word w{rid, false, false};
  if (rid < 0) {
    w.rtn = static_cast<std::int16_t>(~rid);
    w.deleted = true;
  }
  if (w.rtn & slot::lock_bit) {
    w.rtn = static_cast<std::int16_t>(w.rtn & ~slot::lock_bit);
    w.locked = true;
  }
  return w;
}

// A set pointer, at the set's owner_offset in the owner's slot:
//   count int64 @0, first dba @8, last dba @16, utime int32 @24 (timestamped sets)
struct set_pointer {
  std::int64_t count, first, last;
  std::int32_t utime;
};
constexpr int set_pointer_len = 28;
namespace setp {
constexpr int count_at = 0;
constexpr int first_at = 8;
constexpr int last_at = 16;
constexpr int utime_at = 24;
}  // namespace setp

// A member pointer, at the member entry's member_offset in the member's slot:
//   owner dba @0, previous dba @8, next dba @16 (0 for none)
struct member_pointer {
  std::int64_t owner, previous, next;
};
constexpr int member_pointer_len = 24;
namespace memp {
constexpr int owner_at = 0;
constexpr int previous_at = 8;
constexpr int next_at = 16;
}  // namespace memp

// Read a pointer at `off` of a slot; false (and `p` untouched) when it does not lie
// inside the slot.
bool read_set_pointer(bytes slot_bytes, std::int64_t off, set_pointer& p);
bool read_member_pointer(bytes slot_bytes, std::int64_t off, member_pointer& p);

// File offset of slot `slot_no` (1 or more): page (slot_no - 1) / slots_per_pg + 1,
// after the page header. The geometry must have at least one slot per page. False
// when the arithmetic would overflow 64 bits.
inline bool slot_offset(std::int64_t slot_no, int pgsize, int slots_per_pg, int slot_len,
                        std::int64_t& at) {
  assert(slots_per_pg >= 1);
  std::int64_t q = (slot_no - 1) / slots_per_pg;
  std::int64_t r = (slot_no - 1) % slots_per_pg;
  std::int64_t page, in_page;
  return !__builtin_mul_overflow(q + 1, std::int64_t{pgsize}, &page) &&
         !__builtin_mul_overflow(r, std::int64_t{slot_len}, &in_page) &&
         !__builtin_add_overflow(page, in_page, &at) &&
         !__builtin_add_overflow(at, std::int64_t{page_header_len}, &at);
}

// The slot whose bytes hold file offset `x`, for a geometry_readable geometry: the
// inverse of slot_offset; 0 when `x` lies in page zero, a page header or the end of a
// page after its last slot.
inline std::int64_t slot_at_offset(std::int64_t x, int pgsize, int slots_per_pg, int slot_len) {
  if (x < pgsize) return 0;
  std::int64_t page = x / pgsize, in = x % pgsize - page_header_len;
  if (in < 0 || in >= std::int64_t{slots_per_pg} * slot_len) return 0;
  return (page - 1) * slots_per_pg + in / slot_len + 1;
}

// The highest slot number whose bytes all lie in the first `size` bytes of a file: 0
// for none, INT64_MAX when the number would not fit. The pages are tried from the last
// one that starts in the file downwards: the first with room for a slot holds the
// answer, and each step down adds a page of room, so the search ends after about
// slot_len / pgsize + 2 steps. Only with a geometry_readable geometry. With slots that
// fit in their page this is the count of whole slots the file holds.
std::int64_t whole_slots(std::int64_t size, int pgsize, int slots_per_pg, int slot_len);

}  // namespace quarnel
