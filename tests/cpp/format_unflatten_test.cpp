// Unflattening against a plain rebuild: row after row, every sub-value read
// first, then the row written in the form its values and bits choose. The
// step itself works out the size of its text a block of rows at a time,
// column after column, keeps the forms of wide columns' rows and reads
// their rows through the stage; on texts of every form, over widths around
// the stage's and with bitmaps short, long and dense, both must give the
// same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "format/ndjson/nested.hpp"

namespace kelvane::format::ndjson {
namespace {

using kvn::Bytes;
using kvn::ByteSpan;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

const Bytes kNullValue = B("null");

bool is_null_value(ByteSpan v) { return std::ranges::equal(v, kNullValue); }
bool is_marker_value(ByteSpan v) { return v.size() == 1 && v[0] == ABSENT_MARKER; }

bool bit(ByteSpan bitmap, std::uint64_t index) {
  return index / 8 < bitmap.size() && (bitmap[index / 8] >> (index % 8) & 1) != 0;
}

void put(Bytes& out, ByteSpan s) { out.insert(out.end(), s.begin(), s.end()); }
void put(Bytes& out, const char* s) { put(out, B(s)); }

// The compact form, {"key":value,...}, leaving out what `skip` names.
template <class Skip>
void compact(Bytes& out, const StoredNestedInfo& info, const std::vector<ByteSpan>& sub, Skip skip) {
  put(out, "{");
  bool first = true;
  for (std::size_t j = 0; j < sub.size(); ++j) {
    if (skip(j)) continue;
    if (!first) put(out, ",");
    first = false;
    put(out, "\"");
    put(out, info.key(j));
    put(out, "\":");
    put(out, sub[j]);
  }
  put(out, "}");
}

void templated(Bytes& out, const StoredNestedInfo& info, const std::vector<ByteSpan>& sub) {
  put(out, info.piece(0));
  for (std::size_t j = 0; j < info.key_count(); ++j) {
    if (j < sub.size()) put(out, sub[j]);
    put(out, info.piece(j + 1));
  }
}

// One row of a rebuilt column, as the forms are defined.
void rebuild_row(Bytes& out, const StoredNestedInfo& info, const std::vector<ByteSpan>& sub,
                 std::uint32_t rows, std::uint32_t row, AbsentKeys mode) {
  const std::size_t k = info.key_count();
  const bool every_null = sub.size() == k && std::ranges::all_of(sub, is_null_value);
  const bool has_template = info.piece_count() == k + 1;
  if (mode == AbsentKeys::Marker) {
    if (every_null) return put(out, kNullValue);
    if (!has_template) {
      return compact(out, info, sub, [&](std::size_t j) { return is_marker_value(sub[j]) || is_null_value(sub[j]); });
    }
    if (std::ranges::none_of(sub, is_marker_value)) return templated(out, info, sub);
    bool first = true;
    for (std::size_t j = 0; j < sub.size(); ++j) {
      if (is_marker_value(sub[j])) continue;
      const ByteSpan piece = info.piece(j);
      const ByteSpan t0 = info.piece(0);
      const auto brace = std::ranges::find(t0, '{');
      if (first && j > 0 && brace != t0.end()) {
        put(out, t0.first(static_cast<std::size_t>(brace - t0.begin()) + 1));
        const auto comma = std::ranges::find(piece, ',');
        put(out, comma == piece.end() ? piece : piece.subspan(static_cast<std::size_t>(comma - piece.begin()) + 1));
      } else {
        put(out, piece);
      }
      first = false;
      put(out, sub[j]);
    }
    return put(out, info.piece(k));
  }
  const ByteSpan bitmap = info.absent_bitmap();
  const auto absent = [&](std::size_t j) { return !bitmap.empty() && bit(bitmap, std::uint64_t{j} * rows + row); };
  bool all_absent = true;
  bool any_absent = false;
  for (std::size_t j = 0; j < k; ++j) {
    all_absent = all_absent && absent(j);
    any_absent = any_absent || absent(j);
  }
  if (every_null && (bitmap.empty() || all_absent)) return put(out, kNullValue);
  if (!any_absent && has_template) return templated(out, info, sub);
  compact(out, info, sub, absent);
}

// The whole text, rebuilt row by row; the arguments are taken to fit.
Bytes rebuild(const std::vector<ByteSpan>& flat, const StoredNestedInfos& infos, std::uint32_t rows,
              AbsentKeys mode) {
  std::vector<std::vector<ByteSpan>> values(flat.size());
  for (std::size_t c = 0; c < flat.size(); ++c) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= flat[c].size(); ++i) {
      if (i == flat[c].size() || flat[c][i] == 0x01) {
        values[c].push_back(flat[c].subspan(start, i - start));
        start = i + 1;
      }
    }
  }
  std::size_t key_sum = 0;
  for (std::size_t i = 0; i < infos.size(); ++i) key_sum += infos[i].key_count();
  const std::size_t rebuilt = flat.size() + infos.size() - key_sum;
  std::vector<int> info_of(rebuilt, -1);
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (infos[i].column() < rebuilt) info_of[infos[i].column()] = static_cast<int>(i);
  }
  Bytes out;
  bool first_column = true;
  for (std::size_t c = 0, p = 0; c < rebuilt; ++c) {
    if (info_of[c] < 0) {
      if (p < flat.size()) {
        if (!first_column) out.push_back(0x00);
        first_column = false;
        put(out, flat[p]);
      }
      ++p;
      continue;
    }
    if (!first_column) out.push_back(0x00);
    first_column = false;
    const StoredNestedInfo info = infos[static_cast<std::size_t>(info_of[c])];
    const std::size_t available = p >= flat.size() ? 0 : std::min(info.key_count(), flat.size() - p);
    for (std::uint32_t r = 0; r < rows; ++r) {
      if (r > 0) out.push_back(0x01);
      std::vector<ByteSpan> sub;
      for (std::size_t j = 0; j < available; ++j) sub.push_back(values[p + j][r]);
      rebuild_row(out, info, sub, rows, r, mode);
    }
    p += info.key_count();
  }
  return out;
}

