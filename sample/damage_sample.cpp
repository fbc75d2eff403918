// damage_sample: copies the sample database "library" from one directory to another and
// damages chosen bytes of the copy, so that quarnel-check has something to find
// (target sample_check):
//
//   library.d01  BOOK slot 9: its COPIES count 3 becomes 4
//                BOOK slot 12: its stored database address becomes [0:21]
//                COPY slot 16: its HOLDINGS owner becomes [0:5], an AUTHOR
//                deleted slot 27: its delete chain link 19 becomes 0, so 19 is lost
//   library.d02  deleted slot 5: its delete chain link 0 becomes 2, a live PATRON
//                LOAN slot 8: its record type becomes 99
//                slot 14, beyond NEXT SLOT 13: a byte that is not zero
//
// The offsets come from the sample's own dictionary, read with the dump's loader.
//
// Usage: damage_sample SRCDIR DSTDIR
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/common/layout.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"

namespace {

using namespace quarnel;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "damage_sample: %s\n", what.c_str());
  std::exit(1);
}

std::string dst;

int number_of(const std::vector<std::string>& list, const char* name) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == name) return static_cast<int>(i);
  fail(std::string("the sample has no ") + name);
}

// File offset of `slot` of data file entry `f`.
std::int64_t slot_at(int f, std::int64_t slot) {
  const file_entry& e = file_table[static_cast<std::size_t>(f)];
  std::int64_t at = 0;
  if (!slot_offset(slot, e.page_bytes, e.page_slots, e.slot_bytes, at)) fail("bad geometry");
  return at;
}

template <class T>
void poke(int f, std::int64_t at, T v) {
  std::string path = dst + "/" + file_table[static_cast<std::size_t>(f)].file_name;
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0 || ::pwrite(fd, &v, sizeof v, at) != static_cast<ssize_t>(sizeof v) ||
      ::close(fd) != 0)
    fail("cannot write " + path);
}

// Offset of the member pointer of set `s` in a record of type `t`.
int member_offset(int s, int t) {
  const set_entry& e = set_table[static_cast<std::size_t>(s)];
  for (int m = e.first_member; m < e.first_member + e.member_count; ++m)
    if (member_table[static_cast<std::size_t>(m)].member_type == t)
      return member_table[static_cast<std::size_t>(m)].member_offset;
  fail("no member entry");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: damage_sample SRCDIR DSTDIR");
  namespace fs = std::filesystem;
  dst = argv[2];
  std::error_code ec;
  fs::create_directories(dst, ec);
  for (const char* f : {"library.dbd", "library.d01", "library.d02", "ombrix.ctb"})
    if (!fs::copy_file(fs::path(argv[1]) / f, fs::path(dst) / f,
                       fs::copy_options::overwrite_existing, ec))
      fail(std::string("cannot copy ") + f + ": " + ec.message());
  std::string dict = dst + "/library.dbd";
  if (tabinit(dict.c_str()) != 0 || names_init(dict.c_str()) != 0) fail("cannot load " + dict);
  const int copies = number_of(names.set_names, "COPIES");
  const int holdings = number_of(names.set_names, "HOLDINGS");
  const int copy = number_of(names.rec_names, "COPY");

  poke<std::int64_t>(0, slot_at(0, 9) + set_table[static_cast<std::size_t>(copies)].owner_offset,
                     4);
  poke<std::int64_t>(0, slot_at(0, 12) + slot::dba_at, make_dba(0, 21));
  poke<std::int64_t>(0, slot_at(0, 16) + member_offset(holdings, copy), make_dba(0, 5));
  poke<std::int64_t>(0, slot_at(0, 27) + slot::dba_at, 0);
  poke<std::int64_t>(1, slot_at(1, 5) + slot::dba_at, 2);
  poke<std::int16_t>(1, slot_at(1, 8) + slot::rid_at, 99);
  poke<unsigned char>(1, slot_at(1, 14) + 20, 0x5a);
  return 0;
}
