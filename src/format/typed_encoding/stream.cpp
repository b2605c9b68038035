// The typed column stream: the choice of each column's encoding, the stream
// around the bodies, and its reverse.
#include <algorithm>
#include <limits>
#include <optional>

#include "format/columnar.hpp"
#include "format/schema/schema.hpp"
#include "format/schema/value_text.hpp"
#include "format/typed_encoding/column_codecs.hpp"
#include "format/typed_encoding/typed_encoding.hpp"

namespace kelvane::format::typed_encoding {
namespace {

using schema::ColumnSchema;
using schema::ColumnType;

// The count is stored as a u16, so a text with more columns gets no stream.
constexpr std::size_t kMaxColumns = std::numeric_limits<std::uint16_t>::max();
// Record bodies carry a u32 length, and a column's value count must fit in 32 bits too.
constexpr std::uint64_t kMaxBodyLength = std::numeric_limits<std::uint32_t>::max();
// reverse gives a stream shorter than this back unchanged before reading any field.
constexpr std::size_t kStreamHeaderSize = 6;  // u16 column count, u32 schema length
constexpr std::size_t kRecordHeaderSize = 5;  // u8 tag, u32 body length

// Patches four bytes that resize() already made room for, least significant first: 0x01020304
// becomes 04 03 02 01.
void store_u32_le(kvn::Bytes& out, std::size_t pos, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) out[pos + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The String decoder re-quotes every value, so one unquoted non-null value sends the column to
// Raw; an empty column qualifies.
bool all_non_null_quoted(Values values) noexcept {
  return std::all_of(values.begin(), values.end(), [](kvn::ByteSpan v) {
    return schema::is_null(v) || schema::is_quoted(v);
  });
}

// Appends the body of one column in the encoding its schema calls for, or
// Raw where that encoding would not restore the column; returns the tag.
ColumnEncoding encode_column(const ColumnSchema& s, Values values, kvn::Bytes& out) {
  // Gives `tag` when the encoder reported success; otherwise appends the raw text to `out` and
  // gives Raw.
  const auto or_raw = [&](bool encoded, ColumnEncoding tag) {
    if (encoded) return tag;
    encode_raw(values, out);
    return ColumnEncoding::Raw;
  };
  // A nullable column is encoded around its inner encoding; an empty result falls back to Raw.
  const auto nullable = [&](ColumnEncoding inner) {
    return or_raw(encode_nullable_column(values, inner, out).has_value(), ColumnEncoding::Nullable);
  };
  // Float, Null, non-ISO 8601 timestamps and String columns with an unquoted value break out of
  // the switch and are stored as Raw below.
  switch (s.column_type) {
    case ColumnType::Integer:
      if (s.nullable) return nullable(ColumnEncoding::Integer);
      return or_raw(encode_integer_column(values, out), ColumnEncoding::Integer);
    case ColumnType::Boolean:
      if (s.nullable) return nullable(ColumnEncoding::Boolean);
      // The Boolean encoder reports no failure, so its tag is taken as is.
      encode_boolean_column(values, out);
      return ColumnEncoding::Boolean;
    case ColumnType::Timestamp:
      if (s.timestamp_format != schema::TimestampFormat::Iso8601) break;
      if (s.nullable) return nullable(ColumnEncoding::Timestamp);
      return or_raw(encode_timestamp_column(values, out), ColumnEncoding::Timestamp);
    case ColumnType::Uuid:
      if (s.nullable) return nullable(ColumnEncoding::Uuid);
      return or_raw(encode_uuid_column(values, out), ColumnEncoding::Uuid);
    case ColumnType::Enum:
      if (s.nullable) return nullable(ColumnEncoding::Enum);
      return or_raw(encode_enum_column(values, out), ColumnEncoding::Enum);
    case ColumnType::String:
      // The String decoder quotes every value it writes.
      if (!all_non_null_quoted(values)) break;
      if (s.nullable) return nullable(ColumnEncoding::String);
      encode_string_column(values, out);
      return ColumnEncoding::String;
    case ColumnType::Float:
    case ColumnType::Null:
      break;
  }
  encode_raw(values, out);
  return ColumnEncoding::Raw;
}

}  // namespace

// The header, the schema bytes, then one record per column: five header bytes are reserved, the
// body is appended, and the tag and length are patched in once the body's size is known.
std::optional<kvn::Bytes> preprocess(kvn::ByteSpan text) {
  if (text.empty()) return std::nullopt;
  ColumnarValues columns;
  split_columnar(text, columns);
  const std::size_t n = columns.column_count();
  if (n > kMaxColumns) return std::nullopt;
  const std::vector<ColumnSchema> schema = schema::infer_schema(columns);
  const kvn::Bytes schema_bytes = schema::serialize_schema(schema);

  kvn::Bytes stream;
  // Enough for every stream kept, since the loop abandons any stream that reaches the text's size.
  stream.reserve(text.size());
  kvn::append_u16_le(stream, static_cast<std::uint16_t>(n));
  kvn::append_u32_le(stream, static_cast<std::uint32_t>(schema_bytes.size()));
  kvn::append_bytes(stream, schema_bytes);
  for (std::size_t c = 0; c < n; ++c) {
    const Values values = columns.column(c);
    if (values.size() > kMaxBodyLength) return std::nullopt;  // counts are 32-bit
    const std::size_t record = stream.size();
    // The placeholder for the tag and body length, filled in below.
    stream.resize(record + kRecordHeaderSize);
    const ColumnEncoding tag = encode_column(schema[c], values, stream);
    const std::size_t body_length = stream.size() - record - kRecordHeaderSize;
    // Checked after each column, so a 1,000-byte text is abandoned as soon as its stream reaches
    // 1,000 bytes rather than at the end.
    if (body_length > kMaxBodyLength || stream.size() >= text.size()) return std::nullopt;
    stream[record] = static_cast<std::uint8_t>(tag);
    store_u32_le(stream, record + 1, static_cast<std::uint32_t>(body_length));
  }
  return stream;
}

// Any tag beyond the known encodings decodes as Raw, so a damaged tag yields other values instead
// of a failure.
void decode_column(std::uint8_t tag, kvn::ByteSpan body, ValueSink& sink) {
  switch (static_cast<ColumnEncoding>(tag)) {
    case ColumnEncoding::Integer: return decode_integer_column(body, sink);
    case ColumnEncoding::Boolean: return decode_boolean_column(body, sink);
    case ColumnEncoding::Nullable: return decode_nullable_column(body, sink);
    case ColumnEncoding::Timestamp: return decode_timestamp_column(body, sink);
    case ColumnEncoding::Enum: return decode_enum_column(body, sink);
    case ColumnEncoding::String: return decode_string_column(body, sink);
    case ColumnEncoding::Uuid: return decode_uuid_column(body, sink);
    case ColumnEncoding::FsstString: return decode_fsst_string_column(body, sink);
    case ColumnEncoding::HexPrefix: return decode_hex_prefix_column(body, sink);
    case ColumnEncoding::Raw:
    default: return decode_raw(body, sink);
  }
}

namespace {

struct ColumnRecord {
  std::uint8_t tag = 0;
  kvn::ByteSpan body;
};

// False when the stream ends before the tag, the length or the body; the body is a span into the
// reader's bytes.
bool read_record(kvn::ByteReader& in, ColumnRecord& record) {
  std::uint32_t length = 0;
  return in.read_u8(record.tag) && in.read_u32(length) && in.read_bytes(length, record.body);
}

// The text of the n column records `in` holds (all known to fit), 0x00
// before every column but the first; nothing when it would pass `budget`.
std::optional<kvn::Bytes> decode_text(kvn::ByteReader in, std::size_t n, std::size_t stream_size,
                                      Budget budget) {
  kvn::Bytes text;
  // The output is capped at the budget's room; twice the stream's size is only the first
  // reservation.
  TextOutput out(text, budget.room(), 2 * std::uint64_t{stream_size});
  ColumnRecord record;
  for (std::size_t c = 0; c < n; ++c) {
    // The result is ignored: reverse read these same n records from a copy of this reader before
    // decoding began.
    read_record(in, record);
    if (c != 0) out.put(kColumnSeparator);
    ValueSink sink(out);
    // Once the output is full no column is decoded, and the check below ends the walk.
    if (!out.full()) decode_column(record.tag, record.body, sink);
    // Either the output hit the budget or the column's values would not fit what it had left; both
    // charge the overrun and give nothing.
    if (sink.full()) {
      budget.overran();
      return std::nullopt;
    }
  }
  // The staged bytes must reach the text before its size is charged.
  out.flush();
  if (!budget.take(text.size())) return std::nullopt;  // written within room(): never refused
  return text;
}

}  // namespace

kvn::Bytes reverse(kvn::Bytes stream, Budget budget) {
  // Every failure path gives the stream back as it came.
  const auto unchanged = [&] { return std::move(stream); };
  kvn::ByteReader in(stream);
  std::uint16_t n = 0;
  std::uint32_t schema_length = 0;
  kvn::ByteSpan schema_bytes;
  if (stream.size() < kStreamHeaderSize || !in.read_u16(n) || !in.read_u32(schema_length) ||
      !in.read_bytes(schema_length, schema_bytes)) {
    return unchanged();
  }
  // A schema that does not describe exactly n columns makes the stream unusable.
  if (schema::deserialize_schema(schema_bytes).size() != n) return unchanged();
  // A well-formed stream of zero columns is the empty text.
  if (n == 0) return {};

  // Every record must fit before any column is decoded.
  const kvn::ByteReader records = in;
  ColumnRecord record;
  for (std::size_t c = 0; c < n; ++c) {
    if (!read_record(in, record)) return unchanged();
  }
  // Reads from the copy taken before the check, so decoding starts at the first record.
  auto text = decode_text(records, n, stream.size(), budget);
  if (!text) return unchanged();
  return std::move(*text);
}

}  // namespace kelvane::format::typed_encoding
