// Unflattening: the columns of a flat text rebuilt from their sub-columns.
//
// A rebuilt column's rows each take one value of every one of its
// sub-columns, so they are read as rows (for_each_row: straight from the
// sub-columns up to kTileColumns of them, through a stage past that). Each
// row takes one of four forms, which its values and the info's bitmap
// choose (RowFacts): "null", the template's pieces around the values, the
// compact {"key":value,...} form, or the template's pieces of the keys a
// row holds (when absent keys are marked in the values). The exact size of
// the text is worked out first, a block of rows at a time, sub-column
// after sub-column, so that it costs one read of the text in order; the
// rows are then written. A wide column keeps each row's form from that
// first pass (two bits a row, for rows of more than kTileColumns values),
// so that its rows are written as they are read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "format/ndjson/ndjson.hpp"
#include "format/ndjson/nested.hpp"
#include "format/ndjson/nested_text.hpp"
#include "format/row_reader.hpp"
#include "format/scan.hpp"
#include "format/sink.hpp"
#include "kvn/saturating.hpp"

namespace kelvane::format::ndjson {
namespace {

using kvn::ByteSpan;

// The info of a rebuilt column (infos number at most 255), or none.
constexpr std::uint16_t kNoInfo = 0xFFFF;

struct OutputColumn {
  ByteSpan flat;                 // a column copied as it stands
  std::uint16_t info = kNoInfo;  // or a column rebuilt from sub-columns by this info
  std::size_t first_sub = 0;     // flat index of its first sub-column
  std::size_t available = 0;     // sub-columns present in the flat text
};

// 64 bits of `bitmap` from bit `index` on, least significant first; bits
// past its end are 0.
std::uint64_t bits_at(ByteSpan bitmap, std::uint64_t index) noexcept {
  const std::uint64_t first = index / 8;
  if (first >= bitmap.size()) return 0;
  const std::size_t n = std::min<std::size_t>(9, bitmap.size() - static_cast<std::size_t>(first));
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t b = bitmap[static_cast<std::size_t>(first) + i];
    if (i < 8) {
      low |= b << (8 * i);
    } else {
      high = b;
    }
  }
  const unsigned shift = static_cast<unsigned>(index % 8);
  return shift == 0 ? low : (low >> shift) | (high << (64 - shift));
}

// How many keys, from the first, have a bit of row `row` inside the bitmap
// (key j's bit of a row is j x rows + row).
std::size_t keys_with_bits(ByteSpan bitmap, std::uint32_t rows, std::uint64_t row) noexcept {
  const std::uint64_t bits = std::uint64_t{bitmap.size()} * 8;
  if (row >= bits) return 0;
  return static_cast<std::size_t>((bits - row + rows - 1) / rows);
}

// The bitmap's bits of one block of 64 rows, a word per key: bit
// (row - first row of the block) of key j's word. Read a block at a time,
// and only once a row of it asks for a bit, so that a row reads no byte of
// the bitmap per key, and rows that need no bit none at all. Of the keys
// without a sub-column (from `present` on) only whether any is absent
// counts (a row lacking a sub-value is never "null"): a word holds it.
class AbsentBits {
 public:
  AbsentBits(ByteSpan bitmap, std::uint32_t rows, std::size_t keys, std::size_t present)
      : bitmap_(bitmap), rows_(rows), present_(present), words_(bitmap.empty() ? 0 : keys) {}

  // Moves to `row`; rows are visited in order from 0.
  void at_row(std::uint32_t row) noexcept { row_ = row; }

  bool absent(std::size_t j) noexcept { return !words_.empty() && (word(j) >> (row_ % 64) & 1) != 0; }
  // Whether any key without a sub-column is absent.
  bool any_missing_absent() noexcept {
    if (words_.empty()) return false;
    load();
    return (any_missing_ >> (row_ % 64) & 1) != 0;
  }

 private:
  std::uint64_t word(std::size_t j) noexcept {
    load();
    return words_[j];
  }
  void load() noexcept {
    const std::uint32_t block = row_ / 64;
    if (block == loaded_) return;
    any_missing_ = 0;
    // Keys whose bits lie past the bitmap's end have none set.
    const std::size_t stored = std::min(words_.size(), keys_with_bits(bitmap_, rows_, block * 64));
    for (std::size_t k = 0; k < stored; ++k) {
      words_[k] = bits_at(bitmap_, static_cast<std::uint64_t>(k) * rows_ + std::uint64_t{block} * 64);
      if (k >= present_) any_missing_ |= words_[k];
    }
    std::fill(words_.begin() + static_cast<std::ptrdiff_t>(stored), words_.end(), 0);
    loaded_ = block;
  }