struct Case {
  std::vector<NestedGroupInfo> infos;
  std::vector<Bytes> flat;  // the flat columns
  std::uint32_t rows = 0;
  AbsentKeys mode = AbsentKeys::Bitmap;
};

// A text and infos with every form in reach: "null" rows, markers, absent
// bits (none, a few, dense, a bitmap cut short), templates with and
// without a brace and commas, or none; sub-columns all there or two
// missing.
Case random_case(std::mt19937& rng, std::size_t width) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  Case c;
  c.rows = static_cast<std::uint32_t>(std::vector<std::size_t>{1, 2, 63, 65, 130}[pick(5)]);
  c.mode = pick(2) == 0 ? AbsentKeys::Bitmap : AbsentKeys::Marker;
  const std::vector<std::string> values = {"", "1", "null", std::string(1, ABSENT_MARKER), "\"abc\"",
                                           std::string(40, 'v')};
  const std::vector<std::string> pieces = {"", "{", "{\"a\":", ",\"b\":", "}", "x,y", " , "};
  const std::size_t plain_before = pick(3);
  const std::size_t plain_after = pick(2);
  NestedGroupInfo info;
  info.column = static_cast<std::uint16_t>(plain_before);
  for (std::size_t j = 0; j < width; ++j) {
    const std::string digits = std::to_string(j);
    Bytes key = {'k'};
    key.insert(key.end(), digits.begin(), digits.end());
    info.keys.push_back(key);
  }
  if (pick(4) != 0) {
    for (std::size_t j = 0; j <= width; ++j) info.template_pieces.push_back(B(pieces[pick(pieces.size())]));
  }
  const std::size_t density = pick(4);  // none, a few, half, all
  if (c.mode == AbsentKeys::Bitmap && density > 0) {
    const std::size_t bits = width * c.rows;
    info.absent_bitmap.assign((bits + 7) / 8 / (pick(3) == 0 ? 2 : 1), 0);
    for (std::size_t i = 0; i < info.absent_bitmap.size() * 8; ++i) {
      const bool set = density == 3 || (density == 2 && pick(2) == 0) || (density == 1 && pick(50) == 0);
      if (set) info.absent_bitmap[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
  }
  c.infos.push_back(info);
  // The sub-columns, all of them or all but two (two infos of no key,
  // naming no column there is, make room for the two missing); "null"
  // rows and marker rows come from whole rows of one value.
  const std::size_t present = pick(3) == 0 && width > 2 ? width - 2 : width;
  for (std::size_t m = present; m < width; ++m) c.infos.push_back({{}, {}, {}, 65000});
  std::vector<std::size_t> row_kind(c.rows);
  for (auto& k : row_kind) k = pick(4);  // 0: any values, 1: all "null", 2: all markers, 3: any
  Bytes plain = B("p");
  for (std::uint32_t r = 1; r < c.rows; ++r) put(plain, B("\x01p"));
  for (std::size_t p = 0; p < plain_before; ++p) c.flat.push_back(plain);
  for (std::size_t j = 0; j < present; ++j) {
    Bytes column;
    for (std::uint32_t r = 0; r < c.rows; ++r) {
      if (r > 0) column.push_back(0x01);
      const std::string v = row_kind[r] == 1   ? "null"
                            : row_kind[r] == 2 ? std::string(1, ABSENT_MARKER)
                                               : values[pick(values.size())];
      put(column, B(v));
    }
    c.flat.push_back(column);
  }
  // Plain columns after a rebuilt one only when all its sub-columns are
  // there; otherwise they would be read as its sub-columns.
  if (present == width) {
    for (std::size_t p = 0; p < plain_after; ++p) c.flat.push_back(Bytes(c.rows - 1, 0x01));
  }
  if (c.flat.empty()) c.flat.push_back(Bytes(c.rows - 1, 0x01));  // a text has a column at least
  return c;
}

TEST(Unflatten, MatchesARowByRowRebuildAtEveryWidth) {
  std::mt19937 rng(20261212);
  for (const std::size_t width : {0, 1, 2, 5, 127, 128, 129, 200, 300}) {
    for (int trial = 0; trial < 12; ++trial) {
      const Case c = random_case(rng, width);
      SCOPED_TRACE(::testing::Message() << width << " keys, " << c.rows << " rows, trial " << trial);
      Bytes flat;
      std::vector<ByteSpan> parts;
      for (std::size_t i = 0; i < c.flat.size(); ++i) {
        if (i > 0) flat.push_back(0x00);
        flat.insert(flat.end(), c.flat[i].begin(), c.flat[i].end());
      }
      std::size_t start = 0;
      for (std::size_t i = 0; i <= flat.size(); ++i) {
        if (i == flat.size() || flat[i] == 0x00) {
          parts.emplace_back(flat.data() + start, i - start);
          start = i + 1;
        }
      }
      const Bytes stored = serialize_nested_info(c.infos);
      const auto read = deserialize_nested_info(stored);
      ASSERT_TRUE(read.has_value());
      const auto got = unflatten_nested_columns(flat, read->infos, c.rows,
                                                static_cast<std::uint16_t>(c.flat.size()),
                                                Budget(~std::uint64_t{0} / 2), c.mode);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, rebuild(parts, read->infos, c.rows, c.mode));
    }
  }
}

}  // namespace
}  // namespace kelvane::format::ndjson
