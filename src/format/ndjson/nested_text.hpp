// The pieces of text that flattening and unflattening both read: "null",
// the absent-key marker, and a text cut at one separator byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "format/ndjson/nested.hpp"
#include "kvn/bytes.hpp"

namespace kelvane::format::ndjson {

inline constexpr std::uint8_t kNull[4] = {'n', 'u', 'l', 'l'};

inline bool is_null(kvn::ByteSpan v) noexcept {
  return v.size() == 4 && std::memcmp(v.data(), kNull, 4) == 0;
}

inline bool is_marker(kvn::ByteSpan v) noexcept { return v.size() == 1 && v[0] == ABSENT_MARKER; }

// The parts of `text` between `sep` bytes (k separators give k + 1 parts);
// false, once more than `most` are found, for a text that has more.
inline bool split_parts(kvn::ByteSpan text, std::uint8_t sep, std::vector<kvn::ByteSpan>& parts,
                        std::size_t most = SIZE_MAX) {
  parts.clear();
  const std::uint8_t* p = text.data();
  const std::uint8_t* const end = p + text.size();
  for (;;) {
    if (parts.size() == most) return false;
    const auto* hit = static_cast<const std::uint8_t*>(
        p == end ? nullptr : std::memchr(p, sep, static_cast<std::size_t>(end - p)));
    if (hit == nullptr) {
      parts.emplace_back(p, end);
      return true;
    }
    parts.emplace_back(p, hit);
    p = hit + 1;
  }
}

}  // namespace kelvane::format::ndjson