  ByteSpan bitmap_;
  std::uint32_t rows_;
  std::size_t present_;
  std::vector<std::uint64_t> words_;
  std::uint64_t any_missing_ = 0;
  std::uint32_t row_ = 0;
  std::uint32_t loaded_ = UINT32_MAX;  // the block the words hold
};

enum class RowForm : std::uint8_t { Null, Template, Compact, Marked };

constexpr std::uint32_t kNone = UINT32_MAX;

// What a row's values and bits tell of the form it takes and of its size.
// Most values are neither "null" nor a marker nor absent, and cost only
// their length here; the sums are of the few that are.
struct RowFacts {
  std::uint64_t value_bytes = 0;  // every value
  std::uint64_t skipped_bytes = 0;   // the values the compact form leaves out
  std::uint64_t skipped_names = 0;   // and their members' "key": bytes
  std::uint64_t marked_pieces = 0;   // the pieces of the keys marked absent
  std::uint32_t skipped = 0;
  std::uint32_t marked = 0;
  std::uint32_t first_present = kNone;  // the first key not marked absent
  bool all_null = true;
  bool all_absent = true;  // by the bitmap, over the keys with a sub-column (all, when "null" counts)
  bool any_absent = false;
};

// One info's column: what its rows are written with, found once.
class NestedColumn {
 public:
  NestedColumn(const StoredNestedInfo& info, std::size_t available, AbsentKeys absent)
      : info_(info),
        keys_(info.key_count()),
        available_(available),
        marked_(absent == AbsentKeys::Marker),
        templated_(info.piece_count() == info.key_count() + 1),
        has_bits_(!marked_ && !info.absent_bitmap().empty()),
        name_bytes_(keys_),
        piece_bytes_(keys_, 0),
        after_comma_(keys_, 0) {
    for (std::size_t j = 0; j < keys_; ++j) {
      name_bytes_[j] = static_cast<std::uint32_t>(info.key(j).size() + 3);  // quotes and colon
      if (j < available_) names_ += name_bytes_[j];
    }
    if (!templated_) return;
    for (std::size_t j = 0; j <= keys_; ++j) {
      pieces_.push_back(info.piece(j));
      pieces_bytes_ += pieces_.back().size();
      // After the last sub-column present only pieces follow: those that
      // hold bytes, so that a row costs nothing for empty ones.
      if (j > available_ && !pieces_.back().empty()) tail_.push_back(pieces_.back());
    }
    // A row whose first key present is j > 0 opens with the template's
    // first piece up to its brace, then piece j after its first comma.
    const ByteSpan t0 = pieces_[0];
    const auto brace = std::find(t0.begin(), t0.end(), '{');
    if (brace != t0.end()) opening_ = t0.first(static_cast<std::size_t>(brace - t0.begin()) + 1);
    for (std::size_t j = 0; j < keys_; ++j) {
      const ByteSpan piece = pieces_[j];
      piece_bytes_[j] = static_cast<std::uint32_t>(piece.size());
      if (j < available_) present_pieces_ += piece_bytes_[j];
      // Found once: a row may open with any key's piece, and rows are many.
      const auto comma = std::find(piece.begin(), piece.end(), ',');
      if (comma != piece.end()) after_comma_[j] = static_cast<std::uint32_t>(comma - piece.begin()) + 1;
    }
  }

  std::size_t available() const noexcept { return available_; }
  std::size_t keys() const noexcept { return keys_; }
  bool has_bits() const noexcept { return has_bits_; }
  bool marked() const noexcept { return marked_; }
  // The bitmap, when its bits count (not where absent keys are marked).
  ByteSpan bitmap() const noexcept { return has_bits_ ? info_.absent_bitmap() : ByteSpan{}; }

  // Value `v` of key j (a sub-column present); `absent`: its bit. Without
  // kSized, only what chooses the form (what form() reads). kMarked: the
  // column's absent keys are marked in its values (marked()).
  template <bool kSized, bool kMarked>
  [[gnu::always_inline]] void add_value(RowFacts& f, std::size_t j, ByteSpan v,
                                        bool absent) const noexcept {
    if constexpr (kSized) f.value_bytes += v.size();
    const bool null = is_null(v);
    f.all_null = f.all_null && null;
    if constexpr (kMarked) {
      const bool marker = is_marker(v);
      if (marker) {
        ++f.marked;
        if constexpr (kSized) f.marked_pieces += piece_bytes_[j];
      } else if (kSized && f.first_present == kNone) {
        f.first_present = static_cast<std::uint32_t>(j);
      }
      absent = marker || null;
    } else {
      add_bit(f, absent);
    }
    if (kSized && absent) {
      ++f.skipped;
      f.skipped_bytes += v.size();
      f.skipped_names += name_bytes_[j];
    }
  }

