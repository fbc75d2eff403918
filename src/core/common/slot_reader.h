// Reading the slots of a data file through one block read ahead of them: the reader the
// dump, the checker and the exporter share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/layout.h"

namespace quarnel {

// How a slot read ended.
enum class slot_read {
  whole,        // every byte of the slot is in the file
  ends_inside,  // the file ends inside the slot
  ends_before,  // the file ends at or before the slot's first byte
  no_offset,    // the slot's file offset does not fit in 64 bits
  error,        // the read failed; errno says why
};

// Serves whole slots from a block read ahead of them, so that a walk costs one read per
// block rather than one per slot; a slot outside the block reads a new block starting at
// that slot. The reader neither opens nor closes the file.
struct slot_reader {
  // Bytes read at once unless open() is told otherwise.
  static constexpr std::size_t read_ahead = std::size_t{1} << 20;

  slot_reader() = default;
  slot_reader(const slot_reader&) = delete;
  slot_reader& operator=(const slot_reader&) = delete;
  ~slot_reader();

  // Reads `fd` with this geometry, which must be geometry_readable; `ahead` bytes are
  // read at once (at least one slot: 0 reads each slot alone). Forgets the last block.
  // With `mapped` each block is mapped from the file rather than copied out of it, which
  // costs far less; only for a file that nothing else writes while it is read (the
  // repair's own copies): a mapped page that a shortened file no longer holds faults. The
  // file's size is taken now; a file mapped that cannot be read with error().
  void open(int fd, int pgsize, int slots_per_pg, int slot_len, std::size_t ahead = read_ahead,
            bool mapped = false);

  // Reads slot `slot_no` (1 or more). On `whole`, slot() holds its bytes until the next
  // read; offset() is its file offset whatever the outcome but no_offset.
  slot_read read(std::int64_t slot_no);
  bytes slot() const { return cur_; }
  std::int64_t offset() const { return at_; }
  // On `ends_inside`, the bytes of the slot that the file holds (up to its end), until
  // the next read; empty otherwise.
  bytes partial() const { return part_; }

  // Tells the reader that `n` bytes at file offset `at` were written (by the caller,
  // through another descriptor or this one): a block that holds any of them is forgotten,
  // so that the next read sees them.
  void written(std::int64_t at, std::size_t n);

  // True when slot `slot_no` lies in the block already read, so reading it costs nothing.
  bool buffered(std::int64_t slot_no) const;

  // Forgets the file and releases the block.
  void clear();

 private:
  int fd_ = -1;
  int pgsize_ = 0, slots_per_pg_ = 0, slot_len_ = 0;
  std::size_t ahead_ = read_ahead;
  std::vector<unsigned char> block_;
  const unsigned char* base_ = nullptr;  // the block: block_.data() or the mapping
  std::int64_t block_at_ = -1;           // file offset of base_[0]; -1 when it holds nothing
  std::size_t block_len_ = 0;
  std::int64_t at_ = 0;
  bytes cur_, part_;
  bool mapped_ = false;
  std::int64_t size_ = -1;  // of a mapped file; -1 when it could not be taken
  void* map_ = nullptr;
  std::size_t map_len_ = 0;

  bool in_block(std::int64_t at, std::size_t n) const;
  void unmap();
  bool fill(std::int64_t at, std::size_t n);
};

// The small readers beside it, for what is no whole slot: a 2- or 8-byte field at a file
// offset and page zero, read straight from the file (nothing kept). False (or -1) when
// the read fails or the file ends before the field's last byte.
bool read_field(int fd, std::int64_t at, std::int16_t& v);
bool read_field(int fd, std::int64_t at, std::int64_t& v);
// Page zero's bytes as the file holds them (the rest of `b` zero): how many, or -1.
long read_page_zero(int fd, unsigned char (&b)[page_zero_len]);

}  // namespace quarnel
