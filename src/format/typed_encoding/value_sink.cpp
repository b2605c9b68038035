// The output's growth and the placement of a Nullable column's values.
#include "format/typed_encoding/value_sink.hpp"

#include <algorithm>

namespace kelvane::format::typed_encoding {
namespace {

// Written at each clear bit of a Nullable column's presence bitmap.
constexpr std::uint8_t kNull[] = {'n', 'u', 'l', 'l'};
constexpr std::uint64_t kFirstCapacity = 64;

}  // namespace

// A budget of 16 MiB gives a growth limit of 1 MiB + 512 KiB; bytes the text already holds count
// against the budget.
TextOutput::TextOutput(kvn::Bytes& text, std::uint64_t budget, std::uint64_t expected)
    : text_(text), budget_(budget), growth_limit_(std::min(budget, budget / kGrowthShare + kGrowthAllowance)),
      left_(budget - std::min<std::uint64_t>(budget, text.size())) {
  // A budget within the expected size can be reserved whole at once.
  reserve(expected >= budget ? budget : std::min(expected, growth_limit_));
}

// The stage is flushed first so the long bytes land after everything put before them.
void TextOutput::put_long(kvn::ByteSpan bytes) {
  flush();
  if (fits(bytes.size())) append(bytes);
}

void TextOutput::flush() {
  append(kvn::ByteSpan(stage_, staged_));
  staged_ = 0;
}

void TextOutput::append(kvn::ByteSpan bytes) {
  const std::uint64_t need = text_.size() + bytes.size();  // within the budget: fits() said so
  if (need > text_.capacity()) {
    // Capacity 100 and a need of 150 reserve 200, capped at the growth limit; a need past the
    // limit reserves the whole budget at once.
    const std::uint64_t doubled = std::max({2 * std::uint64_t{text_.capacity()}, need, kFirstCapacity});
    reserve(need <= growth_limit_ ? std::min(doubled, growth_limit_) : budget_);
  }
  text_.insert(text_.end(), bytes.begin(), bytes.end());
}

void TextOutput::reserve(std::uint64_t capacity) {
  if (capacity > text_.capacity()) text_.reserve(static_cast<std::size_t>(capacity));
}

void ValueSink::joined_values(kvn::ByteSpan values, std::uint64_t separators) {
  if (written_ != 0) out_.put(kValueSeparator);
  written_ += separators + 1;
  // Separators are not value bytes: "ab" 0x01 "c" counts two values and three bytes.
  value_bytes_ += values.size() - separators;
  out_.put(values);
}

void ValueSink::put_null() {
  if (written_ != 0) out_.put(kValueSeparator);
  out_.put(kvn::ByteSpan(kNull));
  ++written_;
}

void ValueSink::place_value() {
  while (written_ < places_ && !bit_set(written_) && !out_.full()) put_null();
  dropping_ = written_ == places_ || out_.full();
  if (dropping_) return;
  if (written_ != 0) out_.put(kValueSeparator);
  ++written_;
}

void ValueSink::finish_places() {
  while (written_ < places_ && !out_.full()) put_null();
}

}  // namespace kelvane::format::typed_encoding
