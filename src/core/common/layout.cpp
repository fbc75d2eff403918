// Readers of page zero and of the pointers inside a slot.
#include "core/common/layout.h"

namespace quarnel {

page_zero decode_page_zero(bytes b) {
  unsigned char pz[page_zero_len] = {};
  for (std::size_t i = 0; i < b.size() && i < sizeof pz; ++i) pz[i] = b[i];
  bytes z(pz);
  return page_zero{get<std::int64_t>(z, 0), get<std::int64_t>(z, 8), get<std::int32_t>(z, 16),
                   get<std::int32_t>(z, 20)};
}

bool read_set_pointer(bytes slot_bytes, std::int64_t off, set_pointer& p) {
  if (!inside(slot_bytes, off, set_pointer_len)) return false;
  bytes s = slot_bytes.subspan(static_cast<std::size_t>(off), set_pointer_len);
  p = set_pointer{get<std::int64_t>(s, 0), get<std::int64_t>(s, 8), get<std::int64_t>(s, 16),
                  get<std::int32_t>(s, 24)};
  return true;
}

bool read_member_pointer(bytes slot_bytes, std::int64_t off, member_pointer& p) {
  if (!inside(slot_bytes, off, member_pointer_len)) return false;
  bytes s = slot_bytes.subspan(static_cast<std::size_t>(off), member_pointer_len);
  p = member_pointer{get<std::int64_t>(s, 0), get<std::int64_t>(s, 8), get<std::int64_t>(s, 16)};
  return true;
}

}  // namespace quarnel
