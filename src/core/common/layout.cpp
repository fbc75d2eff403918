// Readers of page zero and of the pointers inside a slot, and the count of whole slots.
#include "core/common/layout.h"

#include <algorithm>
#include <cstdint>

namespace quarnel {

// Fields are read from a zeroed 24-byte copy, so a file cut short still decodes: with 10 bytes,
// dchain is complete and next gets two real bytes and six zeros.
page_zero decode_page_zero(bytes b) {
  unsigned char pz[page_zero_len] = {};
  for (std::size_t i = 0; i < b.size() && i < sizeof pz; ++i) pz[i] = b[i];
  bytes z(pz);
  return page_zero{get<std::int64_t>(z, pz::dchain_at), get<std::int64_t>(z, pz::next_at),
                   get<std::int32_t>(z, pz::timestamp_at), get<std::int32_t>(z, pz::db_time_at)};
}

bool read_set_pointer(bytes slot_bytes, std::int64_t off, set_pointer& p) {
  // The range check must come before subspan, which has no defined result for a range outside the
  // slot.
  if (!inside(slot_bytes, off, set_pointer_len)) return false;
  bytes s = slot_bytes.subspan(static_cast<std::size_t>(off), set_pointer_len);
  p = set_pointer{get<std::int64_t>(s, setp::count_at), get<std::int64_t>(s, setp::first_at),
                  get<std::int64_t>(s, setp::last_at), get<std::int32_t>(s, setp::utime_at)};
  return true;
}

bool read_member_pointer(bytes slot_bytes, std::int64_t off, member_pointer& p) {
  if (!inside(slot_bytes, off, member_pointer_len)) return false;
  bytes s = slot_bytes.subspan(static_cast<std::size_t>(off), member_pointer_len);
  p = member_pointer{get<std::int64_t>(s, memp::owner_at), get<std::int64_t>(s, memp::previous_at),
                     get<std::int64_t>(s, memp::next_at)};
  return true;
}

// With pgsize 1024, 10 slots of 100 bytes and size 2100, page 2 has 48 bytes of room and is
// skipped; page 1 has 1072, so the answer is slot 10.
std::int64_t whole_slots(std::int64_t size, int pgsize, int slots_per_pg, int slot_len) {
  for (std::int64_t k = size / pgsize; k >= 1; --k) {
    std::int64_t room = size - k * pgsize - page_header_len;
    if (room < slot_len) continue;
    // The room runs to the end of the file, not of the page, so without this cap bytes of later
    // pages would count as slots of page k.
    std::int64_t r = std::min<std::int64_t>(slots_per_pg, room / slot_len);
    std::int64_t last;
    if (__builtin_mul_overflow(k - 1, std::int64_t{slots_per_pg}, &last) ||
        __builtin_add_overflow(last, r, &last))
      return INT64_MAX;
    return last;
  }
  return 0;
}

}  // namespace quarnel
