// Writing the rows of a uniform layout back from its columns: each row is
// the pieces of the skeleton around one value of every column. The rows
// of a forged text may be a byte or none long, so the loop is kept small
// enough that its state stays in registers: a function of its own, and
// for one column a copy of its cursor instead of a view of the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "format/scan.hpp"
#include "format/sink.hpp"
#include "kvn/bytes.hpp"

namespace kelvane::format {

// Writes `rows` rows at `w`, `between(w)` after every row but the last
// (it writes the separator and gives its end); gives the end of the rows.
// `columns` is any sequence of ValueCursor with size() and [].
template <class Columns, class Between>
[[gnu::noinline]] std::uint8_t* write_rows(std::uint8_t* w, std::span<const kvn::ByteSpan> pieces,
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

// The same over `columns`, the one cursor of a single column held as a
// copy (no store to the output can then be taken to change it).
template <class Between>
std::uint8_t* write_rows(std::uint8_t* w, std::span<const kvn::ByteSpan> pieces,
                         std::vector<ValueCursor>& columns, std::uint32_t rows, Between between) {
  if (columns.size() == 1) return write_rows(w, pieces, std::array{columns[0]}, rows, between);
  return write_rows(w, pieces, std::span(columns), rows, between);
}

}  // namespace kelvane::format
