// Writing the rows of a uniform layout back from its columns: each row is
// the pieces of the skeleton around one value of every column. The rows
// of a forged text may be a byte or none long, so the loop is kept small
// enough that its state stays in registers.
#pragma once

#include <cstdint>
#include <span>

#include "format/row_reader.hpp"
#include "format/sink.hpp"
#include "kvn/bytes.hpp"

namespace kelvane::format {

// Writes `rows` rows of `columns` at `w`, `between(w)` after every row but
// the last (it writes the separator and gives its end); gives the end of
// the rows.
template <class Between>
[[gnu::noinline]] std::uint8_t* write_rows(std::uint8_t* w, std::span<const kvn::ByteSpan> pieces,
                                           std::span<ValueCursor> columns, std::uint32_t rows,
                                           Between between) {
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
