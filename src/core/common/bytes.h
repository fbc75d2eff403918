// Bounds-checked readers for the binary layouts of dictionaries and data files.
// Every value is stored in the byte order of the machine that wrote the file and
// is copied out as it stands, with no alignment required of it.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace quarnel {

using bytes = std::span<const unsigned char>;

// True when `len` bytes at `off` lie inside `b`; negative offsets and lengths never do.
inline bool inside(bytes b, std::int64_t off, std::int64_t len) {
  return off >= 0 && len >= 0 && static_cast<std::uint64_t>(off) <= b.size() &&
         static_cast<std::uint64_t>(len) <= b.size() - static_cast<std::uint64_t>(off);
}

// Reads a native-order value of type T at `off`; false (and `out` untouched) when it
// does not lie inside `b`.
template <class T>
bool load(bytes b, std::int64_t off, T& out) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!inside(b, off, static_cast<std::int64_t>(sizeof(T)))) return false;
  std::memcpy(&out, b.data() + off, sizeof(T));
  return true;
}

// Reads a value that the caller has already proved to lie inside `b`.
template <class T>
T get(bytes b, std::size_t off) {
  T v{};
  std::memcpy(&v, b.data() + off, sizeof(T));
  return v;
}

// Reads a value that a check made elsewhere guarantees to lie inside `b` (the caller
// names that check in its contract); asserts it, so that a broken guarantee stops a
// debug build at the read.
template <class T>
T get_asserted(bytes b, std::size_t off) {
  assert(off <= b.size() && sizeof(T) <= b.size() - off);
  return get<T>(b, off);
}

// The two halves of a database address: the file number is the top 8 bits taken
// unsigned, the slot number the low 56 bits.
inline unsigned dba_file(std::int64_t dba) {
  return static_cast<unsigned>(static_cast<std::uint64_t>(dba) >> 56);
}
inline std::int64_t dba_slot(std::int64_t dba) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(dba) & 0x00ffffffffffffffULL);
}
// The database address of slot `slot` of file `file`: the file number in the top 8
// bits, the slot number (taken to its low 56 bits) below.
inline std::int64_t make_dba(unsigned file, std::int64_t slot) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(file & 0xffu) << 56) |
                                   (static_cast<std::uint64_t>(slot) & 0x00ffffffffffffffULL));
}

}  // namespace quarnel
