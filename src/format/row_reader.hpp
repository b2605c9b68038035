// Reading the rows of a columnar text: row after row, one value of every
// column each, in column order.
//
// Read straight from the columns, a row takes one value from each column's
// cursor. The cursors lie a column apart in the text, so with thousands of
// columns every value read misses the cache and the TLB, and a row costs
// that many misses. So past kTileColumns columns the rows go through a
// stage: the columns are cut into tiles of kTileColumns, and each tile
// copies its next rows, row after row, into a buffer of its own; a row is
// then read from the tiles' buffers in turn. Whatever the column count, at
// most kTileColumns cursors of the text are read at a time, a row's reads
// in the stage move forward through one buffer per tile, and the stage
// holds at most kRowStageBytes (less when the text is short).
//
// A tile's row in the stage is the length of its bytes (u32), a u32 per
// value, then the values' bytes: each value's u32 holds its length in the
// low byte and where its bytes start in the rest, so that reading a value
// does not wait for the one before. A value longer than kInlineValueBytes
// is kept as where it is in the text (its bytes are many, so reading them
// there costs little more per byte).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "format/scan.hpp"
#include "format/sink.hpp"
#include "kvn/bytes.hpp"

namespace kelvane::format {

// The most columns read straight, and the columns of a tile.
inline constexpr std::size_t kTileColumns = 128;
// The stage's size: a tile's buffer holds a few rows at least, so that
// each refill reads on a little way in each of its columns.
inline constexpr std::size_t kRowStageBytes = std::size_t{8} << 20;
inline constexpr std::size_t kInlineValueBytes = 32;
// What a step that puts rows together holds beside its texts, per column
// of its widest row, at most: its cursor and run of separators, and the
// tables of a key of the nested unflatten. With the stage, 18 MiB at most.
inline constexpr std::size_t kRowStateBytesPerColumn = 160;
// Passes that read column after column take this many rows at a time: a
// column's part of a block is read in one run, and what a pass keeps per
// row of a block stays in the cache.
inline constexpr std::uint32_t kColumnBlockRows = 1024;

// The values of one row, straight from the columns.
class DirectRow {
 public:
  explicit DirectRow(ValueRun* columns) noexcept : next_(columns) {}
  kvn::ByteSpan next() noexcept { return next_++->next(); }

 private:
  ValueRun* next_;
};

// The values of the rows of one column, its cursor held here (a local the
// writes of a row cannot be taken to change).
class OneColumnRow {
 public:
  explicit OneColumnRow(ValueCursor column) noexcept : column_(column) {}
  kvn::ByteSpan next() noexcept { return column_.next(); }

 private:
  ValueRun column_;
};

class RowStage;

// The values of one row, from the stage's buffers.
class StagedRow {
 public:
  [[gnu::always_inline]] kvn::ByteSpan next() noexcept {
    if (cell_ == cells_end_) next_tile();
    const std::uint32_t cell = *cell_++;
    const std::uint8_t* const at = bytes_ + (cell >> 8);
    const std::size_t length = cell & 0xFF;
    if (length <= kInlineValueBytes) return {at, length};
    return elsewhere(at);
  }

 private:
  friend class RowStage;
  static constexpr std::uint32_t kElsewhere = 0xFF;  // where the value is, not its bytes
  static_assert(kInlineValueBytes < kElsewhere);

  explicit StagedRow(RowStage& stage) noexcept : stage_(&stage) {}
  static kvn::ByteSpan elsewhere(const std::uint8_t* at) noexcept {
    const std::uint8_t* value;
    std::size_t size;
    std::memcpy(&value, at, sizeof value);
    std::memcpy(&size, at + sizeof value, sizeof size);
    return {value, size};
  }
  void next_tile() noexcept;

