// The value dictionary's reverse step. The walk runs twice, counting and
// then writing (sink.hpp): entries can be long, so the output is sized from
// the walk itself and never from the data's size.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "format/scan.hpp"
#include "format/sink.hpp"
#include "format/value_dict/value_dict.hpp"

namespace kelvane::format::value_dict {
namespace {

using kvn::Bytes;
using kvn::ByteSpan;

// Calls `at_code(p)` for each code of a dictionary column, in order: a
// one-byte value, a byte that is no separator between two separators or
// the column's ends. The codes are found 64 bytes at a time, so a text of
// empty or long values costs a few compares per 64 bytes. After each 64
// bytes, `stop()` may end the walk.
template <class AtCode, class Stop>
void for_each_code(ByteSpan column, AtCode&& at_code, Stop&& stop) {
  const std::uint8_t* const begin = column.data();
  const std::size_t size = column.size();
  std::uint64_t before = 1;  // the byte before the chunk is a separator, or none
  for (std::size_t at = 0; at < size && !stop(); at += 64) {
    const std::size_t n = std::min<std::size_t>(64, size - at);
    const std::uint64_t separators = byte_mask(begin + at, n, VALUE_SEPARATOR);
    const std::uint64_t after = at + n == size || begin[at + n] == VALUE_SEPARATOR ? 1 : 0;
    const std::uint64_t in_chunk = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    std::uint64_t codes = ~separators & in_chunk & (separators << 1 | before) &
                          (separators >> 1 | after << (n - 1));
    while (codes != 0) {
      at_code(begin + at + static_cast<std::size_t>(std::countr_zero(codes)));
      codes &= codes - 1;
    }
    before = separators >> (n - 1) & 1;
  }
}

// A dictionary column's entries by code byte, and the length each code
// stands for (0 past the dictionary; separators aside, a one-byte value
// is at least kFirstCode).
class CodeTable {
 public:
  void set(std::span<const ByteSpan> dictionary) {
    for (std::size_t i = 0; i < used_; ++i) entries_[kFirstCode + i] = {};
    used_ = dictionary.size();
    std::copy(dictionary.begin(), dictionary.end(), entries_.begin() + kFirstCode);
  }
  ByteSpan entry(std::uint8_t code) const noexcept { return entries_[code]; }

 private:
  std::array<ByteSpan, 256> entries_{};
  std::size_t used_ = 0;
};

// Counting: the column's bytes, less each code, plus the entry it names;
// a table look-up per code, and the walk stops once the count passes what
// the sink has room for.
void decode_column(ByteSpan column, const CodeTable& table, CountingSink& sink) {
  std::uint64_t length = column.size();
  const std::uint64_t room = sink.room();
  for_each_code(
      column, [&](const std::uint8_t* code) { length += table.entry(*code).size() - 1; },
      [&] { return length > room; });
  sink.put_length(length);
}

// Writing: each code becomes its entry, and the bytes between codes are
// copied whole.
void decode_column(ByteSpan column, const CodeTable& table, ExactSink& out) {
  ExactSink sink = out;  // a local: the bytes written cannot alias its position
  const std::uint8_t* copied = column.data();  // the bytes before it are written
  for_each_code(
      column,
      [&](const std::uint8_t* code) {
        sink.put(ByteSpan(copied, code));
        sink.put(table.entry(*code));
        copied = code + 1;
      },
      [] { return false; });
  sink.put(ByteSpan(copied, column.data() + column.size()));
  out = sink;
}

// Each pass reads the columns' dictionaries again, one column at a time.
template <class Sink>
void rebuild(ByteSpan data, StoredColumns columns, Sink& sink) {
  const std::size_t count = columns.count();
  std::vector<ByteSpan> dictionary;
  dictionary.reserve(kMaxEntries);
  CodeTable table;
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
      table.set(dictionary);
      decode_column(column, table, sink);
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
