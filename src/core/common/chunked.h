// A table that grows in chunks, for the long tables the companions build from a file.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace quarnel {

// A table that grows in chunks (no reallocation of what it holds, so memory never
// briefly doubles); chunks grow from 4 entries to 65536, so that a set with few
// members or owners costs little.
template <class T>
class chunked {
 public:
  std::size_t size() const { return n_; }
  T& operator[](std::size_t i) {
    std::size_t c, at;
    locate(i, c, at);
    return chunks_[c][at];
  }
  const T& operator[](std::size_t i) const {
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
  // Keeps the first `n` entries (no more than size()).
  void shrink(std::size_t n) {
    n_ = n;
    std::size_t c = 0, at = 0;
    if (n > 0) locate(n - 1, c, at);
    chunks_.resize(n > 0 ? c + 1 : 0);
  }

 private:
  static constexpr std::size_t first = 4, top_shift = 14, top = first << top_shift;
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

}  // namespace quarnel
