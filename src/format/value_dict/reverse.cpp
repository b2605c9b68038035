// The value dictionary's reverse step. The walk runs twice, counting and
// then writing (sink.hpp): entries can be long, so the output is sized from
// the walk itself and never from the data's size.
#include <algorithm>
#include <bit>
#include <cstring>

#include "format/scan.hpp"
#include "format/sink.hpp"
#include "format/value_dict/value_dict.hpp"

namespace kelvane::format::value_dict {
namespace {

using kvn::Bytes;
using kvn::ByteSpan;

// A dictionary column: each one-byte value is a code (a code past the
// dictionary gives nothing); every other byte is copied as it stands. The
// codes are found 64 bytes at a time (a byte that is no separator, between
// two separators or the column's ends), and the bytes between them are
// copied whole: a text of empty or long values costs a few compares per
// 64 bytes, and one of codes a look-up per code.
template <class Sink>
void decode_column(ByteSpan column, std::span<const ByteSpan> dictionary, Sink& out) {
  Sink sink = out;  // a local: the bytes written cannot alias its position
  const std::uint8_t* const begin = column.data();
  const std::size_t size = column.size();
  const std::uint8_t* copied = begin;  // the bytes before it are written
  std::uint64_t before = 1;            // the byte before the chunk is a separator, or none
  for (std::size_t at = 0; at < size; at += 64) {
    const std::size_t n = std::min<std::size_t>(64, size - at);
    const std::uint64_t separators = byte_mask(begin + at, n, VALUE_SEPARATOR);
    const std::uint64_t after = at + n == size || begin[at + n] == VALUE_SEPARATOR ? 1 : 0;
    const std::uint64_t in_chunk = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    std::uint64_t codes = ~separators & in_chunk & (separators << 1 | before) &
                          (separators >> 1 | after << (n - 1));
    while (codes != 0) {
      const std::uint8_t* const code = begin + at + static_cast<std::size_t>(std::countr_zero(codes));
      codes &= codes - 1;
      sink.put(ByteSpan(copied, code));
      // Separators aside, a one-byte value is at least kFirstCode.
      const std::size_t index = static_cast<std::size_t>(*code - kFirstCode);
      if (index < dictionary.size()) sink.put(dictionary[index]);
      copied = code + 1;
    }
    before = separators >> (n - 1) & 1;
  }
  sink.put(ByteSpan(copied, begin + size));
  out = sink;
}

// Each pass reads the columns' dictionaries again, one column at a time.
template <class Sink>
void rebuild(ByteSpan data, StoredColumns columns, Sink& sink) {
  const std::size_t count = columns.count();
  std::vector<ByteSpan> dictionary;
  dictionary.reserve(kMaxEntries);
  const std::uint8_t* p = data.data();
  const std::uint8_t* const end = p + data.size();
  for (std::size_t k = 0; k < count && !sink.exceeded(); ++k) {
    const auto* sep = p == end ? nullptr
                               : static_cast<const std::uint8_t*>(std::memchr(
                                     p, COLUMN_SEPARATOR, static_cast<std::size_t>(end - p)));
    const std::uint8_t* stop = sep ? sep : end;
    const ByteSpan column(p, static_cast<std::size_t>(stop - p));
    bool verbatim = false;
    (void)columns.next(verbatim, &dictionary);  // every column was checked
    if (verbatim) {
      sink.put(column);
    } else {
      decode_column(column, dictionary, sink);
    }
    if (k + 1 < count) sink.put(COLUMN_SEPARATOR);
    if (sep == nullptr) return;  // no data column left
    p = stop + 1;
  }
}

}  // namespace

Bytes reverse(Bytes data, ByteSpan metadata, Budget budget) {
  const auto columns = StoredColumns::open(metadata);
  if (!columns) return data;
  auto out = write_within_budget(budget, [&](auto& sink) { rebuild(data, *columns, sink); });
  return out ? std::move(*out) : std::move(data);
}

}  // namespace kelvane::format::value_dict
