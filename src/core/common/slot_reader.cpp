// The shared slot reader: slots served from a block read ahead of them.
#include "core/common/slot_reader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/common/fd.h"
#include "core/common/layout.h"

namespace quarnel {

// Serves slots by number from one block of the file held in memory, either read into a buffer or
// mapped. After open sets the descriptor and geometry, read turns a slot number into an offset and
// refills the block only when it lacks part of that slot. The views it leaves in cur_ and part_
// point into the block, so a later fill, written or clear ends their use. The destructor drops the
// mapping but leaves the descriptor open.
slot_reader::~slot_reader() {
  unmap();
}

void slot_reader::unmap() {
  if (map_ != nullptr) ::munmap(map_, map_len_);
  map_ = nullptr;
  map_len_ = 0;
}

void slot_reader::open(int fd, int pgsize, int slots_per_pg, int slot_len, std::size_t ahead,
                       bool mapped) {
  unmap();
  mapped_ = mapped;
  // -1 stands for an unknown size, which makes fill fail with EBADF on a mapped reader.
  size_ = -1;
  struct stat st {};
  if (mapped && ::fstat(fd, &st) == 0) size_ = st.st_size;
  fd_ = fd;
  pgsize_ = pgsize;
  slots_per_pg_ = slots_per_pg;
  slot_len_ = slot_len;
  // A block shorter than a slot could never satisfy in_block after a plain read.
  ahead_ = std::max(ahead, static_cast<std::size_t>(slot_len));
  block_at_ = -1;
  block_len_ = 0;
  at_ = 0;
  cur_ = {};
}

bool slot_reader::in_block(std::int64_t at, std::size_t n) const {
  // The offset is checked against the length first, so the unsigned subtraction below cannot wrap.
  return block_at_ >= 0 && at >= block_at_ &&
         static_cast<std::uint64_t>(at - block_at_) <= block_len_ &&
         n <= block_len_ - static_cast<std::size_t>(at - block_at_);
}

bool slot_reader::buffered(std::int64_t slot_no) const {
  std::int64_t at = 0;
  return slot_offset(slot_no, pgsize_, slots_per_pg_, slot_len_, at) &&
         in_block(at, static_cast<std::size_t>(slot_len_));
}

// Reads the block from `at` on, or maps the one that holds the `n` bytes at `at` (the
// blocks of a mapped file start at multiples of the block length, so that a walk
// downwards costs no more than one upwards). False on an error; the block may end before
// at + n, or hold nothing when `at` lies past the end of the file.
bool slot_reader::fill(std::int64_t at, std::size_t n) {
  // Invalidated first, so a failed fill leaves no block that claims overwritten or unmapped bytes.
  block_at_ = -1;
  if (!mapped_) {
    if (block_.size() < ahead_) block_.resize(ahead_);
    long got = pread_full(fd_, block_.data(), ahead_, at);
    if (got < 0) return false;
    base_ = block_.data();
    block_at_ = at;
    block_len_ = static_cast<std::size_t>(got);
    return true;
  }
  unmap();
  if (size_ < 0) {
    errno = EBADF;
    return false;
  }
  if (at >= size_) return true;
  static const std::int64_t page = ::sysconf(_SC_PAGESIZE);
  // mmap needs a page-aligned offset: with 4096-byte pages, 100000 bytes ahead become a step of
  // 102400.
  const std::int64_t step = (static_cast<std::int64_t>(ahead_) + page - 1) / page * page;
  const auto want = static_cast<std::int64_t>(n);
  std::int64_t from = at - at % step;
  // With that step, 200 bytes at 102300 would cross 102400, so the mapping starts at page boundary
  // 98304 instead of 0.
  if (at - from + want > step) from = at - at % page;  // across the end of a block
  const std::int64_t len = std::min(size_ - from, std::max(step, at - from + want));
  void* p = ::mmap(nullptr, static_cast<std::size_t>(len), PROT_READ, MAP_SHARED | MAP_POPULATE,
                   fd_, static_cast<off_t>(from));
  if (p == MAP_FAILED) return false;
  map_ = p;
  map_len_ = static_cast<std::size_t>(len);
  base_ = static_cast<const unsigned char*>(p);
  block_at_ = from;
  block_len_ = map_len_;
  return true;
}

void slot_reader::written(std::int64_t at, std::size_t n) {
  if (block_at_ < 0 || n == 0) return;
  const std::int64_t end = at + static_cast<std::int64_t>(n);
  // Ranges that merely touch do not overlap. On an overlap the views go too, since they point into
  // the dropped block.
  if (end > block_at_ && at < block_at_ + static_cast<std::int64_t>(block_len_)) {
    unmap();
    block_at_ = -1;
    block_len_ = 0;
    cur_ = part_ = {};
  }
}

slot_read slot_reader::read(std::int64_t slot_no) {
  cur_ = part_ = {};
  if (!slot_offset(slot_no, pgsize_, slots_per_pg_, slot_len_, at_)) return slot_read::no_offset;
  auto n = static_cast<std::size_t>(slot_len_);
  if (!in_block(at_, n)) {
    if (!fill(at_, n)) return slot_read::error;
    if (!in_block(at_, n)) {
      // If the file holds 40 bytes of a 100-byte slot, part_ gets those 40 and the result is
      // ends_inside; with none it is ends_before.
      bool some = block_at_ >= 0 && at_ >= block_at_ &&
                  static_cast<std::uint64_t>(at_ - block_at_) < block_len_;
      if (some)
        part_ = bytes(base_ + (at_ - block_at_),
                      block_len_ - static_cast<std::size_t>(at_ - block_at_));
      return some ? slot_read::ends_inside : slot_read::ends_before;
    }
  }
  cur_ = bytes(base_ + (at_ - block_at_), n);
  return slot_read::whole;
}

void slot_reader::clear() {
  unmap();
  fd_ = -1;
  // slot_offset divides by slots_per_pg_, so open must come before the next read.
  pgsize_ = slots_per_pg_ = slot_len_ = 0;
  ahead_ = read_ahead;
  block_ = {};
  base_ = nullptr;
  block_at_ = -1;
  block_len_ = 0;
  at_ = 0;
  cur_ = part_ = {};
  mapped_ = false;
  size_ = -1;
}

bool read_field(int fd, std::int64_t at, std::int16_t& v) {
  unsigned char b[2];
  if (at < 0 || pread_full(fd, b, sizeof b, at) != static_cast<long>(sizeof b)) return false;
  return load(bytes(b, sizeof b), 0, v);
}

bool read_field(int fd, std::int64_t at, std::int64_t& v) {
  unsigned char b[8];
  if (at < 0 || pread_full(fd, b, sizeof b, at) != static_cast<long>(sizeof b)) return false;
  return load(bytes(b, sizeof b), 0, v);
}

long read_page_zero(int fd, unsigned char (&b)[page_zero_len]) {
  // Bytes a short file lacks stay zero, and the returned count tells how many were really read.
  std::fill(std::begin(b), std::end(b), 0);
  return pread_full(fd, b, sizeof b, 0);
}

}  // namespace quarnel