  RowStage* stage_;
  std::size_t tile_ = SIZE_MAX;  // before the first
  const std::uint32_t* cell_ = nullptr;
  const std::uint32_t* cells_end_ = nullptr;
  const std::uint8_t* bytes_ = nullptr;
  std::size_t bytes_length_ = 0;
};

// The tiles of a wide columnar text and their buffers.
class RowStage {
 public:
  // `columns` must outlive the stage; each gives `rows` values.
  RowStage(std::span<ValueCursor> columns, std::uint32_t rows) {
    const std::size_t count = (columns.size() + kTileColumns - 1) / kTileColumns;
    const std::size_t share =
        std::max(kRowStageBytes / count, max_row_bytes(kTileColumns)) / kAlign * kAlign;
    std::vector<std::size_t> capacity(count);
    std::size_t total = 0;
    for (std::size_t t = 0; t < count; ++t) {
      const std::size_t bound = staged_bound(tile_columns(columns, t), rows);
      capacity[t] = std::min(share, (bound + kAlign - 1) / kAlign * kAlign);
      total += capacity[t];
    }
    buffer_.reset(new std::uint32_t[std::max<std::size_t>(total / kAlign, 1)]);
    runs_.reserve(columns.size());
    for (const ValueCursor& column : columns) runs_.emplace_back(column);
    tiles_.reserve(count);
    std::uint8_t* at = reinterpret_cast<std::uint8_t*>(buffer_.get());
    for (std::size_t t = 0; t < count; ++t) {
      const std::span<ValueRun> runs = std::span(runs_).subspan(
          t * kTileColumns, std::min(kTileColumns, runs_.size() - t * kTileColumns));
      const std::size_t row_bound =
          std::min(max_row_bytes(runs.size()), staged_bound(tile_columns(columns, t), 1));
      tiles_.push_back({runs, row_bound, rows, at, at + capacity[t], at, at});
      at += capacity[t];
    }
  }

  // The next row; its values are read with next(), all of them, and the
  // row is then given back to finish().
  StagedRow row() noexcept { return StagedRow(*this); }
  void finish(const StagedRow& row) noexcept {
    if (row.tile_ < tiles_.size()) tiles_[row.tile_].read = row.bytes_ + row.bytes_length_;
  }

 private:
  friend class StagedRow;
  static constexpr std::size_t kAlign = sizeof(std::uint32_t);
  // A value's bytes in the stage: its own, or where they are.
  static constexpr std::size_t kMaxValueBytes =
      std::max(kInlineValueBytes, sizeof(const std::uint8_t*) + sizeof(std::size_t));

  // A row of a tile of `columns`: its length, its cells, its bytes (padded
  // so that the next row's cells are aligned).
  static constexpr std::size_t max_row_bytes(std::size_t columns) noexcept {
    return kAlign * (1 + columns) + columns * kMaxValueBytes + kAlign;
  }

  struct Tile {
    std::span<ValueRun> columns;
    std::size_t row_bound;    // the most a row of it may take: see refill
    std::uint32_t rows_left;  // rows not yet copied
    std::uint8_t* begin;
    std::uint8_t* end;
    const std::uint8_t* read;    // the next row
    const std::uint8_t* filled;  // the end of the rows copied
  };

  static std::span<ValueCursor> tile_columns(std::span<ValueCursor> columns, std::size_t t) noexcept {
    const std::size_t first = t * kTileColumns;
    return columns.subspan(first, std::min(kTileColumns, columns.size() - first));
  }

  // The most `rows` more rows of a tile take in the stage: a value's bytes
  // are at most its bytes in the text, which hold a separator between two
  // values (the last of a column has none); a row adds its length, a cell
  // per value and its padding.
  static std::size_t staged_bound(std::span<const ValueCursor> columns, std::uint64_t rows) noexcept {
    std::size_t bytes = static_cast<std::size_t>(rows) * (2 * kAlign + kAlign * columns.size());
    for (const ValueCursor& c : columns) bytes += static_cast<std::size_t>(c.end - c.pos);
    return bytes;
  }

