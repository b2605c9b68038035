// Writing the rows of a uniform layout back from its columns: each row is
// the pieces of the skeleton around one value of every column. The rows
// of a forged text may be a byte or none long, so the loop is kept small
// enough that its state stays in registers: a function of its own, and
// for one column a copy of its cursor instead of a view of the caller's.
// Past kTileColumns columns the rows are read through the row stage.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "format/row_reader.hpp"
#include "format/sink.hpp"
#include "kvn/bytes.hpp"

namespace kelvane::format {

// Writes `rows` rows at `w`, `between(w)` after every row but the last
// (it writes the separator and gives its end); gives the end of the rows.
// `columns` is any sequence of cursors with size() and [].
template <class Columns, class Between>
[[gnu::noinline]] std::uint8_t* write_rows_of(std::uint8_t* w, std::span<const kvn::ByteSpan> pieces,
                                              Columns columns, std::uint32_t rows, Between between) {
  for (std::uint32_t row = 0; row < rows; ++row) {
    w = copy_bytes(w, pieces[0]);
    for (std::size_t k = 0; k < columns.size(); ++k) {
      w = copy_bytes(w, columns[k].next());
      w = copy_bytes(w, pieces[k + 1]);
    }
    if (row + 1 == rows) break;
    w = between(w);
  }
  return w;
}

// The same over `columns`: straight from them, or through the stage.
template <class Between>
[[gnu::noinline]] std::uint8_t* write_rows(std::uint8_t* w, std::span<const kvn::ByteSpan> pieces,
                                           std::span<ValueCursor> columns, std::uint32_t rows,
                                           Between between) {
  if (columns.size() == 1) {
    return write_rows_of(w, pieces, std::array{ValueRun(columns[0])}, rows, between);
  }
  if (columns.size() <= kTileColumns) return write_rows_of(w, pieces, columns, rows, between);
  std::uint32_t left = rows;
  for_each_row(columns, rows, [&](auto& row) {
    std::uint8_t* at = copy_bytes(w, pieces[0]);
    for (std::size_t k = 1; k < pieces.size(); ++k) {
      at = copy_bytes(at, row.next());
      at = copy_bytes(at, pieces[k]);
    }
    w = --left == 0 ? at : between(at);
    return true;
  });
  return w;
}

}  // namespace kelvane::format
