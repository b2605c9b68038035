// Writing rebuilt text into an output whose exact size is known: values and
// pieces are mostly a few bytes long, so they are copied with fixed-size
// moves rather than a library call per value.
#pragma once

#include <cstdint>

#include "format/sink.hpp"
#include "kvn/bytes.hpp"

namespace kelvane::format::ndjson {

// Copies `bytes` to `w` and advances it; `w` must have room for them.
[[gnu::always_inline]] inline void put(std::uint8_t*& w, kvn::ByteSpan bytes) noexcept {
  w = copy_bytes(w, bytes);
}

}  // namespace kelvane::format::ndjson
