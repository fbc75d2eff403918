// The shared slot reader: slots served from a block read ahead of them.
#include "core/common/slot_reader.h"

#include <algorithm>

#include "core/common/fd.h"
#include "core/common/layout.h"

namespace quarnel {

void slot_reader::open(int fd, int pgsize, int slots_per_pg, int slot_len, std::size_t ahead) {
  fd_ = fd;
  pgsize_ = pgsize;
  slots_per_pg_ = slots_per_pg;
  slot_len_ = slot_len;
  ahead_ = std::max(ahead, static_cast<std::size_t>(slot_len));
  block_at_ = -1;
  block_len_ = 0;
  at_ = 0;
  cur_ = {};
}

bool slot_reader::in_block(std::int64_t at) const {
  auto n = static_cast<std::size_t>(slot_len_);
  return block_at_ >= 0 && at >= block_at_ &&
         static_cast<std::uint64_t>(at - block_at_) <= block_len_ &&
         n <= block_len_ - static_cast<std::size_t>(at - block_at_);
}

bool slot_reader::buffered(std::int64_t slot_no) const {
  std::int64_t at = 0;
  return slot_offset(slot_no, pgsize_, slots_per_pg_, slot_len_, at) && in_block(at);
}

slot_read slot_reader::read(std::int64_t slot_no) {
  cur_ = {};
  if (!slot_offset(slot_no, pgsize_, slots_per_pg_, slot_len_, at_)) return slot_read::no_offset;
  auto n = static_cast<std::size_t>(slot_len_);
  if (!in_block(at_)) {
    if (block_.size() < ahead_) block_.resize(ahead_);
    block_at_ = -1;
    long got = pread_full(fd_, block_.data(), ahead_, at_);
    if (got < 0) return slot_read::error;
    block_at_ = at_;
    block_len_ = static_cast<std::size_t>(got);
    if (block_len_ < n) return block_len_ > 0 ? slot_read::ends_inside : slot_read::ends_before;
  }
  cur_ = bytes(block_.data() + (at_ - block_at_), n);
  return slot_read::whole;
}

void slot_reader::clear() {
  *this = slot_reader{};
}

}  // namespace quarnel