  // The bit of a key.
  static void add_bit(RowFacts& f, bool absent) noexcept {
    f.all_absent = f.all_absent && absent;
    f.any_absent = f.any_absent || absent;
  }

  RowForm form(const RowFacts& f) const noexcept {
    const bool every_null = available_ == keys_ && f.all_null;
    if (marked_) {
      if (every_null) return RowForm::Null;
      if (!templated_) return RowForm::Compact;
      return f.marked > 0 ? RowForm::Marked : RowForm::Template;
    }
    if (every_null && (!has_bits_ || f.all_absent)) return RowForm::Null;
    if (!(has_bits_ && f.any_absent) && templated_) return RowForm::Template;
    return RowForm::Compact;
  }

  std::uint64_t size(RowForm form, const RowFacts& f) const noexcept {
    switch (form) {
      case RowForm::Null:
        return sizeof kNull;
      case RowForm::Template:
        return pieces_bytes_ + f.value_bytes;
      case RowForm::Compact: {
        const std::uint64_t members = available_ - f.skipped;
        return 2 + (names_ - f.skipped_names) + (f.value_bytes - f.skipped_bytes) +
               (members > 0 ? members - 1 : 0);
      }
      case RowForm::Marked: {
        // The pieces and values of the keys present, the last piece, and
        // the first present key's piece as it opens the row.
        std::uint64_t bytes = (present_pieces_ - f.marked_pieces) + (f.value_bytes - f.marked) +
                              pieces_[keys_].size();
        const std::uint32_t j = f.first_present;
        if (j != kNone && j > 0) bytes = bytes - piece_bytes_[j] + first_piece(j).size() + opening_.size();
        return bytes;
      }
    }
    return 0;
  }

  // Writes a row of form `form`; `values` gives its available values.
  template <class Sink, class Values>
  void write(Sink& sink, RowForm form, Values& values, AbsentBits& bits) const {
    switch (form) {
      case RowForm::Null:
        for (std::size_t j = 0; j < available_; ++j) values.next();
        sink.put(ByteSpan(kNull, sizeof kNull));
        return;
      case RowForm::Template: {
        const ByteSpan* piece = pieces_.data();
        Sink at = sink;  // a local: the bytes written cannot alias its place
        at.put(*piece++);
        for (std::size_t j = 0; j < available_; ++j) {
          at.put(values.next());
          at.put(*piece++);
        }
        for (const ByteSpan tail : tail_) at.put(tail);
        sink = at;
        return;
      }
      case RowForm::Compact:
        write_compact(sink, values, bits);
        return;
      case RowForm::Marked:
        write_marked(sink, values);
        return;
    }
  }

 private:
  // Piece j after its first comma (all of it when it has none), as it
  // follows the opening of a row whose first key present is j.
  ByteSpan first_piece(std::size_t j) const noexcept {
    return opening_.empty() ? pieces_[j] : pieces_[j].subspan(after_comma_[j]);
  }

  // {"key":value,...} without blanks, leaving out the keys absent.
  template <class Sink, class Values>
  void write_compact(Sink& sink, Values& values, AbsentBits& bits) const {
    sink.put(static_cast<std::uint8_t>('{'));
    bool first = true;
    for (std::size_t j = 0; j < available_; ++j) {
      const ByteSpan v = values.next();
      if (marked_ ? is_marker(v) || is_null(v) : bits.absent(j)) continue;
      if (!first) sink.put(static_cast<std::uint8_t>(','));
      first = false;
      sink.put(static_cast<std::uint8_t>('"'));
      sink.put(info_.key(j));
      sink.put(static_cast<std::uint8_t>('"'));
      sink.put(static_cast<std::uint8_t>(':'));
      sink.put(v);
    }
    sink.put(static_cast<std::uint8_t>('}'));
  }