  // Copies as many of the tile's next rows as surely fit: a row takes at
  // most max_row_bytes, and at most what the tile's text holds (the
  // bound is taken once, for the whole text).
  [[gnu::noinline]] static void refill(Tile& tile) noexcept {
    // Locals: the stage's bytes, written below, cannot be taken to change them.
    ValueRun* const columns = tile.columns.data();
    const std::size_t width = tile.columns.size();
    const std::uint8_t* const end = tile.end;
    std::uint32_t rows_left = tile.rows_left;
    const std::size_t row_bound = tile.row_bound;
    std::uint8_t* row = tile.begin;
    for (; rows_left > 0 && static_cast<std::size_t>(end - row) >= row_bound; --rows_left) {
      std::uint8_t* const cells = row + kAlign;
      std::uint8_t* const bytes = cells + kAlign * width;
      std::uint8_t* w = bytes;
      for (std::size_t j = 0; j < width; ++j) {
        const kvn::ByteSpan value = columns[j].next();
        std::uint32_t cell = static_cast<std::uint32_t>(w - bytes) << 8;
        if (value.size() <= kInlineValueBytes) {
          cell |= static_cast<std::uint32_t>(value.size());
          w = copy_bytes(w, value);
        } else {
          cell |= StagedRow::kElsewhere;
          const std::uint8_t* const at = value.data();
          const std::size_t size = value.size();
          std::memcpy(w, &at, sizeof at);
          std::memcpy(w + sizeof at, &size, sizeof size);
          w += sizeof at + sizeof size;
        }
        std::memcpy(cells + kAlign * j, &cell, sizeof cell);
      }
      const auto length = static_cast<std::uint32_t>((w - bytes + kAlign - 1) / kAlign * kAlign);
      std::memcpy(row, &length, sizeof length);
      row = bytes + length;
    }
    tile.rows_left = rows_left;
    tile.read = tile.begin;
    tile.filled = row;
  }

  std::unique_ptr<std::uint32_t[]> buffer_;  // u32s: the cells are aligned
  std::vector<ValueRun> runs_;               // the columns, read through
  std::vector<Tile> tiles_;
};

inline void StagedRow::next_tile() noexcept {
  if (tile_ < stage_->tiles_.size()) stage_->tiles_[tile_].read = bytes_ + bytes_length_;
  RowStage::Tile& tile = stage_->tiles_[++tile_];
  if (tile.read == tile.filled) RowStage::refill(tile);
  std::uint32_t length;
  std::memcpy(&length, tile.read, sizeof length);
  cell_ = reinterpret_cast<const std::uint32_t*>(tile.read + RowStage::kAlign);
  cells_end_ = cell_ + tile.columns.size();
  bytes_ = reinterpret_cast<const std::uint8_t*>(cells_end_);
  bytes_length_ = length;
}

// Calls `visit(row)` for each of `rows` rows of `columns` (each cursor
// giving `rows` values), `row` giving the row's values in column order
// with next(). `visit` reads every value of the row and returns true, or
// returns false to stop there.
template <class Visit>
[[gnu::always_inline]] inline void for_each_row(std::span<ValueCursor> columns, std::uint32_t rows, Visit&& visit) {
  if (columns.size() == 1) {
    OneColumnRow row(columns[0]);
    for (std::uint32_t r = 0; r < rows; ++r) {
      if (!visit(row)) return;
    }
  } else if (columns.size() <= kTileColumns) {
    std::array<ValueRun, kTileColumns> runs;
    for (std::size_t c = 0; c < columns.size(); ++c) runs[c] = ValueRun(columns[c]);
    for (std::uint32_t r = 0; r < rows; ++r) {
      DirectRow row(runs.data());
      if (!visit(row)) return;
    }
  } else if (rows > 0) {
    RowStage stage(columns, rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
      StagedRow row = stage.row();
      const bool more = visit(row);
      stage.finish(row);
      if (!more) return;
    }
  }
}

}  // namespace kelvane::format
