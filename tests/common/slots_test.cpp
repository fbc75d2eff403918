// The shared slot reading: how many whole slots a file holds, and the read-ahead reader's
// outcomes at the end of a file and across the edges of its block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/common/layout.h"
#include "core/common/slot_reader.h"
#include "fixture/fixture.h"
#include "fixture/run.h"

namespace quarnel {
namespace {

// Slot n of a geometry whose slots fit in their page starts at
// pgsize * (1 + (n - 1) / spp) + 4 + slot_len * ((n - 1) % spp); the cases below are
// worked out from that.
TEST(WholeSlots, Cases) {
  struct row {
    std::int64_t size;
    int pgsize, spp, slot_len;
    std::int64_t want;
  } rows[] = {
      {0, 16, 1, 10, 0},             // no page zero
      {16, 16, 1, 10, 0},            // page zero alone
      {29, 16, 1, 10, 0},            // slot 1 needs bytes 20 to 29: one short
      {30, 16, 1, 10, 1},            // slot 1 whole
      {47, 16, 1, 10, 2},            // slot 2 ends at 46
      {100, 32, 2, 12, 4},           // slots 3-4 of page 2 (68-91) whole, page 3 at 96 too short
      {79, 32, 2, 12, 2},            // slot 3 (68-79) one byte short
      {80, 32, 2, 12, 3},            // slot 3 whole
      {92, 32, 2, 12, 4},            // slot 4 (80-91) whole, no page 3
      {1024 * 8, 1024, 5, 188, 35},  // 7 full pages after page zero
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.size);
    EXPECT_EQ(whole_slots(r.size, r.pgsize, r.spp, r.slot_len), r.want);
  }
  // A slot number beyond 64 bits says so.
  EXPECT_EQ(whole_slots(INT64_MAX, 1, 32767, 10), INT64_MAX);
  EXPECT_EQ(whole_slots(INT64_MAX - 1, 14, 1, 10), (INT64_MAX - 1) / 14 - 1);
}

class SlotReader : public ::testing::Test {
 protected:
  // A file of `n` bytes, byte i holding i % 251.
  void make(std::size_t n) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i % 251);
    fixture::write_file(dir_ / "f", b);
    fd_ = ::open((dir_ / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  fixture::temp_dir dir_;
  int fd_ = -1;
};

// Pages of 32 bytes, two slots of 12 a page: slots 1, 2 at 36, 48; 3, 4 at 68, 80; 5 at 100.
TEST_F(SlotReader, OutcomesAndBytes) {
  make(106);  // slot 5 (100-111) cut after 6 bytes
  for (std::size_t ahead :
       {std::size_t{0}, std::size_t{13}, std::size_t{40}, slot_reader::read_ahead}) {
    SCOPED_TRACE(ahead);
    slot_reader rd;
    rd.open(fd_, 32, 2, 12, ahead);
    struct row {
      std::int64_t slot, at;
      slot_read want;
    } rows[] = {{1, 36, slot_read::whole},        {2, 48, slot_read::whole},
                {4, 80, slot_read::whole},        {3, 68, slot_read::whole},
                {5, 100, slot_read::ends_inside}, {6, 112, slot_read::ends_before},
                {1, 36, slot_read::whole}};
    for (const row& r : rows) {
      SCOPED_TRACE(r.slot);
      EXPECT_EQ(rd.read(r.slot), r.want);
      EXPECT_EQ(rd.offset(), r.at);
      if (r.want != slot_read::whole) {
        EXPECT_TRUE(rd.slot().empty());
        continue;
      }
      ASSERT_EQ(rd.slot().size(), 12u);
      for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(rd.slot()[i], (static_cast<std::size_t>(r.at) + i) % 251);
    }
  }
}

// A read ahead serves the slots its block holds whole; the next slot needs a new block.
TEST_F(SlotReader, BufferedSlots) {
  make(4096);
  slot_reader rd;
  rd.open(fd_, 32, 2, 12, 40);  // from slot 1 at 36: bytes 36-75, slots 1 and 2 whole
  EXPECT_FALSE(rd.buffered(1));
  ASSERT_EQ(rd.read(1), slot_read::whole);
  EXPECT_TRUE(rd.buffered(1));
  EXPECT_TRUE(rd.buffered(2));
  EXPECT_FALSE(rd.buffered(3));  // 68-79 reaches past 75
}

// A slot the file ends inside gives the bytes it holds; a write the reader is told of is
// read back, one it is not told of stays unseen while the block holds it.
TEST_F(SlotReader, PartialSlotAndWrites) {
  make(106);  // slot 5 (100-111) cut after 6 bytes
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped);
    slot_reader rd;
    rd.open(fd_, 32, 2, 12, 64, mapped);
    ASSERT_EQ(rd.read(5), slot_read::ends_inside);
    ASSERT_EQ(rd.partial().size(), 6u);
    EXPECT_EQ(rd.partial()[0], 100u);
    EXPECT_EQ(rd.partial()[5], 105u);
    ASSERT_EQ(rd.read(1), slot_read::whole);
    EXPECT_TRUE(rd.partial().empty());
    int wfd = ::open((dir_ / "f").c_str(), O_WRONLY);
    ASSERT_GE(wfd, 0);
    const unsigned char x = 0xee;
    ASSERT_EQ(::pwrite(wfd, &x, 1, 37), 1);  // slot 1's second byte
    if (!mapped) {
      ASSERT_EQ(rd.read(1), slot_read::whole);
      EXPECT_EQ(rd.slot()[1], 37u);  // not told: the block's bytes
    }
    rd.written(80, 4);  // slot 4, in the block: forgotten
    ASSERT_EQ(rd.read(1), slot_read::whole);
    EXPECT_EQ(rd.slot()[1], 0xee);
    const unsigned char y = 37;
    ASSERT_EQ(::pwrite(wfd, &y, 1, 37), 1);
    rd.written(37, 1);
    ASSERT_EQ(rd.read(1), slot_read::whole);
    EXPECT_EQ(rd.slot()[1], 37u);
    ::close(wfd);
  }
}

// The small readers of a 2- or 8-byte field and of page zero.
TEST_F(SlotReader, FieldsAndPageZero) {
  make(20);
  std::int16_t a = 0;
  std::int64_t b = 0;
  ASSERT_TRUE(read_field(fd_, 2, a));
  EXPECT_EQ(a, 0x0302);
  ASSERT_TRUE(read_field(fd_, 8, b));
  EXPECT_EQ(b, 0x0f0e0d0c0b0a0908);
  EXPECT_FALSE(read_field(fd_, 19, a));  // one byte left
  EXPECT_FALSE(read_field(fd_, 16, b));
  EXPECT_FALSE(read_field(fd_, -1, a));
  unsigned char pz[page_zero_len];
  EXPECT_EQ(read_page_zero(fd_, pz), 20);
  EXPECT_EQ(pz[19], 19u);
  EXPECT_EQ(pz[20], 0u);
  EXPECT_EQ(pz[23], 0u);
}

TEST_F(SlotReader, OffsetBeyond64BitsAndReadErrors) {
  make(64);
  slot_reader rd;
  rd.open(fd_, 32767, 1, 10);
  EXPECT_EQ(rd.read(INT64_MAX), slot_read::no_offset);
  int wfd = ::open((dir_ / "f").c_str(), O_WRONLY);
  ASSERT_GE(wfd, 0);
  rd.open(wfd, 32, 2, 12);  // a descriptor that cannot be read
  EXPECT_EQ(rd.read(1), slot_read::error);
  EXPECT_EQ(errno, EBADF);
  ::close(wfd);
}

}  // namespace
}  // namespace quarnel
