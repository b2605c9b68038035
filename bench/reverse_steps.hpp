// The cases of the reverse-step bench (reverse_step_cost.cpp, and the grid
// of large texts in reverse_step_grid.cpp) and the builders of their texts
// and metadata.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/budget.hpp"
#include "format/json_array/json_array.hpp"
#include "format/ndjson/ndjson.hpp"
#include "format/ndjson/nested.hpp"
#include "kvn/bytes.hpp"

namespace kelvane::bench::steps {

using kvn::Bytes;
using kvn::ByteSpan;
using format::Budget;

using Run = Bytes (*)(Bytes&& text, ByteSpan metadata, Budget budget);

struct StepInput {
  Bytes text;
  Bytes metadata;
};

// Where a case of the grid lies: its series (a step, or one form of it),
// its column count and its text size.
struct GridPoint {
  std::string series;
  std::size_t columns = 0;
  std::size_t megabytes = 0;
};

// One case. Its text is built right before it is timed and dropped after,
// so that one text at a time is held (the grid's reach hundreds of MB).
struct StepCase {
  const char* step;
  std::string text_name;
  std::function<StepInput()> build;
  Run run;
  std::optional<GridPoint> grid;
};

// Gives a function that adds the cases of one step, run by `run`: a name
// and the builder of its text and metadata.
inline auto case_adder(std::vector<StepCase>& cases, const char* step, Run run) {
  return [&cases, step, run](std::string name, std::function<StepInput()> build) {
    cases.push_back({step, std::move(name), std::move(build), run, std::nullopt});
  };
}

// ---- byte builders ----

inline void u16(Bytes& out, std::size_t v) {
  kvn::append_u16_le(out, static_cast<std::uint16_t>(v));
}
inline void u32(Bytes& out, std::size_t v) {
  kvn::append_u32_le(out, static_cast<std::uint32_t>(v));
}
inline void u16_bytes(Bytes& out, ByteSpan b) {
  u16(out, b.size());
  kvn::append_bytes(out, b);
}
inline void u32_bytes(Bytes& out, ByteSpan b) {
  u32(out, b.size());
  kvn::append_bytes(out, b);
}
inline Bytes bytes_of(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// `unit` repeated until the text holds `size` bytes (whole units).
inline Bytes repeated(const Bytes& unit, std::size_t size) {
  Bytes out;
  out.reserve(size + unit.size());
  while (out.size() + unit.size() <= size) kvn::append_bytes(out, unit);
  return out;
}

// `count` copies of `part`, `separator` between them, after `front` zero
// bytes left for the caller (a length field). The text has a period of
// one part and its separator, so it is written by doubling what is there:
// a few hundred MB cost a few copies of themselves.
inline Bytes joined(std::size_t count, const Bytes& part, std::uint8_t separator,
                    std::size_t front = 0) {
  if (count == 0) return Bytes(front, 0);
  const std::size_t unit = part.size() + 1;
  Bytes out(front + count * unit - 1, 0);
  std::uint8_t* const body = out.data() + front;
  const std::size_t size = out.size() - front;
  std::copy(part.begin(), part.end(), body);
  if (count > 1) body[part.size()] = separator;
  for (std::size_t filled = unit; filled < size; filled *= 2) {
    std::memcpy(body + filled, body, std::min(filled, size - filled));
  }
  return out;
}

// A column of `rows` copies of `value`, 0x01 between them.
inline Bytes column(std::size_t rows, const Bytes& value) { return joined(rows, value, 0x01); }

// `columns` such columns, 0x00 between them, after `front` zero bytes.
inline Bytes columnar(std::size_t columns, std::size_t rows, const Bytes& value,
                      std::size_t front = 0) {
  return joined(columns, column(rows, value), 0x00, front);
}

// Writes `n` as a u32 into the first four bytes of `text` (its front).
inline void set_length_field(Bytes& text, std::size_t n) {
  for (std::size_t i = 0; i < 4; ++i) text[i] = static_cast<std::uint8_t>(n >> (8 * i));
}

// ---- metadata ----

// NDJSON Uniform metadata: `columns` columns with pieces of `piece_bytes`
// bytes, no LF after the last line, then `nested` (a nested block, or
// nothing).
inline Bytes ndjson_uniform(std::size_t rows, std::size_t columns, ByteSpan nested = {},
                            std::size_t piece_bytes = 0) {
  Bytes out = {1};
  u32(out, rows);
  u16(out, columns);
  out.push_back(0);
  u16(out, columns + 1);
  for (std::size_t i = 0; i <= columns; ++i) u16_bytes(out, Bytes(piece_bytes, ','));
  kvn::append_bytes(out, nested);
  return out;
}

// NDJSON Selective metadata: `n` columns with pieces of `piece_bytes`
// bytes, those in `columnar` stored as columns (the others row-wise).
inline Bytes ndjson_selective(std::size_t rows, std::size_t n,
                              const std::vector<std::size_t>& columnar,
                              std::size_t piece_bytes = 0) {
  Bytes out = {3};
  u32(out, rows);
  u16(out, n);
  out.push_back(0);
  u16(out, columnar.size());
  for (const std::size_t c : columnar) u16(out, c);
  u16(out, n + 1);
  for (std::size_t i = 0; i <= n; ++i) u16_bytes(out, Bytes(piece_bytes, ','));
  return out;
}

// A serialized info list of one info at column 0 with `keys` one-byte keys
// and a template of pieces of `piece_bytes` bytes; with `bitmap`, a bitmap
// of `rows` rows whose every byte is `bitmap_fill` (0x55: every other cell
// absent; 0: none, though each cell's bit is looked up).
inline Bytes nested_info(std::size_t keys, std::size_t rows = 0, bool bitmap = false,
                         std::size_t piece_bytes = 0, std::uint8_t bitmap_fill = 0x55) {
  Bytes out = {static_cast<std::uint8_t>(bitmap ? 3 : 2), 1};
  u16(out, 0);
  u16(out, keys);
  for (std::size_t k = 0; k < keys; ++k) u16_bytes(out, Bytes{'k'});
  u16(out, keys + 1);
  for (std::size_t k = 0; k <= keys; ++k) u16_bytes(out, Bytes(piece_bytes, ' '));
  if (bitmap) {
    const Bytes bits((keys * rows + 7) / 8, bitmap_fill);
    u32_bytes(out, bits);
  }
  return out;
}

// Kind-15 metadata: rows (u32), columns (u16), the info list.
inline Bytes kind15(std::size_t rows, std::size_t columns, ByteSpan info) {
  Bytes out;
  u32(out, rows);
  u16(out, columns);
  kvn::append_bytes(out, info);
  return out;
}

// JSON-array Uniform metadata of `columns` columns with pieces of
// `piece_bytes` bytes inside "[" and "]"; `separator` per row (mode 0) or
// one for all.
inline Bytes array_uniform(std::size_t rows, std::size_t columns, const Bytes& separator,
                           bool per_row, std::size_t piece_bytes = 0) {
  Bytes out = {1};
  u32(out, rows);
  u16(out, columns);
  u32_bytes(out, bytes_of("["));
  u32_bytes(out, bytes_of("]"));
  u16(out, columns + 1);
  for (std::size_t i = 0; i <= columns; ++i) u16_bytes(out, Bytes(piece_bytes, ' '));
  out.push_back(per_row ? 0 : 1);
  for (std::size_t i = 0; i + 1 < (per_row ? rows : 2); ++i) u16_bytes(out, separator);
  return out;
}

// The front of JSON-array Grouped metadata: "[" and "]" around the
// elements, one empty separator for all, then the group count.
inline Bytes array_grouped_front(std::size_t groups) {
  Bytes out = {2};
  u32_bytes(out, bytes_of("["));
  u32_bytes(out, bytes_of("]"));
  u16_bytes(out, {});
  out.push_back(1);
  u16(out, groups);
  return out;
}

// ---- the steps ----

inline Bytes run_ndjson(Bytes&& text, ByteSpan metadata, Budget budget) {
  return format::ndjson::reverse(std::move(text), metadata, budget);
}

inline Bytes run_json_array(Bytes&& text, ByteSpan metadata, Budget budget) {
  return format::json_array::reverse(std::move(text), metadata, budget);
}

inline Bytes unflatten(Bytes&& text, ByteSpan metadata, Budget budget,
                       format::ndjson::AbsentKeys absent) {
  const auto infos = format::ndjson::deserialize_nested_info(metadata.subspan(6));
  auto out = format::ndjson::unflatten_nested_columns(text, infos->infos,
                                                      kvn::load_u32_le(metadata.data()),
                                                      kvn::load_u16_le(metadata.data() + 4),
                                                      budget, absent);
  return out ? std::move(*out) : std::move(text);
}
inline Bytes run_unflatten(Bytes&& text, ByteSpan metadata, Budget budget) {
  return unflatten(std::move(text), metadata, budget, format::ndjson::AbsentKeys::Bitmap);
}
inline Bytes run_unflatten_marked(Bytes&& text, ByteSpan metadata, Budget budget) {
  return unflatten(std::move(text), metadata, budget, format::ndjson::AbsentKeys::Marker);
}

// The grid of the steps that put rows together from columns
// (reverse_step_grid.cpp): texts of up to `max_megabytes` MB.
void grid_cases(std::vector<StepCase>& cases, std::size_t max_megabytes);

}  // namespace kelvane::bench::steps
