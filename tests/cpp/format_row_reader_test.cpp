// Rows read from columns: straight from the cursors up to kTileColumns
// columns, through the stage past them. Each case compares the values
// read, row by row, with the text split by hand, over widths around the
// tile size, values short, as long as a stage inlines, longer, and a text
// long enough that the stage's buffers are refilled many times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/row_reader.hpp"

namespace kelvane::format {
namespace {

using kvn::Bytes;
using kvn::ByteSpan;

// Value (c, r): its length picked from `lengths` by both, its bytes
// telling it apart.
Bytes value(std::size_t c, std::size_t r, const std::vector<std::size_t>& lengths) {
  const std::size_t n = lengths[(c * 7 + r * 3) % lengths.size()];
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>('a' + (c + r + i) % 26);
  return out;
}

struct Columns {
  Bytes text;
  std::vector<ValueCursor> cursors;
};

Columns columnar(std::size_t columns, std::uint32_t rows, const std::vector<std::size_t>& lengths) {
  Columns out;
  std::vector<std::size_t> starts;
  for (std::size_t c = 0; c < columns; ++c) {
    if (c > 0) out.text.push_back(0x00);
    starts.push_back(out.text.size());
    for (std::uint32_t r = 0; r < rows; ++r) {
      if (r > 0) out.text.push_back(0x01);
      kvn::append_bytes(out.text, value(c, r, lengths));
    }
  }
  for (std::size_t c = 0; c < columns; ++c) {
    const std::size_t end = c + 1 < columns ? starts[c + 1] - 1 : out.text.size();
    out.cursors.emplace_back(out.text.data() + starts[c], out.text.data() + end);
  }
  return out;
}

TEST(RowReader, GivesEveryRowsValuesInColumnOrder) {
  const std::vector<std::size_t> tiny = {0, 1};
  const std::vector<std::size_t> mixed = {0, 1, 5, 16, 17, 31, 32, 33, 40, 300};
  const std::vector<std::size_t> short_and_long = {0, 1, 5, 16, 17, 31, 32, 33, 40};
  const struct {
    std::size_t columns;
    std::uint32_t rows;
    const std::vector<std::size_t>* lengths;
  } cases[] = {
      {1, 50, &mixed},    {2, 50, &mixed},   {127, 9, &mixed},  {128, 9, &mixed},
      {129, 9, &mixed},   {129, 1, &tiny},   {300, 13, &mixed}, {1000, 3, &tiny},
      {257, 40, &mixed},  {4096, 2, &mixed}, {65535, 1, &tiny},
      {200, 4000, &short_and_long},  // 16 MB: every tile's buffer refilled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.columns << " columns, " << c.rows << " rows");
    Columns cols = columnar(c.columns, c.rows, *c.lengths);
    std::uint32_t r = 0;
    bool same = true;
    for_each_row(std::span(cols.cursors), c.rows, [&](auto& row) {
      for (std::size_t k = 0; k < c.columns; ++k) {
        const ByteSpan got = row.next();
        const Bytes want = value(k, r, *c.lengths);
        same = same && std::equal(got.begin(), got.end(), want.begin(), want.end());
      }
      ++r;
      return same;
    });
    EXPECT_TRUE(same) << "row " << r;
    EXPECT_EQ(r, c.rows);
  }
}

TEST(RowReader, StopsWhereTheVisitSays) {
  for (const std::size_t columns : {1, 64, 500}) {
    Columns cols = columnar(columns, 20, {0, 3});
    std::uint32_t visited = 0;
    for_each_row(std::span(cols.cursors), 20, [&](auto& row) {
      for (std::size_t k = 0; k < columns; ++k) row.next();
      return ++visited < 7;
    });
    EXPECT_EQ(visited, 7u) << columns;
  }
}

}  // namespace
}  // namespace kelvane::format
