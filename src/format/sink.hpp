// The two sinks of a reverse step that runs its walk twice: CountingSink
// adds up the bytes the walk would write and notes when they pass the
// step's budget; ExactSink then writes them into an output reserved at that
// exact size. Sharing one walk keeps the two passes from drifting apart.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <optional>

#include "format/budget.hpp"
#include "kvn/bytes.hpp"

namespace kelvane::format {

class CountingSink {
 public:
  explicit CountingSink(std::uint64_t budget) noexcept : budget_(budget) {}
  void put(kvn::ByteSpan bytes) noexcept { add(bytes.size()); }
  void put(std::uint8_t) noexcept { add(1); }
  // Bytes a walk knows it would write without naming them.
  void put_length(std::uint64_t n) noexcept { add(n); }
  // True once the bytes passed the budget; the walk may stop there.
  bool exceeded() const noexcept { return exceeded_; }
  std::uint64_t size() const noexcept { return size_; }
  // What may still be counted before the budget is passed.
  std::uint64_t room() const noexcept { return budget_ - size_; }

 private:
  void add(std::uint64_t n) noexcept {
    if (n > budget_ - size_) {
      exceeded_ = true;
    } else {
      size_ += n;
    }
  }
  std::uint64_t budget_;
  std::uint64_t size_ = 0;
  bool exceeded_ = false;
};

// Copies `bytes` to `w` and gives the end of the copy. Values and pieces
// are mostly short: a call to memcpy would cost more than the copy, so up
// to 16 bytes go as moves that may overlap (and no loop, which the
// compiler would make a call to memcpy).
[[gnu::always_inline]] inline std::uint8_t* copy_bytes(std::uint8_t* w, kvn::ByteSpan bytes) noexcept {
  const std::size_t n = bytes.size();
  const std::uint8_t* const s = bytes.data();
  if (n <= 3) {
    if (n != 0) {
      w[0] = s[0];
      w[n / 2] = s[n / 2];
      w[n - 1] = s[n - 1];
    }
  } else if (n <= 8) {
    std::memcpy(w, s, 4);
    std::memcpy(w + n - 4, s + n - 4, 4);
  } else if (n <= 16) {
    std::memcpy(w, s, 8);
    std::memcpy(w + n - 8, s + n - 8, 8);
  } else {
    std::memcpy(w, s, n);
  }
  return w + n;
}

// Writes through a pointer into room the counting pass measured.
class ExactSink {
 public:
  explicit ExactSink(std::uint8_t* out) noexcept : w_(out) {}
  [[gnu::always_inline]] void put(kvn::ByteSpan bytes) noexcept {
    w_ = copy_bytes(w_, bytes);
  }
  void put(std::uint8_t byte) noexcept { *w_++ = byte; }
  bool exceeded() const noexcept { return false; }
  const std::uint8_t* position() const noexcept { return w_; }

 private:
  std::uint8_t* w_;
};

// Writes the `size` bytes `write(sink)` writes into an output reserved at
// exactly that size, when the budget's room holds them (else nothing). The
// chain is charged at least `least`, what the output of a real text would
// hold at the least (a writer whose cost is in its values more than its
// bytes names it).
template <class Write>
std::optional<kvn::Bytes> write_exactly(Budget budget, std::uint64_t size, std::uint64_t least,
                                        Write&& write) {
  if (size > budget.room() || least > budget.room()) {
    budget.overran();
    return std::nullopt;
  }
  if (!budget.take(std::max(size, least))) return std::nullopt;
  kvn::Bytes out(static_cast<std::size_t>(size));
  ExactSink writer(out.data());
  write(writer);
  assert(writer.position() == out.data() + out.size());
  return out;
}

// Runs `walk(sink)` once to measure and once to write. Gives nothing when
// the output would pass the budget's room: its own bound, or what the
// chain has left (which then ends the chain).
template <class Walk>
std::optional<kvn::Bytes> write_within_budget(Budget budget, Walk&& walk) {
  CountingSink counter(budget.room());
  walk(counter);
  if (counter.exceeded()) {
    budget.overran();
    return std::nullopt;
  }
  return write_exactly(budget, counter.size(), 0, walk);
}

}  // namespace kelvane::format
