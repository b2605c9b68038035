// Text scanning shared by every JSON and NDJSON transform. Strings run from a
// double quote to the next double quote that is not escaped; a backslash
// makes the byte after it part of the string. Nothing here decodes or
// validates JSON: values travel as their raw bytes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kvn/blank.hpp"
#include "kvn/bytes.hpp"

namespace kelvane::format {

using kvn::is_blank;

// Index of the first non-blank byte at or after `pos` (data.size() if none).
inline std::size_t skip_blanks(kvn::ByteSpan data, std::size_t pos) noexcept {
  while (pos < data.size() && is_blank(data[pos])) ++pos;
  return pos;
}

// `pos` is the index of an opening double quote. Returns the index just past
// the closing quote, or data.size() when the string is not closed.
inline std::size_t skip_string(kvn::ByteSpan data, std::size_t pos) noexcept {
  ++pos;
  while (pos < data.size()) {
    const std::uint8_t c = data[pos];
    if (c == '\\') {
      pos += 2;
    } else if (c == '"') {
      return pos + 1;
    } else {
      ++pos;
    }
  }
  return data.size();
}

// Returned by find_string_end for a string that is not closed.
inline constexpr std::size_t kStringNotClosed = static_cast<std::size_t>(-1);

// `pos` is the index of an opening double quote. Returns the index just past
// the closing quote, or kStringNotClosed when the bytes end first (unlike
// skip_string, a string closed by the last byte and an unclosed one differ).
inline std::size_t find_string_end(kvn::ByteSpan data, std::size_t pos) noexcept {
  const std::uint8_t* const bytes = data.data();
  const std::size_t size = data.size();
  ++pos;
  while (pos < size) {
    const std::uint8_t c = bytes[pos];
    if (c == '"') return pos + 1;
    pos += (c == '\\') ? 2 : 1;
  }
  return kStringNotClosed;
}

// How many times `byte` occurs in `data` (the separator counts of columnar
// text).
// Sixteen bytes at a time where SSE2 is there: the reverses check every
// separator count of a text before they use it, so this runs over every
// text a chain rebuilds, often more than once. Each lane tallies its
// matches in a byte for up to 255 blocks, then the lanes are summed.
inline std::uint64_t count_byte(kvn::ByteSpan data, std::uint8_t byte) noexcept {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  std::uint64_t count = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
  const __m128i zero = _mm_setzero_si128();
  while (n >= 16) {
    const std::size_t blocks = std::min<std::size_t>(n / 16, 255);
    __m128i tally = zero;
    for (std::size_t b = 0; b < blocks; ++b, p += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      tally = _mm_sub_epi8(tally, _mm_cmpeq_epi8(block, wanted));  // a match is -1
    }
    n -= blocks * 16;
    const __m128i sums = _mm_sad_epu8(tally, zero);
    count += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; n > 0; ++p, --n) count += *p == byte ? 1 : 0;
  return count;
}

// The first `byte` in [begin, end), or end. The values of a columnar text
// are mostly short, and one compare of 16 bytes costs less than a call to
// memchr, so the first 16 bytes are looked at here (one at a time where
// fewer are left).
inline const std::uint8_t* find_separator(const std::uint8_t* begin, const std::uint8_t* end,
                                          std::uint8_t byte) noexcept {
  constexpr std::ptrdiff_t kLookedAt = 16;
  if (end - begin < kLookedAt) {
    for (const std::uint8_t* p = begin; p != end; ++p) {
      if (*p == byte) return p;
    }
    return end;
  }
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
  const auto hits = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(byte)))));
  if (hits != 0) return begin + std::countr_zero(hits);
#else
  for (const std::uint8_t* p = begin; p != begin + kLookedAt; ++p) {
    if (*p == byte) return p;
  }
#endif
  const std::uint8_t* const near = begin + kLookedAt;
  const void* hit = std::memchr(near, byte, static_cast<std::size_t>(end - near));
  return hit != nullptr ? static_cast<const std::uint8_t*>(hit) : end;
}

// Bit j set when byte j of the `n` bytes at `p` (at most 64) is `byte`.
// A walk that looks for a few bytes among many takes them 64 at a time
// and visits the set bits alone.
inline std::uint64_t byte_mask(const std::uint8_t* p, std::size_t n, std::uint8_t byte) noexcept {
  std::uint64_t mask = 0;
  std::size_t j = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
  for (; j + 16 <= n; j += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
    mask |= std::uint64_t{bits} << j;
  }
#endif
  for (; j < n; ++j) mask |= std::uint64_t{p[j] == byte} << j;
  return mask;
}

// Walks the values of one column of a columnar text, 0x01 between them, in
// row order. Past the last value it gives empty ones.
struct ValueCursor {
  const std::uint8_t* pos = nullptr;
  const std::uint8_t* end = nullptr;

  ValueCursor() = default;
  ValueCursor(const std::uint8_t* begin, const std::uint8_t* stop) noexcept : pos(begin), end(stop) {}
  explicit ValueCursor(kvn::ByteSpan column) noexcept
      : pos(column.data()), end(column.data() + column.size()) {}

  kvn::ByteSpan next() noexcept {
    const std::uint8_t* stop = find_separator(pos, end, kValueSeparator);
    const kvn::ByteSpan value(pos, static_cast<std::size_t>(stop - pos));
    pos = stop == end ? end : stop + 1;
    return value;
  }

  static constexpr std::uint8_t kValueSeparator = 0x01;
};

// The same walk, for a column whose values are read one after another in
// long runs: its separators are found 64 bytes at a time and kept as a
// mask, so that a short value costs a few instructions; past a window
// without one, memchr finds the next.
class ValueRun {
 public:
  ValueRun() = default;
  explicit ValueRun(ValueCursor column) noexcept
      : pos_(column.pos), end_(column.end), window_(column.pos) {
    load();
  }

  kvn::ByteSpan next() noexcept {
    if (separators_ == 0 && !move_window()) {  // no separator left: the rest is the last value
      const kvn::ByteSpan value(pos_, static_cast<std::size_t>(end_ - pos_));
      pos_ = end_;
      return value;
    }
    const std::uint8_t* const stop = window_ + std::countr_zero(separators_);
    separators_ &= separators_ - 1;
    const kvn::ByteSpan value(pos_, static_cast<std::size_t>(stop - pos_));
    pos_ = stop + 1;
    return value;
  }

 private:
  static constexpr std::ptrdiff_t kWindow = 64;
  void load() noexcept {
    const auto n = static_cast<std::size_t>(std::min(kWindow, end_ - window_));
    separators_ = byte_mask(window_, n, ValueCursor::kValueSeparator);
  }
  // Moves the window on to the next separator after it: the next 64 bytes,
  // and past them memchr (a long value). False, and a window at the end,
  // when there is none.
  bool move_window() noexcept {
    if (end_ - window_ <= kWindow) return false;
    window_ += kWindow;
    load();
    if (separators_ != 0 || end_ - window_ <= kWindow) return separators_ != 0;
    const std::uint8_t* const from = window_ + kWindow;
    const void* hit = std::memchr(from, ValueCursor::kValueSeparator, static_cast<std::size_t>(end_ - from));
    window_ = hit != nullptr ? static_cast<const std::uint8_t*>(hit) : end_;
    load();
    return hit != nullptr;
  }

  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  const std::uint8_t* window_ = nullptr;  // separators_ holds the separators of its 64 bytes still ahead
  std::uint64_t separators_ = 0;
};

}  // namespace kelvane::format