  // The template's pieces of the keys present only. When the first key is
  // missing, the first present key's piece loses what precedes its comma
  // and follows the template's opening brace instead.
  template <class Sink, class Values>
  void write_marked(Sink& sink, Values& values) const {
    bool first = true;
    for (std::size_t j = 0; j < available_; ++j) {
      const ByteSpan v = values.next();
      if (is_marker(v)) continue;
      if (first && j > 0 && !opening_.empty()) {
        sink.put(opening_);
        sink.put(first_piece(j));
      } else {
        sink.put(pieces_[j]);
      }
      first = false;
      sink.put(v);
    }
    sink.put(pieces_[keys_]);
  }

  StoredNestedInfo info_;
  std::size_t keys_;
  std::size_t available_;
  bool marked_;
  bool templated_;
  bool has_bits_;
  std::vector<std::uint32_t> name_bytes_;   // "key": of each key, |key| + 3
  std::vector<std::uint32_t> piece_bytes_;  // |piece j|, by key
  std::vector<std::uint32_t> after_comma_;  // where piece j goes on after its first comma, or 0
  std::vector<ByteSpan> pieces_;            // the template's, when it has keys + 1
  std::vector<ByteSpan> tail_;              // its pieces after the last sub-column present, not empty
  std::uint64_t pieces_bytes_ = 0;          // all of them
  std::uint64_t present_pieces_ = 0;        // those before the sub-columns present
  std::uint64_t names_ = 0;                 // "key": of the sub-columns present
  ByteSpan opening_;  // the template's first piece up to its brace, when it has one
};

// The forms of the rows of wide columns, two bits a row, in the order
// they are measured and then written.
class RowForms {
 public:
  void push(RowForm form) {
    if (count_ % 4 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<std::uint8_t>(static_cast<unsigned>(form) << (2 * (count_ % 4)));
    ++count_;
  }
  RowForm next() noexcept {
    const unsigned bits = bytes_[read_ / 4] >> (2 * (read_ % 4)) & 3u;
    ++read_;
    return static_cast<RowForm>(bits);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t count_ = 0;
  std::size_t read_ = 0;
};

// The values of a row read into `values` first, read again in order.
struct GatheredValues {
  const ByteSpan* next_value;
  ByteSpan next() noexcept { return *next_value++; }
};

// `total` and the size of a row of `f`, whose form is added to `forms`
// when there are forms to keep.
std::uint64_t add_row(const NestedColumn& column, const RowFacts& f, RowForms* forms,
                      std::uint64_t total) {
  const RowForm form = column.form(f);
  if (forms != nullptr) forms->push(form);
  return kvn::saturating_add(total, column.size(form, f));
}

// The size of a rebuilt column's rows and the separators between them,
// worked out a block of rows at a time, sub-column after sub-column; with
// `forms`, the form of each row is appended to it. Nothing once the size
// passes `room`.
std::optional<std::uint64_t> measure_rows(const NestedColumn& column, std::span<ValueRun> subs,
                                          ByteSpan bitmap, std::uint32_t rows,
                                          RowForms* forms, std::uint64_t room) {
  std::uint64_t total = rows - 1;  // the separators
  std::vector<RowFacts> facts;
  // Without bits or markers a row's form and size need only its values'
  // bytes and whether they are all "null": kept apart, they stay in the
  // cache however the values run.
  const bool plain = !column.marked() && !column.has_bits();
  std::vector<std::uint64_t> value_bytes;
  std::vector<std::uint8_t> all_null;
  for (std::uint32_t first = 0; first < rows; first += kColumnBlockRows) {
    const std::uint32_t count = std::min(kColumnBlockRows, rows - first);
    if (plain) {
      value_bytes.assign(count, 0);
      all_null.assign(count, 1);
      for (ValueRun& column_values : subs) {
        ValueRun values = column_values;
        for (std::uint32_t i = 0; i < count; ++i) {
          const ByteSpan v = values.next();
          value_bytes[i] += v.size();
          all_null[i] &= static_cast<std::uint8_t>(is_null(v));
        }
        column_values = values;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        RowFacts f;
        f.value_bytes = value_bytes[i];
        f.all_null = all_null[i] != 0;
        total = add_row(column, f, forms, total);
      }
      if (total > room) return std::nullopt;
      continue;
    }
    facts.assign(count, RowFacts{});
    // Key j's bit of row first + i, 64 of them read at a time.
    std::uint64_t word = 0;
    const auto absent = [&](std::size_t j, std::uint32_t i) {
      if (i % 64 == 0) word = bits_at(bitmap, static_cast<std::uint64_t>(j) * rows + first + i);
      return (word >> (i % 64) & 1) != 0;
    };
    for (std::size_t j = 0; j < subs.size(); ++j) {
      ValueRun values = subs[j];
      if (column.marked()) {
        for (std::uint32_t i = 0; i < count; ++i) {
          column.add_value<true, true>(facts[i], j, values.next(), false);
        }
      } else {  // with bits: a plain column is measured above
        // 64 rows at a time; where none of them lacks the key (a bitmap
        // sparse or cut short) no bit is looked at.
        for (std::uint32_t at = 0; at < count; at += 64) {
          const std::uint32_t end = std::min(count, at + 64);
          if (bits_at(bitmap, static_cast<std::uint64_t>(j) * rows + first + at) == 0) {
            for (std::uint32_t i = at; i < end; ++i) {
              column.add_value<true, false>(facts[i], j, values.next(), false);
            }
          } else {
            for (std::uint32_t i = at; i < end; ++i) {
              column.add_value<true, false>(facts[i], j, values.next(), absent(j, i));
            }
          }
        }
      }
      subs[j] = values;
    }
    // Of the keys without a sub-column only whether any is absent counts
    // (a row lacking a sub-value is never "null"): found 64 rows at a
    // time, a word of the bitmap per key.
    if (column.has_bits() && subs.size() < column.keys()) {
      for (std::uint32_t at = 0; at < count; at += 64) {
        std::uint64_t any = 0;
        // Keys whose bits lie past the bitmap's end have none set.
        const std::size_t stored = std::min(column.keys(), keys_with_bits(bitmap, rows, first + at));
        for (std::size_t j = subs.size(); j < stored; ++j) {
          any |= bits_at(bitmap, static_cast<std::uint64_t>(j) * rows + first + at);
        }
        for (std::uint32_t i = at; i < std::min(count, at + 64); ++i) {
          facts[i].any_absent = facts[i].any_absent || (any >> (i - at) & 1) != 0;
        }
      }
    }
    for (const RowFacts& f : facts) total = add_row(column, f, forms, total);
    if (total > room) return std::nullopt;
  }
  return total;
}

// Writes the rows of a wide column, each in the form `forms` gives (read
// on from it), as its values come. `out` is written through a local copy,
// whose place the bytes written cannot be taken to change.
template <class Sink>
void write_wide_rows(Sink& out, const NestedColumn& column, std::span<ValueCursor> subs,
                     ByteSpan bitmap, std::uint32_t rows, RowForms& forms) {
  Sink sink = out;
  AbsentBits bits(bitmap, rows, column.keys(), subs.size());
  std::uint32_t row = 0;
  for_each_row(subs, rows, [&](auto& values) {
    if (row > 0) sink.put(VALUE_SEPARATOR);
    bits.at_row(row++);
    column.write(sink, forms.next(), values, bits);
    return true;
  });
  out = sink;
}

// Writes the rows of a narrow column, each in the form its values choose:
// they are read into `gathered` first, then written from there.
template <class Sink>
void write_narrow_rows(Sink& out, const NestedColumn& column, std::span<ValueCursor> subs,
                       ByteSpan bitmap, std::uint32_t rows, std::vector<ByteSpan>& gathered) {
  Sink sink = out;
  AbsentBits bits(bitmap, rows, column.keys(), subs.size());
  gathered.resize(subs.size());
  std::uint32_t row = 0;
  for_each_row(subs, rows, [&](auto& values) {
    if (row > 0) sink.put(VALUE_SEPARATOR);
    bits.at_row(row++);
    RowFacts facts;
    if (column.marked() || column.has_bits()) {
      for (std::size_t j = 0; j < gathered.size(); ++j) {
        gathered[j] = values.next();
        if (column.marked()) {
          column.add_value<false, true>(facts, j, gathered[j], false);
        } else {
          column.add_value<false, false>(facts, j, gathered[j], bits.absent(j));
        }
      }
    } else {
      // Only whether every value is "null" chooses the form.
      bool all_null = true;
      for (ByteSpan& v : gathered) {
        v = values.next();
        all_null = all_null && is_null(v);
      }
      facts.all_null = all_null;
    }
    if (column.has_bits() && gathered.size() < column.keys()) {
      facts.any_absent = facts.any_absent || bits.any_missing_absent();
    }
    GatheredValues again{gathered.data()};
    column.write(sink, column.form(facts), again, bits);
    return true;
  });
  out = sink;
}

}  // namespace

std::optional<kvn::Bytes> unflatten_nested_columns(ByteSpan flat, const StoredNestedInfos& infos,
                                                   std::uint32_t rows, std::uint16_t columns,
                                                   Budget budget, AbsentKeys absent) {
  const auto unchanged = [] { return std::nullopt; };
  std::vector<ByteSpan> flat_columns;
  if (rows == 0 || !split_parts(flat, COLUMN_SEPARATOR, flat_columns, columns) ||
      flat_columns.size() != columns) {
    return unchanged();
  }
  for (const ByteSpan column : flat_columns) {
    if (count_byte(column, VALUE_SEPARATOR) + 1 != rows) return unchanged();
  }
  std::uint64_t key_sum = 0;
  for (std::size_t i = 0; i < infos.size(); ++i) key_sum += infos[i].key_count();
  const std::uint64_t limit = std::uint64_t{columns} + infos.size();
  if (key_sum > limit) return unchanged();
  const std::size_t rebuilt = static_cast<std::size_t>(limit - key_sum);

  // The info of each rebuilt column (the last one naming it), or none.
  std::vector<std::uint16_t> marks(rebuilt, kNoInfo);
  for (std::size_t i = 0; i < infos.size(); ++i) {
    const std::uint16_t column = infos[i].column();
    if (column < rebuilt) marks[column] = static_cast<std::uint16_t>(i);
  }
  std::vector<OutputColumn> output;
  output.reserve(rebuilt);
  std::uint64_t nested_values = 0;
  std::size_t p = 0;
  for (std::size_t c = 0; c < rebuilt; ++c) {
    if (marks[c] == kNoInfo) {
      if (p < flat_columns.size()) output.push_back({.flat = flat_columns[p]});
      p += 1;
      continue;
    }
    const std::size_t k = infos[marks[c]].key_count();
    const std::size_t available =
        p >= flat_columns.size() ? 0 : std::min(k, flat_columns.size() - p);
    output.push_back({.info = marks[c], .first_sub = p, .available = available});
    nested_values += rows;
    p += k;
  }

  // A nested value of a stored text is at least "null"; forged templates
  // of empty pieces are charged as much, so that rows of a byte cost the
  // chain what real rows do.
  const std::uint64_t least = nested_values * kShortestNestedValue;
  const std::uint64_t room = budget.room();
  if (least > room) {
    budget.overran();
    return std::nullopt;
  }
  std::vector<ValueCursor> subs;
  const auto cursors_of = [&](const OutputColumn& col) {
    subs.clear();
    for (std::size_t j = 0; j < col.available; ++j) subs.emplace_back(flat_columns[col.first_sub + j]);
    return std::span(subs);
  };
  RowForms forms;  // of the rows of wide columns
  std::vector<ValueRun> runs;
  std::vector<NestedColumn> nested;  // of the rebuilt columns, in order
  nested.reserve(infos.size());
  std::uint64_t size = output.empty() ? 0 : output.size() - 1;
  for (const OutputColumn& col : output) {
    if (col.info == kNoInfo) {
      size += col.flat.size();
    } else {
      const NestedColumn& column = nested.emplace_back(infos[col.info], col.available, absent);
      const bool wide = col.available > kTileColumns;
      runs.clear();
      for (const ValueCursor& sub : cursors_of(col)) runs.emplace_back(sub);
      const auto rows_size =
          measure_rows(column, runs, column.bitmap(), rows, wide ? &forms : nullptr, room);
      if (!rows_size) {
        budget.overran();
        return std::nullopt;
      }
      size = kvn::saturating_add(size, *rows_size);
    }
    if (size > room) {
      budget.overran();
      return std::nullopt;
    }
  }

  runs = std::vector<ValueRun>();  // no longer read
  return write_exactly(budget, size, least, [&](ExactSink& sink) {
    std::vector<ByteSpan> gathered;
    const NestedColumn* next_nested = nested.data();
    for (std::size_t c = 0; c < output.size(); ++c) {
      if (c > 0) sink.put(COLUMN_SEPARATOR);
      const OutputColumn& col = output[c];
      if (col.info == kNoInfo) {
        sink.put(col.flat);
        continue;
      }
      const NestedColumn& column = *next_nested++;
      if (col.available > kTileColumns) {
        write_wide_rows(sink, column, cursors_of(col), column.bitmap(), rows, forms);
      } else {
        write_narrow_rows(sink, column, cursors_of(col), column.bitmap(), rows, gathered);
      }
    }
  });
}

}  // namespace kelvane::format::ndjson
